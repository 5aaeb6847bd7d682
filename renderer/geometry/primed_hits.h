#pragma once
// TPrimedHits: the answers objects found in advance for rays a tracer is
// about to ask them about — a pixel's samples (or the one sample of each of
// a few neighbouring pixels), then their shadow rays toward each light,
// which an object can search together (a mesh four at a time through its
// tree) faster than one by one. Each answer is exactly what the object's
// Intersect gives for that ray.
//
// The tracer of the band of rows owns it: it clears it when the rays traced
// together begin, lets the objects fill it (TObject::PrepareSamples) and
// hands it to the searches of those rays, which take an answer from it
// instead of asking the object again (IntersectPrimed). Nothing is kept
// anywhere else, so no answer outlives its pixels or reaches another
// thread. Rays in object space.

#include <cstring>

#include "renderer/geometry/object.h"
#include "renderer/geometry/ray.h"

class TPrimedHits {
  public:
    static constexpr int MostObjects = 4; // objects whose answers are kept; others are asked
    static constexpr int MostRays = 16;   // answers kept for one object

    // Forgets every answer: the next rays traced together begin.
    void Clear() { used = 0; }
    bool Empty() const { return used == 0; }

    // How many more answers of `object` can be kept.
    int Room(const TObject &object) const {
        if (const TAnswers *a = Of(object))
            return MostRays - a->count;
        return used < MostObjects ? MostRays : 0;
    }
    // Keeps what `object`'s Intersect gives for `ray`: `hits`, and `hit`
    // when it hits. Needs Room(object) > 0.
    void Keep(const TObject &object, const TRay &ray, bool hits, const THit &hit) {
        TAnswers *a = const_cast<TAnswers *>(Of(object));
        if (!a) {
            a = &answers[used++];
            a->object = &object;
            a->count = 0;
        }
        a->ray[a->count] = ray;
        a->hits[a->count] = hits;
        a->hit[a->count] = hit;
        ++a->count;
    }
    // The kept answer of `object` for `ray` (compared byte for byte): true,
    // with `hits` and, when it hits, `hit`; false when none is kept.
    bool Find(const TObject &object, const TRay &ray, bool &hits, THit &hit) const {
        const TAnswers *a = Of(object);
        if (!a)
            return false;
        for (int i = 0; i < a->count; ++i)
            if (std::memcmp(&a->ray[i], &ray, sizeof ray) == 0) {
                hits = a->hits[i];
                if (hits)
                    hit = a->hit[i];
                return true;
            }
        return false;
    }

  private:
    struct TAnswers {
        const TObject *object; // not owned
        int count;             // answers kept, the first `count` of each array
        TRay ray[MostRays];
        bool hits[MostRays];
        THit hit[MostRays];
    };
    const TAnswers *Of(const TObject &object) const {
        for (int i = 0; i < used; ++i)
            if (answers[i].object == &object)
                return &answers[i];
        return nullptr;
    }
    TAnswers answers[MostObjects];
    int used = 0; // objects with answers: the first `used` of `answers`
};

// `object`'s Intersect for `ray`, or the answer `primed` (null: none) keeps for it.
inline bool IntersectPrimed(const TObject &object, const TRay &ray, const TPrimedHits *primed,
                            THit &hit) {
    bool hits;
    if (primed && primed->Find(object, ray, hits, hit))
        return hits;
    return object.Intersect(ray, hit);
}
