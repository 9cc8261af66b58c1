/*
 * Runs the diffused line as a delay locked to the tempo, with no free time. Each block first
 * applies the marked parameters, then lets the line process with a functor that places its taps in
 * the stereo output.
 */
#include "engine/effects/time/delays/DiffuserDelay.h"

#include "engine/core/base/ModuleTempo.h"

#include <algorithm>

namespace Vesk::Z6 {

const char* const Diffused::kNoteNames =
    "1/64|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|2/4|4/4T|3/4|4/4";

int32_t Diffused::noteStep(float value)
{
    if (!(value > 0.0f))
        return 0;
    // Rounds to the nearest step: the default 0.4 gives 6.4 + 0.5, cut to 6, the entry "1/16D".
    return std::min(static_cast<int32_t>(16.0f * std::min(value, 1.0f) + 0.5f), kNoteCount - 1);
}

namespace {

const vqParameterTypeString s_notes(Diffused::kNoteNames);

// The longer tap to the left output, the shorter one to the right.
struct Plain {
    // The gains come from the line's mix law: a mix of 0.4 gives wet 0.64 and dry 0.84.
    void operator()(float longer, float shorter, float xL, float xR, float wet, float dry, float& outL, float& outR)
    {
        outL = longer * wet + xL * dry;
        outR = shorter * wet + xR * dry;
    }
};

} // namespace

const DiffuserDelay::Parameters& DiffuserDelay::parameters()
{
    using Line = DiffusedLineParameters<DiffuserDelay>;
    static constexpr Parameters kList{
        Line::mix(),
        Param(Delay, "Delay", "Delay", &s_notes, 0.4f)
            .law([](DiffuserDelay& m, float x) {
                // Also runs on a tempo change and after a new diffusion, since the distances
                // depend on both.
                m.m_line.setTime(samplesPerQuarterNote(m.getStreamInfo(), m.sampleRate)
                                     / Diffused::kNoteDivisors[Diffused::noteStep(x)],
                                 m.sampleRate);
            })
            .applied([](DiffuserDelay&, float x) { return static_cast<float>(Diffused::noteStep(x)); }),
        Line::feedback(),
        Line::damping(),
        Line::diffusion(),
    };
    return kList;
}

DiffuserDelay::DiffuserDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
}

// If the distances come out the same, setTime counts no change and no fade starts.
void DiffuserDelay::transportChanged(uint32_t, double) { apply(Delay); }

bool DiffuserDelay::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    if (!info)
        return true;
    // The buffer comes first because setTime limits the distances to its length; settle comes last
    // to adopt the targets without a fade.
    m_line.prepare(sampleRate);
    tailSamples = m_line.length(); // the longest echo still reaches the output
    applyAll();
    m_line.settle();
    return true;
}

void DiffuserDelay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    Plain taps;
    m_line.process(*this, inputs, outputs, frames, flags, offset, taps);
}

} // namespace Vesk::Z6
