# The Debian package of the programs and their man pages (`make deb`):
# installed under /usr, stripped, its dependencies read by dpkg-shlibdeps
# from the shared libraries every program links. The package's copyright
# file (machine-readable, its license text taken from LICENSE) and its
# changelog (doc/changelog, compressed) are installed by `make install` too,
# under share/doc/jupiter-tools.

# The copyright file: LICENSE's copyright line and its text after that line.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/doc/copyright.in ${PROJECT_SOURCE_DIR}/doc/changelog)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c)\" line followed by the license text")
endif()
set(JUPITER_COPYRIGHT "${CMAKE_MATCH_1}")
# A copyright file's license text: every line indented by one space, an
# empty line written as " .".
string(REGEX REPLACE "\n\n" "\n.\n" text "${CMAKE_MATCH_2}")
string(REGEX REPLACE "\n" "\n " text " ${text}")
set(JUPITER_LICENSE_TEXT "${text}")
configure_file(${PROJECT_SOURCE_DIR}/doc/copyright.in ${PROJECT_BINARY_DIR}/doc/copyright @ONLY)
execute_process(COMMAND ${JUPITER_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/doc/changelog
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/doc/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "sendbin sends binary command messages that you compose to a Jupiter GPS
receiver module on a serial port; hexread shows every byte the receiver sends
in hexadecimal; setnmea switches the receiver to NMEA output, or back to its
binary protocol, and shows the sentences it sends. Each runs on a 25-row by
80-column colour text screen in the terminal.

jupiter-sim plays the receiver on a pseudo-terminal, to try the three
programs without one, and prints what they sent it.")
# The Maintainer field: JUPITER_MAINTAINER, else DEBFULLNAME and DEBEMAIL
# from the environment as Debian's tools read them, else the project's own
# address. `make deb MAINTAINER="Name <address>"` sets it for one package.
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(maintainer "$ENV{DEBEMAIL}")
  endif()
else()
  set(maintainer "Jupiter tools maintainers <jupiter-tools@example.org>")
endif()
set(JUPITER_MAINTAINER "${maintainer}" CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${JUPITER_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_MD5SUMS ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
