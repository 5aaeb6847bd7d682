#!/usr/bin/env bash
# Keeps the folders layered: a source file may include its own folder and the
# folders below it, never one above. The order is written once, here, bottom
# first. The converter stands on common/ alone and shares nothing with the
# renderer; tests/, bench/ and fuzz/ stand above everything.
#
#   scripts/check-layers.sh [ROOT]     exit 0 when every include points down
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"

renderer_layers=(
  common
  renderer/platform
  renderer/base
  renderer/textures
  renderer/geometry
  renderer/render
  renderer/script
  renderer/app
)
converter_layers=(
  common
  converter
)

# The toolkit's and the display's headers stay inside the platform folder.
toolkit_pattern='#[[:space:]]*include[[:space:]]*<(FL|X11)/'

failures=0

# check_chain LAYER...: each folder of the chain against those before it.
check_chain() {
  local layers=("$@")
  local i j
  for ((i = 0; i < ${#layers[@]}; i++)); do
    local folder="${layers[i]}"
    local allowed=("${layers[@]:0:i+1}")
    while IFS=: read -r file line text; do
      local target
      target=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$text")
      local target_folder="${target%/*}"
      [[ "$target" == */* ]] || continue # a file beside it, by its bare name
      local ok=0
      for ((j = 0; j < ${#allowed[@]}; j++)); do
        if [[ "$target_folder" == "${allowed[j]}" ]]; then
          ok=1
          break
        fi
      done
      if ((ok == 0)); then
        echo "$file:$line: includes \"$target\", which is not below $folder"
        failures=$((failures + 1))
      fi
    done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
      $(find "$folder" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) | sort) /dev/null || true)
  done
}

check_chain "${renderer_layers[@]}"
check_chain "${converter_layers[@]}"

while IFS= read -r hit; do
  echo "$hit: toolkit header outside renderer/platform"
  failures=$((failures + 1))
done < <(grep -rnE "$toolkit_pattern" common renderer converter --include='*.h' --include='*.cpp' |
  grep -v '^renderer/platform/' || true)

# Every source folder must have its place in a chain.
for folder in $(find common renderer converter -type f \( -name '*.h' -o -name '*.cpp' \) -printf '%h\n' | sort -u); do
  if [[ ! " ${renderer_layers[*]} ${converter_layers[*]} " == *" $folder "* ]]; then
    echo "$folder: a source folder with no place in the layer order of $0"
    failures=$((failures + 1))
  fi
done

if ((failures > 0)); then
  echo "check-layers: $failures include(s) against the layer order" >&2
  exit 1
fi
echo "check-layers: every include points down"
