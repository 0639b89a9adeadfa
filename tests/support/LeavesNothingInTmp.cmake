# A test program run with a TMPDIR of its own, empty: it must pass and leave
# that folder empty. Death tests are the usual culprits: their children end
# through exit() and run no destructor.
#   cmake -DPROGRAM=<test program> -DARGS=<its arguments, a ;-list> -DWORK=<scratch folder> -P LeavesNothingInTmp.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK} ${PROGRAM} ${ARGS}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB found LIST_DIRECTORIES true RELATIVE ${WORK} ${WORK}/*)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with ${result}:\n${output}")
endif()
if(found)
  string(REPLACE ";" "\n  " found "${found}")
  message(FATAL_ERROR "${PROGRAM} left in TMPDIR:\n  ${found}")
endif()
file(REMOVE_RECURSE ${WORK})
