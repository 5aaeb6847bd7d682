#pragma once
// Test support for the script's reading: a script text as an open file, and
// the store read from it. Tests only.

#include <cstdio>
#include <memory>
#include <string>

#include "renderer/base/error.h"
#include "renderer/script/script_reader.h"
#include "renderer/script/section_store.h"

using TScriptFile = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// `text` in a temporary file, at its start.
inline TScriptFile FileWith(const std::string &text) {
    TScriptFile file(std::tmpfile(), &std::fclose);
    std::fwrite(text.data(), 1, text.size(), file.get());
    std::rewind(file.get());
    return file;
}

// Reads `text` into `store`; the raised message, or "" when none.
inline std::string Read(TSectionStore &store, const std::string &text) {
    TScriptFile file = FileWith(text);
    try {
        ReadSections(file.get(), store);
    } catch (const TError &e) {
        return e.what();
    }
    return "";
}

// Reads `text` into a fresh store; the detail line of the raised error, or
// "" when nothing is raised.
inline std::string ReadDetail(const std::string &text) {
    TScriptFile file = FileWith(text);
    TSectionStore store;
    try {
        ReadSections(file.get(), store);
    } catch (const TError &e) {
        return e.Detail();
    }
    return "";
}
