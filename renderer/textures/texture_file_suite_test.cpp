// The BMP conformance suite: every file of its manifest is loaded; those
// that it marks "load" match their independent reference decoding pixel for
// pixel, those it marks "fail" fail with one log line.

#include "renderer/textures/texture_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/base/recording_sinks.h"
#include "renderer/textures/texture_test_bmp.h"

namespace {

// Set by the build. The manifest lies in this folder, and its paths are relative to it.
const std::string SuiteDir = ZYM_BMP_SUITE_DIR;

// One manifest line, kept as text: bitCount is never parsed, only pasted into the expected log
// line.
struct TManifestRow {
    std::string path, verdict, ref, bitCount;
};

std::vector<std::string> SplitTabs(const std::string &line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    // getline gives no field after a final tab: "a", tab, "b", tab would yield two fields, so the
    // empty third is added here.
    if (!line.empty() && line.back() == '\t')
        fields.emplace_back();
    return fields;
}

// Columns are found by their names in the header line, so their order may change. A manifest that
// cannot be opened gives no rows rather than an error.
std::vector<TManifestRow> ReadManifest() {
    std::ifstream in(SuiteDir + "/MANIFEST.tsv");
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = SplitTabs(line);
    std::map<std::string, size_t> column;
    for (size_t i = 0; i < header.size(); ++i)
        column[header[i]] = i;
    std::vector<TManifestRow> rows;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        const std::vector<std::string> f = SplitTabs(line);
        const auto at = [&](const char *name) {
            // A column name absent from the header throws std::out_of_range; a line with too few
            // fields gives an empty string instead.
            const size_t i = column.at(name);
            return i < f.size() ? f[i] : std::string();
        };
        rows.push_back({at("path"), at("verdict"), at("ref"), at("bit_count")});
    }
    return rows;
}

// A binary PPM (P6, maxval 255), top row first.
struct TPpm {
    int width = 0, height = 0;
    // Three bytes per pixel, red first, rows following one another without padding.
    std::vector<uint8_t> rgb;
};

// False when the header is not as expected or the samples are cut short; ppm may then be partly
// filled. Bytes after the last sample go unnoticed.
bool ReadPpm(const std::string &path, TPpm &ppm) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> ppm.width >> ppm.height >> maxValue;
    if (!in || magic != "P6" || maxValue != 255 || ppm.width <= 0 || ppm.height <= 0)
        return false;
    in.get(); // the one white-space character before the samples
    ppm.rgb.resize(static_cast<size_t>(ppm.width) * static_cast<size_t>(ppm.height) * 3);
    in.read(reinterpret_cast<char *>(ppm.rgb.data()), static_cast<std::streamsize>(ppm.rgb.size()));
    return in.gcount() == static_cast<std::streamsize>(ppm.rgb.size());
}

TEST(TextureFileSuite, EveryFileLoadsOrFailsAsListed) {
    const std::vector<TManifestRow> rows = ReadManifest();
    // Stops at once when the manifest is missing or has changed length.
    ASSERT_EQ(rows.size(), 106u);
    int loaded = 0, failedCount = 0;
    for (const TManifestRow &row : rows) {
        SCOPED_TRACE(row.path);
        const std::string &verdict = row.verdict;
        ASSERT_TRUE(verdict == "load" || verdict == "fail") << verdict;

        const std::string path = SuiteDir + "/" + row.path;
        // New for each file and made before the image, so that it holds the line of this load
        // alone.
        TRecordingSinks sinks;
        const TextureFile image(path);
        if (verdict == "fail") {
            ++failedCount;
            EXPECT_TRUE(image.Failed());
            EXPECT_EQ(sinks.lines, std::vector<std::string>{"Fault to load texture " + path});
            EXPECT_EQ(image.Texel(0, 0), TVector{});
            EXPECT_EQ(image.TexelAt(0.5f, 0.5f), TVector{});
            continue;
        }
        ++loaded;
        ASSERT_FALSE(image.Failed());
        TPpm ref;
        ASSERT_TRUE(ReadPpm(SuiteDir + "/" + row.ref, ref)) << row.ref;
        // Sizes must agree before the pixels are compared: the loop runs over the reference's
        // sizes, and Texel wraps, so a smaller image would answer with repeated pixels instead of
        // failing.
        ASSERT_EQ(image.Width(), ref.width);
        ASSERT_EQ(image.Height(), ref.height);
        EXPECT_EQ(sinks.lines, std::vector<std::string>{"Loaded texture " + path + ", " +
                                                        std::to_string(ref.width) + "x" +
                                                        std::to_string(ref.height) + ", " +
                                                        row.bitCount + "-bit"});
        // Texel row 0 is the bottom row, the reference's last.
        int mismatches = 0;
        for (int y = 0; y < ref.height; ++y) {
            for (int x = 0; x < ref.width; ++x) {
                // In a reference 4 wide and 3 high, Texel(1, 0) is compared with the bytes from 3
                // * ((3 - 1 - 0) * 4 + 1) = 27.
                const uint8_t *p =
                    &ref.rgb[3 * (static_cast<size_t>(ref.height - 1 - y) * ref.width + x)];
                // The count rises only on a mismatch and for every one, but just the first three
                // are printed, so a badly decoded image does not flood the output.
                if (!(image.Texel(x, y) == Rgb(p[0], p[1], p[2])) && mismatches++ < 3)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << image.Texel(x, y);
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
    // With 67 failures these make up the 106 rows, so a verdict changed in the manifest shows
    // here.
    EXPECT_EQ(loaded, 39);
    EXPECT_EQ(failedCount, 67);
}

} // namespace
