// The checks that a check of the scene adds to the assembly (zym3d --check).
// A render never comes here: TScript calls these only when it was given
// findings to report to.

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "renderer/base/sinks.h"
#include "renderer/geometry/triangulation.h"
#include "renderer/render/scene.h"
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
        return "not an uncompressed BMP file of 1, 4, 8 or 24 bits per pixel, or unreadable";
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
    const int count = param.IntValue(0);
    long long index = 0;
    if (!NumberedName(name, prefix, index) || index < count)
        return "";
    const std::string last = prefix + std::to_string(count - 1);
    const std::string read = count <= 0   ? "none is read"
                             : count == 1 ? "only " + last + " is read"
                             : count == 2 ? prefix + "0 and " + last + " are read"
                                          : prefix + "0 to " + last + " are read";
    return ": " + param.Described() + " is " + std::to_string(count) + ", so " + read;
}

} // namespace

void TScript::Warn(TScriptLocation at, const std::string &text) {
    findings->Report({TFinding::TKind::Warning, at, text});
}

void TScript::ReportError(TScriptLocation at, const std::string &text) {
    findings->Report({TFinding::TKind::Error, at, text});
}

void TScript::CheckRenderSettings(const TSection &settings) {
    if (distribution < 1) {
        const TSectionParam &param = settings.FindParam("Distribution");
        Warn(param.location, param.Described() + Format(" is %d: a pixel gets no samples, and "
                                                        "every frame is black",
                                                        distribution));
    }
    if (frames < 1) {
        const TSectionParam &param = settings.FindParam("frames");
        Warn(param.location,
             param.Described() + Format(" is %d: the animation has no frame to render", frames));
    }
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
    if (!image.Failed())
        return;
    Warn(param.location, param.Described() + " names '" + ShownInDetail(fileName) +
                             "', which cannot be loaded (" + WhyNotLoaded(fileName) +
                             "): what it maps shows black");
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
        if (!camera)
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
    const int nodes = count.IntValue(0);
    for (int i = 0; i < nodes; ++i) {
        const TSectionParam &node = section.FindParam(Format("node%d", i), count);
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

void TScript::ReportUnread() {
    // The build has read every count; the hints name them as written.
    const TSection settings = store.FindSection("Render");
    for (const TUnread &unread : store.Unread()) {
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
                if (SameName(unread.section, "Textures") && textureCount == 0)
                    text += ": " + textures.Described() + " is " + textures.Value(0);
            } else if (SameName(unread.section, "Textures")) {
                text += PastCountHint(unread.variable, "texture", settings.FindParam("textures"));
            }
        }
        Warn(unread.at, text);
    }
}
