#pragma once
// TConsoleSinks: the sinks back end of the terminal. Log lines go to the
// output stream, each flushed at once, so that the output is exactly the log;
// a quiet terminal drops them and shows only the lines that report a
// failure, on the error stream. The detail lines of errors ("scene.scn:3:7:
// ...") go to the error stream, where compilers put theirs. The progress
// line (bar, the frame's percent, the frame and its place in the range, the
// time taken and the time left) goes to the error stream too, and only when
// that is a terminal; it is fitted to the terminal's width at each update,
// so it never wraps, not even after the window is resized. Where the error
// stream is not a terminal (a farm's log file), it may instead take one
// plain line per finished frame (SetFrameLines). There is no preview in a
// terminal.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "renderer/base/sinks.h"

// The parts of one progress line; an empty text is left out.
struct TProgressParts {
    long long done = 0;  // the frame's progress: done of total, 0 <= done <= total
    long long total = 1; // at least 1
    std::string frame;   // "frame 140"
    std::string place;   // the frame's place in the range: "41 of 300"
    std::string elapsed; // "1:21 elapsed"
    std::string left;    // "8:39 left"
};

// The progress line of `parts` in fewer than `columns` characters: one that
// filled the last column would make some terminals wrap. 0 or less: no
// limit. What does not fit goes, the least needed first: the time elapsed,
// the frame's place in the range, the time left, the frame number; then the
// bar narrows, then goes, leaving the percent; below that, nothing.
std::string FitProgressLine(const TProgressParts &parts, int columns);

class TConsoleSinks : public TSinks {
  public:
    // Milliseconds of a counter that wraps at 2^32 (TickCount by default).
    using TClock = std::function<uint32_t()>;
    // The terminal's width in columns now; 0 when not known.
    using TColumns = std::function<int()>;

    // Neither stream is owned. `showProgress`: draw the progress line on
    // `err`. `quiet`: nothing on `out`; failures on `err`. `clock` times the
    // range for the progress line; `columns` gives the width it is fitted to
    // (by default that of the terminal `err` writes to, asked at each draw).
    TConsoleSinks(std::FILE *out, std::FILE *err, bool showProgress, bool quiet = false,
                  TClock clock = {}, TColumns columns = {});
    ~TConsoleSinks() override; // clears a progress line still on screen
    TConsoleSinks(const TConsoleSinks &) = delete;
    TConsoleSinks &operator=(const TConsoleSinks &) = delete;

    void LogLine(const std::string &line) override;
    void LogErrorLine(const std::string &line) override;
    void DetailLine(const std::string &line) override;
    void SetProgressMax(int n) override;
    void SetProgressPosition(int n) override;
    void SetProgressRange(int firstFrame, int lastFrame) override;
    void SetProgressFrame(int frame) override;
    void SetProgressFrameDone(int frame) override;
    void SetProgressFrameKept(int frame) override;
    void ShowPreview(const std::string &fileName) override;

    // `on`: each finished frame writes one line to the error stream, "frame
    // 140 finished, 41 of 300, 1:21 elapsed, 8:39 left" (the frame, its
    // place in the range, the time since the range began and an estimate of
    // the time left). Off by default; meant for an error stream that is not
    // a terminal, where no progress line is drawn.
    void SetFrameLines(bool on) { frameLines = on; }

    // The progress line for the current values and the clock now, without
    // line control, fitted to `columns` as FitProgressLine does.
    std::string BarText(int columns = 0) const;
    // The line a finished frame `frame` writes, for the clock now.
    std::string FrameDoneText(int frame) const;

  private:
    void DrawBar();
    void ClearBar();
    // Writes `text` to `stream` unless an interrupt has taken the output.
    void Write(std::FILE *stream, const std::string &text);
    // The share of the frame's progress done, 0 to 1.
    double FrameShare() const;
    // For frame `frame`, `share` of it done: its place in the range ("41 of
    // 300"), the time since the range began and the time left, from the
    // pace of the frames rendered so far (the kept ones left out). Empty
    // texts outside the range.
    void RangeParts(int frame, double share, TProgressParts &parts) const;

    std::FILE *out;    // log lines; not owned
    std::FILE *err;    // detail lines, the progress line, failures when quiet; not owned
    bool showProgress; // whether the progress line is drawn at all
    bool quiet;        // whether the log is dropped
    TClock clock;
    TColumns columns;
    int progressMax = 0;
    int progressPosition = 0;
    int frame = -1;          // frame the progress belongs to; -1 before the first
    int firstFrame = 0;      // the range being rendered, once set
    int frameCount = 0;      // frames in the range; 0 until it is set
    int keptFrames = 0;      // frames of the range kept so far, not rendered
    bool frameLines = false; // a line per finished frame on `err`
    uint32_t rangeStart = 0; // clock when the range was set
    std::string drawn;       // the progress text on screen now; empty when none
};
