#pragma once
// The BSP tree's rule, test by test: how a cell becomes a box, which axis
// a cell is split across, whether a face touches a box, and where a ray
// meets a box or a face. The build decides with these; the searches make
// the same box and face tests, step for step (bsp_search_core.h), and the
// tests hold them to these. Object space; boxes and distances in single
// precision, points and directions in double.

#include "renderer/geometry/bsp_tree.h"
#include "renderer/geometry/mesh_face.h"
#include "renderer/geometry/ray.h"

// Sets the node's box from a cell: min = corner - margin, size = size + 2 margins.
void SetBoxFromCell(TBspNode &node, const TFloat3 &corner, const TFloat3 &size);

// Split axis of a cell (0 x, 1 y, 2 z): the longest; ties go to the later axis.
int ChooseSplitAxis(const TFloat3 &size);

// Whether the face touches the node's box (with the margins): a corner of
// the face in the box widened by one more margin, an edge of the face
// through the box, or an edge of the box through the face.
bool Overlaps(const TMeshFace &face, const TBspNode &node);

// Ray against the node's box: the nearest plane crossing at distance >= 0
// whose point lies within the box face (for a ray starting inside: the
// exit). True when there is one; `distance` is -1 otherwise.
bool HitBox(const TBspNode &node, const TRay &ray, float &distance);

// Ray against a face, strictly inside its edges, at a cosine of at least the
// margin and a distance of at least the margin. `distance` is set on a hit.
bool HitFace(const TMeshFace &face, const TRay &ray, float &distance);
