#pragma once
// Samples for the stretching player's tests, written as WAV files in the temporary folder:
// a 440 Hz loop tagged 120 bpm, with a root key or a loop when asked, or samples of a test's own.

#include "engine/core/AudioFileFixtures.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace stretchtest {

struct SineLoop {
    double frequency = 440.0;
    double seconds = 4.0;
    int32_t rate = 44100;
    float tempo = 120.0f;                 // 0: no tempo chunk
    int32_t rootKey = -1;                 // -1: no sampler chunk
    int64_t loopStart = -1, loopEnd = -1; // inclusive frames of a loop
    int32_t frames = -1;                  // overrides seconds
    bool int16 = false;
};

class SampleFile {
public:
    SampleFile(const SineLoop& s, const std::string& name)
    {
        const size_t n = s.frames >= 0 ? size_t(s.frames) : size_t(s.seconds * s.rate);
        std::vector<float> x(n);
        for (size_t i = 0; i < n; ++i)
            x[i] = float(0.5 * std::sin(2.0 * M_PI * s.frequency * double(i) / s.rate));
        write(x, s, name);
    }
    // Mono samples of their own, with the rest (tempo, root key, loop, 16-bit) as s has them.
    SampleFile(const std::vector<float>& x, const SineLoop& s, const std::string& name) { write(x, s, name); }
    ~SampleFile() { std::filesystem::remove(path); }
    SampleFile(const SampleFile&) = delete;
    SampleFile& operator=(const SampleFile&) = delete;

    std::string path;

private:
    void write(const std::vector<float>& x, const SineLoop& s, const std::string& name)
    {
        path = (std::filesystem::temp_directory_path()
                / ("zuna-stretch-" + name + "-" + std::to_string(::getpid()) + ".wav"))
                   .string();
        const size_t n = x.size();
        fixtures::Bytes chunks;
        if (s.int16) {
            std::vector<int16_t> pcm(n);
            for (size_t i = 0; i < n; ++i)
                pcm[i] = int16_t(std::lround(x[i] * 32767.0f));
            chunks = fixtures::fmtChunk(1, 1, uint32_t(s.rate), 16);
            fixtures::append(chunks, fixtures::chunk("data", fixtures::pcm16(pcm)));
        } else {
            chunks = fixtures::fmtChunk(3, 1, uint32_t(s.rate), 32);
            fixtures::append(chunks, fixtures::chunk("data", fixtures::float32(x)));
        }
        if (s.tempo > 0.0f) {
            fixtures::Bytes acid;
            fixtures::le32(acid, 4); // the tempo is set
            for (int i = 0; i < 4; ++i)
                fixtures::le32(acid, 0);
            fixtures::le32(acid, fixtures::floatBits(s.tempo));
            fixtures::append(chunks, fixtures::chunk("acid", acid));
        }
        if (s.rootKey >= 0 || s.loopEnd >= 0)
            fixtures::append(chunks,
                             fixtures::smplChunk(uint32_t(s.rootKey >= 0 ? s.rootKey : 60), s.loopStart, s.loopEnd));
        const auto bytes = fixtures::riff("RIFF", chunks);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
};

} // namespace stretchtest
