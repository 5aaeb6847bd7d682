#!/usr/bin/env python3
"""Writes the torus-knot benchmark twin's two mesh files: a trefoil knot
tube of a few million faces, its surface twisted like a rope, standing on
the plane y = 0 at the centre of bench/knot/'s scenes:

  knot.zym          zym3d's mesh file: one material (Igea's), every face in
                    smoothing group 1, texture coordinates 0; coordinates in
                    the scene's units (its k is 1)
  knot_mesh2.inc    the same triangles for POV-Ray 3.7 as a mesh2 named MESH,
                    one normal per vertex

  bench/make_knot.py [--asc FILE] OUTDIR [ALONG AROUND]

  ALONG AROUND      the tube's rings along the knot and vertices around each
                    ring (default 4096 512: 2,097,152 vertices, 4,194,304
                    faces; both at least 3)
  --asc FILE        also write the mesh as the 3D Studio ASCII export that
                    asc2zym converts into the same knot.zym

Python 3 standard library only. The output depends on nothing but ALONG,
AROUND and the machine's sine and cosine (IEEE doubles rounded to float).
knot.zym is byte for byte what asc2zym writes from the --asc export given
the material of bench/make_igea.py.
"""
import math
import os
import sys
from array import array

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_igea  # noqa: E402  (beside this script)

ALONG, AROUND = 4096, 512
SIZE = 4.0          # the knot's curve: (2 + cos 3t) around the axis, times SIZE
TUBE = 2.0          # the tube's radius
STRANDS = 6         # the rope: the radius rises and falls STRANDS times around
TWISTS = 96         # and the strands turn TWISTS times along the knot
DEPTH = 0.08        # by this share of the radius


def curve(t):
    """A point of the trefoil and its first and second derivatives in t."""
    c2, s2, c3, s3 = math.cos(2 * t), math.sin(2 * t), math.cos(3 * t), math.sin(3 * t)
    r, r1, r2 = 2 + c3, -3 * s3, -9 * c3
    point = (r * c2, r * s2, -s3)
    first = (r1 * c2 - 2 * r * s2, r1 * s2 + 2 * r * c2, -3 * c3)
    second = (r2 * c2 - 4 * r1 * s2 - 4 * r * c2, r2 * s2 + 4 * r1 * c2 - 4 * r * s2, 9 * s3)
    return point, first, second


def unit(v):
    length = math.sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])
    return (v[0] / length, v[1] / length, v[2] / length)


def tube(along, around):
    """The vertices (ring by ring, x, y, z in double) and faces (flat) of the
    tube: around each point of the curve a ring in its Frenet frame (the
    trefoil bends everywhere, so the frame is defined and closes), each quad
    of two neighbouring rings split into two triangles wound outwards."""
    points = array('d')
    for i in range(along):
        t = 2 * math.pi * i / along
        p, d1, d2 = curve(t)
        tangent = unit(d1)
        dot = d2[0] * tangent[0] + d2[1] * tangent[1] + d2[2] * tangent[2]
        normal = unit((d2[0] - dot * tangent[0], d2[1] - dot * tangent[1],
                       d2[2] - dot * tangent[2]))
        binormal = (tangent[1] * normal[2] - tangent[2] * normal[1],
                    tangent[2] * normal[0] - tangent[0] * normal[2],
                    tangent[0] * normal[1] - tangent[1] * normal[0])
        for j in range(around):
            u = 2 * math.pi * j / around
            radius = TUBE * (1 + DEPTH * math.sin(STRANDS * u + TWISTS * t))
            cu, su = radius * math.cos(u), radius * math.sin(u)
            points.extend(SIZE * p[k] + cu * normal[k] + su * binormal[k] for k in range(3))
    faces = array('i')
    for i in range(along):
        ring, following = i * around, (i + 1) % along * around
        for j in range(around):
            j1 = (j + 1) % around
            a, b, c, d = ring + j, ring + j1, following + j1, following + j
            faces.extend((a, b, c, a, c, d))
    return points, faces


def main(argv):
    argv = list(argv)
    usage = 'usage: bench/make_knot.py [--asc FILE] OUTDIR [ALONG AROUND]'
    asc = make_igea.take_option(argv, '--asc')
    if len(argv) not in (2, 4):
        sys.exit(usage)
    try:
        along, around = (int(argv[2]), int(argv[3])) if len(argv) == 4 else (ALONG, AROUND)
    except ValueError:
        sys.exit(usage)
    if along < 3 or around < 3:
        sys.exit('make_knot.py: ALONG and AROUND must be at least 3')
    points, faces = tube(along, around)
    # The knot centred on the vertical axis, its lowest point on the plane.
    low = min(points[1::3])
    for v in range(1, len(points), 3):
        points[v] -= low
    coords = array('f', points)
    make_igea.write_zym(argv[1] + '/knot.zym', coords, faces)
    make_igea.write_mesh2(argv[1] + '/knot_mesh2.inc', coords, faces, 1.0, 'Torus knot',
                          'bench/make_knot.py')
    if asc is not None:
        make_igea.write_asc(asc, coords, faces, 'knot')
    print('%d vertices, %d faces' % (len(coords) // 3, len(faces) // 3))


if __name__ == '__main__':
    main(sys.argv)
