// mesh2zym: converts an OBJ, PLY, STL, glTF or 3DS file into a zym3d mesh file.

#include <iostream>
#include <string>
#include <vector>

#include "converter/mesh_import.h"

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The dialogue on standard output, the warnings and counts beside it on
    // standard error.
    return RunMeshImport(args, std::cin, std::cout, MaterialLibraryName, std::cerr);
}
