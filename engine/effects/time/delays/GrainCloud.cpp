/*
 * Plays short overlapping grains from a sixteen-second line that holds the input and the effect's
 * own filtered output. The line is written towards lower indices, so a higher index is older
 * audio; the signs of rates and distances follow from that. Parameter laws store single values or
 * call designGrains and designDelays, which combine several. In process a falling phase is the
 * clock: when it passes zero, startGrain may fill the next slot, and the running grains are
 * summed, filtered, mixed and kept for the next frame's feedback. After a skipped silence,
 * silentBlock and ageGrains rebuild the cloud without reading audio.
 */
#include "engine/effects/time/delays/GrainCloud.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/EffectShared.h"
#include "engine/effects/time/delays/DelayShared.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeExp s_rate("%.2f", "Hz", 1.0f, 100.0f);
const vqParameterTypeSquared s_length("%.1f", "%", 0.0f, 800.0f);
const vqParameterTypeString s_direction("Forwards|Reverse|Alternating|Random");
const vqParameterTypeFloat s_pitch("%+.2f", "semi", -12.0f, 12.0f);
const vqParameterTypeSquared s_randomPitch("%.1f", "%", 0.0f, 100.0f);
const vqParameterTypeString s_quantize("Off|1 semi|2 semi|Major|Minor|Fifths|Octaves");
const vqParameterTypeSquared s_delay("%.0f", "ms", 0.0f, 4000.0f);
// The note lengths of the grain clock and the delays while synced, in quarter notes.
const vqParameterTypeString s_divisions("1/64|1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4T|1/4|1/2T|1/2");
constexpr double kDivisionQuarters[11] = {1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6,   1.0 / 4, 1.0 / 3,
                                          1.0 / 2,  2.0 / 3,  1.0,     4.0 / 3.0, 2.0};
// The clamp keeps the step inside kDivisionQuarters, whose eleven entries match the names in
// s_divisions one by one.
int32_t divisionOf(float x) { return std::clamp(s_divisions.toStep(x), 0, 10); }

// The attack's share of the grain, (3 - 2x) x^2: a smooth step, gentle at both ends.
float attackShare(float x) { return (3.0f - 2.0f * x) * x * x; }
// Shows the attack as its share of the grain and turns typed text back into a parameter value. The
// smooth step has no simple inverse, so parseText searches for the value.
class AttackShare : public vqParameterTypePercent {
public:
    constexpr AttackShare() : vqParameterTypePercent("%.0f", "%", 0.0f, 100.0f) {}
    float toDisplayValue(float value) const override { return 100.0f * attackShare(value); }
    float parseText(const char* text, float current) const override
    {
        const float share = std::clamp(readNumber(text, toDisplayValue(current)), 0.0f, 100.0f) / 100.0f;
        float lo = 0.0f, hi = 1.0f; // the step rises over 0 .. 1: halve towards the share
        // Thirty halvings narrow the range to about 1e-9, finer than a float near 0.5 can resolve.
        // A typed 50 ends at 0.5, since (3 - 1) * 0.25 is 0.5.
        for (int step = 0; step < 30; ++step) {
            const float mid = 0.5f * (lo + hi);
            (attackShare(mid) < share ? lo : hi) = mid;
        }
        return settleTypedText(text, 0.5f * (lo + hi));
    }
};
const AttackShare s_attack;
const vqParameterTypeSquared s_shortDelay("%.0f", "ms", 0.0f, 2000.0f);

// The grain clock in Hz: 1 .. 100 Hz.
float clockRate(float x) { return std::pow(100.0f, x); }

// A delay of 0 .. 4 s or of 0 .. 2 s (its squared value q) in samples.
float delaySamples(float x, float rate) { return 4000.0f * x * x * 0.001f * rate; }
// Expects the value already squared, unlike delaySamples, which squares x itself: q = 0.25 at 48
// kHz is 500 ms or 24000 samples.
float shortDelaySamples(float q, float rate) { return 2000.0f * q * 0.001f * rate; }

// Semitone offsets per quantise mode ("1 semi" .. "Octaves") for the rounded pitch -12..+12.
const int8_t kQuantize[6][25] = {
    {-12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    {-12, -10, -10, -8, -8, -6, -6, -4, -4, -2, -2, 0, 0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12},
    {-12, -12, -10, -10, -8, -7, -7, -5, -5, -3, -3, -1, 0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11, 12},
    {-12, -10, -10, -9, -9, -7, -5, -5, -4, -4, -2, -2, 0, 0, 2, 3, 3, 5, 7, 7, 8, 8, 10, 10, 12},
    {-12, -12, -12, -12, -5, -5, -5, -5, -5, 0, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 12, 12, 12, 12},
    {-12, -12, -12, -12, -12, -12, -12, -12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 12, 12, 12, 12, 12, 12, 12},
};

} // namespace

const GrainCloud::Parameters& GrainCloud::parameters()
{
    constexpr auto grains = [](GrainCloud& m, float) { m.designGrains(); };
    constexpr auto switchStep = [](GrainCloud&, float x) { return x >= 0.5f ? 1.0f : 0.0f; };
    constexpr auto delays = [](GrainCloud& m, float) { m.designDelays(); };
    constexpr auto inMilliseconds = [](GrainCloud& m, float x) {
        return 1000.0f * shortDelaySamples(x * x, m.sampleRate) / m.sampleRate;
    };
    static constexpr Parameters kList{
        Param(RateSync, "RateSync", "Sync", &EffectTypes::onOff, 0.0f)
            .law([](GrainCloud& m, float x) {
                // The switch is stored before Rate's law runs, because designGrains reads it to
                // choose between note lengths and a free rate.
                m.m_rateSync = x >= 0.5f;
                m.apply(Rate);
            })
            .applied(switchStep),
        // While synced, a grain every note length of the division list.
        Param(Rate, "Rate", "Rate", &s_rate, 0.5f).law(grains).applied([](GrainCloud& m, float x) {
            return m.m_rateSync ? static_cast<float>(divisionOf(x)) : clockRate(x);
        }),
        Param(Length, "Length", "Length", &s_length, 0.5f).law(grains).applied([](GrainCloud&, float x) {
            return 100.0f * 8.0f * x * x; // in grain periods
        }),
        Param(Attack, "Attack", "Attack", &s_attack, 0.5f)
            .law([](GrainCloud& m, float x) { m.m_attackShape = attackShare(x); })
            .applied([](GrainCloud&, float x) { return 100.0f * attackShare(x); }),
        Param(Direction, "Direction", "Direction", &s_direction, 0.0f)
            .law([](GrainCloud& m, float x) { m.m_direction = s_direction.toStep(x); })
            .appliedThrough(&s_direction),
        Param(Probability, "Probability", "Probability", &EffectTypes::percent, 1.0f)
            .law([](GrainCloud& m, float x) { m.m_probability = x * 1.0001f; })
            .applied([](GrainCloud&, float x) { return 100.0f * 1.0001f * x; }),
        Param(RandomPan, "RandomPan", "Random Pan", &EffectTypes::percent, 0.0f)
            .law([](GrainCloud& m, float x) { m.m_randomPan = x; })
            .applied([](GrainCloud&, float x) { return 100.0f * x; }), // the widest pan a grain draws
        Param(Pitch, "Pitch", "Pitch", &s_pitch, 0.5f)
            .law([](GrainCloud& m, float x) { m.m_pitch = 2.0f * x - 1.0f; })
            .applied([](GrainCloud&, float x) { return 12.0f * (2.0f * x - 1.0f); }),
        Param(RandomPitch, "RandomPitch", "Random Pitch", &s_randomPitch, 0.0f)
            .law([](GrainCloud& m, float x) { m.m_randomPitch = x * x; })
            .applied([](GrainCloud&, float x) { return 100.0f * x * x; }),
        Param(PitchQuantize, "PitchQuantize", "Pitch Quantize", &s_quantize, 0.0f)
            .law([](GrainCloud& m, float x) { m.m_quantize = s_quantize.toStep(x); })
            .appliedThrough(&s_quantize),
        Param(DelaySync, "DelaySync", "Sync", &EffectTypes::onOff, 0.0f)
            .law([](GrainCloud& m, float x) {
                // Applying Delay alone is enough: its law runs designDelays, which works out the
                // feedback distance too.
                m.m_delaySync = x >= 0.5f;
                m.apply(Delay);
            })
            .applied(switchStep),
        // While synced, a note length of the division list.
        Param(Delay, "Delay", "Delay", &s_delay, 0.0f).law(delays).applied([](GrainCloud& m, float x) {
            return m.m_delaySync ? static_cast<float>(divisionOf(x))
                                 : 1000.0f * delaySamples(x, m.sampleRate) / m.sampleRate;
        }),
        Param(RandomDelay, "RandomDelay", "Random Delay", &s_shortDelay, 0.0f)
            .law([](GrainCloud& m, float x) { m.m_randomDelay = shortDelaySamples(x * x, m.sampleRate); })
            .applied(inMilliseconds),
        Param(AltDelay, "AltDelay", "Alternating Delay", &s_shortDelay, 0.0f)
            .law([](GrainCloud& m, float x) { m.m_altDelay = shortDelaySamples(x * x, m.sampleRate); })
            .applied(inMilliseconds),
        Param(Feedback, "Feedback", "Feedback", &EffectTypes::percent, 0.0f)
            .law(grains)
            .ownCurve("a taper of the shown share: a loop gain of 0.99 x (inverted), and less where the grains overlap "
                      "more than twice: 1.98 x / m for m = 8 Length^2 grain periods"),
        Param(FeedbackDelay, "FeedbackDelay", "Feedback Delay", &s_delay, 0.0f)
            .law(delays)
            .applied([](GrainCloud& m, float x) {
                if (m.m_delaySync)
                    return static_cast<float>(divisionOf(x));
                // Whole frames, one more than the time.
                return 1000.0f * std::floor(delaySamples(x, m.sampleRate) + 1.0f) / m.sampleRate;
            }),
        Param(LowCut, "LowCut", "Low Cut", &EffectTypes::lowFrequency, 0.0f)
            .law([](GrainCloud& m, float x) {
                m.m_lowCut = x > 0.01f ? Delays::onePole(EffectTypes::lowFrequency.toDisplayValue(x) / m.sampleRate)
                                       : 10.0f / m.sampleRate;
            })
            .applied([](GrainCloud&, float x) {
                return x > 0.01f ? EffectTypes::lowFrequency.toDisplayValue(x) : kOwnCurve;
            })
            .ownCurve("at 1 % and below (20 .. 20.8 Hz) a DC blocker near 1.6 Hz (the step 10 / fs) instead"),
        Param(HighCut, "HighCut", "High Cut", &EffectTypes::highFrequency, 1.0f)
            .law([](GrainCloud& m, float x) {
                float k = Delays::onePole(EffectTypes::highFrequency.toDisplayValue(x) / m.sampleRate);
                // Blends from the plain coefficient at 0.8 to 1.33 at the full setting. With a
                // step k above one the filter swings past its input, yet it settles as long as |1
                // - k| is below one, here 0.33.
                if (x > 0.8f)
                    k += (x - 0.8f) * 5.0f * (1.33f - k); // overshoots towards 1.33: brighter, not cut
                m.m_highCut = k;
            })
            .applied([](GrainCloud&, float x) {
                return x > 0.8f ? kOwnCurve : EffectTypes::highFrequency.toDisplayValue(x);
            })
            .ownCurve("above 80 % (11 kHz) the step overshoots towards 1.33: a brightening of its own, no cut"),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 1.0f)
            .law([](GrainCloud& m, float x) {
                // At x = 0.5 both gains are 0.75.
                m.m_dry = 1.0f - x * x;
                m.m_wet = 2.0f * x - x * x;
            })
            .ownCurve("a crossfade: dry 1 - x^2, wet 2x - x^2"),
    };
    return kList;
}

GrainCloud::GrainCloud(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo),
      m_syncedRate(parameters().records()[Rate]),
      m_syncedDelay(parameters().records()[Delay]),
      m_syncedFeedbackDelay(parameters().records()[FeedbackDelay])
{
    // The three copies differ from the shared records in their type alone, so a synced instance
    // can show note names.
    m_syncedRate.type = m_syncedDelay.type = m_syncedFeedbackDelay.type = &s_divisions;
}

const vqParameterInfo* GrainCloud::getParameterInfo(int32_t index)
{
    // Each grain cloud answers its own records, so instances never rewrite a shared one.
    if (index == Rate && getParameter(RateSync) >= 0.5f)
        return &m_syncedRate;
    if (getParameter(DelaySync) >= 0.5f) {
        if (index == Delay)
            return &m_syncedDelay;
        if (index == FeedbackDelay)
            return &m_syncedFeedbackDelay;
    }
    return Z6Effect::getParameterInfo(index);
}

void GrainCloud::transportChanged(uint32_t flags, double)
{
    if (flags == 0)
        return;
    apply(Delay);
    if (m_rateSync)
        apply(Rate); // the tempo may have moved
}

double GrainCloud::divisionSamples(float x)
{
    // Where a quarter note lasts 24000 samples, 1/8T gives 8000.
    return kDivisionQuarters[divisionOf(x)] * samplesPerQuarterNote(getStreamInfo(), sampleRate);
}

int32_t GrainCloud::activeGrains() const
{
    int32_t n = 0;
    // An envelope of zero or below marks a free slot; the triggers and the mixing loop use the
    // same test.
    for (const Grain& g : m_grains)
        n += g.envelope > 0.0f ? 1 : 0;
    return n;
}

void GrainCloud::designGrains()
{
    // Grain periods per sample, the amount by which the clock falls each frame: 1 / 4800 for 10 Hz
    // at 48 kHz.
    m_rate = m_rateSync ? static_cast<float>(1.0 / divisionSamples(valueOf(Rate)))
                        : clockRate(valueOf(Rate)) / sampleRate;
    const float length = valueOf(Length);
    const float m = 8.0f * length * length; // grain periods
    // The length is counted in periods, so a faster rate shortens the grains and keeps their
    // overlap: Length 0.5 gives 2 periods, 200 ms at 10 Hz. The two feedback branches below meet
    // at m = 2 with -0.99 each; at m = 8 the gain is down to -0.2475.
    m_length = m / m_rate;
    // Always inverted; scaled down when grains overlap more than twice.
    m_feedbackGain = valueOf(Feedback) * (m >= 2.0f ? -1.98f / m : -0.99f);
}

void GrainCloud::designDelays()
{
    const float d = valueOf(Delay), f = valueOf(FeedbackDelay);
    if (m_delaySync) {
        // The extra frame keeps even a zero delay behind the write index: a forward grain's second
        // read in a frame would otherwise reach a frame not yet recorded. The feedback distance
        // counts floats of the interleaved line, hence the factor of two.
        m_delayPlusOne = static_cast<float>(divisionSamples(d)) + 1.0f;
        m_feedbackDistance = 2 * static_cast<int32_t>(divisionSamples(f) + 1.0);
        return;
    }
    m_delayPlusOne = delaySamples(d, sampleRate) + 1.0f;
    m_feedbackDistance = 2 * static_cast<int32_t>(delaySamples(f, sampleRate) + 1.0f);
}

bool GrainCloud::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_random.restart();
    m_size = 2 * static_cast<int32_t>(16.0f * sampleRate);
    // The two extra floats hold a copy of the first frame, so that interpolating from the last
    // frame can read past the end without a wrap. The guard in process keeps them current.
    m_line.resize(m_size, 2);
    m_write = 0;
    tailSamples = m_size / 2; // sixteen seconds
    for (Grain& g : m_grains)
        g = Grain();
    // From zero the first frame already takes the phase below zero, so the clock is due at once.
    m_phase = 0.0f;
    m_idle = false;
    m_nextSlot = 0;
    m_toggle = false;
    m_hL = m_hR = m_lL = m_lR = 0.0f;
    applyAll();
    return true;
}

// Gives a slot its envelope, pitch, direction, start and pan. Callers check that the slot is free
// and flip m_toggle first, as it decides the alternating direction and delay.
void GrainCloud::startGrain(Grain& g)
{
    // The limits leave at least one sample each for the attack and the decay, so neither step
    // divides by zero. A length of 1000 with a shape of 0.25 rises over 250 samples and falls over
    // 750. The envelope starts one step up, because zero would mark the slot as free.
    const float a = std::max(m_length, 2.0f);
    float b = a * m_attackShape;
    b = std::min(b, a - 1.0f);
    b = std::max(b, 1.0f);
    const float c = std::max(std::floor(a - b), 1.0f);
    g.envelope = g.envelopeStep = 1.0f / b;
    g.decayStep = -1.0f / c;

    const float u2 = static_cast<float>(m_random.next()) * 6.10370189e-05f - 1.0f;
    // Blends the set pitch with the draw: pitch 0.5, a random share of 0.25 and a draw of 1 give
    // (0.5 * 0.25 + 0.5) * 12 = 7.5 semitones. As a blend of two values within -1 .. 1 it stays
    // inside the octave either way.
    float s = ((u2 - m_pitch) * m_randomPitch + m_pitch) * 12.0f;
    // Adding 12.5 before the cut rounds to the nearest semitone and shifts it to a table index:
    // 6.2 becomes 18, which the Major row turns into 5. Mode 0 is Off and has no row, hence the
    // minus one.
    if (m_quantize > 0)
        s = kQuantize[m_quantize - 1][std::clamp(static_cast<int32_t>(s + 12.5f), 0, 24)];
    // The constant is ln 2 / 12, one semitone as an exponent. The result is halved because process
    // moves a grain twice per frame: 0 semitones give 0.5, and -12 .. 12 give 0.25 .. 1.
    float rate = std::exp(s * 0.0577622652f) * 0.5f;
    // A positive rate climbs to higher indices, back in time, and so plays in reverse; a negative
    // one moves the same way as the write index. Reverse is left to the default branch.
    switch (m_direction) {
    case Forwards: rate = -rate; break;
    case Alternating:
        if (m_toggle)
            rate = -rate;
        break;
    case RandomDirection:
        if (static_cast<float>(m_random.next()) * 3.05185094e-05f >= 0.5f)
            rate = -rate;
        break;
    default: break;
    }
    g.rate = rate;

    // Both this and the Alternating direction read m_toggle, so in that mode the forward grains
    // are the ones without the extra delay.
    const float o = m_toggle ? 0.0f : m_altDelay;
    const float u1 = static_cast<float>(m_random.next()) * 3.05185094e-05f;
    auto n = static_cast<int64_t>(u1 * m_randomDelay + m_delayPlusOne + o);
    // At a rate of -1 a grain reads two frames while one is recorded, so over 1000 samples it
    // gains 1000 frames and has to start that much further back. Otherwise it would pass the write
    // index and run into the oldest audio.
    if (rate < -0.5f) // forwards faster than the recording: start back by what it will gain
        n -= static_cast<int64_t>((2.0f * rate + 1.0f) * a);
    int64_t position = (m_write + 2 * n) % m_size;
    if (position < 0)
        position += m_size;
    g.position = static_cast<int32_t>(position);
    g.fraction = 0.0f;
    g.gainL = g.gainR = 1.0f;
    if (m_randomPan > 0.0f) {
        // h lies between 0 and 2 with the centre at 1: 0.4 lowers the left side to 0.4 and 1.6
        // lowers the right side to 0.4, while the other side stays at full level.
        const float h = (static_cast<float>(m_random.next()) * 6.10370189e-05f - 1.0f) * m_randomPan + 1.0f;
        if (h <= 1.0f)
            g.gainL = h;
        else
            g.gainR = 2.0f - h;
    }
}

// Moves a read point by the grain's rate, where c is the even index of a frame and the fraction
// the way to the next older one. A single carry is enough because the rate is at most one in size.
inline void GrainCloud::halfStep(Grain& g, int32_t& c) const
{
    g.fraction += g.rate;
    if (g.fraction < 0.0f) {
        g.fraction += 1.0f;
        if ((c -= 2) < 0)
            c += m_size;
    } else if (g.fraction > 1.0f) {
        g.fraction -= 1.0f;
        if ((c += 2) >= m_size)
            c = 0;
    }
}

// Moves the running grains on in closed form instead of sample by sample. m_write stays where it
// is, so the positions are shifted relative to it.
void GrainCloud::ageGrains(int32_t frames)
{
    const auto k = static_cast<float>(frames);
    for (Grain& g : m_grains) {
        if (!(g.envelope > 0.0f))
            continue;
        if (g.envelopeStep > 0.0f) {
            // Samples until the attack passes 1, as the per-sample steps count them.
            const float rising = std::floor((1.0f - g.envelope) / g.envelopeStep) + 1.0f;
            // An envelope of 0.25 with a step of 0.25 needs 4 samples: the third reaches 1 exactly
            // and the fourth passes it. After 10 samples with a decay step of -0.1 it stands at 1
            // - 6 * 0.1 = 0.4.
            if (k < rising) {
                g.envelope += k * g.envelopeStep;
            } else {
                g.envelope = 1.0f + (k - rising) * g.decayStep;
                g.envelopeStep = g.decayStep;
            }
        } else {
            g.envelope += k * g.envelopeStep;
        }
        // Two half steps of the rate per sample, against a write index that moves one frame.
        const float x = g.fraction + (2.0f * g.rate + 1.0f) * k;
        // floor also serves grains that drift towards the write index: -0.25 gives a whole of -1
        // and a fraction of 0.75. At a rate of -0.5 the distance does not change at all.
        const float whole = std::floor(x);
        g.fraction = x - whole;
        int64_t c = (static_cast<int64_t>(g.position) + 2 * static_cast<int64_t>(whole)) % m_size;
        if (c < 0)
            c += m_size;
        g.position = static_cast<int32_t>(c);
    }
}

// Runs the clock by jumping from trigger to trigger and ageing the grains in between. The trigger
// steps and their random draws come in the same order as in process, so a change to one belongs in
// the other.
void GrainCloud::silentBlock(int32_t frames)
{
    for (int32_t left = frames; left > 0;) {
        // Counts the steps until the phase falls below zero: 0.35 at a rate of 0.1 takes
        // floor(3.5) + 1 = 4. With a rate of zero the result lies beyond the stretch and no grain
        // starts.
        const float due = m_rate > 0.0f ? std::floor(m_phase / m_rate) + 1.0f : static_cast<float>(left) + 1.0f;
        if (due > static_cast<float>(left)) {
            m_phase -= static_cast<float>(left) * m_rate;
            ageGrains(left);
            return;
        }
        const auto n = static_cast<int32_t>(due);
        m_phase -= due * m_rate;
        // The grains are aged before the trigger, so a new one is not moved by time that passed
        // before its start.
        ageGrains(n);
        left -= n;
        m_toggle = !m_toggle;
        m_phase += 1.0f;
        if (static_cast<float>(m_random.next()) * 3.05185094e-05f < m_probability) {
            Grain& g = m_grains[m_nextSlot];
            if (!(g.envelope > 0.0f)) {
                startGrain(g);
                m_nextSlot = (m_nextSlot + 1) % kGrains;
            }
        }
    }
}

void GrainCloud::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_line.data)
        return;
    if (*flags & ProcessFlag::InputSilent) {
        // Once the tail has run out, the outputs are left untouched and only flagged as silent.
        // m_idle makes the next sounding block rebuild the dropped grains.
        if (tailCounter <= 0) {
            *flags |= ProcessFlag::OutputSilent;
            for (Grain& g : m_grains)
                g.envelope = 0.0f;
            m_phase = 0.0f;
            m_idle = true;
            return;
        }
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    if (m_idle && m_rate > 0.0f) {
        // Back from a skipped silence: the cloud comes up as running silence would have left
        // it, whole trigger periods past the longest grain's life, with the restarted clock
        // due at the first sample as before. (From idle grains the first note came in only
        // through that one new grain's attack: 39 dB down at the defaults.)
        const double periods = std::ceil(std::max(static_cast<double>(m_length), 2.0) * m_rate) + 1.0;
        // Grains of 2.5 periods at 10 Hz and 48 kHz need 3 + 1 periods, 19200 frames. The line's
        // own length is the upper bound.
        const int32_t lineFrames = m_size / 2;
        silentBlock(static_cast<int32_t>(std::min(std::round(periods / m_rate), static_cast<double>(lineFrames))));
        m_phase = 0.0f;
    }
    m_idle = false;

    float* B = m_line.data;
    const int32_t S = m_size;
    auto guard = [B, S] {
        B[S] = B[0];
        B[S + 1] = B[1];
    };
    // The feedback is written ahead of the write index in its direction of travel, and both then
    // move down together. The loop also brings back distances longer than the line.
    int32_t j = m_write - m_feedbackDistance;
    while (j < 0)
        j += S;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        // The filtered output of the last frame goes back into the line, where the write
        // index arrives after the feedback distance.
        if ((j -= 2) < 0)
            j = S - 2;
        // Assigned, not added, which erases what the line held here from its last turn; the input
        // is added when the write index arrives. The filter states still belong to the previous
        // frame at this point.
        B[j] = (m_hL - m_lL) * m_feedbackGain;
        B[j + 1] = (m_hR - m_lR) * m_feedbackGain;
        if ((m_write -= 2) < 0)
            m_write = S - 2;
        const float xL = inL[n], xR = inR[n];
        B[m_write] += xL;
        B[m_write + 1] += xR;
        // Either position may have changed frame 0, and its copy past the end must follow before a
        // grain reads it.
        if (j == 0 || m_write == 0)
            guard();

        m_phase -= m_rate;
        if (m_phase < 0.0f) {
            m_toggle = !m_toggle;
            m_phase += 1.0f;
            // At the full setting m_probability is 1.0001, so even a draw that scales to 1 passes
            // the strict comparison and no trigger is lost to chance.
            if (static_cast<float>(m_random.next()) * 3.05185094e-05f < m_probability) {
                Grain& g = m_grains[m_nextSlot];
                if (!(g.envelope > 0.0f)) { // a busy slot drops the trigger
                    startGrain(g);
                    // The slot advances only after a start, so a dropped trigger leaves the next
                    // one waiting for the same slot.
                    m_nextSlot = (m_nextSlot + 1) % kGrains;
                }
            }
        }

        float left = 1e-8f, right = 1e-8f;
        for (Grain& g : m_grains) {
            if (!(g.envelope > 0.0f))
                continue;
            g.envelope += g.envelopeStep;
            if (g.envelope > 1.0f) {
                g.envelope = 1.0f;
                g.envelopeStep = g.decayStep;
            }
            int32_t c = g.position;
            float f = g.fraction;
            const float l1 = B[c] + (B[c + 2] - B[c]) * f;
            const float r1 = B[c + 1] + (B[c + 3] - B[c + 1]) * f;
            // Reading twice per frame, half a step apart, means that even an octave up, at two
            // frames per sample, skips no recorded frame.
            halfStep(g, c);
            f = g.fraction;
            const float l2 = B[c] + (B[c + 2] - B[c]) * f;
            const float r2 = B[c + 1] + (B[c + 3] - B[c + 1]) * f;
            const float e = g.envelope;
            // This is half of the smooth step 3 e^2 - 2 e^3, which makes up for adding two reads:
            // 0.5 at e = 1 and 0.25 at e = 0.5.
            const float w = e * e * (1.5f - e);
            left += (l1 + l2) * w * g.gainL;
            right += (r1 + r2) * w * g.gainR;
            halfStep(g, c);
            g.position = c;
        }
        // The high cut runs first and the low cut follows its result. Their difference is the wet
        // signal and, one frame later, the feedback.
        m_hL += (left + 1e-8f - m_hL) * m_highCut;
        m_lL += (m_hL - m_lL) * m_lowCut;
        m_hR += (right + 1e-8f - m_hR) * m_highCut;
        m_lR += (m_hR - m_lR) * m_lowCut;
        outL[n] = (m_hL - m_lL) * m_wet + xL * m_dry;
        outR[n] = (m_hR - m_lR) * m_wet + xR * m_dry;
    }
    Effects::endBlock(*this, flags, outputs, 2, offset, frames);
}

} // namespace Vesk::Z6
