// asc2zym: converts a 3D Studio ASCII export into a zym3d mesh file.

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/ending_signals.h"
#include "common/fault_injection.h"
#include "converter/converter.h"

int main(int argc, char **argv) {
    // An output past a file size limit fails as a write, reported; a
    // cancelled run removes its temporaries (common/ending_signals.h).
    IgnoreFileSizeSignal();
    EndOnSignalsRemovingTemporaries("asc2zym");
    // The tests' arranged kill or stop (common/fault_injection.h).
    std::string armError;
    if (!ArmTestKill(armError)) {
        std::fprintf(stderr, "asc2zym: %s\n", armError.c_str());
        return 1;
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The dialogue on standard output, the counts and warnings beside it on
    // standard error.
    return RunConverter(args, std::cin, std::cout, MaterialLibraryName, std::cerr);
}
