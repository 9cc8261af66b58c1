/*
 * Adds a test tone to one output at a time, moving on by counting frames. m_counter and m_step
 * choose the channel for a whole block, and step 8 is the silent one; prepare sets the step length
 * that process counts against.
 */
#include "engine/effects/tone/reference/SurroundTester.h"

#include "engine/core/modules/ProcessFlags.h"

namespace Vesk::Z6 {

const SurroundTester::Parameters& SurroundTester::parameters()
{
    static constexpr Parameters kList{};
    return kList;
}

SurroundTester::SurroundTester(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
}

bool SurroundTester::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_counter = 0;
    m_step = 0;
    m_phase = 0.0f;
    m_stepLength = static_cast<int32_t>(sampleRate);
    if (m_stepLength < 1)
        m_stepLength = 1;
    return true;
}

void SurroundTester::process(float**, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!flags || frames <= 0 || offset < 0 || !outputs)
        return;
    *flags &= ~ProcessFlag::OutputSilent;
    *flags |= ProcessFlag::Layout8;
    m_counter += frames;
    if (m_counter > m_stepLength) {
        m_step = m_step >= 8 ? 0 : m_step + 1;
        // Keeping the remainder holds the average step length: at 44100 Hz, blocks of 512 frames
        // reach 44544 and leave 444.
        m_counter -= m_stepLength;
        // A block longer than a step never leaves the counter growing without bound.
        if (m_counter > m_stepLength)
            m_counter = m_stepLength;
    }
    if (m_step == 8) {
        m_phase = 0.0f;
        return;
    }
    float* out = outputs[m_step];
    if (!out)
        return;
    out += offset;
    // The phase spans 2 per cycle, so step 0 at 44100 Hz advances by 0.01134 and repeats after
    // 176.4 samples, which is 250 Hz.
    const float increment = static_cast<float>(m_step + 1) * 500.0f / sampleRate;
    float x = m_phase;
    for (int32_t n = 0; n < frames; ++n) {
        x += increment;
        if (x > 1.0f)
            x -= 2.0f;
        // The cubic is 0 at both -1 and 1, so the wrap makes no jump.
        out[n] += 0.326f * (x - x * x * x);
    }
    m_phase = x;
}

} // namespace Vesk::Z6
