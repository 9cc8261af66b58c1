/*
 * Sums the channels of each frame into one float signal, or hands out the sample's own floats when
 * no conversion is needed. monoSignal chooses between the two and calls mixToMono for the mix. The
 * sum is not divided by the channel count, so two full-scale channels can reach 2.
 */
#include "engine/core/content/audio/MonoMix.h"

#include "engine/core/content/audio/Sample.h"

#include <cstring>

namespace Vesk::Z6 {

std::unique_ptr<float[]> mixToMono(const void* data, int32_t dataCode, int32_t channels, int32_t frames, int64_t bytes)
{
    if (!data || channels < 1 || frames < 1 || bytes < 0)
        return nullptr;
    std::unique_ptr<float[]> mono(new float[static_cast<size_t>(frames)]());
    const int bytesPerSample = dataCode == 32 ? 4 : dataCode == 24 ? 3 : 2;
    const int64_t frameBytes = static_cast<int64_t>(bytesPerSample) * channels;
    // Ten bytes of 16-bit stereo hold 2 whole frames of 4 bytes; the 2 bytes left over are
    // dropped, and later entries keep the zeros the array was created with.
    int64_t available = bytes / frameBytes;
    if (available > frames)
        available = frames;
    const auto* p = static_cast<const uint8_t*>(data);
    for (int64_t f = 0; f < available; ++f) {
        const uint8_t* frame = p + f * frameBytes;
        if (dataCode == 32) {
            float sum = 0.0f;
            for (int32_t c = 0; c < channels; ++c) {
                float v;
                // Copied bytewise because the data need not be aligned for a float.
                std::memcpy(&v, frame + 4 * c, 4);
                sum += v;
            }
            mono[static_cast<size_t>(f)] = sum;
        } else if (dataCode == 24) {
            // A 64-bit sum cannot overflow for 24-bit values, whatever the channel count, and
            // rounding happens just once, in the conversion to float.
            int64_t sum = 0;
            for (int32_t c = 0; c < channels; ++c) {
                const uint8_t* s = frame + 3 * c;
                // Host byte order is little-endian here; sign-extend the top byte.
                const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(s[0]) << 8
                                                       | static_cast<uint32_t>(s[1]) << 16
                                                       | static_cast<uint32_t>(s[2]) << 24)
                                  >> 8;
                sum += v;
            }
            mono[static_cast<size_t>(f)] = static_cast<float>(sum) * (1.0f / 8388608.0f);
        } else {
            int32_t sum = 0;
            for (int32_t c = 0; c < channels; ++c) {
                int16_t v;
                std::memcpy(&v, frame + 2 * c, 2);
                sum += v;
            }
            mono[static_cast<size_t>(f)] = static_cast<float>(sum) * (1.0f / 32768.0f);
        }
    }
    return mono;
}

const float* monoSignal(const Sample& sample, std::unique_ptr<float[]>& owned)
{
    owned.reset();
    if (!sample.data || sample.frames < 1 || sample.channels < 1)
        return nullptr;
    // Data shorter than frames floats goes through the mix instead, which fills up with zeros, so
    // a caller may read frames floats either way.
    if (sample.channels == 1 && sample.dataCode == 32
        && static_cast<int64_t>(sample.frames) * 4 <= static_cast<int64_t>(sample.size))
        return reinterpret_cast<const float*>(sample.data);
    owned = mixToMono(sample.data, sample.dataCode, sample.channels, sample.frames, sample.size);
    return owned.get();
}

} // namespace Vesk::Z6
