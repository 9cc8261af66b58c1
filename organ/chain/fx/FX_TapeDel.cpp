/*
 * Two delay effects over a mono ring whose write index counts down, so the entry d places above it
 * was written d frames ago. Each class describes its parameters in slotList, whose laws turn the
 * knob values into coefficients, delays and head positions. The tape delay reads four heads and
 * feeds two of them back through filters, a level follower and a wow ring. The grain delay
 * crossfades two moving readers and picks settings for a new one whenever the fade runs out. In
 * both, init must set the rate and line length before applyAll, because the laws use them, and
 * process leaves early while the line is empty.
 */
#include "organ/chain/fx/FX_TapeDel.h"

#include "organ/chain/fx/FX_SlotTexts.h"
#include "organ/voice/TempoDivisions.h"

#include <cmath>
#include <cstdio>

namespace organ {

using fxblocks::down;

namespace {

const char* const kSyncStates[2] = {"OFF", "ON"};

// "Rnd" / "Alt" style texts of the grain modulations.
const char* sideName(float v, const char* upper, const char* lower) { return v >= 0.5f ? upper : lower; }

} // namespace

// ---------------------------------------------------------------------------------------
// FX_TapeDel

const FX_TapeDel::Slots& FX_TapeDel::slotList()
{
    // The head positions are fractions of the base, so they have to be worked out again after it,
    // in this order.
    constexpr auto base = [](FX_TapeDel& m, float) {
        m.setBase();
        m.recomputeHeads();
    };
    constexpr auto heads = [](FX_TapeDel& m, float) { m.recomputeHeads(); };
    constexpr auto headText = [](const FX_TapeDel&, float v, char* text) {
        std::snprintf(text, kTextCapacity, "%.1f %%", static_cast<double>(87.5f * v + 12.5f));
    };
    static constexpr Slots kSlots{
        "Tape Delay",
        Param(Mix, nullptr, FXKindMix, 0.5f)
            .storedOnly("read at every block: the wet gain (1 + age^2) v / 4, the dry 1 - v^2"),
        Param(Sync, nullptr, FXKindSync, 0.0f)
            .law([](FX_TapeDel& m, float v) {
                // The switch is stored first because setBase reads m_sync to choose between beats
                // and seconds.
                m.m_sync = v > 0.5f;
                m.setBase();
                m.recomputeHeads();
            })
            .appliedChoice([](const FX_TapeDel& m, float) { return m.m_sync ? 1 : 0; }, kSyncStates),
        Param(Time, "Delay", FXKindDelay, 0.5f)
            .law(base)
            .text([](const FX_TapeDel& m, float v, char* text) {
                // setBase passes the same 1 - v to the division table, so the name shown and the
                // delay played belong to one division. Change both together.
                if (m.m_sync)
                    tempoDivisionName(text, 1.0f - v);
                else
                    std::snprintf(text, kTextCapacity, "%.3f s", static_cast<double>(m.m_base / m.sampleRate));
            })
            .applied([](const FX_TapeDel& m, float) { return m.m_sync ? kOwnCurve : m.headSpan() / m.sampleRate; })
            .ownCurve("while synced the text shows a note length, the heads share that many beats"),
        Param(Feedback, nullptr, FXKindFeedback, 0.5f)
            .law([](FX_TapeDel& m, float v) { m.m_feedback = 0.25f * v * v; })
            .ownCurve("shows 100 v %, heads 3 and 4 feed back 0.25 v^2 (1 + age^2) over the saturating level: "
                      "-18 dB in the middle with no age"),
        Param(Vintage, "Vintage", FXKindNone, 0.0f)
            .law([](FX_TapeDel& m, float v) {
                m.m_age = v;
                // At v = 0 the exponential is exactly 1 and this is exactly 0, which process tests
                // for to choose the release branch of the low cut.
                m.m_kA = 1.0f - std::exp(-5000.0f * v / m.sampleRate);
                // The exponent runs from -57000 / rate to -7000 / rate, so it stays negative and
                // the coefficient stays between 0 and 1.
                m.m_kB = 1.0f - std::exp((50000.0f * v - 57000.0f) / m.sampleRate);
                m.m_kLevel = 1.0f - std::exp(-std::exp(6.9f * v) / m.sampleRate);
                // m_wowMax is in frames and must be set for the current rate before this law runs.
                // At 44100 Hz it is about 57.3, so full age gives a swing of about 1.15 frames.
                m.m_wowAmount = v * m.m_wowMax * 0.02f;
            })
            .ownCurve("shows 100 v %, ages the loop: a low cut at 5000 v / 2 pi Hz, a high cut falling from "
                      "9.1 kHz to 1.1 kHz, wow of 26 v us, the saturating level's follower at exp(6.9 v) per "
                      "second and the wet gain 1 + v^2"),
        Param(Head1, "Head 1", FXKindNone, 0.0f).law(heads).text(headText).applied([](const FX_TapeDel& m, float) {
            return m.headPercent(0);
        }),
        Param(Head2, "Head 2", FXKindNone, 0.0f).law(heads).text(headText).applied([](const FX_TapeDel& m, float) {
            return m.headPercent(1);
        }),
        Param(Head3, "Head 3", FXKindNone, 0.0f).law(heads).text(headText).applied([](const FX_TapeDel& m, float) {
            return m.headPercent(2);
        }),
        Param(Head4, "Head 4", FXKindNone, 0.0f).law(heads).text(headText).applied([](const FX_TapeDel& m, float) {
            return m.headPercent(3);
        }),
        // 0: heads 3 and 4 both in the middle; 1: head 4 left, head 3 right.
        Param(Pan34, "Pan 3+4", FXKindNone, 0.0f).law(heads).applied([](const FX_TapeDel& m, float) {
            // Undoes recomputeHeads' m_pan = 0.5 - 0.5 v, so the value comes out as 100 v: a
            // stored pan of 0.25 reads 50.
            return 100.0f * (1.0f - 2.0f * m.m_pan);
        }),
        Param(Vol34, "Vol 3+4", FXKindNone, 0.0f)
            .law(heads)
            .ownCurve("shows 100 v %, heads 3 and 4 play at 2 v^2 of heads 1 and 2: -6 dB in the middle, "
                      "+6 dB at 1"),
    };
    return kSlots;
}

void FX_TapeDel::setBase()
{
    const float v = paramValue[Time];
    // Kept as a member so that setTempo can rebuild a synced base without looking the division up
    // again.
    m_beatsPerCycle = 1.0f / tempoDivisionRate(1.0f - v);
    // The free law is quadratic for finer control of short delays: 0.05 s at 0, 0.7875 s at 0.5
    // and 3 s at 1, which fits the 3.01 s line that init makes.
    m_base = m_sync ? m_samplesPerBeat * m_beatsPerCycle : (2.95f * v * v + 0.05f) * sampleRate;
}

float FX_TapeDel::headSpan() const
{
    // Before init the length is 0 and there is nothing to fit into. The span is then 0, which puts
    // the heads at 0 and makes headPercent answer kOwnCurve.
    return m_length >= 2 ? fxblocks::halveInto(m_base, static_cast<float>(m_length - 1)) : 0.0f;
}

float FX_TapeDel::headPercent(int32_t head) const
{
    const float b = headSpan();
    // Uses the whole-frame position actually played, not the knob, and the test on b keeps an
    // empty span out of the division.
    return b > 0.0f ? 100.0f * static_cast<float>(m_heads[head & 3]) / b : kOwnCurve;
}

void FX_TapeDel::recomputeHeads()
{
    const float b = headSpan();
    for (int32_t h = 0; h < 4; ++h) {
        // Relies on Head1 to Head4 being consecutive slots. With a span of 34728.75 frames a knob
        // at 0 gives 4341.09, cut to 4341, and a knob at 1 gives 34728.
        const int32_t d = static_cast<int32_t>((0.875f * paramValue[Head1 + h] + 0.125f) * b);
        // The inner max keeps the upper limit at 0 while the line has no length, so the index
        // cannot become -1.
        m_heads[h] = std::min(std::max(d, 0), std::max(m_length - 1, 0));
    }
    m_pan = 0.5f - 0.5f * paramValue[Pan34];
    m_volume = 2.0f * paramValue[Vol34] * paramValue[Vol34];
}

void FX_TapeDel::setTempo(float, float quarterNotesPerSample)
{
    m_samplesPerBeat = fxblocks::samplesPerBeat(quarterNotesPerSample, m_samplesPerBeat);
    // A free-running base does not depend on tempo, so the heads stay put. The beat length above
    // is stored either way, ready for setBase when Sync is switched on.
    if (m_sync) {
        m_base = m_samplesPerBeat * m_beatsPerCycle;
        recomputeHeads();
    }
}

void FX_TapeDel::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    m_write = 0;
    m_stateA = m_stateB = 0.0f;
    m_lowCutRelease = Vesk::Z6::perSampleStep(fxblocks::InputConditioning::kRelease, sampleRate);
    m_level = 1.0f;
    // With the write index at 0 the very first frame wraps the wow ring, so a glide step is drawn
    // at once instead of after 256 frames.
    m_wowWrite = m_wowIndex = 0;
    m_wowFraction = 0.0f;
    m_wowStep = 0.0f;
    fxblocks::sizeAndClear(m_wow, kWowLength + 2);
    m_wowMax = sampleRate * 0.0013f;
    m_length = std::max(static_cast<int32_t>(sampleRate * 3.01f), 2);
    fxblocks::sizeAndClear(m_line, m_length);
    // Runs after the rate, m_wowMax and m_length are set: the Vintage law reads the first two and
    // the head positions need the length.
    applyAll();
    for (auto& head : m_headReads) {
        head.setRate(sampleRate);
        head.rest();
    }
}

void FX_TapeDel::process(float* buffer, int32_t frames, double, bool* silent)
{
    // Before the first init there is no loop to play.
    if (m_line.empty() || m_wow.empty() || !buffer || frames <= 0)
        return;
    // This comes before the next check because that one can leave the method, and the heads would
    // then keep an old fade.
    if (tailIsOver(silent))
        for (auto& head : m_headReads)
            head.rest();
    if (fxblocks::scanTailBegins(*this, silent, frames, m_length))
        return;
    const float m = paramValue[Mix];
    const float age = 1.0f + m_age * m_age;
    const float wet = age * m * 0.25f;
    const float dry = 1.0f - m * m;
    const int32_t L = m_length;
    float* line = m_line.data();
    float* wow = m_wow.data();
    int32_t w = m_write;
    bool fading = false;
    // follow stands on the left of the || so that it runs for all four heads. The other way round,
    // the first fading head would short-circuit the rest and they would miss their new delay.
    for (int32_t h = 0; h < 4; ++h)
        fading = m_headReads[h].follow(m_heads[h]) || fading;
    // Captures w by reference, so the same lambda follows the write index as it moves down each
    // frame.
    const auto at = [&](int32_t delay) { return line[fxblocks::wrap(w + delay, L)]; };
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float xL = frame[0];
        const float xR = frame[1];
        float read[4];
        if (fading) {
            for (int32_t h = 0; h < 4; ++h) {
                m_headReads[h].begin(m_heads[h]);
                read[h] = m_headReads[h].read(at);
                m_headReads[h].end();
            }
        } else {
            for (int32_t h = 0; h < 4; ++h)
                read[h] = line[fxblocks::wrap(w + m_heads[h], L)];
        }
        const float h1 = read[0], h2 = read[1], h3 = read[2], h4 = read[3];
        // P is the left share of heads 3 and 4, and the right side gets the remainder, so the two
        // shares always add up to h3 + h4. At m_pan 0.5 both sides get half; at 0 the left gets h4
        // and the right h3.
        const float P = h4 + (h3 - h4) * m_pan;
        frame[0] = (h2 + m_volume * P) * wet + xL * dry;
        frame[1] = (h1 + m_volume * (h3 + h4 - P)) * wet + xR * dry;

        // A loud loop pushes the level up, so its own feedback falls: the tape saturates.
        const float q = 3.0f * std::fabs(h3 + h4);
        // The level climbs toward q while q is above it and otherwise sinks toward 1. It starts at
        // 1 and moves only part of the way to a target of at least 1, so the division below has a
        // divisor of 1 or more. For h3 + h4 = 0.8, q is 2.4 and the level heads for 2.4.
        const float target = q > m_level ? q : 1.0f;
        m_level -= (m_level - target) * m_kLevel;
        const float fb = (h3 + h4) * age * m_feedback / m_level;

        const float u = xL + xR + fb - m_stateA;
        if (m_kA != 0.0f)
            m_stateA += m_kA * u;
        else
            m_stateA -= m_lowCutRelease * m_stateA;
        m_stateB += m_kB * (u + fb - m_stateB);

        wow[m_wowWrite] = m_stateB;
        if (--m_wowWrite < 0) {
            m_wowWrite = kWowLength - 1;
            // Entry 256 repeats entry 0, so interpolating from index 255 can read index + 1
            // without wrapping. It is refreshed here, just after entry 0 was written.
            wow[kWowLength] = wow[0];
            const float pos = static_cast<float>(m_wowIndex) + m_wowFraction;
            // At this moment the newest entry is at 0, so pos measures how far the reader lags. A
            // draw of 16384 leaves it where it is, and other draws move it by a share of
            // m_wowAmount.
            float aim = (static_cast<float>(m_random.next()) / 16384.0f - 1.0f) * m_wowAmount + pos;
            // The position is stepped before it is read, so 1 is the lowest aim that lands on the
            // newest entry rather than ahead of it.
            aim = std::min(std::max(aim, 1.0f), m_wowMax);
            // The -1 keeps pace with the descending writer and the rest spreads the change over
            // one turn of the ring. From 20 to 20.5 the step is 0.5 / 256 - 1, about -0.998, and
            // after 256 frames the reader is at 20.5.
            m_wowStep = (aim - pos) / static_cast<float>(kWowLength) - 1.0f;
        }
        m_wowFraction += m_wowStep;
        // The step is usually close to -1, so the fraction normally borrows one index per frame.
        // These two loops bring it back to 0 up to 1 and wrap the index within the ring.
        while (m_wowFraction < 0.0f) {
            m_wowFraction += 1.0f;
            m_wowIndex = m_wowIndex > 0 ? m_wowIndex - 1 : kWowLength - 1;
        }
        while (m_wowFraction >= 1.0f) {
            m_wowFraction -= 1.0f;
            m_wowIndex = m_wowIndex < kWowLength - 1 ? m_wowIndex + 1 : 0;
        }
        // The line receives the signal after the wow, so every head and the feedback share one
        // wobble, and each pass round the loop adds more.
        line[w] = wow[m_wowIndex] + (wow[m_wowIndex + 1] - wow[m_wowIndex]) * m_wowFraction;
        w = down(w, L);
    }
    m_write = w;
    fxblocks::flush(m_stateA);
    fxblocks::flush(m_stateB);
    fxblocks::scanTailEnds(*this, silent, buffer, frames, m_length);
}

// ---------------------------------------------------------------------------------------
// FX_GrainDel

const FX_GrainDel::Slots& FX_GrainDel::slotList()
{
    constexpr auto delay = [](FX_GrainDel& m, float) { m.setDelay(); };
    constexpr const char* atGrain = "read when a grain starts";
    static constexpr Slots kSlots{
        "Grain Delay",
        Param(Mix, nullptr, FXKindMix, 0.5f).storedOnly("read at every block: the wet gain 2 v - v^2, the dry 1 - v^2"),
        Param(Sync, nullptr, FXKindSync, 0.0f)
            .law(delay)
            .appliedChoice([](const FX_GrainDel& m, float) { return m.paramValue[Sync] > 0.5f ? 1 : 0; }, kSyncStates),
        Param(Time, "Delay", FXKindDelay, 0.5f)
            .law(delay)
            .text([](const FX_GrainDel& m, float v, char* text) {
                if (m.paramValue[Sync] > 0.5f)
                    tempoDivisionName(text, 1.0f - v);
                else
                    std::snprintf(text, kTextCapacity, "%.0f ms", 1000.0 * static_cast<double>(m.m_delay));
            })
            .applied(
                [](const FX_GrainDel& m, float) { return m.paramValue[Sync] > 0.5f ? kOwnCurve : 1000.0f * m.m_delay; })
            .ownCurve("while synced the text shows a note length, the grains start that far back, halved "
                      "until it fits a second"),
        Param(Feedback, nullptr, FXKindFeedback, 0.5f)
            .law([](FX_GrainDel& m, float v) { m.m_feedback = 0.999f * v; })
            .ownCurve("shows 100 v %, the grains feed back 99.9 v %: 0.1 point less at 1"),
        Param(Grain, "Grain", FXKindNone, 0.5f)
            .text([](const FX_GrainDel& m, float v, char* text) {
                // startGrain applies this same test to choose its grain length, so the two must
                // change together. Otherwise the length runs exponentially: 2 ms at 0, 20 ms at
                // 0.5 and 200 ms at 1.
                if (v < 0.01f && m.m_link)
                    std::snprintf(text, kTextCapacity, "Keytrack");
                else
                    std::snprintf(text, kTextCapacity, "%.1f ms", std::exp(4.60517 * static_cast<double>(v) + 0.69315));
            })
            .storedOnly(atGrain),
        Param(Pitch, "Pitch", FXKindNone, 0.75f)
            .text([](const FX_GrainDel&, double v, char* text) { fxtext::print(text, "%+.1f %%", 400.0 * v - 200.0); })
            .storedOnly(atGrain),
        Param(PitMod1, "Pit Mod1", FXKindNone, 0.5f)
            .text([](const FX_GrainDel&, float v, char* text) {
                // Squaring the distance from the middle gives fine control near zero depth, and
                // the side of the middle picks the source. At either end this is 100 %, matching
                // the swing of 1 in step that startGrain allows.
                const double dv = v;
                std::snprintf(text, kTextCapacity, "%s %.1f%%", sideName(v, "Rnd", "Alt"),
                              400.0 * (dv - 0.5) * (dv - 0.5));
            })
            .storedOnly(atGrain),
        Param(PitMod2, "Pit Mod2", FXKindNone, 0.5f)
            .text([](const FX_GrainDel&, float v, char* text) {
                const double dv = v;
                std::snprintf(text, kTextCapacity, "%s %.1f%%", sideName(v, "LFO", "Env"),
                              400.0 * (dv - 0.5) * (dv - 0.5));
            })
            .storedOnly(atGrain),
        Param(PM2Rate, "PM2 Rate", FXKindRate, 0.5f)
            .law([](FX_GrainDel& m, float v) {
                // Phase per frame: the rate is 0.05 Hz at 0, 1 Hz at 0.5 and 20 Hz at 1, divided
                // by the sample rate.
                m.m_lfoStep = std::exp(5.991464f * v - 2.995732f) / m.sampleRate;
                const float u = 1.0f - v;
                m.m_envelopeCoefficient = 1.0f - std::exp((-10.0f - 5000.0f * u * u) / m.sampleRate);
            })
            // The LFO's rate in Hz, its period in seconds at and below the middle; the same
            // law sets Pit Mod2's envelope follower to 10 + 5000 (1 - v)^2 per second.
            .applied([](const FX_GrainDel& m, float v) {
                const float hertz = m.m_lfoStep * m.sampleRate;
                return v > 0.5f ? hertz : 1.0f / hertz;
            }),
        Param(DelMod, "Del Mod", FXKindNone, 0.5f)
            .text([](const FX_GrainDel&, float v, char* text) {
                // The figure is the largest extra delay: 499 ms at either end, the same as 1.996
                // d^2 seconds in startGrain. The modulation only lengthens the delay.
                const double dv = v;
                std::snprintf(text, kTextCapacity, "%s %.1fms", sideName(v, "Rnd", "Alt"),
                              1996.0 * (dv - 0.5) * (dv - 0.5));
            })
            .storedOnly(atGrain),
        Param(PanMod, "Pan Mod", FXKindNone, 0.5f)
            .text([](const FX_GrainDel&, float v, char* text) {
                std::snprintf(text, kTextCapacity, "%s %.1f%%", sideName(v, "Rnd", "Alt"),
                              std::fabs(200.0 * static_cast<double>(v) - 100.0));
            })
            .storedOnly(atGrain),
    };
    return kSlots;
}

void FX_GrainDel::setDelay()
{
    const float v = paramValue[Time];
    if (paramValue[Sync] > 0.5f)
        m_delay = fxblocks::halveInto(m_secondsPerBeat / tempoDivisionRate(1.0f - v), 1.0f);
    else
        m_delay = 0.999f * v * v + 0.001f;
}

void FX_GrainDel::setTempo(float beatsPerMinute, float)
{
    // A zero, negative, infinite or NaN tempo keeps the previous beat length.
    if (beatsPerMinute > 0.0f && std::isfinite(beatsPerMinute))
        m_secondsPerBeat = 60.0f / beatsPerMinute;
    setDelay();
}

void FX_GrainDel::init(float rate)
{
    if (rate > 0.0f) {
        sampleRate = rate;
        samplePeriod = 1.0f / rate;
    }
    m_alternate = false;
    m_write = 0;
    m_a = GrainHead();
    m_b = GrainHead();
    m_fade = m_fadeStep = -1.0f; // a grain starts at the first frame
    m_highLeft = m_highRight = 0.0f;
    m_lfoPhase = m_envelope = 0.0f;
    m_highCoefficient = 20.0f / sampleRate;
    m_length = std::max(static_cast<int32_t>(sampleRate * 3.0f), 2);
    // The spare entries past the ring let read fetch index + 1 at the last position; process keeps
    // entry m_length equal to entry 0.
    fxblocks::sizeAndClear(m_line, m_length + 4);
    applyAll();
}

float FX_GrainDel::read(float position) const
{
    const float L = static_cast<float>(m_length);
    // Folds positions outside 0 up to 4 L back into the line. Those inside are brought down by at
    // most three subtractions below, after the fraction has been taken.
    if (!(position >= 0.0f) || position >= 4.0f * L)
        position = std::fmod(std::fabs(position), L);
    int32_t i = static_cast<int32_t>(position);
    const float f = position - static_cast<float>(i);
    while (i >= m_length)
        i -= m_length;
    return m_line[static_cast<size_t>(i)] + (m_line[static_cast<size_t>(i) + 1] - m_line[static_cast<size_t>(i)]) * f;
}

void FX_GrainDel::startGrain()
{
    m_fade = 1.0f;
    const float g = paramValue[Grain];
    const bool linked = m_link != nullptr;
    if (g < 0.01f && linked) {
        // One period of the held note per grain; with no note the length stays.
        const float n = *m_link;
        // *m_link acts as the natural log of a pitch ratio to 16.35 Hz. For n = ln 2 the pitch is
        // 32.7 Hz, so at 44100 Hz the fade takes about 1348 frames.
        if (n > -9.0f && std::isfinite(n))
            m_fadeStep = -16.351599f * std::exp(n) / sampleRate;
    } else {
        // The exponential is the length in ms. At g = 0.5 and 44100 Hz it is 20 ms, so the fade
        // falls by 1 / 882 per frame.
        m_fadeStep = -999.99994f / (std::exp(4.60517f * g + 0.69315f) * sampleRate);
    }
    // The old grain is copied before m_a is overwritten and plays on with its own step and pan.
    // Its weight was reaching 1 as m_a and starts at 1 as m_b, so the handover makes no jump.
    m_b = m_a;
    m_alternate = !m_alternate;
    const float flag = m_alternate ? 1.0f : 0.0f;
    // Above the middle each call draws a new random number, so the modulations vary independently.
    // Otherwise they share one flag that flips between 0 and 1 from grain to grain, so they
    // alternate together.
    auto choice = [&](int32_t slot) {
        return paramValue[slot] > 0.5f ? static_cast<float>(m_random.next()) / 32768.0f : flag;
    };

    const float o = paramValue[PitMod1] - 0.5f;
    // Step is the reader's movement in line entries per frame, and the writer moves by -1. Pitch
    // 0.75 gives -1, the original speed; 0.5 gives 0, a standstill; 1 gives -2, double speed;
    // below 0.5 the grain runs backwards.
    float step = 2.0f - (8.0f * o * o * (choice(PitMod1) - 0.5f) + 4.0f * paramValue[Pitch]);
    const float q = paramValue[PitMod2] - 0.5f;
    // The LFO phase (0..1) is taken as the angle in radians as it stands.
    const float mod = q > 0.0f ? std::sin(m_lfoPhase) : 2.0f * m_envelope;
    step -= 4.0f * q * q * mod;
    step = std::min(std::max(step, -2.0f), 2.0f);
    m_a.step = step;

    const float d = paramValue[DelMod] - 0.5f;
    float D = (1.996f * d * d * choice(DelMod) + m_delay) * sampleRate;
    if (m_fadeStep != 0.0f && D + step / m_fadeStep < 0.0f)
        D = -step / m_fadeStep; // a forward-running grain may not pass the writer
    // Long key-tracked grains can start further back than the line; keep the start inside it.
    D = std::fmod(std::max(D, 0.0f), static_cast<float>(m_length));
    // The sum may reach almost twice the line length; read folds it back.
    m_a.position = static_cast<float>(m_write) + D;

    const float e = paramValue[PanMod] - 0.5f;
    // Unlike the other depths this one keeps its sign. In alternation at v = 0 the pan is 0 (left)
    // for flag 1 and 1 (right) for flag 0.
    m_a.pan = 2.0f * e * (choice(PanMod) - 0.5f) + 0.5f;
}

void FX_GrainDel::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_line.empty() || !buffer || frames <= 0)
        return;
    if (fxblocks::scanTailBegins(*this, silent, frames, m_length))
        return;
    const float m = paramValue[Mix];
    const float wet = 2.0f * m - m * m;
    const float dry = 1.0f - m * m;
    const int32_t L = m_length;
    const float Lf = static_cast<float>(L);
    float* line = m_line.data();
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float xL = frame[0];
        const float xR = frame[1];
        m_envelope += m_envelopeCoefficient * (std::fabs(xL + xR) - m_envelope);
        m_lfoPhase += m_lfoStep;
        m_lfoPhase -= std::floor(m_lfoPhase);
        // The fade advances before the grains are read, so a new grain is in place for this very
        // frame and picks up the envelope and LFO phase just updated.
        m_fade += m_fadeStep;
        if (m_fade <= 0.0f)
            startGrain();

        // The newer grain weighs 1 - fade^2 and the older fade^2, which always add up to 1. The
        // wet gain is applied here, ahead of the feedback, so Mix also scales what returns to the
        // line: at Mix 0 nothing feeds back.
        const float c2 = m_fade * m_fade;
        const float sa = read(m_a.position) * (1.0f - c2) * wet;
        const float sb = read(m_b.position) * c2 * wet;
        const float right = sa * m_a.pan + sb * m_b.pan;
        const float left = sa * (1.0f - m_a.pan) + sb * (1.0f - m_b.pan);
        for (GrainHead* g : {&m_a, &m_b}) {
            g->position += g->step;
            // A step is at least -2 and the line has at least 2 entries, so adding the length once
            // is enough. Positions beyond the top are left for read to fold.
            if (g->position < 0.0f)
                g->position += Lf;
        }

        // Subtracting a slow follower, 20 per second or about 3.2 Hz, removes DC. It sits inside
        // the feedback path, so an offset cannot build up from grain to grain.
        const float hL = left - m_highLeft;
        m_highLeft += m_highCoefficient * hL;
        const float hR = right - m_highRight;
        m_highRight += m_highCoefficient * hR;

        line[m_write] = (hL + hR) * m_feedback + xL + xR;
        if (m_write == 0) {
            // Refreshes the mirror entry whenever entry 0 changes; without it, interpolation
            // across the end of the ring would use an old sample and click.
            line[L] = line[0];
            m_write = L - 1;
        } else {
            --m_write;
        }
        frame[0] = xL * dry + hL;
        frame[1] = xR * dry + hR;
    }
    // The follower decays exponentially, so after the input stops it would linger at ever smaller
    // values; below this it is set to zero.
    if (m_envelope < 1e-8f)
        m_envelope = 0.0f;
    fxblocks::flush(m_highLeft);
    fxblocks::flush(m_highRight);
    fxblocks::scanTailEnds(*this, silent, buffer, frames, m_length);
}

} // namespace organ
