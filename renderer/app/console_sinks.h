#pragma once
// TConsoleSinks: the sinks back end of the terminal. Log lines go to the
// output stream, each flushed at once, so that the output is exactly the log;
// a quiet terminal drops them and shows only the lines that report a
// failure, on the error stream. The detail lines of errors ("scene.scn:3:7: ...") go to the error stream,
// where compilers put theirs. The progress bar (bar, percent, frame number)
// goes to the error stream too, and only when that is a terminal. There is
// no preview in a terminal.

#include <cstdio>
#include <string>

#include "renderer/base/sinks.h"

class TConsoleSinks : public TSinks {
  public:
    // Neither stream is owned. `showProgress`: draw the bar on `err`.
    // `quiet`: nothing on `out`; failures on `err`.
    TConsoleSinks(std::FILE *out, std::FILE *err, bool showProgress, bool quiet = false);
    ~TConsoleSinks() override; // clears a bar still on screen
    TConsoleSinks(const TConsoleSinks &) = delete;
    TConsoleSinks &operator=(const TConsoleSinks &) = delete;

    void LogLine(const std::string &line) override;
    void LogErrorLine(const std::string &line) override;
    void DetailLine(const std::string &line) override;
    void SetProgressMax(int n) override;
    void SetProgressPosition(int n) override;
    void SetProgressFrame(int frame) override;
    void ShowPreview(const std::string &fileName) override;

    // The bar's text for the current values, without line control.
    std::string BarText() const;

  private:
    void DrawBar();
    void ClearBar();

    std::FILE *out;    // log lines; not owned
    std::FILE *err;    // detail lines, the progress bar, failures when quiet; not owned
    bool showProgress; // whether the bar is drawn at all
    bool quiet;        // whether the log is dropped
    int progressMax = 0;
    int progressPosition = 0;
    int frame = -1;    // frame the progress belongs to; -1 before the first
    std::string drawn; // the bar text on screen now; empty when none
};
