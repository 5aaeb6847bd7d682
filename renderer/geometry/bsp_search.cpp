/*
 * Chooses at run time between two builds of the one-ray search that give identical results, so the
 * choice affects speed alone.
 */
#include "renderer/geometry/bsp_search.h"

#include "renderer/geometry/bsp_search_avx2.h"
#include "renderer/geometry/bsp_search_core.h"

int32_t Traverse(const TBspFlat &tree, const TMeshFace *faces, const TRay &ray, float &distance) {
    if (tree.nodes.empty())
        return -1;
    if (TraverseAvx2Available())
        return TraverseAvx2(tree, faces, ray, distance);
    return TraverseWithoutAvx2(tree, faces, ray, distance);
}

int32_t TraverseWithoutAvx2(const TBspFlat &tree, const TMeshFace *faces, const TRay &ray,
                            float &distance) {
    // SearchTree reads node 0 unconditionally, so an empty tree has to stop here.
    if (tree.nodes.empty())
        return -1;
    int32_t found;
    SearchTree<1>(tree, faces, &ray, &found, &distance);
    return found;
}
