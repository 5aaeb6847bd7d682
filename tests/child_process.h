#pragma once
// A program run as a child process that the test drives while it runs: its
// standard output is read line by line as it comes, its standard input is a
// pipe the test writes at its own pace, and it can be killed at any moment.
// Its environment is the test's, with the variables the test adds.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

class TChild {
  public:
    // Starts `program` with `args` in `directory`, with the variables of
    // `environment` (NAME=VALUE) set over the test's own. Standard error
    // goes to /dev/null: the tests read what the programs log on standard
    // output.
    TChild(const std::filesystem::path &directory, const std::string &program,
           const std::vector<std::string> &args, const std::vector<std::string> &environment = {}) {
        // Made before the fork: the child calls nothing that allocates.
        std::vector<std::string> variables = environment;
        for (char **variable = environ; *variable; ++variable) {
            const std::string entry = *variable;
            bool replaced = false;
            for (const std::string &added : environment)
                replaced = replaced || entry.rfind(added.substr(0, added.find('=') + 1), 0) == 0;
            if (!replaced)
                variables.push_back(entry);
        }
        std::vector<char *> envp;
        for (std::string &variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        int outPipe[2], inPipe[2];
        if (::pipe(outPipe) != 0 || ::pipe(inPipe) != 0)
            std::abort();
        pid = ::fork();
        if (pid < 0)
            std::abort();
        if (pid == 0) {
            // Child: only async-signal-safe calls until exec.
            ::dup2(inPipe[0], 0);
            ::dup2(outPipe[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::close(inPipe[0]);
            ::close(inPipe[1]);
            ::close(outPipe[0]);
            ::close(outPipe[1]);
            if (::chdir(directory.c_str()) != 0)
                ::_exit(127);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(outPipe[1]);
        ::close(inPipe[0]);
        output = outPipe[0];
        input = inPipe[1];
    }
    TChild(const TChild &) = delete;
    TChild &operator=(const TChild &) = delete;

    ~TChild() {
        if (pid > 0)
            Kill();
        CloseInput();
        if (output >= 0)
            ::close(output);
    }

    // Reads standard output until `text` has appeared in it (true) or the
    // output ends or `timeout` passes (false).
    bool WaitFor(const std::string &text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (out.find(text, searchedUpTo) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count())))
                return false;
        }
        searchedUpTo = out.find(text, searchedUpTo) + text.size();
        return true;
    }

    // Writes to the child's standard input.
    void Write(const std::string &text) {
        // A child that has ended makes the write fail with EPIPE; the test
        // only ignores SIGPIPE so that this cannot end the test itself.
        ::signal(SIGPIPE, SIG_IGN);
        size_t done = 0;
        while (input >= 0 && done < text.size()) {
            const ssize_t n = ::write(input, text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }

    void CloseInput() {
        if (input >= 0)
            ::close(input);
        input = -1;
    }

    // Ends the child with SIGKILL, wherever it is, and reaps it.
    void Kill() {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

    // Waits until the child has stopped itself (SIGSTOP: true; it then
    // stays stopped until it is killed or continued) or has ended (false),
    // reading its output meanwhile so that it never waits on a full pipe.
    bool WaitUntilStopped() {
        while (pid > 0) {
            const int options = outputEnded ? WUNTRACED : WUNTRACED | WNOHANG;
            if (::waitpid(pid, &endStatus, options) == pid) {
                if (WIFSTOPPED(endStatus))
                    return true;
                pid = -1;
                return false;
            }
            if (!outputEnded)
                ReadSome(PollMilliseconds);
        }
        return false;
    }

    // Sends `signal` to the running child.
    void Signal(int signal) {
        if (pid > 0)
            ::kill(pid, signal);
    }

    // Closes the test's end of the child's standard output: the child's
    // next write to it finds a pipe without a reader.
    void CloseOutput() {
        if (output >= 0)
            ::close(output);
        output = -1;
    }

    // The child's process id while it runs, -1 after.
    pid_t Pid() const { return pid; }

    // Reads the rest of the output and waits for the exit; returns the exit
    // status, or -1 when the child did not exit normally.
    int Wait() {
        CloseInput();
        while (ReadSome(-1)) {
        }
        if (pid > 0)
            ::waitpid(pid, &endStatus, 0);
        pid = -1;
        return WIFEXITED(endStatus) ? WEXITSTATUS(endStatus) : -1;
    }

    // The resident set size of the running child in kB, from /proc; -1 when
    // it cannot be read.
    long ResidentKilobytes() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0)
                return std::strtol(line.c_str() + 6, nullptr, 10);
        return -1;
    }

    std::string out; // standard output read so far

  private:
    // Waits up to `timeoutMs` (-1: for ever) for output; false at its end
    // or when nothing came in time.
    bool ReadSome(int timeoutMs) {
        if (output < 0)
            return false;
        pollfd ready{output, POLLIN, 0};
        const int n = ::poll(&ready, 1, timeoutMs);
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::read(output, buffer, sizeof buffer);
        if (got <= 0) {
            outputEnded = true;
            return false;
        }
        out.append(buffer, static_cast<size_t>(got));
        return true;
    }

    // How long WaitUntilStopped waits for output before it looks at the
    // child's state again (a stop is not seen on the output pipe).
    static constexpr int PollMilliseconds = 10;

    pid_t pid = -1;
    bool outputEnded = false; // the child's standard output has reached its end
    int endStatus = 0;        // of waitpid, once the child has ended
    int output = -1;          // read end of the child's standard output
    int input = -1;           // write end of the child's standard input
    size_t searchedUpTo = 0;
};
