/*
 * Shortens over-long names: 99 characters pass unchanged and silent, 100 lose the last one and
 * print a warning.
 */
#include "converter/stored_name.h"

std::string CutName(const std::string &name, const char *what, std::ostream &out) {
    if (name.size() <= MaxNameLength)
        return name;
    out << "Warning: " << what << " of " << name.size() << " characters cut to " << MaxNameLength
        << ": " << name.substr(0, MaxNameLength) << "\n";
    return name.substr(0, MaxNameLength);
}
