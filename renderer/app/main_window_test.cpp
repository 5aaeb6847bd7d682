#include <gtest/gtest.h>

#include "common/test_bmp.h"
#include "common/test_folder.h"
#include "renderer/app/main_window.h"
#include "renderer/app/render_job.h"
#include "renderer/base/sinks.h"
#include "renderer/render/output.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

// RunProbe hands this on to posix_spawn, so the probe gets the same environment as the tests, the
// display setting included.
extern char **environ;

namespace {

// The program's first frame number, as the window sees it.
int firstFrame = 0;

// A stand-in job that waits until the test opens its gate.
std::atomic<int> gatedRuns{0};
// Guards gateOpen while a worker may be waiting on it; the tests reset the flag without the lock,
// before they start a job.
std::mutex gateMutex;
std::condition_variable gateOpened;
bool gateOpen = false;

// Counts its run before it blocks, so a test can wait for gatedRuns to reach 1 and know that the
// worker is running and held.
int GatedJob(void *) {
    ++gatedRuns;
    std::unique_lock<std::mutex> lock(gateMutex);
    // The predicate covers a gate opened before the worker gets here, when the notification has
    // already passed, and also spurious wake-ups.
    gateOpened.wait(lock, [] { return gateOpen; });
    return 0;
}

// A test that started GatedJob has to call this before JobFinished; otherwise the job stays
// blocked and the wait lasts its full minute.
void OpenGate() {
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateOpen = true;
    }
    gateOpened.notify_all();
}

// A stand-in job that renders two small frames through the sinks.
std::vector<std::string> previewFiles;
// Runs on the worker thread and reads previewFiles without a lock, so the list must be final
// before Start is clicked. Each name in it counts as one frame; the job writes no files itself.
int SmallRenderJob(void *) {
    Log("Using configuration from scene.scn.");
    Indent(4);
    Log("nested");
    // Indent takes a change, not a level: this undoes the 4 above, so that the later lines start
    // at the left edge again.
    Indent(-4);
    for (size_t frame = 0; frame < previewFiles.size(); ++frame) {
        SetProgressMax(2);
        SetProgressPosition(1);
        SetProgressPosition(2);
        ShowPreview(previewFiles[frame]);
        Log(Format("rendered frame %d", static_cast<int>(frame)));
    }
    Log("Rendering completed.");
    return 0;
}

// The lines are numbered 0 to 19999; with the text the log starts with, the memo ends at 20001
// lines.
constexpr int ManyLines = 20000;
int ManyLinesJob(void *) {
    for (int i = 0; i < ManyLines; ++i)
        Log(Format("line %d", i));
    return 0;
}

class MainWindowTest : public ::testing::Test {
  protected:
    // The skip returns from here at once, so without a display neither the toolkit nor the test
    // body runs. TearDown still does, and clearing a hook that was not set has to stay harmless.
    void SetUp() override {
        if (!OpenDisplay())
            GTEST_SKIP() << "no X display: GUI tests run under xvfb-run";
        InitializeToolkit();
        gatedRuns = 0;
        gateOpen = false;
        errors.clear();
        // The hook captures this fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        SetErrorBoxHook([this](const std::string &message) { errors.push_back(message); });
    }
    void TearDown() override { SetErrorBoxHook(nullptr); }

    // Pumps the loop until `done` holds or a minute passes. The deadline only
    // keeps a broken test from hanging; sanitized builds on a busy machine
    // take many times longer than a normal one.
    template <class Predicate> static bool PumpUntil(Predicate done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The condition is tested before the deadline, so one that already holds succeeds without
        // pumping. The wait pumps messages instead of sleeping because the controls live in this
        // thread and what the worker sends has to be shown here.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            PumpMessages(0.005);
        }
        return true;
    }
    // A null handle counts as not finished: if Start made no thread, this returns false after the
    // minute instead of dereferencing null.
    static bool JobFinished(const TMainWindow &window) {
        return PumpUntil([&] { return window.ThreadHandle && window.ThreadHandle->Finished(); });
    }

    std::vector<std::string> errors; // texts the error box would have shown
};

std::string TempPath(const std::string &name) {
    return ::testing::TempDir() + "zym3d_window_" + name;
}

// The size test must come first: with a text shorter than `end` the unsigned subtraction would
// wrap to a huge position and compare would throw.
bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

TEST_F(MainWindowTest, FormAndControlsHaveTheirPlacesCaptionsAndInitialTexts) {
    TMainWindow window(GatedJob, nullptr, firstFrame);
    window.Show();
    ASSERT_TRUE(PumpUntil([&] { return window.Visible(); }));

    EXPECT_EQ(window.Caption(), "Zym3d");
    const TBounds client = window.ClientBounds();
    const TBounds screen = ScreenWorkArea();
    EXPECT_EQ(client.width, 558);
    EXPECT_EQ(client.height, 298);
    // The client area is centred in the work area, rounding down: in one 1280 wide that starts at
    // 0, left is (1280 - 558) / 2 = 361.
    EXPECT_EQ(client.left, screen.left + (screen.width - 558) / 2);
    EXPECT_EQ(client.top, screen.top + (screen.height - 298) / 2);

    // `control` is a reference into the window, so the table must not outlive it. `name` only
    // labels a failure.
    struct Case {
        const char *name;
        const TControl &control;
        TBounds bounds;
        const char *caption;
    };
    // Info and FrameNumber have empty captions although they show text: their content is read
    // through Text() and checked further down.
    const Case cases[] = {
        {"Info", window.Info, {8, 24, 305, 201}, ""},
        {"Label1", window.Label1, {344, 8, 41, 13}, "Preview:"},
        {"Preview", window.Preview, {344, 24, 200, 200}, ""},
        {"ProgressBar", window.ProgressBar, {8, 240, 537, 16}, ""},
        {"Start", window.Start, {8, 264, 75, 25}, "Start"},
        {"Label2", window.Label2, {88, 270, 96, 13}, "First frame to render:"},
        {"FrameNumber", window.FrameNumber, {192, 266, 121, 21}, ""},
        {"Exit", window.Exit, {472, 264, 75, 25}, "Exit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.control.Bounds(), c.bounds);
        EXPECT_EQ(c.control.Caption(), c.caption);
        EXPECT_TRUE(c.control.Enabled());
        EXPECT_EQ(c.control.FontSize(), FormFontSize);
    }
    // The width check that follows depends on this font. Label2 starts at 88 and FrameNumber at
    // 192, so the caption has to stay narrower than 104 pixels.
    EXPECT_EQ(FormFontName(), "Liberation Sans");
    // In the form's font the label's text ends before the edit box it names.
    EXPECT_LT(window.Label2.Bounds().left + window.Label2.CaptionWidth(),
              window.FrameNumber.Bounds().left);

    EXPECT_EQ(window.Info.Text(), "Press Start to begin rendering");
    EXPECT_EQ(window.Info.Color(), ColorBlack);
    EXPECT_EQ(window.Info.TextColor(), ColorLime);
    EXPECT_EQ(window.FrameNumber.Text(), "0");
    EXPECT_EQ(window.ProgressBar.Max(), 100);
    EXPECT_EQ(window.ProgressBar.Position(), 0);
    EXPECT_FALSE(window.Preview.HasPicture());
    EXPECT_EQ(window.ThreadHandle, nullptr);
}

TEST_F(MainWindowTest, StartStoresTheFrameStartsTheWorkerAndGreysStartForGood) {
    struct Case {
        const char *text;
        int frame;
    };
    const Case cases[] = {{"0", 0}, {"-3", -3}, {"12", 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // SetUp runs once for the whole test, not once per case, so the run count and the gate are
        // reset here. Each case also needs a window of its own, since Start stays disabled after
        // one use.
        gatedRuns = 0;
        gateOpen = false;
        // 99 is in none of the cases, so even for "0" the check below proves that Start wrote the
        // number.
        firstFrame = 99;
        TMainWindow window(GatedJob, nullptr, firstFrame);
        window.Show();
        window.FrameNumber.SetText(c.text);
        window.Start.Click();
        // Grey at once, before the job has done anything.
        EXPECT_FALSE(window.Start.Enabled());
        EXPECT_EQ(firstFrame, c.frame);
        ASSERT_NE(window.ThreadHandle, nullptr);
        EXPECT_NE(window.ThreadId, 0u);
        // On Linux the first thread of a process has the process id as its thread id, so a
        // different value shows that the job has a thread of its own.
        EXPECT_NE(window.ThreadId, static_cast<std::uint32_t>(getpid()));
        EXPECT_TRUE(PumpUntil([] { return gatedRuns == 1; }));

        // One job per program run.
        window.Start.Click();
        // Calls the handler directly, past the disabled button, so that its own test of Enabled()
        // is exercised too. The gate is still closed, so the first job is running during both
        // extra attempts.
        window.StartClick();
        OpenGate();
        EXPECT_TRUE(JobFinished(window));
        EXPECT_EQ(gatedRuns, 1);
        EXPECT_FALSE(window.Start.Enabled());
        EXPECT_TRUE(errors.empty());
    }
}

TEST_F(MainWindowTest, TextThatIsNotAnIntegerShowsTheErrorAndStartsNothing) {
    firstFrame = 42;
    TMainWindow window(GatedJob, nullptr, firstFrame);
    window.Show();
    // "1.5" starts like a number but must be refused as a whole, and "%s%n" must appear in the
    // message as typed, not be taken as a format.
    for (const char *text : {"abc", "", "1.5", "%s%n"}) {
        SCOPED_TRACE(text);
        errors.clear();
        window.FrameNumber.SetText(text);
        window.Start.Click();
        // An assertion that stops the test, because errors[0] is read next. The list was cleared
        // for this text, so exactly one box belongs to this click.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], std::string("'") + text + "' is not a valid integer value");
        EXPECT_EQ(window.ThreadHandle, nullptr);
        EXPECT_TRUE(window.Start.Enabled());
        // StartClick converts the text before it changes anything, so after a refusal the old
        // frame number, the null handle and the enabled button must all be intact.
        EXPECT_EQ(firstFrame, 42);
    }
    // Corrected, Start works.
    window.FrameNumber.SetText("5");
    window.Start.Click();
    EXPECT_EQ(firstFrame, 5);
    EXPECT_NE(window.ThreadHandle, nullptr);
    EXPECT_FALSE(window.Start.Enabled());
    EXPECT_TRUE(PumpUntil([] { return gatedRuns == 1; }));
    OpenGate();
    EXPECT_TRUE(JobFinished(window));
}

TEST_F(MainWindowTest, LogProgressAndPreviewShowWhatTheJobSends) {
    // Frame 0: 4 × 2 of four colours in its left and right halves; frame 1:
    // 1 × 3 of three bands. Both are shown stretched to 200 × 200.
    previewFiles = {TempPath("frame0.bmp"), TempPath("frame1.bmp")};
    ASSERT_TRUE(WriteTestBitmap(previewFiles[0], 4, 2,
                                {0xFF0000, 0xFF0000, 0x00FF00, 0x00FF00, //
                                 0x0000FF, 0x0000FF, 0xFFFFFF, 0xFFFFFF}));
    TMainWindow window(SmallRenderJob, nullptr, firstFrame);
    window.Show();
    // Only frame 0 first, so that its pixels can be read.
    const std::vector<std::string> bothFrames = previewFiles;
    previewFiles.resize(1);
    window.Start.Click();
    ASSERT_TRUE(JobFinished(window));

    // The window's own first line stays and the job's lines are added below it. The text ends
    // without a line break.
    EXPECT_EQ(window.Info.Text(), "Press Start to begin rendering\n"
                                  "Using configuration from scene.scn.\n"
                                  "    nested\n"
                                  "rendered frame 0\n"
                                  "Rendering completed.");
    EXPECT_TRUE(window.Info.LastLineVisible());
    EXPECT_EQ(window.ProgressBar.Max(), 2);
    EXPECT_EQ(window.ProgressBar.Position(), 2);
    ASSERT_TRUE(window.Preview.HasPicture());
    struct Pixel {
        int x, y;
        std::uint32_t color;
    };
    // The points lie at the corners of the picture and on both sides of its middle. Each of the 4
    // columns is stretched to 50 pixels and each of the 2 rows to 100, so x = 99 is still column 1
    // (red) and x = 100 is column 2 (green).
    const Pixel pixels[] = {{0, 0, 0xFF0000},     {99, 99, 0xFF0000},  {100, 0, 0x00FF00},
                            {199, 99, 0x00FF00},  {0, 100, 0x0000FF},  {99, 199, 0x0000FF},
                            {100, 100, 0xFFFFFF}, {199, 199, 0xFFFFFF}};
    for (const Pixel &p : pixels) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_EQ(window.Preview.PicturePixel(p.x, p.y), p.color);
    }
    for (const std::string &name : bothFrames)
        std::remove(name.c_str());
}

TEST_F(MainWindowTest, PreviewShowsAFrameWrittenAsPng) {
    // A 2 × 2 frame of four colours, through the frame writer as a job would
    // write it; the preview stretches each pixel to a 100 × 100 square.
    const std::string frame = TempPath("frame0.Png");
    {
        // The inner block destroys the writer before the job opens the file. Colour components run
        // from 0 to 1, so {1, 0, 0} has to come back as 0xFF0000.
        TOutput out(frame, 2, 2);
        out.PutPixel(0, 0, {1, 0, 0});
        out.PutPixel(1, 0, {0, 1, 0});
        out.PutPixel(0, 1, {0, 0, 1});
        out.PutPixel(1, 1, {1, 1, 1});
        out.Save();
    }
    previewFiles = {frame};
    TMainWindow window(SmallRenderJob, nullptr, firstFrame);
    window.Show();
    window.Start.Click();
    ASSERT_TRUE(JobFinished(window));
    ASSERT_TRUE(window.Preview.HasPicture());
    // Reads the middle of each 100 × 100 square, away from the edges where two colours meet.
    EXPECT_EQ(window.Preview.PicturePixel(50, 50), 0xFF0000u);
    EXPECT_EQ(window.Preview.PicturePixel(150, 50), 0x00FF00u);
    EXPECT_EQ(window.Preview.PicturePixel(50, 150), 0x0000FFu);
    EXPECT_EQ(window.Preview.PicturePixel(150, 150), 0xFFFFFFu);
    std::remove(frame.c_str());
}

TEST_F(MainWindowTest, PreviewThatCannotBeLoadedKeepsThePictureAndTheJobGoesOn) {
    const std::string good = TempPath("good.bmp");
    ASSERT_TRUE(WriteTestBitmap(good, 1, 1, {0x123456}));
    // Only the first file exists. The other two names are never created, so both previews fail,
    // and the picture of the first must survive them.
    previewFiles = {good, TempPath("missing.bmp"), TempPath("picture.txt")};
    TMainWindow window(SmallRenderJob, nullptr, firstFrame);
    window.Show();
    window.Start.Click();
    ASSERT_TRUE(JobFinished(window));
    EXPECT_EQ(window.Preview.PicturePixel(150, 150), 0x123456u);
    const std::string log = window.Info.Text();
    // The lines for frames 1 and 2 must follow each other directly, so the failed preview of frame
    // 2 may not add a line of its own to the log.
    EXPECT_TRUE(EndsWith(log, "\nrendered frame 1\nrendered frame 2\nRendering completed.")) << log;
    std::remove(good.c_str());
}

TEST_F(MainWindowTest, LogTakesTensOfThousandsOfLinesInOrderAndShowsTheLast) {
    TMainWindow window(ManyLinesJob, nullptr, firstFrame);
    window.Show();
    const auto start = std::chrono::steady_clock::now();
    window.Start.Click();
    ASSERT_TRUE(PumpUntil([&] { return window.ThreadHandle->Finished(); }));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The time is only recorded in the test report; no limit is set on it, as it depends on the
    // machine.
    RecordProperty("seconds_for_lines", std::to_string(seconds));
    ASSERT_EQ(window.Info.LineCount(), ManyLines + 1);
    const std::string log = window.Info.Text();
    // The 45 characters are the opening line with its line break (31) and two lines of 7.
    EXPECT_EQ(log.substr(0, 45), "Press Start to begin rendering\nline 0\nline 1\n");
    EXPECT_TRUE(EndsWith(log, "\nline 19998\nline 19999"));
    // One more turn of the loop before the scroll position is read, as the last lines may have
    // arrived just before the worker was seen to have finished.
    PumpMessages(0.01);
    EXPECT_TRUE(window.Info.LastLineVisible());
}

TEST_F(MainWindowTest, TheRenderJobCorrectsANegativeFirstFrameInTheLog) {
    // The real job on a three-frame scene in a scratch folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    const std::filesystem::path folder = TempPath("job");
    std::filesystem::create_directories(folder);
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before the job reads it.
    std::ofstream(folder / "scene.scn") << "[Render]\nResolution = 8, 6\nDistribution = 1\n"
                                           "filename = frame%03d.bmp\nObjects = 0\nLights = 0\n"
                                           "frames = 3\nsurfaces = 0\ntextures = 0\n"
                                           "[Camera]\nAngle = 1, 1\n"
                                           "Start = 0, 0, 0, 0, 0, 1, 0, 1, 0\nNodes = 0\n";
    // The job looks for the scene in the current directory, which belongs to the whole process.
    // The checks up to the change back are therefore EXPECTs: an ASSERT would return early and
    // leave later tests in this folder.
    std::filesystem::current_path(folder);
    {
        // Declared before the window, which keeps a pointer to the job and a reference to its
        // first frame; destruction in reverse order then ends the window first.
        TWorkerJob job;
        TMainWindow window(RenderThreadProc, &job, job.options.firstFrame);
        window.Show();
        window.FrameNumber.SetText("-3");
        window.Start.Click();
        EXPECT_FALSE(window.Start.Enabled());
        EXPECT_TRUE(JobFinished(window));
        const std::string log = window.Info.Text();
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // log begins with these lines.
        EXPECT_EQ(log.rfind("Press Start to begin rendering\n"
                            "Using configuration from scene.scn.\n"
                            "Wrong first frame number: using 0\n",
                            0),
                  0u)
            << log;
        EXPECT_TRUE(EndsWith(log, "\nRendering completed.")) << log;
        // The window hands the job the number typed; the job corrects it.
        EXPECT_EQ(job.options.firstFrame, -3);
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
}

TEST_F(MainWindowTest, TheLogShowsAScriptErrorsDetailLineRightAfterIt) {
    const std::filesystem::path previous = std::filesystem::current_path();
    const std::filesystem::path folder = TempPath("detail");
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "scene.scn") << "[Render]\nResolution = 320 240\n";
    std::filesystem::current_path(folder);
    {
        TWorkerJob job;
        TMainWindow window(RenderThreadProc, &job, job.options.firstFrame);
        window.Show();
        window.FrameNumber.SetText("0");
        window.Start.Click();
        EXPECT_TRUE(JobFinished(window));
        const std::string log = window.Info.Text();
        // The closing line is expected after a script error too, so it does not tell whether
        // frames were rendered.
        EXPECT_TRUE(EndsWith(log, "\nUsing configuration from scene.scn.\n"
                                  "Script syntax error!\n"
                                  "scene.scn:2:18: expected ',' or the end of the line after the "
                                  "1st value of 'Resolution', found the word '240'\n"
                                  "Rendering completed."))
            << log;
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
}

TEST_F(MainWindowTest, ExitBeforeStartClosesTheWindow) {
    TMainWindow window(GatedJob, nullptr, firstFrame);
    window.Show();
    ASSERT_TRUE(PumpUntil([&] { return window.Visible(); }));
    // No worker exists yet, so FormClose returns without ending the process and this close can be
    // tested here instead of in the probe.
    window.Exit.Click();
    EXPECT_FALSE(window.Visible());
    EXPECT_EQ(window.ThreadHandle, nullptr);
    EXPECT_EQ(gatedRuns, 0);
}

// --- The whole process closing ---------------------------------------------

namespace {

// The defaults stand for a probe that did not run: a status of -1 does not count as a normal exit
// for WIFEXITED, and a negative time means that no close was reported. `status` is the raw value
// from waitpid, not the exit code.
struct TProbeRun {
    int status = -1;
    double closeToEndMs = -1; // from the close to the end of the process
    std::string output;       // what the probe printed
};

// Starts the probe with its standard output on a pipe, reads until it ends, then collects its
// status. When this returns after a successful start the process is gone, so the files it left can
// be inspected without a race.
TProbeRun RunProbe(const std::vector<std::string> &arguments) {
    TProbeRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    // `all` owns the characters that argv points to, so it must not change once argv is being
    // filled. The null pointer at the end is what marks the end of the arguments.
    std::vector<std::string> all = {ZYM_WINDOW_PROBE};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawn returns the error number itself. It does no search of PATH, so the first
    // argument has to be the path of the probe.
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // This process must give up its own write end before it reads; while it is open the pipe never
    // reports its end and the loop below would wait for ever.
    close(pipeFds[1]);
    if (error != 0) {
        close(pipeFds[0]);
        return run;
    }
    std::string output;
    char buffer[256];
    ssize_t n;
    // Reading while the probe runs also keeps it from blocking on a full pipe. The loop ends at
    // the end of the output or on a read error.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    waitpid(pid, &run.status, 0);
    run.output = output;
    // Taken after waitpid, so the time measured includes the whole end of the process.
    const auto end = std::chrono::steady_clock::now();
    const size_t at = output.find("closing ");
    if (at != std::string::npos) {
        // Skips the 8 characters of "closing " and reads the number after it, the probe's steady
        // clock in nanoseconds. On Linux that clock is shared by all processes, so the two can be
        // subtracted: 5000000000 and 5012500000 give 12.5 ms.
        const long long closedNs = std::stoll(output.substr(at + 8));
        const long long endNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count();
        run.closeToEndMs = static_cast<double>(endNs - closedNs) / 1e6;
    }
    return run;
}

bool Exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

// Generous: catches a shutdown that hangs or waits for the frame, not a speed.
constexpr double PromptEndMs = 2000;

} // namespace

TEST_F(MainWindowTest, ClosingBeforeStartEndsTheProgram) {
    const TProbeRun run = RunProbe({"before-start"});
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    // Rules out the default of -1, which would otherwise pass the upper limit below.
    ASSERT_GE(run.closeToEndMs, 0);
    EXPECT_LT(run.closeToEndMs, PromptEndMs);
    RecordProperty("close_to_end_ms", std::to_string(run.closeToEndMs));
}

TEST_F(MainWindowTest, ClosingMidFrameEndsTheProgramAndWritesNoFurtherFrame) {
    const TScratchFolder scratch{"zym3d_probe"};
    const std::string folder = scratch.path.string();
    const TProbeRun run = RunProbe({"during-render", folder});
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    ASSERT_GE(run.closeToEndMs, 0);
    EXPECT_LT(run.closeToEndMs, PromptEndMs);
    RecordProperty("close_to_end_ms", std::to_string(run.closeToEndMs));
    std::printf("close to process end: %.1f ms\n", run.closeToEndMs);
    EXPECT_TRUE(Exists(folder + "/frame000.bmp"));
    EXPECT_TRUE(Exists(folder + "/frame001.bmp"));
    // The worker was 150 ms from writing frame 2 when the window closed. The
    // process has ended (RunProbe waited for it), so a file not there now
    // is never written.
    EXPECT_FALSE(Exists(folder + "/frame002.bmp"));
    // Frame 2 is removed as well, in case the check above failed, because rmdir only removes an
    // empty folder.
    for (const char *name : {"/frame000.bmp", "/frame001.bmp", "/frame002.bmp"})
        std::remove((folder + name).c_str());
    rmdir(folder.c_str());
}

namespace {

// A scene whose frames are large (9 MB files) and quick to trace, so that
// writing them takes a good part of each frame.
constexpr int BigWidth = 2000, BigHeight = 1500, BigFrames = 4;
// A BMP has 54 bytes of headers and pads each row to a multiple of 4 bytes. A row here is 2000 * 3
// = 6000 bytes and needs no padding, so the file has 9000054 bytes. A width such as 2001 (6003
// bytes, padded to 6004) would make this formula wrong.
constexpr std::uintmax_t BigFileSize = 54 + BigWidth * 3 * BigHeight;

// Without objects and lights there is next to nothing to trace; the size of the frames alone makes
// the work.
void WriteBigScene(const std::filesystem::path &folder) {
    std::ofstream(folder / "scene.scn")
        << "[Render]\nResolution = " << BigWidth << ", " << BigHeight
        << "\nDistribution = 1\nfilename = frame%03d.bmp\nObjects = 0\nLights = 0\n"
           "frames = "
        << BigFrames
        << "\nsurfaces = 0\ntextures = 0\n[Camera]\nAngle = 1, 1\n"
           "Start = 0, 0, 0, 0, 0, 1, 0, 1, 0\nNodes = 0\n";
}

} // namespace

TEST_F(MainWindowTest, ClosingAtAnyMomentOfARealRenderLeavesNoPartlyWrittenFile) {
    const TScratchFolder scratch{"zym3d_close"};
    const std::filesystem::path folder = scratch.path;
    WriteBigScene(folder);
    // Closes spread over the whole render (about a quarter of a second per
    // frame), and closes the moment a frame file is being written.
    std::vector<std::string> moments;
    // Gives 16 moments, 0 to 1200 ms; with the 4 below the probe runs 20 times.
    for (int ms = 0; ms <= 1200; ms += 80)
        moments.push_back(std::to_string(ms));
    for (int i = 0; i < 4; ++i)
        moments.push_back("writing");
    int closedMidWrite = 0;
    for (const std::string &when : moments) {
        SCOPED_TRACE("close at " + when);
        const TProbeRun run = RunProbe({"real-job", folder.string(), when});
        ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
        ASSERT_NE(run.output.find("closing "), std::string::npos) << run.output;
        EXPECT_LT(run.closeToEndMs, PromptEndMs);
        if (run.output.find(" tmp") != std::string::npos)
            ++closedMidWrite;
        // How many frames were finished depends on the moment, so only their state is checked: a
        // temporary file left behind fails by its extension, a partly written frame by its size.
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name == "scene.scn")
                continue;
            EXPECT_EQ(entry.path().extension(), ".bmp") << name;
            EXPECT_EQ(std::filesystem::file_size(entry.path()), BigFileSize) << name;
            // Leaves only the scene for the next run, so that every file found there comes from
            // that run.
            std::filesystem::remove(entry.path());
        }
    }
    RecordProperty("closed_mid_write", std::to_string(closedMidWrite));
    // The closes that matter did happen while a temporary file existed.
    EXPECT_GE(closedMidWrite, 4);
    std::filesystem::remove_all(folder);
}

TEST_F(MainWindowTest, ClosingWhileAMeshTreeIsBuiltLeavesNoPartlyWrittenCache) {
    // The tree cache stays a temporary file for the whole build.
    const TScratchFolder scratch{"zym3d_close"};
    const std::filesystem::path folder = scratch.path;
    std::filesystem::copy(ZYM_EXAMPLES_DIR "/mesh", folder);
    // Without the ready-made cache the job has to build the tree, and that build is what the close
    // has to interrupt.
    std::filesystem::remove(folder / "torus.bsp");
    const TProbeRun run = RunProbe({"real-job", folder.string(), "writing"});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    // Proves that a temporary file existed at the close; without it, finding none afterwards would
    // show nothing.
    EXPECT_NE(run.output.find(" tmp"), std::string::npos) << run.output;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    std::filesystem::remove_all(folder);
}
