#!/usr/bin/env bash
# The product's binary contract: each Windows DLL (x86, the product, and x64)
# is a PE for its machine, exports the undecorated winampGetOutModule and
# needs no DLL that a host machine may lack; the installer and the release
# archive of the version CMake has exist and hold the x86 DLL and
# quarrow-verify.exe (an x86 program needing no toolchain DLL), byte for byte,
# the archive with its licence and text; the Linux library exports that one
# name alone.
set -euo pipefail
cd "$(dirname "$0")/.."

so=build/linux/src/out_quarrow3.so
fail() { echo "check-binaries: $*" >&2; exit 1; }

# check_imports path objdump: the PE needs no DLL beyond the system's own.
check_imports() {
  local file=$1 objdump=$2 imports dep
  imports=$("$objdump" -p "$file" | grep 'DLL Name:' | awk '{print tolower($3)}' | sort -u)
  for dep in $imports; do
    case "$dep" in
      kernel32.dll|user32.dll|shlwapi.dll|msvcrt.dll|setupapi.dll|advapi32.dll|gdi32.dll|comctl32.dll|api-ms-win-*) ;;
      *) fail "$file depends on $dep, which a user's machine may not have" ;;
    esac
  done
}

# check_dll path objdump format architecture
check_dll() {
  local dll=$1 objdump=$2 format=$3 architecture=$4
  [ -f "$dll" ] || fail "$dll is missing"
  local header exports
  header=$("$objdump" -f "$dll")
  grep -q "file format $format\$" <<<"$header" || fail "$dll is not $format: $header"
  grep -q "architecture: $architecture," <<<"$header" || fail "$dll is not for $architecture: $header"
  exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
  grep -Eq '\] winampGetOutModule$' <<<"$exports" || fail "$dll does not export winampGetOutModule: $exports"
  check_imports "$dll" "$objdump"
  echo "check-binaries: $dll is $format ($architecture) and exports winampGetOutModule"
}

check_dll build/win32/src/out_quarrow3.dll i686-w64-mingw32-objdump pei-i386 i386
check_dll build/win64/src/out_quarrow3.dll x86_64-w64-mingw32-objdump pei-x86-64 i386:x86-64

# quarrow-verify.exe: an x86 console program that runs from any folder.
check_tool() {
  local exe=build/win32/tools/verify/quarrow-verify.exe header
  [ -f "$exe" ] || fail "$exe is missing"
  header=$(i686-w64-mingw32-objdump -f "$exe")
  grep -q "file format pei-i386\$" <<<"$header" || fail "$exe is not pei-i386: $header"
  check_imports "$exe" i686-w64-mingw32-objdump
  echo "check-binaries: $exe is pei-i386 and needs only system DLLs"
}
check_tool

# check_package: the installer and the archive of build/win32.
check_package() {
  local version setup zip dll=build/win32/src/out_quarrow3.dll verify=build/win32/tools/verify/quarrow-verify.exe
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win32/CMakeCache.txt)
  [ -n "$version" ] || fail "build/win32 has no project version"
  setup=build/win32/quarrow-$version-setup.exe
  zip=build/win32/quarrow-$version-win32.zip
  [ -f "$setup" ] || fail "$setup is missing"
  [ -f "$zip" ] || fail "$zip is missing"
  local inside=build/win32/package-check
  rm -rf "$inside"
  mkdir -p "$inside"
  7z x -y -o"$inside/setup" "$setup" Plugins/out_quarrow3.dll >"$inside/7z.log" 2>&1 ||
    fail "$setup cannot be opened: $(tail -n 3 "$inside/7z.log")"
  cmp -s "$dll" "$inside/setup/Plugins/out_quarrow3.dll" || fail "$setup does not hold $dll"
  7z x -y -o"$inside/setup" "$setup" Plugins/quarrow-verify.exe >"$inside/7z.log" 2>&1 ||
    fail "$setup cannot be opened: $(tail -n 3 "$inside/7z.log")"
  cmp -s "$verify" "$inside/setup/Plugins/quarrow-verify.exe" || fail "$setup does not hold $verify"
  unzip -q "$zip" -d "$inside/zip" || fail "$zip cannot be opened"
  local top=$inside/zip/quarrow-$version-win32
  cmp -s "$dll" "$top/out_quarrow3.dll" || fail "$zip does not hold $dll"
  cmp -s "$verify" "$top/quarrow-verify.exe" || fail "$zip does not hold $verify"
  grep -q '^MIT License' "$top/LICENSE" || fail "$zip has no LICENSE"
  [ -s "$top/README.txt" ] || fail "$zip has no README.txt"
  echo "check-binaries: $setup and $zip hold $dll and $verify"
}
check_package

[ -f "$so" ] || fail "$so is missing"
dynamic=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -v '^_' | sort -u)
[ "$dynamic" = "winampGetOutModule" ] || fail "$so exports more or less than winampGetOutModule: $dynamic"
echo "check-binaries: $so exports winampGetOutModule only"
