#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <iterator>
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
        const std::string prefix =
            folder.File(".zym3d-" + TemporaryHost() + "-" + std::to_string(::getpid()) + "-");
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
        EXPECT_FALSE(file.Commit());
        EXPECT_EQ(file.Reason(), "No such file or directory");
    }
    // A writer gone without Commit leaves no file.
    {
        TAtomicFile file(target);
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
        TAtomicFile probe(target);
        next = probe.TemporaryName();
    }
    const std::string stem = next.substr(0, next.rfind('-') + 1);
    const unsigned long count = std::stoul(next.substr(stem.size()));
    std::vector<std::string> planted;
    for (unsigned long n = count + 1; n <= count + 5; ++n) {
        planted.push_back(stem + std::to_string(n) + ".tmp");
        ASSERT_EQ(::symlink("victim", planted.back().c_str()), 0);
    }

    std::string reason;
    ASSERT_TRUE(WriteFileAtomically(target, NewBytes, reason)) << reason;
    EXPECT_EQ(ReadText(target), "new");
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

namespace {
// The moments the hook below saw, in order.
std::vector<TWriteEvent> events;
void RecordEvent(TWriteEvent event) {
    events.push_back(event);
}
} // namespace

TEST(AtomicFile, TheWriteEventHookSeesEveryMomentOfAWriteInOrder) {
    TFolder folder;
    SetWriteEventHook(RecordEvent);
    {
        TAtomicFile file(folder.File("frame.bmp"));
        ASSERT_TRUE(file.WriteAt(3, "def", 3));
        ASSERT_TRUE(file.Write("abc", 3));
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_EQ(events, (std::vector<TWriteEvent>{TWriteEvent::Created, TWriteEvent::Written,
                                                TWriteEvent::Written, TWriteEvent::Renaming,
                                                TWriteEvent::Renamed}));
    // A write refused at the rename: no rename told.
    events.clear();
    {
        TAtomicFile file(folder.File("taken"));
        ASSERT_TRUE(file.Write("abc", 3));
        fs::create_directory(folder.File("taken"));
        EXPECT_FALSE(file.Commit());
    }
    SetWriteEventHook(nullptr);
    EXPECT_EQ(events, (std::vector<TWriteEvent>{TWriteEvent::Created, TWriteEvent::Written}));
}

TEST(AtomicFile, TheTemporaryNamesThisHost) {
    const std::string &host = TemporaryHost();
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(host, TemporaryHostTag(host));
    TFolder folder;
    TAtomicFile file(folder.File("frame.bmp"));
    EXPECT_EQ(file.TemporaryName().rfind(folder.File(".zym3d-" + host + "-"), 0), 0u)
        << file.TemporaryName();
}

TEST(AtomicFile, AHostsTagIsItsNameUpTo32BytesElseACutNameAndAHash) {
    const std::string long40(40, 'n');
    const std::string cut = TemporaryHostTag(long40);
    struct Case {
        std::string host, tag;
    };
    const Case cases[] = {
        {"node17", "node17"},
        {"", "localhost"},
        {"a/b-c~d\x01"
         "e",
         "a_b_c_d_e"},
        {std::string(32, 'n'), std::string(32, 'n')},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TemporaryHostTag(c.host), c.tag) << c.host;
    // Longer: 16 bytes of the name, '~' and 16 hex digits; never a whole
    // name's length, and apart for names that differ only after the cut.
    ASSERT_EQ(cut.size(), 33u);
    EXPECT_EQ(cut.substr(0, 17), std::string(16, 'n') + "~");
    EXPECT_EQ(cut.find_first_not_of("0123456789abcdef", 17), std::string::npos) << cut;
    EXPECT_NE(TemporaryHostTag(long40 + "x"), cut);
    EXPECT_EQ(TemporaryHostTag(long40), cut);
    // The longest host name the system allows still gives a short temporary.
    EXPECT_LE((".zym3d-" + TemporaryHostTag(std::string(HOST_NAME_MAX, 'h')) + "-4194304-" +
               std::to_string(UINT64_MAX) + ".tmp")
                  .size(),
              100u);
}

TEST(AtomicFile, NamesOfEveryLegalLengthAreWrittenLongerOnesRefused) {
    TFolder folder;
    std::string reason;
    for (const size_t length : {244, 250, 255}) {
        const std::string target = folder.File(std::string(length, 'f'));
        EXPECT_EQ(NameProblem(target), "");
        EXPECT_TRUE(WriteFileAtomically(target, NewBytes, reason)) << length << ": " << reason;
        EXPECT_EQ(ReadText(target), "new");
    }
    // A name too long in itself says so, before any file is made.
    const std::vector<std::string> before = folder.Names();
    const std::string tooLong = folder.File(std::string(256, 'h'));
    EXPECT_EQ(NameProblem(tooLong), "File name too long");
    EXPECT_FALSE(WriteFileAtomically(tooLong, NewBytes, reason));
    EXPECT_EQ(reason, "File name too long");
    EXPECT_EQ(folder.Names(), before);
}

TEST(AtomicFile, AFolderMovedDuringTheWriteTakesTheFileAlongAndNoTemporary) {
    TFolder folder;
    fs::create_directory(folder.File("out"));
    const std::string moved = folder.File("moved");
    // Renamed: the complete file is in the moved folder, alone.
    {
        TAtomicFile file(folder.File("out/frame.bmp"));
        ASSERT_TRUE(file.Write(NewBytes.data(), NewBytes.size()));
        fs::rename(folder.File("out"), moved);
        ASSERT_TRUE(file.Commit()) << file.Reason();
    }
    EXPECT_EQ(ReadText(moved + "/frame.bmp"), "new");
    EXPECT_EQ(fs::directory_iterator(moved)->path().filename(), "frame.bmp");
    EXPECT_EQ(std::distance(fs::directory_iterator(moved), fs::directory_iterator()), 1);
    // Failed (the target turned into a folder) or abandoned, and removed
    // after an abrupt end: no temporary stays in the moved folder.
    fs::rename(moved, folder.File("out"));
    {
        TAtomicFile failed(folder.File("out/taken"));
        TAtomicFile abandoned(folder.File("out/frame.bmp"));
        TAtomicFile ended(folder.File("out/other.bmp"));
        ASSERT_TRUE(failed.Write(NewBytes.data(), NewBytes.size()));
        ASSERT_TRUE(abandoned.Write(NewBytes.data(), NewBytes.size()));
        fs::rename(folder.File("out"), moved);
        fs::create_directory(moved + "/taken");
        EXPECT_FALSE(failed.Commit());
        RemovePendingFiles();
        EXPECT_EQ(std::distance(fs::directory_iterator(moved), fs::directory_iterator()), 2);
    }
    EXPECT_TRUE(fs::is_directory(moved + "/taken"));
    EXPECT_EQ(ReadText(moved + "/frame.bmp"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(moved), fs::directory_iterator()), 2);
}

TEST(AtomicFile, FilesFinishedFirstAreRenamedLater) {
    TFolder folder;
    WriteText(folder.File("a"), "old a");
    TAtomicFile a(folder.File("a")), b(folder.File("b"));
    ASSERT_TRUE(a.Write("A", 1) && b.Write("B", 1));
    ASSERT_TRUE(a.Finish()) << a.Reason();
    ASSERT_TRUE(b.Finish()) << b.Reason();
    EXPECT_TRUE(a.IsOpen());
    EXPECT_EQ(ReadText(folder.File("a")), "old a");
    EXPECT_FALSE(fs::exists(folder.File("b")));
    EXPECT_FALSE(a.Write("more", 4)); // nothing more goes in: the write fails
    EXPECT_FALSE(a.Commit());
    EXPECT_EQ(ReadText(folder.File("a")), "old a");
    ASSERT_TRUE(b.Commit()) << b.Reason();
    EXPECT_EQ(ReadText(folder.File("b")), "B");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"a", "b"}));
}

namespace {
// The id of a process that has ended (a child, reaped).
pid_t EndedProcess() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}
} // namespace

TEST(AtomicFile, OnlyThisHostsTemporariesOfEndedWritersAreRemoved) {
    TFolder folder;
    const std::string host = TemporaryHost();
    const std::string dead = std::to_string(EndedProcess());
    const std::string live = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    const auto name = [&](const std::string &pid, const std::string &onHost,
                          const std::string &count = "3") {
        return ".zym3d-" + onHost + "-" + pid + "-" + count + ".tmp";
    };
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {name(dead, host), true},
        {name(dead, host, "0"), true},
        {name(live, host), false},                       // its writer runs
        {name(self, host, "7"), false},                  // this process's own
        {name(dead, "other"), false},                    // another host's
        {name(dead, "x" + host), false},                 // a host whose name ends in this one's
        {name(dead, host + "x"), false},                 // ... or starts with it
        {name("0", host), false},                        // no process has id 0
        {name("0" + dead, host), false},                 // never written with a leading zero
        {name("99999999999", host), false},              // past any process id
        {name(dead, host, "03"), false},                 // nor a count
        {".zym3d-" + host + "-" + dead + ".tmp", false}, // no count
        {".zym3d--" + dead + "-3.tmp", false},           // no host
        {"frame.bmp." + host + "." + dead + ".3.tmp", false}, // not a name of these writers
        {name(dead, host) + ".bmp", false},
    };
    for (const Case &c : cases)
        WriteText(folder.File(c.name), "partial");
    // Only regular files go: a directory or a link at such a name stays.
    const std::string directory = name(dead, host, "4");
    const std::string link = name(dead, host, "5");
    fs::create_directory(folder.File(directory));
    ASSERT_EQ(::symlink("frame.bmp", folder.File(link).c_str()), 0);
    const std::vector<std::string> before = folder.Names();

    std::vector<std::string> removed = RemoveDeadTemporaries(folder.path.string() + "/");
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected = {cases[0].name, cases[1].name};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(folder.File(c.name)), !c.removed);
    }
    EXPECT_TRUE(fs::is_directory(folder.File(directory)));
    EXPECT_TRUE(fs::is_symlink(folder.File(link)));
    EXPECT_EQ(folder.Names().size(), before.size() - 2);
    // The folder's name with or without its final '/': nothing more to do.
    EXPECT_TRUE(RemoveDeadTemporaries(folder.path.string()).empty());
    // A folder that cannot be listed: nothing removed, no error.
    EXPECT_TRUE(RemoveDeadTemporaries(folder.File("none")).empty());
}
