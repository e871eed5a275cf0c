# shellcheck shell=bash
# Sourced by scripts/setup and scripts/cross-test: where this machine gets Debian from, read from
# its own apt sources, so that no archive address is written into the project.

# The archive address of the machine's own main Debian source (not the security archive).
debian_archive_uri() {
  {
    grep -hs -E '^[[:space:]]*URIs:' /etc/apt/sources.list.d/*.sources || true
    grep -hs -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
      sed -E 's/\[[^]]*\]//' | awk '{print "URIs: " $2}' || true
  } | awk '{print $2}' | grep -v -E 'security|updates' | grep -E '/debian/?$' | head -n 1 || true
}

# The keyring that source is signed with, or Debian's archive keyring.
debian_keyring() {
  local keyring
  keyring=$(grep -hs -E '^[[:space:]]*Signed-By:' /etc/apt/sources.list.d/*.sources | awk '{print $2}' |
    head -n 1 || true)
  echo "${keyring:-/usr/share/keyrings/debian-archive-keyring.gpg}"
}
