#!/usr/bin/env python3
"""Turns a Wavefront OBJ of triangles ("v x y z", "f a b c", 1-based) into
POV-Ray 3.7's mesh2 named MESH, as bench/make_igea.py writes Igea's: the
vertices as 32-bit floats times SCALE, one normal per vertex. Used for the
bunny twin of bench/peers/bunny/ (SCALE 200, the k of its scene.scn).

  bench/make_mesh2.py OBJ OUTPUT TITLE SCALE

Python 3 standard library only. The output depends on nothing but the OBJ.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_igea  # noqa: E402  (beside this script)


def read_obj(path):
    coords, faces = [], []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            fields = line.split()
            if not fields:
                continue
            try:
                if fields[0] == 'v':
                    # Each coordinate rounded to float, as the mesh file stores it.
                    coords += [struct.unpack('<f', struct.pack('<f', float(x)))[0]
                               for x in fields[1:4]]
                elif fields[0] == 'f':
                    faces.extend(int(x.split('/')[0]) - 1 for x in fields[1:4])
            except ValueError:
                sys.exit('make_mesh2.py: %s:%d: not a number' % (path, number))
    vertex_count = len(coords) // 3
    if not faces or any(not 0 <= i < vertex_count for i in faces):
        sys.exit('make_mesh2.py: %s: no faces, or a face corner that names no vertex' % path)
    return coords, faces


def main(argv):
    if len(argv) != 5:
        sys.exit('usage: bench/make_mesh2.py OBJ OUTPUT TITLE SCALE')
    coords, faces = read_obj(argv[1])
    make_igea.write_mesh2(argv[2], coords, faces, float(argv[4]), argv[3], 'bench/make_mesh2.py')
    print('%d vertices, %d faces' % (len(coords) // 3, len(faces) // 3))


if __name__ == '__main__':
    main(sys.argv)
