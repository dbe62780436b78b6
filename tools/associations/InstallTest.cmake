# "cmake --install" into a scratch prefix puts the client, the interface
# header and the file associations there, the entries running that client.
# Inputs: BUILD_DIR, WORK_DIR.

file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}" RESULT_VARIABLE rc
                OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(file bin/ombrix include/ombrix/plugin.h share/mime/packages/ombrix.xml
             share/applications/ombrix-install.desktop share/applications/ombrix-action.desktop)
  if(NOT EXISTS "${WORK_DIR}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(READ "${WORK_DIR}/share/applications/ombrix-install.desktop" entry)
string(FIND "${entry}" "Exec=\"${WORK_DIR}/bin/ombrix\" /install %f" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the package entry does not run the installed client:\n${entry}")
endif()
if(NOT EXISTS "${WORK_DIR}/share/mime/packages/ombrix.xml" OR NOT EXISTS "${WORK_DIR}/share/mime/mime.cache")
  message(FATAL_ERROR "the MIME database was not refreshed")
endif()
