#pragma once
// The mono mix the sample analyses work on: per frame the sum of all channels, as floats.

#include <cstdint>
#include <memory>

namespace Vesk::Z6 {

class Sample;

// A new array of frames floats: per frame the sum of the channels of interleaved data of
// the given data code (32: float; 24: packed signed 24-bit; anything else: signed 16-bit),
// integer samples scaled to full scale 1. Reads at most bytes bytes of data; frames that
// the data does not hold stay 0. Null for no frames or channels.
std::unique_ptr<float[]> mixToMono(const void* data, int32_t dataCode, int32_t channels, int32_t frames, int64_t bytes);

// The sample's mono signal: its own data when it already is mono float (owned stays
// empty), otherwise a mix that owned keeps. Null when the sample has no usable data.
const float* monoSignal(const Sample& sample, std::unique_ptr<float[]>& owned);

} // namespace Vesk::Z6
