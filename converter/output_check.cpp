#include "converter/output_check.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// errno's text when the effective user may not access `path` as `mode`
// (W_OK, X_OK); empty when it may.
std::string AccessProblem(const fs::path &path, int mode) {
    if (faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0)
        return "";
    return std::strerror(errno);
}

} // namespace

std::string OutputProblem(const std::string &path) {
    const fs::path target(path);
    if (!target.has_filename())
        return "no file name";

    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (fs::exists(status)) {
        if (fs::is_directory(status))
            return "it is a folder";
        if (!fs::is_regular_file(status))
            return "it is not a regular file";
        const std::string problem = AccessProblem(target, W_OK);
        if (!problem.empty())
            return problem;
    }

    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const fs::file_status folderStatus = fs::status(folder, error);
    if (!fs::exists(folderStatus))
        return "the folder " + folder.string() + " does not exist";
    if (!fs::is_directory(folderStatus))
        return folder.string() + " is not a folder";
    // Creating a file in a folder takes the right to write and to search it.
    const std::string problem = AccessProblem(folder, W_OK | X_OK);
    if (!problem.empty())
        return "the folder " + folder.string() + " takes no new file: " + problem;
    return "";
}
