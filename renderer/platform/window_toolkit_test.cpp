// gtest first: the toolkit's X11 headers define None and Bool.
#include <gtest/gtest.h>

#include "common/test_bmp.h"
#include "renderer/platform/gui_hand_over.h"
#include "renderer/platform/window_toolkit.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Drives the toolkit's form, memo, progress bar, image, error box and thread hand-over against a
// real X display. The fixture opens the display and initialises the toolkit before each of its
// tests, while integer parsing needs neither and is tested outside it. The test body plays the GUI
// thread: requests from a worker run only while it pumps messages, directly or through PumpUntil.
class ToolkitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so the toolkit is not initialised without a display and
        // gtest does not run the test body.
        if (!OpenDisplay())
            GTEST_SKIP() << "no X display: GUI tests run under xvfb-run";
        InitializeToolkit();
    }
};

// Pumps the loop until `done` holds or ten seconds pass.
template <class Predicate> bool PumpUntil(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is asked before the clock, so one that already holds succeeds without pumping.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        PumpMessages(0.005);
    }
    return true;
}

// Only builds a name; a test that creates the file removes it itself.
std::string TempPath(const std::string &name) {
    return ::testing::TempDir() + "zym3d_toolkit_" + name;
}

} // namespace

TEST(StrToIntTest, AcceptsDecimalIntegersOnly) {
    struct Case {
        const char *text;
        bool ok;
        int value;
    };
    // Covers both ends of the int range and one past the upper end. Blanks may lead but not trail.
    // The least int is written as a subtraction because 2147483648 alone does not fit an int.
    const Case cases[] = {
        {"0", true, 0},
        {"-3", true, -3},
        {"+12", true, 12},
        {"  7", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"99999999999999999999", false, 0},
        {"abc", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"1.5", false, 0},
        {"12abc", false, 0},
        {"7 ", false, 0},
        {"%s%n", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A value that no case expects, so a rejected text that still wrote to the output would
        // show.
        int value = 12345;
        EXPECT_EQ(StrToInt(c.text, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 12345);
    }
    EXPECT_EQ(NotAnIntegerMessage("abc"), "'abc' is not a valid integer value");
}

TEST_F(ToolkitTest, ErrorBoxShowsTheTextVerbatim) {
    // The real box, closed from a timer: a text full of conversions must
    // appear as it is, not be read as a format.
    static std::string shown;
    // The timer callback captures nothing, as FLTK takes a plain function pointer, so the text
    // travels through a static, which must be emptied if the test is repeated in one process.
    shown.clear();
    Fl::add_timeout(0.05, [](void *) {
        Fl_Window *box = Fl::modal();
        if (box) {
            for (int i = 0; i < box->children(); ++i) {
                // A child may have no label. The message is recognised by its percent sign; had
                // the conversions been consumed, the comparison at the end would fail.
                const char *label = box->child(i)->label();
                if (label && std::string(label).find("%") != std::string::npos)
                    shown = label;
            }
            box->hide();
        }
    });
    ShowErrorBox("'%s%n%x' is not a valid integer value");
    EXPECT_EQ(shown, "'%s%n%x' is not a valid integer value");
}

TEST_F(ToolkitTest, EscapeDoesNotCloseTheFormButTheCloseBoxDoes) {
    TForm form("Zym3d", 100, 50);
    int closes = 0;
    form.SetOnClose([&] { ++closes; });
    form.Show();
    ASSERT_TRUE(PumpUntil([&] { return form.Visible(); }));

    // Fl::handle takes the key from this global, not from an argument. By default FLTK answers an
    // unused Escape by running the window's callback, the same one the close box runs, so the form
    // has to tell the two apart.
    Fl::e_keysym = FL_Escape;
    Fl::handle(FL_KEYBOARD, form.Window());
    Fl::handle(FL_SHORTCUT, form.Window());
    PumpMessages(0.01);
    EXPECT_TRUE(form.Visible());
    EXPECT_EQ(closes, 0);

    // Escape must no longer be the current key, or the close event could be taken for it.
    Fl::e_keysym = 0;
    Fl::handle(FL_CLOSE, form.Window());
    EXPECT_FALSE(form.Visible());
    EXPECT_EQ(closes, 1);
}

TEST_F(ToolkitTest, HandOverAppliesRequestsInOrderAndWaitsForEach) {
    TGuiHandOver handOver;
    // Shared without a lock: the GUI thread appends while the worker is blocked in Run, and the
    // worker reads only between its calls.
    std::vector<int> applied;
    std::atomic<bool> inOrder{true};
    std::atomic<bool> done{false};
    constexpr int Requests = 3000; // more than the toolkit's message ring holds
    std::thread worker([&] {
        for (int i = 0; i < Requests; ++i) {
            handOver.Run([&applied, i] { applied.push_back(i); });
            // The request has run before Run returns.
            if (applied.size() != static_cast<size_t>(i + 1) || applied.back() != i)
                inOrder = false;
        }
        done = true;
    });
    // EXPECT rather than ASSERT: returning here would destroy a joinable thread, which terminates
    // the program.
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(inOrder);
    ASSERT_EQ(applied.size(), static_cast<size_t>(Requests));
}

TEST_F(ToolkitTest, StoppedHandOverDropsAndRefusesRequestsAndWakesTheWorker) {
    TGuiHandOver handOver;
    std::atomic<int> ran{0};
    // -1 until Run has returned, then 1 for a request that ran and 0 for one that was refused or
    // dropped.
    std::atomic<int> result{-1};
    std::thread worker([&] { result = handOver.Run([&] { ++ran; }) ? 1 : 0; });
    // Stopped once the worker waits and before the GUI thread handles the
    // message (this thread pumps none meanwhile): the request is dropped and
    // the waiting worker returns.
    while (handOver.Waiting() == 0)
        std::this_thread::yield();
    handOver.Stop();
    worker.join();
    // Gives a message still queued from before Stop its chance to be handled; even then the
    // request must not run.
    PumpMessages(0.01);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ran, 0);

    std::thread late([&] { result = handOver.Run([&] { ++ran; }) ? 1 : 0; });
    // Nothing pumps during this join, so Run must refuse at once instead of waiting.
    late.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ran, 0);
}

TEST_F(ToolkitTest, MemoKeepsItsLinesAndShowsTheLast) {
    TForm form("memo", 320, 220);
    TMemo memo(form, {8, 8, 305, 201}, ColorBlack, ColorLime, "first");
    form.Show();
    constexpr int Lines = 30000;
    for (int i = 1; i < Lines; ++i)
        memo.AddLine("line " + std::to_string(i));
    PumpMessages(0.01);
    EXPECT_EQ(memo.LineCount(), Lines);
    const std::string text = memo.Text();
    EXPECT_EQ(text.substr(0, 13), "first\nline 1\n");
    EXPECT_EQ(text.substr(text.size() - 11), "\nline 29999");
    EXPECT_TRUE(memo.LastLineVisible());
}

TEST_F(ToolkitTest, MemoWithLinesWiderThanItselfStillShowsWhereTheLastLineStarts) {
    // A long file name in a log line must not scroll every line sideways out
    // of sight, and its end can be scrolled to.
    const std::string wide = "Rendering (640*480, 2*2)->" + std::string(120, 'x') + ".bmp";
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        bool sideways; // the horizontal bar is wanted
    };
    // The second case shows that the bar depends on the widest line held, not on the last one
    // added.
    const Case cases[] = {
        {"wide last line", {"short", wide}, true},
        {"wide line, then a short one", {wide, "rendered in 1s0ms"}, true},
        {"lines that fit", {"Using configuration from scene.scn.", "rendered in 1s0ms"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TForm form("memo", 320, 220);
        TMemo memo(form, {8, 8, 305, 201}, ColorBlack, ColorLime, "first");
        form.Show();
        for (const std::string &line : c.lines)
            memo.AddLine(line);
        PumpMessages(0.01);
        EXPECT_TRUE(memo.LastLineVisible());
        EXPECT_EQ(memo.ScrollsSideways(), c.sideways);
    }
}

TEST_F(ToolkitTest, ProgressBarKeepsItsPositionWithinTheRange) {
    TForm form("progress", 100, 30);
    TProgressBar bar(form, {0, 0, 100, 16});
    EXPECT_EQ(bar.Max(), 100);
    EXPECT_EQ(bar.Position(), 0);
    bar.SetMax(40);
    bar.SetPosition(25);
    EXPECT_EQ(bar.Position(), 25);
    bar.SetPosition(41);
    EXPECT_EQ(bar.Position(), 40);
    bar.SetPosition(-1);
    EXPECT_EQ(bar.Position(), 0);
    bar.SetPosition(30);
    // Lowering the maximum below the position pulls the position down with it, from 30 to 10.
    bar.SetMax(10);
    EXPECT_EQ(bar.Max(), 10);
    EXPECT_EQ(bar.Position(), 10);
    bar.SetMax(0); // an empty range draws an empty bar
    EXPECT_EQ(bar.Position(), 0);
}

TEST_F(ToolkitTest, ImageStretchesAndKeepsItsPictureWhenALoadFails) {
    TForm form("image", 200, 200);
    TImage image(form, {0, 0, 200, 200});
    // 2 × 1: red left, blue right; stretched to 200 × 200 the left half is red.
    const std::string wide = TempPath("wide.BMP");
    ASSERT_TRUE(WriteTestBitmap(wide, 2, 1, {0xFF0000, 0x0000FF}));
    ASSERT_TRUE(image.LoadFromFile(wide));
    // Column 10 falls in source column 10 · 2 / 200 = 0, red, and column 190 in column 1, blue.
    // The single source row fills the whole height.
    EXPECT_EQ(image.PicturePixel(10, 0), 0xFF0000u);
    EXPECT_EQ(image.PicturePixel(10, 199), 0xFF0000u);
    EXPECT_EQ(image.PicturePixel(190, 100), 0x0000FFu);

    const std::string garbage = TempPath("garbage.bmp");
    std::FILE *f = std::fopen(garbage.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a bitmap", f);
    std::fclose(f);
    // A well-formed bitmap, so only its extension can make the load fail; its green must never
    // appear.
    const std::string unknownExtension = TempPath("wide.xyz");
    ASSERT_TRUE(WriteTestBitmap(unknownExtension, 1, 1, {0x00FF00}));
    const std::string notLoadable[] = {TempPath("missing.bmp"), garbage, unknownExtension,
                                       TempPath("noextension")};
    for (const std::string &name : notLoadable) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(image.LoadFromFile(name));
        EXPECT_EQ(image.PicturePixel(10, 0), 0xFF0000u);
        EXPECT_EQ(image.PicturePixel(190, 100), 0x0000FFu);
    }
    std::remove(wide.c_str());
    std::remove(garbage.c_str());
    std::remove(unknownExtension.c_str());
}
