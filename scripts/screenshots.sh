#!/usr/bin/env bash
# Refreshes the pictures of the plug-in's windows that the README shows:
# runs the Windows lane, which saves them (build/wine-lane/screenshots/), and
# copies them to docs/.
#
#   bash scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/wine-lane.sh
mkdir -p docs
for picture in settings status; do
  cp "build/wine-lane/screenshots/$picture.png" "docs/$picture.png"
  echo "screenshots: docs/$picture.png"
done
