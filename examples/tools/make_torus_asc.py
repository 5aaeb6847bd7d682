#!/usr/bin/env python3
"""Writes a torus as a 3D Studio ASCII export (.asc) with texture
coordinates, one material and one smoothing group, for the mesh example:
asc2zym turns it into the mesh file the scene places."""
import math
import sys

R, r = 1.5, 0.55          # ring radius, tube radius
RING, TUBE = 48, 20       # segments around the ring and around the tube


def main(path):
    verts, faces = [], []
    for i in range(RING + 1):          # the seam is duplicated for the texture
        a = 2 * math.pi * i / RING
        for j in range(TUBE + 1):
            b = 2 * math.pi * j / TUBE
            x = (R + r * math.cos(b)) * math.cos(a)
            y = (R + r * math.cos(b)) * math.sin(a)
            z = r * math.sin(b)
            verts.append((x, y, z, i / RING, j / TUBE))
    row = TUBE + 1
    for i in range(RING):
        for j in range(TUBE):
            p, q = i * row + j, (i + 1) * row + j
            faces.append((p, q, q + 1))
            faces.append((p, q + 1, p + 1))
    with open(path, 'w', newline='\r\n') as out:
        out.write('Ambient light color: Red=0.3 Green=0.3 Blue=0.3\n\n')
        out.write('Named object: "Torus"\n')
        out.write('Tri-mesh, Vertices: %d     Faces: %d\n' % (len(verts), len(faces)))
        out.write('Mapped\nVertex list:\n')
        for n, (x, y, z, u, v) in enumerate(verts):
            out.write('Vertex %d:  X:%f     Y:%f     Z:%f     U:%f     V:%f\n' % (n, x, y, z, u, v))
        out.write('Face list:\n')
        for n, (a, b, c) in enumerate(faces):
            out.write('Face %d:    A:%d B:%d C:%d AB:1 BC:1 CA:0\n' % (n, a, b, c))
            out.write('Material:"WOOD"\nSmoothing:  1\n')


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'torus.asc')
