#!/usr/bin/env bash
# Builds everything and runs every test: the suite plain, under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer, the
# Windows DLLs, the installer and the release archive with their binary
# checks, and the Windows lane: the Windows programs and the installer under
# Wine (scripts/wine-lane.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

for preset in linux asan tsan win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
# The release archive (the win32 build made the installer).
cpack --config build/win32/CPackConfig.cmake >/dev/null
bash scripts/check-binaries.sh

for preset in linux asan tsan; do
  echo "== tests: $preset"
  ctest --preset "$preset"
done

echo "== tests: Windows lane (Wine)"
bash scripts/wine-lane.sh

# The fuzz targets keep building and running: a short smoke of each.
echo "== fuzz smoke"
bash scripts/fuzz.sh 15
