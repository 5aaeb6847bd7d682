#pragma once
// What a check of a scene finds while the assembly builds it: errors that
// would end a render, and warnings about what a render accepts without a
// word but hardly means what it says (a key nothing reads, an unknown
// object type, a colour of 255, a texture that cannot be loaded).
// The assembly reports to a TScriptFindings when it is given one; a render
// gives none, and then nothing is looked for at all. Findings come out in
// the compiler form, "NAME:LINE:COLUMN: KIND: text".

#include <optional>
#include <string>

#include "renderer/script/script_text.h"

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

// The detail line `line` of the script named `scriptName` split into its
// place and its text. False when the line does not begin with such a place.
bool SplitDetailLine(const std::string &line, const std::string &scriptName, TScriptLocation &at,
                     std::string &text);

// A finding of a check in the compiler form: "NAME:LINE:COLUMN: KIND: text",
// or "NAME: KIND: text" for one about the script as a whole (no `at`), NAME
// shown as in detail lines; without a KIND, "NAME: text".
std::string FindingLine(const std::string &scriptName, const std::optional<TScriptLocation> &at,
                        const std::string &kind, const std::string &text);
