#pragma once
// The second diffused delay ("DiffusorDelayMKII"): the diffused delay with a free time in
// milliseconds beside the note values, a low cut on the taps, a stereo width and a pan of
// the wet signal.
//
// Threads: setParameter from any thread stores and marks; the audio thread applies the marked
// values at the start of its next block (and the time in transportChanged).

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/effects/time/delays/DiffusedLine.h"

#include <cstdint>

namespace Vesk::Z6 {

class DiffusorDelayMKII : public DeclaredModule<DiffusorDelayMKII, Z6Effect> {
public:
    enum Parameter : int32_t { Mix = 0, Sync, Delay, Fdbk, HiDamp, LoCut, Pan, Width, Diffusion, kParameterCount };

    DiffusorDelayMKII(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // Delay shows the note values while this instance is synced, milliseconds otherwise.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    const DiffusedLine& line() const { return m_line; }

    // Low cut on both taps, mid and side with the width, panned wet signal.
    struct Taps {
        float coefficient = 0, hX = 0, hY = 0, width = 1, gainL = 1, gainR = 1;
        void operator()(float longer, float shorter, float xL, float xR, float wet, float dry, float& outL, float& outR)
        {
            hX += (longer - hX) * coefficient;
            hY += (shorter - hY) * coefficient;
            const float x = longer - hX, y = shorter - hY;
            const float mid = (x + y) * 0.5f;
            const float side = (y - x) * width * 0.5f;
            outL = (mid + side) * gainL * wet + xL * dry;
            outR = (mid - side) * gainR * wet + xR * dry;
        }
    };

private:
    friend struct DiffusedLineParameters<DiffusorDelayMKII>;

    vqParameterInfo m_syncedDelay;
    bool m_sync = true;
    DiffusedLine m_line;
    Taps m_taps;
};

} // namespace Vesk::Z6
