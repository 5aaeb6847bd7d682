#include "common/file_bytes.h"

#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <system_error>

TFileRead ReadFileBytes(const std::string &path, std::vector<uint8_t> &bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return TFileRead::CannotOpen;
    // The stream buffer throws on a failed read (a directory, say) whatever
    // the stream's exception mask says.
    try {
        bytes.clear();
        // A regular file is read at its size in one piece; anything else (a
        // pipe, a directory) through the stream, which reports its failure.
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) {
            const std::uintmax_t size = std::filesystem::file_size(path, error);
            if (!error && size <= bytes.max_size()) {
                bytes.resize(static_cast<size_t>(size));
                file.read(reinterpret_cast<char *>(bytes.data()),
                          static_cast<std::streamsize>(size));
                // A file that shrank meanwhile gives what is there: the formats'
                // own checks then find it cut short.
                bytes.resize(static_cast<size_t>(file.gcount()));
                if (file.bad())
                    return TFileRead::CannotRead;
                file.clear();
            }
        }
        // The rest, if the file grew (or all of it, without a size).
        bytes.insert(bytes.end(), std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
        return file.bad() ? TFileRead::CannotRead : TFileRead::Read;
    } catch (const std::ios_base::failure &) {
        return TFileRead::CannotRead;
    }
}
