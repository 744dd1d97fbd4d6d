#!/usr/bin/env bash
# Builds the Windows prefix: zlib, SQLite, Qt 6 (qtbase: Core, Gui, Widgets, Sql with
# SQLite), libzip, pugixml and GoogleTest, cross-compiled with MinGW-w64 from Debian's
# own source packages (`apt-get source`). Nothing prebuilt is fetched from anywhere.
#
# The prefix lives outside the source tree: $KRNA_WIN_PREFIX, default
# /work/.cache/krna-win/prefix (its sources and build folders beside it, in
# $KRNA_WIN_CACHE: the prefix's parent folder when only the prefix is given). Every part is
# built once; a stamp file in $KRNA_WIN_PREFIX/.stamps marks it done, so a second run
# skips what is there. Remove a stamp (or the prefix) to rebuild a part.
#
# KRNA_WIN_JOBS (default 4) sets the build's parallelism. Logs: $KRNA_WIN_CACHE/logs.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

# With only the prefix given, its sources, build folders and logs go beside it.
if [ -z "${KRNA_WIN_CACHE:-}" ] && [ -n "${KRNA_WIN_PREFIX:-}" ]; then
  KRNA_WIN_CACHE=$(dirname "$KRNA_WIN_PREFIX")
fi
: "${KRNA_WIN_CACHE:=/work/.cache/krna-win}"
: "${KRNA_WIN_PREFIX:=$KRNA_WIN_CACHE/prefix}"
: "${KRNA_WIN_JOBS:=4}"
export KRNA_WIN_PREFIX

src_dir="$KRNA_WIN_CACHE/src"
work_dir="$KRNA_WIN_CACHE/work"
log_dir="$KRNA_WIN_CACHE/logs"
stamps="$KRNA_WIN_PREFIX/.stamps"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
triple=x86_64-w64-mingw32
mkdir -p "$src_dir" "$work_dir" "$log_dir" "$stamps" "$KRNA_WIN_PREFIX"/{bin,lib,include,lib/pkgconfig}

say() { printf '[windows prefix] %s\n' "$*"; }
trap 'echo "[windows prefix] failed; see the logs in $log_dir" >&2' ERR
done_already() { [ -f "$stamps/$1" ]; }
mark_done() { date -u +%FT%TZ >"$stamps/$1"; }

# Fetches and unpacks a Debian source package (patches applied) once; prints its folder.
# $1: source package name, $2: optional exact version.
unpack_source() {
  local pkg=$1 version=${2:-}
  local spec=$pkg
  [ -n "$version" ] && spec="$pkg=$version"
  (
    cd "$src_dir"
    if ! ls "$pkg"_*.dsc >/dev/null 2>&1; then
      apt-get source --download-only "$spec" >>"$log_dir/sources.log" 2>&1
    fi
    local dsc
    dsc=$(ls "$pkg"_*.dsc | head -n 1)
    local dir="$work_dir/src-$pkg"
    if [ ! -d "$dir" ]; then
      dpkg-source --no-check -x "$dsc" "$dir" >>"$log_dir/sources.log" 2>&1
    fi
    echo "$dir"
  )
}

cmake_cross() {
  # $1 source, $2 build folder, rest: extra cmake arguments.
  local src=$1 bld=$2
  shift 2
  cmake -S "$src" -B "$bld" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DKRNA_WIN_PREFIX="$KRNA_WIN_PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$KRNA_WIN_PREFIX" \
    -DCMAKE_PREFIX_PATH="$KRNA_WIN_PREFIX" \
    -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$bld" -j "$KRNA_WIN_JOBS"
  cmake --install "$bld"
}

build_zlib() {
  done_already zlib && return 0
  say "zlib"
  local src
  src=$(unpack_source zlib 1:1.2.13.dfsg-1)
  # Debian's tarball carries no win32/ folder (the DLL's resource file), so zlib is built
  # static and linked into libzip's DLL; Qt uses its own bundled copy.
  local bld="$work_dir/build-zlib"
  {
    cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DKRNA_WIN_PREFIX="$KRNA_WIN_PREFIX" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    cmake --build "$bld" -j "$KRNA_WIN_JOBS" --target zlibstatic
    install -m 0644 "$src/zlib.h" "$bld/zconf.h" "$KRNA_WIN_PREFIX/include/"
    install -m 0644 "$bld/libzlibstatic.a" "$KRNA_WIN_PREFIX/lib/libz.a"
  } >"$log_dir/zlib.log" 2>&1
  mark_done zlib
}

build_sqlite() {
  done_already sqlite && return 0
  say "SQLite"
  local src bld
  src=$(unpack_source sqlite3)
  bld="$work_dir/build-sqlite"
  rm -rf "$bld" && mkdir -p "$bld"
  {
    # The amalgamation is generated on the build machine (tclsh), then compiled as a DLL
    # with the options the Qt driver and the import's direct binding rely on.
    (cd "$bld" && "$src/configure" --disable-tcl --disable-readline >/dev/null && make sqlite3.c sqlite3.h)
    "$triple-gcc-posix" -O2 -shared -o "$bld/libsqlite3-0.dll" \
      -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_UNLOCK_NOTIFY \
      -DSQLITE_DEFAULT_FOREIGN_KEYS=0 -DSQLITE_SECURE_DELETE \
      -Wl,--out-implib,"$bld/libsqlite3.dll.a" "$bld/sqlite3.c"
    install -m 0644 "$bld/sqlite3.h" "$bld/sqlite3ext.h" "$KRNA_WIN_PREFIX/include/"
    install -m 0644 "$bld/libsqlite3.dll.a" "$KRNA_WIN_PREFIX/lib/"
    install -m 0755 "$bld/libsqlite3-0.dll" "$KRNA_WIN_PREFIX/bin/"
    local version
    version=$(cat "$src/VERSION")
    cat >"$KRNA_WIN_PREFIX/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$KRNA_WIN_PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: SQLite
Description: SQL database engine
Version: $version
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF
  } >"$log_dir/sqlite.log" 2>&1
  mark_done sqlite
}

build_qt() {
  done_already qtbase && return 0
  say "Qt (qtbase; the long part, log: $log_dir/qtbase.log)"
  local src bld
  src=$(unpack_source qt6-base)
  bld="$work_dir/build-qtbase"
  # The host tools (moc, rcc, uic, ...) are Debian's own Qt of the same version.
  # Debian's tarball leaves out the Wintab header, so tablet input is off.
  : >"$log_dir/qtbase.log"
  cmake -S "$src" -B "$bld" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DKRNA_WIN_PREFIX="$KRNA_WIN_PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$KRNA_WIN_PREFIX" \
    -DCMAKE_PREFIX_PATH="$KRNA_WIN_PREFIX" \
    -DCMAKE_BUILD_TYPE=Release \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DBUILD_WITH_PCH=OFF \
    -DFEATURE_sql=ON -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON \
    -DFEATURE_sql_psql=OFF -DFEATURE_sql_odbc=OFF -DFEATURE_sql_mysql=OFF \
    -DFEATURE_sql_db2=OFF -DFEATURE_sql_ibase=OFF -DFEATURE_sql_oci=OFF \
    -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_dbus=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_libpng=OFF -DFEATURE_system_libjpeg=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_doubleconversion=OFF \
    -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_openssl=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_tabletevent=OFF \
    -DSQLite3_INCLUDE_DIR="$KRNA_WIN_PREFIX/include" \
    -DSQLite3_LIBRARY="$KRNA_WIN_PREFIX/lib/libsqlite3.dll.a" \
    >>"$log_dir/qtbase.log" 2>&1
  cmake --build "$bld" -j "$KRNA_WIN_JOBS" >>"$log_dir/qtbase.log" 2>&1
  cmake --install "$bld" >>"$log_dir/qtbase.log" 2>&1
  mark_done qtbase
}

build_libzip() {
  done_already libzip && return 0
  say "libzip"
  local src
  src=$(unpack_source libzip)
  cmake_cross "$src" "$work_dir/build-libzip" \
    -DBUILD_SHARED_LIBS=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_ROOT="$KRNA_WIN_PREFIX" >"$log_dir/libzip.log" 2>&1
  mark_done libzip
}

build_pugixml() {
  done_already pugixml && return 0
  say "pugixml"
  local src
  src=$(unpack_source pugixml)
  cmake_cross "$src" "$work_dir/build-pugixml" -DBUILD_SHARED_LIBS=ON -DPUGIXML_BUILD_TESTS=OFF \
    >"$log_dir/pugixml.log" 2>&1
  mark_done pugixml
}

build_googletest() {
  done_already googletest && return 0
  say "GoogleTest"
  local src
  src=$(unpack_source googletest)
  # Static: the test programs carry it, so the test folder needs no extra DLL.
  cmake_cross "$src" "$work_dir/build-googletest" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON \
    -Dgtest_disable_pthreads=OFF >"$log_dir/googletest.log" 2>&1
  mark_done googletest
}

only=${1:-all}
case "$only" in
  all)
    build_zlib
    build_sqlite
    build_libzip
    build_pugixml
    build_googletest
    build_qt
    ;;
  zlib | sqlite | libzip | pugixml | googletest | qt) "build_$only" ;;
  *)
    echo "usage: $0 [all|zlib|sqlite|libzip|pugixml|googletest|qt]" >&2
    exit 2
    ;;
esac
say "ready: $KRNA_WIN_PREFIX"
