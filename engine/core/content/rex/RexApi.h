#pragma once
// The C interface of the outside REX decoder library as the engine calls it: the fourteen
// entry points the loader binds by name, and the records they fill. The library's inner
// working is its own; the engine relies on these calls and results only.

#include <cstdint>

extern "C" {

typedef int32_t RexResult; // 1 success; see the loader for the other codes
typedef void* RexHandle;

// Information about a loop: 36 bytes, int32 fields in this order.
struct RexInfo {
    int32_t channels;
    int32_t sampleRate;
    int32_t sliceCount;
    int32_t tempo;     // thousandths of a beat per minute
    int32_t loopTempo; // the loop's own tempo, thousandths of a beat per minute
    int32_t length;    // in the library's ticks
    int32_t timeSignatureNumerator;
    int32_t timeSignatureDenominator;
    int32_t bitDepth;
};

// One slice: 8 bytes.
struct RexSliceInfo {
    int32_t position; // ticks, 15360 per quarter note
    int32_t length;   // frames
};

typedef int32_t (*RexInitializeDLLProc)();
typedef void (*RexUninitializeDLLProc)();
typedef RexResult (*RexCreateProc)(RexHandle* decoder, const char* bytes, int32_t size, void* callback, void* user);
typedef void (*RexDeleteProc)(RexHandle* decoder);
typedef RexResult (*RexGetInfoProc)(RexHandle decoder, int32_t infoSize, RexInfo* info);
typedef RexResult (*RexGetInfoFromBufferProc)(int32_t size, const char* bytes, int32_t infoSize, RexInfo* info);
typedef RexResult (*RexGetCreatorInfoProc)(RexHandle decoder, int32_t size, void* creator);
typedef RexResult (*RexGetSliceInfoProc)(RexHandle decoder, int32_t slice, int32_t infoSize, RexSliceInfo* info);
typedef RexResult (*RexSetOutputSampleRateProc)(RexHandle decoder, int32_t rate);
typedef RexResult (*RexRenderSliceProc)(RexHandle decoder, int32_t slice, int32_t frames, float* outputs[2]);
typedef RexResult (*RexStartPreviewProc)(RexHandle decoder);
typedef RexResult (*RexStopPreviewProc)(RexHandle decoder);
typedef RexResult (*RexRenderPreviewBatchProc)(RexHandle decoder, int32_t frames, float* outputs[2]);
typedef RexResult (*RexSetPreviewTempoProc)(RexHandle decoder, int32_t tempo);

} // extern "C"
