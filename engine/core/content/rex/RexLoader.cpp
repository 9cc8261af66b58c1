/*
 * Finds, checks and binds the REX library, and keeps it in one process-wide state that each
 * function here reaches under the same mutex. loadRexLibrary tries the file names in turn,
 * verifies the version, binds the entry points and initialises the library; only then does
 * rexEntryPoints hand them out. unloadRexLibrary reverses this, but acts only while the sample
 * flag is set, so whoever loads for samples must set that flag afterwards.
 */
#include "engine/core/content/rex/RexLoader.h"

#include "engine/core/base/EngineLog.h"
#include "platform/DynamicLibrary.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace Vesk::Z6 {

namespace {

struct LoaderState {
    // Recursive because loadRexLibrary holds it while calling tryLoadRexLibrary, which locks it
    // again.
    std::recursive_mutex mutex;
    std::unique_ptr<platform::DynamicLibrary> library;
    int32_t useCount = 0;
    std::string folder;
    RexEntryPoints entries{};
    // Set only after binding and initialising succeed; an open library alone does not count as
    // loaded.
    bool bound = false;
    bool sampleHolds = false;
};

// Never destroyed: the REX sample file's static gives the library back at unload, after
// the function statics of this file may be gone. Kept in this library's own memory rather
// than on the heap, so that it goes when the library is unloaded instead of leaking with
// every load (the REX library it holds is given back before that).
LoaderState& state()
{
    alignas(LoaderState) static unsigned char storage[sizeof(LoaderState)];
    // Placement new into static storage means no destructor is ever registered, so the state stays
    // usable during static destruction.
    static LoaderState* s = new (storage) LoaderState;
    return *s;
}

// Tried in this order, so a debugging or testing library wins over the regular one when several
// are present.
constexpr const char* kNames[3] = {"REX Shared Library Debugging.so", "REX Shared Library Testing.so",
                                   "REX Shared VESK Library.so"};

template <class T>
bool bind(platform::DynamicLibrary& library, T& entry, const char* name, const char* alternative = nullptr)
{
    void* p = library.symbol(name);
    if (!p && alternative)
        p = library.symbol(alternative);
    // A missing symbol stores null, and the caller learns of it through the result.
    entry = reinterpret_cast<T>(p);
    return p != nullptr;
}

int32_t codeOf(platform::DynamicLibrary::Error error)
{
    switch (error) {
    case platform::DynamicLibrary::Error::None: return RexCode::Loaded;
    case platform::DynamicLibrary::Error::NotFound: return RexCode::NotFound;
    case platform::DynamicLibrary::Error::OutOfMemory: return RexCode::OutOfMemory;
    default: return RexCode::Corrupt;
    }
}

} // namespace

int32_t tryLoadRexLibrary(const char* name)
{
    LoaderState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!name || !*name)
        return RexCode::NotFound;
    platform::DynamicLibrary::Error error = platform::DynamicLibrary::Error::None;
    std::string message;
    // The set folder comes first; a failure there, or a path that would be too long, falls through
    // to the system's search.
    if (!s.folder.empty() && s.folder.size() + 1 + std::strlen(name) < 4096) {
        const std::string path = s.folder + (s.folder.back() == '/' ? "" : "/") + name;
        if ((s.library = platform::DynamicLibrary::open(path, error, message)))
            return RexCode::Loaded;
    }
    if ((s.library = platform::DynamicLibrary::open(name, error, message)))
        return RexCode::Loaded;
    // The code describes the search by bare name; an error from the folder attempt has been
    // overwritten.
    return codeOf(error);
}

int32_t loadRexLibrary()
{
    LoaderState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.library && s.bound) {
        // Each further load only raises the count and reports 201, which callers must treat as
        // success.
        ++s.useCount;
        return RexCode::AlreadyLoaded;
    }
    int32_t result = RexCode::NotFound;
    for (const char* name : kNames) {
        // When every name fails, the code of the last one tried is returned.
        result = tryLoadRexLibrary(name);
        if (result == RexCode::Loaded)
            break;
    }
    if (result != RexCode::Loaded)
        return result;

    // This refers to a string obtained from the library object, so it is used only before the
    // resets below.
    const std::string& path = s.library->filePath();
    if (path.empty()) {
        s.library.reset();
        return RexCode::Corrupt;
    }
    const platform::FileVersion version = platform::sharedLibraryVersion(path);
    if (version.major != 1) {
        s.library.reset();
        return version.major > 1 ? RexCode::TooNew : RexCode::TooOld;
    }
    // Minor and build combine into one number: 1.7.0 gives 7000 and passes, 1.6.5 gives 6005 and
    // is too old.
    if (version.minor * 1000 + version.build < 7000) {
        s.library.reset();
        return RexCode::TooOld;
    }
    platform::DynamicLibrary& lib = *s.library;
    RexEntryPoints& e = s.entries;
    // The single & evaluates every bind instead of stopping at the first missing symbol, so each
    // entry is assigned, to null if absent.
    const bool all = bind(lib, e.initialize, "REXInitializeDLL", "Open")
                     & bind(lib, e.uninitialize, "REXUninitializeDLL", "Close") & bind(lib, e.create, "REXCreate")
                     & bind(lib, e.destroy, "REXDelete") & bind(lib, e.getInfo, "REXGetInfo")
                     & bind(lib, e.getInfoFromBuffer, "REXGetInfoFromBuffer")
                     & bind(lib, e.getCreatorInfo, "REXGetCreatorInfo") & bind(lib, e.getSliceInfo, "REXGetSliceInfo")
                     & bind(lib, e.setOutputSampleRate, "REXSetOutputSampleRate")
                     & bind(lib, e.renderSlice, "REXRenderSlice") & bind(lib, e.startPreview, "REXStartPreview")
                     & bind(lib, e.stopPreview, "REXStopPreview")
                     & bind(lib, e.renderPreviewBatch, "REXRenderPreviewBatch")
                     & bind(lib, e.setPreviewTempo, "REXSetPreviewTempo");
    // Initialisation runs only when all symbols were found, and 0 from it means failure. The
    // entries are cleared before the library goes, so none points into unloaded code.
    if (!all || e.initialize() == 0) {
        e = RexEntryPoints{};
        s.library.reset();
        return RexCode::Corrupt;
    }
    s.useCount = 1;
    s.bound = true;
    return RexCode::Loaded;
}

void unloadRexLibrary()
{
    LoaderState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // Without a sample's hold nothing is released, so a repeated call cannot lower the count twice
    // for one hold.
    if (!s.sampleHolds)
        return;
    if (s.useCount > 0)
        --s.useCount;
    if (s.useCount == 0 && s.library) {
        // The library's own shutdown must run while its code is still mapped, hence before the
        // reset.
        if (s.bound && s.entries.uninitialize)
            s.entries.uninitialize();
        s.entries = RexEntryPoints{};
        s.bound = false;
        s.library.reset();
    }
    engineLog(LogMask::Content, "Unloaded REX dll");
    s.sampleHolds = false;
}

const RexEntryPoints* rexEntryPoints()
{
    LoaderState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // The pointer leads into the shared state and the lock ends on return; after an unload the
    // entries behind it are null.
    return s.library && s.bound ? &s.entries : nullptr;
}

int32_t rexLibraryUseCount()
{
    LoaderState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.useCount;
}

bool setRexLibraryFolder(const char* folder)
{
    LoaderState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!folder || !*folder) {
        s.folder.clear();
        return true;
    }
    if (folder[0] != '/')
        return false;
    // Only stored here; it takes effect at the next attempt to open the library, and its existence
    // is not checked.
    s.folder = folder;
    return true;
}

bool rexSampleHoldsLibrary()
{
    LoaderState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.sampleHolds;
}

void setRexSampleHoldsLibrary(bool held)
{
    LoaderState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.sampleHolds = held;
}

void rexErrorText(int32_t code, char* text, size_t capacity)
{
    if (!text || capacity == 0)
        return;
    const char* fixed = nullptr;
    switch (code) {
    case RexCode::Loaded:
    case RexCode::AlreadyLoaded: fixed = ""; break;
    case RexCode::NoSlices: fixed = "REX file has no unmuted slices to play"; break;
    case RexCode::OutOfMemory: fixed = "Not enough memory to load REX DLL"; break;
    case RexCode::Corrupt: fixed = "REX DLL corrupt. Please re-install"; break;
    case RexCode::TooOld: fixed = "REX DLL is too old. Please update it"; break;
    case RexCode::NotFound: fixed = "REX DLL not found. Please re-install"; break;
    case RexCode::TooNew: fixed = "REX DLL too new for this application"; break;
    case RexCode::DecoderOutOfMemory: fixed = "REX DLL is out of memory"; break;
    case RexCode::FileCorrupt: fixed = "REX file is corrupt, or unknown format"; break;
    case RexCode::FileTooNew: fixed = "REX file is too new for this REX DLL"; break;
    case RexCode::BarsUndefined: fixed = "REX file bars/beats undefined"; break;
    case RexCode::UnsupportedSystem: fixed = "REX DLL does not support this OS"; break;
    // Codes from the decoder itself can arrive here too; unknown ones are shown by number.
    default: break;
    }
    if (fixed)
        std::snprintf(text, capacity, "%s", fixed);
    else
        std::snprintf(text, capacity, "REX DLL used incorrectly (error %d)", code);
}

} // namespace Vesk::Z6
