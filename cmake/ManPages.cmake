# The man pages are made from their Markdown sources at build time, so they cannot drift from
# the documentation: docs/cli.md is the page of lockwarden-cli, docs/lockwarden.md that of the
# program and docs/lockwarden-service.md that of the web service. They are installed compressed
# with gzip -9n, as man(1) reads them and Debian wants them (no name or time in the header, so
# two builds give the same bytes).
include(GNUInstallDirs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(GZIP gzip REQUIRED)
set(_man_footer "Lockwarden ${PROJECT_VERSION}${LOCKWARDEN_RELEASE_LETTER}")
set(_man_pages)
set(_man_outputs)
foreach(_page lockwarden-cli:cli:1 lockwarden:lockwarden:1 lockwarden-service:lockwarden-service:8)
  string(REPLACE ":" ";" _parts ${_page})
  list(GET _parts 0 _name)
  list(GET _parts 1 _source)
  list(GET _parts 2 _section)
  set(_output ${PROJECT_BINARY_DIR}/man/${_name}.${_section})
  add_custom_command(OUTPUT ${_output} ${_output}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/markdown-to-man.py
            ${PROJECT_SOURCE_DIR}/docs/${_source}.md ${_output} ${_man_footer}
    COMMAND ${GZIP} -9nkf ${_output}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${_source}.md ${PROJECT_SOURCE_DIR}/scripts/markdown-to-man.py
    COMMENT "Making the man page ${_name}(${_section})"
    VERBATIM)
  list(APPEND _man_pages ${_output})
  list(APPEND _man_outputs ${_output} ${_output}.gz)
  install(FILES ${_output}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section} COMPONENT desktop)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${_man_outputs})

if(NOT BUILD_TESTING OR LOCKWARDEN_FUZZ)
  return()
endif()

# troff's own warnings catch what the conversion got wrong (a stray request, a bad escape).
find_program(GROFF groff)
if(GROFF)
  foreach(_page ${_man_pages})
    get_filename_component(_name ${_page} NAME_WE)
    add_test(NAME man_page_${_name} COMMAND ${GROFF} -k -ww -z -man ${_page})
    set_tests_properties(man_page_${_name} PROPERTIES FAIL_REGULAR_EXPRESSION "warning|error")
  endforeach()
endif()

# Every option the service accepts is described on its page: an option added to the program
# but not to the page fails here rather than going unnoticed.
add_test(NAME man_page_lists_service_options
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check-man-options.py
          $<TARGET_FILE:lockwarden-service> ${PROJECT_SOURCE_DIR}/docs/lockwarden-service.md)
