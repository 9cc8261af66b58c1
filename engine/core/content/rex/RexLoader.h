#pragma once
// Loading the outside REX decoder library by file name, checking its version and binding
// its fourteen entry points. The library is looked for in the REX folder (when one is
// set; nothing in the plug-in sets it) and then through the system's library search, under
// the names "REX Shared Library Debugging.so", "REX Shared Library Testing.so" and
// "REX Shared VESK Library.so". A loaded library is counted: every successful load raises
// the count, unloadRexLibrary lowers it and frees the library at 0.
//
// Threads: loading, decoding and unloading run on the thread of content loads (the UI
// thread); a mutex keeps the process-wide state consistent should two threads try.

#include "engine/core/content/rex/RexApi.h"

#include <cstddef>
#include <cstdint>

namespace Vesk::Z6 {

namespace RexCode {
enum : int32_t {
    Loaded = 1,
    AlreadyLoaded = 201,
    NoSlices = -1,
    OutOfMemory = 100,
    Corrupt = 101, // failed to load, lacks an entry point, or failed to initialise
    TooOld = 102,
    NotFound = 103,
    TooNew = 104,
    DecoderOutOfMemory = 105,
    FileCorrupt = 106,
    FileTooNew = 107,
    BarsUndefined = 108,
    UnsupportedSystem = 109,
};
}

struct RexEntryPoints {
    RexInitializeDLLProc initialize;
    RexUninitializeDLLProc uninitialize;
    RexCreateProc create;
    RexDeleteProc destroy;
    RexGetInfoProc getInfo;
    RexGetInfoFromBufferProc getInfoFromBuffer;
    RexGetCreatorInfoProc getCreatorInfo;
    RexGetSliceInfoProc getSliceInfo;
    RexSetOutputSampleRateProc setOutputSampleRate;
    RexRenderSliceProc renderSlice;
    RexStartPreviewProc startPreview;
    RexStopPreviewProc stopPreview;
    RexRenderPreviewBatchProc renderPreviewBatch;
    RexSetPreviewTempoProc setPreviewTempo;
};

// 1 when loaded now, 201 when it was loaded already (the count goes up), otherwise an error
// code: 100, 101, 102 (version below 1.7.0), 103 (no library file found), 104 (major
// version above 1).
int32_t loadRexLibrary();
// One file name: 1, 100, 101 or 103.
int32_t tryLoadRexLibrary(const char* name);
// Gives one use back (only after a REX sample loaded the library); frees it at 0.
void unloadRexLibrary();

// The bound entry points while the library is loaded, else null.
const RexEntryPoints* rexEntryPoints();
int32_t rexLibraryUseCount();

// Where to look first: an absolute folder, or empty (the default) for the system's search
// only. A relative folder is refused (false).
bool setRexLibraryFolder(const char* folder);

// The user's text for a result code ("REX DLL not found. Please re-install").
void rexErrorText(int32_t code, char* text, size_t capacity);

// Whether a REX sample has loaded the library and not given it back (the loader's flag).
bool rexSampleHoldsLibrary();
void setRexSampleHoldsLibrary(bool held);

} // namespace Vesk::Z6
