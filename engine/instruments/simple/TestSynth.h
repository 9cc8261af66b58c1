#pragma once
// A minimal polyphonic instrument for trying out the engine ("TestSynth"): every engine
// note-on plays a sine-like tone at the note's pitch with a velocity-squared level, a raw
// note-on or note-off releases it with an exponential fade. It counts the blocks it renders
// ('nRen') and tells its observer of each one.
//
// Threads: MIDI and process on the audio thread; setParameter from any thread stores and
// marks, the audio thread takes the level at its next block; the block count read by the
// editor through an atomic.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/VoiceInstrument.h"

#include <atomic>
#include <cstdint>

namespace Vesk::Z6 {

class TestSynth : public DeclaredModule<TestSynth, VoiceInstrument> {
public:
    enum Parameter : int32_t { Level, kParameterCount };

    TestSynth(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    // The pool takes a voice: it fades out quickly.
    void releaseVoice(Z6Voice* voice, float* handover) override;

    int32_t renderedBlocks() const { return m_blocks.load(std::memory_order_relaxed); }

private:
    float m_gain = 1.0f;
    std::atomic<int32_t> m_blocks{0};
    int32_t m_blocksAnswer = 0;
};

} // namespace Vesk::Z6
