#pragma once
// Helpers of the converter tests: a scratch directory per test and whole-file
// reads and writes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// A fresh empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
class TScratchDir {
  public:
    TScratchDir() {
        const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps two test runs at once (two checkouts) apart.
        std::string name = std::string("asc2zym-") + test->test_suite_name() + "-" + test->name() +
                           "-" + std::to_string(::getpid());
        for (char &c : name)
            if (c == '/')
                c = '_';
        path = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TScratchDir() { std::filesystem::remove_all(path); }
    TScratchDir(const TScratchDir &) = delete;
    TScratchDir &operator=(const TScratchDir &) = delete;

    std::string File(const std::string &name) const { return (path / name).string(); }

    std::filesystem::path path;
};

inline void WriteText(const std::string &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
}

inline std::string ReadText(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::vector<uint8_t> ReadBytes(const std::string &path) {
    const std::string text = ReadText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline bool Exists(const std::string &path) {
    return std::filesystem::exists(path);
}

// `text` with every LF turned into CR LF, as a DOS export has it.
inline std::string WithCrLf(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
