#pragma once
// Reads an audio file (RIFF WAVE, RF64, Wave64, AIFF, AIFC, CAF) into a Sample: format,
// sample data converted to one of the sample's three layouts, loop, root key, tempo,
// transient markers and the engine's own "Kexo" chunk of stored analyses. Integer data stays
// integer whatever its container (24 bits in 4-byte slots too); float samples that no sound
// can be (not finite, or 20 dB over full scale and more) are read as silence.

#include "engine/core/content/audio/ChunkParser.h"

#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

class Sample;

class SampleFile : public ChunkParser {
public:
    // Reads file into sample. wideFormats allows 32-bit and floating-point data; with a
    // timeLimit above 0 (seconds) only that much audio is kept and the rest is counted as
    // skipped. False leaves the sample without data; message() then says why, or is empty
    // when the file is not an audio file at all.
    bool read(Sample* sample, Z6File* file, int32_t length, bool wideFormats, float timeLimit);

    bool handleChunk(int32_t form, int32_t id, int32_t length, int32_t position) override;

protected:
    // The sample data: length bytes at position in the format read so far.
    virtual bool readData(int32_t position, int32_t length);

    bool readFmt(int32_t position, int32_t length);
    bool readSmpl(int32_t position, int32_t length);
    bool readAcid(int32_t position, int32_t length);
    bool readComm(int32_t position, int32_t length, bool aifc);
    bool readSsnd(int32_t position, int32_t length);
    bool readInst(int32_t position, int32_t length);
    bool readBasc(int32_t position, int32_t length);
    bool readTrns(int32_t position, int32_t length);
    bool readDesc(int32_t position, int32_t length);
    bool readCafMarkers(int32_t position, int32_t length);
    bool readCafInst(int32_t position, int32_t length);
    bool readKexo(int32_t position, int32_t length);
    bool setChannels(int64_t channels);
    bool setRate(double rate);
    void applyAiffMarkers();
    // Bytes per stored sample of a positive file code, 0 for an unknown code.
    static int32_t bytesPerSample(int32_t code);

    Sample* m_sample = nullptr;
    std::vector<uint8_t> m_mark; // the first AIFF "MARK" chunk
    bool m_haveMark = false;
    int16_t m_loopStartId = 0;
    int16_t m_loopEndId = 0;
    float m_beatCount = 0;
    bool m_wideFormats = false;
    float m_timeLimit = 0;
    bool m_intPcm32 = false; // 32-bit data is integer PCM (converted to float)
    bool m_padded24 = false; // ... holding 24 valid bits per 4-byte slot
    bool m_signed8 = false;  // 8-bit data is signed (AIFF), not offset binary (WAV)
    bool m_haveData = false; // the first data chunk was taken; later ones are ignored
};

} // namespace Vesk::Z6
