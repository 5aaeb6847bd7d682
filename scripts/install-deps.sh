#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only those
# that are missing; uses sudo when not run as root.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  parallel
)
if [ "${1:-}" != "--no-gui" ]; then
  packages+=(libfltk1.3-dev fluid xvfb xauth fonts-liberation2 imagemagick)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
