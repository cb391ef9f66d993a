#!/usr/bin/env bash
# Installs the Debian packages the project builds with, and only those that
# are missing: apt-get runs only when something is.
set -euo pipefail

packages=(
  cmake
  ninja-build
  g++
  googletest            # sources built with each build's own flags
  libbenchmark-dev
  nlohmann-json3-dev    # sim reads machine descriptions in JSON
  libsndfile1-dev       # quarrow-play reads audio files and writes test tracks
  libcli11-dev          # quarrow-play's command line
  g++-mingw-w64-i686    # the Windows x86 product build
  binutils-mingw-w64-i686
  g++-mingw-w64-x86-64  # the Windows x64 build that runs under Wine
  binutils-mingw-w64-x86-64
  wine64                # a real Win32 for the Windows lane
  xvfb                  # a display for Wine's windows and message boxes
  imagemagick           # pictures of windows
  x11-utils             # xwininfo: finds the installer's window for its picture
  nsis                  # makensis: the Windows installer
  p7zip-full            # check-binaries looks inside the installer
  unzip                 # ... and inside the release archive
  clang                 # the fuzz targets: libFuzzer with its sanitizers
  libclang-rt-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
