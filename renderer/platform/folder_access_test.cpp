/*
 * Checks the folder queries against real folders, files and links laid out in a scratch folder for
 * each test. A refusal is compared as exact text, and an empty text means the folder takes new
 * files. The current folder belongs to the whole process, so the tests that move it save the old
 * one, take their answers while inside and go back before the final comparison.
 */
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
    // The first part of the path that fails decides the reason: "nodir/deeper" stops at the
    // missing "nodir", while "file.txt/x" stops at a file that exists but cannot be entered.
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
    // Held in a variable so that the old folder is back before the check.
    const std::string reason = FolderRefusal("");
    fs::current_path(before);
    EXPECT_EQ(reason, "");
}

TEST(FolderAccess, AFolderWithoutWriteRightIsRefused) {
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, which may write into any folder";
    TScratchFolder dir;
    fs::create_directories(dir.path / "locked");
    // Read and execute stay, so the folder can still be entered and the write right is the only
    // one lacking.
    fs::permissions(dir.path / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string reason = FolderRefusal((dir.path / "locked").string());
    fs::permissions(dir.path / "locked", fs::perms::owner_all);
    EXPECT_EQ(reason, "Permission denied");
}

TEST(FolderAccess, WhatLiesInsideTheCurrentFolder) {
    // The scene folder is entered through a link of its own: its real path
    // and the link's both lie inside.
    TScratchFolder dir;
    const fs::path scene = dir.path / "scene";
    fs::create_directories(scene / "out");
    fs::create_directories(dir.path / "elsewhere");
    fs::create_directory_symlink("scene", dir.path / "entry");
    // A relative target counts from the folder holding the link, so "up" leads to the scratch
    // folder: "up/f.bmp" lies outside, "up/scene/f.bmp" inside again.
    fs::create_directory_symlink("..", scene / "up");
    fs::create_directory_symlink("out", scene / "in");
    fs::create_directory_symlink(dir.path / "elsewhere", scene / "away");
    // The target is never made: "gone/f.bmp" resolves to "nothing/f.bmp" beside the scene, hence
    // outside, while "later" below points to a missing folder within it.
    fs::create_directory_symlink("../nothing", scene / "gone");
    fs::create_directory_symlink("notyet", scene / "later");
    // Only the folder part of a name is resolved, so "escape" counts as inside although its target
    // is not.
    fs::create_symlink("../elsewhere/notes.txt", scene / "escape");
    struct Case {
        const char *name;
        std::string file;
        bool inside;
    };
    const Case cases[] = {
        {"a plain name", "f.bmp", true},
        {"in a folder", "out/f.bmp", true},
        {"with dots", "./out/./f.bmp", true},
        {"in folders not made yet", "new/deeper/f.bmp", true},
        {"down and up again", "out/../f.bmp", true},
        {"climbing out", "../f.bmp", false},
        {"climbing out past a folder", "out/../../f.bmp", false},
        {"climbing out from a folder not made yet", "new/../../f.bmp", false},
        {"absolute, inside", (scene / "out" / "f.bmp").string(), true},
        {"absolute through the entry link", (dir.path / "entry" / "out" / "f.bmp").string(), true},
        {"absolute, elsewhere", (dir.path / "elsewhere" / "f.bmp").string(), false},
        {"absolute, at the root", "/f.bmp", false},
        {"through a link up", "up/f.bmp", false},
        {"through a link up and back down", "up/scene/f.bmp", true},
        {"through a link to a folder inside", "in/f.bmp", true},
        {"through a link elsewhere", "away/f.bmp", false},
        {"through a dangling link out", "gone/f.bmp", false},
        {"through a dangling link inside", "later/f.bmp", true},
        {"a link as the last part", "escape", true},
    };
    const fs::path before = fs::current_path();
    fs::current_path(dir.path / "entry");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A failed EXPECT lets the loop go on, so the old current folder is still restored
        // afterwards.
        EXPECT_EQ(LiesInsideCurrentFolder(c.file), c.inside);
    }
    const std::string real = RealCurrentFolder();
    fs::current_path(before);
    // The expected path is made canonical too, since the scratch folder may itself be reached
    // through a link.
    EXPECT_EQ(real, fs::canonical(scene).string());
}
