#pragma once
// Writes RIFF WAVE files: a 16-byte "fmt " chunk, one "data" chunk of 16-bit, dithered
// 24-bit or 32-bit float samples, and optionally an "acid" chunk with the tempo. Every
// operation on a writer whose file failed to open does nothing and answers false.

#include "engine/core/base/Random15.h"

#include <cstdint>

namespace Vesk::Z6 {

class Z6File;

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates the file and writes the header up to the bits per sample (36 bytes). The
    // RIFF size stays "____" until close. Format tag 3 for 32 bits, else 1. With createNew
    // an existing file is never replaced (the open fails).
    bool open(const char* path, int32_t sampleRate, int32_t bits, int32_t channels, bool createNew = false);
    // The same on a file its caller opened for writing; the writer owns it from here on
    // (null: false).
    bool open(Z6File* file, int32_t sampleRate, int32_t bits, int32_t channels);
    bool isOpen() const { return m_file != nullptr; }
    // A "data" chunk holding bytes as they are, padded to even length.
    bool writeDataChunk(const void* bytes, int32_t byteCount);
    // A "data" chunk of count samples as 24-bit integers with triangular dither of one
    // least significant bit; values beyond full scale are clamped.
    bool writeFloatAs24Bit(const float* samples, int32_t count);
    // The 32-byte "acid" chunk: one-shot off, 4/4, tempo in beats per minute.
    bool writeAcid(float tempo);
    // Patches the RIFF size to what was written and closes the file.
    void close();

    // Seeds the dither (tests that need a repeatable file).
    void seedDither(uint32_t seed) { m_random.seed(seed); }

private:
    bool put(const void* bytes, int32_t count);

    Z6File* m_file = nullptr;
    Random15 m_random{Random15::seedFor(0x57415644u)}; // 'WAVD': every file dithers alike
    bool m_failed = false;
};

} // namespace Vesk::Z6
