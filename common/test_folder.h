#pragma once
// A scratch folder for one test, named after the running test.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "common/test_files.h"

// A fresh empty folder PREFIX-SUITE-TEST-<process id>-<count> under the
// system's temporary folder, removed with everything in it when the object
// goes. The process id keeps two test runs at once (two checkouts) apart, the
// count two folders of one test.
class TScratchFolder {
  public:
    explicit TScratchFolder(const std::string &prefix = "zym3d") {
        static int made = 0;
        std::string name = prefix;
        if (const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info())
            name += std::string("-") + test->test_suite_name() + "-" + test->name();
        name += "-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
        for (char &c : name)
            if (c == '/') // parameterised tests name themselves SUITE/TEST/N
                c = '_';
        path = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TScratchFolder(const TScratchFolder &) = delete;
    TScratchFolder &operator=(const TScratchFolder &) = delete;

    // The path of `name` in the folder.
    std::string File(const std::string &name) const { return (path / name).string(); }

    // Writes `text` to the file `name` in the folder; returns its path.
    std::string Write(const std::string &name, const std::string &text) const {
        WriteText(path / name, text);
        return File(name);
    }

    std::filesystem::path path;
};
