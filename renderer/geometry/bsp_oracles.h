#pragma once
// Test support for the BSP tree's tests: the rule written out step by step
// as the oracle the searches are held to, the checks the searches of one
// and of four rays share, and the meshes and rays they are checked on.

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "renderer/geometry/bsp_tree.h"
#include "renderer/geometry/mesh_face.h"
#include "renderer/geometry/ray.h"
#include "renderer/geometry/triangulation.h"

// A mesh of the given triangles (vertex triples), loaded like any mesh file
// written into `folder`.
std::unique_ptr<TTriangulation> MeshOf(const std::vector<std::array<TVector, 3>> &triangles,
                                       const std::string &folder);

// The children of inner node `index`: the left one right after it.
int32_t Left(const TBspFlat &tree, int32_t index);
int32_t Right(const TBspFlat &tree, int32_t index);
const TBspNode &Node(const TBspFlat &tree, int32_t index);
// Entry i of leaf `node`'s face list.
int32_t LeafFace(const TBspFlat &tree, const TBspNode &node, int32_t i);

double Uniform(std::mt19937 &random);
TVector RandomDirection(std::mt19937 &random);
uint32_t FloatBits(float f);

// The bunny of the test data written as a mesh file into a fresh folder
// named `folderName`; returns the file's path.
std::string BunnyMeshFile(const std::string &folderName);

// Centre and size of a root box, for rays aimed at it.
struct TBoxBall {
    explicit TBoxBall(const TBspNode &root)
        : lo{root.min[0], root.min[1], root.min[2]}, extent{root.size[0], root.size[1],
                                                            root.size[2]},
          center(lo + 0.5 * extent), radius(Length(extent)) {}
    TVector lo, extent, center;
    double radius;
};
TVector PointInBox(std::mt19937 &random, const TBoxBall &box);

// Test meshes whose trees have many cells, each with its own awkward
// geometry: faces lying on the cells' planes, rays starting inside, faces
// meeting at shared edges.
std::vector<std::array<TVector, 3>> GridTriangles();

// A bumpy height field of small faces in a large root box: its tree's
// depth limit leaves many faces in a leaf, and the leaves get
// their index (bsp_leaf_index.h). Among its faces some listed twice (ties),
// some of no area, and slivers.
std::vector<std::array<TVector, 3>> CrowdedTriangles();

// The tree's large leaves are indexed, with hierarchies of several levels
// and faces that no box bounds.
void ExpectLargeLeavesIndexed(const TBspFlat &tree);

// The box test as the rule states it, step by step: every plane crossing at
// distance >= 0 whose point lies within the face, the nearest kept.
bool HitBoxByTheRule(const TBspNode &node, const TRay &ray, float &distance);

// The traversal as the rule states it: recursive, every child's box tested
// again on entering it.
int32_t TraverseByTheRule(const TBspFlat &tree, int32_t index, const TMeshFace *faces,
                          const TRay &ray, float &distance);

// Both trees alike: every node, every leaf list and the search's planes.
void ExpectSameTree(const TBspFlat &a, const TBspFlat &b);

// A search of one ray (Traverse) and of four at once (TraversePacket).
using TSearchOne = int32_t (*)(const TBspFlat &, const TMeshFace *, const TRay &, float &);
using TSearchFour = void (*)(const TBspFlat &, const TMeshFace *, const TRay *, int32_t *, float *);

// Holds both searches to the recursive rule (TraverseByTheRule), face and
// distance bit for bit, on rays chosen where the shortcuts of the search
// could part from the rule: starting inside, along the axes, at the
// direction threshold, on and along the planes of the tree, through box
// corners, at the edges and corners of faces, along the planes of faces;
// on a grid, a cube shell, a soup of triangles, a crowded height field
// (large leaves with their index) and the bunny, written under a fresh folder named
// `folderName`; `raysPerKind` rays of each kind on each mesh. Four rays at
// once: four unrelated rays of a kind, and each ray with three neighbours
// (as a pixel's samples are).
void ExpectSearchesEqualTheRuleOnAwkwardRays(const std::string &folderName, TSearchOne one,
                                             TSearchFour four, int raysPerKind);
