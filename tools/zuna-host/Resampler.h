#pragma once
// An input WAV file brought to the render's rate, so that a file recorded at one rate plays
// at its own pitch and length at another. The conversion is libsamplerate's best sinc
// converter.

#include <string>
#include <vector>

namespace zunahost {

// Converts every channel (all of one length) from one rate to the other in place; false with
// error set when the converter refuses.
bool resampleChannels(std::vector<std::vector<float>>& channels, double fromRate, double toRate, std::string& error);

} // namespace zunahost
