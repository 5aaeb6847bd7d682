/*
 * Counts the inner nodes, then walks the array again to derive each one's child planes and link it
 * to its entry.
 */
#include "renderer/geometry/bsp_tree.h"

#include <cstddef>
#include <utility>

void IndexSplits(TBspFlat &tree) {
    size_t inner = 0;
    for (const TBspNode &node : tree.nodes)
        inner += node.inner;
    std::vector<TBspSplit> splits;
    splits.reserve(inner);
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        TBspNode &node = tree.nodes[i];
        // A leaf's `first` indexes its face list and must stay as it is.
        if (!node.inner)
            continue;
        const int s = SearchAxis(node);
        const TBspNode &l = tree.nodes[i + 1];
        const TBspNode &r = tree.nodes[static_cast<size_t>(node.right)];
        TBspSplit split;
        split.left[0] = l.min[s];
        // Widened before adding: a float sum could round to a different plane than the box test's.
        split.left[1] = split.left[0] + static_cast<double>(l.size[s]);
        split.right[0] = r.min[s];
        split.right[1] = split.right[0] + static_cast<double>(r.size[s]);
        node.first = static_cast<int32_t>(splits.size());
        splits.push_back(split);
    }
    tree.splits = std::move(splits);
}
