# `make package` turns an install into a Debian package. The library dependencies are read
# from the binaries themselves, so the package asks for exactly what this build links against.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lockwarden)
set(CPACK_PACKAGE_VENDOR Lockwarden)
set(CPACK_PACKAGE_CONTACT "Lockwarden developers <lockwarden@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Security toolbox: encryption, signatures, wipe, passwords, chat")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The MIME and desktop caches are rebuilt by the triggers of shared-mime-info and
# desktop-file-utils; recommending them keeps a minimal system installable.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils")
include(CPack)
