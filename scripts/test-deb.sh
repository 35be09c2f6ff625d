#!/usr/bin/env bash
# The Debian packages of the release build, as a user gets them: makes sdf-toolkit_VERSION_amd64.deb
# and sdf-toolkit-dev_VERSION_amd64.deb (`cmake --build --preset release --target package`),
# installs both with apt, runs the installed programs, finds their man pages and the desktop
# entry, builds an application against the installed library with find_package(SdfToolkit),
# then removes both packages and checks that none of their files is left. Changes the machine:
# meant for CI, as root or through sudo. Exits non-zero on the first failure.
set -euo pipefail
trap 'echo "test-deb: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi

cmake --preset release >/dev/null
build_log=$(cmake --build --preset release --target package 2>&1) || { printf "%s\n" "$build_log" >&2; exit 1; }
version=$(sed -n 's/^project(sdf_toolkit VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
packages=("$PWD/build/release/sdf-toolkit_${version}_amd64.deb" "$PWD/build/release/sdf-toolkit-dev_${version}_amd64.deb")
for deb in "${packages[@]}"; do
  test -f "$deb" || { echo "test-deb: $deb was not made" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if dpkg-query -W -f='${Status}\n' sdf-toolkit sdf-toolkit-dev 2>/dev/null | grep -q 'ok installed'; then
  echo "test-deb: sdf-toolkit is already installed; remove it first" >&2
  exit 1
fi

echo "== install =="
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 \
  install -y --no-install-recommends "${packages[@]}" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; exit 1; }
dpkg-query -L sdf-toolkit sdf-toolkit-dev >"$work/files.txt"

test "$(/usr/bin/sdf --version)" = "sdf $version"
test "$(/usr/bin/mpdbaker --version)" = "mpdbaker $version"
test "$(/usr/bin/bundlesmith --version)" = "bundlesmith $version"
desktop-file-validate /usr/share/applications/bundlesmith.desktop
for size in 16 32 48 64 128 256; do
  test -f "/usr/share/icons/hicolor/${size}x${size}/apps/bundlesmith.png"
done
test -f /usr/share/doc/sdf-toolkit/copyright
# Every man page the package holds is found by its name.
{ grep -E '^/usr/share/man/man[1-9]/.*\.[1-9](\.gz)?$' "$work/files.txt" || true; } | while read -r page; do
  name=$(basename "$page"); name=${name%.gz}
  man -w "${name%.*}" >/dev/null || { echo "test-deb: man -w ${name%.*} finds nothing" >&2; exit 1; }
done
# An application built against the installed library.
cmake -S tests/package -B "$work/consumer" -G Ninja >/dev/null
cmake --build "$work/consumer" >/dev/null
test "$("$work/consumer/show_size" tests/package/run.sh)" = "$(wc -c <tests/package/run.sh | tr -d ' ')"
test "$("$work/consumer/mpd_header" 2.5)" = 2.5
echo "the installed programs run, and find_package(SdfToolkit) works from /usr"

echo "== remove =="
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 \
  purge -y sdf-toolkit sdf-toolkit-dev >"$work/remove.log" 2>&1 ||
  { cat "$work/remove.log" >&2; exit 1; }
left=0
while read -r path; do
  # Directories such as /usr/share/icons belong to other packages too.
  if [ -e "$path" ] && [ ! -d "$path" ]; then
    echo "test-deb: $path is left after the removal" >&2
    left=1
  fi
done <"$work/files.txt"
[ "$left" = 0 ]
echo "both packages install and remove cleanly"
