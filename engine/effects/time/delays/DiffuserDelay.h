#pragma once
// A tempo-locked echo whose repeats are smeared by four allpass diffusers
// ("DiffuserDelay"). Two taps, a little before and a little after the beat-locked time, go
// to the two outputs; the longer one is damped and fed back through the diffusers. A change
// of length fades to dry, clears and fades back in.
//
// Threads: setParameter from any thread stores and marks; the audio thread applies the marked
// values at the start of its next block (and the time in transportChanged).

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"
#include "engine/effects/time/delays/DiffusedLine.h"

#include <cstdint>

namespace Vesk::Z6 {

// The 17 note values of the diffused delays with the divisor that turns a quarter note into
// the delay: "1/64" .. "4/4".
namespace Diffused {
constexpr int32_t kNoteCount = 17;
extern const char* const kNoteNames;
constexpr double kNoteDivisors[kNoteCount] = {16.0,      8.0, 6.0,  16.0 / 3.0, 4.0, 3.0,   8.0 / 3.0, 2.0, 1.5,
                                              4.0 / 3.0, 1.0, 0.75, 2.0 / 3.0,  0.5, 0.375, 1.0 / 3.0, 0.25};
int32_t noteStep(float value);
} // namespace Diffused

class DiffuserDelay : public DeclaredModule<DiffuserDelay, Z6Effect> {
public:
    enum Parameter : int32_t { Mix = 0, Delay, Fdbk, HiDamp, Diffusion, kParameterCount };

    DiffuserDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    const DiffusedLine& line() const { return m_line; }

private:
    friend struct DiffusedLineParameters<DiffuserDelay>;

    DiffusedLine m_line;
};

} // namespace Vesk::Z6
