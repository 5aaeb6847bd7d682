#pragma once
// A program run as a child process under arranged conditions, for
// whole-program tests: a file size limit set in the child before it starts
// (as `ulimit -f` would), variables of its environment, its standard input
// from a file (or a FIFO), and an action at each moment it stops itself
// (ZYM3D_TEST_KILL=EVENT:K:stop, common/fault_injection.h), after which it
// goes on.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/test_files.h"

struct TArrangement {
    std::vector<std::string> environment; // NAME=VALUE, set for the program
    std::string input = "/dev/null";      // its standard input
    long long fileSizeLimit = -1;         // bytes (RLIMIT_FSIZE); none when negative
    std::function<void(pid_t)> onStop;    // at each stop; the program then goes on
};

struct TProgramEnd {
    int status = -1; // the exit status when it exited
    int signal = 0;  // the signal that ended it, if one did
    std::string out, err;
};

// Runs `program` with `args` in `dir`; its standard output and error go to
// the files `out` and `err` and are returned.
inline TProgramEnd RunArranged(const std::filesystem::path &dir, const std::string &program,
                               const std::vector<std::string> &args, const TArrangement &how,
                               const std::filesystem::path &out, const std::filesystem::path &err) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(127);
        ::unsetenv("ZYM3D_TEST_KILL");
        for (const std::string &variable : how.environment)
            ::putenv(const_cast<char *>(variable.c_str()));
        const int in = ::open(how.input.c_str(), O_RDONLY);
        const int outFile = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFile = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || outFile < 0 || errFile < 0)
            ::_exit(127);
        ::dup2(in, 0);
        ::dup2(outFile, 1);
        ::dup2(errFile, 2);
        if (how.fileSizeLimit >= 0) {
            const rlimit limit = {static_cast<rlim_t>(how.fileSizeLimit),
                                  static_cast<rlim_t>(how.fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    TProgramEnd end;
    int status = 0;
    while (::waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status)) {
        if (how.onStop)
            how.onStop(child);
        ::kill(child, SIGCONT);
    }
    if (WIFEXITED(status))
        end.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    end.out = ReadText(out);
    end.err = ReadText(err);
    return end;
}
