# Install rules and the Debian package.
#
#   cmake --install build --prefix /usr/local --component kalvora   (DESTDIR honoured)
#   cpack --config build/CPackConfig.cmake                          (build/kalvora_<v>_<arch>.deb)
#
# Everything Kalvora installs is in the component "kalvora"; the package holds only that. Rights
# (capabilities, sysctl, groups) are never given by an install step: tools/grant-rights.sh,
# installed beside the examples, asks for each of them.
include(GNUInstallDirs)

set(KALVORA_COMPONENT kalvora)

foreach(target IN ITEMS kalvora kalvora-modem)
  if(TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${KALVORA_COMPONENT})
  endif()
endforeach()

# kalvora(1) from its scdoc source, compressed as Debian wants manual pages. Without scdoc
# there is no manual page; the build says so once.
find_program(KALVORA_SCDOC scdoc)
find_program(KALVORA_GZIP gzip)
if(KALVORA_SCDOC AND KALVORA_GZIP)
  set(KALVORA_MAN_DIR ${PROJECT_BINARY_DIR}/docs)
  set(KALVORA_MAN_OUTPUTS)
  foreach(page IN ITEMS kalvora kalvora-modem)
    set(source ${PROJECT_SOURCE_DIR}/docs/${page}.1.scd)
    add_custom_command(
      OUTPUT ${KALVORA_MAN_DIR}/${page}.1 ${KALVORA_MAN_DIR}/${page}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KALVORA_MAN_DIR}
      COMMAND ${KALVORA_SCDOC} < ${source} > ${KALVORA_MAN_DIR}/${page}.1
      COMMAND ${KALVORA_GZIP} -9 -n -c ${KALVORA_MAN_DIR}/${page}.1 > ${KALVORA_MAN_DIR}/${page}.1.gz
      DEPENDS ${source}
      COMMENT "Manual page ${page}(1)"
      VERBATIM)
    list(APPEND KALVORA_MAN_OUTPUTS ${KALVORA_MAN_DIR}/${page}.1 ${KALVORA_MAN_DIR}/${page}.1.gz)
    install(FILES ${KALVORA_MAN_DIR}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ${KALVORA_COMPONENT})
  endforeach()
  add_custom_target(kalvora-man ALL DEPENDS ${KALVORA_MAN_OUTPUTS})
  if(TARGET install_system_test)  # tests/system/install installs and reads it
    add_dependencies(install_system_test kalvora-man)
  endif()
else()
  message(STATUS "scdoc not found: no manual page (apt-get install scdoc)")
endif()

# The Debian package's changelog (a native package: changelog.gz) and copyright file.
string(TIMESTAMP KALVORA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/debian/changelog
     "kalvora (${PROJECT_VERSION}) unstable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n"
     " -- Kalvora developers <kalvora@example.org>  ${KALVORA_CHANGELOG_DATE}\n")
if(KALVORA_GZIP)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
    COMMAND ${KALVORA_GZIP} -9 -n -c ${PROJECT_BINARY_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
    VERBATIM)
  add_custom_target(kalvora-changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT ${KALVORA_COMPONENT})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/dist/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT ${KALVORA_COMPONENT})

set(KALVORA_EXAMPLES
  dist/README.md
  dist/kalvora-clock.service
  dist/kalvora-clock.timer
  dist/kalvora-clock-timedated.service
  dist/kalvora-clock-timedated.timer
  dist/60-kalvora-clock.rules
  dist/kalvora-clock-chrony.service
  dist/kalvora-clock-chrony.timer
  dist/chrony-kalvora.conf
  dist/kalvora-serve.service
  dist/kalvora-serve-chrony.conf
  dist/60-kalvora-ping.conf
  dist/77-kalvora-modem.rules
  dist/50-kalvora-modemmanager.rules)
foreach(file IN LISTS KALVORA_EXAMPLES)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${file})
    install(FILES ${PROJECT_SOURCE_DIR}/${file} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
            COMPONENT ${KALVORA_COMPONENT})
  endif()
endforeach()
if(EXISTS ${PROJECT_SOURCE_DIR}/tools/grant-rights.sh)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/grant-rights.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/kalvora
          COMPONENT ${KALVORA_COMPONENT})
endif()

# ---- the Debian package ----------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalvora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_STRIP_FILES ON)
# Only Kalvora's own component, whatever else a dependency might install.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};${KALVORA_COMPONENT};/")

set(KALVORA_MAINTAINER "Kalvora developers <kalvora@example.org>" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KALVORA_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Kalvora sets the clock from the time of the GSM network's short message
service centre, by an SMS with a delivery report or without SMS, through an
AT-command modem. It is also a small diagnostic console: service centre, own
number, device id, network adapters, routing table, ping and traceroute.

It comes with kalvora-modem, a GSM modem emulator on a pseudo-terminal, and
with example systemd units for setting the clock unattended.")
# libsystemd is loaded when first needed (the D-Bus backends, the device id), so it is only
# recommended. setcap (for the optional capabilities) and sysctl are only suggested: nothing is
# granted without asking.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsystemd0, libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "procps, man-db")
find_program(KALVORA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KALVORA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # The libraries the executables link, as on Debian 12 (bookworm).
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libncursesw6 (>= 6), libtinfo6 (>= 6)")
endif()

include(CPack)
