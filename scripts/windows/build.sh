#!/usr/bin/env bash
# Cross-builds krna5rwsync and krna5admin for 64-bit Windows on this Debian machine and
# packs them, with every DLL and Qt plugin they need, into one folder and one zip that
# run on a Windows computer as they are.
#
#   bash scripts/windows/build.sh            # prefix (once), project, folder and zip
#
# 1. scripts/windows/install-deps.sh: the MinGW-w64 toolchain, Wine and the build tools
#    from Debian, and source-package entries for `apt-get source` (root or sudo).
# 2. scripts/windows/build-prefix.sh: zlib, SQLite, Qt 6 (qtbase), libzip, pugixml and
#    GoogleTest cross-built from Debian's source packages into $KRNA_WIN_PREFIX
#    (default /work/.cache/krna-win/prefix); only what is missing is built.
# 3. The project, into $KRNA_WIN_BUILD_DIR (default build-windows/ of the tree), with
#    warnings as errors and the tests (run them with scripts/windows/test.sh).
# 4. $KRNA_WIN_BUILD_DIR/dist/krna5rwsync-<version>-windows-x64/ and its .zip: the
#    programs and DLLs stripped of their debugging symbols (the unstripped programs stay
#    in the build folder for a debugger), each program with its icon, manifest and
#    version resource (cmake/Windows.cmake).
# 5. The installers beside it (scripts/windows/package.sh): a per-user setup program
#    (NSIS) and an MSI (wixl), named with the git-described version.
# 6. With KRNA_WIN_SIGN_CERT given: the programs, our DLLs and both installers signed
#    with osslsigncode and every signature verified (scripts/windows/sign.sh).
#
# KRNA_WIN_JOBS (default 4) sets the parallelism of the prefix and project builds.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

# The cache (sources, build folders, logs) is the prefix's parent folder when only the
# prefix is given.
if [ -z "${KRNA_WIN_CACHE:-}" ] && [ -n "${KRNA_WIN_PREFIX:-}" ]; then
  KRNA_WIN_CACHE=$(dirname "$KRNA_WIN_PREFIX")
fi
: "${KRNA_WIN_CACHE:=/work/.cache/krna-win}"
: "${KRNA_WIN_PREFIX:=$KRNA_WIN_CACHE/prefix}"
: "${KRNA_WIN_BUILD_DIR:=$root/build-windows}"
: "${KRNA_WIN_JOBS:=4}"
export KRNA_WIN_CACHE KRNA_WIN_PREFIX KRNA_WIN_JOBS

started=$(date +%s)
bash "$here/install-deps.sh"
bash "$here/build-prefix.sh" all

echo "[windows build] project -> $KRNA_WIN_BUILD_DIR"
mkdir -p "$KRNA_WIN_BUILD_DIR"
cmake -S "$root" -B "$KRNA_WIN_BUILD_DIR" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DKRNA_WIN_PREFIX="$KRNA_WIN_PREFIX" \
  -DCMAKE_PREFIX_PATH="$KRNA_WIN_PREFIX" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_BUILD_TYPE=Release \
  -DKRNA_WARNINGS_AS_ERRORS=ON >"$KRNA_WIN_BUILD_DIR/configure.log" 2>&1 || {
  cat "$KRNA_WIN_BUILD_DIR/configure.log" >&2
  exit 1
}
cmake --build "$KRNA_WIN_BUILD_DIR" -j "$KRNA_WIN_JOBS"

version=$(sed -n 's/^project(krna5rwsync VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name="krna5rwsync-$version-windows-x64"
dist="$KRNA_WIN_BUILD_DIR/dist/$name"
rm -rf "$dist" "$dist.zip"
mkdir -p "$dist"/plugins/{platforms,sqldrivers,styles,imageformats}

gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
runtime=(
  "$gcc_dir/libstdc++-6.dll"
  "$gcc_dir/libgcc_s_seh-1.dll"
  "/usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll"
)
qt_dlls=(Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Sql.dll Qt6Network.dll)
libs=(libsqlite3-0.dll libzip.dll libpugixml.dll)

install -m 0755 "$KRNA_WIN_BUILD_DIR/src/ui/krna5rwsync.exe" "$KRNA_WIN_BUILD_DIR/src/admin/krna5admin.exe" "$dist/"
install -m 0755 "${runtime[@]}" "$dist/"
for f in "${qt_dlls[@]}" "${libs[@]}"; do install -m 0755 "$KRNA_WIN_PREFIX/bin/$f" "$dist/"; done
install -m 0755 "$KRNA_WIN_PREFIX/plugins/platforms/qwindows.dll" "$KRNA_WIN_PREFIX/plugins/platforms/qoffscreen.dll" \
  "$dist/plugins/platforms/"
install -m 0755 "$KRNA_WIN_PREFIX/plugins/sqldrivers/qsqlite.dll" "$dist/plugins/sqldrivers/"
install -m 0755 "$KRNA_WIN_PREFIX/plugins/styles/qwindowsvistastyle.dll" "$dist/plugins/styles/"
install -m 0755 "$KRNA_WIN_PREFIX/plugins/imageformats/qico.dll" "$dist/plugins/imageformats/"
# Qt finds its plugins beside the programs.
printf '[Paths]\r\nPlugins = plugins\r\n' >"$dist/qt.conf"
{
  printf 'krna5rwsync %s for Windows (64-bit)\r\n\r\n' "$version"
  printf 'krna5rwsync.exe   the sync agent (tray window; --help for its switches)\r\n'
  printf 'krna5admin.exe    the company tool (krna5admin --help)\r\n\r\n'
  printf 'Copy this folder anywhere (for example %%LOCALAPPDATA%%\\Programs\\krna5rwsync) and run\r\n'
  printf '"krna5rwsync.exe --install-autostart" once to start the agent at every logon.\r\n'
  printf 'Settings: HKEY_CURRENT_USER\\Software\\Vellacor\\Drapewise\\5.0\r\n'
  printf 'Debug logs: %%ProgramData%%\\Vellacor\\Logs\r\n\r\n'
  printf 'A main system without anybody logged on: krna5rwsync-headless-task.xml is a Task\r\n'
  printf 'Scheduler task that runs "krna5rwsync.exe --headless" at system start (see inside).\r\n'
} >"$dist/README.txt"
install -m 0644 "$root/packaging/windows/krna5rwsync-headless-task.xml" "$dist/"

# Debugging symbols off every program and DLL (a third of the size); the build folder
# keeps the programs with theirs.
size_before=$(du -sb "$dist" | cut -f1)
for bin in "$dist"/*.exe "$dist"/*.dll "$dist"/plugins/*/*.dll; do
  x86_64-w64-mingw32-strip --strip-unneeded "$bin"
done
echo "[windows build] stripped: $((size_before / 1048576)) MB -> $(($(du -sb "$dist" | cut -f1) / 1048576)) MB"

# Every DLL a program or plugin names must be in the folder or be part of Windows: each
# name is looked up, and a name that is neither is an error (so a new dependency is
# shipped, or added to this list on purpose, never found missing on a user's computer).
windows_dlls=" advapi32.dll authz.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll d2d1.dll d3d11.dll
  d3d12.dll d3d9.dll dcomp.dll dnsapi.dll dwmapi.dll dwrite.dll dxgi.dll gdi32.dll imm32.dll iphlpapi.dll
  kernel32.dll mpr.dll msvcrt.dll ncrypt.dll netapi32.dll ntdll.dll ole32.dll oleaut32.dll rpcrt4.dll
  secur32.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll userenv.dll uxtheme.dll version.dll
  winhttp.dll winmm.dll winspool.drv ws2_32.dll wtsapi32.dll "
windows_dlls=" $(echo $windows_dlls) " # one blank between names
missing=0
for bin in "$dist"/*.exe "$dist"/*.dll "$dist"/plugins/*/*.dll; do
  while read -r dll; do
    lower=$(echo "$dll" | tr 'A-Z' 'a-z')
    [ -f "$dist/$dll" ] && continue
    case "$lower" in
      api-ms-win-*.dll | ext-ms-win-*.dll) continue ;; # the system's API sets
    esac
    case "$windows_dlls" in
      *" $lower "*) continue ;;
    esac
    echo "error: $(basename "$bin") needs $dll, which is neither in the folder nor part of Windows" >&2
    missing=1
  done < <(x86_64-w64-mingw32-objdump -p "$bin" | tr -d '\r' | sed -n 's/^\s*DLL Name: //p')
done
[ "$missing" = 0 ] || exit 1

described=$(cat "$KRNA_WIN_BUILD_DIR/git-describe.txt" 2>/dev/null || true)
[ -n "$described" ] || described=$version
if [ -n "${KRNA_WIN_SIGN_CERT:-}" ]; then
  bash "$here/sign.sh" "$dist"/*.exe "$dist"/libzip.dll "$dist"/libpugixml.dll
fi

(cd "$(dirname "$dist")" && rm -f "$name.zip" && zip -qr "$name.zip" "$name")
made=$(bash "$here/package.sh" "$dist" "$version" "$described" "$(dirname "$dist")")
mapfile -t installers <<<"$made"
if [ -n "${KRNA_WIN_SIGN_CERT:-}" ]; then
  bash "$here/sign.sh" "${installers[@]}"
fi
elapsed=$(($(date +%s) - started))
echo "[windows build] version: $described"
echo "[windows build] folder: $dist"
echo "[windows build] zip:    $dist.zip ($(du -h "$dist.zip" | cut -f1))"
for f in "${installers[@]}"; do echo "[windows build] installer: $f ($(du -h "$f" | cut -f1))"; done
echo "[windows build] done in $((elapsed / 60)) min $((elapsed % 60)) s"
