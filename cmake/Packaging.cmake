# `make package` turns an install into a Debian package that Debian's own checks (lintian)
# accept. The library dependencies are read from the binaries themselves, so the package asks
# for exactly what this build links against.
include(GNUInstallDirs)
set(_package_dir ${PROJECT_SOURCE_DIR}/resources/package)

# The documents every Debian package carries: the machine-readable copyright file (ours and
# the licenses of what the self-decrypting program links statically) and the changelog,
# compressed as dpkg and lintian expect (gzip -9n: no name or time, the same bytes each build).
set(_changelog ${PROJECT_BINARY_DIR}/package/changelog.Debian)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${_changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${_package_dir}/changelog ${_changelog}
  COMMAND ${GZIP} -9nf ${_changelog}
  DEPENDS ${_package_dir}/changelog
  COMMENT "Compressing the package changelog"
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${_changelog}.gz)
install(FILES ${_package_dir}/copyright ${_changelog}.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lockwarden COMPONENT desktop)
# What lintian reports on purpose, each with its reason in the file.
install(FILES ${_package_dir}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME lockwarden COMPONENT desktop)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lockwarden)
set(CPACK_PACKAGE_VENDOR "Lockwarden developers")
# A project address rather than a person's: whoever answers for the package reads it.
set(CPACK_PACKAGE_CONTACT "Lockwarden developers <maintainers@lockwarden.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "security toolbox: encryption, signatures, wipe, passwords, chat")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${_package_dir}/description)
# The version users see ("3.0a") and the package's own revision: the top entry of the
# changelog names exactly this (scripts/check-package.sh compares them).
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION}${LOCKWARDEN_RELEASE_LETTER})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The binaries are stripped as they are installed into the package. The Release build has no
# debug information to keep apart, so there is no -dbgsym companion. Stripping keeps every
# allocated section, the carried self-decrypting program among them; scripts/check-package.sh
# runs the stripped programs to prove it.
set(CPACK_STRIP_FILES ON)
# The MIME and desktop caches are rebuilt by the triggers of shared-mime-info and
# desktop-file-utils; recommending them keeps a minimal system installable.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils")
include(CPack)
