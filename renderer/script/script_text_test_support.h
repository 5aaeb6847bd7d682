#pragma once
// Test support: scene script texts. A script built section by section, which
// a test then changes, and the few sections every small scene needs. Tests
// only.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// A script as its sections in order, each a name and the lines under its
// header; a test replaces, drops or changes sections, then takes the text.
class TScriptText {
  public:
    using TSections = std::vector<std::pair<std::string, std::string>>;

    TScriptText() = default;
    explicit TScriptText(TSections sections) : sections(std::move(sections)) {}

    // Gives section `name` the lines `body`: in its place when it is there,
    // else as the last section.
    TScriptText &Set(const std::string &name, const std::string &body) {
        for (auto &s : sections)
            if (s.first == name) {
                s.second = body;
                return *this;
            }
        sections.push_back({name, body});
        return *this;
    }
    // Gives section `name` the header `to`, in its place.
    TScriptText &Rename(const std::string &name, const std::string &to) {
        for (auto &s : sections)
            if (s.first == name)
                s.first = to;
        return *this;
    }
    TScriptText &Drop(const std::string &name) {
        for (auto s = sections.begin(); s != sections.end(); ++s)
            if (s->first == name) {
                sections.erase(s);
                break;
            }
        return *this;
    }
    // Replaces the first `from` in the lines of section `name`, which must
    // hold it.
    TScriptText &Replace(const std::string &name, const std::string &from, const std::string &to) {
        for (auto &s : sections)
            if (s.first == name) {
                const size_t at = s.second.find(from);
                EXPECT_NE(at, std::string::npos) << from << " in " << name;
                if (at != std::string::npos)
                    s.second.replace(at, from.size(), to);
            }
        return *this;
    }
    // Adds the line `line` at the end of section `name`.
    TScriptText &Add(const std::string &name, const std::string &line) {
        for (auto &s : sections)
            if (s.first == name)
                s.second += line + "\n";
        return *this;
    }
    // The script: each section's header, its lines and a blank line.
    std::string Text() const {
        std::string text;
        for (const auto &s : sections)
            text += "[" + s.first + "]\n" + s.second + "\n";
        return text;
    }

  private:
    TSections sections;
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
