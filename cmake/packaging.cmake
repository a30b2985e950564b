# Installation and the Debian package: the program, its desktop entry ("Open with" for plain
# text and .log files) and its icon in the sizes of the hicolor theme. Only a GUI build has a
# program; libraries, tests, benchmarks and tools are never installed.
if(NOT TRELVIK_BUILD_GUI)
  return()
endif()

include(GNUInstallDirs)

install(TARGETS trelvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/assets/trelvik.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# assets/hicolor/ is laid out like the theme (<size>/apps/trelvik.png, scalable/apps/trelvik.svg),
# written by tools/make_icon.py --hicolor.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/hicolor/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trelvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Trelvik developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop viewer for Kubernetes pod logs and log files")
set(CPACK_PACKAGE_DESCRIPTION
    "Trelvik reads, searches and analyses container logs: the pods of a Kubernetes cluster, \
reached through the contexts of a kubeconfig, and local log files. Regex searches with colours \
and match counts, facet filters, custom columns, a timeline of search hits and bookmarks.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Trelvik developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is computed by dpkg-shlibdeps from the shared libraries the program links, plus
# libgl1: SDL opens libGL.so.1 at run time to create the window's OpenGL context.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1")

include(CPack)
