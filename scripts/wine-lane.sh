#!/usr/bin/env bash
# The Windows lane: the Windows programs on a real Win32, Wine's, headless.
#
#   bash scripts/wine-lane.sh
#
# 64-bit, always: quarrow-winhost against build/win64's out_quarrow3.dll, and
# sim's conformance tests built for Windows (sim_conformance.exe). The host
# drives the real settings dialog and status window; it and
# quarrow-status-picture save pictures of both windows, which become
# build/wine-lane/screenshots/settings.png and status.png.
# quarrow-version-check (x64) reads the version resource of both DLLs.
# x86, where the kernel runs 32-bit programs and wine32 can be installed:
# quarrow-winhost (i686) against the product DLL, build/win32's, then the
# installer and uninstaller (scripts/wine-lane-installer.sh), whose first page
# becomes build/wine-lane/screenshots/installer.png. Elsewhere one line each
# says why they were skipped.
#
# A program passes only when it exits 0 and its own last words say so
# ("ALL CHECKS PASSED", GoogleTest's "[  PASSED  ]"): Wine can exit 0 having
# run nothing. Output goes to files under build/wine-lane/, never through a
# pipe (Wine's background processes would hold it open); every Wine call runs
# under `timeout`. The Wine prefixes live under the build folders and are
# reused while they stay complete.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

lane="$root/build/wine-lane"
mkdir -p "$lane"
export WINEDEBUG=-all
# No Mono or Gecko installer in a fresh prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

wine_dir=$(dirname "$(dpkg -L wine64 | grep -m 1 '/wine64$')")
wine64="$wine_dir/wine64"
wine32="$wine_dir/wine"
wineserver="$wine_dir/wineserver"
[ -x "$wine64" ] || { echo "wine-lane: no wine64 loader in $wine_dir" >&2; exit 1; }

failures=0
fail() {
  echo "wine-lane: FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- The x86 capability: a 32-bit program must run, then wine32 must be there.
x86_skip=""
probe_i386() {
  local dir="$lane/i386-probe"
  mkdir -p "$dir"
  # Exits with 42 through the 32-bit system call gate, and nothing else.
  printf '.globl _start\n_start:\n  movl $1, %%eax\n  movl $42, %%ebx\n  int $0x80\n' >"$dir/probe.s"
  as --32 -o "$dir/probe.o" "$dir/probe.s" && ld -m elf_i386 -static -o "$dir/probe" "$dir/probe.o" || return 2
  local rc=0
  timeout 10 "$dir/probe" || rc=$?
  [ "$rc" -eq 42 ]
}
install_wine32() {
  dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed" && return 0
  echo "wine-lane: installing wine32:i386"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  {
    $sudo dpkg --add-architecture i386 &&
      $sudo apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wine32:i386
  } >"$lane/wine32-install.log" 2>&1
}
if ! probe_i386; then
  x86_skip="this kernel does not run 32-bit x86 programs"
elif ! install_wine32; then
  x86_skip="wine32:i386 could not be installed (see $lane/wine32-install.log)"
elif [ ! -x "$wine32" ]; then
  x86_skip="wine32 is installed but $wine32 is missing"
fi

# --- Builds (no-ops when the test command built them already). The x86 DLL
# always: its version resource is read on the 64-bit side too.
cmake --preset win64 >/dev/null
cmake --build --preset win64
cmake --preset win32 >/dev/null
if [ -z "$x86_skip" ]; then
  cmake --build --preset win32 --target out_quarrow3 quarrow-winhost quarrow-hold quarrow-installer quarrow-verify
else
  cmake --build --preset win32 --target out_quarrow3
fi

# --- A display: Wine creates no window, and shows no message box, without one.
xvfb_pid=""
prefixes=()
cleanup() {
  local prefix
  for prefix in "${prefixes[@]}"; do
    WINEPREFIX="$prefix" timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
  done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

rm -f "$lane/display"
# Xvfb picks a free display number itself and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$lane/display" >"$lane/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [ -s "$lane/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
[ -s "$lane/display" ] || { echo "wine-lane: Xvfb did not start (see $lane/xvfb.log)" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$lane/display")"

# --- Prefixes: made once per build folder, with the settings a headless run needs.
wine_version=$("$wine64" --version)
make_prefix() {  # prefix loader arch
  local prefix=$1 loader=$2 arch=$3
  prefixes+=("$prefix")
  if [ -f "$prefix/.quarrow-lane" ] && [ "$(cat "$prefix/.quarrow-lane")" = "$wine_version $arch" ]; then
    return 0
  fi
  echo "wine-lane: creating the $arch prefix $prefix"
  rm -rf "$prefix"
  mkdir -p "$prefix"
  # Message boxes close in milliseconds without a window manager only when
  # Wine does not hand its windows to one; a crash exits with a backtrace
  # instead of waiting in a dialog.
  cat >"$lane/settings-$arch.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
  WINEARCH=$arch WINEPREFIX="$prefix" timeout 300 "$loader" wineboot -u >"$lane/wineboot-$arch.log" 2>&1 ||
    { echo "wine-lane: wineboot failed (see $lane/wineboot-$arch.log)" >&2; return 1; }
  WINEPREFIX="$prefix" timeout 120 "$loader" regedit /S "$(windows_path "$lane/settings-$arch.reg")" \
    >"$lane/regedit-$arch.log" 2>&1 || { echo "wine-lane: regedit failed" >&2; return 1; }
  # Everything the prefix started has ended and the registry is on disk.
  WINEPREFIX="$prefix" timeout 120 "$wineserver" -w || true
  echo "$wine_version $arch" >"$prefix/.quarrow-lane"
}

# Wine's drive Z: is the root of the Linux file system.
windows_path() {
  local path
  path=$(realpath "$1")
  echo "Z:${path//\//\\}"
}

# run_program label prefix loader log passed-pattern program args...
run_program() {
  local label=$1 prefix=$2 loader=$3 log=$4 passed=$5
  shift 5
  local rc=0 started=$SECONDS
  WINEPREFIX="$prefix" timeout 600 "$loader" "$@" >"$log" 2>"$log.stderr" || rc=$?
  if [ "$rc" -eq 0 ] && grep -q -- "$passed" "$log"; then
    echo "wine-lane: $label passed ($((SECONDS - started)) s; output in $log)"
    return 0
  fi
  echo "---- $log" >&2
  tail -n 60 "$log" >&2 || true
  echo "---- $log.stderr" >&2
  tail -n 20 "$log.stderr" >&2 || true
  if [ "$rc" -eq 0 ]; then
    fail "$label exited 0 without saying that it passed"
  else
    fail "$label exited with $rc"
  fi
}

# --- 64-bit: the x64 DLL through our host, and sim's conformance tests.
prefix64="$root/build/win64/wine-prefix"
make_prefix "$prefix64" "$wine64" win64
win64="$root/build/win64"
shots="$lane/screenshots"
rm -rf "$shots"
mkdir -p "$shots"
run_program "x64 host against build/win64's out_quarrow3.dll" "$prefix64" "$wine64" "$lane/winhost-x64.log" \
  '^ALL CHECKS PASSED' "$win64/tests/windows/quarrow-winhost.exe" --pictures "$(windows_path "$shots")" \
  "$(windows_path "$win64/src/out_quarrow3.dll")"
run_program "the status window of a playing engine (x64)" "$prefix64" "$wine64" "$lane/status-picture-x64.log" \
  '^ALL CHECKS PASSED' "$win64/tests/windows/quarrow-status-picture.exe" "$(windows_path "$shots")"
for picture in settings status; do
  if [ -f "$shots/$picture.bmp" ] && convert "$shots/$picture.bmp" "$shots/$picture.png" >"$lane/convert.log" 2>&1; then
    rm -f "$shots/$picture.bmp"
    echo "wine-lane: picture $shots/$picture.png"
  else
    fail "no picture $shots/$picture.png (see $lane/convert.log)"
  fi
done
if [ -f "$win64/tests/windows/sim_conformance.exe" ]; then
  run_program "sim's conformance tests on Wine (x64)" "$prefix64" "$wine64" "$lane/conformance-x64.log" \
    '^\[  PASSED  \] [0-9]* test' "$win64/tests/windows/sim_conformance.exe"
else
  fail "$win64/tests/windows/sim_conformance.exe was not built"
fi

# The version resource of both DLLs, read through the system's version API.
run_program "the version resources of both DLLs (x64)" "$prefix64" "$wine64" "$lane/version-x64.log" \
  '^ALL CHECKS PASSED' "$win64/tests/windows/quarrow-version-check.exe" \
  "$(windows_path "$root/build/win32/src/out_quarrow3.dll")" "$(windows_path "$win64/src/out_quarrow3.dll")"

# --- x86: the product DLL itself, under the 32-bit Wine, then its installer.
if [ -n "$x86_skip" ]; then
  echo "wine-lane: x86 run skipped: $x86_skip"
  # wine64 alone starts no 32-bit program, and says so only in its debug output.
  echo "wine-lane: installer run skipped (the installer is a 32-bit program): $x86_skip"
else
  prefix32="$root/build/win32/wine-prefix"
  make_prefix "$prefix32" "$wine32" win32
  win32="$root/build/win32"
  run_program "x86 host against the product DLL" "$prefix32" "$wine32" "$lane/winhost-x86.log" \
    '^ALL CHECKS PASSED' "$win32/tests/windows/quarrow-winhost.exe" "$(windows_path "$win32/src/out_quarrow3.dll")"
  source scripts/wine-lane-installer.sh
fi

if [ "$failures" -ne 0 ]; then
  echo "wine-lane: $failures failed" >&2
  exit 1
fi
echo "wine-lane: all passed"
