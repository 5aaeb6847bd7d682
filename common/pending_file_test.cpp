/*
 * Checks the records of half-written temporary files against real files in a scratch folder. The
 * tests play the atomic writer: they record a name against a folder's open descriptor, create the
 * file, then call RemovePendingFiles and look at which names are left. The records are one table
 * shared by the whole process, so each test lets its own go before the next begins.
 */
#include "common/pending_file.h"
#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

void Touch(const std::string &path) {
    std::ofstream(path) << "partial";
}

bool Exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

// A scratch folder held open, as the writer holds its target's folder.
struct TOpenFolder : TScratchFolder {
    TOpenFolder() : TScratchFolder("zym3d_pending") {
        // O_PATH is enough here, as the descriptor only serves as the starting point for unlinkat
        // and is never read.
        descriptor = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~TOpenFolder() { close(descriptor); }
    int descriptor = -1;
};

} // namespace

TEST(PendingFileTest, RemovesWhatIsBeingWrittenAndNothingElse) {
    const TOpenFolder folder;
    ASSERT_GE(folder.descriptor, 0);
    const std::string writing = folder.File("writing.tmp");
    const std::string done = folder.File("done.tmp");
    const std::string other = folder.File("other.bmp");
    Touch(other);
    {
        // A writer that finished: its record is gone with it, even though a
        // file of that name exists again.
        const TPendingFile finished(folder.descriptor, "done.tmp");
        EXPECT_TRUE(finished.Recorded());
    }
    Touch(done);
    const TPendingFile pending(folder.descriptor, "writing.tmp");
    ASSERT_TRUE(pending.Recorded());
    Touch(writing);

    RemovePendingFiles();
    EXPECT_FALSE(Exists(writing));
    EXPECT_TRUE(Exists(done));
    EXPECT_TRUE(Exists(other));
    // A recorded file already renamed away is no error.
    RemovePendingFiles();
    unlink(done.c_str());
    unlink(other.c_str());
}

TEST(PendingFileTest, TheFileGoesFromItsFolderEvenWhenTheFolderHasMoved) {
    const TOpenFolder folder;
    ASSERT_GE(folder.descriptor, 0);
    const std::string dir = folder.File("out"), moved = folder.File("moved");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const int out = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    {
        const TPendingFile pending(out, "writing.tmp");
        Touch(dir + "/writing.tmp");
        // The record lives through the rename, so a removal by the old path would miss the file;
        // the descriptor still refers to the moved folder.
        ASSERT_EQ(rename(dir.c_str(), moved.c_str()), 0);
        RemovePendingFiles();
        EXPECT_FALSE(Exists(moved + "/writing.tmp"));
    }
    close(out);
    rmdir(moved.c_str());
}

TEST(PendingFileTest, NamesThatDoNotFitAndWritersBeyondTheRecordsGoUnrecorded) {
    const TOpenFolder folder;
    ASSERT_GE(folder.descriptor, 0);
    // With NAME_MAX at 255 the record holds 256 bytes: 255 characters and the closing zero fit,
    // 256 characters do not. Each temporary record is freed at the end of its statement.
    EXPECT_FALSE(TPendingFile(folder.descriptor, std::string(NAME_MAX + 1, 'a')).Recorded());
    EXPECT_TRUE(TPendingFile(folder.descriptor, std::string(NAME_MAX, 'a')).Recorded());
    EXPECT_FALSE(TPendingFile(folder.descriptor, "").Recorded());
    EXPECT_FALSE(TPendingFile(-1, "a.tmp").Recorded());

    // Writers at once until the records run out; each freed record is
    // reused.
    std::vector<std::unique_ptr<TPendingFile>> writers;
    // With 64 slots free, writers 0 to 63 are recorded and writer 64 is not, so the loop stops at
    // 65 entries.
    for (int i = 0; i < 100; ++i) {
        writers.push_back(
            std::make_unique<TPendingFile>(folder.descriptor, std::to_string(i) + ".tmp"));
        if (!writers.back()->Recorded())
            break;
    }
    ASSERT_GT(writers.size(), 2u);
    ASSERT_LT(writers.size(), 100u);
    EXPECT_FALSE(writers.back()->Recorded());
    writers.pop_back();
    // Frees the first writer's slot, the only one the next record can take.
    writers.erase(writers.begin());
    const std::string last = folder.File("last.tmp");
    const TPendingFile reused(folder.descriptor, "last.tmp");
    EXPECT_TRUE(reused.Recorded());
    Touch(last);
    RemovePendingFiles();
    EXPECT_FALSE(Exists(last));
}
