#include <cstdio>
#include <vector>

#include "fuzz/fuzz_bodies.h"
#include "renderer/base/error.h"
#include "renderer/script/script_reader.h"

void FuzzSectionStore(const uint8_t *data, size_t size) {
    // An in-memory file; fmemopen refuses an empty buffer on some C
    // libraries, so there is always one byte more than the input.
    std::vector<char> bytes(data, data + size);
    bytes.push_back('\0');
    std::FILE *file = fmemopen(bytes.data(), size > 0 ? size : 1, "rb");
    if (file == nullptr)
        return;
    if (size == 0)
        std::fgetc(file); // at the end: the file is empty
    TSectionStore store;
    try {
        ReadSections(file, store);
    } catch (const TError &) {
        std::fclose(file);
        return;
    }
    std::fclose(file);

    // Every lookup the assembly can make: by name (each section and variable
    // name must be found, though a later one of the same name may answer),
    // then every value index, one past the last and a negative one.
    for (const TSection &section : store.Sections()) {
        store.FindSection(section.name);
        for (const TSectionParam &param : section.Params()) {
            section.FindParam(param.name);
            for (int i = -1; i <= param.count; ++i) {
                try {
                    param.Value(i);
                    param.NumberValue(i);
                    param.IntValue(i);
                } catch (const TError &) {
                    if (i >= 0 && i < param.count)
                        std::abort(); // a stored value must be readable
                }
            }
        }
    }
    try {
        store.FindSection("no such section");
    } catch (const TError &) {
    }
}
