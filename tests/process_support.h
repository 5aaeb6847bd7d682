#pragma once
// Running zym3d as a real process in a scratch folder, for whole-program tests.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/test_folder.h"

namespace fs = std::filesystem;

struct TRun {
    int status = -1;
    std::string out, err;
};

// The log with every frame time replaced by "T", which varies run to run.
inline std::string WithoutTimes(std::string log) {
    const std::string mark = "rendered in ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at)) {
        at += mark.size();
        const size_t end = log.find('\n', at);
        log.replace(at, end == std::string::npos ? std::string::npos : end - at, "T");
    }
    return log;
}

// This host's name as the writers put it into their temporaries: the host
// name with '/', '-', '~' and control characters turned into '_'; one of
// more than 32 bytes cut to 16, '~' and a 64-bit FNV-1a hash in hex.
inline const std::string &ThisHost() {
    static const std::string host = [] {
        char buffer[HOST_NAME_MAX + 1] = {};
        std::string name;
        if (::gethostname(buffer, HOST_NAME_MAX) == 0)
            name = buffer;
        std::string tag = name;
        for (char &c : tag)
            if (c == '/' || c == '-' || c == '~' || static_cast<unsigned char>(c) < 0x20 ||
                c == 0x7F)
                c = '_';
        if (tag.empty())
            return std::string("localhost");
        if (tag.size() <= 32)
            return tag;
        unsigned long long hash = 14695981039346656037ull;
        for (const char c : name)
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        char digits[17];
        std::snprintf(digits, sizeof digits, "%016llx", hash);
        return tag.substr(0, 16) + "~" + digits;
    }();
    return host;
}

// The name of the temporary that the process `pid` of `host` makes for its
// `count`-th write (from 0, in the order it writes its files):
// .zym3d-<host>-<pid>-<count>.tmp, whatever file it stands for.
inline std::string TemporaryName(long pid, int count = 0, const std::string &host = ThisHost()) {
    return ".zym3d-" + host + "-" + std::to_string(pid) + "-" + std::to_string(count) + ".tmp";
}

// The writer's process id of `name` when it is a temporary of this host's
// writers, else -1.
inline long TemporaryPid(const std::string &name) {
    const std::string prefix = ".zym3d-" + ThisHost() + "-", suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string numbers =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const size_t dash = numbers.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == numbers.size() ||
        numbers.find_first_not_of("0123456789-") != std::string::npos ||
        numbers.find('-', dash + 1) != std::string::npos)
        return -1;
    return std::stol(numbers.substr(0, dash));
}

inline bool IsTemporaryOfThisHost(const std::string &name) {
    return TemporaryPid(name) >= 0;
}

// The temporaries that the process `pid` has in `dir`.
inline std::vector<fs::path> TemporariesOf(const fs::path &dir, long pid) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(dir, error))
        if (TemporaryPid(entry.path().filename().string()) == pid)
            found.push_back(entry.path());
    return found;
}

inline std::string Quoted(const std::string &text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

const std::string BunnyAsc = ZYM_DATA_DIR "/meshes/stanford-bunny.asc";
const std::string BunnyAnswers = ZYM_BENCH_DIR "/peers/bunny/material-answers.txt";

// Runs asc2zym in `dir` with `args` (words already quoted as need be),
// the file `input` on its standard input and both its outputs into the file
// `output`; relative names are taken in `dir`. Returns its exit status, or
// -1 when it did not exit.
inline int RunAsc2zym(const fs::path &dir, const std::string &args, const std::string &input,
                      const std::string &output = "/dev/null") {
    const std::string command = "cd " + Quoted(dir.string()) + " && " + Quoted(ASC2ZYM_PATH) + " " +
                                args + " <" + Quoted(input) + " >" + Quoted(output) + " 2>&1";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Converts the Stanford bunny into `dir`/bunny.zym with its answers.
inline void ConvertBunny(const fs::path &dir) {
    ASSERT_EQ(RunAsc2zym(dir, Quoted(BunnyAsc) + " bunny.zym", BunnyAnswers), 0);
}

// The shell prefix that runs a program with a resource limit and a time
// limit: `ulimitFlag` names the limit (-v address space, -d data), `kilobytes`
// its size; a run past `seconds` is killed. AddressSanitizer reserves
// terabytes of address space and maps its shadow memory at start, far past
// any such limit: sanitized builds keep the time limit only.
inline std::string Limits(const std::string &ulimitFlag, long kilobytes, int seconds) {
    std::string limits;
#ifndef ZYM_SANITIZED_PROGRAMS
    limits = "ulimit " + ulimitFlag + " " + std::to_string(kilobytes) + " && ";
#else
    (void)ulimitFlag;
    (void)kilobytes;
#endif
    return limits + "timeout -s KILL " + std::to_string(seconds) + " ";
}

// A scratch folder for one test, removed at the end: the program runs in its
// "run" directory, its output streams land beside it.
class TFolder : public TScratchFolder {
  public:
    TFolder() : TScratchFolder("zym3d-system") { fs::create_directories(path / "run"); }
    // Writes `text` to the file `name` in the "run" directory.
    void Write(const std::string &name, const std::string &text) const {
        WriteText(path / "run" / name, text);
    }
    // Runs zym3d with `args` in the folder's "run" directory; `env` goes in
    // front of the command (e.g. "DISPLAY= ").
    TRun Run(const std::string &args, const std::string &env = "") const {
        const fs::path out = path / "stdout", err = path / "stderr";
        const std::string command = "cd " + Quoted((path / "run").string()) + " && " + env +
                                    Quoted(ZYM3D_PATH) + " " + args + " >" + Quoted(out.string()) +
                                    " 2>" + Quoted(err.string()) + " </dev/null";
        TRun run;
        const int raw = std::system(command.c_str());
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = ReadText(out);
        run.err = ReadText(err);
        return run;
    }
};
