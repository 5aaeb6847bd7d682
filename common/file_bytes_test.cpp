#include "common/file_bytes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

std::string ScratchPath(const std::string &name) {
    return (std::filesystem::temp_directory_path() /
            ("zym3d_file_bytes_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

} // namespace

TEST(FileBytes, RegularFilesOfEverySizeComeWhole) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{3'000'001}}) {
        const std::string path = ScratchPath("regular");
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>(i * 7 + i / 251);
        std::ofstream(path, std::ios::binary) << content;
        std::vector<uint8_t> bytes{1, 2, 3}; // replaced, not appended to
        ASSERT_EQ(ReadFileBytes(path, bytes), TFileRead::Read) << size;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content) << size;
        std::remove(path.c_str());
    }
}

TEST(FileBytes, MissingFilesDirectoriesAndPipes) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadFileBytes(ScratchPath("missing"), bytes), TFileRead::CannotOpen);
    // A directory opens but cannot be read; it is never taken for its size.
    EXPECT_EQ(ReadFileBytes(std::filesystem::temp_directory_path().string(), bytes),
              TFileRead::CannotRead);

    // A pipe has no size: it is read to its end.
    const std::string fifo = ScratchPath("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&fifo] { std::ofstream(fifo, std::ios::binary) << "through a pipe"; });
    EXPECT_EQ(ReadFileBytes(fifo, bytes), TFileRead::Read);
    writer.join();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "through a pipe");
    std::remove(fifo.c_str());
}
