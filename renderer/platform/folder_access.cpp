#include "renderer/platform/folder_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// `folder` (absolute) with its symbolic links resolved, component by
// component, as far as it exists; the rest taken as written.
fs::path Resolved(const fs::path &folder) {
    std::error_code error;
    fs::path resolved = folder.root_path();
    for (const fs::path &part : folder.relative_path()) {
        if (part == "." || part.empty())
            continue;
        if (part == "..") {
            resolved = resolved.parent_path();
            continue;
        }
        const fs::path next = resolved / part;
        if (!fs::is_symlink(fs::symlink_status(next, error))) {
            resolved = next; // a folder, or nothing yet
            continue;
        }
        // A link, dangling ones included: where it points, resolved the
        // same way (a link's own links through canonical).
        fs::path target = fs::read_symlink(next, error);
        if (error)
            return {};
        if (target.is_relative())
            target = resolved / target;
        resolved = fs::weakly_canonical(target, error);
        if (error)
            return {};
    }
    return resolved;
}

// Whether `inner` is `outer` or lies below it; both absolute and resolved.
bool Within(const fs::path &inner, const fs::path &outer) {
    auto in = inner.begin();
    for (const fs::path &part : outer) {
        if (part.empty())
            continue; // a final '/'
        if (in == inner.end() || *in != part)
            return false;
        ++in;
    }
    return true;
}

} // namespace

std::string FolderRefusal(const std::string &folder) {
    const char *path = folder.empty() ? "." : folder.c_str();
    struct stat status = {};
    if (stat(path, &status) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(status.st_mode))
        return std::strerror(ENOTDIR);
    // Creating a file takes writing the folder and searching it.
    if (faccessat(AT_FDCWD, path, W_OK | X_OK, AT_EACCESS) != 0)
        return std::strerror(errno);
    return {};
}

std::string RealCurrentFolder() {
    std::error_code error;
    const fs::path here = fs::canonical(fs::current_path(error), error);
    return error ? std::string() : here.string();
}

bool LiesInsideCurrentFolder(const std::string &name) {
    const std::string root = RealCurrentFolder();
    if (root.empty())
        return false;
    const fs::path folder = fs::path(name).parent_path();
    const fs::path resolved = Resolved(folder.is_absolute() ? folder : fs::path(root) / folder);
    return !resolved.empty() && Within(resolved, root);
}
