#include "renderer/platform/folder_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
