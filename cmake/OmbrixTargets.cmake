# Layering is enforced by what each target links: a layer that does not link Qt
# (or QtWidgets) has neither its headers nor its symbols.
#
#   core, xml, net        standard C++ (+ OpenSSL, zlib), no Qt
#   platform              QtCore
#   session ... banners   QtCore logic, no widgets
#   forms (src/*/forms)   QtWidgets
#
# Sources are collected by glob so that each folder's files can be added
# without touching shared build files.

function(ombrix_sources out dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# ombrix_layer(<name> [QT] [WIDGETS] [LINKS lib...])
function(ombrix_layer name)
  cmake_parse_arguments(L "QT;WIDGETS" "" "LINKS" ${ARGN})
  ombrix_sources(_srcs ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT _srcs)
    add_library(ombrix_${name} INTERFACE)
    target_include_directories(ombrix_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
    target_link_libraries(ombrix_${name} INTERFACE ${L_LINKS})
    return()
  endif()
  add_library(ombrix_${name} STATIC ${_srcs})
  target_include_directories(ombrix_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(ombrix_${name} PUBLIC ${L_LINKS})
  if(L_QT OR L_WIDGETS)
    set_target_properties(ombrix_${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  endif()
endfunction()

# ombrix_test(<name> SOURCES ... LINKS ... [QT] [COMMAND_PREFIX ...])
# One executable per test folder; ctest runs it as one test.
function(ombrix_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;LINKS;COMMAND_PREFIX" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LINKS} GTest::gtest GTest::gmock)
  if(T_QT)
    target_link_libraries(${name} PRIVATE ombrix_qt_test_main)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  add_test(NAME ${name} COMMAND ${T_COMMAND_PREFIX} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600
    ENVIRONMENT "OMBRIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};OMBRIX_BINARY_DIR=${PROJECT_BINARY_DIR};QT_QPA_PLATFORM=offscreen")
endfunction()
