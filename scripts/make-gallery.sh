#!/usr/bin/env bash
# Renders the pictures of docs/gallery.md and the README's animated preview:
# one frame of every example, converted from BMP to PNG with ImageMagick's
# convert (docs/gallery/EXAMPLE.png), and every frame of the showcase made
# into an animated GIF with ffmpeg (docs/showcase.gif). Installs the Debian
# packages imagemagick and ffmpeg with the rest when they are missing
# (scripts/install-deps.sh).
# Usage: scripts/make-gallery.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# The example and the frame of it that the gallery shows.
gallery=(
  "sphere 5"
  "showcase 0"
  "mesh 7"
  "vases 6"
  "city 0"
  "shadows 4"
)

scripts/install-deps.sh imagemagick ffmpeg
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target zym3d
zym3d=$PWD/build/renderer/app/zym3d

work=$(mktemp -d "${TMPDIR:-/tmp}/zym3d-gallery-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Renders frames FIRST to LAST of EXAMPLE in a copy of its folder and
# prints the names of the frames written, one a line.
render() {
  local example=$1 first=$2 last=$3
  rm -rf "${work:?}/$example"
  cp -r "examples/$example" "$work/$example"
  rm -f "$work/$example"/*.bsp
  "$zym3d" --batch -C "$work/$example" --first-frame "$first" --last-frame "$last" >"$work/$example.log"
  sed -n 's/^Rendering (.*)->//p' "$work/$example.log"
}

mkdir -p docs/gallery
for entry in "${gallery[@]}"; do
  read -r example frame <<<"$entry"
  name=$(render "$example" "$frame" "$frame")
  # -strip: no time stamps, so an unchanged frame gives an unchanged file.
  convert "$work/$example/$name" -strip "docs/gallery/$example.png"
  echo "docs/gallery/$example.png: frame $frame of examples/$example"
done

# The showcase's twelve frames at six a second, looping, on one palette of
# 128 colours made from all of them, without dithering (a smaller file).
mapfile -t frames < <(render showcase 0 11)
ffmpeg -loglevel error -y -framerate 6 -i "$work/showcase/showcase%02d.bmp" \
  -vf "split[a][b];[a]palettegen=max_colors=128:stats_mode=full[p];[b][p]paletteuse=dither=none" \
  -loop 0 docs/showcase.gif
echo "docs/showcase.gif: the ${#frames[@]} frames of examples/showcase"
