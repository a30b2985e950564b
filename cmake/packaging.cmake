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

# The papers: the manual page and the changelog compressed as Debian has them (gzip -9n, no
# name or time inside), the copyright with the embedded fonts' licences, shell completion.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(papers ${CMAKE_BINARY_DIR}/papers)
add_custom_command(OUTPUT ${papers}/trelvik.1.gz ${papers}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${papers}
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/docs/trelvik.1 > ${papers}/trelvik.1.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/assets/changelog > ${papers}/changelog.gz
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/trelvik.1 ${CMAKE_SOURCE_DIR}/assets/changelog
  VERBATIM)
add_custom_target(trelvik_papers ALL DEPENDS ${papers}/trelvik.1.gz ${papers}/changelog.gz)
# A build of the program alone (make release, make deb) makes them too.
add_dependencies(trelvik trelvik_papers)
install(FILES ${papers}/trelvik.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${papers}/changelog.gz ${CMAKE_SOURCE_DIR}/assets/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/assets/completion/trelvik.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME trelvik)
install(FILES ${CMAKE_SOURCE_DIR}/assets/completion/_trelvik
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trelvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Trelvik developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop viewer for Kubernetes pod logs and log files")
# Lines of the long description stay within 80 columns; dpkg takes them as written.
set(CPACK_PACKAGE_DESCRIPTION
    "Trelvik reads, searches and analyses container logs: the pods of a Kubernetes\n \
cluster, reached through the contexts of a kubeconfig, and local log files.\n \
Regex searches with colours and match counts, facet filters, custom columns,\n \
a timeline of search hits, bookmarks; a headless mode prints merged lines.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Trelvik developers <trelvik@users.noreply.github.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is computed by dpkg-shlibdeps from the shared libraries the program links, plus
# libgl1: SDL opens libGL.so.1 at run time to create the window's OpenGL context.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1")

include(CPack)
