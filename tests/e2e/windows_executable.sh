#!/usr/bin/env bash
# The Windows program as shipped: a 64-bit executable of the GUI subsystem (no console
# window), version resource 3.0.0.22, the program's icon and a manifest, and no DLL beyond
# the system's own (Qt and the other libraries are linked in).
set -euo pipefail
exe=$1
triplet=x86_64-w64-mingw32
for tool in "$triplet-objdump" "$triplet-windres"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
fail() { echo "FAIL: $*" >&2; exit 1; }

headers=$("$triplet-objdump" -p "$exe")
grep -qE '^Magic[[:space:]]+020b' <<<"$headers" || fail "not a 64-bit (PE32+) executable"
grep -qE '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not of the GUI subsystem"

resources=$("$triplet-windres" -i "$exe" -O rc)
grep -q 'FILEVERSION 3, 0, 0, 22' <<<"$resources" || fail "no version resource 3.0.0.22"
grep -q 'PRODUCTVERSION 3, 0, 0, 22' <<<"$resources" || fail "no product version 3.0.0.22"
grep -q 'RT_GROUP_ICON' <<<"$resources" || fail "no icon"
grep -q 'RT_MANIFEST' <<<"$resources" || fail "no manifest"

# Every DLL it loads must be one Windows has: none of Qt, MinGW, libcurl or libzip.
system_dlls='advapi32|authz|bcrypt|comdlg32|crypt32|d3d11|d3d9|dwmapi|dwrite|dxgi|gdi32|imm32|iphlpapi|kernel32|msvcrt|netapi32|normaliz|ole32|oleaut32|secur32|setupapi|shcore|shell32|shlwapi|user32|userenv|uxtheme|version|winmm|wldap32|ws2_32|wtsapi32|api-ms-win-[a-z0-9-]+'
unexpected=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' \
  | sed 's/\.dll$//' | grep -vxE "$system_dlls" || true)
[ -z "$unexpected" ] || fail "it needs DLLs that Windows does not have: $unexpected"
echo "ok"
