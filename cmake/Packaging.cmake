# Installing DOrevid as a desktop application, and its Debian package.
#
#   cmake --install BUILD [--prefix DIR]
#       bin/DOrevid and the tools (their own install rules), the desktop entry,
#       the icon in the hicolor theme and the manual page.
#   cd BUILD && cpack -G DEB
#       dorevid_VERSION_ARCH.deb, its runtime dependencies worked out by
#       dpkg-shlibdeps (package dpkg-dev).

include(GNUInstallDirs)

set(DOREVID_DIST_DIR ${PROJECT_SOURCE_DIR}/dist)

install(FILES ${DOREVID_DIST_DIR}/dorevid.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The program's icon (res/pictures/icon128.xpm, 32 x 32 pixels) rendered as
# PNG at its own size and scaled by whole pixels for larger panels.
foreach(size 32 64 128)
  install(FILES ${DOREVID_DIST_DIR}/icons/dorevid-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME dorevid.png)
endforeach()

# The manual page, with the version filled in and compressed as Debian keeps
# manual pages.
set(DOREVID_MAN_DIR ${PROJECT_BINARY_DIR}/dist)
set(DOREVID_VERSION ${PROJECT_VERSION})
configure_file(${DOREVID_DIST_DIR}/DOrevid.1 ${DOREVID_MAN_DIR}/DOrevid.1 @ONLY)
file(ARCHIVE_CREATE OUTPUT ${DOREVID_MAN_DIR}/DOrevid.1.gz PATHS ${DOREVID_MAN_DIR}/DOrevid.1
     FORMAT raw COMPRESSION GZip)
install(FILES ${DOREVID_MAN_DIR}/DOrevid.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ---------------------------------------------------------------- Debian package

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "dorevid")
set(CPACK_PACKAGE_VENDOR "Harvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "DOrevid maintainers <maintainers@dorevid.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "downloader and installer starter for QD Duoplan and the Gridbind drivers")
set(CPACK_PACKAGE_DESCRIPTION
    "DOrevid fetches the installation files of the QD Duoplan CAD product, its manual and the Gridbind driver installers for AutoCAD from the maker's web server, verifying and resuming the product package part by part, unpacks the package and starts the installation. It has a dialog front end and an unattended mode for scripted installs. The package also holds the publisher's tools dorevid-pak, dorevid-catalogue and dorevid-mirror.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The libraries the programs link (Qt, libcurl, the C++ run-time), found by
# dpkg-shlibdeps. The offscreen platform that the unattended mode uses comes
# with libqt6gui6 itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xdg-open opens the manual's folder; Wine runs the Windows installers.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine")
# Only the install rules above and those of the program and the tools.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")

include(CPack)
