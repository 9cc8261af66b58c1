#pragma once
// A test sample map on disk: a 1 s 440 Hz 16-bit WAV (looping over all of it, or not) and a
// one-region SFZ that plays it from root key 69 over keys 40..100.

#include "engine/core/AudioFileFixtures.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace instrumenttest {

class SampleMapFixture {
public:
    explicit SampleMapFixture(const char* name = "map", bool loop = true, double frequency = 440.0)
    {
        m_folder = std::filesystem::temp_directory_path() /
                   ("zuna-instruments-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::create_directories(m_folder);
        std::vector<int16_t> frames(44100);
        for (size_t n = 0; n < frames.size(); ++n)
            frames[n] = static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * 3.14159265358979 * frequency * n / 44100.0)));
        fixtures::Bytes chunks = fixtures::fmtChunk(1, 1, 44100, 16);
        if (loop)
            fixtures::append(chunks, fixtures::smplChunk(69, 0, 44099));
        fixtures::append(chunks, fixtures::chunk("data", fixtures::pcm16(frames)));
        write("tone.wav", fixtures::riff("RIFF", chunks));
        const std::string sfz = "<region> sample=tone.wav lokey=40 hikey=100 pitch_keycenter=69\n";
        write("tone.sfz", fixtures::Bytes(sfz.begin(), sfz.end()));
    }
    ~SampleMapFixture()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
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
