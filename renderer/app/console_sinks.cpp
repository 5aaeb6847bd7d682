#include "renderer/app/console_sinks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "renderer/app/frame_time.h"
#include "renderer/platform/ticks.h"

namespace {

constexpr int BarWidth = 20; // characters between the brackets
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

} // namespace

TConsoleSinks::TConsoleSinks(std::FILE *out, std::FILE *err, bool showProgress, bool quiet,
                             TClock clock)
    : out(out), err(err), showProgress(showProgress), quiet(quiet),
      clock(clock ? std::move(clock) : TClock(TickCount)) {}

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
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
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
    std::fwrite(line.data(), 1, line.size(), err);
    std::fputc('\n', err);
    std::fflush(err);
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
    rangeStart = clock();
}

void TConsoleSinks::SetProgressFrame(int newFrame) {
    frame = newFrame;
    progressPosition = 0; // what is left of the frame before belongs to it
}

void TConsoleSinks::ShowPreview(const std::string & /*fileName*/) {}

double TConsoleSinks::FrameShare() const {
    if (progressMax <= 0)
        return 0.0;
    const int done = std::clamp(progressPosition, 0, progressMax);
    return static_cast<double>(done) / progressMax;
}

std::string TConsoleSinks::BarText() const {
    // Share done, held to 0..1 whatever the values.
    const long long done = progressMax > 0 ? std::clamp(progressPosition, 0, progressMax) : 0;
    const long long total = progressMax > 0 ? progressMax : 1;
    const int filled = static_cast<int>(done * BarWidth / total);
    const int percent = static_cast<int>(done * 100 / total);

    std::string text = "[";
    text.append(static_cast<size_t>(filled), '#');
    text.append(static_cast<size_t>(BarWidth - filled), '.');
    text += "] " + std::to_string(percent) + "%";
    if (frame < 0)
        return text;
    text += "  frame " + std::to_string(frame);
    const long long place = static_cast<long long>(frame) - firstFrame + 1;
    if (frameCount <= 0 || place < 1 || place > frameCount)
        return text;
    text += ", " + std::to_string(place) + " of " + std::to_string(frameCount);

    // The time left, from the pace so far over the whole range.
    const uint32_t elapsed = ElapsedTicks(rangeStart, clock());
    text += "  " + DurationText(elapsed) + " elapsed";
    const double finished = (static_cast<double>(place - 1) + FrameShare()) / frameCount;
    if (finished > 0.0) {
        const double left = static_cast<double>(elapsed) * (1.0 - finished) / finished;
        // To the nearest millisecond: the pace's roundings would otherwise
        // turn an even 8:39 into 8:38.
        const double rounded = std::floor(std::min(left, MaxTimeLeft) + 0.5);
        text += ", " + DurationText(static_cast<uint64_t>(rounded)) + " left";
    }
    return text;
}

void TConsoleSinks::DrawBar() {
    if (!showProgress)
        return;
    const std::string text = BarText();
    if (text == drawn)
        return;
    std::fputc('\r', err);
    std::fwrite(text.data(), 1, text.size(), err);
    // A shorter text leaves the end of the longer one: blank it.
    if (drawn.size() > text.size()) {
        const std::string blank(drawn.size() - text.size(), ' ');
        std::fwrite(blank.data(), 1, blank.size(), err);
        std::fputc('\r', err);
        std::fwrite(text.data(), 1, text.size(), err);
    }
    std::fflush(err);
    drawn = text;
}

void TConsoleSinks::ClearBar() {
    if (drawn.empty())
        return;
    const std::string blank(drawn.size(), ' ');
    std::fputc('\r', err);
    std::fwrite(blank.data(), 1, blank.size(), err);
    std::fputc('\r', err);
    std::fflush(err);
    drawn.clear();
}
