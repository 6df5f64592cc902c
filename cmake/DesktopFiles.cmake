# The files that make an installed Lockwarden a desktop citizen: its menu entry, the type of
# its encrypted files, its icon and the software-centre description.
include(GNUInstallDirs)
set(_desktop_dir ${PROJECT_SOURCE_DIR}/resources/desktop)
install(FILES ${_desktop_dir}/lockwarden.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
install(FILES ${_desktop_dir}/lockwarden.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages COMPONENT desktop)
install(FILES ${_desktop_dir}/org.lockwarden.Lockwarden.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT desktop)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/lockwarden.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
# The PNG sizes are rendered from the SVG by scripts/render-icons.sh and committed.
foreach(_size 48 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/hicolor/lockwarden-${_size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
    RENAME lockwarden.png COMPONENT desktop)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/Documentation/Lockwarden_manual.txt
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lockwarden COMPONENT desktop)

# The validators are the ones desktops and software centres apply; a file they reject is
# hidden from menus or stores, so the check belongs with the other tests.
if(NOT BUILD_TESTING OR LOCKWARDEN_FUZZ)
  return()
endif()
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(APPSTREAMCLI appstreamcli)
find_program(XMLLINT xmllint)
if(DESKTOP_FILE_VALIDATE)
  add_test(NAME desktop_entry_valid
    COMMAND ${DESKTOP_FILE_VALIDATE} ${_desktop_dir}/lockwarden.desktop)
  # Hints and warnings count too: the file must pass without a word from the validator.
  set_tests_properties(desktop_entry_valid PROPERTIES FAIL_REGULAR_EXPRESSION "error:|warning:|hint:")
endif()
if(APPSTREAMCLI)
  add_test(NAME metainfo_valid COMMAND ${APPSTREAMCLI} validate --no-net
    ${_desktop_dir}/org.lockwarden.Lockwarden.metainfo.xml)
  # Errors, warnings and infos; the pedantic notes are not shown without --pedantic.
  set_tests_properties(metainfo_valid PROPERTIES FAIL_REGULAR_EXPRESSION "[EWI]: org\\.lockwarden")
endif()
if(XMLLINT)
  add_test(NAME mime_package_well_formed COMMAND ${XMLLINT} --noout ${_desktop_dir}/lockwarden.xml)
  add_test(NAME icon_well_formed COMMAND ${XMLLINT} --noout
    ${PROJECT_SOURCE_DIR}/resources/icons/lockwarden.svg)
endif()
