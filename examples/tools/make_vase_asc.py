#!/usr/bin/env python3
"""Writes a turned vase as a 3D Studio ASCII export (.asc) for the vases
example: a profile swept around the vertical axis, with texture coordinates,
two materials and four smoothing groups. The foot, the belly and the neck are
each a smoothing group of their own, so the creases between them stay sharp
while each part is smooth; the base is flat, in a group of its own; the belly
is wood, the rest tiles. asc2zym turns it into the mesh file the scene places."""
import math
import sys

AROUND = 36  # segments around the axis

# The profile, bottom to top: (radius, height) points of each part. Parts
# meet at a shared point, where the crease between their groups is.
FOOT = [(0.55, 0.0), (0.5, 0.08), (0.4, 0.2), (0.34, 0.34)]
BELLY = [(0.34, 0.34)] + [
    (0.34 + 0.56 * math.sin(math.pi * k / 12), 0.34 + 1.5 * k / 12) for k in range(1, 13)]
NECK = [(0.34, 1.84), (0.36, 2.0), (0.43, 2.15), (0.55, 2.25)]
# The parts: profile, material, smoothing group.
PARTS = [(FOOT, 'TILES', 1), (BELLY, 'WOOD', 2), (NECK, 'TILES', 3)]


def main(path):
    verts, faces = [], []
    total = NECK[-1][1]  # the height: v runs from 0 at the base to 1 at the rim

    def ring(radius, height):
        # One ring of vertices; the seam is duplicated for the texture.
        first = len(verts)
        for i in range(AROUND + 1):
            a = 2 * math.pi * i / AROUND
            verts.append((radius * math.cos(a), height, radius * math.sin(a),
                          i / AROUND, height / total))
        return first

    # The base: a flat disk (its own group, so it keeps its face normals).
    centre = len(verts)
    verts.append((0.0, 0.0, 0.0, 0.5, 0.0))
    rim = ring(*FOOT[0])
    for i in range(AROUND):
        faces.append((centre, rim + i + 1, rim + i, 'TILES', 4))

    # The sides: consecutive rings, two triangles per segment. A part's
    # first ring is the last ring of the part below: the crease vertices
    # are shared, the groups tell the faces apart.
    below = rim
    for profile, material, group in PARTS:
        for radius, height in profile[1:]:
            above = ring(radius, height)
            for i in range(AROUND):
                p, q = below + i, above + i
                faces.append((p, q, q + 1, material, group))
                faces.append((p, q + 1, p + 1, material, group))
            below = above

    with open(path, 'w', newline='\r\n') as out:
        out.write('Ambient light color: Red=0.3 Green=0.3 Blue=0.3\n\n')
        out.write('Named object: "Vase"\n')
        out.write('Tri-mesh, Vertices: %d     Faces: %d\n' % (len(verts), len(faces)))
        out.write('Mapped\nVertex list:\n')
        for n, (x, y, z, u, v) in enumerate(verts):
            out.write('Vertex %d:  X:%f     Y:%f     Z:%f     U:%f     V:%f\n' % (n, x, y, z, u, v))
        out.write('Face list:\n')
        for n, (a, b, c, material, group) in enumerate(faces):
            out.write('Face %d:    A:%d B:%d C:%d AB:1 BC:1 CA:0\n' % (n, a, b, c))
            out.write('Material:"%s"\nSmoothing:  %d\n' % (material, group))


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'vase.asc')
