#pragma once
// The data block in which an instrument keeps the path of its preset ('chna' and 'chnk'):
// kBytes bytes, the int32 kMarker, then the path, zero-terminated and cut to fit. The name
// the instrument shows is the path's last part.

#include <cstdint>
#include <string>

namespace Vesk::Z6::presetPath {

constexpr int32_t kBytes = 260;
constexpr int32_t kMarker = 1089;

// True for the block's two ids.
bool isBlockId(int32_t id);
// The path a block holds; false for a block of another size or marker.
bool read(const void* data, int32_t length, std::string& path);
// The block for path; answers its length, kBytes.
int32_t write(uint8_t (&block)[kBytes], const std::string& path);
// What follows the path's last '/' or '\', the whole path without either.
std::string fileName(const std::string& path);

} // namespace Vesk::Z6::presetPath
