#!/usr/bin/env bash
# Builds the libraries of the Windows program from Debian's own source packages, static, for
# x86_64-w64-mingw32 (posix threads): libdeflate, libzip, libcurl (Schannel), libsodium and
# Qt 6 base (Widgets, with the offscreen platform plugin importable). zlib is Debian's binary
# package libz-mingw-w64-dev.
#
#   scripts/windows-libs.sh            builds when needed; prints the prefix as its last line
#
# The result is cached outside the work tree in ~/.cache/morvane-update/windows-libs/<key>
# (MORVANE_CACHE_DIR moves it), where the key is a hash of the source versions, the cross
# compiler's version, this script and the toolchain file: a later run finds the prefix and
# builds nothing. MORVANE_JOBS caps the parallel compile jobs (default: every core).
#
# The sources come through `apt-get source` with a sources list and state folders of this
# script's own; the system's apt configuration is only read (the archive's URI from its
# deb822 sources file), never changed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/setup.sh
morvane_install_packages "${MORVANE_WINDOWS_PACKAGES[@]}"

triplet=x86_64-w64-mingw32
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${MORVANE_JOBS:-$(nproc)}
cache=${MORVANE_CACHE_DIR:-$HOME/.cache/morvane-update}/windows-libs
mkdir -p "$cache"
packages=(libdeflate libzip curl libsodium qt6-base cpp-httplib)

# One build at a time per cache; a second caller waits and then finds the result.
exec 9>"$cache/.lock"
flock 9

# --- apt of our own ---------------------------------------------------------------------
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" \
  "$apt_dir/preferences.d"
sources_file=/etc/apt/sources.list.d/debian.sources
[ -r "$sources_file" ] || { echo "windows-libs: $sources_file is missing" >&2; exit 1; }
# One deb-src line per stanza of the system's deb822 file: its URIs, suites and components.
awk '
  function flush() {
    if (uris != "" && suites != "") {
      n = split(uris, u, " "); m = split(suites, s, " ")
      for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
        printf "deb-src [signed-by=%s] %s %s %s\n", key, u[i], s[j], comps
    }
    uris = ""; suites = ""; comps = "main"; key = "/usr/share/keyrings/debian-archive-keyring.gpg"
  }
  BEGIN { flush() }
  /^[[:space:]]*$/ { flush(); next }
  /^#/ { next }
  /^URIs:/ { sub(/^URIs:[[:space:]]*/, ""); uris = $0 }
  /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
  /^Components:/ { sub(/^Components:[[:space:]]*/, ""); comps = $0 }
  /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); key = $0 }
  END { flush() }
' "$sources_file" >"$apt_dir/sources.list"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::Etc::PreferencesParts=$apt_dir/preferences.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=1"
)
apt-get "${apt_opts[@]}" update -qq >"$apt_dir/update.log" 2>&1 \
  || { cat "$apt_dir/update.log" >&2; exit 1; }

# The .dsc each package would be fetched from names its version; no download yet.
apt-get "${apt_opts[@]}" source --print-uris "${packages[@]}" 2>/dev/null \
  | awk '{ gsub(/\x27/, "") } $1 ~ /\.dsc$/ { n = split($1, p, "/"); print p[n] }' \
  | sort >"$apt_dir/dsc-names"
[ "$(wc -l <"$apt_dir/dsc-names")" -eq "${#packages[@]}" ] \
  || { echo "windows-libs: not every source package was found:" >&2; cat "$apt_dir/dsc-names" >&2; exit 1; }

key=$( {
  cat "$apt_dir/dsc-names"
  dpkg-query -W -f='${Package} ${Version}\n' libz-mingw-w64-dev qt6-base-dev-tools
  "$triplet-g++-posix" --version | head -n 1
  "$triplet-gcc-posix" -dumpfullversion
  sha256sum "$root/scripts/windows-libs.sh" "$toolchain" | cut -d' ' -f1
} | sha256sum | cut -c1-16)
prefix=$cache/$key
if [ -f "$prefix/.complete" ]; then
  echo "windows-libs: cached ($(tr '\n' ' ' <"$apt_dir/dsc-names"))"
  echo "$prefix"
  exit 0
fi

start=$(date +%s)
work=$cache/work-$key
# Built in place (the .pc files name their prefix); the marker comes last.
stage=$prefix
rm -rf "$work" "$stage"
mkdir -p "$work/src" "$stage"
logs=$work/logs
mkdir -p "$logs"

echo "windows-libs: fetching $(tr '\n' ' ' <"$apt_dir/dsc-names")"
(cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only -qq "${packages[@]}") \
  >"$logs/fetch.log" 2>&1 || { cat "$logs/fetch.log" >&2; exit 1; }
for dsc in "$work"/src/*.dsc; do
  # Debian's patches applied (for curl, the security fixes). The signatures of the source
  # packages are checked by apt through the archive's signed index.
  (cd "$work/src" && dpkg-source --no-check -x "$(basename "$dsc")") >>"$logs/unpack.log" 2>&1 \
    || { cat "$logs/unpack.log" >&2; exit 1; }
done
srcdir() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1; }

cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DMORVANE_WINDOWS_PREFIX="$stage"
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_CROSSCOMPILING_EMULATOR=)

build_libdeflate() {
  local s
  s=$(srcdir libdeflate)
  # Its Makefile derives AR from CC, which the -posix suffix defeats.
  make -C "$s" -j "$1" CC="$triplet-gcc-posix" AR="$triplet-ar" DISABLE_SHARED=1 \
    PREFIX="$stage" install
  # It installs libdeflatestatic.lib while its .pc says -ldeflate.
  cp "$stage/lib/libdeflatestatic.lib" "$stage/lib/libdeflate.a"
}

build_libzip() {
  local s
  s=$(srcdir libzip)
  cmake -S "$s" -B "$work/build-libzip" "${cmake_cross[@]}" \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  cmake --build "$work/build-libzip" -j "$1"
  cmake --install "$work/build-libzip"
  # Its package configuration names ZLIB::ZLIB without looking for zlib first.
  local config="$stage/lib/cmake/libzip/libzip-config.cmake"
  { printf 'include(CMakeFindDependencyMacro)\nfind_dependency(ZLIB)\n'; cat "$config"; } >"$config.new"
  mv "$config.new" "$config"
}

build_curl() {
  local s
  s=$(srcdir curl)
  cmake -S "$s" -B "$work/build-curl" "${cmake_cross[@]}" \
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DENABLE_UNICODE=ON \
    -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF
  cmake --build "$work/build-curl" -j "$1"
  cmake --install "$work/build-curl"
}

build_libsodium() {
  local s
  s=$(srcdir libsodium)
  # Debian's source carries no generated configure script.
  (cd "$s" && autoreconf -fi)
  mkdir -p "$work/build-libsodium"
  (cd "$work/build-libsodium" && "$s/configure" --host="$triplet" --prefix="$stage" \
    --disable-shared --enable-static --disable-dependency-tracking \
    CC="$triplet-gcc-posix" CFLAGS="-O2")
  make -C "$work/build-libsodium" -j "$1"
  make -C "$work/build-libsodium" install
}

build_qt() {
  local s
  s=$(srcdir qtbase-everywhere-src)
  [ -n "$s" ] || s=$(srcdir qt6-base)
  # Debian's moc, rcc and uic of the same version serve as the host tools. Bundled third-party
  # libraries, none from the system. Debian's tarball lacks wintab.h, hence no tablet events.
  # Only what the program and its tests use is configured. Its windows are plain widgets
  # (labels, buttons, check boxes, line and plain-text edits, a list, a progress bar, message
  # boxes): no graphics view, style sheets, tray icon, MDI, dock widgets, status bar, splitter,
  # calendar or date editors, file, colour, font or progress dialogs, nor the other widgets it
  # never shows; no Vulkan, JPEG, GIF or ICO reader (its pictures are PNG), PDF writer, Markdown
  # or ODF text formats; no MIME database, processes, file watching, shared memory, time zones
  # or extra calendars. On although unused, since 6.4 does not build without them: OpenGL (the
  # Windows platform plugin), the main window with its tool and menu bars (Widgets), combo and
  # spin boxes, tabs, table and tree views and the input dialog (the windowsvista style), the
  # file system model (Widgets' header) and regular expressions (configure). Direct2D stays as
  # well, for the DirectWrite font engine of the Windows font database; only its platform
  # plugin, which nothing loads, is left out. The Fusion style stays: the offscreen platform of
  # the tests asks for it. Compiled for size (-Os, QtCore and QtGui too, which otherwise get
  # -O3): a smaller program and a shorter build, and nothing in a few plain windows waits on
  # the speed of Qt's code.
  cmake -S "$s" -B "$work/build-qt" "${cmake_cross[@]}" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_testlib=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF \
    -DFEATURE_optimize_size=ON \
    -DFEATURE_freetype=ON -DFEATURE_fontconfig=OFF -DFEATURE_icu=OFF \
    -DINPUT_opengl=desktop -DFEATURE_direct2d1_1=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF \
    -DFEATURE_pdf=OFF -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF \
    -DFEATURE_textodfwriter=OFF -DFEATURE_zstd=OFF \
    -DFEATURE_graphicsview=OFF -DFEATURE_graphicseffect=OFF -DFEATURE_style_stylesheet=OFF \
    -DFEATURE_systemtrayicon=OFF -DFEATURE_mdiarea=OFF -DFEATURE_dockwidget=OFF \
    -DFEATURE_statusbar=OFF -DFEATURE_sizegrip=OFF -DFEATURE_splitter=OFF -DFEATURE_toolbox=OFF \
    -DFEATURE_calendarwidget=OFF -DFEATURE_datetimeedit=OFF -DFEATURE_filedialog=OFF \
    -DFEATURE_colordialog=OFF -DFEATURE_fontdialog=OFF -DFEATURE_progressdialog=OFF \
    -DFEATURE_errormessage=OFF -DFEATURE_wizard=OFF -DFEATURE_fontcombobox=OFF \
    -DFEATURE_lcdnumber=OFF -DFEATURE_dial=OFF -DFEATURE_keysequenceedit=OFF \
    -DFEATURE_commandlinkbutton=OFF -DFEATURE_splashscreen=OFF -DFEATURE_textbrowser=OFF \
    -DFEATURE_syntaxhighlighter=OFF -DFEATURE_completer=OFF -DFEATURE_fscompleter=OFF \
    -DFEATURE_whatsthis=OFF -DFEATURE_tablewidget=OFF -DFEATURE_treewidget=OFF \
    -DFEATURE_columnview=OFF -DFEATURE_datawidgetmapper=OFF -DFEATURE_undoview=OFF \
    -DFEATURE_undogroup=OFF -DFEATURE_identityproxymodel=OFF -DFEATURE_transposeproxymodel=OFF \
    -DFEATURE_concatenatetablesproxymodel=OFF -DFEATURE_movie=OFF -DFEATURE_picture=OFF \
    -DFEATURE_imageformat_ppm=OFF -DFEATURE_imageformat_xbm=OFF -DFEATURE_desktopservices=OFF \
    -DFEATURE_mimetype=OFF -DFEATURE_process=OFF -DFEATURE_filesystemwatcher=OFF \
    -DFEATURE_sharedmemory=OFF -DFEATURE_systemsemaphore=OFF -DFEATURE_timezone=OFF \
    -DFEATURE_jalalicalendar=OFF -DFEATURE_islamiccivilcalendar=OFF -DFEATURE_commandlineparser=OFF
  cmake --build "$work/build-qt" -j "$1"
  cmake --install "$work/build-qt"
}

build_httplib() {
  # Header-only for Windows: the local status service of the tests runs under Wine too.
  local s
  s=$(srcdir cpp-httplib)
  install -D -m644 "$s/httplib.h" "$stage/include/httplib.h"
  local version
  version=$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$s/httplib.h")
  mkdir -p "$stage/lib/pkgconfig"
  cat >"$stage/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$stage
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (header only)
Version: $version
Cflags: -I\${includedir} -D_WIN32_WINNT=0x0A00
Libs: -lws2_32 -lcrypt32
PC
}

# Qt is by far the longest: it gets every core from its start to its end. The small ones run
# beside it, each with as many jobs, at the lowest priority: they take what Qt leaves idle
# (its configure step runs on one core) and never hold Qt below every core once they are done.
declare -A pids
( SECONDS=0; build_qt "$jobs" >"$logs/qt.log" 2>&1; echo "$SECONDS" >"$logs/qt.seconds" ) &
pids[qt]=$!
for lib in libdeflate libzip curl libsodium httplib; do
  ( renice -n 19 -p "$BASHPID" >/dev/null; SECONDS=0
    "build_$lib" "$jobs" >"$logs/$lib.log" 2>&1; echo "$SECONDS" >"$logs/$lib.seconds" ) &
  pids[$lib]=$!
done
failed=()
for lib in "${!pids[@]}"; do
  wait "${pids[$lib]}" || failed+=("$lib")
done
if [ "${#failed[@]}" -gt 0 ]; then
  for lib in "${failed[@]}"; do
    echo "windows-libs: $lib failed; the end of $logs/$lib.log:" >&2
    tail -n 40 "$logs/$lib.log" >&2
  done
  exit 1
fi

for lib in qt libdeflate libzip curl libsodium httplib; do
  echo "windows-libs: $lib took $(cat "$logs/$lib.seconds") s"
done
cp "$apt_dir/dsc-names" "$stage/SOURCES"
touch "$stage/.complete"
rm -rf "$work"
echo "windows-libs: built in $(( $(date +%s) - start )) s"
echo "$prefix"
