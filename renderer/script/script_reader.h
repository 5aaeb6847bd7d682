#pragma once
// The statement reader of the scene script: the lexer's tokens, through the
// grammar's state table, into the section store.

#include <cstdio>
#include <string>

#include "renderer/script/script_text.h"
#include "renderer/script/section_store.h"

// Reads the script file at `path` into `store`, which detail lines then
// call `path`. Raises "Cannot open configuration file!" or "Script syntax
// error!", the latter with a detail line naming `path`, the place, the token
// found there and what the grammar expected. A UTF-8 byte-order mark at the
// very start of the file is skipped.
void ReadSections(const std::string &path, TSectionStore &store);
// Reads `store` from an open file (not closed here), as above; detail lines
// call the script `name`.
void ReadSections(std::FILE *file, TSectionStore &store,
                  const std::string &name = DefaultScriptName);
