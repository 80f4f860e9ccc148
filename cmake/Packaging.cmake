# Installation into a prefix and the Debian package. Included from the top
# CMakeLists.txt after app/, so the programs' targets exist here.

include(GNUInstallDirs)

set(DRAVIK_DESKTOP_ASSETS ${PROJECT_SOURCE_DIR}/assets/desktop)

# The man page is made from the converter's own --help and --version, so it
# names exactly the options the program accepts.
find_program(HELP2MAN_EXECUTABLE help2man REQUIRED)
set(DRAVIK_MAN_PAGE ${PROJECT_BINARY_DIR}/man/dravik-convert.1)
add_custom_command(
  OUTPUT ${DRAVIK_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
  COMMAND ${HELP2MAN_EXECUTABLE} --no-info --section=1 --source=KELVORA
          "--name=turn the bytes of any file into a black-and-white mosaic JPEG"
          --output=${DRAVIK_MAN_PAGE} $<TARGET_FILE:dravik-convert>
  DEPENDS dravik-convert
  COMMENT "Generating the man page of dravik-convert"
  VERBATIM)
add_custom_target(dravik-convert-man ALL DEPENDS ${DRAVIK_MAN_PAGE})
install(FILES ${DRAVIK_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The menu entry, its icon and the AppStream data belong to the window; a
# build without it installs none of them, so no menu entry points at nothing.
if(TARGET dravik)
  install(TARGETS dravik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${DRAVIK_DESKTOP_ASSETS}/${DRAVIK_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

  configure_file(${DRAVIK_DESKTOP_ASSETS}/${DRAVIK_APP_ID}.metainfo.xml.in
                 ${PROJECT_BINARY_DIR}/${DRAVIK_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${DRAVIK_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  set(DRAVIK_ICONS ${PROJECT_SOURCE_DIR}/assets/icon)
  foreach(Size IN ITEMS 48 128 256)
    install(FILES ${DRAVIK_ICONS}/dravik-${Size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${Size}x${Size}/apps
            RENAME ${DRAVIK_APP_ID}.png)
  endforeach()
  install(FILES ${DRAVIK_ICONS}/dravik.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${DRAVIK_APP_ID}.svg)
endif()

set(CPACK_PACKAGE_NAME dravik-converter)
set(CPACK_PACKAGE_VENDOR KELVORA)
set(CPACK_PACKAGE_CONTACT "KELVORA packaging <packages@kelvora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turns the bytes of any file into a black-and-white mosaic JPEG")
set(CPACK_PACKAGE_DESCRIPTION
    "Dravik Converter reads a file of any kind byte by byte: every three bytes\n"
    "become one pixel of a nearly square picture, each pixel is made black or\n"
    "white by the mean of its bytes, and each 10 x 10 cell is painted wholly\n"
    "black or white by majority. The mosaic is saved as a JPEG.\n")
if(TARGET dravik)
  # The window runs without these, but worse: the icon theme's index lets the
  # menu find the icon, xdg-open opens the site links, the Tahoma of
  # fonts-wine and Qt's Russian texts make it look as designed.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme, xdg-utils, fonts-wine, qt6-translations-l10n")
  list(APPEND CPACK_PACKAGE_DESCRIPTION
       "\n"
       "The package holds the window (dravik, in Russian) and the batch\n"
       "converter dravik-convert, which saves the same pictures.")
else()
  list(APPEND CPACK_PACKAGE_DESCRIPTION "\n" "The package holds the batch converter dravik-convert.")
endif()
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${DRAVIK_SITE_ADDRESS})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
