/*
 * Finds an image by name in the map, or constructs and stores it on a miss; one line is logged
 * either way.
 */
#include "renderer/textures/texture_cache.h"

#include "renderer/base/sinks.h"

std::shared_ptr<const TextureFile> TTextureCache::Load(const std::string &fileName) {
    const auto known = images.find(fileName);
    if (known != images.end()) {
        Log(known->second->LoadedText(fileName));
        return known->second;
    }
    // The constructor logs its own line.
    auto image = std::make_shared<const TextureFile>(fileName);
    images.emplace(fileName, image);
    return image;
}
