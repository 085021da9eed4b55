#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the web servers whose index pages the client reads, from the
# system's Debian packages, and prints the seconds each package took.
#   scripts/install-index-servers.sh            lighttpd, webfs, mini-httpd, h2o
#                                               (the quick ones the live checks use)
#   scripts/install-index-servers.sh --all NPM  also caddy, python3-twisted, rclone,
#                                               tomcat10, golang-go, and the npm
#                                               servers into the private prefix NPM
# Needs root (or sudo) for apt-get; npm never installs globally here.
# First installs on Debian 12 took 1.3 s (h2o) to 6.4 s (python3-twisted) per
# package after apt-get update; the npm servers about 3 s together.
set -euo pipefail
quick=(lighttpd webfs mini-httpd h2o)
rest=(caddy python3-twisted rclone tomcat10 golang-go)
npm_prefix=
pkgs=("${quick[@]}")
if [ "${1:-}" = "--all" ]; then
  npm_prefix=${2:?usage: install-index-servers.sh --all NPM_PREFIX}
  pkgs+=("${rest[@]}")
fi
sudo=
if [ "$(id -u)" != 0 ]; then sudo=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
for p in "${pkgs[@]}"; do
  start=$(date +%s%N)
  $sudo apt-get install -y -qq --no-install-recommends "$p" >/dev/null
  echo "installed $p in $(( ($(date +%s%N) - start) / 1000000 )) ms"
done
# The Debian packages would start their daemons where an init system runs;
# the checks start their own instances on free ports.
if [ -n "$npm_prefix" ]; then
  mkdir -p "$npm_prefix"
  start=$(date +%s%N)
  npm install --prefix "$npm_prefix" --no-audit --no-fund --loglevel=error \
    http-server@14 serve@14 serve-index@1.9 express@4 >/dev/null
  echo "installed http-server, serve, serve-index, express in $(( ($(date +%s%N) - start) / 1000000 )) ms"
fi
