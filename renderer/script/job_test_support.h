#pragma once
// Test support for the render job and the script object: a frame renderer
// double and a scratch directory. Tests only.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "renderer/base/error.h"
#include "renderer/base/sinks.h"
#include "renderer/render/frame_renderer.h"
#include "renderer/render/jitter.h"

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

// A fresh empty directory, removed with everything in it at the end.
class TScratchDirectory {
  public:
    TScratchDirectory() {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = std::filesystem::temp_directory_path() /
               (std::string("zym3d-") + info->test_suite_name() + "-" + info->name() + "-" +
                std::to_string(std::random_device{}()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TScratchDirectory(const TScratchDirectory &) = delete;
    TScratchDirectory &operator=(const TScratchDirectory &) = delete;

    // Writes `text` to the file `name` in the directory; returns its path.
    std::string Write(const std::string &name, const std::string &text) const {
        const std::filesystem::path file = path / name;
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }

    std::filesystem::path path;
};

// A still camera at the origin looking along +z.
inline std::string CameraSection() {
    return "[Camera]\nAngle = 1, 1\nStart = 0, 0, 0, 0, 0, 1, 0, 1, 0\nNodes = 0\n";
}

// A Render section with every key, `frames` frames and the pattern given,
// and a still camera.
inline std::string RenderSection(int frames, const std::string &filename = "frame%03d.bmp") {
    return "[Render]\nResolution = 4, 3\nDistribution = 2\nfilename = " + filename +
           "\nObjects = 0\nLights = 0\nframes = " + std::to_string(frames) +
           "\nsurfaces = 0\ntextures = 0\n" + CameraSection();
}
