#!/usr/bin/env bash
# Installs the Debian packages the project needs. Safe to run again: only what is missing is
# installed. Needs root and Debian's registry.
#   install-deps.sh demo   what the demo needs: compiler, CMake, Node, the libraries built in
#   install-deps.sh        everything the tests need besides
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/apt-packages.sh"

packages=(cmake make g++ nodejs python3
          # the server's web configuration: YAML, bcrypt through crypt, OpenSSL's libcrypto
          libyaml-cpp-dev libcrypt-dev libssl-dev
          # cpp-httplib for the server of --serve and its benchmark, found through pkg-config
          pkg-config libcpp-httplib-dev
          # --import reads TIA Portal's xlsx tag tables through minizip and expat
          libminizip-dev libexpat1-dev)
if [ "${1:-}" != demo ]; then
  packages+=(libgtest-dev clang libclang-rt-14-dev
             # one formatter version, so the format check does not drift with the machine
             clang-format-14 clang-tidy-14
             # Windows: the mingw-w64 cross compilers and wine64 to run the x86-64 build; the
             # 32-bit run's wine32 comes from scripts/wine32-run.sh
             g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64
             # Wireshark's dissectors judge the library's frames on loopback (dumpcap, tshark)
             tshark
             # a real spreadsheet writer makes the xlsx fixtures of the import's tests
             python3-openpyxl)
fi
apt_ensure "${packages[@]}"

if [ "${1:-}" != demo ]; then
  # The real consumers of the output flavours, which the tests start on ports of their own.
  # Their packages would start system services (node_exporter on :9100, influxd on :8086,
  # prometheus on :9090, icinga2) that the tests neither need nor may disturb; a policy-rc.d
  # refusing every start keeps them down while these install, unless the machine already has a
  # policy of its own.
  # openssl makes the certificate of the tests' Icinga 2 API and those of the scan server's TLS;
  # curl checks that server; htpasswd (apache2-utils) makes a login's hash as the README does.
  consumers=(nagios4-core icinga2 openssl prometheus-node-exporter prometheus influxdb influxdb-client
    curl apache2-utils)
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    trap 'rm -f "$policy"' EXIT
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
  fi
  apt_ensure "${consumers[@]}"
  # Where systemd runs, units enabled by an earlier install without that policy are stopped.
  if [ -d /run/systemd/system ]; then
    systemctl disable --now prometheus-node-exporter.service prometheus.service \
      influxdb.service nagios4.service icinga2.service 2>/dev/null || true
  fi
fi
command -v npm >/dev/null || { echo "install-deps: npm is missing" >&2; exit 1; }
