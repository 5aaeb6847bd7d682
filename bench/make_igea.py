#!/usr/bin/env python3
"""Turns the Igea scan (a binary PLY of float vertices and one list of
triangle strips) into the two mesh files of the large-mesh benchmark twins:

  igea.zym          zym3d's mesh file: one material, every face in smoothing
                    group 1, texture coordinates 0; coordinates as in the PLY
                    (the scene scales them with its k key)
  igea_mesh2.inc    the same triangles for POV-Ray 3.7 as a mesh2 named MESH,
                    vertices already scaled, one normal per vertex

  bench/make_igea.py [--subdivide N] [--asc FILE] PLY OUTDIR [SCALE]

  SCALE             default 300, the k of bench/igea/scene.scn
  --subdivide N     split every triangle N times into four at its edges'
                    midpoints (each a new vertex, rounded to float): 4^N
                    times the faces on the same surface, so the scene's
                    camera, lift and plane still fit (N = 1: 1,074,744 faces)
  --asc FILE        also write the mesh as the 3D Studio ASCII export that
                    asc2zym converts into the same igea.zym

Python 3 standard library only. The output depends on nothing but the PLY
and N. igea.zym is byte for byte what asc2zym writes from the text export of
the same mesh (BUILD/data/meshes/igea.asc, which the build writes from the
same PLY, or the --asc file) given this material.
"""
import math
import struct
import sys
from array import array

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
    """Returns (x, y, z of each vertex as floats, list of strip index lists)."""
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
    return array('f', coords), strips


def unroll(strips):
    """Triangles of the strips (a, b, c of each in one flat array), winding
    alternating from each strip's start so that all keep one orientation;
    degenerate ones (a repeated vertex) dropped."""
    faces = array('i')
    for s in strips:
        for k in range(len(s) - 2):
            a, b, c = (s[k], s[k + 1], s[k + 2]) if k % 2 == 0 else (s[k + 1], s[k], s[k + 2])
            if a != b and b != c and a != c:
                faces.extend((a, b, c))
    return faces


def subdivide(coords, faces):
    """Each triangle a, b, c split into four at its edges' midpoints ab, bc,
    ca, in this order: a ab ca, ab b bc, ca bc c, ab bc ca (the winding
    kept). A midpoint is a new vertex, numbered after the old ones in the
    order its edge is first met, shared by the edge's two triangles; its
    coordinates are the mean of the ends' (exact in double) rounded to
    float, as the mesh file stores it."""
    coords = array('f', coords)
    midpoints = {}
    out = array('i')

    def midpoint(a, b):
        key = (a, b) if a < b else (b, a)
        m = midpoints.get(key)
        if m is None:
            m = len(coords) // 3
            midpoints[key] = m
            coords.extend([(coords[3 * a + k] + coords[3 * b + k]) * 0.5 for k in range(3)])
        return m

    for n in range(0, len(faces), 3):
        a, b, c = faces[n], faces[n + 1], faces[n + 2]
        ab, bc, ca = midpoint(a, b), midpoint(b, c), midpoint(c, a)
        out.extend((a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca))
    return coords, out


def little_endian(values):
    """The bytes of an array of 32-bit values, least significant first."""
    if sys.byteorder != 'little':
        values = array(values.typecode, values)
        values.byteswap()
    return values.tobytes()


def write_zym(path, coords, faces):
    """coords: x, y, z of each vertex; faces: a, b, c of each face, flat."""
    vertex_count, face_count = len(coords) // 3, len(faces) // 3
    # Each vertex's faces in face order: counted, then placed (a counting
    # sort, so that millions of faces need no list per vertex).
    start = array('i', bytes(4 * (vertex_count + 1)))
    for v in faces:
        start[v + 1] += 1
    for v in range(vertex_count):
        start[v + 1] += start[v]
    place = array('i', start)
    corners = array('i', bytes(4 * len(faces)))
    for k, v in enumerate(faces):
        corners[place[v]] = k // 3
        place[v] += 1
    corner_bytes = little_endian(corners)
    with open(path, 'wb') as f:
        f.write(b'ZYM\0' + struct.pack('<3i', vertex_count, face_count, 1))
        out = []
        for v in range(vertex_count):
            x, y, z = coords[3 * v:3 * v + 3]
            out.append(struct.pack('<5fi', x, y, z, 0.0, 0.0, start[v + 1] - start[v]))
            out.append(corner_bytes[4 * start[v]:4 * start[v + 1]])
            if len(out) >= 65536:
                f.write(b''.join(out))
                out = []
        for n in range(0, len(faces), 3):
            out.append(struct.pack('<6i', faces[n], faces[n + 1], faces[n + 2], 0, 1,
                                   SMOOTHING_GROUP))
            if len(out) >= 65536:
                f.write(b''.join(out))
                out = []
        out.append(struct.pack('<5f3d2fi3d', AMBIENT, DIFFUSE, SPECULAR, REFLECTION,
                               TRANSPARENCE, *COLOR, REFRACTION, ATTENUATION, P, 0.0, 0.0, 0.0))
        out.append(bytes(TEXTURE_NAME_SIZE))
        f.write(b''.join(out))


def write_list(f, items):
    """The texts of `items` one a line, separated by commas."""
    chunk = []
    first = True
    for item in items:
        chunk.append(item)
        if len(chunk) >= 65536:
            f.write(('' if first else ',\n') + ',\n'.join(chunk))
            first, chunk = False, []
    if chunk:
        f.write(('' if first else ',\n') + ',\n'.join(chunk))
    f.write('\n')


def write_mesh2(path, coords, faces, scale, title='Igea', maker='bench/make_igea.py'):
    vertex_count, face_count = len(coords) // 3, len(faces) // 3
    # Scaled as the renderer scales: each float coordinate times the scale.
    points = array('d', (c * scale for c in coords))
    # Vertex normals: the sum of the unit normals of the faces around the
    # vertex, normalised (zym3d smooths group 1 the same way, face by face).
    sums = array('d', bytes(8 * len(points)))
    for n in range(0, len(faces), 3):
        a, b, c = 3 * faces[n], 3 * faces[n + 1], 3 * faces[n + 2]
        ax, ay, az = points[a], points[a + 1], points[a + 2]
        e1 = (points[b] - ax, points[b + 1] - ay, points[b + 2] - az)
        e2 = (points[c] - ax, points[c + 1] - ay, points[c + 2] - az)
        nx = e1[1] * e2[2] - e1[2] * e2[1]
        ny = e1[2] * e2[0] - e1[0] * e2[2]
        nz = e1[0] * e2[1] - e1[1] * e2[0]
        length = math.sqrt(nx * nx + ny * ny + nz * nz)
        if length > 0.0:
            for v in (a, b, c):
                sums[v] += nx / length
                sums[v + 1] += ny / length
                sums[v + 2] += nz / length

    def normal(v):
        x, y, z = sums[3 * v], sums[3 * v + 1], sums[3 * v + 2]
        length = math.sqrt(x * x + y * y + z * z)
        if length > 0.0:
            return '<%.7g,%.7g,%.7g>' % (x / length, y / length, z / length)
        return '<%.7g,%.7g,%.7g>' % (0.0, 1.0, 0.0)

    with open(path, 'w', newline='\n') as f:
        f.write('// %s: %d vertices, %d faces, scaled by %g (made by %s)\n'
                % (title, vertex_count, face_count, scale, maker))
        f.write('#declare MESH = mesh2 {\n vertex_vectors { %d,\n' % vertex_count)
        write_list(f, ('<%.9g,%.9g,%.9g>' % (points[3 * v], points[3 * v + 1], points[3 * v + 2])
                       for v in range(vertex_count)))
        f.write(' }\n normal_vectors { %d,\n' % vertex_count)
        write_list(f, (normal(v) for v in range(vertex_count)))
        f.write(' }\n face_indices { %d,\n' % face_count)
        write_list(f, ('<%d,%d,%d>' % (faces[n], faces[n + 1], faces[n + 2])
                       for n in range(0, len(faces), 3)))
        f.write(' }\n}\n')


def shortest(value):
    """The shortest %g text that reads back as the same 32-bit float."""
    for digits in range(1, 10):
        text = '%.*g' % (digits, value)
        if struct.unpack('<f', struct.pack('<f', float(text)))[0] == value:
            return text
    return '%.9g' % value


def write_asc(path, coords, faces, name):
    """The mesh as a 3D Studio ASCII export, laid out as the build's exports
    of the test data are: one object, texture coordinates 0, one material
    "Default", every face in smoothing group 1."""
    vertex_count, face_count = len(coords) // 3, len(faces) // 3
    with open(path, 'w', newline='\n') as f:
        f.write('Ambient light color: Red=0.3 Green=0.3 Blue=0.3\n\nNamed object: "%s"\n'
                'Tri-mesh, Vertices: %d     Faces: %d\nVertex list:\n'
                % (name, vertex_count, face_count))
        for v in range(vertex_count):
            f.write('Vertex %d:  X:%s     Y:%s     Z:%s     U:0.000000     V:0.000000\n'
                    % (v, shortest(coords[3 * v]), shortest(coords[3 * v + 1]),
                       shortest(coords[3 * v + 2])))
        f.write('Face list:\n')
        for n in range(face_count):
            f.write('Face %d:    A:%d B:%d C:%d AB:1 BC:1 CA:1\nMaterial:"Default"\nSmoothing:  1\n'
                    % (n, faces[3 * n], faces[3 * n + 1], faces[3 * n + 2]))


def take_option(argv, name):
    """Removes `name VALUE` from argv; returns VALUE or None."""
    if name not in argv:
        return None
    i = argv.index(name)
    if i + 1 >= len(argv):
        fail(name + ' needs a value')
    value = argv[i + 1]
    del argv[i:i + 2]
    return value


def main(argv):
    argv = list(argv)
    usage = 'usage: bench/make_igea.py [--subdivide N] [--asc FILE] PLY OUTDIR [SCALE]'
    subdivisions = take_option(argv, '--subdivide')
    asc = take_option(argv, '--asc')
    if len(argv) not in (3, 4):
        sys.exit(usage)
    try:
        subdivisions = int(subdivisions) if subdivisions is not None else 0
        scale = float(argv[3]) if len(argv) == 4 else SCALE
    except ValueError:
        sys.exit(usage)
    if not 0 <= subdivisions <= 3:
        fail('--subdivide takes 0 to 3 (each multiplies the faces by four)')
    coords, strips = read_ply(argv[1])
    faces = unroll(strips)
    for _ in range(subdivisions):
        coords, faces = subdivide(coords, faces)
    write_zym(argv[2] + '/igea.zym', coords, faces)
    title = 'Igea' if subdivisions == 0 else 'Igea subdivided %d times' % subdivisions
    write_mesh2(argv[2] + '/igea_mesh2.inc', coords, faces, scale, title)
    if asc is not None:
        write_asc(asc, coords, faces, 'igea')
    print('%d vertices, %d faces' % (len(coords) // 3, len(faces) // 3))


if __name__ == '__main__':
    main(sys.argv)
