#pragma once
// The sinks through which every part of the renderer talks to the user while
// a render runs: the log (lines with an indentation level), the progress bar
// and the preview of the last written frame. One back end is active at a
// time: the console's, the window's, or a test's recorder.

#include <string>

class TSinks {
  public:
    virtual ~TSinks() = default;
    // One complete log line, indentation already in front.
    virtual void LogLine(const std::string &line) = 0;
    // The detail line of an error just logged ("scene.scn:3:7: ..."), as
    // it is, without indentation. A back end without a place of its own for
    // it shows it in the log.
    virtual void DetailLine(const std::string &line) { LogLine(line); }
    // A log line that reports a failure: what ended the render, or a frame
    // that could not be written. In the log like any line by default; a
    // back end that keeps the log quiet still shows these.
    virtual void LogErrorLine(const std::string &line) { LogLine(line); }
    virtual void SetProgressMax(int n) = 0;
    virtual void SetProgressPosition(int n) = 0;
    // The frames the job is about to render, firstFrame to lastFrame, for a
    // back end that shows a frame's place among them and the time left;
    // ignored by default.
    virtual void SetProgressRange(int /*firstFrame*/, int /*lastFrame*/) {}
    // The animation frame that the coming progress values belong to, for a
    // back end that shows it beside the bar; ignored by default.
    virtual void SetProgressFrame(int /*frame*/) {}
    // The animation frame `frame` is finished: rendered, its time logged,
    // its file written or the reason it was not logged. For a back end that
    // tells each finished frame; ignored by default.
    virtual void SetProgressFrameDone(int /*frame*/) {}
    // The animation frame `frame` of the range was kept as it stood, not
    // rendered (a render that resumes found it complete): a back end that
    // estimates the time left from the frames rendered leaves it out.
    // Ignored by default.
    virtual void SetProgressFrameKept(int /*frame*/) {}
    // The image file just written.
    virtual void ShowPreview(const std::string &fileName) = 0;
};

// Makes `sinks` the active back end (not owned; null discards everything).
void SetSinks(TSinks *sinks);
TSinks *ActiveSinks();

// Logs `text` prefixed by the current indentation.
void Log(const std::string &text);
// Hands the detail line of an error to the sinks, unindented: it begins
// with the script's name, where tools and editors look for a location.
void LogDetail(const std::string &line);
// Logs `text` as Log does, as a line that reports a failure (an error that
// ends the render, a frame that could not be written).
void LogError(const std::string &text);
// Adds `delta` to the indentation; it never goes below 0.
void Indent(int delta);
// The current indentation, in spaces.
int LogIndent();

// The indentation of one nested step (a mesh and its materials): raised by
// `delta` when the guard is made, lowered by as much when the step ends
// normally. A step ended by an exception leaves it raised: the job logs the
// failure at the indentation in force where it happened, and the rest of
// the log stays there ("Rendering completed." included).
class TIndentGuard {
  public:
    explicit TIndentGuard(int delta = 4);
    ~TIndentGuard();
    TIndentGuard(const TIndentGuard &) = delete;
    TIndentGuard &operator=(const TIndentGuard &) = delete;

  private:
    int delta;
    int exceptionsBefore; // exceptions in flight when the step began
};

void SetProgressMax(int n);
void SetProgressPosition(int n);
void SetProgressRange(int firstFrame, int lastFrame);
void SetProgressFrame(int frame);
void SetProgressFrameDone(int frame);
void SetProgressFrameKept(int frame);
void ShowPreview(const std::string &fileName);

// printf-style formatting into a std::string, for the system's own message
// formats only: never pass a text from outside as `format`.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
