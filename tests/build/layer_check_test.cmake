# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=... -DCXX_COMPILER=...
#       -DPROBES=<probe>|<regex>@... -P layer_check_test.cmake
# Configures SOURCE_DIR in WORK_DIR once per probe, with that forbidden link
# added, and fails unless every configure stops with the layer check's line
# that the probe expects. One folder for all: only the first configure looks
# for the compilers and packages.
file(REMOVE_RECURSE ${WORK_DIR})
string(REPLACE "@" ";" probes "${PROBES}")
set(failures "")
foreach(entry IN LISTS probes)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} probe)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${entry}" ${after} -1 expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
            -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
            -DQX17_BUILD_TESTS=OFF -DQX17_BUILD_BENCH=OFF -DQX17_BUILD_QT=OFF -DQX17_CCACHE=OFF
            -DQX17_LAYER_CHECK_PROBE=${probe}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # CMake wraps a long message at its own width; the line is looked for unwrapped.
  string(REGEX REPLACE "\n +" " " joined "${output}")
  if(result EQUAL 0)
    string(APPEND failures "\n${probe}: the configure went through")
  elseif(NOT joined MATCHES "layer check: " OR NOT joined MATCHES "${expected}")
    string(APPEND failures "\n${probe}: no line matching \"${expected}\" in:\n${output}")
  else()
    message(STATUS "${probe}: refused as expected")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "The layer check let a forbidden link through or said something else:${failures}")
endif()
