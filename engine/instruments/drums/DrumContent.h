#pragma once
// What the drum components read of the loaded noise content: views of 16-bit interleaved
// frames, and the fixed lengths and looping of the three noise band sets. The views are
// filled by the owner once the content has loaded; a view without data reads as silence.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Vesk::Z6::Drums {

struct DrumSampleView {
    const int16_t* data = nullptr;
    int32_t frames = 0;
    int32_t channels = 1; // 1 or 2; a mono view reads the same value on both sides

    bool empty() const noexcept { return !data || frames <= 0 || channels <= 0; }
    // Channel c (0 left, 1 right) of frame i; i must lie within the frames.
    float at(int32_t i, int32_t c) const noexcept
    {
        const int32_t ch = channels > 1 ? std::min(c, channels - 1) : 0;
        return static_cast<float>(data[static_cast<int64_t>(i) * channels + ch]) * (1.0f / 32768.0f);
    }
    // Left and right interpolated at a position; the following frame wraps to the first.
    // Positions outside the frames (or not finite) read 0.
    void read(double position, float& left, float& right) const noexcept
    {
        left = right = 0.0f;
        if (empty() || !(position >= 0.0) || position >= static_cast<double>(frames))
            return;
        const auto i = static_cast<int32_t>(position);
        const auto f = static_cast<float>(position - static_cast<double>(i));
        const int32_t j = i + 1 < frames ? i + 1 : 0;
        left = (1.0f - f) * at(i, 0) + f * at(j, 0);
        right = (1.0f - f) * at(i, 1) + f * at(j, 1);
    }
};

inline constexpr int kBandSetCount = 3;
inline constexpr int kBandsPerSet = 12;
inline constexpr int kCymbalCount = 7;

// Fixed length (frames) and looping of each band set; a loaded band sample shorter than its
// set's length is only read as far as it goes.
struct BandSetShape {
    int32_t frames;
    bool loops;
};
inline constexpr BandSetShape kBandSets[kBandSetCount] = {{88200, true}, {45061, false}, {56623, false}};

struct DrumNoiseContent {
    DrumSampleView band100;                            // the 100 Hz noise band
    DrumSampleView bands[kBandSetCount][kBandsPerSet]; // "Noise", "OH909", "RD909"
    DrumSampleView cymbals[kCymbalCount];              // the sample players' hits
    bool loaded = false;
};

// Display values of the parameter kinds the drum components read.
inline float linearDisplay(float a, float lo, float hi) noexcept { return lo + (hi - lo) * a; }
inline float expDisplay(float a, float lo, float hi) noexcept { return lo * std::exp(std::log(hi / lo) * a); }
// The step index of a list value with count entries.
inline int listIndex(float a, int count) noexcept
{
    if (!(a > 0.0f))
        return 0;
    a = std::min(a, 1.0f);
    const int i = static_cast<int>(a * static_cast<float>(count - 1) + 0.5f);
    return std::clamp(i, 0, count - 1);
}
// The second kick's mode its flags play, the step of "80old|808|909|90old": the 808 between
// 0.2 and 0.4, the 909 between 0.6 and 0.8, their old forms below and above the middle.
inline int nineModeStep(float a) noexcept
{
    if (a > 0.6f && a < 0.8f)
        return 2;
    if (a > 0.5f)
        return 3;
    return a > 0.2f && a < 0.4f ? 1 : 0;
}
// A sample player's clip mode, the step of "Normal|Clip|Swing": int(2.9 a).
inline int clipStep(float a) noexcept
{
    const float x = a > 0.0f ? std::min(a, 1.0f) : 0.0f;
    return std::clamp(static_cast<int>(2.9f * x), 0, 2);
}
// A decay coefficient exp(-scale x exp(base - slope x a) / rate).
inline float decayCoefficient(float scale, float base, float slope, float a, float rate) noexcept
{
    return std::exp(-scale * std::exp(base - slope * a) / rate);
}

} // namespace Vesk::Z6::Drums
