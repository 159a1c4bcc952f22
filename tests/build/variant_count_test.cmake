# A third variant added to kVariantCount without its resources must not build:
# the per-variant tables (the resources' IDs, the simulated controllers'
# product IDs) check their size at compile time. Compiles a probe of each
# table's header twice: once as it is, which must compile, and once against a
# copy of descriptor/descriptor.h whose kVariantCount is 3, which must stop
# with that table's message. Syntax only: nothing is linked.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX_COMPILER=... -P variant_count_test.cmake
set(count_line "inline constexpr int kVariantCount = 2;")
file(READ ${SOURCE_DIR}/descriptor/descriptor.h descriptor)
string(FIND "${descriptor}" "${count_line}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "descriptor/descriptor.h no longer says \"${count_line}\"; update this check")
endif()
string(REPLACE "${count_line}" "inline constexpr int kVariantCount = 3;" three "${descriptor}")
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${WORK_DIR}/three/descriptor/descriptor.h "${three}")

#   header that holds a table | what the compiler must say with three variants
set(probes
  "resources/variant_resources.h|every variant needs its descriptor and image"
  "sim/sim_controller.h|every variant needs the product ID of its controller")
foreach(probe IN LISTS probes)
  string(REPLACE "|" ";" parts "${probe}")
  list(GET parts 0 header)
  list(GET parts 1 expected)
  string(MAKE_C_IDENTIFIER "${header}" name)
  set(source ${WORK_DIR}/${name}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX_COMPILER} -std=c++20 -fsyntax-only -I${SOURCE_DIR} ${source}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${header} does not compile as it is:\n${out}")
  endif()
  execute_process(COMMAND ${CXX_COMPILER} -std=c++20 -fsyntax-only -I${WORK_DIR}/three -I${SOURCE_DIR} ${source}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0)
    message(FATAL_ERROR "${header} compiles with a third variant that has no entry in its table")
  endif()
  string(FIND "${out}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${header} with a third variant fails, but not with \"${expected}\":\n${out}")
  endif()
  message(STATUS "${header}: a third variant without its entry stops the build")
endforeach()
