/*
 * Simulates a guitar-style amplifier with a feedback path tuned to the played key. Slot laws turn
 * the stored values into coefficients, and init sizes the delay lines before running those laws
 * again, because the model's coefficients and tap delays depend on the rate and the comb length.
 * For each block, process first takes the key pitch from the link, then consults the tail
 * protocol, then runs the frames. In a frame the delayed feedback joins the input, stage shapes
 * it, the result is mixed with the dry signal, and a smoothed copy goes back into the feedback
 * line.
 */
#include "organ/chain/fx/FX_AmpSim.h"

#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_SlotTexts.h"

#include <algorithm>
#include <cmath>

namespace organ {

namespace {

const char* const kModelNames[FX_AmpSim::kModelCount] = {"Brit",  "Vint",  "2x12",  "4x12",
                                                         "Scoop", "Bass1", "Bass2", "Radio"};
const char* const kLayouts[2] = {"Mono", "Stereo"};

// By model, in the order of kModelNames.
struct AmpModel {
    float kp;             // pre-emphasis coefficient x rate
    float qp;             // its damping
    float t1, a1, t2, a2; // comb tap delays (s) and gains
    float kc;             // cabinet coefficient x rate
    // Damping of the first cabinet section and step of the second; unlike kp and kc, neither is
    // divided by the rate.
    float c1, c2;
};

constexpr AmpModel kModels[FX_AmpSim::kModelCount] = {
    {628, 1.0f, 0.00034f, 1.41f, 0.00056f, 1.03f, 22000, 0.8f, 0.5f},
    {208, 0.38f, 0.0004f, 1.57f, 0.00036f, -0.18f, 17200, 0.84f, 1.0f},
    {424, 0.55f, 0.0004f, 0.952f, 0.00036f, 0.952f, 22000, 0.48f, 0.42f},
    {126, 0.28f, 0.00088f, 0.76f, 0.00048f, 1.41f, 22000, 0.5f, 0.5f},
    {628, 0.22f, 0.0018f, 0.8f, 0.001f, 0.4f, 15000, 0.43f, 1.0f},
    {1500, 0.83f, 0.0f, 1.52f, 0.0f, 0.0f, 20200, 0.53f, 0.25f},
    {733, 0.44f, 0.0011f, 0.8f, 0.00008f, 1.0f, 22000, 0.73f, 0.33f},
    {5600, 0.54f, 0.00072f, 0.0f, 0.00048f, -1.0f, 17200, 0.74f, 1.0f},
};

// Period of key pitch n (natural log of the ratio to 16.3516 Hz) in samples per unit rate.
constexpr float kLowestPeriod = 0.061156098f;

// The factor 7.9 keeps the top of the slot below 8, the model count. The law, the text and the
// choice list all go through here, so the name shown is the model heard.
int32_t modelStep(float v) { return fxtext::choice(7.9f * v, FX_AmpSim::kModelCount - 1); }

// Two samples more than the length, so that an interpolating read at the last position can look
// one further. The contents end up zero either way; an unchanged size is only cleared, not
// reassigned.
void resize(std::vector<float>& buffer, int32_t length)
{
    if (static_cast<int32_t>(buffer.size()) != length + 2)
        buffer.assign(static_cast<size_t>(length + 2), 0.0f);
    else
        std::fill(buffer.begin(), buffer.end(), 0.0f);
}

} // namespace

const FX_AmpSim::Slots& FX_AmpSim::slotList()
{
    static constexpr Slots kSlots{
        "Amp Simulator",
        Param(Mix, nullptr, FXKindMix, 0.5f).law(store<&FX_AmpSim::m_mix>).applied(percent),
        Param(Model, "Model", FXKindDepth, 0.5f)
            .law([](FX_AmpSim& a, float v) {
                a.m_model = modelStep(v);
                const AmpModel& m = kModels[a.m_model];
                // Frequencies become per-sample steps here, so a new rate needs this law run
                // again: 628 at 44100 Hz gives about 0.0142.
                a.m_kp = m.kp / a.sampleRate;
                a.m_qp = m.qp;
                a.m_a1 = m.a1;
                a.m_a2 = m.a2;
                // The cabinet loop (damping c1) would leave its stable range below about 16 kHz.
                a.m_kc = fxblocks::stableLoopCoefficient(m.kc / a.sampleRate, m.c1);
                a.m_c1 = m.c1;
                a.m_c2 = m.c2;
                // Taps stay inside the comb whatever rate the model was chosen at.
                const int32_t longest = std::max(a.m_combLength - 1, 0);
                // At 44100 Hz the comb is 220 samples long and the first model's taps fall at 14
                // and 24.
                a.m_d1 = std::min(static_cast<int32_t>(a.sampleRate * m.t1), longest);
                a.m_d2 = std::min(static_cast<int32_t>(a.sampleRate * m.t2), longest);
            })
            .text([](const FX_AmpSim&, float v, char* text) { fxtext::print(text, "%s", kModelNames[modelStep(v)]); })
            .appliedChoice([](const FX_AmpSim&, float v) { return modelStep(v); }, kModelNames),
        Param(Drive, "Drive", FXKindDepth, 0.5f)
            .law([](FX_AmpSim& a, float v) { a.m_drive = std::exp(6.0f * v); })
            .ownCurve("shows 100 v %, drives the clipped term by exp(6 v): 0 dB at 0, +26 dB in the middle, "
                      "+52 dB at 1"),
        Param(Feedback, "Feedback", FXKindDepth, 0.0f)
            .law([](FX_AmpSim& a, float v) { a.m_feedbackGain = 0.06f * v * v; })
            .ownCurve("shows 100 v %, feeds 0.06 v^2 of the smoothed output back at the top key's period"),
        Param(Treble, "Treble", FXKindNone, 0.0f)
            .law([](FX_AmpSim& a, float v) {
                const float u = v - 0.5f;
                // A square that keeps its sign: v = 0 gives u = -0.5 and a tap of -0.025, which
                // stage subtracts, so the cabinet's input is then added.
                a.m_treble = std::fabs(u) * u * 0.1f;
            })
            .text([](const FX_AmpSim&, float v, char* text) {
                if (v > 0.5f)
                    fxtext::print(text, "%.0f %%", 200.0 * v - 100.0);
                else
                    fxtext::print(text, "Inv %.0f %%", 100.0 - 200.0 * v);
            })
            .ownCurve("shows 200 v - 100 % (Inv below the middle), taps 0.1 |v - 0.5| (v - 0.5) of the "
                      "cabinet's input: a square law, 0.025 at the ends"),
        Param(Stereo, "Mode", FXKindNone, 0.0f)
            .law([](FX_AmpSim& a, float v) { a.m_stereo = v > 0.5f; })
            .text([](const FX_AmpSim& a, float, char* text) { fxtext::print(text, "%s", kLayouts[a.m_stereo]); })
            .appliedChoice([](const FX_AmpSim&, float v) { return v > 0.5f ? 1 : 0; }, kLayouts),
    };
    return kSlots;
}

FX_AmpSim::FX_AmpSim() { applyAll(); }

void FX_AmpSim::init(float rate)
{
    m_channel[0] = m_channel[1] = Channel();
    m_smooth = m_loopGain = 0.0f;
    // A zero, negative or NaN rate keeps the previous one, so the divisions below stay valid.
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    tailLength = static_cast<int32_t>(sampleRate * 0.1f);
    m_smoothCoefficient = 2000.0f / sampleRate;

    const int32_t combLength = std::max(static_cast<int32_t>(sampleRate * 0.005f), 1);
    // A write position from another length could lie outside the new line; with the same length it
    // remains valid and the line is cleared anyway.
    if (combLength != m_combLength)
        m_combWrite = 0;
    m_combLength = combLength;
    resize(m_combL, combLength);
    resize(m_combR, combLength);

    const int32_t feedbackLength = std::max(static_cast<int32_t>(sampleRate * 0.05f), 1);
    if (feedbackLength != m_feedbackLength) {
        m_feedbackWrite = 0;
        m_feedbackDelay = 1;
    }
    m_feedbackLength = feedbackLength;
    resize(m_feedback, feedbackLength);
    // A new rate changes the period of the note in force: take it again from the link.
    m_lastNote = -10.0f;
    m_feedbackFraction = 0.0f;
    m_feedbackDelay = std::min(m_feedbackDelay, m_feedbackLength);

    // Must come last: the Model law reads both the new sampleRate and m_combLength.
    applyAll();
}

float FX_AmpSim::stage(Channel& ch, std::vector<float>& comb, float x, int32_t read1, int32_t read2, float cabinetStep)
{
    // The input plus a clipped copy of itself, less the filter's feedback. The clip is lopsided,
    // -0.3 to 0.6: with Drive at 0.5 the factor is about 20, so it is reached at inputs near
    // -0.015 and 0.03.
    const float p = x - ch.low - ch.band * m_qp + std::clamp(m_drive * x, -0.3f, 0.6f);
    ch.band += m_kp * p;
    ch.low += m_kp * ch.band;
    // Stored before the taps are read, because a tap delay of 0 reads this very sample: Bass1 has
    // both delays 0 and gains 1.52 and 0, so c becomes 2.52 p.
    comb[static_cast<size_t>(m_combWrite)] = p;
    const float c = m_a1 * comb[static_cast<size_t>(read1)] + p + m_a2 * comb[static_cast<size_t>(read2)];
    // Uses this comb sample and the previous one. For a steady c the loop settles with q = 0 and
    // s2 = -2c, the second section turns that into s4 = 2c, and the output is 0.1c.
    const float q = ch.s1 * m_c1 + c + ch.s2 + ch.previousComb;
    ch.s1 -= cabinetStep * q;
    ch.s2 += m_kc * ch.s1;
    ch.previousComb = c;
    ch.s3 -= (ch.s2 + ch.s3 + ch.s4) * m_c2;
    ch.s4 += m_c2 * ch.s3;
    return 0.05f * ch.s4 - m_treble * q;
}

void FX_AmpSim::process(float* buffer, int32_t frames, double, bool* silent)
{
    // A mix of zero skips everything, including the link and the tail countdown, so the block and
    // the flag stay as they came.
    if (m_mix == 0.0f || !buffer || frames <= 0 || m_combL.empty() || m_feedback.empty())
        return;
    if (m_link) {
        const float n = m_link[0];
        // The exponential is worked out only when the pitch changes. After init the stored note is
        // -10, so a held key is picked up in the next block that gets here.
        if (n != m_lastNote) {
            m_lastNote = n;
            if (n > -9.0f) {
                m_loopGain = 0.99f;
                // At 44100 Hz a pitch of ln 16 (about 261.6 Hz) gives 168.56 samples: delay 168,
                // fraction 0.56. Periods longer than the 50 ms line are held to its length.
                const float period = kLowestPeriod * sampleRate / std::exp(n);
                const float bounded = std::isfinite(period)
                                          ? std::clamp(period, 0.0f, static_cast<float>(m_feedbackLength))
                                          : 0.0f;
                const int32_t whole = static_cast<int32_t>(bounded);
                m_feedbackDelay = std::min(whole, m_feedbackLength);
                m_feedbackFraction = std::isfinite(period) ? period - std::floor(period) : 0.0f;
                // A new key sounds the loop even without input, so the flag is cleared before
                // tailHasRunOut sees it, which reloads the tail.
                if (silent)
                    *silent = false;
            } else {
                m_loopGain = 0.0f;
            }
        }
    }
    // Taken per block, so a turn of the Feedback slot acts on a key already held.
    const float gain = m_lastNote > -9.0f ? m_feedbackGain : 0.0f;
    if (tailHasRunOut(silent, frames))
        return;

    const int32_t combLast = m_combLength - 1;
    const int32_t feedbackLast = m_feedbackLength - 1;
    auto wrapAbove = [](int32_t index, int32_t length) { return index > length - 1 ? index - length : index; };
    // Positions count down, so the sample written d frames ago lies d above the write position.
    // One subtraction suffices because no delay exceeds its line's length.
    int32_t read1 = wrapAbove(m_combWrite + m_d1, m_combLength);
    int32_t read2 = wrapAbove(m_combWrite + m_d2, m_combLength);
    int32_t readFeedback = wrapAbove(m_feedbackWrite + m_feedbackDelay, m_feedbackLength);
    float* fb = m_feedback.data();
    const float fraction = m_feedbackFraction;
    // Stereo runs the first cabinet section at full step; mono scales it by the coefficient.
    const float cabinetStep = m_stereo ? 1.0f : m_kc;

    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float xL = frame[0];
        const float xR = frame[1];
        // Read before this frame's write, so a delay equal to the whole line finds its oldest
        // sample rather than a new one. The fraction blends towards the neighbour one frame older.
        const float w = fb[readFeedback] + (fb[readFeedback + 1] - fb[readFeedback]) * fraction;
        float y;
        if (m_stereo) {
            // Doubled to match the mono sum: 0.25 on both sides drives the stage with 0.5 in
            // either mode.
            const float inL = 2.0f * xL + w;
            const float inR = 2.0f * xR + w;
            const float yL = stage(m_channel[0], m_combL, inL, read1, read2, cabinetStep);
            const float yR = stage(m_channel[1], m_combR, inR, read1, read2, cabinetStep);
            y = 0.5f * (yL + yR);
            frame[0] = (yL - xL) * m_mix + xL;
            frame[1] = (yR - xR) * m_mix + xR;
        } else {
            y = stage(m_channel[0], m_combL, xL + xR + w, read1, read2, cabinetStep);
            frame[0] = (y - xL) * m_mix + xL;
            frame[1] = (y - xR) * m_mix + xR;
        }
        // Moved only after the stages have run, since both stereo combs share this one position.
        m_combWrite = m_combWrite > 0 ? m_combWrite - 1 : combLast;
        read1 = read1 > 0 ? read1 - 1 : combLast;
        read2 = read2 > 0 ? read2 - 1 : combLast;

        m_smooth += (y - m_smooth) * m_smoothCoefficient;
        // The line's own recirculation is inverted and at most 0.99, so by itself it dies away.
        // With no key held both gains are zero and the line fills with silence.
        fb[m_feedbackWrite] = m_smooth * gain - w * m_loopGain;
        if (m_feedbackWrite > 0) {
            --m_feedbackWrite;
        } else {
            m_feedbackWrite = feedbackLast;
            // Mirrors the first sample past the end, where the interpolation at the last position
            // reads its neighbour.
            fb[m_feedbackLength] = fb[0];
        }
        readFeedback = readFeedback > 0 ? readFeedback - 1 : feedbackLast;
    }
}

} // namespace organ
