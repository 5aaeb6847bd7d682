#pragma once
// TTextureCache: the images of one scene, one per file name. The script's
// texture table and the materials of every mesh name their images by file;
// thirty materials naming one large image must hold it once, not thirty
// times. Every request logs the line a load logs, as if the image had been
// loaded again, so the log reads the same whether an image is shared or not.

#include <memory>
#include <string>
#include <unordered_map>

#include "renderer/textures/texture_file.h"

class TTextureCache {
  public:
    TTextureCache() = default;
    TTextureCache(const TTextureCache &) = delete;
    TTextureCache &operator=(const TTextureCache &) = delete;

    // The image of `fileName` (the name compared as written): loaded the
    // first time it is asked for, the same image afterwards, failed or not.
    // Logs "Loaded texture ..." or "Fault to load texture ..." every time.
    // The image lives as long as the cache or any holder of it.
    std::shared_ptr<const TextureFile> Load(const std::string &fileName);

  private:
    std::unordered_map<std::string, std::shared_ptr<const TextureFile>> images; // by file name
};
