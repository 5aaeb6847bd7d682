#include "renderer/platform/folder_access.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/test_folder.h"

namespace fs = std::filesystem;

TEST(FolderAccess, ReasonsAFolderTakesNoNewFile) {
    TScratchFolder dir;
    fs::create_directories(dir.path / "frames");
    dir.Write("file.txt", "not a folder");
    struct Case {
        const char *name;
        std::string folder;
        const char *reason; // "" when it takes new files
    };
    const Case cases[] = {
        {"a folder", (dir.path / "frames").string(), ""},
        {"the folder with a slash", (dir.path / "frames").string() + "/", ""},
        {"missing", (dir.path / "nodir").string(), "No such file or directory"},
        {"inside a missing folder", (dir.path / "nodir" / "deeper").string(),
         "No such file or directory"},
        {"a file", (dir.path / "file.txt").string(), "Not a directory"},
        {"below a file", (dir.path / "file.txt" / "x").string(), "Not a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FolderRefusal(c.folder), c.reason);
    }
}

TEST(FolderAccess, EmptyMeansTheCurrentFolder) {
    TScratchFolder dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path);
    const std::string reason = FolderRefusal("");
    fs::current_path(before);
    EXPECT_EQ(reason, "");
}

TEST(FolderAccess, AFolderWithoutWriteRightIsRefused) {
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, which may write into any folder";
    TScratchFolder dir;
    fs::create_directories(dir.path / "locked");
    fs::permissions(dir.path / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string reason = FolderRefusal((dir.path / "locked").string());
    fs::permissions(dir.path / "locked", fs::perms::owner_all);
    EXPECT_EQ(reason, "Permission denied");
}
