/*
 * Converts all channels in one call to libsamplerate, which wants them interleaved in a single
 * buffer. The channels are woven together, converted and taken apart again into the vectors they
 * came from. Those vectors are written only after the converter has succeeded, so a failure leaves
 * the caller's audio as it was.
 */
#include "tools/zuna-host/Resampler.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zunahost {

bool resampleChannels(std::vector<std::vector<float>>& channels, double fromRate, double toRate, std::string& error)
{
    if (channels.empty() || fromRate == toRate)
        return true;
    const double ratio = toRate / fromRate;
    // Written as a negation so that a NaN ratio is refused too.
    if (!(ratio > 0.0) || src_is_valid_ratio(ratio) == 0) {
        error = "cannot convert " + std::to_string(fromRate) + " Hz to " + std::to_string(toRate) + " Hz";
        return false;
    }
    const std::size_t count = channels.size();
    const std::size_t frames = channels[0].size();
    std::vector<float> in(frames * count);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < count; ++c)
            in[i * count + c] = channels[c][i];
    const auto outFrames = static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * ratio));
    // One frame of room beyond the rounded-up length.
    std::vector<float> out((outFrames + 1) * count);
    SRC_DATA data{};
    data.data_in = in.data();
    data.data_out = out.data();
    data.input_frames = static_cast<long>(frames);
    data.output_frames = static_cast<long>(outFrames + 1);
    data.src_ratio = ratio;
    data.end_of_input = 1;
    const int result = src_simple(&data, SRC_SINC_BEST_QUALITY, static_cast<int>(count));
    if (result != 0) {
        error = std::string("the sample rate converter failed: ") + src_strerror(result);
        return false;
    }
    // As long as the file lasts, to the frame.
    const auto made = std::min(static_cast<std::size_t>(data.output_frames_gen),
                               static_cast<std::size_t>(std::llround(static_cast<double>(frames) * ratio)));
    // The length is rounded to the nearest frame and never exceeds what was made: 1000 frames from
    // 44100 to 48000 Hz have room for 1090 and keep at most 1088.
    for (std::size_t c = 0; c < count; ++c) {
        channels[c].resize(made);
        for (std::size_t i = 0; i < made; ++i)
            channels[c][i] = out[i * count + c];
    }
    return true;
}

} // namespace zunahost
