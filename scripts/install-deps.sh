#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs everything the build, the tests and the benchmarks need. Idempotent; run as root.
# With --demo, only what `make run` needs: the compiler, CMake, libcurl, python3
# and yyjson (no clang, test frameworks, nginx or Apache).
# yyjson 0.10 comes from the next Debian release, fetched through a private apt
# configuration (scripts/private-apt.sh) so that the system's own sources are
# never touched. The cross compilers, qemu-user, Doxygen and man serve the CI
# stages (scripts/ci-*.sh). lighttpd, webfs, mini-httpd and h2o serve the
# live index checks (tests/e2e/live_servers.py; python3 is the fifth).
set -euo pipefail

if [ "${1:-}" = "--demo" ]; then
  pkgs=(cmake make g++ libcurl4-openssl-dev python3 pkg-config ca-certificates)
else
  pkgs=(cmake make g++ clang clang-format libclang-rt-14-dev llvm libgtest-dev libgmock-dev
        libbenchmark-dev libcurl4-openssl-dev python3 nginx-light apache2 binutils pkg-config
        ca-certificates openssl googletest lighttpd webfs mini-httpd h2o
        g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-i686-linux-gnu qemu-user
        doxygen man-db groff-base dpkg-dev)
fi

need=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done

have_yyjson() {
  dpkg-query -W -f='${Status} ${Version}' libyyjson-dev 2>/dev/null | grep -q 'install ok installed 0\.10'
}

if [ "$(id -u)" -ne 0 ]; then
  if [ ${#need[@]} -eq 0 ] && have_yyjson; then exit 0; fi
  echo "install-deps: missing ${need[*]:-} $(have_yyjson || echo libyyjson-dev 0.10); run as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq >/dev/null
  echo "install-deps: installing ${need[*]}"
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  # The packaged servers must not keep running on their default ports: tests start their own.
  for svc in nginx apache2 lighttpd webfs mini-httpd h2o; do
    if command -v service >/dev/null 2>&1; then service "$svc" stop >/dev/null 2>&1 || true; fi
  done
fi

if ! have_yyjson; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  . "$(dirname "$0")/private-apt.sh"
  private_apt "$work"
  mkdir -p "$work/debs"
  (cd "$work/debs" && apt-get "${PRIVATE_APT_OPTS[@]}" download libyyjson0 libyyjson-dev)
  dpkg -i "$work"/debs/libyyjson0_*.deb "$work"/debs/libyyjson-dev_*.deb
fi
