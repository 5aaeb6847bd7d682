// Stand-in for the texture images while they are built elsewhere: every
// image fails to load, logs nothing and answers black.
#include "renderer/render/texture_file.h"

TextureFile::TextureFile(const std::string &) : failed(true) {}
TVector TextureFile::Texel(int, int) const { return {}; }
TVector TextureFile::TexelAt(float, float) const { return {}; }
