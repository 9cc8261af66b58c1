#pragma once
// WAV files of 32-bit float samples, written by zuna-host and read back by its tests.

#include <string>
#include <vector>

namespace zunahost {

// Interleaves the channels (all of one length) into a WAVE_FORMAT_IEEE_FLOAT file.
bool writeFloatWav(const std::string& path, const std::vector<std::vector<float>>& channels, int sampleRate);

// Reads what writeFloatWav writes (and plain 16-bit PCM); false for anything else.
bool readWav(const std::string& path, std::vector<std::vector<float>>& channels, int& sampleRate);

} // namespace zunahost
