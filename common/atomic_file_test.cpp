/*
 * Runs the atomic writer on real files in a scratch folder and judges it by what is left there:
 * the target's bytes, the reason given and the full list of names, where a forgotten temporary
 * would show up. Some tests drive TAtomicFile step by step to look at the folder between opening
 * and Commit; others use WriteFileAtomically for the whole path. The name counter and the creation
 * hook belong to the process, so tests read the current count instead of assuming it, and the hook
 * is taken off after use.
 */
#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/input_file.h"
#include "common/pending_file.h"
#include "common/test_folder.h"

namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, removed with what it holds.
class TFolder : public TScratchFolder {
  public:
    TFolder() : TScratchFolder("zym3d_atomic") {}
    // The names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no set order; sorting lets the tests compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }
};

const std::vector<uint8_t> NewBytes = {'n', 'e', 'w'};

} // namespace

TEST(AtomicFile, WritesNewFilesAndReplacesRegularOnes) {
    TFolder folder;
    std::string reason;
    ASSERT_TRUE(WriteFileAtomically(folder.File("out"), NewBytes, reason)) << reason;
    EXPECT_EQ(ReadText(folder.File("out")), "new");
    EXPECT_EQ(reason, "");

    // Longer than the new bytes, so writing in place without truncation would leave a visible
    // tail.
    WriteText(folder.File("old"), "an older file, longer than the new one");
    ASSERT_TRUE(WriteFileAtomically(folder.File("old"), NewBytes, reason)) << reason;
    EXPECT_EQ(ReadText(folder.File("old")), "new");
    // No temporary is left beside them.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"old", "out"}));
}

TEST(AtomicFile, PiecesWrittenAtTheirPlacesInAnyOrderMakeTheFile) {
    TFolder folder;
    WriteText(folder.File("out"), "an older file, longer than the new one");
    {
        TAtomicFile file(folder.File("out"));
        ASSERT_TRUE(file.IsOpen()) << file.Reason();
        // The last piece goes first: the file is then 9 bytes long with a gap of 6 at its start,
        // which the next two pieces fill.
        EXPECT_TRUE(file.WriteAt(6, "ghi", 3));
        EXPECT_TRUE(file.WriteAt(0, "abc", 3));
        file.StartWriteback();
        EXPECT_TRUE(file.WriteAt(3, "def", 3));
        // The target keeps its bytes until the rename.
        EXPECT_EQ(ReadText(folder.File("out")), "an older file, longer than the new one");
        ASSERT_TRUE(file.Commit()) << file.Reason();
    }
    EXPECT_EQ(ReadText(folder.File("out")), "abcdefghi");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out"});

    // Past what a file offset can hold: refused, the temporary removed.
    TAtomicFile far(folder.File("far"));
    // The offset is compared with the largest off_t less the size, so 2^64 - 2 is refused before
    // it is cast to a signed offset.
    EXPECT_FALSE(far.WriteAt(UINT64_MAX - 1, "x", 1));
    EXPECT_NE(far.Reason(), "");
    // The failure closed the descriptor, so Commit has nothing to rename and fails too.
    EXPECT_FALSE(far.Commit());
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out"});
}

TEST(AtomicFile, TheTemporaryIsNewBesideTheTargetAndPendingWhileItExists) {
    TFolder folder;
    const std::string target = folder.File("frame.bmp");
    {
        TAtomicFile file(target);
        ASSERT_TRUE(file.IsOpen()) << file.Reason();
        const std::string prefix = target + "." + std::to_string(::getpid()) + ".";
        // Searching backwards from position 0 can match only there, which makes this a "starts
        // with" test.
        EXPECT_EQ(file.TemporaryName().rfind(prefix, 0), 0u) << file.TemporaryName();
        EXPECT_TRUE(fs::exists(file.TemporaryName()));
        // Two writers of one target never share a temporary.
        TAtomicFile second(target);
        EXPECT_NE(second.TemporaryName(), file.TemporaryName());
        // An abrupt end of the process removes both.
        RemovePendingFiles();
        EXPECT_EQ(folder.Names(), std::vector<std::string>{});
        // ... and the write then fails instead of renaming nothing.
        EXPECT_TRUE(file.Write(NewBytes.data(), NewBytes.size()));
        // The write before this succeeds because the open descriptor still reaches the unlinked
        // file. Only the rename needs the name, and it finds none.
        EXPECT_FALSE(file.Commit());
        EXPECT_EQ(file.Reason(), "No such file or directory");
    }
    // A writer gone without Commit leaves no file.
    {
        TAtomicFile file(target);
        // Leaving the block without Commit makes the destructor close and unlink the temporary.
        ASSERT_TRUE(file.Write(NewBytes.data(), NewBytes.size()));
    }
    EXPECT_EQ(folder.Names(), std::vector<std::string>{});
}

namespace {
// What the hook below saw: the name it was given, and that file's size then.
std::string hookedName;
// Starts at 1 so that the expected 0 can come only from a call of the hook.
std::uintmax_t hookedSize = 1;
void RecordTemporary(const std::string &temporary) {
    hookedName = temporary;
    // This throws when the file is absent, so the hook also shows that the temporary exists by the
    // time it is called.
    hookedSize = fs::file_size(temporary);
}
} // namespace

TEST(AtomicFile, TheHookSeesEachNewTemporaryBeforeAnyByte) {
    TFolder folder;
    const std::string target = folder.File("frame.bmp");
    SetTemporaryCreatedHook(RecordTemporary);
    {
        TAtomicFile file(target);
        // The constructor calls the hook on this thread, so the name is already recorded here.
        EXPECT_EQ(hookedName, file.TemporaryName());
        EXPECT_EQ(hookedSize, 0u);
        ASSERT_TRUE(file.Write(NewBytes.data(), NewBytes.size()));
        EXPECT_TRUE(file.Commit());
    }
    SetTemporaryCreatedHook(nullptr);
    // Cleared so that a call after the hook's removal would be noticed.
    hookedName.clear();
    {
        TAtomicFile file(target);
        EXPECT_TRUE(file.IsOpen());
    }
    EXPECT_EQ(hookedName, ""); // no hook, no call
}

TEST(AtomicFile, LinksAtTheTemporaryNamesAreNeverFollowed) {
    TFolder folder;
    const std::string target = folder.File("cache.bsp");
    WriteText(folder.File("victim"), "victim");
    // The names an older writer used, and the next names of this one.
    ASSERT_EQ(::symlink("victim", (target + ".tmp").c_str()), 0);
    std::string next;
    {
        // Uses up one count to learn the current one; its temporary is gone at the end of the
        // block.
        TAtomicFile probe(target);
        next = probe.TemporaryName();
    }
    // Starting at size - 5 skips the dot of ".tmp" and finds the one before the count. For
    // "cache.bsp.77.3.tmp" the stem is "cache.bsp.77.", and stoul reads 3 from "3.tmp", stopping
    // at the dot.
    const std::string stem = next.substr(0, next.rfind('.', next.size() - 5) + 1);
    const unsigned long count = std::stoul(next.substr(stem.size()));
    std::vector<std::string> planted;
    // The probe took `count`, so the writer tries count + 1 first. With 3 as the count, links
    // stand at 4 to 8; each exclusive open fails with EEXIST and the writer moves on to 9, well
    // within its 100 tries.
    for (unsigned long n = count + 1; n <= count + 5; ++n) {
        planted.push_back(stem + std::to_string(n) + ".tmp");
        ASSERT_EQ(::symlink("victim", planted.back().c_str()), 0);
    }

    std::string reason;
    ASSERT_TRUE(WriteFileAtomically(target, NewBytes, reason)) << reason;
    EXPECT_EQ(ReadText(target), "new");
    // A writer that opened one of the links would have put its bytes here.
    EXPECT_EQ(ReadText(folder.File("victim")), "victim");
    for (const std::string &link : planted)
        EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_TRUE(fs::is_symlink(target + ".tmp"));
}

TEST(AtomicFile, TargetsThatAreNotTheWritersToReplaceStayAsTheyAre) {
    TFolder folder;
    const TRunInputs run;
    WriteText(folder.File("victim"), "victim");
    WriteText(folder.File("input"), "input");
    std::vector<uint8_t> bytes;
    // Reading the file in this role is what marks it as an input of the run, which the "input"
    // cases depend on.
    ASSERT_EQ(ReadFileBytes(folder.File("input"), bytes, TFileRole::RunInput), TFileRead::Read);
    ASSERT_EQ(::symlink("victim", folder.File("link").c_str()), 0);
    // The check uses lstat, so a link without a target is seen as a link and not as an absent
    // file.
    ASSERT_EQ(::symlink("missing", folder.File("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(folder.File("fifo").c_str(), 0600), 0);
    fs::create_directory(folder.File("directory"));
    // Inputs are known by device and inode, so a second name for the same file is refused as well.
    ASSERT_EQ(::link(folder.File("input").c_str(), folder.File("hard link to input").c_str()), 0);

    struct Case {
        const char *target;
        const char *reason;
    };
    // The last case differs from the others: its target counts as absent and passes the check, and
    // the failure comes from opening the temporary in a folder that does not exist.
    const Case cases[] = {
        {"link", "it is a symbolic link"},
        {"dangling", "it is a symbolic link"},
        {"fifo", "it is not a regular file"},
        {"directory", "Is a directory"},
        {"input", "it is one of this run's input files"},
        {"hard link to input", "it is one of this run's input files"},
        {"no folder/out", "No such file or directory"},
    };
    // Taken after all the entries are made, so any difference later comes from the writer.
    const std::vector<std::string> before = folder.Names();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        std::string reason;
        EXPECT_FALSE(WriteFileAtomically(folder.File(c.target), NewBytes, reason));
        EXPECT_EQ(reason, c.reason);
        // Refused before the temporary is made: nothing new in the folder.
        EXPECT_EQ(folder.Names(), before);
    }
    EXPECT_EQ(ReadText(folder.File("victim")), "victim");
    EXPECT_EQ(ReadText(folder.File("input")), "input");
    EXPECT_TRUE(fs::is_symlink(folder.File("link")));
    EXPECT_TRUE(fs::is_fifo(folder.File("fifo")));
}

TEST(AtomicFile, TheTargetIsCheckedAgainAtTheRename) {
    // A link put in the target's place while the file is being written wins:
    // the write is refused and the link stays.
    TFolder folder;
    WriteText(folder.File("victim"), "victim");
    TAtomicFile file(folder.File("frame.bmp"));
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(file.Write(NewBytes.data(), NewBytes.size()));
    // The target was absent when the constructor checked it, so only the second check, in Commit,
    // can see this link. A rename would replace the link itself, leaving the victim whole but the
    // link lost.
    ASSERT_EQ(::symlink("victim", folder.File("frame.bmp").c_str()), 0);
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(file.Reason(), "it is a symbolic link");
    EXPECT_EQ(ReadText(folder.File("victim")), "victim");
    // The refused Commit has also removed its temporary, although `file` is still alive.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"frame.bmp", "victim"}));
}
