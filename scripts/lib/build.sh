# The builds the commands share, each in its own tree at the top of the source.
# Usage: . scripts/lib/build.sh; rrd_build_linux [targets...]; rrd_build_windows 32|64 [targets...]

RRD_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The compilers rrd_build_windows needs (Debian packages).
RRD_MINGW_PACKAGES=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix)

# build/: the Linux library, rrd-query and the tests (all targets when none is named).
rrd_build_linux() {
  local targets=()
  (($# == 0)) || targets=(--target "$@")
  cmake -S "$RRD_ROOT" -B "$RRD_ROOT/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$RRD_ROOT/build" -j"$(nproc)" "${targets[@]}"
}

# build-win32/RediReraDivu.dll or build-win64/RediReraDivu64.dll with the
# MinGW-w64 cross compilers; the logs are kept only when a step fails.
rrd_build_windows() {
  local bits=$1 dir=$RRD_ROOT/build-win$1 targets=()
  shift
  (($# == 0)) || targets=(--target "$@")
  cmake -S "$RRD_ROOT" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$RRD_ROOT/cmake/toolchain-mingw$bits.cmake" \
    -DCMAKE_BUILD_TYPE=Release >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j"$(nproc)" "${targets[@]}" >"$dir.build.log" 2>&1 ||
    { tail -50 "$dir.build.log"; return 1; }
  rm -f "$dir.configure.log" "$dir.build.log"
}
