/*
 * Gives the process one folder, made by mkdtemp when first asked for, and writes named files into
 * it. The file-scope `folder` string is the shared state: empty means not made yet, so a failed
 * mkdtemp leaves it empty and the next call tries again.
 */
#include "fuzz/scratch.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

std::string folder; // made on first use, removed at exit

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace

const std::string &ScratchFolder() {
    if (folder.empty()) {
        const char *base = std::getenv("ZYM_FUZZ_SCRATCH");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zym-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a scratch folder under " + pattern);
        folder = pattern;
        const char *keep = std::getenv("ZYM_FUZZ_KEEP_SCRATCH");
        if (keep == nullptr || *keep == '\0')
            std::atexit(RemoveFolder);
    }
    return folder;
}

std::string WriteScratchFile(const std::string &name, const uint8_t *data, size_t size) {
    const std::string path = ScratchFolder() + "/" + name;
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path);
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // fclose runs even after a short write, and its own result counts because buffered bytes may
    // fail only when flushed there.
    if (std::fclose(file) != 0 || !written)
        throw std::runtime_error("cannot write " + path);
    return path;
}
