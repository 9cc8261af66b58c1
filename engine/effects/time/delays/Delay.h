#pragma once
// The engine's plain stereo echo ("Delay"): one interleaved stereo line of four seconds
// feeds two taps, one per output channel. The tap distances come from one delay time, free
// in milliseconds or locked to the host tempo, split between left and right by a ratio.
// The taps pass a high cut and a low cut, are fed back in one of three routings (mono,
// stereo, cross), narrowed or widened, and mixed with the dry input. Every change is
// applied by a short crossfade from the old taps and gains to the new ones.
//
// Threads: setParameter from any thread stores and marks; the audio thread applies the marked
// values at the start of its next block (and the time in transportChanged, which the host
// calls on it).

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/effects/time/delays/StereoEcho.h"

#include <cstdint>

namespace Vesk::Z6 {

class Delay : public DeclaredModule<Delay, Z6Effect> {
public:
    enum Parameter : int32_t { Mode = 0, Sync, Time, Feedback, Ratio, Width, LowCut, HighCut, Mix, kParameterCount };
    enum Routing : int32_t { Mono = StereoEcho::Mono, Stereo = StereoEcho::Stereo, Cross = StereoEcho::Cross };

    Delay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // Time shows the division list while this instance is synced, milliseconds otherwise.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Tap distances in floats of the interleaved line (left even, right odd).
    int32_t leftDistance() const { return m_echo.leftDistance(); }
    int32_t rightDistance() const { return m_echo.rightDistance(); }

private:
    friend struct StereoEchoParameters<Delay>;

    vqParameterInfo m_syncedTime;
    StereoEcho m_echo;
};

} // namespace Vesk::Z6
