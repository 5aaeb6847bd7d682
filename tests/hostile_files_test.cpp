// The programs run on folders that someone else prepared, as on a render
// farm that takes other people's scenes: FIFOs and devices in place of the
// inputs, devices, links and inputs in place of the outputs, a second render
// of the same folder at once, signals and a log reader that goes away.
// Every run has a time and a memory limit that a sound run meets by far;
// each special file is made in the test's own folder.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tests/child_process.h"
#include "tests/process_support.h"

namespace {

// What every run here may take: far more than any of these scenes needs, far
// less than a run reading a device to its end or holding on a FIFO. Runs
// driven while they run get the same through prlimit, which keeps the
// process (and so its id) for the program.
#ifdef ZYM_SANITIZED_PROGRAMS
// AddressSanitizer reserves terabytes of address space for its shadow
// memory: the sanitized programs get a time limit only.
const std::string Limits = "timeout -s KILL 120 ";
const std::vector<std::string> ChildLimits = {"--cpu=240"};
#else
const std::string Limits = "ulimit -v 4194304 && timeout -s KILL 60 ";
const std::vector<std::string> ChildLimits = {"--as=4294967296", "--cpu=120"};
#endif
const std::string RunArgs = "--batch --threads 2";
const std::string PrlimitPath = "/usr/bin/prlimit";

// The arguments that make prlimit run zym3d with `args` within the limits.
std::vector<std::string> LimitedZym3d(const std::vector<std::string> &args) {
    std::vector<std::string> all = ChildLimits;
    all.push_back("--");
    all.push_back(ZYM3D_PATH);
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// Runs zym3d in the folder within the limits, with `args`.
TRun RunLimited(const TFolder &folder, const std::string &args = RunArgs) {
    return folder.Run(args, Limits);
}

// Runs asc2zym in the folder within the limits, standard input from `feed`
// (a shell command), its printed text in `printed`; returns the exit status.
int ConvertLimited(const TFolder &folder, const std::string &args, const std::string &feed,
                   std::string &printed) {
    const fs::path log = folder.path / "convert.log";
    const std::string command = "cd " + Quoted((folder.path / "run").string()) + " && (" + feed +
                                ") 2>/dev/null | (" + Limits + Quoted(ASC2ZYM_PATH) + " " + args +
                                " >" + Quoted(log.string()) + " 2>&1)";
    const int raw = std::system(command.c_str());
    printed = ReadText(log);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

void Replace(std::string &text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// The torus example in the folder, two small frames.
void TorusFolder(const TFolder &folder) {
    for (const auto &entry : fs::directory_iterator(fs::path(ZYM_EXAMPLES_DIR) / "mesh"))
        fs::copy_file(entry.path(), folder.path / "run" / entry.path().filename());
    std::string scene = ReadText(folder.path / "run" / "scene.scn");
    Replace(scene, "Resolution = 320, 240", "Resolution = 32, 24");
    Replace(scene, "frames = 8", "frames = 2");
    folder.Write("scene.scn", scene);
}

void EditScene(const TFolder &folder, const std::string &from, const std::string &to) {
    std::string scene = ReadText(folder.path / "run" / "scene.scn");
    Replace(scene, from, to);
    folder.Write("scene.scn", scene);
}

bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Makes a private character device `name` in the folder with the numbers of
// the system's zero (1, 5) or null (1, 3) device; false where the test may
// not (not root, or a file system without devices).
bool MakeDevice(const TFolder &folder, const std::string &name, unsigned minor) {
    const fs::path path = folder.path / "run" / name;
    fs::remove(path);
    return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, minor)) == 0;
}

bool IsCharacterDevice(const fs::path &path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

const std::string TorusBuildLine = "    building BSP-tree (DEPTH_MAX=21, TRIANG_MIN=15)...\n";
const std::string WrittenLine = "BSP-tree has been written to cache\n";
const std::string LoadedLine = "BSP-tree has been loaded from cache\n";

} // namespace

TEST(HostileFiles, FifosAndDevicesAsInputsFailAtOnce) {
    enum TNode { Fifo, ZeroDevice };
    struct Case {
        const char *name;
        TNode node;
        const char *file;     // replaced by the node
        const char *logPart;  // what the log says
        const char *notInLog; // what it must not say
        int status;
    };
    const Case cases[] = {
        {"FIFO as the script", Fifo, "scene.scn",
         "Using configuration from scene.scn.\nCannot open configuration file!\n"
         "Rendering completed.\n",
         "", 1},
        {"FIFO as a texture of the script", Fifo, "tex.bmp", "Fault to load texture tex.bmp\n", "",
         0},
        {"FIFO as a texture of the mesh", Fifo, "wood.bmp", "Fault to load texture wood.bmp\n", "",
         0},
        {"FIFO as the mesh", Fifo, "torus.zym", "Mesh file torus.zym: not a regular file\n", "", 1},
        {"FIFO as the cache", Fifo, "torus.bsp", TorusBuildLine.c_str(), "cache", 0},
        {"zero device as the mesh", ZeroDevice, "torus.zym",
         "Mesh file torus.zym: not a regular file\n", "", 1},
        {"zero device as the cache", ZeroDevice, "torus.bsp", TorusBuildLine.c_str(), "cache", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TFolder folder;
        TorusFolder(folder);
        EditScene(folder, "textures = 0", "textures = 1");
        folder.Write("scene.scn", ReadText(folder.path / "run" / "scene.scn") +
                                      "[Textures]\ntexture0 = tex.bmp\n");
        fs::copy_file(folder.path / "run" / "wood.bmp", folder.path / "run" / "tex.bmp");
        const fs::path node = folder.path / "run" / c.file;
        fs::remove(node);
        if (c.node == Fifo) {
            ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0);
        } else if (!MakeDevice(folder, c.file, 5)) {
            std::cout << "[ skipped: " << c.name << " (mknod not allowed here) ]\n";
            continue;
        }
        const TRun run = RunLimited(folder);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_TRUE(Contains(run.out, c.logPart)) << run.out;
        if (*c.notInLog) {
            EXPECT_FALSE(Contains(run.out, c.notInLog)) << run.out;
        }
        EXPECT_TRUE(c.node == Fifo ? fs::is_fifo(node) : IsCharacterDevice(node));
    }
}

TEST(HostileSettings, SamplesNoFrameCouldFinishAreRefusedBeforeAnyPixel) {
    // The mesh scene: its pixels are searched together when they have up
    // to 16 samples, a test whose square left the int range (and whose
    // 32-bit square of 2147483646 is 4). Refused before the mesh is loaded,
    // with the script's status or the command line's.
    const std::string past = " make more than 2^40 samples, a frame that would never finish";
    struct Case {
        const char *name;
        const char *distribution; // the script's
        std::string args;
        int status;
        std::string out, err;
    };
    const Case cases[] = {
        {"the script's, squared past the int range", "46341", RunArgs, 1,
         "Wrong distribution 46341: 46341*46341 samples in each of 32*24 pixels" + past + "\n",
         "scene.scn:7:1: 'Distribution' in section [Render] gives 46341*46341 samples in each of "
         "32*24 pixels; expected at most 2^40 samples a frame\n"},
        {"the script's, squared to 4 modulo 2^32", "2147483646", RunArgs, 1,
         "Wrong distribution 2147483646: 2147483646*2147483646 samples in each of 32*24 pixels" +
             past + "\n",
         "scene.scn:7:1: 'Distribution' in section [Render] gives 2147483646*2147483646 samples "
         "in each of 32*24 pixels; expected at most 2^40 samples a frame\n"},
        {"the command line's with the script's resolution", "2", RunArgs + " --distribution 65536",
         2,
         "Wrong distribution 65536: 65536*65536 samples in each of 32*24 pixels" + past +
             " (--distribution on the command line)\n",
         ""},
        {"the script's with the command line's resolution", "1000",
         RunArgs + " --resolution 1100,1000", 2,
         "Wrong distribution 1000: 1000*1000 samples in each of 1100*1000 pixels" + past +
             " (--resolution on the command line)\n",
         ""},
        {"the command line's past any frame", "2", RunArgs + " --distribution 2147483646", 2, "",
         "zym3d: distribution is too large: '2147483646' (2147483646*2147483646 samples in each "
         "of 1*1 pixels" +
             past + ")\nTry 'zym3d --help'.\n"},
        {"the script's in a check", "46341", "--check", 1,
         "scene.scn:7:1: error: 'Distribution' in section [Render] gives 46341*46341 samples in "
         "each of 32*24 pixels; expected at most 2^40 samples a frame\nscene.scn: 1 error, 0 "
         "warnings\n",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TFolder folder;
        TorusFolder(folder);
        EditScene(folder, "Distribution = 2", std::string("Distribution = ") + c.distribution);
        const TRun run = RunLimited(folder, c.args);
        EXPECT_EQ(run.status, c.status);
        const std::string log =
            c.args == "--check" || c.out.empty()
                ? c.out
                : "Using configuration from scene.scn.\n" + c.out + "Rendering completed.\n";
        EXPECT_EQ(run.out, log);
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(fs::exists(folder.path / "run" / "torus00.bmp"));
        EXPECT_FALSE(fs::exists(folder.path / "run" / "torus.bsp"));
    }
}

TEST(HostileSettings, NamesWithANulByteAreRefusedAsSuch) {
    // A NUL byte would cut each name where the system reads it: the frame
    // pattern seemed to be an allowed one, and the mesh, cache or texture
    // read or written another file than the script names.
    const std::string nul(1, '\0');
    struct Case {
        const char *name;
        std::string from, to; // the edit of the scene
        std::string message;  // the render's line
        std::string detail;   // the detail line, also the check's error
    };
    const Case cases[] = {
        {"filename", "filename = torus%02d.bmp", "filename = torus" + nul + "%02d.bmp",
         "Wrong filename pattern: torus\\x00%02d.bmp holds a NUL byte",
         "scene.scn:8:1: 'filename' in section [Render] is 'torus\\x00%02d.bmp', which holds a "
         "NUL byte"},
        {"file", "file = torus.zym", "file = torus.zym" + nul + "x",
         "Mesh file name torus.zym\\x00x holds a NUL byte",
         "scene.scn:51:1: 'file' in section [Object0] is 'torus.zym\\x00x', which holds a NUL "
         "byte"},
        {"cache", "cache = torus.bsp", "cache = " + nul + "torus.bsp",
         "Cache file name \\x00torus.bsp holds a NUL byte",
         "scene.scn:48:1: 'cache' in section [Object0] is '\\x00torus.bsp', which holds a NUL "
         "byte"},
        {"texture", "textures = 0", "textures = 1\n[Textures]\ntexture0 = wood" + nul + ".bmp",
         "Texture file name wood\\x00.bmp holds a NUL byte",
         "scene.scn:15:1: 'texture0' in section [Textures] is 'wood\\x00.bmp', which holds a NUL "
         "byte"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TFolder folder;
        TorusFolder(folder);
        EditScene(folder, c.from, c.to);
        const TRun run = RunLimited(folder);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Contains(run.out, "\n" + c.message + "\nRendering completed.\n")) << run.out;
        EXPECT_EQ(run.err, c.detail + "\n");
        EXPECT_FALSE(fs::exists(folder.path / "run" / "torus00.bmp"));
        const TRun check = RunLimited(folder, "--check");
        EXPECT_EQ(check.status, 1);
        const std::string at = c.detail.substr(0, c.detail.find(' '));
        EXPECT_TRUE(Contains(check.out, at + " error: " + c.detail.substr(at.size() + 1) + "\n"))
            << check.out;
    }
}

TEST(HostileSettings, WritesOutsideTheSceneFolderAreRefused) {
    // The scene folder is "run"; beside it stand a notes file and a cache
    // file of another scene, which a scene's frames and caches must leave
    // alone unless the command line allows them out. "up" in the scene
    // folder is a link to the folder above it.
    struct Case {
        const char *name;
        std::string from, to; // the edit of the scene
        std::string args;
        std::string refusal; // "": written; else what the log says, %s the scene folder
        std::string detail;  // the detail line on standard error
        const char *written; // the file written outside, or nullptr
    };
    const std::string frames = " (--output or --allow-writes-outside allows it)";
    const std::string caches = " (--allow-writes-outside allows it)";
    const std::string filename = "filename = torus%02d.bmp", cache = "cache = torus.bsp";
    // "@" stands for the folder above the scene's, "%s" for the scene's.
    const Case cases[] = {
        {"frames climbing out", filename, "filename = ../notes.txt", RunArgs,
         "Cannot write ../notes.txt: it lies outside the scene folder %s" + frames, "", nullptr},
        {"frames at an absolute name outside", filename, "filename = @/notes.txt", RunArgs,
         "Cannot write @/notes.txt: it lies outside the scene folder %s" + frames, "", nullptr},
        {"frames through a link", filename, "filename = up/notes.txt", RunArgs,
         "Cannot write up/notes.txt: it lies outside the scene folder %s" + frames, "", nullptr},
        {"cache climbing out", cache, "cache = ../other.bsp", RunArgs,
         "Cannot write cache ../other.bsp: it lies outside the scene folder %s" + caches,
         "scene.scn:48:1: 'cache' in section [Object0] is '../other.bsp', which lies outside "
         "the scene folder\n",
         nullptr},
        {"cache at an absolute name outside", cache, "cache = @/other.bsp", RunArgs,
         "Cannot write cache @/other.bsp: it lies outside the scene folder %s" + caches,
         "scene.scn:48:1: 'cache' in section [Object0] is '@/other.bsp', which lies outside the "
         "scene folder\n",
         nullptr},
        {"cache through a link", cache, "cache = up/other.bsp", RunArgs,
         "Cannot write cache up/other.bsp: it lies outside the scene folder %s" + caches,
         "scene.scn:48:1: 'cache' in section [Object0] is 'up/other.bsp', which lies outside "
         "the scene folder\n",
         nullptr},
        {"frames in a folder below", filename, "filename = frames/t%02d.bmp", RunArgs, "", "",
         nullptr},
        {"frames through the link and back in", filename, "filename = up/run/t%02d.bmp", RunArgs,
         "", "", nullptr},
        {"frames outside, allowed", filename, "filename = ../t%02d.bmp",
         RunArgs + " --allow-writes-outside", "", "", "t01.bmp"},
        {"frames outside by --output", filename, filename, RunArgs + " --output ../o%02d.bmp", "",
         "", "o01.bmp"},
        {"cache outside, allowed", cache, "cache = ../other.bsp",
         RunArgs + " --allow-writes-outside", "", "", "other.bsp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TFolder test;
        TorusFolder(test);
        fs::create_directories(test.path / "run" / "frames");
        fs::create_directory_symlink("..", test.path / "run" / "up");
        WriteText(test.path / "notes.txt", "notes");
        WriteText(test.path / "other.bsp", "another scene's cache");
        const auto placed = [&](std::string text) {
            if (Contains(text, "@"))
                Replace(text, "@", test.path.string());
            if (Contains(text, "%s"))
                Replace(text, "%s", fs::canonical(test.path / "run").string());
            return text;
        };
        EditScene(test, c.from, placed(c.to));
        const TRun run = RunLimited(test, c.args);
        if (c.refusal.empty()) {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
        } else {
            const std::string refusal = placed(c.refusal);
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(Contains(run.out, "\n" + refusal + "\nRendering completed.\n")) << run.out;
            EXPECT_EQ(run.err, placed(c.detail));
            EXPECT_FALSE(fs::exists(test.path / "run" / "torus00.bmp"));
            // A check says the same, where the name stands.
            const TRun check = RunLimited(test, "--check");
            EXPECT_EQ(check.status, 1);
            const std::string line = Contains(c.to, "cache") ? "48:1" : "8:1";
            EXPECT_TRUE(Contains(check.out, "scene.scn:" + line + ": error: " + refusal + "\n"))
                << check.out;
            const TRun allowed = RunLimited(test, "--check --allow-writes-outside");
            EXPECT_FALSE(Contains(allowed.out, ": error: ")) << allowed.out;
        }
        EXPECT_EQ(ReadText(test.path / "notes.txt"), "notes");
        if (c.written)
            EXPECT_TRUE(fs::exists(test.path / c.written));
        else
            EXPECT_EQ(ReadText(test.path / "other.bsp"), "another scene's cache");
    }
}

TEST(HostileFiles, AFrameNamedLikeAnInputLeavesIt) {
    // The script, a texture and the mesh as the frames' name: each stays.
    for (const char *input : {"scene.scn", "wood.bmp", "torus.zym"}) {
        SCOPED_TRACE(input);
        TFolder folder;
        TorusFolder(folder);
        EditScene(folder, "filename = torus%02d.bmp", std::string("filename = ") + input);
        const std::string before = ReadText(folder.path / "run" / input);
        const TRun run = RunLimited(folder);
        EXPECT_TRUE(Contains(run.out, std::string("Cannot write ") + input +
                                          ": it is one of this run's input files\n"))
            << run.out;
        EXPECT_TRUE(ReadText(folder.path / "run" / input) == before);
    }
}

TEST(HostileFiles, AFrameNamedLikeADeviceLeavesTheDevice) {
    TFolder folder;
    TorusFolder(folder);
    EditScene(folder, "filename = torus%02d.bmp", "filename = \"null%d\"");
    if (!MakeDevice(folder, "null0", 3) || !MakeDevice(folder, "null1", 3))
        GTEST_SKIP() << "mknod not allowed here: a device in a frame's place not tested";
    const TRun run = RunLimited(folder);
    EXPECT_TRUE(Contains(run.out, "Rendering (32*24, 2*2)->null0\n"
                                  "Cannot write null0: it is not a regular file\n"))
        << run.out;
    EXPECT_TRUE(Contains(run.out, "Cannot write null1: it is not a regular file\n")) << run.out;
    EXPECT_TRUE(IsCharacterDevice(folder.path / "run" / "null0"));
    EXPECT_TRUE(IsCharacterDevice(folder.path / "run" / "null1"));
    // No temporary is left where the frames were refused.
    for (const auto &entry : fs::directory_iterator(folder.path / "run"))
        EXPECT_FALSE(IsTemporaryOfThisHost(entry.path().filename().string())) << entry.path();
}

TEST(HostileFiles, ACacheNamingAnInputNeverReplacesIt) {
    // The mesh itself and the script as the cache: each stays as it is, the
    // tree is built and used, twice in a row.
    for (const char *input : {"torus.zym", "scene.scn"}) {
        SCOPED_TRACE(input);
        TFolder folder;
        TorusFolder(folder);
        EditScene(folder, "cache = torus.bsp", std::string("cache = ") + input);
        const std::string before = ReadText(folder.path / "run" / input);
        for (int run = 0; run < 2; ++run) {
            const TRun result = RunLimited(folder);
            EXPECT_EQ(result.status, 0) << result.out;
            EXPECT_TRUE(Contains(result.out, TorusBuildLine)) << result.out;
            EXPECT_FALSE(Contains(result.out, WrittenLine)) << result.out;
            EXPECT_TRUE(Contains(result.out, "->torus01.bmp\n")) << result.out;
            EXPECT_TRUE(ReadText(folder.path / "run" / input) == before);
        }
    }
}

TEST(HostileFiles, PlantedLinksAreNotFollowed) {
    // Links at the temporary names older writers used and at one frame's
    // name, all to a file outside the folder's outputs.
    TFolder folder;
    TorusFolder(folder);
    folder.Write("victim", "victim");
    for (const char *link : {"torus00.bmp.tmp", "torus.bsp.tmp", "torus01.bmp"})
        fs::create_symlink("victim", folder.path / "run" / link);
    const TRun run = RunLimited(folder);
    EXPECT_TRUE(Contains(run.out, WrittenLine)) << run.out;
    EXPECT_TRUE(Contains(run.out, "Rendering (32*24, 2*2)->torus01.bmp\n"
                                  "Cannot write torus01.bmp: it is a symbolic link\n"))
        << run.out;
    EXPECT_TRUE(ReadText(folder.path / "run" / "victim") == "victim");
    for (const char *link : {"torus00.bmp.tmp", "torus.bsp.tmp", "torus01.bmp"})
        EXPECT_TRUE(fs::is_symlink(folder.path / "run" / link)) << link;
    EXPECT_EQ(ReadText(folder.path / "run" / "torus00.bmp").substr(0, 2), "BM");
}

namespace {

// The Stanford bunny in the folder with a cache (69,451 faces), the first
// file a render writes.
void BunnyFolder(const TFolder &folder) {
    ConvertBunny(folder.path / "run");
    fs::remove(folder.path / "run" / "material.lib");
    folder.Write("scene.scn",
                 "[Render]\nResolution = 24, 18\nDistribution = 1\nfilename = bunny%d.bmp\n"
                 "Objects = 1\nLights = 1\nframes = 2\nsurfaces = 0\ntextures = 0\n"
                 "[Camera]\nAngle = 0.87266463, 0.672869861\n"
                 "Start = -0.368100151, 31.4308007, -52.3073998, 0, -0.294085849, 0.955779009, "
                 "0, 1, 0\nNodes = 0\n"
                 "[Light0]\nStart = -20.3681002, 55.4308007, -40.3073998, 1, 1, 1, 60\nNodes = 0\n"
                 "[Object0]\ntype = triangulation\nfile = bunny.zym\nk = 200, 1\nsmoothing = 1\n"
                 "cache = bunny.bsp\nStart = 3, -6.6, 0, 0, 0, 0\nNodes = 0\n");
}

// True when a temporary exists in `run` (.zym3d-*.tmp, whoever's): the
// cache's, the first file the render writes.
bool CacheTemporaryExists(const fs::path &run) {
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(run, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".zym3d-", 0) == 0 && name.size() >= 11 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0)
            return true;
    }
    return false;
}

// Makes zym3d stop itself (SIGSTOP) as soon as it has created its first
// temporary, the cache's (common/fault_injection.h): the test acts while
// the temporary exists, whatever the machine's load.
const std::vector<std::string> StopAtCacheTemporary = {"ZYM3D_TEST_KILL=created:1:stop"};

// Waits until `child`, started on the folder with StopAtCacheTemporary, has
// stopped with its cache temporary in place; false when the run ends first.
bool HaltDuringCacheBuild(const TFolder &folder, TChild &child) {
    return child.WaitUntilStopped() && CacheTemporaryExists(folder.path / "run");
}

} // namespace

TEST(HostileFiles, TwoRendersOfOneFolderAtOnceBothFinish) {
    // The first render is halted while its cache is being written, the
    // second renders the whole animation meanwhile, then the first goes on:
    // neither disturbs the other's files.
    TFolder folder;
    BunnyFolder(folder);
    const fs::path run = folder.path / "run";
    TChild first(run, PrlimitPath, LimitedZym3d({"--batch", "--threads", "2"}),
                 StopAtCacheTemporary);
    ASSERT_TRUE(HaltDuringCacheBuild(folder, first));
    const TRun second = RunLimited(folder);
    first.Signal(SIGCONT);
    ASSERT_EQ(first.Wait(), 0) << first.out;
    EXPECT_EQ(second.status, 0) << second.out;
    for (const std::string &log : {first.out, second.out}) {
        EXPECT_TRUE(Contains(log, WrittenLine)) << log;
        EXPECT_FALSE(Contains(log, "Cannot write")) << log;
    }
    const std::string frame0 = ReadText(run / "bunny0.bmp"), frame1 = ReadText(run / "bunny1.bmp");
    const std::string cache = ReadText(run / "bunny.bsp");
    // The same frames and cache as one render alone, and no temporary left.
    for (const char *name : {"bunny0.bmp", "bunny1.bmp", "bunny.bsp"})
        fs::remove(run / name);
    ASSERT_EQ(RunLimited(folder).status, 0);
    EXPECT_TRUE(ReadText(run / "bunny0.bmp") == frame0);
    EXPECT_TRUE(ReadText(run / "bunny1.bmp") == frame1);
    EXPECT_TRUE(ReadText(run / "bunny.bsp") == cache);
    for (const auto &entry : fs::directory_iterator(run))
        EXPECT_FALSE(IsTemporaryOfThisHost(entry.path().filename().string())) << entry.path();
}

TEST(Signals, TerminationRemovesThePendingTemporaryAndExitsWith128PlusTheSignal) {
    TFolder folder;
    BunnyFolder(folder);
    const fs::path run = folder.path / "run";
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        TChild child(run, PrlimitPath, LimitedZym3d({"--batch", "--threads", "2"}),
                     StopAtCacheTemporary);
        // Halted while the temporary exists; the signal lands when it goes on.
        ASSERT_TRUE(HaltDuringCacheBuild(folder, child));
        child.Signal(signal);
        child.Signal(SIGCONT);
        EXPECT_EQ(child.Wait(), 128 + signal) << child.out;
        for (const auto &entry : fs::directory_iterator(run))
            EXPECT_FALSE(IsTemporaryOfThisHost(entry.path().filename().string())) << entry.path();
        EXPECT_FALSE(fs::exists(run / "bunny.bsp"));
    }
}

TEST(Signals, AClosedLogPipeDropsTheLogAndTheFramesGoOn) {
    TFolder folder;
    TorusFolder(folder);
    EditScene(folder, "frames = 2", "frames = 4");
    const TRun whole = RunLimited(folder);
    ASSERT_EQ(whole.status, 0) << whole.out;
    std::vector<std::string> frames;
    for (const char *name : {"torus00.bmp", "torus01.bmp", "torus02.bmp", "torus03.bmp"}) {
        frames.push_back(ReadText(folder.path / "run" / name));
        fs::remove(folder.path / "run" / name);
    }
    fs::remove(folder.path / "run" / "torus.bsp");

    // The log's reader goes after the first line, as `zym3d --batch | head -1`.
    TChild child(folder.path / "run", PrlimitPath, LimitedZym3d({"--batch", "--threads", "2"}));
    ASSERT_TRUE(child.WaitFor("Using configuration from scene.scn.\n"));
    child.CloseOutput();
    EXPECT_EQ(child.Wait(), 0);
    const char *names[] = {"torus00.bmp", "torus01.bmp", "torus02.bmp", "torus03.bmp"};
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(ReadText(folder.path / "run" / names[i]) == frames[i]) << names[i];
    EXPECT_TRUE(fs::exists(folder.path / "run" / "torus.bsp"));
}

namespace {

// The torus export in the folder, and material.lib from one conversion.
void ExportFolder(const TFolder &folder) {
    const fs::path example = fs::path(ZYM_EXAMPLES_DIR) / "mesh";
    fs::copy_file(example / "torus.asc", folder.path / "run" / "torus.asc");
    std::string printed;
    ASSERT_EQ(ConvertLimited(folder, "torus.asc first.zym",
                             "cat " + Quoted((example / "material-answers.txt").string()), printed),
              0)
        << printed;
    fs::remove(folder.path / "run" / "first.zym");
}

} // namespace

TEST(HostileFiles, TheConverterRefusesToWriteOverItsExportOrLibrary) {
    struct Case {
        const char *output;
        const char *message;
    };
    const Case cases[] = {
        {"torus.asc", "Couldn't write torus.asc: it is the export being converted\n"},
        {"material.lib", "Couldn't write material.lib: it is the material library\n"},
    };
    TFolder folder;
    ExportFolder(folder);
    const std::string exportBytes = ReadText(folder.path / "run" / "torus.asc");
    const std::string library = ReadText(folder.path / "run" / "material.lib");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        std::string printed;
        EXPECT_EQ(ConvertLimited(folder, std::string("torus.asc ") + c.output, "yes", printed), 2);
        // Before the first question, and nothing changed.
        EXPECT_EQ(printed, c.message);
        EXPECT_TRUE(ReadText(folder.path / "run" / "torus.asc") == exportBytes);
        EXPECT_TRUE(ReadText(folder.path / "run" / "material.lib") == library);
    }
}

TEST(HostileFiles, TheConverterEndsOnEndlessInput) {
    // Programs that write for ever into the converter's standard input: one
    // endless word, endless blank lines, endless answers that are no numbers.
    struct Case {
        const char *name;
        const char *feed;
        const char *message;
    };
    const Case cases[] = {
        {"one endless word", "yes 0 | tr -d '\\n'",
         "An answer on standard input is longer than 4096 bytes; nothing was written.\n"},
        {"endless blank lines", "yes ''",
         "An answer on standard input is longer than 4096 bytes; nothing was written.\n"},
        {"endless words that are no numbers", "yes",
         "No number in 100 answers to one question; nothing was written.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TFolder folder;
        const fs::path example = fs::path(ZYM_EXAMPLES_DIR) / "mesh";
        fs::copy_file(example / "torus.asc", folder.path / "run" / "torus.asc");
        std::string printed;
        EXPECT_EQ(ConvertLimited(folder, "torus.asc torus.zym", c.feed, printed), 1);
        EXPECT_TRUE(printed.size() >= std::strlen(c.message) &&
                    printed.compare(printed.size() - std::strlen(c.message), std::string::npos,
                                    c.message) == 0)
            << printed.substr(printed.size() > 300 ? printed.size() - 300 : 0);
        EXPECT_FALSE(fs::exists(folder.path / "run" / "torus.zym"));
        EXPECT_FALSE(fs::exists(folder.path / "run" / "material.lib"));
    }
}

TEST(HostileFiles, TheConverterReadsOnlyARegularExport) {
    TFolder folder;
    const fs::path fifo = folder.path / "run" / "fifo.asc";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string printed;
    EXPECT_EQ(ConvertLimited(folder, "fifo.asc out.zym", "true", printed), 1);
    EXPECT_EQ(printed, "Couldn't open fifo.asc\n");
    if (MakeDevice(folder, "zero.asc", 5)) {
        EXPECT_EQ(ConvertLimited(folder, "zero.asc out.zym", "true", printed), 1);
        EXPECT_EQ(printed, "Couldn't open zero.asc\n");
    } else {
        std::cout << "[ skipped: a zero device as the export (mknod not allowed here) ]\n";
    }
    // A regular export past 1 GiB (sparse: it takes no room) is not read.
    { std::ofstream(folder.path / "run" / "huge.asc"); }
    fs::resize_file(folder.path / "run" / "huge.asc", (uintmax_t{1} << 30) + 1);
    EXPECT_EQ(ConvertLimited(folder, "huge.asc out.zym", "true", printed), 1);
    EXPECT_EQ(printed, "Couldn't open huge.asc: larger than 1 GiB\n");
    EXPECT_FALSE(fs::exists(folder.path / "run" / "out.zym"));
}
