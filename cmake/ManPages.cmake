# The man pages are made from their Markdown sources at build time, so they cannot drift from
# the documentation; docs/cli.md is the page of lockwarden-cli, docs/lockwarden.md that of the
# program.
include(GNUInstallDirs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_man_footer "Lockwarden ${PROJECT_VERSION}${LOCKWARDEN_RELEASE_LETTER}")
set(_man_pages)
foreach(_page lockwarden-cli:cli lockwarden:lockwarden)
  string(REPLACE ":" ";" _parts ${_page})
  list(GET _parts 0 _name)
  list(GET _parts 1 _source)
  set(_output ${PROJECT_BINARY_DIR}/man/${_name}.1)
  add_custom_command(OUTPUT ${_output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/markdown-to-man.py
            ${PROJECT_SOURCE_DIR}/docs/${_source}.md ${_output} ${_man_footer}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${_source}.md ${PROJECT_SOURCE_DIR}/scripts/markdown-to-man.py
    COMMENT "Making the man page ${_name}(1)"
    VERBATIM)
  list(APPEND _man_pages ${_output})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${_man_pages})
install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT desktop)

# troff's own warnings catch what the conversion got wrong (a stray request, a bad escape).
if(BUILD_TESTING AND NOT LOCKWARDEN_FUZZ)
  find_program(GROFF groff)
  if(GROFF)
    foreach(_page ${_man_pages})
      get_filename_component(_name ${_page} NAME_WE)
      add_test(NAME man_page_${_name} COMMAND ${GROFF} -k -ww -z -man ${_page})
      set_tests_properties(man_page_${_name} PROPERTIES FAIL_REGULAR_EXPRESSION "warning|error")
    endforeach()
  endif()
endif()
