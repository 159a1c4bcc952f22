# The layers of the updater and what each may be built on. Every library named
# here may link (directly or through others) only the layers listed after it;
# qx17_check_layers() stops the configure step when one links anything else,
# so that an include running the wrong way (the link reaching into the
# simulator, the file formats into the link, the update into a window) shows as
# soon as it is linked, not when someone wonders why a test pulls in Qt.
#
#   layer     may use
set(QX17_LAYERS
  "formats    |"
  "hid        | formats"
  "trace      | hid formats"
  "sim        | trace hid formats"
  "bootloader | hid formats"
  "session    | bootloader hid formats"
  "support    | trace session bootloader hid formats"
  "dialog     | support trace session bootloader hid formats"
  "app        | dialog support trace session bootloader hid sim formats"
  "console    | app dialog support trace session bootloader hid sim formats signals"
  "qt         | dialog support trace session bootloader hid formats signals"
  "win32      | dialog support trace session bootloader hid formats"
  "signals    |"
)

# -DQX17_LAYER_CHECK_PROBE=<layer>-links-<layer> adds that link before the
# check runs; tests/build/ configures the project with forbidden ones to show
# that the check refuses them.
set(QX17_LAYER_CHECK_PROBE "" CACHE STRING "A link <layer>-links-<layer> added before the layer check (for its test)")

# The target that `name` stands for: an alias resolved, "" for anything that is
# not a target of this project (system libraries, imported packages).
function(qx17_layer_real_target name out)
  set(${out} "" PARENT_SCOPE)
  if(NOT TARGET "${name}")
    return()
  endif()
  get_target_property(aliased "${name}" ALIASED_TARGET)
  if(aliased)
    set(name ${aliased})
  endif()
  get_target_property(imported "${name}" IMPORTED)
  if(NOT imported)
    set(${out} ${name} PARENT_SCOPE)
  endif()
endfunction()

# The layers that `target` links, each with the chain of targets it is linked
# through ("qx17dialog>qx17formats"), as "<layer>=<chain>" items.
function(qx17_layer_links target layer_of out)
  set(found "")
  set(queue ${target})
  set(chain_${target} ${target})
  set(seen ${target})
  while(queue)
    list(POP_FRONT queue current)
    get_target_property(direct ${current} LINK_LIBRARIES)
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(item IN LISTS direct interface)
      # A static library's private links reach its users as $<LINK_ONLY:...>;
      # other generator expressions name no target of ours.
      if(item MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
        set(item ${CMAKE_MATCH_1})
      elseif(item MATCHES "^\\$<" OR item MATCHES "-NOTFOUND$")
        continue()
      endif()
      qx17_layer_real_target("${item}" next)
      if(NOT next OR next IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${next})
      set(chain_${next} "${chain_${current}}>${next}")
      list(APPEND queue ${next})
      if(DEFINED ${layer_of}_${next})
        list(APPEND found "${${layer_of}_${next}}=${chain_${next}}")
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Walks every layer that exists in this build (a layer whose folder is not
# built, such as the Qt window on Windows, is left out) and stops with the
# list of links that run the wrong way.
function(qx17_check_layers)
  set(layers "")
  foreach(entry IN LISTS QX17_LAYERS)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 layer)
    list(GET parts 1 allowed)
    string(STRIP "${layer}" layer)
    string(STRIP "${allowed}" allowed)
    string(REGEX REPLACE " +" ";" allowed "${allowed}")
    qx17_layer_real_target(qx17::${layer} real)
    if(real)
      list(APPEND layers ${layer})
      set(real_${layer} ${real})
      set(allowed_${layer} ${allowed})
      set(layer_of_${real} ${layer})
    endif()
  endforeach()

  if(QX17_LAYER_CHECK_PROBE)
    if(NOT QX17_LAYER_CHECK_PROBE MATCHES "^([a-z]+)-links-([a-z]+)$"
       OR NOT CMAKE_MATCH_1 IN_LIST layers OR NOT CMAKE_MATCH_2 IN_LIST layers)
      message(FATAL_ERROR "QX17_LAYER_CHECK_PROBE=${QX17_LAYER_CHECK_PROBE}: not <layer>-links-<layer> with two "
                          "layers of this build (${layers})")
    endif()
    target_link_libraries(${real_${CMAKE_MATCH_1}} PRIVATE qx17::${CMAKE_MATCH_2})
  endif()

  set(wrong "")
  foreach(layer IN LISTS layers)
    qx17_layer_links(${real_${layer}} layer_of links)
    foreach(link IN LISTS links)
      string(REPLACE "=" ";" parts "${link}")
      list(GET parts 0 used)
      list(GET parts 1 chain)
      if(NOT used IN_LIST allowed_${layer})
        string(REPLACE ">" " -> " chain "${chain}")
        string(APPEND wrong "\n  qx17::${layer} links qx17::${used} (${chain})")
      endif()
    endforeach()
  endforeach()
  if(wrong)
    message(FATAL_ERROR "layer check: links that run the wrong way (cmake/layers.cmake says what each layer may "
                        "use):${wrong}")
  endif()
endfunction()
