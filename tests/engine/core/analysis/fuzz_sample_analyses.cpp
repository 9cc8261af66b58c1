// Reads arbitrary bytes as an audio file and runs every analysis a loaded sample can carry
// on whatever loads: beats and slices (markers come from the file), pitch, the waveform
// overview and its columns, the slice end refinement. Nothing may read outside the sample,
// hang, or store an unusable period.
#include "engine/core/content/audio/MonoMix.h"
#include "engine/core/content/audio/PitchAnalysis.h"
#include "engine/core/content/audio/Sample.h"
#include "engine/core/content/audio/SampleFile.h"
#include "engine/core/content/files/Z6MemoryFile.h"
#include "engine/core/analysis/BeatAnalysis.h"
#include "engine/core/analysis/PitchEstimator.h"
#include "engine/core/analysis/WaveformOverview.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using namespace Vesk::Z6;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 18))
        return 0;
    const std::vector<uint8_t> copy(data, data + size);
    Sample sample("fuzz", nullptr, 0, nullptr);
    Z6MemoryFile file(copy.data(), static_cast<int32_t>(copy.size()));
    SampleFile reader;
    if (!reader.read(&sample, &file, static_cast<int32_t>(copy.size()), true, 0) || sample.frames > 200000)
        return 0;

    std::unique_ptr<float[]> owned;
    const float* mono = monoSignal(sample, owned);
    if (!mono)
        return 0;
    BeatAnalysis beats(mono, sample, nullptr);
    if (beats.sliceCount() < 1 || !(beats.tempo() > 0.0f) || !std::isfinite(beats.tempo()))
        __builtin_trap();
    for (int32_t i = 0; i <= beats.sliceCount(); ++i) {
        const BeatAnalysis::Slice& s = beats.slice(i);
        if (s.onset < 0 || s.onset > sample.frames)
            __builtin_trap();
    }
    std::unique_ptr<PitchAnalysis> pitch(analysePitch(mono, sample.frames, sample.sampleRate, nullptr));
    for (int32_t b = 0; b <= pitch->count; ++b)
        if (!(pitch->pairs[2 * b] >= PitchAnalysis::kMinimumPeriod) || !std::isfinite(pitch->pairs[2 * b]))
            __builtin_trap();
    if (const auto* restored = static_cast<const PitchAnalysis*>(sample.findAnalysis(PitchAnalysis::kTag)))
        for (int32_t b = 0; b <= restored->count; ++b)
            if (!(restored->pairs[2 * b] >= PitchAnalysis::kMinimumPeriod))
                __builtin_trap();

    WaveformOverview overview(&sample, nullptr);
    WaveformOverview::MinMaxPair columns[64];
    const float fractions[][2] = {{0.0f, 1.0f}, {0.5f, 0.0f}, {-1.0f, 3.0f}, {0.999f, 0.5f}};
    for (const auto& f : fractions)
        overview.getColumns(f[0], f[1], 200, 64, columns);

    int32_t end = sample.frames;
    BeatAnalysis::refineSliceEnd(nullptr, &sample, sample.sampleRate, 0, end, 44);
    end = sample.frames / 2;
    BeatAnalysis::refineSliceEnd(mono, &sample, sample.sampleRate, 0, end, 44);
    return 0;
}
