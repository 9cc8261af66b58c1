#pragma once
// WAV files of 32-bit float samples, written by zuna-host and read back by its tests.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace zunahost {

// Writes a WAVE_FORMAT_IEEE_FLOAT file block by block, so that a long render never has to
// be held in memory; the sizes in the header are filled in by finish().
class FloatWavWriter {
public:
    // The most frames a file of that many channels can hold: its sizes are 32-bit.
    static uint64_t maxFrames(int channelCount);

    FloatWavWriter() = default;
    FloatWavWriter(const FloatWavWriter&) = delete;
    FloatWavWriter& operator=(const FloatWavWriter&) = delete;

    bool open(const std::string& path, int channelCount, int sampleRate);
    // Appends frames of every channel (one pointer per channel). False on a write error or
    // when the file would grow past maxFrames.
    bool append(const float* const* channels, int frames);
    // Writes the sizes into the header and closes the file.
    bool finish();

    uint64_t frames() const { return m_frames; }
    const std::string& error() const { return m_error; }

private:
    std::ofstream m_file;
    std::string m_path;
    int m_channels = 0;
    uint64_t m_frames = 0;
    std::vector<char> m_buffer;
    std::string m_error;
};

// Interleaves the channels (all of one length) into a WAVE_FORMAT_IEEE_FLOAT file.
bool writeFloatWav(const std::string& path, const std::vector<std::vector<float>>& channels, int sampleRate);

// Reads what writeFloatWav writes (and plain 16-bit PCM); false for anything else.
bool readWav(const std::string& path, std::vector<std::vector<float>>& channels, int& sampleRate);

} // namespace zunahost
