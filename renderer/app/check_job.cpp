#include "renderer/app/check_job.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "renderer/app/frame_name.h"
#include "renderer/base/error.h"
#include "renderer/base/sinks.h"
#include "renderer/platform/parallel.h"
#include "renderer/script/script.h"

namespace {

// Collects the findings of one check.
class TFindingList : public TScriptFindings {
  public:
    void Report(const TFinding &finding) override { found.push_back(finding); }
    std::vector<TFinding> found;
};

// The raised error as a finding: at the place its detail line names, with
// the detail's text, which says what stood there and what was expected;
// else about the script as a whole, with the message.
TFinding ErrorFinding(const TError &error, const std::string &scriptName) {
    TFinding finding{TFinding::TKind::Error, std::nullopt, error.what()};
    TScriptLocation at;
    std::string text;
    if (SplitDetailLine(error.Detail(), scriptName, at, text)) {
        finding.at = at;
        finding.text = text;
    }
    return finding;
}

// The extension of a file name or pattern, without its dot: what follows the
// last dot of its last part; "" when that part has none.
std::string Extension(const std::string &name) {
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return name.substr(dot + 1);
}

bool SameLetters(std::string a, std::string b) {
    for (std::string *text : {&a, &b})
        for (char &c : *text)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
    return a == b;
}

// The checks of the frame names, which the job forms from the pattern; with
// `writesOutside`, frames may lie outside the scene folder.
void CheckFrameNames(const TScript &script, bool writesOutside, TFindingList &list) {
    const TSectionParam &param = script.store.FindSection("Render").FindParam("filename");
    if (param.Missing())
        return; // reported where it is missing
    try {
        CheckFramePattern(script.filename, script.frames > 0 ? script.frames - 1 : -1);
    } catch (const TError &error) {
        list.Report({TFinding::TKind::Error, param.location, error.what()});
        return;
    }
    const std::string outside =
        writesOutside ? std::string() : FramesOutsideRefusal(script.filename, 0, script.frames - 1);
    if (!outside.empty())
        list.Report({TFinding::TKind::Error, param.location, outside});
    // The same name for two frames: the pattern has no number in it.
    if (script.frames > 1 && FrameName(script.filename, 0) == FrameName(script.filename, 1))
        list.Report({TFinding::TKind::Warning, param.location,
                     param.Described() +
                         Format(" has no conversion for the frame number (such as %%03d): "
                                "each of the %d frames overwrites the file '",
                                script.frames) +
                         ShownInDetail(FrameName(script.filename, 0)) + "'"});
    // The writer picks PNG for a .png name, OpenEXR for a .exr name and BMP
    // for every other (renderer/render/image_formats.h): a frame named .jpg
    // or .tif holds
    // BMP bytes that the name belies. The frame number after a dot
    // ("frame.%03d") is no extension.
    const std::string first = FrameName(script.filename, 0);
    const std::string extension = Extension(script.filename);
    if (!extension.empty() && extension.find('%') == std::string::npos &&
        !SameLetters(extension, "png") && !SameLetters(extension, "exr") &&
        !SameLetters(extension, "bmp"))
        list.Report({TFinding::TKind::Warning, param.ValueLocation(0),
                     param.Described() + " names the frames '" + ShownInDetail(first) +
                         "' and so on, but the writer knows only .bmp, .png and .exr: every "
                         "frame "
                         "is a BMP file under a ." +
                         ShownInDetail(extension) + " name"});
}

std::string Counted(int n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

int TCheckReport::ExitStatus() const {
    return errors > 0 ? ExitCheckErrors : warnings > 0 ? ExitCheckWarnings : ExitCheckClean;
}

TCheckReport CheckScene(const TJobOptions &options) {
    const std::string &name = options.script;
    TFindingList list;
    try {
        // The meshes load within the job's thread budget, as for a render.
        SetThreadBudget(options.threads);
        TSettingOverrides overrides;
        overrides.writesOutside = options.overrides.writesOutside;
        const auto script = std::make_unique<TScript>(name, overrides, &list);
        CheckFrameNames(*script, options.overrides.writesOutside, list);
    } catch (const TError &error) {
        list.Report(ErrorFinding(error, name));
    } catch (const std::bad_alloc &) {
        list.Report({TFinding::TKind::Error, std::nullopt, "out of memory"});
    } catch (const std::exception &error) {
        list.Report({TFinding::TKind::Error, std::nullopt, error.what()});
    } catch (...) {
        list.Report({TFinding::TKind::Error, std::nullopt, "unknown error"});
    }

    // In the order they stand in the script; what is about the script as a
    // whole first, and findings at one place in the order found.
    std::stable_sort(
        list.found.begin(), list.found.end(), [](const TFinding &a, const TFinding &b) {
            if (!a.at || !b.at)
                return !a.at && b.at;
            return a.at->line != b.at->line ? a.at->line < b.at->line : a.at->column < b.at->column;
        });
    TCheckReport report;
    for (const TFinding &finding : list.found) {
        const bool error = finding.kind == TFinding::TKind::Error;
        (error ? report.errors : report.warnings) += 1;
        report.lines.push_back(
            FindingLine(name, finding.at, error ? "error" : "warning", finding.text));
    }
    report.lines.push_back(FindingLine(name, std::nullopt, "",
                                       Counted(report.errors, "error", "errors") + ", " +
                                           Counted(report.warnings, "warning", "warnings")));
    return report;
}
