#pragma once
// Test support for the render job and the script object: a frame renderer
// double, the scratch folder (common/test_folder.h) and the script texts
// (script_text_test_support.h). Tests only.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_folder.h"
#include "renderer/base/error.h"
#include "renderer/base/sinks.h"
#include "renderer/render/frame_renderer.h"
#include "renderer/render/jitter.h"
#include "renderer/script/script_text_test_support.h"

// Stands in for the ray tracer: logs the heading line and shows the preview
// as the real one does, records each call, and raises on a chosen call.
class TFrameRendererDouble : public TFrameRenderer {
  public:
    struct TCall {
        std::string name;
        int width, height, distribution;
        TJitter *jitter;
    };

    bool RenderFrame(const std::string &name, int width, int height, int distribution,
                     TJitter &jitter) override {
        calls.push_back({name, width, height, distribution, &jitter});
        Log(Format("Rendering (%d*%d, %d*%d)->%s", width, height, distribution, distribution,
                   name.c_str()));
        const int call = static_cast<int>(calls.size());
        if (call == failOnCall)
            throw TError("frame failed");
        if (call == unwrittenOnCall)
            Log("Cannot write " + name + ": no room");
        ShowPreview(name);
        return call != unwrittenOnCall;
    }

    std::vector<TCall> calls;
    int failOnCall = 0;      // 1-based call that raises; 0: none
    int unwrittenOnCall = 0; // 1-based call whose file cannot be written; 0: none
};
