# Desktop integration and the Debian package of the packaged build.
#
# Install components:
#   program   bin/vantorix, bin/vantorix-cli and share/vantorix (icons,
#             tutorial): the self-contained tree that scripts/package.sh packs
#             as a tarball (the default component of every install rule that
#             names none, set in the root CMakeLists.txt);
#   desktop   what a system-wide install adds around it: the desktop entry,
#             the icon theme's PNGs, the AppStream metadata, the manual pages
#             and the package's documentation.
# `cpack -G DEB` in the build folder packs both under /usr.

set(VANTORIX_APP_ID io.github.vantorix.Vantorix)
set(VANTORIX_MAINTAINER "The Vantorix developers <maintainers@users.noreply.c-seed-7bc812cf.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(VANTORIX_HOMEPAGE "https://github.com/vantorix/vantorix"
    CACHE STRING "Homepage field of the Debian package")

set(_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(_gen ${PROJECT_BINARY_DIR}/packaging)

find_program(VANTORIX_GZIP gzip REQUIRED)
find_program(VANTORIX_IM_CONVERT convert REQUIRED)
find_program(VANTORIX_IM_IDENTIFY identify REQUIRED)

# Icon theme PNGs, taken from the window icon at build time.
set(VANTORIX_ICON_SIZES 16 32 48 64 128 256)
set(_icon_pngs)
foreach(size IN LISTS VANTORIX_ICON_SIZES)
  list(APPEND _icon_pngs ${_gen}/icons/${size}x${size}.png)
endforeach()
add_custom_command(
  OUTPUT ${_icon_pngs}
  COMMAND bash ${_pkg}/icon_pngs.sh ${PROJECT_SOURCE_DIR}/icons/favicon.ico ${_gen}/icons
  DEPENDS ${_pkg}/icon_pngs.sh ${PROJECT_SOURCE_DIR}/icons/favicon.ico
  COMMENT "Icon theme PNGs from icons/favicon.ico"
  VERBATIM)

# Manual pages and the changelog, compressed as Debian wants them (-n: no
# name or time stamp in the header, so the same input gives the same bytes).
set(_gzipped)
foreach(name vantorix.1 vantorix-cli.1 changelog)
  add_custom_command(
    OUTPUT ${_gen}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_gen}
    COMMAND ${VANTORIX_GZIP} -9nc ${_pkg}/${name} > ${_gen}/${name}.gz
    DEPENDS ${_pkg}/${name}
    COMMENT "Compressing ${name}"
    VERBATIM)
  list(APPEND _gzipped ${_gen}/${name}.gz)
endforeach()

add_custom_target(vantorix_desktop_files ALL DEPENDS ${_icon_pngs} ${_gzipped})

foreach(size IN LISTS VANTORIX_ICON_SIZES)
  install(FILES ${_gen}/icons/${size}x${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME vantorix.png COMPONENT desktop)
endforeach()
install(FILES ${_pkg}/${VANTORIX_APP_ID}.desktop
        DESTINATION share/applications COMPONENT desktop)
install(FILES ${_pkg}/${VANTORIX_APP_ID}.metainfo.xml
        DESTINATION share/metainfo COMPONENT desktop)
install(FILES ${_gen}/vantorix.1.gz ${_gen}/vantorix-cli.1.gz
        DESTINATION share/man/man1 COMPONENT desktop)
install(FILES ${_pkg}/copyright ${_gen}/changelog.gz
        DESTINATION share/doc/vantorix COMPONENT desktop)
if(EXISTS ${_pkg}/lintian-overrides)
  install(FILES ${_pkg}/lintian-overrides
          DESTINATION share/lintian/overrides RENAME vantorix COMPONENT desktop)
endif()

# The Debian package: dist/vantorix_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vantorix developers")
set(CPACK_PACKAGE_CONTACT "${VANTORIX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "embeds the pictures an Excel workbook links to")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantorix takes one .xlsx workbook and an output folder, downloads each
picture that a cell or its hyperlink points to, shrinks and re-encodes it,
and embeds it in a new copy of the workbook, anchored at that cell. The
result is saved in a time-stamped job folder beside the downloaded and the
compressed pictures; the input workbook is only read. The program's texts
are in Simplified Chinese.
.
The package holds the desktop program and vantorix-cli, which runs the
same job without a window, for scripts and batches.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTORIX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VANTORIX_HOMEPAGE}")
# Run-time libraries are read off the binaries by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The pictures' https:// certificates are checked against the system's
# store; the toolkit's own dialogs and buttons read Chinese from qtbase_zh_CN.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, qttranslations5-l10n")
include(CPack)
