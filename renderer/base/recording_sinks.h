#pragma once
// A sinks back end for tests: records every call, in order, and installs
// itself as the active back end for its lifetime.

#include <string>
#include <vector>

#include "renderer/base/sinks.h"

class TRecordingSinks : public TSinks {
  public:
    TRecordingSinks() : previous(ActiveSinks()), indentBefore(LogIndent()) {
        Indent(-indentBefore);
        SetSinks(this);
    }
    ~TRecordingSinks() override {
        SetSinks(previous);
        Indent(-LogIndent());
        Indent(indentBefore);
    }
    TRecordingSinks(const TRecordingSinks &) = delete;
    TRecordingSinks &operator=(const TRecordingSinks &) = delete;

    void LogLine(const std::string &line) override {
        lines.push_back(line);
        calls.push_back("log:" + line);
    }
    void DetailLine(const std::string &line) override {
        details.push_back(line);
        calls.push_back("detail:" + line);
    }
    // A failure is a log line too; `errors` tells it apart.
    void LogErrorLine(const std::string &line) override {
        lines.push_back(line);
        errors.push_back(line);
        calls.push_back("error:" + line);
    }
    void SetProgressMax(int n) override {
        progressMax = n;
        calls.push_back("max:" + std::to_string(n));
    }
    void SetProgressPosition(int n) override {
        progressPositions.push_back(n);
        calls.push_back("pos:" + std::to_string(n));
    }
    void SetProgressRange(int firstFrame, int lastFrame) override {
        calls.push_back("range:" + std::to_string(firstFrame) + ".." + std::to_string(lastFrame));
    }
    void SetProgressFrame(int frame) override {
        progressFrames.push_back(frame);
        calls.push_back("frame:" + std::to_string(frame));
    }
    void SetProgressFrameDone(int frame) override {
        calls.push_back("done:" + std::to_string(frame));
    }
    void SetProgressFrameKept(int frame) override {
        calls.push_back("kept:" + std::to_string(frame));
    }
    void ShowPreview(const std::string &fileName) override {
        previews.push_back(fileName);
        calls.push_back("preview:" + fileName);
    }

    std::vector<std::string> lines;   // log lines with their indentation
    std::vector<std::string> errors;  // those of them that report a failure
    std::vector<std::string> details; // detail lines of errors, apart from the log
    std::vector<std::string> calls;   // every call in order, tagged
    std::vector<int> progressPositions;
    std::vector<int> progressFrames;
    std::vector<std::string> previews;
    int progressMax = -1;

  private:
    TSinks *previous;
    int indentBefore;
};
