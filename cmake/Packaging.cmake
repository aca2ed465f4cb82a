# Installing DOrevid as a desktop application, and its Debian packages.
#
#   cmake --install BUILD [--prefix DIR]
#       bin/DOrevid, its bash completion and the tools (their own install
#       rules), the desktop entry, the icons in the hicolor theme, the
#       AppStream metadata, the manual pages, and each program's copyright.
#   cd BUILD && cpack -G DEB
#       two packages, their runtime dependencies worked out by dpkg-shlibdeps
#       (package dpkg-dev), both free of lintian errors and warnings:
#         dorevid_VERSION-1_ARCH.deb        the program, for the user
#         dorevid-tools_VERSION-1_ARCH.deb  the publisher's tools, which alone
#                                           need the HTTP server library

include(GNUInstallDirs)

# What a distributor sets for its own build (the README's "Packaging" lists
# them). The defaults are placeholders that make a working, installable
# package all the same.
set(DOREVID_APPSTREAM_ID "example.dorevid.dorevid" CACHE STRING
    "AppStream component id, reverse DNS of the distributor's domain (org.example.DOrevid); names the metainfo file")
set(DOREVID_MAINTAINER "DOrevid maintainers <maintainers@dorevid.example>" CACHE STRING
    "Maintainer of the Debian packages, 'Name <address>': their Maintainer field and the changelog's signature")
# An id of two or more dot-separated parts, each starting with a letter
# (AppStream's rule); an RFC 5322 name-addr as dpkg reads it.
if(NOT DOREVID_APPSTREAM_ID MATCHES "^[A-Za-z][A-Za-z0-9_]*(\\.[A-Za-z][A-Za-z0-9_-]*)+$")
  message(FATAL_ERROR "DOREVID_APPSTREAM_ID '${DOREVID_APPSTREAM_ID}' is no reverse-DNS id such as org.example.DOrevid")
endif()
if(NOT DOREVID_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "DOREVID_MAINTAINER '${DOREVID_MAINTAINER}' is not of the form 'Name <address>'")
endif()

# gzip for the manual pages and the changelog; rsvg-convert (package
# librsvg2-bin) draws the icon's PNG sizes from its SVG.
find_program(DOREVID_GZIP gzip REQUIRED)
find_program(DOREVID_RSVG_CONVERT rsvg-convert REQUIRED)

set(DOREVID_DIST_DIR ${PROJECT_SOURCE_DIR}/dist)
set(DOREVID_DIST_BUILD_DIR ${PROJECT_BINARY_DIR}/dist)

# The install components, one per package. The program's own install rule
# (the top-level CMakeLists.txt) names no component, so it lands in CMake's
# default one, and the program's other files go there too. The tools name
# theirs in tools/*/CMakeLists.txt.
if(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME)
  set(DOREVID_PROGRAM_COMPONENT ${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME})
else()
  set(DOREVID_PROGRAM_COMPONENT Unspecified)
endif()
set(DOREVID_TOOLS_COMPONENT tools)
set(DOREVID_PROGRAM_PACKAGE dorevid)
set(DOREVID_TOOLS_PACKAGE dorevid-tools)

# The Debian revision: the packaging's own count within an upstream version.
# The packages' version is PROJECT_VERSION-DOREVID_DEB_RELEASE, which the
# latest entry of dist/changelog must carry (the package tests check it).
set(DOREVID_DEB_RELEASE 1)

# What the build makes for the packages, made by the target dorevid_dist.
set(DOREVID_DIST_OUTPUTS)

# dorevid_gzip(FILE): FILE.gz next to FILE, compressed as Debian keeps manual
# pages and changelogs: best compression, no file name or time stamp in it,
# so that the same input gives the same bytes.
function(dorevid_gzip file)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${DOREVID_GZIP} -9 -n -k -f ${file}
    DEPENDS ${file}
    VERBATIM)
  set(DOREVID_DIST_OUTPUTS ${DOREVID_DIST_OUTPUTS} ${file}.gz PARENT_SCOPE)
endfunction()

# ---------------------------------------------------------------- the program

install(FILES ${DOREVID_DIST_DIR}/dorevid.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT ${DOREVID_PROGRAM_COMPONENT})
# The metainfo file is named after its id, as AppStream asks.
set(DOREVID_METAINFO ${DOREVID_DIST_BUILD_DIR}/${DOREVID_APPSTREAM_ID}.metainfo.xml)
configure_file(${DOREVID_DIST_DIR}/dorevid.metainfo.xml.in ${DOREVID_METAINFO} @ONLY)
install(FILES ${DOREVID_METAINFO}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT ${DOREVID_PROGRAM_COMPONENT})

# The icon: the program's 32-pixel picture (res/pictures/icon128.xpm) drawn
# again as SVG, and PNGs at the sizes panels and menus ask for most, each
# drawn from the SVG at its own size.
install(FILES ${DOREVID_DIST_DIR}/icons/dorevid.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT ${DOREVID_PROGRAM_COMPONENT})
foreach(size 48 256)
  set(png ${DOREVID_DIST_BUILD_DIR}/icons/${size}x${size}/dorevid.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DOREVID_DIST_BUILD_DIR}/icons/${size}x${size}
    COMMAND ${DOREVID_RSVG_CONVERT} --width ${size} --height ${size} --output ${png}
            ${DOREVID_DIST_DIR}/icons/dorevid.svg
    DEPENDS ${DOREVID_DIST_DIR}/icons/dorevid.svg
    VERBATIM)
  list(APPEND DOREVID_DIST_OUTPUTS ${png})
  install(FILES ${png}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          COMPONENT ${DOREVID_PROGRAM_COMPONENT})
endforeach()

# Stripped as Debian strips its programs: with the symbols (CPACK_STRIP_FILES
# below) also the compiler's notes in the .comment section. These rules run
# after the programs' own install rules, which CMake keeps in the order of
# the CMakeLists.txt files; each package's strips those of the programs that
# it holds.
set(strip_code "if(CMAKE_INSTALL_DO_STRIP)\n")
foreach(name DOrevid dorevid-pak dorevid-catalogue dorevid-mirror)
  string(APPEND strip_code
    "  set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/$<TARGET_FILE_NAME:${name}>\")\n"
    "  if(EXISTS \"\${file}\")\n"
    "    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\${file}\" COMMAND_ERROR_IS_FATAL ANY)\n"
    "  endif()\n")
endforeach()
string(APPEND strip_code "endif()\n")
foreach(owner PROGRAM TOOLS)
  install(CODE "${strip_code}" COMPONENT ${DOREVID_${owner}_COMPONENT})
endforeach()

# ---------------------------------------------------------------- manual pages

# Each with the version filled in, in the package of its program.
set(DOREVID_VERSION ${PROJECT_VERSION})
foreach(page DOrevid:PROGRAM dorevid-pak:TOOLS dorevid-catalogue:TOOLS dorevid-mirror:TOOLS)
  string(REPLACE ":" ";" page ${page})
  list(GET page 0 name)
  list(GET page 1 owner)
  configure_file(${DOREVID_DIST_DIR}/${name}.1 ${DOREVID_DIST_BUILD_DIR}/man1/${name}.1 @ONLY)
  dorevid_gzip(${DOREVID_DIST_BUILD_DIR}/man1/${name}.1)
  install(FILES ${DOREVID_DIST_BUILD_DIR}/man1/${name}.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${DOREVID_${owner}_COMPONENT})
endforeach()

# ---------------------------------------------------------------- copyright and changelog

# Each package has both in /usr/share/doc/PACKAGE: the copyright in Debian's
# machine-readable format, the changelog of the packaging (signed by
# DOREVID_MAINTAINER) as changelog.Debian.gz. The changelog is the Debian
# packages' own: a plain install leaves it out.
configure_file(${DOREVID_DIST_DIR}/changelog ${DOREVID_DIST_BUILD_DIR}/changelog.Debian @ONLY)
dorevid_gzip(${DOREVID_DIST_BUILD_DIR}/changelog.Debian)
foreach(owner PROGRAM TOOLS)
  install(FILES ${DOREVID_DIST_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${DOREVID_${owner}_PACKAGE}
          COMPONENT ${DOREVID_${owner}_COMPONENT})
  install(FILES ${DOREVID_DIST_BUILD_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${DOREVID_${owner}_PACKAGE}
          COMPONENT ${DOREVID_${owner}_COMPONENT}
          EXCLUDE_FROM_ALL)
endforeach()

# Lintian's warning that a first packaging closes no "intent to package" bug
# of Debian's is for packages uploaded to Debian; these are not, and say so
# to lintian. Only in the packages: a plain install leaves it out.
foreach(owner PROGRAM TOOLS)
  install(FILES ${DOREVID_DIST_DIR}/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME ${DOREVID_${owner}_PACKAGE}
          COMPONENT ${DOREVID_${owner}_COMPONENT}
          EXCLUDE_FROM_ALL)
endforeach()

add_custom_target(dorevid_dist ALL DEPENDS ${DOREVID_DIST_OUTPUTS})

# ---------------------------------------------------------------- Debian packages

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME ${DOREVID_PROGRAM_PACKAGE})
set(CPACK_PACKAGE_VENDOR "Harvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${DOREVID_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
# Only the install rules of this project: the program's, the tools' and
# those above.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")

# One package per install component, both from the source package dorevid.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${DOREVID_PROGRAM_COMPONENT} ${DOREVID_TOOLS_COMPONENT})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DOREVID_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE ${DOREVID_PROGRAM_PACKAGE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The libraries each package's programs link, found by dpkg-shlibdeps: Qt,
# libcurl and the C++ run-time for the program (the offscreen platform that
# the unattended mode uses comes with libqt6gui6 itself); the HTTP server
# library for the mirror.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# CPack's per-package variables spell the component in capitals.
string(TOUPPER ${DOREVID_PROGRAM_COMPONENT} program)
set(CPACK_DEBIAN_${program}_PACKAGE_NAME ${DOREVID_PROGRAM_PACKAGE})
set(CPACK_DEBIAN_${program}_PACKAGE_SECTION "net")
# xdg-open opens the manual's folder; Wine runs the Windows installers.
set(CPACK_DEBIAN_${program}_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_${program}_PACKAGE_SUGGESTS "wine")
# The first line is the synopsis. CPack does not wrap the lines after it, so
# they are wrapped here to fit the 80 columns Debian's policy asks for.
set(CPACK_DEBIAN_${program}_DESCRIPTION [=[downloader and setup starter for QD Duoplan and the Gridbind drivers
DOrevid fetches the installation files of the QD Duoplan CAD product, its
manual and the Gridbind driver installers for AutoCAD from the maker's web
server, and then starts their installation.

It reads the server's catalogue, asks what to download and in which
language, and shows the download in a status window. The product package is
verified and resumed part by part: what already lies on disk costs no
download, and an interrupted transfer goes on at its first missing or
damaged part. The package's archive is unpacked at the end.

Besides the dialogs there is an unattended mode for scripted installs,
without any window. The publisher's tools are in the package dorevid-tools.]=])

string(TOUPPER ${DOREVID_TOOLS_COMPONENT} tools)
set(CPACK_DEBIAN_${tools}_PACKAGE_NAME ${DOREVID_TOOLS_PACKAGE})
set(CPACK_DEBIAN_${tools}_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_${tools}_PACKAGE_SUGGESTS ${DOREVID_PROGRAM_PACKAGE})
set(CPACK_DEBIAN_${tools}_DESCRIPTION [=[publisher's tools for DOrevid: Pak archives, catalogue, local server
These are the tools for the server side of DOrevid, the downloader of the
QD Duoplan CAD product:

 dorevid-pak        creates, lists and extracts Pak archives, the archive
                    format of the product package;
 dorevid-catalogue  splits files into parts and writes, lists and verifies
                    the catalogue netsetup.lib that DOrevid reads;
 dorevid-mirror     serves a local copy of the maker's server over HTTP on
                    127.0.0.1, for trying DOrevid without that server.

The program DOrevid itself is in the package dorevid.]=])

include(CPack)
