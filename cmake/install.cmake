# Install rules, after Debian's layout for games: the commands a user runs
# in games/, the show's own binary beside nothing else in lib/games/, its
# module and images in share/games/. Included once every target exists.
#
#     cmake --install build                       # under CMAKE_INSTALL_PREFIX
#     DESTDIR=/tmp/stage cmake --install build --prefix /usr

include(GNUInstallDirs)

set(QB_INSTALL_GAMESDIR "games" CACHE STRING
    "Commands a user runs, relative to the prefix")
set(QB_INSTALL_SHOWDIR "lib/games/quellbrook" CACHE STRING
    "The show's binary, which the quellbrook command starts, relative to the prefix")
set(QB_INSTALL_DATADIR "share/games/quellbrook" CACHE STRING
    "The show's module and images, relative to the prefix")
# Where xscreensaver looks for its programs and their settings' descriptions.
set(QB_INSTALL_SAVERDIR "libexec/xscreensaver" CACHE STRING
    "The screensaver's program quellbrook, relative to the prefix")
set(QB_INSTALL_SAVERCONFIGDIR "share/xscreensaver/config" CACHE STRING
    "The screensaver's description of it, relative to the prefix")
foreach(dir QB_INSTALL_GAMESDIR QB_INSTALL_SHOWDIR QB_INSTALL_DATADIR QB_INSTALL_SAVERDIR QB_INSTALL_SAVERCONFIGDIR)
  # The launcher finds the show and its data relative to itself, which is
  # what lets a staged install run before it is moved into place.
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the prefix, not ${${dir}}")
  endif()
endforeach()

# Directories made by the install are 0755 whatever the umask, as packages
# need them.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(QB_DIST_DIR ${CMAKE_BINARY_DIR}/dist)
file(MAKE_DIRECTORY ${QB_DIST_DIR})

# The show's assets, made by our generator at build time into the folder
# that `make run` plays in. Every file is an output of the rule, so that
# any one missing is made again, as is the whole set after the generator
# changes; the stamp tells the Makefile's own rule that a run finished.
set(QB_DATA_DIR ${CMAKE_BINARY_DIR}/show)
list(TRANSFORM QB_SHOW_FILES PREPEND ${QB_DATA_DIR}/ OUTPUT_VARIABLE QB_DATA_FILES)
add_custom_command(
  OUTPUT ${QB_DATA_FILES} ${QB_DATA_DIR}/.complete
  COMMAND quellbrook-assets ${QB_DATA_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${QB_DATA_DIR}/.complete
  DEPENDS quellbrook-assets
  COMMENT "Generating the show's assets in ${QB_DATA_DIR}"
  VERBATIM)

# The icon, drawn from the generated logo, at the size icon themes must
# have and at a larger one for menus that show big icons.
set(QB_ICON_SIZES 48 128)
set(QB_ICONS "")
foreach(size ${QB_ICON_SIZES})
  add_custom_command(
    OUTPUT ${QB_DIST_DIR}/icon-${size}.png
    COMMAND quellbrook-icon ${QB_DATA_DIR}/logo.png ${size} ${QB_DIST_DIR}/icon-${size}.png
    DEPENDS quellbrook-icon ${QB_DATA_DIR}/logo.png
    VERBATIM)
  list(APPEND QB_ICONS ${QB_DIST_DIR}/icon-${size}.png)
endforeach()
add_custom_target(quellbrook-data ALL DEPENDS ${QB_DATA_FILES} ${QB_DATA_DIR}/.complete ${QB_ICONS})

# The launcher: paths from its own folder to the show and to the data.
file(RELATIVE_PATH QB_SHOW_FROM_LAUNCHER /${QB_INSTALL_GAMESDIR} /${QB_INSTALL_SHOWDIR}/quellbrook)
file(RELATIVE_PATH QB_PACED_FROM_LAUNCHER /${QB_INSTALL_GAMESDIR} /${QB_INSTALL_SHOWDIR}/quellbrook-paced)
file(RELATIVE_PATH QB_DATA_FROM_LAUNCHER /${QB_INSTALL_GAMESDIR} /${QB_INSTALL_DATADIR})
configure_file(${PROJECT_SOURCE_DIR}/dist/quellbrook.in ${QB_DIST_DIR}/quellbrook @ONLY)

install(PROGRAMS ${QB_DIST_DIR}/quellbrook DESTINATION ${QB_INSTALL_GAMESDIR})

# The screensaver's program, a launcher of the paced player that finds the
# player and the data relative to itself as the one above does, and its
# description for the screensaver's settings.
file(RELATIVE_PATH QB_PACED_FROM_SAVER /${QB_INSTALL_SAVERDIR} /${QB_INSTALL_SHOWDIR}/quellbrook-paced)
file(RELATIVE_PATH QB_DATA_FROM_SAVER /${QB_INSTALL_SAVERDIR} /${QB_INSTALL_DATADIR})
configure_file(${PROJECT_SOURCE_DIR}/dist/screensaver.in ${QB_DIST_DIR}/screensaver/quellbrook @ONLY)
install(PROGRAMS ${QB_DIST_DIR}/screensaver/quellbrook DESTINATION ${QB_INSTALL_SAVERDIR})
install(FILES ${PROJECT_SOURCE_DIR}/dist/quellbrook.xml DESTINATION ${QB_INSTALL_SAVERCONFIGDIR})
install(TARGETS quellbrook quellbrook-paced RUNTIME DESTINATION ${QB_INSTALL_SHOWDIR})
install(TARGETS quellbrook-assets RUNTIME DESTINATION ${QB_INSTALL_GAMESDIR})
if(TARGET quellbrook-capture)
  install(TARGETS quellbrook-capture RUNTIME DESTINATION ${QB_INSTALL_GAMESDIR})
endif()

# The show's files by name: not the stamp, nor a temporary file of a
# generator run that failed, nor anything else left in the folder.
install(FILES ${QB_DATA_FILES} DESTINATION ${QB_INSTALL_DATADIR})
foreach(size ${QB_ICON_SIZES})
  install(FILES ${QB_DIST_DIR}/icon-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps
          RENAME quellbrook.png)
endforeach()

# The manual page and the desktop entry name installed paths, so they are
# written at install time, for the prefix of that install (CPack installs
# under its own).
set(QB_MAN_LINKS quellbrook-assets)
if(TARGET quellbrook-capture)
  list(APPEND QB_MAN_LINKS quellbrook-capture)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/install_texts.cmake.in ${QB_DIST_DIR}/install_texts.cmake @ONLY)
install(SCRIPT ${QB_DIST_DIR}/install_texts.cmake)

install(FILES ${PROJECT_SOURCE_DIR}/dist/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian wants the changelog compressed, and without a time stamp in the
# gzip header, so the same sources give the same package.
add_custom_command(
  OUTPUT ${QB_DIST_DIR}/changelog.gz
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/dist/changelog > ${QB_DIST_DIR}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/dist/changelog)
add_custom_target(quellbrook-changelog ALL DEPENDS ${QB_DIST_DIR}/changelog.gz)
install(FILES ${QB_DIST_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The listing in software centres (AppStream), under QB_APP_ID. Its
# screenshot is docs/gallery/window.png where the project publishes it;
# software centres fetch it from there.
set(QB_SCREENSHOT_URL "https://c-seed-c4d2484e.example/quellbrook/window.png" CACHE STRING
    "Web address of the screenshot that software centres show (docs/gallery/window.png)")
# One release for each entry of the changelog, newest first, dated as its
# trailer line is.
file(STRINGS ${PROJECT_SOURCE_DIR}/dist/changelog QB_CHANGELOG_LINES REGEX "^(quellbrook \\(| -- )")
set(QB_RELEASES "")
set(QB_MONTHS Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
foreach(line IN LISTS QB_CHANGELOG_LINES)
  if(line MATCHES "^quellbrook \\(([^)]+)\\)")
    set(version "${CMAKE_MATCH_1}")
  elseif(line MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) [0-9:]+ [-+][0-9]+$")
    set(year "${CMAKE_MATCH_3}")
    list(FIND QB_MONTHS "${CMAKE_MATCH_2}" month)
    math(EXPR month "${month} + 1")
    math(EXPR day "${CMAKE_MATCH_1}")
    if(month LESS 10)
      set(month "0${month}")
    endif()
    if(day LESS 10)
      set(day "0${day}")
    endif()
    string(APPEND QB_RELEASES "    <release version=\"${version}\" date=\"${year}-${month}-${day}\"/>\n")
  else()
    message(FATAL_ERROR "dist/changelog: no date in \"${line}\"")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/dist/quellbrook.metainfo.xml.in
               ${QB_DIST_DIR}/${QB_APP_ID}.metainfo.xml @ONLY)
install(FILES ${QB_DIST_DIR}/${QB_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)

# The changelog's latest entry names the version being built.
file(STRINGS ${PROJECT_SOURCE_DIR}/dist/changelog QB_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT QB_CHANGELOG_TOP MATCHES "^quellbrook \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "dist/changelog starts with \"${QB_CHANGELOG_TOP}\"; "
                      "its latest entry must be for version ${PROJECT_VERSION}")
endif()
