# The same commit builds into the same bytes: the same objects in every clone, with ccache and
# without it. A compiler writes file names into what it makes (__FILE__, the
# debugging information's file names and compilation folder, and through
# them a Linux program's build ID, which is a hash of the whole linked file
# before the package strips it), and a clone's folder would come along.
#
# Each name is written relative to the build folder, the form ccache's
# base_dir rewriting (CMakeLists.txt) already hands the compiler, so that an
# object made by ccache in one clone and one the compiler made in another
# agree: a source file as ../app/x.cpp, a file generated in the build folder
# as resources/x.cpp, and the compilation folder as ".". GCC takes the last
# map that matches a name, so the build folder's maps, which lie inside the
# source folder's, come after it.
file(RELATIVE_PATH qx17_source_from_build "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
# An enclosing folder comes back as "../" (CMake 3.25), another one without the slash.
string(REGEX REPLACE "/$" "" qx17_source_from_build "${qx17_source_from_build}")
if(qx17_source_from_build STREQUAL "")
  set(qx17_source_from_build ".")
endif()
foreach(map "${PROJECT_SOURCE_DIR}/=${qx17_source_from_build}/"
            "${PROJECT_BINARY_DIR}=."
            "${PROJECT_BINARY_DIR}/=")
  # The resource compiler (windres) takes no such option.
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${map}>")
endforeach()

# A PE file's header holds the time it was linked, unless told otherwise; the
# download's packing dates it as the commit (scripts/package-windows.sh).
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# The date that everything the build makes carries (the manual pages, the
# files Qt's resource compiler packs, the packages' file times): the
# SOURCE_DATE_EPOCH a caller sets, else the time of the commit this clone is
# at, else, in a tree without git, the newest changelog entry's. Every custom
# command runs with it in its environment, so a new value reruns them all.
# The packaging scripts read it from the cache (QX17_SOURCE_DATE_EPOCH).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(qx17_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(qx17_epoch_from "SOURCE_DATE_EPOCH")
else()
  set(qx17_epoch "")
  find_package(Git QUIET)
  if(GIT_EXECUTABLE)
    # Only this clone's own commit: a tree unpacked inside another repository
    # is not that repository's.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
                    OUTPUT_VARIABLE qx17_git_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE qx17_git_status)
    if(qx17_git_status EQUAL 0)
      file(REAL_PATH "${qx17_git_top}" qx17_git_top)
      file(REAL_PATH "${PROJECT_SOURCE_DIR}" qx17_source_real)
      if(qx17_git_top STREQUAL qx17_source_real)
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                        OUTPUT_VARIABLE qx17_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        set(qx17_epoch_from "the commit's time")
      endif()
    endif()
  endif()
  if(qx17_epoch STREQUAL "")
    file(READ ${PROJECT_SOURCE_DIR}/packaging/changelog qx17_changelog)
    string(REGEX MATCH "\n -- [^\n]*>  ([^\n]+)" qx17_trailer "${qx17_changelog}")
    execute_process(COMMAND date -u -d "${CMAKE_MATCH_1}" +%s
                    OUTPUT_VARIABLE qx17_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(qx17_epoch_from "packaging/changelog's newest entry")
  endif()
endif()
if(NOT qx17_epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "No date for the build's files (from ${qx17_epoch_from}: '${qx17_epoch}')")
endif()
set(QX17_SOURCE_DATE_EPOCH ${qx17_epoch} CACHE INTERNAL "The date of what the build makes, seconds since 1970")
message(STATUS "Date of the build's files: ${qx17_epoch} (${qx17_epoch_from})")
set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${qx17_epoch}")

# The folders that installing and packaging make get these modes whatever the
# umask of the one who builds; the files' own are set by their install rules.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
