#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only those
# that are missing. When nothing is missing it does nothing and needs no
# root. Otherwise it installs them as root, or through sudo; a user with
# neither is told which packages are missing and the one command to run as
# root, and the script exits 1.
#
#   scripts/install-deps.sh [PROFILE] [PACKAGE...]
#
#   (no profile)   everything: programs, window, tests, benchmarks, package, CI checks
#   --no-gui       all but the window's toolkit and display
#   --headless     only what a build with -DZYM_WINDOW=OFF -DZYM_TESTS=OFF
#                  needs: a farm's node, scripts/render-example.sh
#   --only         none of these: only the PACKAGEs named
#   PACKAGE...     more Debian packages to require besides the profile's
#
# Exit status: 0 when every package is there (already or now), 1 when some
# are missing and cannot be installed here, 2 for a wrong argument.
set -euo pipefail

# The comment above, without its marks.
usage() { sed -n '2,/^set /{/^set /d;s/^# \{0,1\}//;p}' "$0"; }

profile=all
case "${1:-}" in
--no-gui | --headless | --only)
  profile=${1#--}
  shift
  ;;
-h | --help)
  usage
  exit 0
  ;;
-*)
  echo "install-deps: unknown option $1 (see scripts/install-deps.sh --help)" >&2
  exit 2
  ;;
esac
for name in "$@"; do
  if [[ ! "$name" =~ ^[a-z0-9][a-z0-9.+-]+$ ]]; then
    echo "install-deps: '$name' is not a Debian package name" >&2
    exit 2
  fi
done

packages=()
if [ "$profile" != only ]; then
  # The programs: compiler, build tools, libpng for PNG frames and
  # textures, libjpeg-turbo's libjpeg for JPEG textures, OpenEXR for EXR
  # frames, tinyobjloader, tinygltf and lib3ds for mesh2zym's OBJ, glTF and
  # 3DS files.
  packages+=(g++ cmake make pkg-config libpng-dev libjpeg62-turbo-dev libopenexr-dev libtinyobjloader-dev
    libtinygltf-dev lib3ds-dev)
fi
if [ "$profile" = all ] || [ "$profile" = no-gui ]; then
  # The tests and benchmarks; dpkg-dev's dpkg-shlibdeps names the Debian
  # package's library dependencies.
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev parallel dpkg-dev)
  # The format check of CI.
  packages+=(clang-format)
  # The farm tests' Slurm clusters: on one machine, and of three nodes in
  # network namespaces (iproute2's ip).
  packages+=(slurm-wlm munge iproute2)
fi
if [ "$profile" = all ]; then
  # The window: its toolkit, font and display for the tests.
  packages+=(libfltk1.3-dev fluid xvfb xauth fonts-liberation2 imagemagick)
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

# What a user who cannot install says to the one who can.
command_line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
cannot_install() {
  echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
  echo "install-deps: $1; run as root:" >&2
  echo "  $command_line" >&2
  exit 1
}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || cannot_install "not root, and there is no sudo"
  # sudo may ask for a password on a terminal; without one it must not need to.
  if [ ! -t 0 ] && ! sudo -n true 2>/dev/null; then
    cannot_install "not root, and sudo needs a password that cannot be asked here"
  fi
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq || cannot_install "apt-get update failed"
# Through env: sudo would drop DEBIAN_FRONTEND from the environment.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" || cannot_install "apt-get install failed"
