// Writes the fixture models that the libraries' own writers make
// (converter/test_models.h) into the folder named on the command line.

#include <cstdio>

#include "converter/test_models.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_test_models FOLDER\n");
        return 2;
    }
    if (!WriteGltfBox(argv[1])) {
        std::fprintf(stderr, "write_test_models: the glTF box could not be written\n");
        return 1;
    }
    if (!Write3dsBox(argv[1])) {
        std::fprintf(stderr, "write_test_models: the 3DS box could not be written\n");
        return 1;
    }
    return 0;
}
