# Writes a language file with oblwrite, dumps it back and compares.
# Inputs: OBLWRITE (the tool), WORK_DIR (scratch folder).

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(lines "\nPřipojit\n\nfirst|second\n  spaced  \n\n")
file(WRITE "${WORK_DIR}/lines.txt" "${lines}")

execute_process(COMMAND "${OBLWRITE}" "${WORK_DIR}/main.obl" "Čeština" "${WORK_DIR}/lines.txt" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "writing failed: ${rc}")
endif()

execute_process(COMMAND "${OBLWRITE}" --dump "${WORK_DIR}/main.obl" OUTPUT_VARIABLE dumped RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dumped STREQUAL lines)
  message(FATAL_ERROR "dump differs (${rc}): [${dumped}] instead of [${lines}]")
endif()

execute_process(COMMAND "${OBLWRITE}" --name "${WORK_DIR}/main.obl" OUTPUT_VARIABLE name RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT name STREQUAL "Čeština\n")
  message(FATAL_ERROR "name differs (${rc}): [${name}]")
endif()

# Windows line ends and a byte order mark from stdin give the same file.
string(ASCII 239 187 191 bom)
file(WRITE "${WORK_DIR}/crlf.txt" "${bom}\r\nPřipojit\r\n\r\nfirst|second\r\n  spaced  \r\n\r\n")
execute_process(COMMAND "${OBLWRITE}" "${WORK_DIR}/crlf.obl" "Čeština" INPUT_FILE "${WORK_DIR}/crlf.txt" RESULT_VARIABLE rc)
execute_process(COMMAND "${OBLWRITE}" --dump "${WORK_DIR}/crlf.obl" OUTPUT_VARIABLE dumped)
if(NOT rc EQUAL 0 OR NOT dumped STREQUAL lines)
  message(FATAL_ERROR "stdin with CR LF differs (${rc}): [${dumped}]")
endif()

# The English template has one line per built-in text.
execute_process(COMMAND "${OBLWRITE}" --english OUTPUT_VARIABLE english RESULT_VARIABLE rc)
string(REGEX MATCHALL "\n" breaks "${english}")
list(LENGTH breaks count)
if(NOT rc EQUAL 0 OR NOT count EQUAL 250)
  message(FATAL_ERROR "template has ${count} lines (${rc})")
endif()

# Errors give a non-zero exit code.
execute_process(COMMAND "${OBLWRITE}" --dump "${WORK_DIR}/lines.txt" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "dumping a text file did not fail")
endif()
string(REPEAT "n" 255 longName)
execute_process(COMMAND "${OBLWRITE}" "${WORK_DIR}/long.obl" "${longName}" "${WORK_DIR}/lines.txt" RESULT_VARIABLE rc ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "a 255-byte name was accepted")
endif()
