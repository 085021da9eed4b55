# SPDX-License-Identifier: MIT
# A private apt configuration for packages of the next Debian release
# ("trixie"): its own sources file, lists and cache under a directory of ours,
# with the archive URI and keyring read from the system's deb822 file. The
# system's apt sources are never touched and nothing is installed by it.
#
#   . scripts/private-apt.sh
#   private_apt DIR "deb deb-src" "amd64 arm64"   # sets PRIVATE_APT_OPTS, updates once
#   apt-get "${PRIVATE_APT_OPTS[@]}" download libyyjson0:arm64

private_apt() {
  local dir=$1 types=${2:-deb} archs=${3:-}
  local src=/etc/apt/sources.list.d/debian.sources uri key
  [ -r "$src" ] || { echo "private-apt: $src not found" >&2; return 1; }
  # The first stanza of the system's deb822 file names the main archive and its keyring.
  uri=$(awk '/^URIs:/ {print $2; exit}' "$src")
  key=$(awk '/^Signed-By:/ {print $2; exit}' "$src")
  [ -n "$uri" ] && [ -n "$key" ] || { echo "private-apt: cannot read $src" >&2; return 1; }

  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/parts"
  cat >"$dir/next.sources.new" <<SRC
Types: $types
URIs: $uri
Suites: trixie
Components: main
Signed-By: $key
SRC
  if ! cmp -s "$dir/next.sources.new" "$dir/next.sources"; then
    mv "$dir/next.sources.new" "$dir/next.sources"
    rm -f "$dir/updated"
  else
    rm -f "$dir/next.sources.new"
  fi
  PRIVATE_APT_OPTS=(-o "Dir::Etc::SourceList=$dir/next.sources" -o "Dir::Etc::SourceParts=$dir/parts"
                    -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache"
                    -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
                    -o "APT::Get::List-Cleanup=0" -o "APT::Sandbox::User=root")
  if [ -n "$archs" ]; then
    PRIVATE_APT_OPTS+=(-o "APT::Architectures=${archs// /,}")
    [ "$(cat "$dir/archs" 2>/dev/null)" = "$archs" ] || rm -f "$dir/updated"
  fi
  if [ ! -f "$dir/updated" ]; then
    apt-get "${PRIVATE_APT_OPTS[@]}" update -q >"$dir/update.log" 2>&1 ||
      { cat "$dir/update.log" >&2; return 1; }
    printf '%s' "$archs" >"$dir/archs"
    touch "$dir/updated"
  fi
}
