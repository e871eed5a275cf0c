# CPack settings for the two Debian packages; each install component becomes one package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pre-update)
set(CPACK_PACKAGE_VENDOR "pre-update maintainers")
set(CPACK_PACKAGE_CONTACT "pre-update maintainers <root@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL tool simulator)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Built per Debian release (the Depends differ): a suffix names the release, as backports do, and
# sorts below the unsuffixed revision and below a later release's build.
file(STRINGS /etc/os-release os_release REGEX "^(ID|VERSION_ID)=")
if("ID=debian" IN_LIST os_release AND os_release MATCHES "VERSION_ID=\"?([0-9]+)")
  set(CPACK_DEBIAN_PACKAGE_RELEASE "1~deb${CMAKE_MATCH_1}")
else()
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
endif()
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps and the libraries' shlibs/symbols files. SQLiteCpp
# is linked statically, so it needs no runtime package of its own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME pre-update)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
# dpkg keeps a changed conffile on upgrade and asks before it replaces one.
set(tool_control_dir ${CMAKE_CURRENT_BINARY_DIR}/control/tool)
file(WRITE ${tool_control_dir}/conffiles "/etc/default/pre-update\n")
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA ${tool_control_dir}/conffiles)
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# logger is started through the shell, not linked, so shlibdeps cannot see it.
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "bsdutils")
set(CPACK_DEBIAN_TOOL_DESCRIPTION
    "saves the device's energy counters before a firmware update
pre-update runs once, as root, on a power-measurement device just before a
firmware update. It reads every energy counter of the device and its modules
from the device's OPC UA measurement service on localhost port 4840 and saves
them into a new SQLite database, /var/meas/energy.db. Everything it reports
goes to the system log under the tag pre-update.
.
pre-update-hook is the command for an update framework (SWUpdate, RAUC,
Mender) to run before it installs: it moves an earlier database aside, runs
pre-update under a time limit with retries, and fails unless the counters
were saved. Its settings are in /etc/default/pre-update. Examples for each
framework and a systemd unit are included; nothing enables them.")

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME pre-update-device-sim)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_SIMULATOR_DESCRIPTION
    "simulated power-measurement device for testing pre-update
device-sim is an OPC UA server that offers the device's information model:
the Device object with its Lookup method and the energy counters of the device
and of a chosen number of modules. It can inject faults and write the counters
it serves to a file, for tests and demonstrations of pre-update.")

include(CPack)
