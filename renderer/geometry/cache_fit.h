#pragma once
// Whether a tree read from a cache file may be the one a build makes for
// the mesh at hand. The file names neither its mesh nor its scale, and a
// cache newer than its mesh file may still have been made for another one
// (two meshes naming one cache, a mesh file restored with an older time):
// such a tree would draw the mesh as fragments. The tree itself must keep
// what every build keeps, which a foreign tree breaks almost at once, and
// the check costs far less than a build: it marks the face of each leaf
// entry, reads the faces of a few thousand entries and walks a thousand
// faces down the tree, and never runs the full face-box test.

#include <cstdint>

#include "renderer/geometry/bsp_tree.h"

struct TMeshFace;

// Checks the tree (nodes root first as read, boxes set from the root cell
// of extent `rootSize`, splits not yet indexed) against the `faceCount`
// faces:
//  - every inner node splits its cell across the axis a build takes for it,
//    and every leaf above DEPTH_MAX holds fewer than TRIANG_MIN faces;
//  - of the leaf entries at every so many places, evenly spread over the
//    leaves' lists (every entry of a tree of up to 4096), none lists a face
//    that cannot touch its leaf's box: the box of the face's corners is
//    near the leaf's, or else the build's pre-test, which never passes
//    over a face that touches the box, does not pass over it;
//  - every face is listed in some leaf when boxes that all hold its first
//    corner lead from the root down to a leaf (the corner test is the
//    face-box test's first step, so a build lists the face in each such
//    leaf): each leaf entry marks its face, and only a face left unmarked
//    is walked down the tree, which in a build's own tree happens only for
//    a corner between the rounded boxes of two halves;
//  - faces spread evenly over the mesh (every face of a mesh of up to
//    1024) are listed in every leaf their first corner leads to in that
//    way, each walked down the tree: this finds a tree of the same mesh at
//    another scale (more than about a per cent off), which differs from
//    the build's only near the cells' edges.
// A build's own tree always passes. Runs within the job's thread budget.
bool TreeFitsMesh(const TBspFlat &tree, const TMeshFace *faces, int32_t faceCount,
                  const TFloat3 &rootSize);
