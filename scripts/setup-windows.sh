#!/usr/bin/env bash
# Prepares the cross-build for 64-bit Windows (the `windows` preset): installs the mingw-w64
# toolchain, wine and Xvfb from Debian, and fills build/windows-deps with what Debian has no
# (fast enough) mingw package of: zlib and libmpg123 cross-built from Debian's source packages, GoogleTest
# cross-built from the googletest package's sources, and the CLI11 headers. Safe to run again:
# every step that is already done is skipped. Works as root and through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$root/build/windows-deps
host=x86_64-w64-mingw32
jobs=${SDF_SETUP_JOBS:-$(nproc)}

packages=(
  cmake ninja-build make pkg-config bzip2 xz-utils unzip
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64 xvfb
  googletest libcli11-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "setup-windows: need root or sudo to install: ${missing[*]}" >&2
    exit 1
  fi
  echo "setup-windows: installing ${missing[*]}"
  "${as_root[@]}" apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 \
    install -y --no-install-recommends "${missing[@]}"
else
  echo "setup-windows: all ${#packages[@]} packages are installed"
fi

mkdir -p "$deps"

# Debian's source packages, fetched through a private apt setup that changes nothing of the
# machine's own sources, and checked against the signed index. fetch_source PACKAGE unpacks the
# newest version a mirror serves into $deps/src/PACKAGE (with its debian/ folder).
apt_dir=$deps/apt
apt_private=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources"
             -o Dir::State::Lists="$apt_dir/lists")
apt_updated=
fetch_source() {
  local package=$1 version tarball
  if [ -z "$apt_updated" ]; then
    mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$deps/src"
    local sources=()
    [ -f /etc/apt/sources.list.d/debian.sources ] && sources+=(/etc/apt/sources.list.d/debian.sources)
    if [ ${#sources[@]} -gt 0 ]; then
      sed 's/^Types:.*/Types: deb-src/' "${sources[@]}" >"$apt_dir/sources/debian.sources"
    else
      grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$apt_dir/sources/debian.list"
    fi
    apt-get "${apt_private[@]}" update >"$apt_dir/update.log" 2>&1
    apt_updated=1
  fi
  rm -rf "$deps/src/$package-download"
  mkdir -p "$deps/src/$package-download"
  # Newest first; a mirror without the security pool still serves the point release. An archive
  # that lacks the upstream signature file makes apt end with 100 after the package's own files
  # have arrived with their hashes checked.
  for version in $(apt-cache "${apt_private[@]}" showsrc "$package" | sed -n 's/^Version: //p' |
                   sort -r -V -u); do
    (cd "$deps/src/$package-download" &&
      apt-get "${apt_private[@]}" source --download-only "$package=$version" \
        >>"$apt_dir/source.log" 2>&1) || true
    tarball=$(ls "$deps/src/$package-download"/*.orig.tar.* 2>/dev/null | head -n1) || true
    [ -n "$tarball" ] && break
  done
  if [ -z "$tarball" ]; then
    echo "setup-windows: could not fetch Debian's $package source package" >&2
    exit 1
  fi
  rm -rf "$deps/src/$package"
  mkdir -p "$deps/src/$package"
  tar -xf "$tarball" -C "$deps/src/$package" --strip-components=1
  local debian
  debian=$(ls "$deps/src/$package-download"/*.debian.tar.* 2>/dev/null | head -n1) || true
  [ -z "$debian" ] || tar -xf "$debian" -C "$deps/src/$package"
}

# zlib, static, from Debian's source with the flags of Debian's own amd64 build (-O3
# -DUNALIGNED_OK): with the libz-mingw-w64 package, compress2 at level 9 took 1.1 times the
# time of the Linux zlib1g; built this way it takes the same.
if [ ! -f "$deps/lib/libz.a" ]; then
  fetch_source zlib
  echo "setup-windows: building zlib for $host"
  (cd "$deps/src/zlib" &&
    CHOST=$host CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib \
      CFLAGS="-O3 -DUNALIGNED_OK -D_REENTRANT" ./configure --static --prefix="$deps" >build.log 2>&1 &&
    make -j"$jobs" libz.a >>build.log 2>&1 && make install >>build.log 2>&1 &&
    mkdir -p "$deps/share/doc/zlib" && cp debian/copyright "$deps/share/doc/zlib/") || {
    tail -n 30 "$deps/src/zlib/build.log" >&2
    exit 1
  }
fi

# libmpg123, from Debian's source package.
if [ ! -f "$deps/lib/libmpg123.a" ]; then
  fetch_source mpg123
  echo "setup-windows: building libmpg123 for $host"
  (cd "$deps/src/mpg123" &&
    ./configure --host=$host --prefix="$deps" --enable-static --disable-shared \
      --disable-components --enable-libmpg123 --with-cpu=x86-64 >build.log 2>&1 &&
    make -j"$jobs" >>build.log 2>&1 && make install >>build.log 2>&1 &&
    mkdir -p "$deps/share/doc/libmpg123" && cp COPYING "$deps/share/doc/libmpg123/") || {
    tail -n 30 "$deps/src/mpg123/build.log" >&2
    exit 1
  }
fi

# GoogleTest from the sources the googletest package ships.
if [ ! -f "$deps/lib/libgtest.a" ]; then
  echo "setup-windows: building GoogleTest for $host"
  cmake -S /usr/src/googletest -B "$deps/src/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$deps" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$deps/src/googletest-build" -j"$jobs" >/dev/null
  cmake --install "$deps/src/googletest-build" >/dev/null
fi

# CLI11 is header-only. A copy in the prefix keeps the host's /usr/include off the cross
# build's include path.
if [ ! -f "$deps/share/cmake/CLI11/CLI11Config.cmake" ]; then
  mkdir -p "$deps/include" "$deps/share/cmake"
  cp -r /usr/include/CLI "$deps/include/"
  cp -r /usr/share/cmake/CLI11 "$deps/share/cmake/"
fi
echo "setup-windows: $deps is ready"
