# Configures the probe project afresh, builds each probe on its own and checks
# the outcome: "refused" probes must fail because the header is not found,
# "compiles" probes must build.
foreach(v SOURCE_DIR WORK_DIR GENERATOR MAKE_PROGRAM CXX)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "RunProbes.cmake needs -D${v}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/layering/probe -B ${WORK_DIR} -G ${GENERATOR}
          -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX} -DOMBRIX_SOURCE_DIR=${SOURCE_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "The probe project did not configure:\n${out}")
endif()

file(STRINGS ${WORK_DIR}/probes.txt cases)
set(wrong 0)
foreach(c IN LISTS cases)
  string(REGEX MATCH "^([^ ]+) ([^ ]+) (.*)$" _ "${c}")
  set(name ${CMAKE_MATCH_1})
  set(expect ${CMAKE_MATCH_2})
  set(what "${CMAKE_MATCH_3}")
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target probe_${name}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect STREQUAL "compiles" AND NOT rc)
    message("ok     ${name} compiles: ${what}")
  elseif(expect STREQUAL "refused" AND rc AND out MATCHES "No such file or directory|file not found")
    message("ok     ${name} is refused: ${what}")
  else()
    math(EXPR wrong "${wrong} + 1")
    if(rc)
      message("WRONG  ${name} should ${expect}, but failed: ${what}\n${out}")
    else()
      message("WRONG  ${name} should be ${expect}, but compiled: ${what}")
    endif()
  endif()
endforeach()
list(LENGTH cases count)
if(count EQUAL 0)
  message(FATAL_ERROR "No probes were defined")
endif()
if(wrong)
  message(FATAL_ERROR "${wrong} of ${count} layering probes went wrong")
endif()
message("All ${count} layering probes behaved as they should")
