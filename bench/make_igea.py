#!/usr/bin/env python3
"""Turns the Igea scan (a binary PLY of float vertices and one list of
triangle strips) into the two mesh files of the large-mesh benchmark twin:

  igea.zym          zym3d's mesh file: one material, every face in smoothing
                    group 1, texture coordinates 0; coordinates as in the PLY
                    (the scene scales them with its k key)
  igea_mesh2.inc    the same triangles for POV-Ray 3.7 as a mesh2 named MESH,
                    vertices already scaled, one normal per vertex

  bench/make_igea.py PLY OUTDIR [SCALE]      (SCALE: default 300, the k of
                                               bench/igea/scene.scn)

Python 3 standard library only. The output depends on nothing but the PLY.
igea.zym is byte for byte what asc2zym writes from the text export of the
same mesh (BUILD/data/meshes/igea.asc, which the build writes from the
same PLY) given this material.
"""
import math
import struct
import sys

SCALE = 300.0
SMOOTHING_GROUP = 1

# The one material, in the stored order of the surface record: ambient,
# diffuse, specular, reflection, transparence, colour (three doubles),
# refraction, attenuation, p, normal (three doubles, stored as zeros).
# bench/igea/igea.pov gives POV-Ray the same surface.
AMBIENT, DIFFUSE, SPECULAR, REFLECTION, TRANSPARENCE = 0.1, 0.7, 0.3, 0.0, 0.0
COLOR = (0.9, 0.85, 0.75)
REFRACTION, ATTENUATION, P = 1.0, 0.0, 20
TEXTURE_NAME_SIZE = 100


def fail(text):
    sys.exit('make_igea.py: ' + text)


def read_ply(path):
    """Returns (flat list of x, y, z floats, list of strip index lists)."""
    with open(path, 'rb') as f:
        data = f.read()
    marker = b'end_header\n'
    end = data.find(marker)
    if end < 0:
        fail(path + ': no end_header')
    header = data[:end].decode('ascii').split('\n')
    body = end + len(marker)
    if header[0] != 'ply' or 'format binary_little_endian 1.0' not in header:
        fail(path + ': not a binary little-endian PLY')
    # The layout this generator reads, and nothing else.
    layout = [line for line in header if line.startswith(('element ', 'property '))]
    if len(layout) != 6 or not layout[0].startswith('element vertex ') or layout[1:] != [
            'property float x', 'property float y', 'property float z',
            'element tristrips 1', 'property list int int vertex_indices']:
        fail(path + ': expected float x, y, z vertices and one list of triangle strips')
    vertex_count = int(layout[0].split()[2])
    offset = body + 12 * vertex_count
    if offset + 4 > len(data):
        fail(path + ': shorter than its %d vertices and the strip count' % vertex_count)
    coords = struct.unpack_from('<%df' % (3 * vertex_count), data, body)
    (length,) = struct.unpack_from('<i', data, offset)
    if length < 0 or offset + 4 + 4 * length != len(data):
        fail(path + ': the strip list does not fill the rest of the file')
    indices = struct.unpack_from('<%di' % length, data, offset + 4)
    strips, strip = [], []
    for i in indices:
        if i == -1:  # ends a strip
            strips.append(strip)
            strip = []
        elif 0 <= i < vertex_count:
            strip.append(i)
        else:
            fail(path + ': strip index %d outside the %d vertices' % (i, vertex_count))
    strips.append(strip)
    return coords, strips


def unroll(strips):
    """Triangles of the strips, winding alternating from each strip's start
    so that all keep one orientation; degenerate ones (a repeated vertex)
    dropped."""
    faces = []
    for s in strips:
        for k in range(len(s) - 2):
            a, b, c = (s[k], s[k + 1], s[k + 2]) if k % 2 == 0 else (s[k + 1], s[k], s[k + 2])
            if a != b and b != c and a != c:
                faces.append((a, b, c))
    return faces


def write_zym(path, coords, faces):
    vertex_count = len(coords) // 3
    corners = [[] for _ in range(vertex_count)]
    for n, (a, b, c) in enumerate(faces):
        corners[a].append(n)
        corners[b].append(n)
        corners[c].append(n)
    out = [b'ZYM\0', struct.pack('<3i', vertex_count, len(faces), 1)]
    for v in range(vertex_count):
        x, y, z = coords[3 * v:3 * v + 3]
        out.append(struct.pack('<5fi', x, y, z, 0.0, 0.0, len(corners[v])))
        out.append(struct.pack('<%di' % len(corners[v]), *corners[v]))
    for a, b, c in faces:
        out.append(struct.pack('<6i', a, b, c, 0, 1, SMOOTHING_GROUP))
    out.append(struct.pack('<5f3d2fi3d', AMBIENT, DIFFUSE, SPECULAR, REFLECTION,
                           TRANSPARENCE, *COLOR, REFRACTION, ATTENUATION, P, 0.0, 0.0, 0.0))
    out.append(bytes(TEXTURE_NAME_SIZE))
    with open(path, 'wb') as f:
        f.write(b''.join(out))


def write_mesh2(path, coords, faces, scale, title='Igea', maker='bench/make_igea.py'):
    vertex_count = len(coords) // 3
    # Scaled as the renderer scales: each float coordinate times the scale.
    points = [(coords[3 * v] * scale, coords[3 * v + 1] * scale, coords[3 * v + 2] * scale)
              for v in range(vertex_count)]
    # Vertex normals: the sum of the unit normals of the faces around the
    # vertex, normalised (zym3d smooths group 1 the same way, face by face).
    sums = [[0.0, 0.0, 0.0] for _ in range(vertex_count)]
    for a, b, c in faces:
        ax, ay, az = points[a]
        e1 = (points[b][0] - ax, points[b][1] - ay, points[b][2] - az)
        e2 = (points[c][0] - ax, points[c][1] - ay, points[c][2] - az)
        n = (e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
             e1[0] * e2[1] - e1[1] * e2[0])
        length = math.sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2])
        if length > 0.0:
            for v in (a, b, c):
                s = sums[v]
                s[0] += n[0] / length
                s[1] += n[1] / length
                s[2] += n[2] / length
    lines = ['// %s: %d vertices, %d faces, scaled by %g (made by %s)'
             % (title, vertex_count, len(faces), scale, maker),
             '#declare MESH = mesh2 {', ' vertex_vectors { %d,' % vertex_count]
    lines.append(',\n'.join('<%.9g,%.9g,%.9g>' % p for p in points))
    lines.append(' }')
    lines.append(' normal_vectors { %d,' % vertex_count)
    normals = []
    for s in sums:
        length = math.sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2])
        normals.append((s[0] / length, s[1] / length, s[2] / length) if length > 0.0 else (0.0, 1.0, 0.0))
    lines.append(',\n'.join('<%.7g,%.7g,%.7g>' % n for n in normals))
    lines.append(' }')
    lines.append(' face_indices { %d,' % len(faces))
    lines.append(',\n'.join('<%d,%d,%d>' % f for f in faces))
    lines.append(' }')
    lines.append('}')
    with open(path, 'w', newline='\n') as f:
        f.write('\n'.join(lines) + '\n')


def main(argv):
    if len(argv) not in (3, 4):
        sys.exit('usage: bench/make_igea.py PLY OUTDIR [SCALE]')
    scale = float(argv[3]) if len(argv) == 4 else SCALE
    coords, strips = read_ply(argv[1])
    faces = unroll(strips)
    write_zym(argv[2] + '/igea.zym', coords, faces)
    write_mesh2(argv[2] + '/igea_mesh2.inc', coords, faces, scale)
    print('%d vertices, %d faces' % (len(coords) // 3, len(faces)))


if __name__ == '__main__':
    main(sys.argv)
