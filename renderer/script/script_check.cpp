// The checks that a check of the scene adds to the assembly (zym3d --check).
// A render never comes here: TScript calls these only when it was given
// findings to report to.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "renderer/base/sinks.h"
#include "renderer/geometry/triangulation.h"
#include "renderer/render/scene.h"
#include "renderer/script/decimal_number.h"
#include "renderer/script/name_index.h"
#include "renderer/script/script.h"
#include "renderer/textures/texture_file.h"

namespace {

// Why an image file could not be loaded, as far as the file system tells.
std::string WhyNotLoaded(const std::string &fileName) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(fileName, error);
    switch (status.type()) {
    case std::filesystem::file_type::not_found:
        return "no such file";
    case std::filesystem::file_type::directory:
        return "a folder, not a file";
    case std::filesystem::file_type::regular:
        return TextureFile::WhyNotLoaded(fileName);
    case std::filesystem::file_type::none:
        return "the file cannot be reached";
    default:
        return "not a regular file";
    }
}

// "red 255, green 200 and blue 100": the parts joined as a reader lists them.
std::string Listed(const std::vector<std::string> &parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += i + 1 == parts.size() ? " and " : ", ";
        text += parts[i];
    }
    return text;
}

bool IsShare(double value) {
    return value >= 0.0 && value <= 1.0;
}

// Whether `name` is `prefix` (ASCII case ignored, as lookups compare) and a
// number as the assembly writes it, without leading zeros; the number goes
// to `index`.
bool NumberedName(const std::string &name, const std::string &prefix, long long &index) {
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 9)
        return false;
    if (!SameName(name.substr(0, prefix.size()), prefix))
        return false;
    const std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 1 && digits[0] == '0'))
        return false;
    index = std::stoll(digits);
    return true;
}

// For a section or key numbered past the count `param` gives: which ones
// the count reads, ": 'Objects' in section [Render] is 4, so Object0 to
// Object3 are read".
std::string PastCountHint(const std::string &name, const std::string &prefix,
                          const TSectionParam &param) {
    if (param.Missing())
        return ""; // the check went on with the sections in a row
    const int count = param.IntValue(0);
    long long index = 0;
    if (!NumberedName(name, prefix, index) || index < count)
        return "";
    // The count may be any int the script gives, the least included.
    const std::string last = prefix + std::to_string(static_cast<long long>(count) - 1);
    const std::string read = count <= 0   ? "none is read"
                             : count == 1 ? "only " + last + " is read"
                             : count == 2 ? prefix + "0 and " + last + " are read"
                                          : prefix + "0 to " + last + " are read";
    return ": " + param.Described() + " is " + std::to_string(count) + ", so " + read;
}

// The edit distance of two names, ASCII case ignored as lookups ignore it:
// the fewest letters put in, left out, changed, or two neighbours swapped,
// that make one name the other.
size_t NameDistance(const std::string &a, const std::string &b) {
    const auto fold = [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    };
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    for (size_t i = 0; i <= n; ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= m; ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            const bool same = fold(a[i - 1]) == fold(b[j - 1]);
            d[i][j] =
                std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && fold(a[i - 1]) == fold(b[j - 2]) &&
                fold(a[i - 2]) == fold(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

// How far a name may be from one asked for to be taken for a slip of it:
// none for a name of one or two letters, one letter up to five, then two.
size_t SlipsAllowed(const std::string &name) {
    return name.size() <= 2 ? 0 : name.size() <= 5 ? 1 : 2;
}

// A number as the render takes it, in the fewest digits that give it back.
std::string ShownNumber(double value) {
    char text[32];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Whether `text` is digits alone, "12", or with `signAllowed` after a sign, "-12".
bool IntegerText(const std::string &text, bool signAllowed) {
    size_t i = signAllowed && !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// "is 'x'" for a variable of one value, else "has 'x' as its 2nd value".
std::string ValueNamed(const TSectionParam &param, int index) {
    const std::string shown = "'" + ShownInDetail(param.Value(index)) + "'";
    return param.count == 1 ? " is " + shown
                            : " has " + shown + " as its " + Ordinal(index + 1) + " value";
}

// Value `index` of `param` as the render reads it: `how` it is read.
std::string ReadAs(const TSectionParam &param, int index, TValueRead how) {
    switch (how) {
    case TValueRead::Whole:
        return std::to_string(param.IntValue(index));
    case TValueRead::Number:
        return ShownNumber(param.NumberValue(index));
    default:
        return "'" + ShownInDetail(param.Value(index)) + "'";
    }
}

} // namespace

void TScript::Warn(TScriptLocation at, const std::string &text) {
    findings->Report({TFinding::TKind::Warning, at, text});
}

void TScript::ReportError(TScriptLocation at, const std::string &text) {
    findings->Report({TFinding::TKind::Error, at, text});
}

void TScript::CheckRenderSettings(const TSection &settings) {
    const TSectionParam &samples = settings.FindParam("Distribution");
    if (distribution < 1 && !samples.Missing())
        Warn(samples.location, samples.Described() + Format(" is %d: a pixel gets no samples, "
                                                            "and every frame is black",
                                                            distribution));
    const TSectionParam &count = settings.FindParam("frames");
    if (frames < 1 && !count.Missing())
        Warn(count.location,
             count.Described() + Format(" is %d: the animation has no frame to render", frames));
}

void TScript::CheckSurface(const TSection &section, const TSurface &surface) {
    // Coefficients and colours are shares of full light, 0 to 1; a colour
    // given in bytes (255, 200, 100) is the common slip.
    const struct {
        const char *key;
        float value;
    } shares[] = {{"ambient", surface.ambient},
                  {"diffuse", surface.diffuse},
                  {"specular", surface.specular},
                  {"reflection", surface.reflection},
                  {"transparence", surface.transparence}};
    for (const auto &share : shares) {
        if (IsShare(static_cast<double>(share.value)))
            continue;
        const TSectionParam &param = section.FindParam(share.key);
        Warn(param.location,
             param.Described() + " is " + ShownInDetail(param.Value(0)) + ", outside 0 to 1");
    }
    const double components[] = {surface.color.x, surface.color.y, surface.color.z};
    const char *const names[] = {"red", "green", "blue"};
    std::vector<std::string> outside;
    bool above = false;
    const TSectionParam &color = section.FindParam("color");
    for (int i = 0; i < 3; ++i) {
        if (IsShare(components[i]))
            continue;
        outside.push_back(std::string(names[i]) + " " + ShownInDetail(color.Value(i)));
        above = above || components[i] > 1.0;
    }
    if (!outside.empty())
        Warn(color.location, color.Described() + " has " + Listed(outside) + ", outside 0 to 1" +
                                 (above ? " (full is 1, not 255)" : ""));
}

void TScript::CheckImage(const TSectionParam &param, const std::string &fileName,
                         const TextureFile &image) {
    if (!image.Failed() || param.Missing())
        return;
    Warn(param.location, param.Described() + " names '" + ShownInDetail(fileName) +
                             "', which cannot be loaded (" + WhyNotLoaded(fileName) +
                             "): what it maps shows black");
}

void TScript::CheckSharedCache(const TSectionParam &cache, const TMeshKey &key) {
    const auto [first, added] =
        cacheUsers.emplace(key.cache, std::make_pair(key, cache.Described()));
    if (added)
        return;
    // Smoothing and the texture repeat leave the tree as it is.
    const TMeshKey &other = first->second.first;
    if (other.file == key.file && other.scale == key.scale)
        return;
    const char *const how =
        other.file == key.file ? "the same file at another scale k" : "another mesh file";
    Warn(cache.location, cache.Described() + " names '" + ShownInDetail(cache.Value(0)) +
                             "', the tree cache that " + first->second.second + " names for " +
                             how +
                             ": their trees differ, so every render rebuilds the one the other "
                             "wrote");
}

void TScript::CheckMeshImages(const TSectionParam &file, const TTriangulation &mesh) {
    // One finding per image, however many materials name it.
    std::set<std::string> reported;
    for (size_t i = 0; i < mesh.materials.size(); ++i) {
        const TMeshMaterial &material = mesh.materials[i];
        if (!material.image || !material.image->Failed())
            continue;
        const std::string name = material.texture;
        if (!reported.insert(name).second)
            continue;
        Warn(file.location, file.Described() + " names '" + ShownInDetail(file.Value(0)) +
                                "', whose material " + std::to_string(i) + " has the texture '" +
                                ShownInDetail(name) + "', which cannot be loaded (" +
                                WhyNotLoaded(name) + "): it shows black");
    }
}

void TScript::CheckTrack(const TSection &section, const TCameraAnimation *camera) {
    if (frames < 1)
        return; // no frame at all: CheckRenderSettings has said so
    const int last = frames - 1;
    // The camera needs a view direction that is neither zero nor parallel to
    // its up vector in every frame; the render stops at the first that has
    // none. Frame 0 holds the start, and every node its own frame.
    const auto checkPose = [&](const TSectionParam &param, int frame) {
        if (!camera || param.Missing())
            return;
        const TTrackState state = camera->keys.At(frame);
        if (!TCamera::ValidPose(state.vectors[1], state.vectors[2]))
            ReportError(param.location,
                        param.Described() +
                            Format(" gives frame %d a view direction that is zero or parallel "
                                   "to the up vector: the render stops there",
                                   frame));
    };
    checkPose(section.FindParam("Start"), 0);
    const TSectionParam &count = section.FindParam("Nodes");
    const int nodes = count.Missing() ? section.ParamsInARow("node") : count.IntValue(0);
    for (int i = 0; i < nodes; ++i) {
        const TSectionParam &node = section.FindParam(Format("node%d", i), count);
        if (node.Missing() && !section.HasParam(Format("node%d", i + 1)))
            break; // where the track's reading stops too
        if (node.Missing())
            continue;
        const int frame = node.IntValue(0);
        if (frame > last)
            Warn(node.location,
                 node.Described() + Format(" is at frame %d, past the last frame %d: the "
                                           "animation ends before it",
                                           frame, last));
        else
            checkPose(node, frame);
    }
}

void TScript::ReportReading(bool complete) {
    const std::vector<TUnread> unread = store.Unread();
    std::vector<bool> paired(unread.size(), false);
    ReportMissing(unread, paired);
    ReportValues(complete);
    if (complete)
        ReportUnread(unread, paired);
}

void TScript::ReportMissing(const std::vector<TUnread> &unread, std::vector<bool> &paired) {
    // The names nothing read, by where their section stands (sections under
    // none): what a missing name may be a slip for.
    std::map<std::pair<uint64_t, uint64_t>, std::vector<size_t>> variablesIn;
    std::vector<size_t> sections;
    for (size_t i = 0; i < unread.size(); ++i) {
        if (unread[i].hiddenBy)
            continue;
        if (unread[i].variable.empty())
            sections.push_back(i);
        else
            variablesIn[{unread[i].sectionAt.line, unread[i].sectionAt.column}].push_back(i);
    }
    const std::vector<size_t> none;
    for (const TMissing &missing : store.Missing()) {
        // The name nothing read that is closest to the one asked for: a
        // section for a section, a variable of the same section for a
        // variable; of two as close, the first.
        const std::string &asked = missing.variable.empty() ? missing.section : missing.variable;
        const auto in = variablesIn.find({missing.sectionAt.line, missing.sectionAt.column});
        const std::vector<size_t> &candidates = missing.variable.empty()  ? sections
                                                : in == variablesIn.end() ? none
                                                                          : in->second;
        size_t best = unread.size();
        size_t bestDistance = SlipsAllowed(asked) + 1;
        for (const size_t i : candidates) {
            const TUnread &candidate = unread[i];
            if (paired[i])
                continue;
            const size_t distance = NameDistance(
                asked, missing.variable.empty() ? candidate.section : candidate.variable);
            if (distance < bestDistance) {
                best = i;
                bestDistance = distance;
            }
        }
        if (best == unread.size()) {
            ReportError(missing.at, missing.detailText);
            continue;
        }
        paired[best] = true;
        const TUnread &slip = unread[best];
        const std::string named = slip.variable.empty()
                                      ? "section [" + ShownInDetail(slip.section) + "]"
                                      : "'" + ShownInDetail(slip.variable) + "' in section [" +
                                            ShownInDetail(slip.section) + "]";
        ReportError(slip.at, named + " is not read by any part of the scene: did you mean '" +
                                 ShownInDetail(asked) + "'? (" + missing.detailText + ")");
    }
}

void TScript::ReportValues(bool complete) {
    for (const TReadParam &read : store.ReadParams()) {
        const TSectionParam &param = read.param;
        int last = -1; // the last value read
        for (int i = 0; i < param.count; ++i) {
            const TValueRead how = read.reads[static_cast<size_t>(i)];
            if (how == TValueRead::None)
                continue;
            last = i;
            if (how == TValueRead::Text)
                continue;
            // A number is read from the front of the text and the rest
            // passed over: a unit, a decimal comma in quotes, a word.
            const std::string text = param.Value(i);
            const bool whole = how == TValueRead::Whole;
            const TDecimalPrefix number = ReadDecimalPrefix(text);
            if (!WhollyDecimal(text))
                Warn(param.ValueLocation(i),
                     param.Described() + ValueNamed(param, i) + ", which is not " +
                         (number.length == 0 ? "a number" : "wholly a number") +
                         ": the render reads " + ReadAs(param, i, how));
            else if (whole && number.value != std::trunc(number.value))
                Warn(param.ValueLocation(i), param.Described() + ValueNamed(param, i) +
                                                 ", where a whole number is read: the render "
                                                 "reads " +
                                                 ReadAs(param, i, how));
        }
        // Values past the last one read are passed over without a word:
        // most often a decimal comma, "0,5", which writes two values.
        // Reads of a build an error ended may have stopped short.
        if (!complete || last < 0 || last + 1 >= param.count)
            continue;
        const int readCount = last + 1;
        std::vector<std::string> values;
        for (int i = 0; i < readCount; ++i)
            values.push_back(ReadAs(param, i, read.reads[static_cast<size_t>(i)]));
        std::string text = param.Described() +
                           Format(" has %d values where %d %s read: the render reads ", param.count,
                                  readCount, readCount == 1 ? "is" : "are") +
                           Listed(values) + " and passes over the rest";
        TScriptLocation at = param.ValueLocation(readCount);
        for (int i = 0; i + 1 < param.count; ++i) {
            // Two integers with only a comma between them.
            const std::string a = param.Value(i), b = param.Value(i + 1);
            const TScriptLocation aAt = param.ValueLocation(i), bAt = param.ValueLocation(i + 1);
            if (IntegerText(a, true) && IntegerText(b, false) && aAt.line == bAt.line &&
                bAt.column == aAt.column + a.size() + 1) {
                text += " ('" + a + "," + b + "' is two values: the decimal point is '.')";
                at = aAt;
                break;
            }
        }
        Warn(at, text);
    }
}

bool TScript::NotReached(const TUnread &unread,
                         const std::set<std::pair<uint64_t, uint64_t>> &lacking) const {
    // A numbered section or key below its count that nothing read: the
    // check stopped at a missing one before it (a hidden one is not that).
    if (unread.hiddenBy)
        return false;
    long long index = 0;
    if (unread.variable.empty())
        return (NumberedName(unread.section, "Surface", index) && index < surfaceCount) ||
               (NumberedName(unread.section, "Light", index) && index < lightCount) ||
               (NumberedName(unread.section, "Object", index) && index < objectCount);
    if (lacking.count({unread.sectionAt.line, unread.sectionAt.column}))
        return true;
    if (SameName(unread.section, "Textures") && NumberedName(unread.variable, "texture", index))
        return index < textureCount;
    if (NumberedName(unread.variable, "node", index)) {
        const TSection section = store.FindSection(unread.section);
        return section.HasParam("Nodes") && index < section.FindParam("Nodes").IntValue(0);
    }
    return false;
}

void TScript::ReportUnread(const std::vector<TUnread> &unreadList,
                           const std::vector<bool> &paired) {
    // The build has read every count; the hints name them as written.
    const TSection settings = store.FindSection("Render");
    std::set<std::pair<uint64_t, uint64_t>> lacking;
    for (const TMissing &missing : store.Missing())
        if (!missing.variable.empty())
            lacking.insert({missing.sectionAt.line, missing.sectionAt.column});
    for (size_t i = 0; i < unreadList.size(); ++i) {
        const TUnread &unread = unreadList[i];
        if (paired[i] || unread.passedOver || NotReached(unread, lacking))
            continue; // reported with the name it resembles, or passed over on purpose
        std::string text;
        if (unread.variable.empty()) {
            text = "section [" + ShownInDetail(unread.section) + "]";
        } else {
            text = "'" + ShownInDetail(unread.variable) + "' in section [" +
                   ShownInDetail(unread.section) + "]";
        }
        if (unread.hiddenBy) {
            text += Format(" is hidden by the %s of the same name on line %llu",
                           unread.variable.empty() ? "section" : "variable",
                           static_cast<unsigned long long>(unread.hiddenBy->line));
        } else {
            text += " is not read by any part of the scene";
            if (unread.variable.empty()) {
                text += PastCountHint(unread.section, "Object", settings.FindParam("Objects")) +
                        PastCountHint(unread.section, "Light", settings.FindParam("Lights")) +
                        PastCountHint(unread.section, "Surface", settings.FindParam("surfaces"));
                const TSectionParam &textures = settings.FindParam("textures");
                if (SameName(unread.section, "Textures") && textureCount == 0 &&
                    !textures.Missing())
                    text += ": " + textures.Described() + " is " + textures.Value(0);
            } else if (SameName(unread.section, "Textures")) {
                text += PastCountHint(unread.variable, "texture", settings.FindParam("textures"));
            }
        }
        Warn(unread.at, text);
    }
}
