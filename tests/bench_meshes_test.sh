#!/usr/bin/env bash
# The benchmarks' mesh generators (bench/make_igea.py, bench/make_knot.py)
# write the mesh file that asc2zym makes from the same mesh, byte for byte:
# Igea from the build's export of the real scan; the subdivided head (on a
# small PLY of a few strips) and a small knot from the 3D Studio export each
# generator writes beside it, the subdivision's first midpoints and faces
# checked by hand. Their POV-Ray twins name the same counts; the
# knot's scene renders its generated mesh; bad arguments are refused.
#   bench_meshes_test.sh ASC2ZYM ZYM3D BENCH_DIR DATA_DIR
# Exit status 77 (skipped), with the reason, where python3 is missing.
set -euo pipefail
asc2zym=$1 zym3d=$2 bench=$3 data=$4

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

command -v python3 >/dev/null 2>&1 || skip "python3 is missing: the generators are Python scripts"

work=$(mktemp -d "${TMPDIR:-/tmp}/zym3d-bench-meshes-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The generators' one material, answered to asc2zym's questions (ambient,
# diffuse, specular, transparence, reflection, p, refraction, attenuation,
# colour, no texture).
printf '0.1\n0.7\n0.3\n0\n0\n20\n1\n0\n0.9 0.85 0.75\n\n' >"$work/answers.txt"

# Converts export $1 into $2, in a folder of its own (asc2zym writes its
# material.lib into the current one).
convert() {
  local dir
  dir=$(mktemp -d "$work/convert-XXXXXX")
  (cd "$dir" && "$asc2zym" "$1" "$2" <"$work/answers.txt" >log.txt 2>&1) ||
    fail "asc2zym $1: $(tail -n1 "$dir/log.txt")"
}

# Generator output $1 against asc2zym's $2.
same() { cmp -s "$1" "$2" || fail "$1 differs from asc2zym's $2 ($(cmp "$1" "$2" 2>&1 || true))"; }

# The mesh2 file $1 declares $2 vertices and normals and $3 faces.
counts() {
  if ! grep -qx " vertex_vectors { $2," "$1" || ! grep -qx " normal_vectors { $2," "$1" ||
    ! grep -qx " face_indices { $3," "$1"; then
    fail "$1 does not declare $2 vertices and $3 faces"
  fi
  [ "$(grep -c '^<' "$1")" -eq $((2 * $2 + $3)) ] || fail "$1 does not list $2 vertices and normals and $3 faces"
}

# Igea as the benchmark uses it, against the build's export of the same scan.
mkdir "$work/igea"
python3 "$bench/make_igea.py" "$data/meshes/igea.ply" "$work/igea" >"$work/igea.log"
grep -qx '134345 vertices, 268686 faces' "$work/igea.log" || fail "igea: $(cat "$work/igea.log")"
convert "$data/meshes/igea.asc" "$work/igea-asc2zym.zym"
same "$work/igea/igea.zym" "$work/igea-asc2zym.zym"
counts "$work/igea/igea_mesh2.inc" 134345 268686

# A small PLY of three strips (10 vertices): 5, 3 and 4 indices, the last
# with a repeated vertex whose two triangles are dropped, and two vertices
# that no face uses: 3 + 1 faces with 7 + 3 edges.
python3 - "$work/strips.ply" <<'PY'
import struct, sys
points = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0.5), (0, 2, 0), (2, 2, 1),
          (3, 2, 0), (2, 3, 0.25), (5, 5, 5), (6, 5, 5.5)]
strips = [0, 1, 2, 3, 4, -1, 5, 6, 7, -1, 8, 9, 9, 8]
header = ('ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\n'
          'property float y\nproperty float z\nelement tristrips 1\n'
          'property list int int vertex_indices\nend_header\n' % len(points))
with open(sys.argv[1], 'wb') as f:
    f.write(header.encode('ascii'))
    for p in points:
        f.write(struct.pack('<3f', *p))
    f.write(struct.pack('<i%di' % len(strips), len(strips), *strips))
PY
for n in 0 1 2; do
  mkdir "$work/strips-$n"
  python3 "$bench/make_igea.py" --subdivide "$n" --asc "$work/strips-$n.asc" "$work/strips.ply" \
    "$work/strips-$n" 2 >"$work/strips-$n.log"
  convert "$work/strips-$n.asc" "$work/strips-$n-asc2zym.zym"
  same "$work/strips-$n/igea.zym" "$work/strips-$n-asc2zym.zym"
done
# Each subdivision: faces times four, a vertex more per edge; the 10 edges
# become 20 halves and 3 more inside each of the 4 faces: 32.
for expected in "0 10 4" "1 20 16" "2 52 64"; do
  read -r n vertices faces <<<"$expected"
  grep -qx "$vertices vertices, $faces faces" "$work/strips-$n.log" ||
    fail "subdivided $n times: $(cat "$work/strips-$n.log"), not $vertices vertices and $faces faces"
  counts "$work/strips-$n/igea_mesh2.inc" "$vertices" "$faces"
done

# The first subdivision's first faces, (0 1 2) and (2 1 3): the midpoints
# of 0-1, 1-2 and 2-0 are vertices 10 to 12, the second face shares 2-1's.
while read -r line; do
  grep -qxF "$line" "$work/strips-1.asc" || fail "strips-1.asc has no line \"$line\""
done <<'EOF_LINES'
Vertex 10:  X:0.5     Y:0     Z:0     U:0.000000     V:0.000000
Vertex 11:  X:0.5     Y:0.5     Z:0     U:0.000000     V:0.000000
Vertex 12:  X:0     Y:0.5     Z:0     U:0.000000     V:0.000000
Vertex 14:  X:0.5     Y:1     Z:0.25     U:0.000000     V:0.000000
Face 0:    A:0 B:10 C:12 AB:1 BC:1 CA:1
Face 1:    A:10 B:1 C:11 AB:1 BC:1 CA:1
Face 2:    A:12 B:11 C:2 AB:1 BC:1 CA:1
Face 3:    A:10 B:11 C:12 AB:1 BC:1 CA:1
Face 4:    A:2 B:11 C:14 AB:1 BC:1 CA:1
EOF_LINES

# A small knot: 12 rings of 5 vertices, 120 faces.
mkdir "$work/knot"
cp "$bench/knot/scene.scn" "$bench/knot/knot.pov" "$work/knot/"
python3 "$bench/make_knot.py" --asc "$work/knot.asc" "$work/knot" 12 5 >"$work/knot.log"
grep -qx '60 vertices, 120 faces' "$work/knot.log" || fail "knot: $(cat "$work/knot.log")"
convert "$work/knot.asc" "$work/knot-asc2zym.zym"
same "$work/knot/knot.zym" "$work/knot-asc2zym.zym"
counts "$work/knot/knot_mesh2.inc" 60 120
grep -qx '#include "knot_mesh2.inc"' "$work/knot/knot.pov" || fail "knot.pov does not include knot_mesh2.inc"
(cd "$work/knot" && "$zym3d" --batch --resolution 16,12 >render.log 2>&1) ||
  fail "zym3d on the knot scene: $(tail -n1 "$work/knot/render.log")"
for file in knot000.bmp knot.bsp; do
  [ -s "$work/knot/$file" ] || fail "the knot scene wrote no $file"
done

# Bad arguments: a message naming the fault, a failing status, no files.
while IFS='|' read -r script args message; do
  out=$(mktemp -d "$work/bad-XXXXXX")
  # shellcheck disable=SC2086 # the arguments are words
  if python3 "$bench/$script" ${args//OUT/$out} >"$out.log" 2>&1; then
    fail "$script $args succeeded"
  fi
  grep -qF -- "$message" "$out.log" || fail "$script $args: \"$(cat "$out.log")\" does not say \"$message\""
  [ -z "$(ls -A "$out")" ] || fail "$script $args wrote files"
done <<EOF_CASES
make_knot.py|OUT 12 2|ALONG and AROUND must be at least 3
make_knot.py|OUT 12|usage: bench/make_knot.py
make_knot.py|OUT twelve 5|usage: bench/make_knot.py
make_igea.py|--subdivide 4 $work/strips.ply OUT|--subdivide takes 0 to 3
make_igea.py|--subdivide $work/strips.ply OUT|usage: bench/make_igea.py
make_igea.py|$work/knot.asc OUT|no end_header
EOF_CASES
echo "the generators' mesh files are asc2zym's"
