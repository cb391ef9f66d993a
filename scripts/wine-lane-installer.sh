# The installer and its uninstaller on Wine, in a prefix made afresh for them:
# part of the Windows lane, sourced by scripts/wine-lane.sh after its x86 run.
# Uses the lane's root, lane, shots, wine32, wineserver, fail, run_program,
# make_prefix and windows_path.
#
# A fake player folder recorded as the player records it (the default value
# of HKCU\Software\Winamp); the installer run silently without /D= must find
# it. Then: the DLL there, byte for byte the built one, and the uninstall
# entry; a folder without the player refused; the x86 host loading the
# installed DLL; the uninstaller run silently, leaving the player's folder as
# it was, the settings file kept byte for byte. Once more with /D= naming
# another player folder, where a process holds the DLL loaded first, as the
# running player does: neither the installer nor the uninstaller may then go
# on. Last, a picture of the installer's first page.

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build/win32/CMakeCache.txt")
setup="$root/build/win32/quarrow-$version-setup.exe"
built_dll="$root/build/win32/src/out_quarrow3.dll"
built_verify="$root/build/win32/tools/verify/quarrow-verify.exe"
prefix_install="$root/build/win32/install-prefix"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quarrow'
rm -rf "$prefix_install"
make_prefix "$prefix_install" "$wine32" win32

# install_run log program args...: runs a Windows program in the install
# prefix and waits until every process it started has ended (the uninstaller
# runs from a copy of itself); returns the program's exit code.
# install_run_alone: the same without waiting for other processes.
install_run_alone() {
  local log=$1
  shift
  WINEPREFIX="$prefix_install" timeout 300 "$wine32" "$@" >"$log" 2>&1
}
install_run() {
  local rc=0
  install_run_alone "$@" || rc=$?
  WINEPREFIX="$prefix_install" timeout 120 "$wineserver" -w || true
  return "$rc"
}

# hold_start dll / hold_stop: a process keeps the DLL loaded, as the running
# player does, until its standard input ends.
hold_start() {
  rm -f "$lane/hold.fifo"
  mkfifo "$lane/hold.fifo"
  WINEPREFIX="$prefix_install" timeout 300 "$wine32" "$root/build/win32/tests/windows/quarrow-hold.exe" "$1" \
    <"$lane/hold.fifo" >"$lane/install-hold.log" 2>&1 &
  hold_pid=$!
  exec 8>"$lane/hold.fifo"
  for _ in $(seq 1 300); do
    grep -q '^loaded' "$lane/install-hold.log" && return 0
    kill -0 "$hold_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "the DLL could not be held loaded (see $lane/install-hold.log)"
  hold_stop
  return 1
}
hold_stop() {
  exec 8>&-
  wait "$hold_pid" || true
  rm -f "$lane/hold.fifo"
}

# A player folder: the player's program (any file of that name will do) and
# its INI file, which holds our settings.
make_player() {
  mkdir -p "$1"
  cp "$root/build/win32/tests/windows/quarrow-winhost.exe" "$1/winamp.exe"
  printf '[Winamp]\r\nskin=Default\r\n[Quarrow]\r\nlogging_enabled=1\r\noutput_buffer_cnt=3\r\n' >"$1/winamp.ini"
  (cd "$1" && find . | sort) >"$1.before"
}

# entry_value name: "TYPE|data" of a value of the uninstall entry that
# $lane/install-entry.log holds (reg query's lines: name, type, data).
entry_value() {
  awk -v name="$1" 'BEGIN { FS = "    " } { sub(/\r$/, "") } $2 == name { print $3 "|" $4 }' "$lane/install-entry.log"
}

# expect_installed folder label
expect_installed() {
  local folder=$1 label=$2
  if cmp -s "$built_dll" "$folder/Plugins/out_quarrow3.dll"; then
    echo "wine-lane: $label: Plugins\\out_quarrow3.dll is the built DLL"
  else
    fail "$label: $folder/Plugins/out_quarrow3.dll is missing or not the built DLL"
  fi
  [ -f "$folder/Plugins/quarrow-uninstall.exe" ] || fail "$label: no uninstaller in $folder/Plugins"
  cmp -s "$built_verify" "$folder/Plugins/quarrow-verify.exe" ||
    fail "$label: $folder/Plugins/quarrow-verify.exe is missing or not the built tool"
  install_run "$lane/install-entry.log" reg query "$uninstall_key" ||
    { fail "$label: no uninstall entry (see $lane/install-entry.log)"; return; }
  local expected name
  for expected in "DisplayName|REG_SZ|Quarrow output plug-in" "DisplayVersion|REG_SZ|$version" \
    "Publisher|REG_SZ|the Quarrow developers" \
    "UninstallString|REG_SZ|\"$(windows_of "$folder")\\Plugins\\quarrow-uninstall.exe\""; do
    name=${expected%%|*}
    [ "$name|$(entry_value "$name")" = "$expected" ] ||
      fail "$label: uninstall entry: $name is \"$(entry_value "$name")\", expected \"${expected#*|}\""
  done
  # The size in KiB: at least the DLL's.
  local size
  size=$(entry_value EstimatedSize)
  if [[ "$size" =~ ^REG_DWORD\|0x([0-9a-f]+)$ ]] && ((16#${BASH_REMATCH[1]} >= $(stat -c %s "$built_dll") / 1024)); then
    echo "wine-lane: $label: the uninstall entry has name, version, publisher and size ($((16#${BASH_REMATCH[1]})) KiB)"
  else
    fail "$label: uninstall entry: EstimatedSize is \"$size\""
  fi
}

# expect_uninstalled folder label: the folder as it was before the install.
expect_uninstalled() {
  local folder=$1 label=$2 failures_before=$failures
  if ! diff -u "$folder.before" <(cd "$folder" && find . | sort) >"$lane/install-leftovers.log"; then
    fail "$label: the uninstaller left the player's folder otherwise than it was (see $lane/install-leftovers.log)"
  fi
  cmp -s "$folder/winamp.ini" <(printf '[Winamp]\r\nskin=Default\r\n[Quarrow]\r\nlogging_enabled=1\r\noutput_buffer_cnt=3\r\n') ||
    fail "$label: the settings file changed"
  if install_run "$lane/install-entry.log" reg query "$uninstall_key"; then
    fail "$label: the uninstall entry is still there"
  fi
  [ "$failures" -ne "$failures_before" ] || echo "wine-lane: $label: uninstalled, the settings file kept"
}

# The Windows path of a folder in the install prefix's drive C.
windows_of() {
  local relative=${1#"$prefix_install/drive_c/"}
  echo "C:\\${relative//\//\\}"
}

player="$prefix_install/drive_c/Games/Winamp Player"
make_player "$player"
install_run "$lane/install-reg.log" reg add 'HKCU\Software\Winamp' /ve /d "$(windows_of "$player")" /f ||
  fail "the player's registry value could not be written (see $lane/install-reg.log)"

rc=0
install_run "$lane/install-setup.log" "$setup" /S || rc=$?
if [ "$rc" -eq 0 ]; then
  expect_installed "$player" "silent install into the player's recorded folder"
else
  fail "the silent install exited with $rc"
fi

# A folder with no player in it is refused, and gets nothing.
empty="$prefix_install/drive_c/Games/No Player"
mkdir -p "$empty"
rc=0
install_run "$lane/install-refused.log" "$setup" /S "/D=$(windows_of "$empty")" || rc=$?
if [ "$rc" -ne 0 ] && [ -z "$(ls -A "$empty")" ]; then
  echo "wine-lane: a folder without the player is refused (exit code $rc)"
else
  fail "the install into a folder without the player exited with $rc and left: $(ls -A "$empty")"
fi

# The player's own way in: the record of the installed DLL, from Plugins.
run_program "x86 host against the installed DLL" "$prefix_install" "$wine32" "$lane/winhost-installed-x86.log" \
  '^ALL CHECKS PASSED' "$root/build/win32/tests/windows/quarrow-winhost.exe" --only record \
  "$(windows_of "$player")\\Plugins\\out_quarrow3.dll"

# The trace log is ours and goes with the plug-in.
# quarrow-verify as installed, beside the DLL: Wine has no KS devices, so it
# lists none and a run ends on the clear "no device" line, exit code 1.
verify_tool="$(windows_of "$player")\\Plugins\\quarrow-verify.exe"
rc=0
install_run "$lane/verify-list.log" "$verify_tool" --list-devices || rc=$?
if [ "$rc" -eq 0 ] && grep -q '^  no output device found' "$lane/verify-list.log" &&
  grep -q '^  no capture device found' "$lane/verify-list.log"; then
  echo "wine-lane: quarrow-verify --list-devices finds no device"
else
  fail "quarrow-verify --list-devices exited with $rc without the no-device lines (see $lane/verify-list.log)"
fi
rc=0
install_run "$lane/verify-run.log" "$verify_tool" --seconds 1 || rc=$?
if [ "$rc" -eq 1 ] && grep -q '^quarrow-verify: no output device found' "$lane/verify-run.log"; then
  echo "wine-lane: a quarrow-verify run without devices ends on the no-device line (exit code 1)"
else
  fail "a quarrow-verify run without devices exited with $rc (see $lane/verify-run.log)"
fi

printf 'a trace\r\n' >"$player/quarrow log.txt"
rc=0
install_run "$lane/install-uninstall.log" "$player/Plugins/quarrow-uninstall.exe" /S || rc=$?
[ "$rc" -eq 0 ] || fail "the silent uninstall exited with $rc"
expect_uninstalled "$player" "silent uninstall"

# /D= names the player's folder, and wins over the recorded one.
other="$prefix_install/drive_c/Other/Winamp"
make_player "$other"
rc=0
install_run "$lane/install-setup-d.log" "$setup" /S "/D=$(windows_of "$other")" || rc=$?
if [ "$rc" -eq 0 ]; then
  expect_installed "$other" "silent install with /D="
  [ ! -e "$player/Plugins" ] || fail "the install with /D= also wrote into the recorded folder"
  # While the player holds the DLL, the installer does not replace it and the
  # uninstaller does not remove it: each asks to close the player, which in
  # silent mode is an exit code of 2. The uninstaller runs in place (_?=).
  if hold_start "$(windows_of "$other")\Plugins\out_quarrow3.dll"; then
    failures_before=$failures
    rc=0
    install_run_alone "$lane/install-in-use.log" "$setup" /S "/D=$(windows_of "$other")" || rc=$?
    [ "$rc" -eq 2 ] || fail "the install over a DLL in use exited with $rc"
    rc=0
    install_run_alone "$lane/uninstall-in-use.log" "$other/Plugins/quarrow-uninstall.exe" /S \
      "_?=$(windows_of "$other")\Plugins" || rc=$?
    [ "$rc" -eq 2 ] || fail "the uninstall of a DLL in use exited with $rc"
    hold_stop
    cmp -s "$built_dll" "$other/Plugins/out_quarrow3.dll" && [ -f "$other/Plugins/quarrow-uninstall.exe" ] &&
      install_run "$lane/install-entry.log" reg query "$uninstall_key" ||
      fail "the install did not stand after the DLL in use (see $lane/uninstall-in-use.log)"
    if [ "$failures" -eq "$failures_before" ]; then
      echo "wine-lane: a DLL in use is neither replaced nor removed (exit code 2), and the install stands"
    fi
  fi
  rc=0
  install_run "$lane/install-uninstall-d.log" "$other/Plugins/quarrow-uninstall.exe" /S || rc=$?
  [ "$rc" -eq 0 ] || fail "the silent uninstall from the /D= folder exited with $rc"
  expect_uninstalled "$other" "silent uninstall from the /D= folder"
else
  fail "the silent install with /D= exited with $rc"
fi

# The installer's first page, as a user sees it: captured from the display
# once its window is there and two captures in a row agree.
WINEPREFIX="$prefix_install" timeout 120 "$wine32" "$setup" >"$lane/install-picture.log" 2>&1 &
setup_pid=$!
title="Quarrow $version Setup"
rm -f "$lane/installer-"*.ppm
captured=""
for _ in $(seq 1 150); do
  # The window's id from its name: the caption may end in a space.
  window=$(xwininfo -root -tree | awk -v name="\"$title" 'index($0, name) { print $1; exit }')
  if [ -n "$window" ] && timeout 20 import -window "$window" "$lane/installer-new.ppm" >/dev/null 2>&1; then
    if [ -f "$lane/installer-last.ppm" ] && cmp -s "$lane/installer-new.ppm" "$lane/installer-last.ppm"; then
      captured=yes
      break
    fi
    mv "$lane/installer-new.ppm" "$lane/installer-last.ppm"
  fi
  sleep 0.2
done
WINEPREFIX="$prefix_install" timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
wait "$setup_pid" || true
if [ -n "$captured" ] && [ "$(convert "$lane/installer-new.ppm" -format %k info:)" -gt 16 ] &&
  convert "$lane/installer-new.ppm" "$shots/installer.png" >"$lane/convert.log" 2>&1; then
  echo "wine-lane: picture $shots/installer.png"
else
  fail "no picture of the installer's first page \"$title\" (see $lane/install-picture.log)"
fi
rm -f "$lane/installer-"*.ppm
