// A stand-in for the outside REX decoder library, built by the tests: it exports the
// fourteen entry points the engine binds and decodes "loops" of its own small format, so
// the loader and the REX sample can be tested end to end on a machine without the real
// library. It passes on whatever a file claims (slice counts, rates, lengths), however
// absurd: checking those is the engine's job. It never reads outside the bytes it is given.
//
// File: "SRX1", int32 result (0: decodes; else REXCreate and REXGetInfoFromBuffer answer
// it), the 36-byte information record, then (position in ticks, length in frames) per
// slice, as many as the file holds. Slice j renders as a 0.9 marker sample followed by a
// decaying sine of 220 (j + 1) Hz; the right channel is the left one negated.
#include "engine/core/content/rex/RexApi.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Decoder {
    RexInfo info;
    int32_t slicesHeld;
    RexSliceInfo* slices;
};

constexpr int32_t kHeader = 4 + 4 + static_cast<int32_t>(sizeof(RexInfo));

int32_t read32(const char* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

int32_t parse(const char* bytes, int32_t size, RexInfo* info)
{
    if (!bytes || size < kHeader || std::memcmp(bytes, "SRX1", 4) != 0)
        return 106;
    const int32_t result = read32(bytes + 4);
    if (result != 0)
        return result;
    std::memcpy(info, bytes + 8, sizeof(RexInfo));
    return 1;
}

int g_initialised = 0;

} // namespace

#ifdef STANDIN_OLD_NAMES
STANDIN_EXPORT int32_t Open()
#else
STANDIN_EXPORT int32_t REXInitializeDLL()
#endif
{
#ifdef STANDIN_INIT_FAILS
    return 0;
#else
    ++g_initialised;
    return 1;
#endif
}

#ifdef STANDIN_OLD_NAMES
STANDIN_EXPORT void Close()
#else
STANDIN_EXPORT void REXUninitializeDLL()
#endif
{
    --g_initialised;
}

STANDIN_EXPORT RexResult REXCreate(RexHandle* decoder, const char* bytes, int32_t size, void*, void*)
{
    if (!decoder)
        return 107;
    *decoder = nullptr;
    RexInfo info{};
    const int32_t parsed = parse(bytes, size, &info);
    if (parsed != 1)
        return parsed;
    auto* d = new (std::nothrow) Decoder{info, 0, nullptr};
    if (!d)
        return 105;
    const int32_t held = (size - kHeader) / static_cast<int32_t>(sizeof(RexSliceInfo));
    d->slicesHeld = held > 0 ? held : 0;
    if (d->slicesHeld > 0) {
        d->slices = new (std::nothrow) RexSliceInfo[static_cast<size_t>(d->slicesHeld)];
        if (!d->slices) {
            delete d;
            return 105;
        }
        std::memcpy(d->slices, bytes + kHeader, sizeof(RexSliceInfo) * static_cast<size_t>(d->slicesHeld));
    }
    *decoder = d;
    return 1;
}

STANDIN_EXPORT void REXDelete(RexHandle* decoder)
{
    if (!decoder || !*decoder)
        return;
    auto* d = static_cast<Decoder*>(*decoder);
    delete[] d->slices;
    delete d;
    *decoder = nullptr;
}

STANDIN_EXPORT RexResult REXGetInfo(RexHandle decoder, int32_t infoSize, RexInfo* info)
{
    if (!decoder || !info || infoSize != static_cast<int32_t>(sizeof(RexInfo)))
        return 107;
    *info = static_cast<Decoder*>(decoder)->info;
    return 1;
}

STANDIN_EXPORT RexResult REXGetInfoFromBuffer(int32_t size, const char* bytes, int32_t infoSize, RexInfo* info)
{
    if (!info || infoSize != static_cast<int32_t>(sizeof(RexInfo)))
        return 107;
    return parse(bytes, size, info);
}

STANDIN_EXPORT RexResult REXGetCreatorInfo(RexHandle, int32_t, void*) { return 1; }

STANDIN_EXPORT RexResult REXGetSliceInfo(RexHandle decoder, int32_t slice, int32_t infoSize, RexSliceInfo* info)
{
    if (!decoder || !info || infoSize != static_cast<int32_t>(sizeof(RexSliceInfo)))
        return 107;
    const auto* d = static_cast<Decoder*>(decoder);
    *info = slice >= 0 && slice < d->slicesHeld ? d->slices[slice] : RexSliceInfo{0, 0};
    return 1;
}

STANDIN_EXPORT RexResult REXSetOutputSampleRate(RexHandle, int32_t) { return 1; }

STANDIN_EXPORT RexResult REXRenderSlice(RexHandle decoder, int32_t slice, int32_t frames, float* outputs[2])
{
    if (!decoder || !outputs || !outputs[0] || frames < 0)
        return 107;
    const auto* d = static_cast<Decoder*>(decoder);
    const double rate = d->info.sampleRate > 0 ? d->info.sampleRate : 44100.0;
    const double frequency = 220.0 * (slice + 1);
    // A decaying sine by rotation: a few multiplies a frame, so a loop that claims minutes of
    // audio still decodes quickly in the sanitizer builds.
    const double w = 6.283185307179586 * frequency / rate;
    const double decay = std::exp(-1.0 / (0.3 * rate));
    const double c = std::cos(w) * decay, s = std::sin(w) * decay;
    double re = 0.5, im = 0.0;
    for (int32_t i = 0; i < frames; ++i) {
        const float v = i == 0 ? 0.9f : static_cast<float>(im);
        outputs[0][i] = v;
        if (outputs[1])
            outputs[1][i] = -v;
        const double next = re * c - im * s;
        im = re * s + im * c;
        re = next;
        if (std::fabs(re) + std::fabs(im) < 1e-30) // past audibility: no denormal arithmetic
            re = im = 0.0;
    }
    return 1;
}

STANDIN_EXPORT RexResult REXStartPreview(RexHandle) { return 1; }

STANDIN_EXPORT RexResult REXStopPreview(RexHandle) { return 1; }

STANDIN_EXPORT RexResult REXRenderPreviewBatch(RexHandle, int32_t, float**) { return 1; }

#ifndef STANDIN_OMIT_ENTRY
STANDIN_EXPORT RexResult REXSetPreviewTempo(RexHandle, int32_t) { return 1; }
#endif
