# A fuzz target run as docs/developing.md's recipe runs it, over its corpus: an empty
# TMPDIR, an empty state root, an empty working folder. It must end well and
# leave all three empty (the program's stand-in main stops it at once when it
# makes a temporary file anywhere else).
#   cmake -DPROGRAM=<fuzz target> -DCORPUS=<folder> -DWORK=<scratch folder> -P FuzzStaysInItsRoot.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tmp ${WORK}/root ${WORK}/cwd)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK}/tmp KVX_PLATFORM_ROOT=${WORK}/root
          ${PROGRAM} ${CORPUS}
  WORKING_DIRECTORY ${WORK}/cwd
  RESULT_VARIABLE result)
set(left "")
foreach(folder tmp root cwd)
  file(GLOB_RECURSE found LIST_DIRECTORIES true ${WORK}/${folder}/*)
  foreach(path ${found})
    file(RELATIVE_PATH shown ${WORK} ${path})
    string(APPEND left "\n  ${shown}")
  endforeach()
endforeach()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ended with ${result}; left:${left}")
endif()
if(NOT left STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} left behind:${left}")
endif()
file(REMOVE_RECURSE ${WORK})
