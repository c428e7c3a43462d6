#!/usr/bin/env bash
# Packs what a user needs to relink morvane-update.exe against a Qt of their own (Qt is under
# the LGPL and is linked in statically): the program's object files and its own libraries,
# the static libraries of libcurl, libzip, libdeflate and zlib it was linked with, and the
# exact link command, with Qt's files named through QT_PREFIX.
#
#   scripts/windows-relink-kit.sh      after scripts/build-windows.sh; writes
#                                      build-windows/morvane-update-relink-kit.tar.xz
#
# In the kit: relink.sh QT_PREFIX links morvane-update.exe again, where QT_PREFIX is a static
# Qt 6.4 (Core, Gui, Widgets, the Windows and offscreen platform plugins) built for
# x86_64-w64-mingw32 with the same layout as Qt's own install (lib/, plugins/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=$PWD/build-windows
prefix=$(sed -n 's/^MORVANE_WINDOWS_PREFIX:PATH=//p' "$dir/CMakeCache.txt")
target_dir=$dir/src/ui/CMakeFiles/morvane-update.dir
[ -f "$target_dir/link.txt" ] && [ -n "$prefix" ] \
  || { echo "windows-relink-kit: build the program first (scripts/build-windows.sh)" >&2; exit 1; }

kit=$dir/relink-kit
rm -rf "$kit"
mkdir -p "$kit/build/src/ui" "$kit/libs"

# Every file the link reads: the command itself and its response files name them, relative to
# the target's folder or absolute.
cd "$dir/src/ui"
lists=("$target_dir/link.txt" "$target_dir/objects1" "$target_dir/linkLibs.rsp")
files=$(cat "${lists[@]}" 2>/dev/null | tr -d '"' | tr ' ' '\n' | grep -v '^[-@]' \
  | grep -E '\.(obj|o|a|lib|res)$' | grep -v 'CMakeFiles/morvane-update.dir/objects.a$' | sort -u)
for f in $files; do
  case $f in
    "$prefix"/lib/libQt6*|"$prefix"/plugins/*|"$prefix"/./plugins/*|"$prefix"/lib/objects-*) ;;  # Qt: the user's own
    "$prefix"/*) mkdir -p "$kit/libs/$(dirname "${f#"$prefix"/}")"; cp "$f" "$kit/libs/${f#"$prefix"/}" ;;
    /*) mkdir -p "$kit/libs/system/$(dirname "$f")"; cp "$f" "$kit/libs/system/$f" ;;
    *) real=$(realpath -m "$f"); rel=${real#"$dir"/}
       mkdir -p "$kit/build/$(dirname "$rel")"; cp "$real" "$kit/build/$rel" ;;
  esac
done
mkdir -p "$kit/build/src/ui/CMakeFiles/morvane-update.dir"
# The link command with its absolute paths made the kit's: Qt's through QT_PREFIX, the other
# libraries' to the kit's copies.
for f in "${lists[@]}"; do
  [ -f "$f" ] || continue
  out=$kit/build/src/ui/CMakeFiles/morvane-update.dir/$(basename "$f")
  sed -e "s#$prefix/lib/libQt6#\${QT_PREFIX}/lib/libQt6#g" \
      -e "s#$prefix/\(\./\)\{0,1\}plugins/#\${QT_PREFIX}/plugins/#g" \
      -e "s#$prefix/lib/objects-#\${QT_PREFIX}/lib/objects-#g" \
      -e "s#$prefix/#\${KIT}/libs/#g" \
      -e "s#\(^\| \)/usr/x86_64-w64-mingw32/#\1\${KIT}/libs/system/usr/x86_64-w64-mingw32/#g" \
      "$f" >"$out.in"
  rm -f "$out"
done
cat >"$kit/relink.sh" <<'SH'
#!/bin/sh
# relink.sh QT_PREFIX: links morvane-update.exe again, against the static Qt in QT_PREFIX.
set -eu
QT_PREFIX=${1:?usage: relink.sh QT_PREFIX}
KIT=$(cd "$(dirname "$0")" && pwd)
export QT_PREFIX KIT
cd "$KIT/build/src/ui/CMakeFiles/morvane-update.dir"
for f in *.in; do envsubst '${QT_PREFIX} ${KIT}' <"$f" >"${f%.in}"; done
cd "$KIT/build/src/ui"
sh -e "$KIT/build/src/ui/CMakeFiles/morvane-update.dir/link.txt"
echo "linked $KIT/build/morvane-update.exe"
SH
chmod +x "$kit/relink.sh"
cp "$root/docs/windows.md" "$kit/README.md"
tar -C "$dir" -cJf "$dir/morvane-update-relink-kit.tar.xz" relink-kit
echo "$dir/morvane-update-relink-kit.tar.xz"
