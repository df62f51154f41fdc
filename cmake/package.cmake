# The Debian package of the four programs and their man pages (`make deb`):
# installed under /usr, stripped, its dependencies read by dpkg-shlibdeps
# from the shared libraries the programs link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "sendbin sends binary command messages to a Jupiter GPS receiver, hexread shows every byte it sends in
hexadecimal, setnmea switches it to NMEA output or to its binary protocol; jupiter-sim is a receiver on a
pseudo-terminal to try them without one.")
set(JUPITER_MAINTAINER "jupiter-tools maintainers <maintainers@localhost>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${JUPITER_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
