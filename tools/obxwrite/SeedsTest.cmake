# Writes the fuzzer's seeds with obxwrite and compares them with the committed ones.
# Inputs: OBXWRITE (the tool), WORK_DIR (scratch folder), CORPUS_DIR (fuzz/corpus/obx_archive_fuzzer).

file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${OBXWRITE}" --seeds "${WORK_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "writing the seeds failed: ${rc}")
endif()

file(GLOB written RELATIVE "${WORK_DIR}" "${WORK_DIR}/*")
file(GLOB committed RELATIVE "${CORPUS_DIR}" "${CORPUS_DIR}/*")
list(SORT written)
list(SORT committed)
if(NOT written STREQUAL committed)
  message(FATAL_ERROR "seed names differ: written [${written}], committed [${committed}]")
endif()
foreach(name IN LISTS written)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/${name}" "${CORPUS_DIR}/${name}"
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "seed ${name} differs from what obxwrite writes; run: obxwrite --seeds ${CORPUS_DIR}")
  endif()
endforeach()
