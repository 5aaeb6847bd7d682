// zym3d: renders the animation of scene.scn. The command line decides
// between the terminal and the window; the render job does the rest.
// ZYM_WINDOW is 0 in a build without the window (no toolkit, no display
// needed), which always renders in the terminal.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "renderer/app/check_job.h"
#include "renderer/app/command_line.h"
#include "renderer/app/console_sinks.h"
#include "renderer/app/render_job.h"
#include "renderer/base/sinks.h"
#include "renderer/platform/batch_signals.h"
#include "renderer/platform/console.h"
#include "renderer/platform/thread.h"
#if ZYM_WINDOW
#include "renderer/app/main_window.h"
#endif

namespace {

int RenderInTerminal(TWorkerJob &job) {
    SetUpBatchSignals();
    TConsoleSinks sinks(stdout, stderr, StderrIsTerminal());
    SetSinks(&sinks);
    TWorkerThread worker;
    worker.Start(RenderThreadProc, &job);
    worker.Join();
    SetSinks(nullptr);
    return job.failed ? ExitFailed : ExitRendered;
}

// A check of the scene: its findings on standard output, the summary last.
// The log of the build is not shown (no sinks): every line of it that tells
// of a problem comes out as a finding.
int CheckInTerminal(const TJobOptions &options) {
    const TCheckReport report = CheckScene(options);
    for (const std::string &line : report.lines)
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return report.ExitStatus();
}

#if ZYM_WINDOW
// The window: its field starts with the first frame of the command line.
// Returns when the window has been closed after the job finished or before
// it started; closing it during the job ends the process there.
int RenderInWindow(TWorkerJob &job) {
    InitializeToolkit();
    TMainWindow window(RenderThreadProc, &job, job.options.firstFrame);
    window.FrameNumber.SetText(std::to_string(job.options.firstFrame));
    window.Show();
    RunMessageLoop();
    return ExitRendered;
}
#endif

} // namespace

int main(int argc, char **argv) {
    const TCommandLine line = ParseCommandLine(argc, argv);
    switch (line.action) {
    case TCommandLine::TAction::Help:
        std::fputs(UsageText().c_str(), stdout);
        return ExitRendered;
    case TCommandLine::TAction::Version:
        std::printf("zym3d %s\n", ZYM3D_VERSION);
        return ExitRendered;
    case TCommandLine::TAction::UsageError:
        std::fprintf(stderr, "zym3d: %s\nTry 'zym3d --help'.\n", line.error.c_str());
        return ExitUsage;
    case TCommandLine::TAction::Render:
    case TCommandLine::TAction::Check:
        break;
    }

    if (!line.directory.empty()) {
        std::error_code error;
        std::filesystem::current_path(line.directory, error);
        if (error) {
            std::fprintf(stderr, "zym3d: cannot change to directory '%s': %s\n",
                         line.directory.c_str(), error.message().c_str());
            return ExitUsage;
        }
    }

    if (line.action == TCommandLine::TAction::Check)
        return CheckInTerminal(line.job);

    // Every option holds for the window's job too; its field starts with
    // the first frame of the command line.
    TWorkerJob job;
    job.options = line.job;

    if (!line.batch) {
#if ZYM_WINDOW
        if (DisplayAvailable() && OpenDisplay())
            return RenderInWindow(job);
        std::fputs("zym3d: no display available; rendering in the terminal as with --batch\n",
                   stderr);
#else
        std::fputs("zym3d: this build has no window; rendering in the terminal as with --batch\n",
                   stderr);
#endif
    }
    return RenderInTerminal(job);
}
