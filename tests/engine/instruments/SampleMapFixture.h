#pragma once
// A test sample map on disk: a 1 s 440 Hz 16-bit WAV (looping over all of it, or not) and a
// one-region SFZ that plays it from root key 69 over keys 40..100; or any frames over any keys;
// or any file with any opcodes.

#include "engine/core/AudioFileFixtures.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace instrumenttest {

class SampleMapFixture {
public:
    explicit SampleMapFixture(const char* name = "map", bool loop = true, double frequency = 440.0)
        : SampleMapFixture(name, loop, tone(frequency), 40, 100)
    {
    }
    // frames over keys low..high.
    SampleMapFixture(const char* name, bool loop, const std::vector<int16_t>& frames, int low = 0, int high = 127)
    {
        m_folder = std::filesystem::temp_directory_path()
                   / ("zuna-instruments-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::create_directories(m_folder);
        fixtures::Bytes chunks = fixtures::fmtChunk(1, 1, 44100, 16);
        if (loop)
            fixtures::append(chunks, fixtures::smplChunk(69, 0, static_cast<int64_t>(frames.size()) - 1));
        fixtures::append(chunks, fixtures::chunk("data", fixtures::pcm16(frames)));
        write("tone.wav", fixtures::riff("RIFF", chunks));
        const std::string sfz = "<region> sample=tone.wav lokey=" + std::to_string(low)
                                + " hikey=" + std::to_string(high) + " pitch_keycenter=69\n";
        write("tone.sfz", fixtures::Bytes(sfz.begin(), sfz.end()));
    }
    // Any sample file under a one-region SFZ that plays it from root key 69 over every key,
    // with more opcodes for the region.
    SampleMapFixture(const char* name, const fixtures::Bytes& file, const std::string& opcodes)
    {
        m_folder = std::filesystem::temp_directory_path()
                   / ("zuna-instruments-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::create_directories(m_folder);
        write("tone.wav", file);
        const std::string sfz = "<region> sample=tone.wav pitch_keycenter=69 " + opcodes + "\n";
        write("tone.sfz", fixtures::Bytes(sfz.begin(), sfz.end()));
    }
    ~SampleMapFixture()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    // 1 s of a sine.
    static std::vector<int16_t> tone(double frequency)
    {
        std::vector<int16_t> frames(44100);
        for (size_t n = 0; n < frames.size(); ++n)
            frames[n] = static_cast<int16_t>(
                std::lround(16000.0 * std::sin(2.0 * 3.14159265358979 * frequency * n / 44100.0)));
        return frames;
    }
    // A pluck: 10 ms of seeded noise under a falling ramp.
    static std::vector<int16_t> pluck()
    {
        std::vector<int16_t> frames(441);
        uint32_t seed = 12345;
        for (size_t n = 0; n < frames.size(); ++n) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
            frames[n] = static_cast<int16_t>(std::lround(12000.0 * noise * (1.0 - static_cast<double>(n) / 441.0)));
        }
        return frames;
    }
    std::string map() const { return (m_folder / "tone.sfz").string(); }
    std::string wav() const { return (m_folder / "tone.wav").string(); }

private:
    void write(const char* file, const fixtures::Bytes& bytes)
    {
        std::ofstream out(m_folder / file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::path m_folder;
};

} // namespace instrumenttest
