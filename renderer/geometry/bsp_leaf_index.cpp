#include "renderer/geometry/bsp_leaf_index.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "renderer/geometry/mesh_face.h"
#include "renderer/geometry/rounding_bounds.h"
#include "renderer/platform/parallel.h"

// Why the index never loses the rule's face.
//
// Notation as in bsp_pretest.cpp: u = 2^-53 and v = 2^-24 the relative
// roundings of double and float, fl() and fl32() rounding to nearest (so
// monotone), m = BspMargin, gamma(n) <= 1.01·n·u the rounding of a sum of n
// products (no fused operations). A face: A = origin, e1, e2 its edges, N
// its normal, sd, td, so, to its duals and offsets; F_k the interval of A_k,
// fl(A_k + e1_k) and fl(A_k + e2_k), |F|_k its larger end in magnitude, L
// at least its longest edge (|e1|_1 + |e2|_1), E = |e1|_inf + |e2|_inf + 1.
// The rays the index serves (TLeafRays): every coordinate finite, 2^-60 <=
// |D_k| <= 2 on every axis; each gets the widening W = 2^-18·(|O|_inf +
// reach), where reach is 1 + the largest magnitude of any box coordinate.
//
// Claim 1 (where an accepted face lies). When the face test accepts a
// Boxed face for such a ray at the float distance d, the exact point
// Y = O + d·D lies, on every axis k, in F_k widened by G_k + W/8, G_k the
// face's own share that FaceHitBox adds.
//  a. The test forms P_k = fl(O_k + fl(d·D_k)) and s, w from P. A P_k that
//     is not finite makes s or w not a number or infinite, which fails
//     s > 0, w > 0, s + w < 1: P and d are finite, and d >= fl32(m) > 0.
//  b. |P_k - Y_k| <= 2.01u·(|O_k| + |d·D_k|) <= 2.01u·(2|O|_inf + |Y|_inf)
//     =: dp.
//  c. Y near the plane. With num = N·(A - O) and den = N·D exactly, the test
//     takes g = fl(N·fl(A - O)) within eg = gamma(4)·sum |N_i|·|A_i - O_i| of
//     num, den' = fl(N·D) within ed = gamma(3)·sum |N_i|·|D_i| of den with
//     |den'| >= m, t = fl(g / den') and d = fl32(t). So d·den = g·(den /
//     den')·(1 + e)(1 + e') with |e| <= u, |e'| <= v (t >= m is a normal
//     float), |den / den' - 1| <= ed / m <= 1840u (|N_i| <= 1 + 2^-20,
//     |D|_1 <= 6), and h := |N·(Y - A)| = |d·den - num| <= eg + |g|·1.0001v
//     <= 1.02v·(|A|_1 + |O|_1) <= 3.06v·(|A|_inf + |O|_inf).
//  d. The face coordinates (bsp_pretest.cpp, 3c): sigma(P) = P·sd + so and
//     tau(P) = P·td + to lie within eta = 5e + 2v of a point (s0, t0) with
//     s0, t0 >= 0 and s0 + t0 <= 1, e = gamma(4)·(X·max(|sd|_1, |td|_1) +
//     max(|so|, |to|)) with X = |P|_inf; sigma(Y) and tau(Y) lie within
//     eta' = eta + max(|sd|_1, |td|_1)·dp of it.
//  e. Back to space (bsp_pretest.cpp, 3d): Y - A = a·e1 + b·e2 + c·N, and
//     with delta <= 1/16 and |sigma(A)|, |tau(A)| <= 1/2 (checked), (a, b,
//     c) lies within rho = 1.07·delta·(1.5 + eta' + h) of (sigma(Y) -
//     sigma(A), tau(Y) - tau(A), N·(Y - A)), so that Y_k lies in F_k
//     widened by u·|F|_k + (eta' + |sigma(A)| + rho)·|e1_k| + (eta' +
//     |tau(A)| + rho)·|e2_k| + (h + rho)·|N_k|.
//  f. The terms without X, dp or h are G_k: eta_s = 5·gamma(4)·max(|so|,
//     |to|) + 2v <= 1/32 (checked) for eta, rho_s = 2.1·delta >= 1.07·delta·
//     (1.5 + eta_s) for rho, 32u·(|F|_k + L + 1) for u·|F|_k. What is left is
//     at most (eta' - eta_s)·E·1.07 + h·(1 + 2^-20 + 1.07·delta·E), and the
//     checks K = max(|sd|_1, |td|_1)·E <= 2^20 and delta·E <= 1 bound it by
//     1.07·2^20·(20.2u·X + dp) + 2.08h. With X <= |Y|_inf + dp, |Y|_inf <=
//     reach - 1 + the rest (the face's box lies within reach) and |A|_inf <=
//     reach, solving the linear bound leaves a rest below (6.4v + 2^-28)·
//     (reach + |O|_inf) < 2^-21·(reach + |O|_inf) = W/8.
//
// Claim 2 (the box test passes it). Each box holds the hull of its faces'
// float boxes (rounded outward by FaceHitBox; a hull of floats is exact),
// so for every box above the face Y_k lies in [lo_k - W/8, hi_k + W/8] and,
// exactly, d in [(lo_k - W/8 - O_k) / D_k, (hi_k + W/8 - O_k) / D_k] for
// D_k > 0. The search takes the entry x = fl(fl(lo_k - fl(O_k + W))·
// fl(1 / D_k)) and the exit y = fl(fl(hi_k - fl(O_k - W))·fl(1 / D_k))
// (for D_k < 0 the planes swap, and with them the signs of W), all finite
// since |1 / D_k| <= 2^60. A rounding never changes a sign, and together
// they move a plane by at most u·(|O_k| + W) + 3.01u·(|lo_k| + |O_k| + W),
// far below the 7W/8 of slack (W >= 2^-18·(|lo_k| + |O_k|)). So x <= d <= y
// on every axis: the box's entry (the greatest x) is at most d, its exit
// (the least y) at least d > 0, and "entry <= exit, exit >= 0" holds.
//
// Claim 3 (the rule's face, ties to the first listed). Only a leaf whose
// list is in ascending order is indexed: every list the build makes is
// (each keeps its parent's order, and the root's is 0, 1, 2, ...), so
// there the order of places is the order of face indices; a leaf listed
// otherwise (a cache file written elsewhere) keeps the scan. The search
// keeps, of the faces it tests, the least in the order (distance, face
// index), a miss never kept. It tests every Always face; it leaves out
// only Never faces, which no ray it serves can hit (a zero normal makes
// den = 0 < m; zero duals with a zero offset make s = 0); and it passes a
// box over only when the box's entry is greater than the best distance
// found so far. By claims 1 and 2 every face below such a box is then
// farther than the best so far, which never grows, so none of them is the
// least in that order. The face kept is the least of all the leaf's faces:
// the smallest distance, the first listed among equals, as the rule's scan
// finds it, with the same float distance.
//
// Rounding of the bounds: as in bsp_pretest.cpp each is a sum of
// non-negative terms a few roundings from its exact value, enlarged by
// 2^-20 relative and rounded outward to float; the search's W is a few
// roundings from its exact value, well within claim 2's slack.

namespace {

using namespace rounding_bounds;

// Of finite values (a value that is not a number would be lost).
double Larger(double a, double b) {
    return a > b ? a : b;
}
double Smaller(double a, double b) {
    return a < b ? a : b;
}

double NormInf(const TVector &v) {
    return Larger(std::fabs(v.x), Larger(std::fabs(v.y), std::fabs(v.z)));
}

bool IsFinite(const TVector &v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The float next above f, and next below (f not a number: never asked).
// In the bits: a float's neighbours are its bits plus and minus one, on
// the side away from zero for its magnitude.
float NextUp(float f) {
    if (f == 0.0f)
        return std::numeric_limits<float>::denorm_min();
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    bits = f > 0.0f ? bits + 1 : bits - 1;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
float NextDown(float f) {
    return -NextUp(-f);
}

// The float at or below x, and the float at or above x.
float FloatDown(double x) {
    const float f = static_cast<float>(x);
    return static_cast<double>(f) > x ? NextDown(f) : f;
}
float FloatUp(double x) {
    const float f = static_cast<float>(x);
    return static_cast<double>(f) < x ? NextUp(f) : f;
}

// A face's box as the index keeps it while it builds.
struct TFaceHit {
    TFloat3 lo, hi;
};

// The number of boxes of a hierarchy over n boxed faces: halved until a
// box holds LeafBoxFaces or fewer.
int32_t BoxCount(int32_t n) {
    if (n == 0)
        return 0;
    if (n <= LeafBoxFaces)
        return 1;
    return 1 + BoxCount(n / 2) + BoxCount(n - n / 2);
}

// A boxed face of a leaf while its hierarchy is built.
struct TItem {
    uint64_t key; // its place on the leaf's Morton curve, then its index
    int32_t face;
    float lo[3]; // its box
    float hi[3];
};

// Bits of a box centre's position on each axis in a leaf's Morton order.
constexpr int MortonBits = 10;

// The bits of q (below 2^MortonBits) spread to every third bit.
uint64_t Spread(uint32_t q) {
    uint64_t x = q;
    x = (x | x << 16) & 0x030000FFull;
    x = (x | x << 8) & 0x0300F00Full;
    x = (x | x << 4) & 0x030C30C3ull;
    x = (x | x << 2) & 0x09249249ull;
    return x;
}

// Orders a leaf's items along the Morton curve of their box centres within
// the hull of those centres, ties by face: halves of that order are
// compact halves of the leaf, made by one sort.
void MortonOrder(std::vector<TItem> &items) {
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::numeric_limits<double>::infinity();
        hi[k] = -std::numeric_limits<double>::infinity();
    }
    for (const TItem &item : items)
        for (int k = 0; k < 3; ++k) {
            const double c = static_cast<double>(item.lo[k]) + item.hi[k];
            lo[k] = c < lo[k] ? c : lo[k];
            hi[k] = c > hi[k] ? c : hi[k];
        }
    constexpr double Top = (1 << MortonBits) - 1;
    double scale[3];
    for (int k = 0; k < 3; ++k)
        scale[k] = hi[k] > lo[k] ? Top / (hi[k] - lo[k]) : 0.0;
    for (TItem &item : items) {
        uint64_t code = 0;
        for (int k = 0; k < 3; ++k) {
            const double c = static_cast<double>(item.lo[k]) + item.hi[k];
            double q = (c - lo[k]) * scale[k];
            q = q < 0.0 ? 0.0 : q > Top ? Top : q;
            code |= Spread(static_cast<uint32_t>(q)) << k;
        }
        item.key = code << 32 | static_cast<uint32_t>(item.face);
    }
    std::sort(items.begin(), items.end(),
              [](const TItem &a, const TItem &b) { return a.key < b.key; });
}

// Writes the hierarchy over items[0 .. n) at boxes[at ...] (preorder),
// halving the order until a box holds LeafBoxFaces or fewer, and its
// entries at entry index `first` on; gives the hull of its boxes.
void BuildBoxes(TLeafIndex &index, const TItem *items, int32_t n, int32_t at, int32_t first,
                float *lo, float *hi) {
    TLeafBox &box = index.boxes[static_cast<size_t>(at)];
    if (n <= LeafBoxFaces) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::numeric_limits<float>::infinity();
            hi[k] = -std::numeric_limits<float>::infinity();
        }
        for (int32_t i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], items[i].lo[k]);
                hi[k] = std::max(hi[k], items[i].hi[k]);
            }
            index.entryFace[static_cast<size_t>(first + i)] = items[i].face;
        }
        box.next = first;
        box.count = n;
    } else {
        const int32_t half = n / 2;
        const int32_t second = at + 1 + BoxCount(half);
        float lo2[3], hi2[3];
        BuildBoxes(index, items, half, at + 1, first, lo, hi);
        BuildBoxes(index, items + half, n - half, second, first + half, lo2, hi2);
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], lo2[k]);
            hi[k] = std::max(hi[k], hi2[k]);
        }
        box.next = second;
        box.count = 0;
    }
    for (int k = 0; k < 3; ++k) {
        box.lo[k] = lo[k];
        box.hi[k] = hi[k];
    }
}

} // namespace

TFaceHitKind FaceHitBox(const TMeshFace &face, TFloat3 &lo, TFloat3 &hi) {
    const TVector &a = face.origin, &e1 = face.edge1, &e2 = face.edge2, &n = face.normal;
    const TVector &sd = face.sDual, &td = face.tDual;
    const double so = face.sOffset, to = face.tOffset;
    const bool finite = IsFinite(a) && IsFinite(e1) && IsFinite(e2) && IsFinite(n) &&
                        IsFinite(sd) && IsFinite(td) && std::isfinite(so) && std::isfinite(to);
    // Claim 3: faces that no ray the index serves can hit.
    if (finite && (IsZero(n) || (IsZero(sd) && so == 0.0) || (IsZero(td) && to == 0.0)))
        return TFaceHitKind::Never;
    if (!finite)
        return TFaceHitKind::Always;

    // e. How far M is from the identity: each entry x·y as computed, and
    // its rounding, at most gamma(3)·|x|_1·|y|_inf.
    const double columns = Norm1(e1) + Norm1(e2) + Norm1(n);
    const double rows[3] = {
        std::fabs(Dot(e1, sd) - 1.0) + std::fabs(Dot(e2, sd)) + std::fabs(Dot(n, sd)) +
            Gamma(3) * columns * NormInf(sd),
        std::fabs(Dot(e1, td)) + std::fabs(Dot(e2, td) - 1.0) + std::fabs(Dot(n, td)) +
            Gamma(3) * columns * NormInf(td),
        std::fabs(Dot(n, e1)) + std::fabs(Dot(n, e2)) + std::fabs(Dot(n, n) - 1.0) +
            Gamma(3) * columns * NormInf(n),
    };
    const double delta = std::fmax(rows[0], std::fmax(rows[1], rows[2])) * Enlarged;
    // The coordinates of A itself, 0 up to roundings.
    const double a1 = Norm1(a);
    const double sigmaA =
        (std::fabs(Dot(a, sd) + so) + Gamma(4) * (a1 * NormInf(sd) + std::fabs(so))) * Enlarged;
    const double tauA =
        (std::fabs(Dot(a, td) + to) + Gamma(4) * (a1 * NormInf(td) + std::fabs(to))) * Enlarged;
    // f. The static share of the face coordinates' rounding, and the checks.
    const double etaS =
        (5.0 * Gamma(4) * std::fmax(std::fabs(so), std::fabs(to)) + 2.0 * V24) * Enlarged;
    const double e = NormInf(e1) + NormInf(e2) + 1.0;
    const double k = Larger(Norm1(sd), Norm1(td)) * e * Enlarged;
    // Every comparison is false for a value that is not a number.
    if (!(NormInf(n) <= 1.0 + 1.0 / 1048576.0 && delta <= 1.0 / 16.0 && sigmaA <= 0.5 &&
          tauA <= 0.5 && etaS <= 1.0 / 32.0 && k <= 1048576.0 && delta * e <= 1.0))
        return TFaceHitKind::Always;

    const TVector b = a + e1, c = a + e2; // the corners as the pre-test forms them
    // At least the longest edge (C - B is at most edge1 plus edge2 long).
    const double l = (Norm1(e1) + Norm1(e2)) * Enlarged;
    const double rho = 2.1 * delta;
    const TVector ae1 = Abs(e1), ae2 = Abs(e2), an = Abs(n);
    for (int axis = 0; axis < 3; ++axis) {
        const double ak = Component(a, axis), bk = Component(b, axis), ck = Component(c, axis);
        const double fLo = Smaller(ak, Smaller(bk, ck));
        const double fHi = Larger(ak, Larger(bk, ck));
        const double magnitude = Larger(std::fabs(fLo), std::fabs(fHi));
        const double g =
            (32.0 * U53 * (magnitude + l + 1.0) + (etaS + sigmaA + rho) * Component(ae1, axis) +
             (etaS + tauA + rho) * Component(ae2, axis) + rho * Component(an, axis)) *
            Enlarged;
        if (!std::isfinite(fLo - g) || !std::isfinite(fHi + g))
            return TFaceHitKind::Always;
        lo[axis] = FloatDown(fLo - g);
        hi[axis] = FloatUp(fHi + g);
        if (!std::isfinite(lo[axis]) || !std::isfinite(hi[axis]))
            return TFaceHitKind::Always;
    }
    return TFaceHitKind::Boxed;
}

void IndexLargeLeaves(TBspFlat &tree, const TMeshFace *faces, int32_t faceCount) {
    TLeafIndex index;
    // The large leaves, in node order: leaves of LeafIndexMinFaces faces or
    // more whose list is ascending (claim 3), found part by part.
    const int64_t nodeCount = static_cast<int64_t>(tree.nodes.size());
    std::vector<uint8_t> isLarge(tree.nodes.size());
    ParallelRanges(nodeCount, 4096, [&](int64_t begin, int64_t end) {
        for (int64_t i = begin; i < end; ++i) {
            const TBspNode &node = tree.nodes[static_cast<size_t>(i)];
            bool ascending = !node.inner && node.faceCount >= LeafIndexMinFaces;
            const int32_t *list = tree.faces.data() + node.first;
            for (int32_t k = 1; ascending && k < node.faceCount; ++k)
                ascending = list[k - 1] < list[k];
            isLarge[static_cast<size_t>(i)] = ascending;
        }
    });
    std::vector<int32_t> large;
    for (size_t i = 0; i < tree.nodes.size(); ++i)
        if (isLarge[i])
            large.push_back(static_cast<int32_t>(i));
    if (large.empty()) {
        tree.large = TLeafIndex{};
        return;
    }
    const auto listOf = [&](int32_t leaf) {
        return tree.faces.data() + tree.nodes[static_cast<size_t>(leaf)].first;
    };
    const auto countOf = [&](int32_t leaf) {
        return tree.nodes[static_cast<size_t>(leaf)].faceCount;
    };

    // Each face's box once, for the faces of large leaves: marked leaf by
    // leaf (a face of several leaves marked by each, alike), then made face
    // by face. The boxes are left unmade where no large leaf lists the face;
    // they are first written by the threads that make them.
    std::unique_ptr<std::atomic<uint8_t>[]> needed(
        new std::atomic<uint8_t>[static_cast<size_t>(faceCount)]);
    ParallelRanges(faceCount, 65536, [&](int64_t begin, int64_t end) {
        for (int64_t f = begin; f < end; ++f)
            needed[static_cast<size_t>(f)].store(0, std::memory_order_relaxed);
    });
    ParallelRanges(static_cast<int64_t>(large.size()), 256, [&](int64_t begin, int64_t end) {
        for (int64_t j = begin; j < end; ++j) {
            const int32_t *list = listOf(large[static_cast<size_t>(j)]);
            for (int32_t i = 0; i < countOf(large[static_cast<size_t>(j)]); ++i)
                needed[static_cast<size_t>(list[i])].store(1, std::memory_order_relaxed);
        }
    });
    // The kinds apart from the boxes: the counts below read only the kinds.
    std::unique_ptr<TFaceHit[]> hits(new TFaceHit[static_cast<size_t>(faceCount)]);
    std::unique_ptr<TFaceHitKind[]> kinds(new TFaceHitKind[static_cast<size_t>(faceCount)]);
    constexpr int64_t FacesPerPart = 16384;
    ParallelRanges(faceCount, FacesPerPart, [&](int64_t begin, int64_t end) {
        for (int64_t f = begin; f < end; ++f) {
            TFaceHitKind &kind = kinds[static_cast<size_t>(f)];
            kind = TFaceHitKind::Never;
            if (needed[static_cast<size_t>(f)].load(std::memory_order_relaxed)) {
                TFaceHit &h = hits[static_cast<size_t>(f)];
                kind = FaceHitBox(faces[f], h.lo, h.hi);
            }
        }
    });

    // Each leaf's share of the boxes and entries: its boxed faces first,
    // then the faces every search tests.
    const size_t leaves = large.size();
    std::vector<int32_t> boxed(leaves), always(leaves);
    ParallelRanges(static_cast<int64_t>(leaves), 256, [&](int64_t begin, int64_t end) {
        for (int64_t j = begin; j < end; ++j) {
            const int32_t *list = listOf(large[static_cast<size_t>(j)]);
            int32_t nb = 0, na = 0;
            for (int32_t i = 0; i < countOf(large[static_cast<size_t>(j)]); ++i) {
                const TFaceHitKind kind = kinds[static_cast<size_t>(list[i])];
                nb += kind == TFaceHitKind::Boxed;
                na += kind == TFaceHitKind::Always;
            }
            boxed[static_cast<size_t>(j)] = nb;
            always[static_cast<size_t>(j)] = na;
        }
    });
    index.leaves.resize(leaves);
    std::vector<int64_t> firstEntry(leaves);
    int64_t boxCount = 0, entryCount = 0;
    for (size_t j = 0; j < leaves; ++j) {
        const int32_t boxes = BoxCount(boxed[j]);
        index.leaves[j].root = boxes ? static_cast<int32_t>(boxCount) : -1;
        index.leaves[j].always = static_cast<int32_t>(entryCount + boxed[j]);
        index.leaves[j].alwaysCount = always[j];
        firstEntry[j] = entryCount;
        boxCount += boxes;
        entryCount += boxed[j] + always[j];
    }
    index.boxes.resize(static_cast<size_t>(boxCount));
    index.entryFace.resize(static_cast<size_t>(entryCount));

    // Each leaf's hierarchy in its own share.
    ParallelRanges(static_cast<int64_t>(leaves), 64, [&](int64_t begin, int64_t end) {
        std::vector<TItem> items;
        for (int64_t jj = begin; jj < end; ++jj) {
            const size_t j = static_cast<size_t>(jj);
            const int32_t *list = listOf(large[j]);
            items.clear();
            int32_t at = index.leaves[j].always;
            for (int32_t i = 0; i < countOf(large[j]); ++i) {
                const TFaceHitKind kind = kinds[static_cast<size_t>(list[i])];
                if (kind == TFaceHitKind::Boxed) {
                    const TFaceHit &h = hits[static_cast<size_t>(list[i])];
                    TItem item{0, list[i], {}, {}};
                    for (int k = 0; k < 3; ++k) {
                        item.lo[k] = h.lo[k];
                        item.hi[k] = h.hi[k];
                    }
                    items.push_back(item);
                } else if (kind == TFaceHitKind::Always) {
                    index.entryFace[static_cast<size_t>(at)] = list[i];
                    ++at;
                }
            }
            if (!items.empty()) {
                MortonOrder(items);
                float lo[3], hi[3];
                BuildBoxes(index, items.data(), static_cast<int32_t>(items.size()),
                           index.leaves[j].root, static_cast<int32_t>(firstEntry[j]), lo, hi);
            }
        }
    });

    // The largest box coordinate, part by part (a maximum in any order is
    // the same).
    const int64_t boxCountAll = static_cast<int64_t>(index.boxes.size());
    const int64_t parts = PartsFor(boxCountAll, 65536);
    std::vector<double> partReach(static_cast<size_t>(parts), 0.0);
    ParallelFor(parts, [&](int64_t p) {
        double most = 0.0;
        for (int64_t b = boxCountAll * p / parts; b < boxCountAll * (p + 1) / parts; ++b)
            for (int k = 0; k < 3; ++k) {
                const TLeafBox &box = index.boxes[static_cast<size_t>(b)];
                most = Larger(most, Larger(std::fabs(static_cast<double>(box.lo[k])),
                                           std::fabs(static_cast<double>(box.hi[k]))));
            }
        partReach[static_cast<size_t>(p)] = most;
    });
    double reach = 0.0;
    for (const double most : partReach)
        reach = Larger(reach, most);
    index.reach = 1.0 + reach;
    index.ofNode.assign(tree.nodes.size(), -1);
    for (size_t j = 0; j < leaves; ++j)
        index.ofNode[static_cast<size_t>(large[j])] = static_cast<int32_t>(j);
    tree.large = std::move(index);
}
