#pragma once
// Frame file names from the script's `filename` pattern. The pattern comes
// from the scene script, so it is checked before any formatter sees it: it
// may hold literal text, "%%" for a percent sign and at most one integer
// conversion (%d, %i, %u, %o, %x or %X with optional flags "-+ #0", width
// and precision, no length modifier). Anything else a printf-style formatter
// would interpret (%s, %n, %p, %*d, %1$d, %ld, a lone '%') is refused, since
// it would read arguments that are not there.

#include <optional>
#include <string>

// A formed frame file name has at most this many characters.
constexpr int MaxFrameNameLength = 255;

// The name of frame `frame` (0 or more). Raises a TError naming the pattern
// when the pattern is refused or the name would be longer than
// MaxFrameNameLength.
std::string FrameName(const std::string &pattern, int frame);

// Checks, before the first frame, that the pattern is accepted and that the
// name of `lastFrame` (the longest one) fits; raises as FrameName.
void CheckFramePattern(const std::string &pattern, int lastFrame);

// True when the frame number stands in the folder part of `pattern` (a '/'
// follows the conversion), so that frames may go into folders of their own;
// otherwise every frame goes into the same folder. Raises as FrameName when
// the pattern is refused.
bool FrameNumberInFolder(const std::string &pattern);

// The frame (0 or more) whose name from `pattern` is exactly `name`; empty
// when no frame has that name, or the pattern is refused. A pattern without
// a conversion names every frame alike: frame 0 stands for them all.
std::optional<int> FrameNumberOfName(const std::string &pattern, const std::string &name);

// Why frames `first` to `last` of `pattern` may not be written, when one of
// them would lie outside the scene folder (the current one): a scene that
// names its frames elsewhere would replace any file its user may write.
// Empty when every one of them lies inside. Raises as FrameName when the
// pattern is refused.
std::string FramesOutsideRefusal(const std::string &pattern, int first, int last);
