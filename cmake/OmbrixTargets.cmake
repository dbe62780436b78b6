# Layering is enforced by what each target can include.
#
#   core < xml < net < platform < session < roster < prefs < messaging
#        < history < directory < plugins < transfer < banners < app
#
#   core, xml, net           standard C++ (+ OpenSSL, zlib), no Qt at all
#   platform, session ...    QtCore only: no QtGui, no QtWidgets
#   <layer>/forms            the layer's windows (platform/gui for the platform),
#                            on QtWidgets; they see their own layer, the layers
#                            below it and those layers' windows
#   app                      everything
#
# Every target compiles through a folder of its own under build/views/ that
# holds links to the source folders it may use and nothing else, and its own
# sources are compiled from there too: an include of a higher layer, of a
# window from logic, or a relative one ("../roster/...", "forms/...") finds
# nothing. A logic layer never gets Qt's include root, only a root that holds
# QtCore alone. tests/layering proves all this by building files that break it.
#
# Sources are collected by glob so that a folder's files can be added (and an
# empty layer filled) without touching shared build files.

set(OMBRIX_LAYERS core xml net platform session roster prefs messaging history directory
    plugins transfer banners)
set(OMBRIX_PLAIN_LAYERS core xml net)
if(NOT DEFINED OMBRIX_SOURCE_ROOT)
  set(OMBRIX_SOURCE_ROOT ${PROJECT_SOURCE_DIR}/src)
endif()
# Generated headers, seen through the views as files of their layer.
set(OMBRIX_GENERATED_ROOT ${PROJECT_BINARY_DIR}/generated)
set(OMBRIX_VIEW_ROOT ${PROJECT_BINARY_DIR}/views)

# The folder of a layer's windows.
function(ombrix_forms_folder layer out)
  if(layer STREQUAL "platform")
    set(${out} gui PARENT_SCOPE)
  else()
    set(${out} forms PARENT_SCOPE)
  endif()
endfunction()

# The layers up to and including 'layer'; "app" is above all of them.
function(ombrix_layers_upto layer out)
  set(_list)
  foreach(l IN LISTS OMBRIX_LAYERS)
    list(APPEND _list ${l})
    if(l STREQUAL layer)
      break()
    endif()
  endforeach()
  if(layer STREQUAL "app")
    list(APPEND _list app)
  endif()
  set(${out} ${_list} PARENT_SCOPE)
endfunction()

# ombrix_view(<dir> LAYERS <layer>... [FORMS <layer>...] [EXTRA <layer> <file>...])
# Makes <dir> hold <layer>/ for each layer, with a link to each of its files
# and folders; the windows' folder only for the layers named in FORMS. EXTRA
# adds links to outside files as if they were files of <layer>.
function(ombrix_view dir)
  cmake_parse_arguments(V "" "" "LAYERS;FORMS;EXTRA" ${ARGN})
  file(REMOVE_RECURSE ${dir})
  foreach(layer IN LISTS V_LAYERS)
    file(MAKE_DIRECTORY ${dir}/${layer})
    ombrix_forms_folder(${layer} _formsdir)
    set(_src ${OMBRIX_SOURCE_ROOT}/${layer})
    file(GLOB _entries RELATIVE ${_src} ${_src}/*)
    foreach(e IN LISTS _entries)
      if(e STREQUAL "CMakeLists.txt" OR e MATCHES "\\.in$"
         OR (e STREQUAL _formsdir AND NOT layer IN_LIST V_FORMS))
        continue()
      endif()
      file(CREATE_LINK ${_src}/${e} ${dir}/${layer}/${e} SYMBOLIC)
    endforeach()
    set(_gen ${OMBRIX_GENERATED_ROOT}/${layer})
    file(GLOB _entries RELATIVE ${_gen} ${_gen}/*)
    foreach(e IN LISTS _entries)
      file(CREATE_LINK ${_gen}/${e} ${dir}/${layer}/${e} SYMBOLIC)
    endforeach()
  endforeach()
  if(V_EXTRA)
    list(POP_FRONT V_EXTRA _layer)
    foreach(f IN LISTS V_EXTRA)
      get_filename_component(_name ${f} NAME)
      file(CREATE_LINK ${f} ${dir}/${_layer}/${_name} SYMBOLIC)
    endforeach()
  endif()
endfunction()

# ombrix_view_of(<dir> <layer> [WINDOWS] [EXTRA <file>...])
# The view of a file of src/<layer>, or with WINDOWS of one of its windows.
function(ombrix_view_of dir layer)
  cmake_parse_arguments(V "WINDOWS" "" "EXTRA" ${ARGN})
  ombrix_layers_upto(${layer} _layers)
  set(_forms)
  if(V_WINDOWS)
    set(_forms ${_layers})
    list(REMOVE_ITEM _forms ${OMBRIX_PLAIN_LAYERS})
  endif()
  ombrix_view(${dir} LAYERS ${_layers} FORMS ${_forms} EXTRA ${layer} ${V_EXTRA})
endfunction()

# ombrix_qtcore: QtCore's headers without Qt's include root (which would also
# expose QtGui and QtWidgets); links QtCore without taking its include folders.
function(ombrix_qtcore_target)
  if(TARGET ombrix_qtcore)
    return()
  endif()
  get_target_property(_incs Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(_platform Qt6::Platform INTERFACE_INCLUDE_DIRECTORIES)
  set(_core)
  set(_specs)
  foreach(d IN LISTS _incs _platform)
    if(d MATCHES "/QtCore/?$")
      set(_core ${d})
    elseif(d MATCHES "/mkspecs/")
      set(_specs ${d})
    endif()
  endforeach()
  if(NOT _core)
    message(FATAL_ERROR "QtCore's include folder is not among ${_incs}")
  endif()
  set(_root ${OMBRIX_VIEW_ROOT}/qtcore)
  file(REMOVE_RECURSE ${_root})
  file(MAKE_DIRECTORY ${_root})
  file(CREATE_LINK ${_core} ${_root}/QtCore SYMBOLIC)
  add_library(ombrix_qtcore INTERFACE)
  target_include_directories(ombrix_qtcore SYSTEM INTERFACE ${_root} ${_core} ${_specs})
  target_compile_definitions(ombrix_qtcore INTERFACE
    $<TARGET_PROPERTY:Qt6::Core,INTERFACE_COMPILE_DEFINITIONS>)
  target_compile_options(ombrix_qtcore INTERFACE $<TARGET_PROPERTY:Qt6::Core,INTERFACE_COMPILE_OPTIONS>)
  target_link_libraries(ombrix_qtcore INTERFACE $<LINK_ONLY:Qt6::Core>)
endfunction()

# What of Qt a file of <layer> may use: nothing in the standard C++ layers,
# QtCore in the logic, all of it in windows.
function(ombrix_use_qt target scope layer windows)
  if(windows)
    target_link_libraries(${target} ${scope} Qt6::Widgets Qt6::Gui)
  elseif(NOT layer IN_LIST OMBRIX_PLAIN_LAYERS)
    ombrix_qtcore_target()
    target_link_libraries(${target} ${scope} ombrix_qtcore)
  endif()
endfunction()

# The .cpp and .h files of src/<layer>[/<subdir>] as seen through <view>.
function(ombrix_view_sources out view layer subdir)
  set(_rel ${layer})
  if(subdir)
    set(_rel ${layer}/${subdir})
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS RELATIVE ${OMBRIX_SOURCE_ROOT}/${_rel}
       ${OMBRIX_SOURCE_ROOT}/${_rel}/*.cpp ${OMBRIX_SOURCE_ROOT}/${_rel}/*.h)
  list(TRANSFORM _srcs PREPEND ${view}/${_rel}/)
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# A target <name> for the files of <layer> seen through <view>; one without
# sources only passes its view and links on.
function(ombrix_view_target name view layer)
  cmake_parse_arguments(T "WINDOWS" "" "SOURCES;LINKS" ${ARGN})
  if(T_SOURCES)
    add_library(${name} STATIC ${T_SOURCES})
    set(_scope PUBLIC)
    if(NOT layer IN_LIST OMBRIX_PLAIN_LAYERS)
      set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
    endif()
  else()
    add_library(${name} INTERFACE)
    set(_scope INTERFACE)
  endif()
  target_include_directories(${name} ${_scope} ${view})
  target_link_libraries(${name} ${_scope} ${T_LINKS})
  ombrix_use_qt(${name} ${_scope} ${layer} "${T_WINDOWS}")
endfunction()

# ombrix_layer(<name> [QT] [LINKS lib...]): ombrix_<name>, the logic of
# src/<name> without its windows. Called from src/<name>/CMakeLists.txt. QT is
# accepted for the logic layers, which get QtCore in any case.
function(ombrix_layer name)
  cmake_parse_arguments(L "QT" "" "LINKS" ${ARGN})
  if(L_QT AND name IN_LIST OMBRIX_PLAIN_LAYERS)
    message(FATAL_ERROR "${name} is a standard C++ layer: no Qt")
  endif()
  set(_view ${OMBRIX_VIEW_ROOT}/ombrix_${name})
  ombrix_view_of(${_view} ${name})
  ombrix_view_sources(_srcs ${_view} ${name} "")
  ombrix_view_target(ombrix_${name} ${_view} ${name} SOURCES ${_srcs} LINKS ${L_LINKS})
endfunction()

# ombrix_plain_part(<target> <layer> SOURCES <file>... [LINKS lib...]): a
# standard C++ part of a Qt layer, built also without Qt (fuzzing). It sees the
# standard C++ layers and its own layer's files, and no Qt at all.
function(ombrix_plain_part name layer)
  cmake_parse_arguments(P "" "" "SOURCES;LINKS" ${ARGN})
  set(_view ${OMBRIX_VIEW_ROOT}/${name})
  ombrix_view(${_view} LAYERS ${OMBRIX_PLAIN_LAYERS} ${layer})
  list(TRANSFORM P_SOURCES PREPEND ${_view}/${layer}/)
  add_library(${name} STATIC ${P_SOURCES})
  target_include_directories(${name} PUBLIC ${_view})
  target_link_libraries(${name} PUBLIC ${P_LINKS})
endfunction()

# ombrix_forms_layer(<layer> [LINKS lib...] [EXTRA_SOURCES file...]): the
# windows of src/<layer>, ombrix_<layer>_forms (ombrix_platform_gui for the
# platform).
function(ombrix_forms_layer layer)
  cmake_parse_arguments(F "" "" "LINKS;EXTRA_SOURCES" ${ARGN})
  ombrix_forms_folder(${layer} _formsdir)
  if(layer STREQUAL "platform")
    set(_name ombrix_platform_gui)
  else()
    set(_name ombrix_${layer}_forms)
  endif()
  set(_view ${OMBRIX_VIEW_ROOT}/${_name})
  ombrix_view_of(${_view} ${layer} WINDOWS)
  ombrix_view_sources(_srcs ${_view} ${layer} ${_formsdir})
  if(_srcs)
    list(APPEND _srcs ${F_EXTRA_SOURCES})
  endif()
  ombrix_view_target(${_name} ${_view} ${layer} WINDOWS SOURCES ${_srcs} LINKS ${F_LINKS})
endfunction()

# ombrix_test(<name> SOURCES ... LINKS ... [QT] [COMMAND_PREFIX ...])
# One executable per test folder; ctest runs it as one test.
function(ombrix_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;LINKS;COMMAND_PREFIX" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Every test may use tests/support.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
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
