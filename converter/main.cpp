// asc2zym: converts a 3D Studio ASCII export into a zym3d mesh file.

#include <iostream>
#include <string>
#include <vector>

#include "converter/converter.h"

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The dialogue on standard output, the counts and warnings beside it on
    // standard error.
    return RunConverter(args, std::cin, std::cout, MaterialLibraryName, std::cerr);
}
