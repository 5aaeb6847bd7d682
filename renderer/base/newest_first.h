#pragma once
// The renderer's lists (objects, lights, tracks) are kept in the
// order their elements were added and walked newest first: of two equal
// candidates the one that stands later in the script wins, and the tracks
// step the objects first, then the lights, then the camera.
//
//   for (const auto &object : NewestFirst(scene.objects)) ...

template <class TList> class TNewestFirst {
  public:
    explicit TNewestFirst(const TList &list) : list(list) {}
    auto begin() const { return list.rbegin(); }
    auto end() const { return list.rend(); }

  private:
    const TList &list; // not owned; outlives the walk
};

template <class TList> TNewestFirst<TList> NewestFirst(const TList &list) {
    return TNewestFirst<TList>(list);
}
