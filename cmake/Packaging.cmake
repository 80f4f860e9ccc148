# Installation into a prefix and the Debian packages. Included from the top
# CMakeLists.txt after app/, so the programs' targets exist here.
#
# Three packages: dravik-convert (the converter, its man page and its bash
# completion; no Qt), dravik (the window, its man page, desktop entry, icons
# and AppStream data) and python3-dravik (the Python module, its pydoc text
# in its docstrings). Each carries the licence as its copyright file and a
# changelog made from the project's version and release date.

include(GNUInstallDirs)
# Every folder an install makes gets its mode from here, not from the
# installing user's umask (Debian gives an ordinary user 0002): the packages
# must hold 0755 folders, and the same bytes whoever builds them.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(${CMAKE_CURRENT_LIST_DIR}/ReleaseDate.cmake)

set(DRAVIK_DESKTOP_ASSETS ${PROJECT_SOURCE_DIR}/assets/desktop)
set(DRAVIK_PACKAGE_CONTACT "KELVORA packaging <packages@kelvora.example>")
set(DRAVIK_CONVERT_PACKAGE dravik-convert)
set(DRAVIK_WINDOW_PACKAGE dravik)
set(DRAVIK_PYTHON_PACKAGE python3-dravik)
set(DRAVIK_DOC_OUTPUT ${PROJECT_BINARY_DIR}/doc)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
dravik_release_date(${DRAVIK_RELEASE_DATE} DRAVIK_RELEASE_EPOCH DRAVIK_RELEASE_RFC2822)

# dravik_gzip(SOURCE OUTPUT_VARIABLE): SOURCE, a file of the build, beside
# it as SOURCE.gz, compressed as Debian wants its documentation (gzip -9n: no
# name or time stamp, so the bytes do not change between builds).
function(dravik_gzip Source OutputVariable)
  add_custom_command(
    OUTPUT ${Source}.gz
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${Source}
    DEPENDS ${Source}
    VERBATIM)
  set(${OutputVariable} ${Source}.gz PARENT_SCOPE)
endfunction()

# dravik_package_docs(PACKAGE COMPONENT): the copyright file and the gzipped
# changelog in /usr/share/doc/PACKAGE.
function(dravik_package_docs Package Component)
  set(Folder ${DRAVIK_DOC_OUTPUT}/${Package})
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE Licence)
  string(STRIP "${Licence}" Licence)
  # Machine-readable copyright: the licence text indented, blank lines as " .".
  string(REGEX REPLACE "\n\n" "\n.\n" Licence "${Licence}")
  string(REGEX REPLACE "\n" "\n " Licence "${Licence}")
  file(CONFIGURE OUTPUT ${Folder}/copyright CONTENT [=[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Dravik Converter
Upstream-Contact: @DRAVIK_PACKAGE_CONTACT@
Source: @DRAVIK_SITE_ADDRESS@

Files: *
Copyright: 2026 KELVORA
License: Expat
 @Licence@
]=] @ONLY)
  file(CONFIGURE OUTPUT ${Folder}/changelog CONTENT [=[
@Package@ (@PROJECT_VERSION@) unstable; urgency=medium

  * Dravik Converter @PROJECT_VERSION@.

 -- @DRAVIK_PACKAGE_CONTACT@  @DRAVIK_RELEASE_RFC2822@
]=] @ONLY)
  dravik_gzip(${Folder}/changelog Changelog)
  add_custom_target(${Package}-docs ALL DEPENDS ${Changelog})
  install(FILES ${Folder}/copyright ${Changelog}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${Package} COMPONENT ${Component})
endfunction()

# dravik_drop_comment(FILE COMPONENT): the installed FILE (a program or the
# Python module, named from the prefix) loses its .comment section (the
# compilers' version strings), as Debian's own packaging removes it;
# nothing reads it at run time. To follow the file's install(TARGETS), so
# that it comes after a packaging strip, which keeps the section.
function(dravik_drop_comment File Component)
  set(Installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${File}")
  install(CODE "
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"${Installed}\" RESULT_VARIABLE Failed)
    if(Failed)
      message(FATAL_ERROR \"objcopy could not remove the .comment section of ${Installed}\")
    endif()" COMPONENT ${Component})
endfunction()

# The converter's man page is written for people, not made from --help; the
# packaging tests check that it names every option --help lists. The
# version and date come from here.
set(DRAVIK_MAN_PAGE ${DRAVIK_DOC_OUTPUT}/man/dravik-convert.1)
configure_file(${PROJECT_SOURCE_DIR}/docs/dravik-convert.1.in ${DRAVIK_MAN_PAGE} @ONLY)
dravik_gzip(${DRAVIK_MAN_PAGE} ConvertManPage)
add_custom_target(dravik-convert-man ALL DEPENDS ${ConvertManPage})
install(FILES ${ConvertManPage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT convert)
dravik_drop_comment(${CMAKE_INSTALL_BINDIR}/dravik-convert convert)
install(FILES ${PROJECT_SOURCE_DIR}/assets/completion/dravik-convert
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT convert)
dravik_package_docs(${DRAVIK_CONVERT_PACKAGE} convert)

# The window's man page, its menu entry, icon and AppStream data belong to
# the window; a build without it installs none of them, so no menu entry
# points at nothing.
if(TARGET dravik)
  install(TARGETS dravik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
  dravik_drop_comment(${CMAKE_INSTALL_BINDIR}/dravik window)
  configure_file(${PROJECT_SOURCE_DIR}/docs/dravik.1.in ${DRAVIK_DOC_OUTPUT}/man/dravik.1 @ONLY)
  dravik_gzip(${DRAVIK_DOC_OUTPUT}/man/dravik.1 WindowManPage)
  add_custom_target(dravik-man ALL DEPENDS ${WindowManPage})
  install(FILES ${WindowManPage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)

  install(FILES ${DRAVIK_DESKTOP_ASSETS}/${DRAVIK_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
  configure_file(${DRAVIK_DESKTOP_ASSETS}/${DRAVIK_APP_ID}.metainfo.xml.in
                 ${PROJECT_BINARY_DIR}/${DRAVIK_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${DRAVIK_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)

  set(DRAVIK_ICONS ${PROJECT_SOURCE_DIR}/assets/icon)
  foreach(Size IN ITEMS 48 128 256)
    install(FILES ${DRAVIK_ICONS}/dravik-${Size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${Size}x${Size}/apps
            RENAME ${DRAVIK_APP_ID}.png COMPONENT window)
  endforeach()
  install(FILES ${DRAVIK_ICONS}/dravik.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${DRAVIK_APP_ID}.svg COMPONENT window)
  dravik_package_docs(${DRAVIK_WINDOW_PACKAGE} window)
endif()

if(TARGET dravik_python)
  dravik_drop_comment(${DRAVIK_PYTHON_DIR}/$<TARGET_FILE_NAME:dravik_python> python)
  dravik_package_docs(${DRAVIK_PYTHON_PACKAGE} python)
endif()

# cpack dates the files and members of the archives by SOURCE_DATE_EPOCH, so
# that two builds of the same sources give the same packages.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CPackDates.cmake CONTENT [=[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} @DRAVIK_SOURCE_DATE_EPOCH@)
endif()
]=] @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackDates.cmake)
# Nor does the packaging user's umask reach them: see DebMemberModes.cmake.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebMemberModes.cmake)

set(CPACK_PACKAGE_VENDOR KELVORA)
set(CPACK_PACKAGE_CONTACT ${DRAVIK_PACKAGE_CONTACT})
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL convert)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${DRAVIK_SITE_ADDRESS})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The converter's and the window's packages take over the files of the one
# package that held both programs before.
foreach(Component IN ITEMS CONVERT WINDOW)
  set(CPACK_DEBIAN_${Component}_PACKAGE_CONFLICTS dravik-converter)
  set(CPACK_DEBIAN_${Component}_PACKAGE_REPLACES dravik-converter)
endforeach()

set(CPACK_DEBIAN_CONVERT_PACKAGE_NAME ${DRAVIK_CONVERT_PACKAGE})
set(CPACK_DEBIAN_CONVERT_DESCRIPTION
    "turns the bytes of any file into a black-and-white mosaic JPEG\n"
    "dravik-convert reads a file of any kind byte by byte: every three bytes\n"
    "become one pixel of a nearly square picture, each pixel is made black or\n"
    "white by the mean of its bytes, and each 10 x 10 cell is painted wholly\n"
    "black or white by majority. The mosaic is saved as a JPEG of quality 30.\n"
    "It converts one file or many at once, on every processor, and needs no\n"
    "display. The package dravik has the window that saves the same pictures.")
string(JOIN "" CPACK_DEBIAN_CONVERT_DESCRIPTION ${CPACK_DEBIAN_CONVERT_DESCRIPTION})

if(TARGET dravik)
  list(APPEND CPACK_COMPONENTS_ALL window)
  set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ${DRAVIK_WINDOW_PACKAGE})
  # The window runs without these, but worse: the icon theme's index lets the
  # menu find the icon, xdg-open opens the site links, the Tahoma of
  # fonts-wine and Qt's Russian texts make it look as designed.
  set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "hicolor-icon-theme, xdg-utils, fonts-wine, qt6-translations-l10n")
  # The window uses nothing of the converter's package; the converter is
  # only the way to many files at once.
  set(CPACK_DEBIAN_WINDOW_PACKAGE_SUGGESTS ${DRAVIK_CONVERT_PACKAGE})
  set(CPACK_DEBIAN_WINDOW_DESCRIPTION
      "window that turns the bytes of any file into a black-and-white mosaic\n"
      "The Dravik Converter window (in Russian) opens a file of any kind and\n"
      "shows it as a mosaic: every three bytes become one pixel of a nearly\n"
      "square picture, each pixel is made black or white by the mean of its\n"
      "bytes, and each 10 x 10 cell is painted wholly black or white by\n"
      "majority. The mosaic is saved as a JPEG. The package dravik-convert\n"
      "saves the same pictures from the command line.")
  string(JOIN "" CPACK_DEBIAN_WINDOW_DESCRIPTION ${CPACK_DEBIAN_WINDOW_DESCRIPTION})
endif()

if(TARGET dravik_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${DRAVIK_PYTHON_PACKAGE})
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # The module is built for one version of Python 3; numpy makes its arrays.
  math(EXPR PythonNext "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${PythonNext}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
      "Python module that turns the bytes of any file into a mosaic\n"
      "The module dravik runs the engine of dravik-convert in the Python\n"
      "process: dravik.cells gives the black-and-white cell grid of a file or\n"
      "of bytes as a numpy array, dravik.info describes it as dravik-convert\n"
      "--info does, and dravik.convert writes the very picture dravik-convert\n"
      "writes. Each call lets go of the interpreter's lock while it works, so\n"
      "threads, Dask workers and data loaders convert at once.")
  string(JOIN "" CPACK_DEBIAN_PYTHON_DESCRIPTION ${CPACK_DEBIAN_PYTHON_DESCRIPTION})
endif()
include(CPack)
