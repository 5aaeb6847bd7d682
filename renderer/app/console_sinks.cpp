#include "renderer/app/console_sinks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "renderer/app/frame_time.h"
#include "renderer/platform/batch_signals.h"
#include "renderer/platform/console.h"
#include "renderer/platform/ticks.h"

namespace {

constexpr int BarWidth = 20;   // characters between the brackets
constexpr int MinBarWidth = 5; // a narrower bar tells less than the percent beside it
constexpr size_t NoLimit = static_cast<size_t>(-1);
// Longest time left shown: a tiny share done at the start of a long range
// would give more milliseconds than the conversion can hold.
constexpr double MaxTimeLeft = 1e15; // milliseconds, about 31,700 years

// "M:SS", or "H:MM:SS" from an hour on.
std::string DurationText(uint64_t milliseconds) {
    const uint64_t seconds = milliseconds / 1000;
    const uint64_t hours = seconds / 3600;
    const uint64_t minutes = seconds / 60 % 60;
    const auto twoDigits = [](uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    const std::string clock = twoDigits(seconds % 60);
    if (hours > 0)
        return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + clock;
    return std::to_string(minutes) + ":" + clock;
}

// The longest line for a terminal `columns` wide: all but its last column.
size_t LineLimit(int columns) {
    return columns > 0 ? static_cast<size_t>(columns) - 1 : NoLimit;
}

// The bar `barWidth` characters wide (none when 0) and the percent.
std::string BarAndPercent(const TProgressParts &parts, int barWidth) {
    const long long total = std::max(parts.total, 1LL);
    const long long done = std::clamp(parts.done, 0LL, total);
    std::string text;
    if (barWidth > 0) {
        const long long filled = done * barWidth / total;
        text = "[";
        text.append(static_cast<size_t>(filled), '#');
        text.append(static_cast<size_t>(barWidth - filled), '.');
        text += "] ";
    }
    return text + std::to_string(done * 100 / total) + "%";
}

// `first` and `second` with ", " between them when both are there.
std::string Joined(const std::string &first, const std::string &second) {
    if (first.empty() || second.empty())
        return first + second;
    return first + ", " + second;
}

} // namespace

std::string FitProgressLine(const TProgressParts &parts, int columns) {
    const size_t limit = LineLimit(columns);
    const std::string bar = BarAndPercent(parts, BarWidth);

    // The whole line, then without the least needed parts, one at a time.
    struct TKept {
        bool elapsed, place, left, frame;
    };
    const TKept choices[] = {
        {true, true, true, true},
        {false, true, true, true},
        {false, false, true, true},
        {false, false, false, true},
    };
    for (const TKept &kept : choices) {
        std::string text = bar;
        const std::string frame =
            kept.frame ? Joined(parts.frame, kept.place ? parts.place : "") : "";
        if (!frame.empty())
            text += "  " + frame;
        const std::string time =
            Joined(kept.elapsed ? parts.elapsed : "", kept.left ? parts.left : "");
        if (!time.empty())
            text += "  " + time;
        if (text.size() <= limit)
            return text;
    }

    // The bar alone, as wide as fits beside the widest percent ("100%"), so
    // that it keeps its width while the percent grows.
    const size_t widestPercent = 4;
    const size_t around = 3; // the brackets and the space after them
    if (limit >= widestPercent + around + MinBarWidth) {
        const size_t width = std::min<size_t>(BarWidth, limit - widestPercent - around);
        return BarAndPercent(parts, static_cast<int>(width));
    }
    const std::string percent = BarAndPercent(parts, 0);
    if (limit >= percent.size())
        return percent;
    return {};
}

TConsoleSinks::TConsoleSinks(std::FILE *out, std::FILE *err, bool showProgress, bool quiet,
                             TClock clock, TColumns columns)
    : out(out), err(err), showProgress(showProgress), quiet(quiet),
      clock(clock ? std::move(clock) : TClock(TickCount)),
      columns(columns ? std::move(columns) : TColumns([err] { return TerminalColumns(err); })) {}

TConsoleSinks::~TConsoleSinks() {
    ClearBar();
}

void TConsoleSinks::LogLine(const std::string &line) {
    if (quiet)
        return;
    // The progress line shares the terminal with the log: take it away
    // first, so that the log line starts at the left margin. It comes back
    // with the next progress value.
    ClearBar();
    Write(out, line + "\n");
}

void TConsoleSinks::LogErrorLine(const std::string &line) {
    if (!quiet) {
        LogLine(line);
        return;
    }
    // The same place as the detail lines that may follow.
    DetailLine(line);
}

void TConsoleSinks::DetailLine(const std::string &line) {
    ClearBar();
    Write(err, line + "\n");
}

void TConsoleSinks::SetProgressMax(int n) {
    progressMax = n;
    DrawBar();
}

void TConsoleSinks::SetProgressPosition(int n) {
    progressPosition = n;
    DrawBar();
}

void TConsoleSinks::SetProgressRange(int first, int last) {
    firstFrame = first;
    // In 64 bits: the widest range of int frames has more frames than int.
    const long long count = static_cast<long long>(last) - first + 1;
    frameCount = count > 0 && count <= INT32_MAX ? static_cast<int>(count) : 0;
    keptFrames = 0;
    rangeStart = clock();
}

void TConsoleSinks::SetProgressFrame(int newFrame) {
    // For the line an interrupt ends the run with.
    NoteFrameInProgress(newFrame);
    frame = newFrame;
    progressPosition = 0; // what is left of the frame before belongs to it
}

void TConsoleSinks::SetProgressFrameDone(int doneFrame) {
    if (frameLines)
        Write(err, FrameDoneText(doneFrame) + "\n");
}

void TConsoleSinks::SetProgressFrameKept(int keptFrame) {
    const long long place = static_cast<long long>(keptFrame) - firstFrame + 1;
    if (place >= 1 && place <= frameCount)
        ++keptFrames;
}

void TConsoleSinks::ShowPreview(const std::string & /*fileName*/) {}

double TConsoleSinks::FrameShare() const {
    if (progressMax <= 0)
        return 0.0;
    const int done = std::clamp(progressPosition, 0, progressMax);
    return static_cast<double>(done) / progressMax;
}

void TConsoleSinks::RangeParts(int ofFrame, double share, TProgressParts &parts) const {
    const long long place = static_cast<long long>(ofFrame) - firstFrame + 1;
    if (frameCount <= 0 || place < 1 || place > frameCount)
        return;
    parts.place = std::to_string(place) + " of " + std::to_string(frameCount);

    // The time left, from the pace so far over the frames of the range that
    // are rendered: those kept took next to no time.
    const uint32_t elapsed = ElapsedTicks(rangeStart, clock());
    parts.elapsed = DurationText(elapsed) + " elapsed";
    const long long rendered = frameCount - keptFrames;
    const double finished =
        rendered > 0 ? (static_cast<double>(place - 1 - keptFrames) + share) / rendered : 0.0;
    if (finished > 0.0) {
        const double left = static_cast<double>(elapsed) * (1.0 - finished) / finished;
        // To the nearest millisecond: the pace's roundings would otherwise
        // turn an even 8:39 into 8:38.
        const double rounded = std::floor(std::min(std::max(left, 0.0), MaxTimeLeft) + 0.5);
        parts.left = DurationText(static_cast<uint64_t>(rounded)) + " left";
    }
}

std::string TConsoleSinks::BarText(int columnCount) const {
    TProgressParts parts;
    if (progressMax > 0) {
        parts.done = std::clamp(progressPosition, 0, progressMax);
        parts.total = progressMax;
    }
    if (frame >= 0) {
        parts.frame = "frame " + std::to_string(frame);
        RangeParts(frame, FrameShare(), parts);
    }
    return FitProgressLine(parts, columnCount);
}

std::string TConsoleSinks::FrameDoneText(int doneFrame) const {
    TProgressParts parts;
    RangeParts(doneFrame, 1.0, parts);
    std::string text = "frame " + std::to_string(doneFrame) + " finished";
    for (const std::string *part : {&parts.place, &parts.elapsed, &parts.left})
        if (!part->empty())
            text += ", " + *part;
    return text;
}

void TConsoleSinks::DrawBar() {
    if (!showProgress)
        return;
    const int width = columns();
    const std::string text = BarText(width);
    if (text == drawn)
        return;
    // A shorter text leaves the end of the longer one: blank it, but never
    // past the terminal's width now (after a resize it may be narrower than
    // the line was), or the blank itself would wrap.
    std::string sequence = "\r" + text;
    const size_t reach = std::min(drawn.size(), LineLimit(width));
    if (reach > text.size())
        sequence += std::string(reach - text.size(), ' ') + "\r" + text;
    Write(err, sequence);
    drawn = text;
}

void TConsoleSinks::ClearBar() {
    if (drawn.empty())
        return;
    const size_t reach = std::min(drawn.size(), LineLimit(columns()));
    Write(err, "\r" + std::string(reach, ' ') + "\r");
    drawn.clear();
}

void TConsoleSinks::Write(std::FILE *stream, const std::string &text) {
    // At once and whole, so that the terminal shows no half line; not at
    // all once an interrupt has taken the output for its last line.
    if (!BeginOutput())
        return;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    EndOutput();
}
