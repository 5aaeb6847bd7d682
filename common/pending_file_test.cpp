#include "common/pending_file.h"
#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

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

} // namespace

TEST(PendingFileTest, RemovesWhatIsBeingWrittenAndNothingElse) {
    const TScratchFolder folder{"zym3d_pending"};
    const std::string writing = folder.File("writing.tmp");
    const std::string done = folder.File("done.tmp");
    const std::string other = folder.File("other.bmp");
    Touch(other);
    {
        // A writer that finished: its record is gone with it, even though a
        // file of that name exists again.
        const TPendingFile finished(done);
        EXPECT_TRUE(finished.Recorded());
    }
    Touch(done);
    const TPendingFile pending(writing);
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

TEST(PendingFileTest, PathsThatDoNotFitAndWritersBeyondTheRecordsGoUnrecorded) {
    const TScratchFolder folder{"zym3d_pending"};
    EXPECT_FALSE(TPendingFile(std::string(5000, 'a')).Recorded());
    EXPECT_FALSE(TPendingFile("").Recorded());

    // Writers at once until the records run out; each freed record is
    // reused.
    std::vector<std::unique_ptr<TPendingFile>> writers;
    for (int i = 0; i < 100; ++i) {
        writers.push_back(std::make_unique<TPendingFile>(folder.File(std::to_string(i) + ".tmp")));
        if (!writers.back()->Recorded())
            break;
    }
    ASSERT_GT(writers.size(), 2u);
    ASSERT_LT(writers.size(), 100u);
    EXPECT_FALSE(writers.back()->Recorded());
    writers.pop_back();
    writers.erase(writers.begin());
    const std::string last = folder.File("last.tmp");
    const TPendingFile reused(last);
    EXPECT_TRUE(reused.Recorded());
    Touch(last);
    RemovePendingFiles();
    EXPECT_FALSE(Exists(last));
}
