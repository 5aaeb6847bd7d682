/*
 * Passes the renderer's log, progress and preview calls to the one active back end, and drops them
 * while there is none. The indentation is kept here rather than in the back end, so it survives a
 * change of sinks; log and error lines get it as leading spaces, detail lines do not.
 */
#include "renderer/base/sinks.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <vector>

namespace {
TSinks *active = nullptr; // not owned
int logIndent = 0;        // spaces in front of every log line; never negative
} // namespace

void SetSinks(TSinks *sinks) {
    active = sinks;
}
TSinks *ActiveSinks() {
    return active;
}

void Log(const std::string &text) {
    if (active)
        active->LogLine(std::string(static_cast<size_t>(logIndent), ' ') + text);
}

void LogDetail(const std::string &line) {
    if (active)
        active->DetailLine(line);
}

void LogError(const std::string &text) {
    if (active)
        active->LogErrorLine(std::string(static_cast<size_t>(logIndent), ' ') + text);
}

// The clamp forgets the excess: at 2, Indent(-4) gives 0, and a following Indent(4) gives 4, not
// 2.
void Indent(int delta) {
    logIndent += delta;
    if (logIndent < 0)
        logIndent = 0;
}

int LogIndent() {
    return logIndent;
}

// Keeps a count rather than a yes or no, so a guard made while another exception is already
// unwinding still lowers the indentation when its own step ends normally.
TIndentGuard::TIndentGuard(int delta) : delta(delta), exceptionsBefore(std::uncaught_exceptions()) {
    Indent(delta);
}

TIndentGuard::~TIndentGuard() {
    // More exceptions in flight than at the start: the step is unwinding.
    if (std::uncaught_exceptions() == exceptionsBefore)
        Indent(-delta);
}

void SetProgressMax(int n) {
    if (active)
        active->SetProgressMax(n);
}

void SetProgressPosition(int n) {
    if (active)
        active->SetProgressPosition(n);
}

void SetProgressRange(int firstFrame, int lastFrame) {
    if (active)
        active->SetProgressRange(firstFrame, lastFrame);
}

void SetProgressFrame(int frame) {
    if (active)
        active->SetProgressFrame(frame);
}

void SetProgressFrameDone(int frame) {
    if (active)
        active->SetProgressFrameDone(frame);
}

void SetProgressFrameKept(int frame) {
    if (active)
        active->SetProgressFrameKept(frame);
}

void ShowPreview(const std::string &fileName) {
    if (active)
        active->ShowPreview(fileName);
}

std::string Format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures. It uses up its argument list, hence the copy; `args` stays
    // fresh for the second pass. A negative result, an encoding error, gives an empty string.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // One more than the length, for the terminating null that vsnprintf writes and the result
        // leaves out.
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        out.assign(buffer.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}
