# The installed layout, relative to the prefix:
#
#   bin/ombrix                                  the client
#   share/ombrix/{lang,resource,pictures,help}  its data, found from bin/../share/ombrix
#   share/applications, share/icons/hicolor,
#   share/metainfo, share/man/man1              the desktop's view of it
#   include/ombrix, lib/pkgconfig               for plug-in authors
#   lib/ombrix                                  the system plug-in folder (the client knows it
#                                               from the build: OMBRIX_SYSTEM_MODULE_DIR)
#
# The build lays the same data out beside the executable (build/src/app), so
# the client runs unchanged from the build folder, from /usr and from any
# other prefix it is unpacked to.
#
# Hooks for pieces other parts of the tree add (each installed only once it exists):
#   global property OMBRIX_PLUGIN_HEADERS   C headers for plug-in authors -> include/ombrix
#                                           (also every include/ombrix/*.h of the source tree)
#   global property OMBRIX_MIME_PACKAGES    shared-mime-info XML files -> share/mime/packages
#                                           (also data/mime/*.xml of the source tree)

include(GNUInstallDirs)

set(OMBRIX_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/ombrix)
# Plain lib/, not the multiarch folder: OMBRIX_SYSTEM_MODULE_DIR (src/plugins) names it.
set(OMBRIX_INSTALL_PLUGINDIR lib/ombrix)
set(OMBRIX_INSTALL_PKGCONFIGDIR lib/pkgconfig)
set(OMBRIX_DESKTOP_ID net.ombrix.Ombrix)

add_subdirectory(${PROJECT_SOURCE_DIR}/data ${PROJECT_BINARY_DIR}/data)

install(TARGETS ombrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# An empty folder until plug-ins are installed into it.
install(DIRECTORY DESTINATION ${OMBRIX_INSTALL_PLUGINDIR})

get_property(_headers GLOBAL PROPERTY OMBRIX_PLUGIN_HEADERS)
file(GLOB _tree_headers ${PROJECT_SOURCE_DIR}/include/ombrix/*.h)
list(APPEND _headers ${_tree_headers})
list(REMOVE_DUPLICATES _headers)
if(_headers)
  install(FILES ${_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ombrix)
  configure_file(${PROJECT_SOURCE_DIR}/data/ombrix-plugin.pc.in ${PROJECT_BINARY_DIR}/data/ombrix-plugin.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/data/ombrix-plugin.pc DESTINATION ${OMBRIX_INSTALL_PKGCONFIGDIR})
endif()

get_property(_mime GLOBAL PROPERTY OMBRIX_MIME_PACKAGES)
file(GLOB _tree_mime ${PROJECT_SOURCE_DIR}/data/mime/*.xml)
list(APPEND _mime ${_tree_mime})
list(REMOVE_DUPLICATES _mime)
if(_mime)
  install(FILES ${_mime} DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
endif()

# The Debian package: scripts/package runs "cpack -G DEB" in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Ombrix developers")
set(CPACK_PACKAGE_CONTACT "The Ombrix developers <bugs@ombrix.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "classic desktop messenger for the Ombrix network")
set(CPACK_PACKAGE_DESCRIPTION
  "Ombrix is a desktop instant-messaging client for the Ombrix network, a service built on the\n\
Jabber protocol: a narrow contact list that snaps to the screen edges, an icon in the tray,\n\
message windows with formatting, server-side history, profiles and search, plug-in modules\n\
installed from module packages, and desktop notifications.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.ombrix.net/")
# Dependencies from the shared libraries the client links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, gnome-keyring | kwalletmanager")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
foreach(_script postinst postrm)
  configure_file(${PROJECT_SOURCE_DIR}/data/debian/${_script}.in ${PROJECT_BINARY_DIR}/data/debian/${_script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/data/debian/postinst ${PROJECT_BINARY_DIR}/data/debian/postrm)
include(CPack)
