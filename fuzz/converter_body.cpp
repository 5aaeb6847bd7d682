/*
 * Splits one fuzz input into an export, console answers and a material library, then runs the
 * converter on them in process with string streams as its console. Part moves one shared offset
 * forward, so the pieces must be cut in that order. The files have fixed names, so each run
 * overwrites or removes what the last one left. A status other than 0 or 1 aborts, which the
 * fuzzer reports as a crash.
 */
#include <cstdio>
#include <sstream>
#include <string>

#include "converter/converter.h"
#include "fuzz/fuzz_bodies.h"
#include "fuzz/scratch.h"

namespace {

// Cuts `text` at the first `mark` after `from`: the part before it, and
// `from` moved past the mark (or to the end).
std::string Part(const std::string &text, size_t &from, const char *mark) {
    const size_t at = text.find(mark, from);
    const size_t end = at == std::string::npos ? text.size() : at;
    std::string part = text.substr(from, end - from);
    from = at == std::string::npos ? text.size() : at + std::string(mark).size();
    return part;
}

} // namespace

void FuzzConverter(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    size_t from = 0;
    const std::string exportText = Part(input, from, ConverterAnswersMark);
    const std::string answers = Part(input, from, ConverterLibraryMark);
    // The second test covers an input that ends right at the library mark: it gets an empty
    // material.lib, whereas an input without the mark gets none.
    const bool hasLibrary =
        from < input.size() || input.find(ConverterLibraryMark) != std::string::npos;
    const std::string library = input.substr(from);

    const std::string exportPath = WriteScratchFile(
        "export.asc", reinterpret_cast<const uint8_t *>(exportText.data()), exportText.size());
    const std::string libraryPath = ScratchFolder() + "/material.lib";
    const std::string meshPath = ScratchFolder() + "/mesh.zym";
    std::remove(meshPath.c_str());
    if (hasLibrary)
        WriteScratchFile("material.lib", reinterpret_cast<const uint8_t *>(library.data()),
                         library.size());
    else
        std::remove(libraryPath.c_str());

    std::istringstream console(answers);
    std::ostringstream out;
    const int status = RunConverter({exportPath, meshPath}, console, out, libraryPath);
    if (status != 0 && status != 1)
        std::abort();
}
