#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, when missing.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libjpeg-dev libpng-dev zlib1g-dev libtiff-dev libx11-dev libxext-dev libxtst-dev
      libgtk-3-dev libusb-1.0-0-dev umockdev libumockdev-dev
      xvfb xauth x11-utils imagemagick ffmpeg
      python3 python3-numpy python3-pytest python3-pip python3-venv
      libopencv-dev ccache)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
