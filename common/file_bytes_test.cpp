/*
 * Checks ReadFileBytes and, beneath it, TInputFile and TInputFileBuffer against real files made in
 * a scratch folder. The first three tests go through ReadFileBytes: whole contents, refused file
 * kinds, then the size limit and the recording of run inputs. The last two open a TInputFile
 * themselves, because one has to grow the file between the open and the read, and both put a
 * stream over it.
 */
#include "common/file_bytes.h"
#include "common/input_file.h"
#include "common/test_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>

TEST(FileBytes, RegularFilesOfEverySizeComeWhole) {
    const TScratchFolder folder{"zym3d_file_bytes"};
    // For size 0 ReadAt returns 0, not an error, so the result is Read with an empty vector.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{3'000'001}}) {
        const std::string path = folder.File("regular");
        std::string content(size, '\0');
        // i * 7 alone repeats every 256 bytes; the i / 251 term shifts the pattern as it goes, so
        // a block read from a neighbouring place differs. Byte 0 is 0, byte 256 is 1793 mod 256 =
        // 1.
        for (size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>(i * 7 + i / 251);
        std::ofstream(path, std::ios::binary) << content;
        std::vector<uint8_t> bytes{1, 2, 3}; // replaced, not appended to
        ASSERT_EQ(ReadFileBytes(path, bytes), TFileRead::Read) << size;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content) << size;
        std::remove(path.c_str());
    }
}

TEST(FileBytes, OnlyRegularFilesAreRead) {
    const TScratchFolder folder{"zym3d_file_bytes"};
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadFileBytes(folder.File("missing"), bytes), TFileRead::CannotOpen);
    EXPECT_EQ(ReadFileBytes(std::filesystem::temp_directory_path().string(), bytes),
              TFileRead::NotRegular);

    // A FIFO without a writer would block the open of a plain reader for
    // ever; it is refused at once, and nothing is written to it.
    const std::string fifo = folder.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadFileBytes(fifo, bytes), TFileRead::NotRegular);
    std::remove(fifo.c_str());

    // A link to a regular file is followed.
    const std::string target = folder.File("target"), link = folder.File("link");
    std::ofstream(target, std::ios::binary) << "through a link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(ReadFileBytes(link, bytes), TFileRead::Read);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "through a link");
    std::remove(link.c_str());
    std::remove(target.c_str());
}

TEST(FileBytes, LimitsAndRunInputs) {
    const TScratchFolder folder{"zym3d_file_bytes"};
    const std::string path = folder.File("limited");
    std::ofstream(path, std::ios::binary) << "0123456789";
    std::vector<uint8_t> bytes;
    // The limit is inclusive: ten bytes against 9 is too large, against 10 is read.
    EXPECT_EQ(ReadFileBytes(path, bytes, TFileRole::Data, 9), TFileRead::TooLarge);
    EXPECT_TRUE(bytes.empty());
    ASSERT_EQ(ReadFileBytes(path, bytes, TFileRole::Data, 10), TFileRead::Read);
    EXPECT_EQ(bytes.size(), 10u);

    // Only a read as a run input records the file, and only during a run,
    // which forgets its inputs when it ends.
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    const TFileIdentity identity{info.st_dev, info.st_ino};
    // No TRunInputs exists yet, so RecordRunInput drops the identity although the read itself
    // succeeds.
    ASSERT_EQ(ReadFileBytes(path, bytes, TFileRole::RunInput), TFileRead::Read);
    EXPECT_FALSE(IsRunInput(identity));
    {
        const TRunInputs run;
        ASSERT_EQ(ReadFileBytes(path, bytes, TFileRole::Data), TFileRead::Read);
        EXPECT_FALSE(IsRunInput(identity));
        ASSERT_EQ(ReadFileBytes(path, bytes, TFileRole::RunInput), TFileRead::Read);
        EXPECT_TRUE(IsRunInput(identity));
    }
    EXPECT_FALSE(IsRunInput(identity));
    std::remove(path.c_str());
}

TEST(InputFile, ReadsStopAtTheSizeTakenAtTheOpen) {
    const TScratchFolder folder{"zym3d_file_bytes"};
    const std::string path = folder.File("growing");
    std::ofstream(path, std::ios::binary) << "first part";
    TInputFile file;
    ASSERT_EQ(file.Open(path), TInputOpen::Opened);
    EXPECT_EQ(file.Size(), 10u);
    // The file grows after the open: the growth is not read.
    std::ofstream(path, std::ios::binary | std::ios::app) << " and more";
    char out[64];
    // 64 bytes are asked for, but ReadAt cuts the count to size minus offset: 10 - 0 = 10 here, 10
    // - 6 = 4 below.
    EXPECT_EQ(file.ReadAt(0, out, sizeof out), 10);
    EXPECT_EQ(std::string(out, 10), "first part");
    EXPECT_EQ(file.ReadAt(6, out, sizeof out), 4);
    // An offset at or past the size gives 0, the end of the file, and not -1, which means a failed
    // read.
    EXPECT_EQ(file.ReadAt(10, out, sizeof out), 0);
    EXPECT_EQ(file.ReadAt(1000, out, sizeof out), 0);

    // The stream over it seeks, tells and reads within the same size.
    TInputFileBuffer buffer(file);
    std::istream in(&buffer);
    in.seekg(0, std::ios::end);
    EXPECT_EQ(static_cast<long>(in.tellg()), 10);
    in.seekg(6);
    EXPECT_EQ(in.get(), 'p');
    // The get above filled the buffer with "part" and took one byte, so three are left; the file
    // has none after them, and the read ends short.
    in.read(out, 20);
    EXPECT_EQ(in.gcount(), 3);
    EXPECT_EQ(std::string(out, 3), "art");
    // The short read set eofbit and failbit; seekg does not move the stream while failbit is set.
    in.clear();
    in.seekg(0);
    std::string word;
    in >> word;
    EXPECT_EQ(word, "first");
    EXPECT_EQ(static_cast<long>(in.tellg()), 5);
    std::remove(path.c_str());
}

TEST(InputFile, LargeReadsThroughTheStreamComeWhole) {
    const TScratchFolder folder{"zym3d_file_bytes"};
    const std::string path = folder.File("large");
    std::string content(100'003, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 13 + i / 509);
    std::ofstream(path, std::ios::binary) << content;
    TInputFile file;
    ASSERT_EQ(file.Open(path), TInputOpen::Opened);
    TInputFileBuffer buffer(file);
    std::istream in(&buffer);
    // A few bytes through the buffer, then the rest in one block.
    std::string head(7, '\0'), rest(content.size() - 7, '\0');
    in.read(head.data(), 7);
    // Asks for 99'996 bytes, far more than the 4096-byte buffer, starting where the first read
    // stopped at offset 7.
    in.read(rest.data(), static_cast<std::streamsize>(rest.size()));
    EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(rest.size()));
    EXPECT_TRUE(head + rest == content);
    std::remove(path.c_str());
}
