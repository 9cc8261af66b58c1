// Arbitrary column counts, parameters, transports, paths and blocks into the loop recorder,
// with the overview, counter and replay position read back after every step: no read or
// write outside the overview arrays or the ring, finite output. Saves go to a record folder
// inside a private scratch folder, which must hold nothing but that folder afterwards: no
// path may place a file beside it. The default folder is pointed into the scratch folder
// too, so that nothing reaches the user's data folder.
//
// Input: records of {kind, payload...}.
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/loops/record/AudioRecorder.h"
#include "framework/StreamInfo.h"
#include "framework/vqDSP.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

using namespace Vesk::Z6;

namespace fuzz_audio_recorder_unit {

// Saves per input: each writes up to 384 kB.
constexpr int kMaxSaves = 3;

struct Scratch {
    Scratch()
    {
        char pattern[] = "/tmp/zuna-fuzz-recorder-XXXXXX";
        if (!::mkdtemp(pattern))
            __builtin_trap();
        base = pattern;
        records = base / "records";
        ::setenv("XDG_DATA_HOME", (base / "records").c_str(), 1);
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
    // Empties the record folder; traps when anything appeared beside it.
    void check()
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(base, error))
            if (entry.path() != records)
                __builtin_trap();
        std::filesystem::remove_all(records, error);
        std::filesystem::create_directory(records, error);
    }
    std::filesystem::path base, records;
};

Scratch& scratch()
{
    static Scratch s;
    return s;
}

} // namespace fuzz_audio_recorder_unit

using fuzz_audio_recorder_unit::scratch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    registerModuleLibrary();
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(8000.0f); // a small ring keeps each input quick
    info.setMaxBlockSize(512);
    info.setTempo(120.0);
    info.setPlaying(true);
    const ModuleTypeEntry* entry = findModuleType("AudioRecorder");
    if (!entry || !entry->factory)
        __builtin_trap();
    vqDSP* module = entry->factory(nullptr, &info);
    module->setStreamInfo(&info);
    scratch().check();
    if (!static_cast<AudioRecorder*>(module)->setRecordFolder(scratch().records.c_str()))
        __builtin_trap();
    int saves = 0;
    std::vector<float> left(512), right(512);
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t kind = data[at];
        const uint8_t value = data[at + 1];
        at += 2;
        switch (kind % 8) {
        case 0: module->setParameter(value % 5, static_cast<float>(value) / 255.0f); break;
        case 1: {
            int32_t k = 0;
            const size_t n = std::min<size_t>(4, size - at);
            std::memcpy(&k, data + at, n);
            at += n;
            module->setData(9, &k, static_cast<int32_t>(value % 6));
            break;
        }
        case 2: info.setTempoValue(value == 0 ? 0.0 : value * 4.0); break;
        case 3: info.setBarLength(value == 255 ? std::nan("") : (value - 8) * 0.5); break;
        case 4: info.setPosition((value - 64) * 0.37); break;
        case 5: {
            const size_t n = std::min<size_t>(value, size - at);
            std::vector<char> path(data + at, data + at + n);
            at += n;
            if (saves++ < fuzz_audio_recorder_unit::kMaxSaves)
                module->setData(8, path.data(), static_cast<int32_t>(n));
            break;
        }
        default: {
            const int32_t frames = 1 + value * 2;
            for (int32_t i = 0; i < frames; ++i) {
                const uint8_t b = at < size ? data[at + (i % (size - at))] : 0;
                left[i] = (static_cast<float>(b) - 128.0f) / 64.0f;
                right[i] = -left[i];
            }
            float* channels[2] = {left.data(), right.data()};
            uint32_t flags = kind & 0x80 ? 1u : 0u;
            module->process(channels, channels, frames, &flags, 0);
            info.advance(frames);
            for (int32_t i = 0; i < frames; ++i)
                if (!std::isfinite(left[i]) || !std::isfinite(right[i]))
                    __builtin_trap();
            break;
        }
        }
        for (int32_t id = 4; id <= 10; ++id) {
            int32_t length = -1;
            const void* answer = module->getData(id, &length);
            if (answer && length > 0) {
                volatile uint8_t sum = 0;
                for (int32_t i = 0; i < length; ++i)
                    sum = sum + static_cast<const uint8_t*>(answer)[i];
            }
        }
    }
    module->release();
    scratch().check();
    return 0;
}
