// zym3d: renders the animation of a scene script. The command line decides
// where the scene is and between the terminal and the window; the render job
// does the rest.
// ZYM_WINDOW is 0 in a build without the window (no toolkit, no display
// needed), which always renders in the terminal.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/ending_signals.h"
#include "common/fault_injection.h"
#include "renderer/app/check_job.h"
#include "renderer/app/command_line.h"
#include "renderer/app/console_sinks.h"
#include "renderer/app/render_job.h"
#include "renderer/app/tile_join.h"
#include "renderer/base/sinks.h"
#include "renderer/platform/allocator.h"
#include "renderer/platform/batch_signals.h"
#include "renderer/platform/console.h"
#include "renderer/platform/thread.h"
#include "renderer/platform/thread_stacks.h"
#if ZYM_WINDOW
#include "renderer/app/main_window.h"
#endif

namespace {

// Changes to `folder`; false (and the reason told) when it cannot.
bool ChangeDirectory(const std::string &folder) {
    std::error_code error;
    std::filesystem::current_path(folder, error);
    if (error) {
        std::fprintf(stderr, "zym3d: cannot change to directory '%s': %s\n", folder.c_str(),
                     error.message().c_str());
        return false;
    }
    return true;
}

// `frameLines`: a line per finished frame on standard error when that is
// not a terminal (a terminal has the progress line).
int RenderInTerminal(TWorkerJob &job, bool quiet, bool frameLines) {
    const bool terminal = StderrIsTerminal();
    SetUpBatchSignals(terminal);
    TConsoleSinks sinks(stdout, stderr, terminal, quiet);
    sinks.SetFrameLines(frameLines && !terminal);
    SetSinks(&sinks);
    TWorkerThread worker;
    {
        // An interrupt is then handled here, while this thread waits.
        const TEndingSignalsHeld held;
        worker.Start(RenderThreadProc, &job);
    }
    worker.Join();
    SetSinks(nullptr);
    switch (job.end) {
    case TJobEnd::Rendered:
        return ExitRendered;
    case TJobEnd::Failed:
        return ExitFailed;
    case TJobEnd::Refused:
        return ExitUsage;
    }
    return ExitFailed;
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

// A join of tiles into their frame's file: nothing on standard output, what
// stopped it on standard error.
int JoinInTerminal(const TCommandLine &line) {
    std::string error;
    if (JoinTiles(line.joinOutput, line.joinTiles, error))
        return ExitRendered;
    std::fprintf(stderr, "zym3d: cannot join: %s\n", error.c_str());
    return ExitFailed;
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
    GiveLargeBlocksBack();
    ShareOneArena();
    SetThreadStacks();
    // A frame or cache past a file size limit fails as a write, reported,
    // and the render goes on.
    IgnoreFileSizeSignal();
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
    case TCommandLine::TAction::Join:
        break;
    }

    // The tests' arranged kill (fault_injection.h), armed before any write.
    std::string armError;
    if (!ArmTestKill(armError)) {
        std::fprintf(stderr, "zym3d: %s\n", armError.c_str());
        return ExitUsage;
    }

    // -C first; a scene path (or a join's files) is then taken from there.
    if (!line.directory.empty() && !ChangeDirectory(line.directory))
        return ExitUsage;
    if (line.action == TCommandLine::TAction::Join)
        return JoinInTerminal(line);
    const TScenePlace place = ScenePlace(line.path);
    if (!place.folder.empty() && !ChangeDirectory(place.folder))
        return ExitUsage;

    TJobOptions options = line.job;
    options.script = place.script;
    if (line.action == TCommandLine::TAction::Check)
        return CheckInTerminal(options);

    // Every option holds for the window's job too; its field starts with
    // the first frame of the command line.
    TWorkerJob job;
    job.options = options;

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
    return RenderInTerminal(job, line.quiet, line.progress);
}
