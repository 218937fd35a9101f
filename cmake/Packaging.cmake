# The manual page and the Debian package.
#
#   cmake --build build --target package      # or: cd build && cpack -G DEB
#
# gives build/kelvarro_<version>_<arch>.deb with kelvarro and kelvarro-devsim in
# /usr/bin, the packaged default files in /usr/share/kelvarro and the manual page,
# whatever CMAKE_INSTALL_PREFIX the build was configured with. dpkg-shlibdeps (dpkg-dev)
# and file must be installed: together they work out the Depends field from the
# programs' shared libraries.

# The manual page, compressed in the build tree at the place it takes after install
# (gzip -n: no name or time stamp inside, so the same page gives the same bytes).
find_program(KELVARRO_GZIP gzip REQUIRED)
set(KELVARRO_MAN_SOURCE ${PROJECT_SOURCE_DIR}/docs/kelvarro.1)
set(KELVARRO_MAN_DIR ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_MANDIR}/man1)
add_custom_command(OUTPUT ${KELVARRO_MAN_DIR}/kelvarro.1.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${KELVARRO_MAN_SOURCE} ${KELVARRO_MAN_DIR}/kelvarro.1
  COMMAND ${KELVARRO_GZIP} -9 -n -f ${KELVARRO_MAN_DIR}/kelvarro.1
  DEPENDS ${KELVARRO_MAN_SOURCE}
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(kelvarro_manpage ALL DEPENDS ${KELVARRO_MAN_DIR}/kelvarro.1.gz)
install(FILES ${KELVARRO_MAN_DIR}/kelvarro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(KELVARRO_PACKAGE_MAINTAINER "kelvarro developers <kelvarro@example.org>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvarro)
set(CPACK_PACKAGE_VENDOR "kelvarro developers")
set(CPACK_PACKAGE_CONTACT "${KELVARRO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "poller for wireless LAN controllers and access points")
# Debian shows the long description as written: keep its lines short.
set(CPACK_PACKAGE_DESCRIPTION [[
kelvarro logs into wireless LAN controllers and their access points over
Telnet or SSH, runs configurable lists of CLI commands on them and collects
the output into poll documents: files in a dated folder tree and, optionally,
messages on an AMQP queue. It can also collect event, core and crash files
and radar (DFS) traces from the access points and check their flash contents
and certificates. It is meant to run from cron against thousands of devices.

The package also holds kelvarro-devsim, a simulated fleet of controllers and
access points for trying the poller by hand.]])
# The package always installs under /usr, whatever prefix `cmake --install` uses.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build type keeps debug information; the package ships the programs without it.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVARRO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
