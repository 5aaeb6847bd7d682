/*
 * Tests the library's byte layout and the lookup dialogue, with string streams standing in for the
 * user's input and the screen. Each lookup test scripts the answers in advance, calls
 * LookupMaterial, and then examines the returned index, the printed text or the library that the
 * lookup changed through its reference. A script must match the order of the questions: eight
 * single numbers, three colour parts, the end of that line, then a texture line.
 */
#include "converter/material_library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "converter/convert_error.h"

namespace {

// Both strings are copied without a length check, so they must be shorter than 100 characters.
// Surface fields other than ambient keep their defaults.
TMaterialEntry Entry(const char *name, float ambient, const char *texture = "") {
    TMaterialEntry e;
    e.surface.ambient = ambient;
    std::strcpy(e.name, name);
    std::strcpy(e.texture, texture);
    return e;
}

} // namespace

TEST(MaterialLibrary, EntriesAre280BytesWithTheMeshMaterialFirst) {
    TMaterialEntry e = Entry("Red", 0.25f, "red.bmp");
    e.surface.color = {1.0, 0.5, 0.0};
    e.surface.p = 20;
    const std::vector<uint8_t> bytes = EncodeMaterialLibrary({e, Entry("Blue", 0.5f)});
    ASSERT_EQ(bytes.size(), 560u);
    // Fields are read at fixed offsets instead of through the decoder, so a layout mistake shared
    // by encoder and decoder would still show.
    EXPECT_EQ(GetFloat(bytes.data() + 0), 0.25f);
    EXPECT_EQ(GetDouble(bytes.data() + 20), 1.0);
    EXPECT_EQ(GetInt32(bytes.data() + 52), 20);
    EXPECT_STREQ(reinterpret_cast<const char *>(bytes.data() + 80), "red.bmp");
    EXPECT_STREQ(reinterpret_cast<const char *>(bytes.data() + 180), "Red");
    // The second record starts at 280 and its name 180 bytes further on, at 460.
    EXPECT_STREQ(reinterpret_cast<const char *>(bytes.data() + 280 + 180), "Blue");
    // The first 180 bytes are exactly the mesh material record.
    std::vector<uint8_t> record;
    WriteMeshMaterial(record, e.MeshMaterial());
    EXPECT_TRUE(std::equal(record.begin(), record.end(), bytes.begin()));
}

TEST(MaterialLibrary, DecodesWholeRecordsAndTerminatesFullNames) {
    std::vector<uint8_t> bytes = EncodeMaterialLibrary({Entry("Red", 0.25f)});
    std::vector<uint8_t> full(280, 'x'); // texture and name without a terminator
    bytes.insert(bytes.end(), full.begin(), full.end());
    bytes.resize(bytes.size() + 100, 0); // a part record at the end is ignored
    const std::vector<TMaterialEntry> entries = DecodeMaterialLibrary(bytes);
    // The input is 280 + 280 + 100 = 660 bytes, which holds two whole records.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(entries[0].name, "Red");
    EXPECT_EQ(entries[0].surface.ambient, 0.25f);
    // All 100 bytes were x; the last one gave way to the terminator, leaving 99.
    EXPECT_EQ(std::string(entries[1].name), std::string(99, 'x'));
    EXPECT_EQ(std::string(entries[1].texture), std::string(99, 'x'));
}

TEST(MaterialLookup, MoreThan100MaterialsWarnAndTakeMaterial0) {
    std::vector<TMaterialEntry> library;
    std::string answers;
    for (int i = 0; i < 100; ++i)
        answers += "1 1 1 0 0 1 1 0 1 1 1\n\n";
    std::istringstream in(answers);
    std::ostringstream out;
    TConsole console(in, out);
    TMaterialLookup lookup(library, console);
    // The names all differ, so no library entry matches and no "Get?" question uses up an answer.
    // Each new material takes the next index.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(lookup.LookupMaterial("m" + std::to_string(i)), i);
    // Drops the text of the first 100 dialogues so that the warning can be compared on its own.
    out.str("");
    // The scripted answers are used up by now, so this passes only if the full table is noticed
    // before a question is asked.
    EXPECT_EQ(lookup.LookupMaterial("one too many"), 0);
    EXPECT_EQ(out.str(), "Warning: too many materials....\n");
    EXPECT_EQ(lookup.MeshMaterials().size(), 100u);
    EXPECT_EQ(library.size(), 100u);
    // A known one still answers from the table.
    EXPECT_EQ(lookup.LookupMaterial("m7"), 7);
}

// Neighbouring answers differ, so two swapped fields would be caught. The exponent 20.9 must be
// cut to 20, not rounded to 21, and the words after the colour must not end up in the texture
// name.
TEST(MaterialLookup, AnswersFillTheSurfaceFieldsInPromptOrder) {
    std::vector<TMaterialEntry> library;
    std::istringstream in(
        "0.1\n0.7\n0.3\n0.2\n0.4\n20.9\n1.5\n0.05\n0.9 0.8 0.7 rest of line\nstone.bmp\n");
    std::ostringstream out;
    TConsole console(in, out);
    TMaterialLookup lookup(library, console);
    ASSERT_EQ(lookup.LookupMaterial("Stone"), 0);
    const TSurface &s = library.at(0).surface;
    // The answer is narrowed to float when stored, so the expected value is narrowed the same way;
    // 0.1 as a double would not compare equal. The colour parts stay doubles and need no cast.
    EXPECT_EQ(s.ambient, static_cast<float>(0.1));
    EXPECT_EQ(s.diffuse, static_cast<float>(0.7));
    EXPECT_EQ(s.specular, static_cast<float>(0.3));
    EXPECT_EQ(s.transparence, static_cast<float>(0.2));
    EXPECT_EQ(s.reflection, static_cast<float>(0.4));
    EXPECT_EQ(s.p, 20);
    EXPECT_EQ(s.refraction, 1.5f);
    EXPECT_EQ(s.attenuation, static_cast<float>(0.05));
    EXPECT_EQ(s.color.x, 0.9);
    EXPECT_EQ(s.color.y, 0.8);
    EXPECT_EQ(s.color.z, 0.7);
    // No question asks for the normal, so it keeps its zero default.
    EXPECT_EQ(s.normal, TVector{});
    EXPECT_STREQ(library[0].texture, "stone.bmp");
    EXPECT_STREQ(library[0].name, "Stone");
}

TEST(MaterialLookup, NonNumbersAndNumbersAFieldCannotHoldAreAskedAgain) {
    struct Case {
        const char *name, *answers, *printed;
    };
    // In each case the first line is refused and the second answers everything. 1e39 is a valid
    // double but exceeds FLT_MAX, about 3.4e38.
    const Case cases[] = {
        {"a word", "abc 5\n1 1 1 1 1 1 1 1 1 1 1\n\n",
         "ambient light:\"abc\" is not a number here; please answer again.\nambient light:"},
        {"trailing letters", "0.5x\n1 1 1 1 1 1 1 1 1 1 1\n\n",
         "ambient light:\"0.5x\" is not a number here; please answer again.\nambient light:"},
        {"beyond a float", "1e39\n1 1 1 1 1 1 1 1 1 1 1\n\n",
         "ambient light:\"1e39\" is not a number here; please answer again.\nambient light:"},
        {"not a number", "nan\n1 1 1 1 1 1 1 1 1 1 1\n\n",
         "ambient light:\"nan\" is not a number here; please answer again.\nambient light:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TMaterialEntry> library;
        std::istringstream in(c.answers);
        std::ostringstream out;
        TConsole console(in, out);
        TMaterialLookup lookup(library, console);
        EXPECT_EQ(lookup.LookupMaterial("m"), 0);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(out.str().rfind("Enter material m surface parameters...\n", 0), 0u);
        EXPECT_NE(out.str().find(c.printed), std::string::npos) << out.str();
        // The 5 after "abc" must be dropped with its line; had it been taken as the next answer,
        // ambient would be 5.
        EXPECT_EQ(library.at(0).surface.ambient, 1.0f);
    }
}

TEST(MaterialLookup, ExponentOutside32BitsAndColourPartsAreAskedAgain) {
    std::vector<TMaterialEntry> library;
    // 3e9 is above the largest exponent, about 2.147e9, so p is asked again and gets 7. The q
    // arrives as the second colour part; the whole colour is then asked again and the 0.5 already
    // read is discarded.
    std::istringstream in("1 1 1 1 1 3e9\n7 1 1 0.5 q\n0.25 0.5 1\n\n");
    std::ostringstream out;
    TConsole console(in, out);
    TMaterialLookup lookup(library, console);
    lookup.LookupMaterial("m");
    // Several answers share a line and input is not echoed, so the prompts run together without
    // line breaks.
    EXPECT_EQ(out.str(), "Enter material m surface parameters...\n"
                         "ambient light:diffuse light:specular light:transperence:reflection:p:"
                         "\"3e9\" is not a number here; please answer again.\n"
                         "p:refraction:attenuation:Color:"
                         "\"q\" is not a number here; please answer again.\n"
                         "Color:Texture:");
    EXPECT_EQ(library.at(0).surface.p, 7);
    EXPECT_EQ(library[0].surface.color, (TVector{0.25, 0.5, 1.0}));
}

TEST(MaterialLookup, LongTextureNamesAreCutTo99Characters) {
    std::vector<TMaterialEntry> library;
    // The warning counts 150 characters, so the carriage return is not part of the name.
    std::istringstream in("1 1 1 1 1 1 1 1 1 1 1\n" + std::string(150, 't') + "\r\n");
    std::ostringstream out;
    TConsole console(in, out);
    TMaterialLookup lookup(library, console);
    lookup.LookupMaterial("m");
    EXPECT_EQ(std::string(library.at(0).texture), std::string(99, 't'));
    EXPECT_NE(out.str().find("Warning: texture name of 150 characters cut to 99: "),
              std::string::npos);
}

TEST(MaterialLookup, InputEndingMidDialogueIsAnError) {
    // The input ends before the first answer, after three, after the last number, and where the
    // texture line should be. The last case shows that a missing line is an error, unlike an empty
    // one, which means no texture.
    const char *const inputs[] = {"", "1 1 1", "1 1 1 1 1 1 1 1 1 1 1", "1 1 1 1 1 1 1 1 1 1 1\n"};
    for (const char *input : inputs) {
        SCOPED_TRACE(input);
        std::vector<TMaterialEntry> library;
        std::istringstream in(input);
        std::ostringstream out;
        TConsole console(in, out);
        TMaterialLookup lookup(library, console);
        EXPECT_THROW(lookup.LookupMaterial("m"), TConvertError);
        // The library is written after the dialogue, so a half-answered material leaves no entry.
        EXPECT_TRUE(library.empty());
    }
}

TEST(MaterialLookup, EveryReadOfTheDialogueIsBounded) {
    // Answers to every question of one material, after the first one.
    const std::string rest = " 1 1 1 1 1 1 1 1 1 1\n";
    // A number exactly at the bound, and refusals one short of the limit.
    const std::string word4096 = "0." + std::string(MaxAnswerBytes - 2, '0');
    std::string refusedAnswers;
    for (int i = 0; i < MaxRefusedAnswers - 1; ++i)
        refusedAnswers += "x\n";
    // One more refusal makes MaxRefusedAnswers in a row, the point at which the dialogue gives up
    // even though a good answer follows.
    const std::string tooManyRefusals = refusedAnswers + "x\n";
    struct Case {
        const char *name;
        std::string input;
        const char *error; // nullptr: the material is answered
    };
    // Skipped text counts towards the bound too: blank space before an answer and the remainder of
    // a refused line are limited like the answer itself.
    const Case cases[] = {
        {"an answer at the bound", word4096 + rest + "\n", nullptr},
        {"an answer past the bound", word4096 + "0" + rest, AnswerTooLongMessage},
        {"blank space past the bound", std::string(MaxAnswerBytes + 1, '\n') + "1" + rest,
         AnswerTooLongMessage},
        {"a texture line past the bound", "1" + rest + std::string(MaxAnswerBytes + 1, 't') + "\n",
         AnswerTooLongMessage},
        {"the rest of a refused line past the bound", "x " + std::string(MaxAnswerBytes, 'y'),
         AnswerTooLongMessage},
        {"refusals up to the limit", refusedAnswers + "1" + rest + "\n", nullptr},
        {"refusals past the limit", tooManyRefusals + "1" + rest + "\n", TooManyRefusalsMessage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TMaterialEntry> library;
        std::istringstream in(c.input);
        std::ostringstream out;
        TConsole console(in, out);
        TMaterialLookup lookup(library, console);
        if (!c.error) {
            EXPECT_EQ(lookup.LookupMaterial("m"), 0);
            EXPECT_EQ(library.size(), 1u);
            continue;
        }
        try {
            lookup.LookupMaterial("m");
            // Without this, a lookup that returned normally would go unnoticed, since the catch
            // block would not run.
            ADD_FAILURE() << "no error";
        } catch (const TConvertError &error) {
            // Both limits throw the same type, so the message tells which one was hit.
            EXPECT_STREQ(error.what(), c.error);
        }
        EXPECT_TRUE(library.empty());
    }
}
