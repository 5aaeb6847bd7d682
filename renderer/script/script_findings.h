#pragma once
// What a check of a scene finds while the assembly builds it: errors that
// would end a render, and warnings about what a render accepts without a
// word but hardly means what it says (a key nothing reads, an unknown
// object type, a colour of 255, a texture that cannot be loaded).
// The assembly reports to a TScriptFindings when it is given one; a render
// gives none, and then nothing is looked for at all.

#include <optional>
#include <string>

#include "renderer/script/section_store.h"

struct TFinding {
    enum class TKind { Error, Warning };
    TKind kind = TKind::Warning;
    std::optional<TScriptLocation> at; // where in the script; none: the script as a whole
    std::string text;                  // what is wrong, one line, without the place
};

class TScriptFindings {
  public:
    virtual ~TScriptFindings() = default;
    virtual void Report(const TFinding &finding) = 0;
};
