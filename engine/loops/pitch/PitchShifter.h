#pragma once
// A delay-line pitch shifter ("PitchShifter"): per channel a read pointer moves through a
// short delay line faster (up) or slower (down) than the writer; when it runs out of room
// it jumps by whole periods of the signal, found by a zero-crossing tracker on a
// band-passed mono mix, and crossfades to the new place. Seven modes trade line length,
// crossfade time and tracker band. A change of the shift's sign blends through the dry
// signal (25 ms each way); a mode change fades out (10 ms), rebuilds and fades in. Past
// the tail of a silence all of it is done at once, before the next sound.
//
// The lines are sized for the longest mode at prepare, so a mode change rebuilds them on
// the audio thread without allocating (nothing waits for the idle path, which an offline
// render may never run).
//
// Threads: setParameter from any thread stores the value and marks it; the audio thread
// applies its targets at the start of its next block.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class PitchShifter : public DeclaredModule<PitchShifter, Z6Effect> {
public:
    enum Parameter : int32_t { Shift = 0, Mode, Mix, kParameterCount };
    enum ModeState : int32_t { Running = 0, FadingOut, Silent, Ready, FadingIn };
    static constexpr int32_t kModeCount = 7;

    PitchShifter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The line length in samples of a mode at a rate (lastIndex, int(buffer x rate)).
    static int32_t lastIndexOf(int32_t mode, float rate);

private:
    void reset(); // rebuild for the requested mode
    // Silence past the tail: the state prepare leaves, with the settings made meanwhile.
    void settleInSilence();
    float read(const FloatBuffer& ring, float position, float width) const;


    FloatBuffer m_ringL, m_ringR;
    int32_t m_capacity = 0; // lastIndex the rings were sized for
    int32_t m_last = 0;     // lastIndex L of the active mode
    float m_crossfade = 0.0f, m_tracker = 0.0f;
    bool m_spread = false;
    int32_t m_write = 0;

    float m_shiftTarget = 0.0f, m_shiftNow = 0.0f, m_shiftFrozen = 0.0f;
    float m_wetTarget = 0.5f, m_dryTarget = 0.0f, m_wet = 0.5f, m_dry = 0.0f;
    float m_readPos = 0.0f, m_readPos2 = 0.0f;
    float m_fadePos = 1.0f, m_fadeStep = 0.0f;
    float m_s1 = 0.0f, m_s2 = 0.0f, m_y = 0.0f;
    float m_period = 500.0f, m_sinceCrossing = 500.0f, m_minPeriod = 88.2f;
    bool m_upward = true;
    bool m_switching = false, m_switchUp = true;
    float m_switchPos = 0.0f, m_switchStep = 0.0f;
    int32_t m_modeRequested = 0, m_modeActive = 0;
    int32_t m_modeState = FadingIn;
    float m_modeGain = 0.0f, m_modeStep = 0.0f, m_modeRate = 0.0f;
    bool m_resting = false; // rebuilt since the tail ran out
};

} // namespace Vesk::Z6
