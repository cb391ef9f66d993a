#!/usr/bin/env bash
# Refreshes the pictures the README shows, the plug-in's windows and the
# installer's first page:
# runs the Windows lane, which saves them (build/wine-lane/screenshots/), and
# copies them to docs/.
#
#   bash scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/wine-lane.sh
mkdir -p docs
for picture in settings status installer; do
  # The installer's picture needs the x86 run, which the lane may skip.
  if [ "$picture" = installer ] && [ ! -f build/wine-lane/screenshots/installer.png ]; then
    echo "screenshots: docs/installer.png kept: the lane skipped the installer"
    continue
  fi
  cp "build/wine-lane/screenshots/$picture.png" "docs/$picture.png"
  echo "screenshots: docs/$picture.png"
done
