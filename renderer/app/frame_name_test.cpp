/*
 * Tests the forming of frame names from patterns and the reading back of a frame number from a
 * name. Outcome turns what FrameName returns or throws into one string, so a single table can hold
 * accepted names and refusals side by side. The other tests call the remaining functions directly
 * and look for a returned value or a TError. The tables walk through the same split of a pattern
 * into prefix, conversion and suffix from both directions, and share several patterns.
 */
#include "renderer/app/frame_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "renderer/base/error.h"
#include "renderer/script/script_text.h"

namespace {

// The formed name, or "refused" / "too long" by the raised message.
std::string Outcome(const std::string &pattern, int frame) {
    try {
        return FrameName(pattern, frame);
    } catch (const TError &e) {
        const std::string message = e.what();
        // The message names the pattern as far as it can be printed.
        const std::string shown = pattern.c_str();
        // rfind with position 0 is a starts-with test. Only the part up to the opening bracket is
        // compared, so the list of allowed conversions can be reworded without breaking the tests.
        if (message.rfind("Wrong filename pattern: " + shown + " (", 0) == 0)
            return "refused";
        // `shown` stops at the first NUL, so this message has to be compared through
        // ShownInDetail, which is given the whole pattern.
        if (message == "Wrong filename pattern: " + ShownInDetail(pattern) + " holds a NUL byte")
            return "NUL byte";
        if (message == "Frame file name longer than 255 characters from filename pattern: " + shown)
            return "too long";
        // Returned instead of rethrown, so that the failing row prints the message it got.
        return "unexpected: " + message;
    }
}

} // namespace

TEST(FrameName, Patterns) {
    struct Case {
        const char *name;
        // A std::string, not a char pointer, so that the rows with an embedded NUL keep the bytes
        // after it; those rows pass the length, such as 4 for f, NUL, % and d.
        std::string pattern;
        int frame;
        std::string outcome;
    };
    // With %d this leaves room for five digits: 12345 gives exactly 255 characters, 123456 gives
    // 256.
    const std::string long250(250, 'a');
    // Widths and precisions above 255 are reported as too long before any formatting. ReadCount
    // stops adding digits once its value passes 255, so the twenty nines are held at 999 and
    // cannot overflow an int.
    const Case cases[] = {
        {"zero-padded three digits", "frame%03d.bmp", 7, "frame007.bmp"},
        {"wider number than the width", "frame%03d.bmp", 1234, "frame1234.bmp"},
        {"no conversion", "out.bmp", 5, "out.bmp"},
        {"percent sign", "100%%_%d.bmp", 2, "100%_2.bmp"},
        {"percent signs on both sides", "%%%d%%", 3, "%3%"},
        {"i", "f%i", 4, "f4"},
        {"u", "f%u", 4, "f4"},
        {"octal", "f%o", 8, "f10"},
        {"hexadecimal", "f%x", 255, "fff"},
        {"upper hexadecimal with flag", "f%#X", 255, "f0XFF"},
        {"flags", "f%-+5d|", 3, "f+3   |"},
        {"space flag", "f% d", 3, "f 3"},
        {"precision", "f%.4d", 3, "f0003"},
        {"width and precision", "f%6.3d", 3, "f   003"},
        {"text conversion", "frame%s.bmp", 0, "refused"},
        {"pointer", "f%p", 0, "refused"},
        {"count of characters", "f%n", 0, "refused"},
        {"two conversions", "%d_%d", 0, "refused"},
        {"conversion after percent sign and one before", "%d%%%d", 0, "refused"},
        {"length modifier", "f%ld", 0, "refused"},
        {"short length modifier", "f%hd", 0, "refused"},
        {"star width", "f%*d", 0, "refused"},
        {"positional argument", "f%1$d", 0, "refused"},
        {"grouping flag", "f%'d", 0, "refused"},
        {"floating conversion", "f%f", 0, "refused"},
        {"character conversion", "f%c", 0, "refused"},
        {"lone percent at the end", "f%", 0, "refused"},
        {"percent before a letter", "f%q", 0, "refused"},
        {"flags without a letter", "f%05", 0, "refused"},
        {"embedded NUL", std::string("f\0%d", 4), 0, "NUL byte"},
        {"NUL after the conversion", std::string("f%d\0.bmp", 8), 0, "NUL byte"},
        {"255 characters", std::string(252, 'a') + "%03d", 7, std::string(252, 'a') + "007"},
        {"256 characters", std::string(253, 'a') + "%03d", 7, "too long"},
        {"long by the frame number", long250 + "%d", 123456, "too long"},
        {"fits by the frame number", long250 + "%d", 12345, long250 + "12345"},
        {"huge width", "f%0256d", 0, "too long"},
        {"width beyond int range", "f%99999999999999999999d", 0, "too long"},
        {"huge precision", "f%.999999d", 0, "too long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Outcome(c.pattern, c.frame), c.outcome);
    }
}

TEST(FrameName, CheckUsesTheLastFrame) {
    // 99999 fills the name to 255 characters and 100000 makes it 256. A last frame of -1 is
    // checked as frame 0, so a bad pattern is still refused when there is nothing to render.
    const std::string pattern = std::string(250, 'a') + "%d";
    EXPECT_NO_THROW(CheckFramePattern(pattern, 99999));
    EXPECT_THROW(CheckFramePattern(pattern, 100000), TError);
    EXPECT_NO_THROW(CheckFramePattern("f%d", -1));
    EXPECT_THROW(CheckFramePattern("f%s", -1), TError);
}

TEST(FrameName, FrameNumberInTheFolderPart) {
    struct Case {
        const char *pattern;
        bool inFolder;
    };
    // Only a slash after the conversion counts: "100%%/f%d.bmp" has its slash in the prefix, and
    // "out/f.bmp" has no conversion at all.
    const Case cases[] = {
        {"frame%03d.bmp", false},   {"out/frame%03d.bmp", false}, {"a/b/f%d.bmp", false},
        {"shot%d/frame.bmp", true}, {"a/%02d/b/f.bmp", true},     {"out/f.bmp", false},
        {"100%%/f%d.bmp", false},   {"f%d%%/x.bmp", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(FrameNumberInFolder(c.pattern), c.inFolder);
    }
    EXPECT_THROW(FrameNumberInFolder("f%s/x"), TError);
}

TEST(FrameName, TheFrameANameIsOf) {
    struct Case {
        const char *pattern;
        std::string name;
        std::optional<int> frame;
    };
    // A name counts only if forming it again gives the same text. "frame7.bmp" reads as 7 but
    // forms "frame007.bmp", and "fFF" reads as 255 but forms "fff", so both give no frame. In
    // "frame.bmp" the number part is empty and reads as 0, which forms "frame000.bmp".
    const Case cases[] = {
        {"frame%03d.bmp", "frame007.bmp", 7},
        {"frame%03d.bmp", "frame1234.bmp", 1234},
        {"frame%03d.bmp", "frame7.bmp", std::nullopt}, // not as the pattern pads it
        {"frame%03d.bmp", "frame-07.bmp", std::nullopt},
        {"frame%03d.bmp", "frame007.png", std::nullopt},
        {"frame%03d.bmp", "frame00x.bmp", std::nullopt},
        {"frame%03d.bmp", "frame.bmp", std::nullopt},
        {"frame%03d.bmp", "frame99999999999.bmp", std::nullopt}, // past every int
        {"out/f%d.png", "out/f12.png", 12},
        {"out/f%d.png", "f12.png", std::nullopt},
        {"shot%d/f.bmp", "shot3/f.bmp", 3},
        {"f%x", "fff", 255},
        {"f%x", "fFF", std::nullopt},
        {"f%#X", "f0XFF", 255},
        {"f%o", "f10", 8},
        {"f%-+5d|", "f+3   |", 3},
        {"f% d", "f 3", 3},
        {"f%6.3d", "f   003", 3},
        {"100%%_%d.bmp", "100%_2.bmp", 2},
        {"still.bmp", "still.bmp", 0}, // every frame's name
        {"still.bmp", "other.bmp", std::nullopt},
        {"f%s.bmp", "fx.bmp", std::nullopt}, // a refused pattern names no frame
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
        EXPECT_EQ(FrameNumberOfName(c.pattern, c.name), c.frame);
    }
}
