#pragma once
// Writes 8-bit RGB pictures as PNG files (zlib-compressed, no filtering), for zuna-host's
// editor screenshots.

#include <cstdint>
#include <string>
#include <vector>

namespace zunahost {

// rgb holds width * height pixels, three bytes each, row by row from the top. False when
// the file cannot be written or the sizes do not match.
bool writeRgbPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

} // namespace zunahost
