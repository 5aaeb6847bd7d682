// Frames, BSP caches, mesh files and material.lib written to a filesystem
// with no room for them: each failure is logged or reported, no partial file
// is left, an old file of the same name survives, the render still ends in
// order and the converter exits with status 1.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/process_support.h"

namespace {

constexpr const char *DiskSize = "size=64k";
constexpr const char *NoSpace = "No space left on device";

// A tiny tmpfs mounted for one test at `path`, filled on request.
class TTinyDisk {
  public:
    explicit TTinyDisk(const fs::path &where) : path(where) {
        fs::create_directories(path);
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, DiskSize) == 0;
        if (!mounted)
            why = std::strerror(errno);
    }
    ~TTinyDisk() {
        if (mounted)
            ::umount2(path.c_str(), MNT_DETACH);
    }
    TTinyDisk(const TTinyDisk &) = delete;
    TTinyDisk &operator=(const TTinyDisk &) = delete;

    // Bytes a new file may still take.
    long long Available() const {
        struct statvfs info;
        if (::statvfs(path.c_str(), &info) != 0)
            return -1;
        return static_cast<long long>(info.f_bavail) * static_cast<long long>(info.f_bsize);
    }

    // Takes all space but `leave` bytes (a whole number of pages) with a
    // filler file.
    void Fill(long long leave) {
        const long long take = Available() - leave;
        ASSERT_GE(take, 0);
        std::FILE *filler = std::fopen((path / "filler").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        const std::vector<char> zeros(static_cast<size_t>(take), 0);
        ASSERT_EQ(std::fwrite(zeros.data(), 1, zeros.size(), filler), zeros.size());
        ASSERT_EQ(std::fclose(filler), 0);
        ASSERT_EQ(Available(), leave);
    }

    // Every file on the disk but the filler, by name.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(path))
            if (entry.path().filename() != "filler")
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path path;
    bool mounted = false;
    std::string why; // when not mounted
};

#define SKIP_UNLESS_MOUNTED(disk)                                                                  \
    if (!(disk).mounted)                                                                           \
    GTEST_SKIP() << "cannot mount a tmpfs (" << (disk).why                                         \
                 << "; needs root with CAP_SYS_ADMIN): full-disk behaviour not tested here"

void CopyMeshExample(const TFolder &folder) {
    for (const auto &entry : fs::directory_iterator(fs::path(ZYM_EXAMPLES_DIR) / "mesh"))
        fs::copy_file(entry.path(), folder.path / "run" / entry.path().filename());
}

// The torus example, small, frames 6 and 7, with the frame pattern and the
// cache name given.
std::string TorusScene(const TFolder &folder, const std::string &frames, const std::string &cache) {
    std::string scene = ReadText(folder.path / "run" / "scene.scn");
    for (const auto &[from, to] :
         {std::pair<std::string, std::string>{"Resolution = 320, 240", "Resolution = 64, 48"},
          {"Distribution = 2", "Distribution = 1"},
          {"filename = torus%02d.bmp", "filename = " + frames},
          {"cache = torus.bsp", "cache = " + cache}})
        scene.replace(scene.find(from), from.size(), to);
    return scene;
}

const std::string Loading = "Using configuration from scene.scn.\n"
                            "Loading object from torus.zym:\n"
                            "    Loading faces...\n"
                            "    1029 vertices, 1920 faces loaded\n"
                            "    Computating smoothing normals...\n"
                            "    Loading materials...\n"
                            "        Loaded texture wood.bmp, 128x128, 24-bit\n"
                            "    building BSP-tree (DEPTH_MAX=21, TRIANG_MIN=15)...\n";
const std::string Objects = "Triangulation object created\n"
                            "Plane object created\n"
                            "Sphere object created\n"
                            "Jumping to frame 6\n";

// Free space left on the disk: none at all, or one page, less than any of
// the files tried here (a 64*48 frame takes 9,270 bytes), so that the
// write fails halfway.
const long long FreeSpaces[] = {0, 4096};

} // namespace

TEST(FullDisk, FramesAreLoggedAndTheOldFrameStays) {
    struct Case {
        int width, height;     // of the frames
        long long free;        // bytes left on the disk
        const char *extension; // of the frames, which chooses their format
    };
    // A 16*12 frame (630 bytes) sits wholly in the stdio buffer: its
    // failure shows only when the file is closed. A 64*48 EXR frame takes
    // about 30,000 bytes.
    const Case cases[] = {{64, 48, 0, "bmp"},
                          {64, 48, 4096, "bmp"},
                          {16, 12, 0, "bmp"},
                          {64, 48, 0, "exr"},
                          {64, 48, 4096, "exr"}};
    for (const Case &c : cases) {
        const std::string size = std::to_string(c.width) + "*" + std::to_string(c.height);
        SCOPED_TRACE(size + " " + c.extension + " frames, free bytes: " + std::to_string(c.free));
        TFolder folder;
        TTinyDisk disk(folder.path / "run" / "disk");
        SKIP_UNLESS_MOUNTED(disk);
        CopyMeshExample(folder);
        const std::string extension = c.extension;
        std::string scene = TorusScene(folder, "disk/torus%02d." + extension, "torus.bsp");
        const std::string resolution = "Resolution = 64, 48";
        scene.replace(scene.find(resolution), resolution.size(),
                      "Resolution = " + std::to_string(c.width) + ", " + std::to_string(c.height));
        folder.Write("scene.scn", scene);
        const std::string older = "torus06." + extension;
        folder.Write("disk/" + older, "an older frame 6");
        disk.Fill(c.free);

        const TRun run = folder.Run("--batch --first-frame 6");
        EXPECT_EQ(run.status, 1) << run.err; // frames that cannot be written fail the run
        std::string frames;
        for (const std::string &frame : {"disk/torus06." + extension, "disk/torus07." + extension})
            frames += "Rendering (" + size + ", 1*1)->" + frame + "\nCannot write " + frame + ": " +
                      NoSpace + "\nrendered in T\n";
        EXPECT_EQ(WithoutTimes(run.out), Loading + "    BSP-tree has been written to cache\n" +
                                             Objects + frames + "Rendering completed.\n");
        EXPECT_EQ(disk.Files(), std::vector<std::string>{older});
        EXPECT_EQ(ReadText(disk.path / older), "an older frame 6");
    }
}

TEST(FullDisk, CacheIsNotWrittenAndTheNextRunBuildsAgain) {
    for (long long free : FreeSpaces) {
        SCOPED_TRACE("free bytes: " + std::to_string(free));
        TFolder folder;
        TTinyDisk disk(folder.path / "run" / "disk");
        SKIP_UNLESS_MOUNTED(disk);
        CopyMeshExample(folder);
        folder.Write("scene.scn", TorusScene(folder, "torus%02d.bmp", "disk/torus.bsp"));
        disk.Fill(free);

        // A cache that cannot be written is told by the missing "written"
        // line; the tree is used as built.
        const std::string log = Loading + Objects +
                                "Rendering (64*48, 1*1)->torus06.bmp\nrendered in T\n"
                                "Rendering (64*48, 1*1)->torus07.bmp\nrendered in T\n"
                                "Rendering completed.\n";
        const TRun first = folder.Run("--batch --first-frame 6");
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(WithoutTimes(first.out), log);
        EXPECT_EQ(disk.Files(), std::vector<std::string>{});
        const std::string frame = ReadText(folder.path / "run" / "torus07.bmp");

        const TRun second = folder.Run("--batch --first-frame 6");
        EXPECT_EQ(WithoutTimes(second.out), log);
        EXPECT_EQ(disk.Files(), std::vector<std::string>{});
        EXPECT_TRUE(ReadText(folder.path / "run" / "torus07.bmp") == frame);
    }
}

namespace {

// Runs asc2zym on the torus export in `dir` with the torus answers; the
// printed text goes to the folder's convert.log.
int ConvertTorus(const TFolder &folder, const fs::path &dir, const std::string &outfile) {
    const fs::path example = fs::path(ZYM_EXAMPLES_DIR) / "mesh";
    return RunAsc2zym(dir, Quoted((example / "torus.asc").string()) + " " + Quoted(outfile),
                      (example / "material-answers.txt").string(),
                      (folder.path / "convert.log").string());
}

bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

TEST(FullDisk, MeshFileIsReportedAndNeitherItNorTheLibraryReplaced) {
    for (long long free : FreeSpaces) {
        SCOPED_TRACE("free bytes: " + std::to_string(free));
        TFolder folder;
        TTinyDisk disk(folder.path / "run" / "disk");
        SKIP_UNLESS_MOUNTED(disk);
        folder.Write("disk/torus.zym", "an older mesh file");
        disk.Fill(free);

        EXPECT_EQ(ConvertTorus(folder, folder.path / "run", "disk/torus.zym"), 1);
        const std::string printed = ReadText(folder.path / "convert.log");
        // The last prompt has no line end; the report follows it.
        EXPECT_TRUE(EndsWith(printed, "Texture:Couldn't write disk/torus.zym: No space left on "
                                      "device\nNothing has been replaced: material.lib and "
                                      "disk/torus.zym are left as they were\n"))
            << printed;
        EXPECT_EQ(disk.Files(), std::vector<std::string>{"torus.zym"});
        EXPECT_EQ(ReadText(disk.path / "torus.zym"), "an older mesh file");
        // Both or neither: the library, on a disk with room, is not written.
        EXPECT_FALSE(fs::exists(folder.path / "run" / "material.lib"));
    }
}

TEST(FullDisk, MaterialLibraryIsReportedAndTheOldOneStaysAndNoMeshFile) {
    TFolder folder;
    TTinyDisk disk(folder.path / "run" / "disk");
    SKIP_UNLESS_MOUNTED(disk);
    // An older library with another material: the torus's is then new and
    // the library must grow.
    {
        TFolder other;
        other.Write("other.asc", "Named object: \"T\"\nTri-mesh, Vertices: 3     Faces: 1\n"
                                 "Vertex list:\nVertex 0: X:0 Y:0 Z:0 U:0 V:0\n"
                                 "Vertex 1: X:1 Y:0 Z:0 U:1 V:0\n"
                                 "Vertex 2: X:0 Y:1 Z:0 U:0 V:1\nFace list:\n"
                                 "Face 0: A:0 B:1 C:2 AB:1 BC:1 CA:1\nMaterial:\"OTHER\"\n"
                                 "Smoothing: 1\n");
        other.Write("answers.txt",
                    ReadText(fs::path(ZYM_EXAMPLES_DIR) / "mesh" / "material-answers.txt"));
        ASSERT_EQ(RunAsc2zym(other.path / "run", "other.asc other.zym", "answers.txt"), 0);
        fs::copy_file(other.path / "run" / "material.lib", disk.path / "material.lib");
    }
    const std::string older = ReadText(disk.path / "material.lib");
    disk.Fill(0);

    // The mesh file would go to a disk with room; it is not written either.
    const std::string outfile = (folder.path / "run" / "torus.zym").string();
    EXPECT_EQ(ConvertTorus(folder, disk.path, outfile), 1);
    const std::string printed = ReadText(folder.path / "convert.log");
    EXPECT_TRUE(EndsWith(printed, "Texture:Couldn't write material.lib: No space left on device\n"
                                  "Nothing has been replaced: material.lib and " +
                                      outfile + " are left as they were\n"))
        << printed;
    EXPECT_EQ(disk.Files(), std::vector<std::string>{"material.lib"});
    EXPECT_TRUE(ReadText(disk.path / "material.lib") == older);
    EXPECT_FALSE(fs::exists(outfile));
}
