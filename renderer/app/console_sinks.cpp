#include "renderer/app/console_sinks.h"

namespace {
constexpr int BarWidth = 40; // characters between the brackets
}

TConsoleSinks::TConsoleSinks(std::FILE *out, std::FILE *err, bool showProgress, bool quiet)
    : out(out), err(err), showProgress(showProgress), quiet(quiet) {}

TConsoleSinks::~TConsoleSinks() {
    ClearBar();
}

void TConsoleSinks::LogLine(const std::string &line) {
    if (quiet)
        return;
    // The bar shares the terminal with the log: take it away first, so that
    // the line starts at the left margin. It comes back with the next
    // progress value.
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

void TConsoleSinks::SetProgressFrame(int newFrame) {
    frame = newFrame;
}

void TConsoleSinks::ShowPreview(const std::string & /*fileName*/) {}

std::string TConsoleSinks::BarText() const {
    // Share done, held to 0..1 whatever the values.
    long long done = progressMax > 0 ? progressPosition : 0;
    if (done < 0)
        done = 0;
    if (progressMax > 0 && done > progressMax)
        done = progressMax;
    const long long total = progressMax > 0 ? progressMax : 1;
    const int filled = static_cast<int>(done * BarWidth / total);
    const int percent = static_cast<int>(done * 100 / total);

    std::string text = "[";
    text.append(static_cast<size_t>(filled), '#');
    text.append(static_cast<size_t>(BarWidth - filled), '.');
    text += "] " + std::to_string(percent) + "%";
    if (frame >= 0)
        text += "  frame " + std::to_string(frame);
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
