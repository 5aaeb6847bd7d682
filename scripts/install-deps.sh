#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only those
# that are missing; uses sudo when not run as root.
#   scripts/install-deps.sh             everything: programs, window, tests, package
#   scripts/install-deps.sh --no-gui    all but the window's toolkit and display
#   scripts/install-deps.sh --headless  only what a build with -DZYM_WINDOW=OFF
#                                       -DZYM_TESTS=OFF needs (a farm's node)
set -euo pipefail

# The programs: compiler, build tools, libpng for PNG frames.
packages=(
  g++ cmake make pkg-config
  libpng-dev
)
if [ "${1:-}" != "--headless" ]; then
  # The tests and benchmarks; dpkg-dev's dpkg-shlibdeps names the Debian
  # package's library dependencies.
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev parallel dpkg-dev)
  # The format check of CI.
  packages+=(clang-format)
  # The farm test's one-machine Slurm cluster.
  packages+=(slurm-wlm munge)
fi
if [ "${1:-}" != "--no-gui" ] && [ "${1:-}" != "--headless" ]; then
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
