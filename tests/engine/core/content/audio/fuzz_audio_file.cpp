// Reads arbitrary bytes as an audio file, from memory and as a larger-than-memory file
// would be read, and checks that whatever loads is consistent with its own data and that
// float data holds only playable values.
#include "engine/core/content/audio/ChunkParser.h"
#include "engine/core/content/audio/Sample.h"
#include "engine/core/content/audio/SampleFile.h"
#include "engine/core/content/files/Z6MemoryFile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace Vesk::Z6;

namespace {

void check(const Sample& s)
{
    const int32_t bytes = s.dataCode == 24 ? 3 : s.dataCode == 16 ? 2 : 4;
    if (s.frames <= 0 || s.channels <= 0 || !s.data)
        __builtin_trap();
    if (static_cast<int64_t>(s.frames) * s.channels * bytes > static_cast<int64_t>(s.size))
        __builtin_trap();
    if (s.loopEnd < 0 || s.loopEnd > s.frames || s.loopLength < 0 || s.loopLength > s.loopEnd)
        __builtin_trap();
    // Float data is playable: finite and below 20 dB over full scale.
    if (s.dataCode == 32)
        for (int64_t i = 0; i < static_cast<int64_t>(s.frames) * s.channels; ++i) {
            float v;
            std::memcpy(&v, s.data + 4 * i, 4);
            if (!(v > -10.0f && v < 10.0f))
                __builtin_trap();
        }
    std::string text;
    s.describe(text);
}

// Reads every field through the file: a parser whose memory limit is 0 MiB.
class FieldByFieldReader : public SampleFile {
public:
    bool parse(Z6File* file, int32_t, int32_t length) override { return SampleFile::parse(file, 0, length); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::vector<uint8_t> copy(data, data + size); // exact size: no terminator to lean on
    for (int mode = 0; mode < 3; ++mode) {
        Sample sample("fuzz", nullptr, 0, nullptr);
        Z6MemoryFile file(copy.data(), static_cast<int32_t>(copy.size()));
        bool ok;
        if (mode == 2) {
            FieldByFieldReader reader;
            ok = reader.read(&sample, &file, 0, true, 0);
        } else {
            SampleFile reader;
            ok = reader.read(&sample, &file, static_cast<int32_t>(copy.size()), mode == 0, mode == 0 ? 0.001f : 0);
        }
        if (ok)
            check(sample);
        else if (sample.data || sample.frames)
            __builtin_trap();
    }
    return 0;
}
