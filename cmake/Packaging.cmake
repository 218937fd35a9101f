# The manual pages, the documentation and the Debian packages.
#
#   cmake --build build --target package      # or: cd build && cpack -G DEB
#
# gives two packages in build/package/, kelvarro_<version>_<arch>.deb and
# kelvarro-lab_<version>_<arch>.deb:
#   kelvarro      the poller in /usr/bin, the packaged default files in
#                 /usr/share/kelvarro, its manual page and documentation, and the
#                 system services an operator can switch on: the settings files
#                 /etc/kelvarro/config.ini and /etc/kelvarro/worker.ini (conffiles),
#                 the working folders /var/lib/kelvarro and /var/lib/kelvarro-worker,
#                 kelvarro.service, kelvarro.timer and kelvarro-worker.service, and the
#                 maintainer scripts that add the system user kelvarro;
#   kelvarro-lab  the device lab kelvarro-devsim and its manual page.
# Both install under /usr whatever CMAKE_INSTALL_PREFIX the build was configured with.
# dpkg-shlibdeps (dpkg-dev) and file must be installed: together they work out the
# Depends field from the programs' shared libraries.
#
# `cmake --install build --prefix DIR` installs the programs, default files, manual
# pages and documentation under DIR; the system service's files outside the prefix
# (/etc, /var/lib, the systemd unit folder) go into the package only.

set(KELVARRO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# Files compressed in the build tree as Debian wants them installed (gzip -9 -n: no
# name or time stamp inside, so the same file gives the same bytes).
find_program(KELVARRO_GZIP gzip REQUIRED)
set(KELVARRO_GZIPPED_FILES)
function(kelvarro_gzip source output)
  get_filename_component(folder ${output} DIRECTORY)
  string(REGEX REPLACE "\\.gz$" "" plain ${output})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND ${KELVARRO_GZIP} -9 -n -f ${plain}
    DEPENDS ${source}
    COMMENT "Compressing ${output}"
    VERBATIM)
  set(KELVARRO_GZIPPED_FILES ${KELVARRO_GZIPPED_FILES} ${output} PARENT_SCOPE)
endfunction()

# The manual pages, at the place they take after install.
set(KELVARRO_MAN_DIR ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_MANDIR}/man1)
kelvarro_gzip(${PROJECT_SOURCE_DIR}/docs/kelvarro.1 ${KELVARRO_MAN_DIR}/kelvarro.1.gz)
kelvarro_gzip(${PROJECT_SOURCE_DIR}/docs/kelvarro-devsim.1 ${KELVARRO_MAN_DIR}/kelvarro-devsim.1.gz)
install(FILES ${KELVARRO_MAN_DIR}/kelvarro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kelvarro)
install(FILES ${KELVARRO_MAN_DIR}/kelvarro-devsim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT lab)

# Each package's /usr/share/doc/<package>: the copyright in Debian's machine-readable
# format and the changelog (a native package's Debian changelog is changelog.gz); the
# poller's also the user documentation. Debian compresses documentation over 4 KiB,
# as all three of these are.
set(KELVARRO_DOC_BUILD_DIR ${CMAKE_BINARY_DIR}/packaging-doc)
kelvarro_gzip(${KELVARRO_PACKAGING_DIR}/changelog ${KELVARRO_DOC_BUILD_DIR}/changelog.gz)
set(KELVARRO_DOCS)
foreach(doc README.md docs/command-lists.md docs/run-report.md docs/distributed.md)
  get_filename_component(name ${doc} NAME)
  kelvarro_gzip(${PROJECT_SOURCE_DIR}/${doc} ${KELVARRO_DOC_BUILD_DIR}/${name}.gz)
  list(APPEND KELVARRO_DOCS ${KELVARRO_DOC_BUILD_DIR}/${name}.gz)
endforeach()
add_custom_target(kelvarro_packaged_docs ALL DEPENDS ${KELVARRO_GZIPPED_FILES})
foreach(package kelvarro kelvarro-lab)
  if(package STREQUAL kelvarro)
    set(component kelvarro)
  else()
    set(component lab)
  endif()
  install(FILES ${KELVARRO_PACKAGING_DIR}/copyright ${KELVARRO_DOC_BUILD_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()
install(FILES ${KELVARRO_DOCS} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvarro COMPONENT kelvarro)

# The system service, in the package only (EXCLUDE_FROM_ALL: a plain `cmake --install`
# leaves these absolute paths alone). The maintainer scripts make the user kelvarro
# the owner of the working folders and of the settings, which hold passwords and only
# it reads, and link each settings file into its service's working folder. A worker
# has settings of its own: the broker, its sites and their keys, the credentials.
set(KELVARRO_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE STRING
  "Folder of the packaged systemd units (Debian 12 keeps them in /lib/systemd/system)")
install(FILES ${PROJECT_SOURCE_DIR}/resources/config.ini DESTINATION /etc/kelvarro
  COMPONENT kelvarro EXCLUDE_FROM_ALL)
install(FILES ${KELVARRO_PACKAGING_DIR}/worker.ini DESTINATION /etc/kelvarro
  COMPONENT kelvarro EXCLUDE_FROM_ALL)
install(DIRECTORY DESTINATION /var/lib/kelvarro COMPONENT kelvarro EXCLUDE_FROM_ALL)
install(DIRECTORY DESTINATION /var/lib/kelvarro-worker COMPONENT kelvarro EXCLUDE_FROM_ALL)
install(FILES ${KELVARRO_PACKAGING_DIR}/systemd/kelvarro.service ${KELVARRO_PACKAGING_DIR}/systemd/kelvarro.timer
  ${KELVARRO_PACKAGING_DIR}/systemd/kelvarro-worker.service
  DESTINATION ${KELVARRO_SYSTEMD_UNIT_DIR} COMPONENT kelvarro EXCLUDE_FROM_ALL)

# The packages are native (made here, with the program): their version is the
# project's, without a Debian revision, and the latest entry of packaging/changelog
# must be for it. scripts/package_check.sh fails on a mismatch.
file(STRINGS ${KELVARRO_PACKAGING_DIR}/changelog KELVARRO_CHANGELOG_HEAD LIMIT_COUNT 1)
string(REPLACE "." "\\." kelvarro_version_pattern "${PROJECT_VERSION}")
if(NOT KELVARRO_CHANGELOG_HEAD MATCHES "^kelvarro \\(${kelvarro_version_pattern}\\) ")
  message(WARNING "packaging/changelog: the latest entry is not for version ${PROJECT_VERSION}; "
    "add one before building the packages")
endif()

set(KELVARRO_PACKAGE_MAINTAINER "kelvarro developers <kelvarro@example.org>"
  CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGE_NAME kelvarro)
set(CPACK_PACKAGE_VENDOR "kelvarro developers")
set(CPACK_PACKAGE_CONTACT "${KELVARRO_PACKAGE_MAINTAINER}")
# The package always installs under /usr, whatever prefix `cmake --install` uses.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build type keeps debug information; the packages ship the programs without it.
set(CPACK_STRIP_FILES ON)

# One package per component.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kelvarro lab)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELVARRO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Maintainer scripts executable, the other control files read-only.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The first line of each description is the package's synopsis; Debian shows the
# rest as written, so its lines stay short.
set(CPACK_DEBIAN_KELVARRO_PACKAGE_NAME kelvarro)
set(CPACK_DEBIAN_KELVARRO_DESCRIPTION [[
poller for wireless LAN controllers and access points
kelvarro logs into wireless LAN controllers and their access points over
Telnet or SSH, runs configurable lists of CLI commands on them and collects
the output into poll documents: files in a dated folder tree and, optionally,
messages on an AMQP queue. It can also collect event, core and crash files
and radar (DFS) traces from the access points and check their flash contents
and certificates. It is meant to run from cron against thousands of devices.

The package adds the system user kelvarro and an hourly systemd timer,
kelvarro.timer, that polls with the settings in /etc/kelvarro/config.ini,
and the service kelvarro-worker, which does the device work of distributed
runs for this host's sites with the settings in /etc/kelvarro/worker.ini.
Both are off until they are enabled.]])
# adduser: the postinst adds the system user.
set(CPACK_DEBIAN_KELVARRO_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_KELVARRO_PACKAGE_SUGGESTS kelvarro-lab)
set(CPACK_DEBIAN_KELVARRO_PACKAGE_CONTROL_EXTRA
  ${KELVARRO_PACKAGING_DIR}/deb/kelvarro/conffiles
  ${KELVARRO_PACKAGING_DIR}/deb/kelvarro/postinst
  ${KELVARRO_PACKAGING_DIR}/deb/kelvarro/prerm
  ${KELVARRO_PACKAGING_DIR}/deb/kelvarro/postrm)

set(CPACK_DEBIAN_LAB_PACKAGE_NAME kelvarro-lab)
set(CPACK_DEBIAN_LAB_DESCRIPTION [[
simulated wireless LAN controllers and access points for kelvarro
kelvarro-devsim serves a fleet of simulated controllers and access points,
described in a JSON file, over real Telnet and SSH on loopback addresses.
The devices answer the poller's commands, page their output, hold files to
collect and can be given faults (refused logins, silence, stalls, slow or
broken output). Every device records what it received. It is meant for
trying kelvarro by hand and for testing it without a wireless network.]])
set(CPACK_DEBIAN_LAB_PACKAGE_SUGGESTS kelvarro)

include(CPack)
