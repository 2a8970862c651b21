# The package: `cpack` in a build directory makes a .deb and a .tar.gz of
# everything installed (scripts/package does the whole build for it).
set(CPACK_PACKAGE_NAME tarnik-tools)
set(CPACK_PACKAGE_VENDOR "The TARNIK tools developers")
set(CPACK_PACKAGE_CONTACT "${TARNIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "in-system programming of the TARNIK logic device")
# One string: a list's separators would eat the text's semicolons.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Programs for the in-system programming of a TARNIK programmable logic\n"
    "device: tarnik, one command that programs a board from a JEDEC or a\n"
    "stream file, verifies, reads, erases, blank-checks and identifies a\n"
    "device and lists the ports it could hang on; trk_prog and trk_read,\n"
    "which erase, program, verify, secure and read back a device;\n"
    "strmtofuse and fusetostrm, which convert its programming data between\n"
    "stream files and JEDEC fuse-map files; and trk_map, which shows a\n"
    "design's fuses. The device hangs on a parallel port (ppdev, at any\n"
    "address), an FTDI USB adapter in bitbang mode or GPIO lines. The same\n"
    "programs on a virtual PC with a virtual TARNIK board, for trying\n"
    "everything without hardware, are in /usr/libexec/tarnik-sim.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
# Every component in one package; the tests install nothing.
set(CPACK_COMPONENTS_ALL pc sim doc)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARNIK_PACKAGE_MAINTAINER}")
# Dependencies come from the libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gpiod, bash-completion")
# At install: the group gpio, udev's rules read, the modules loaded; at a
# purge, the group again if the package made it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/dist/debian/postinst;${PROJECT_SOURCE_DIR}/dist/debian/postrm")

include(CPack)
