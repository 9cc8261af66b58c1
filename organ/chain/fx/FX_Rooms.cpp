/*
 * Four effects build early reflections, dense rooms and a gated reverb from allpass sections and
 * delay lines, and mix them into an interleaved stereo buffer. The slot laws turn knob values into
 * delays, gains and filter coefficients with the help of the sample rate, so init stores the rate
 * before it applies them. After that, process filters the input, runs it through the sections,
 * blends the result with the dry signal and keeps the write positions and filter states for the
 * next block. Write positions run downward, so older samples lie at higher indices.
 */
#include "organ/chain/fx/FX_Rooms.h"

#include "engine/core/dsp/VoicedRate.h"

#include <cmath>
#include <cstdio>

namespace organ {

namespace {

// The rooms' base delay in samples for the Time value v: up to 25 ms, plus the shortest
// distance, 10 samples as voiced at 44.1 and 48 kHz; fixed in samples it was half as long at
// 96 kHz, which moved the reflections' comb and the balance between the sides.
float roomBase(float v, float rate)
{
    const auto shortest = static_cast<int32_t>(std::lround(10.0f / Vesk::Z6::voicedRateRatio(rate)));
    // The product is cut to whole samples before the shortest distance is added, so Time 0 still
    // leaves that distance. At 48 kHz a Time of 0.5 gives 0.025 * 48000 * 0.25 = 300, plus 10, so
    // 310 samples.
    return static_cast<float>(static_cast<int32_t>(0.025f * rate * v * v) + shortest);
}

} // namespace

using fxblocks::AllpassChain;
using fxblocks::cubicCoefficient;
using fxblocks::down;
using fxblocks::wrap;

namespace {

// Keeps the previous rate when the new one is zero, negative or not a number. The slot laws divide
// by sampleRate, so it has to stay positive, and samplePeriod is renewed along with it to remain
// its reciprocal.
void storeRate(FX& fx, float rate)
{
    if (rate > 0.0f) {
        fx.sampleRate = rate;
        fx.samplePeriod = 1.0f / rate;
    }
}

constexpr const char* kInputLowCut = "shows 100 v %, the input's low cut is a one-pole at 2000 v / 2 pi Hz: 159 Hz in "
                                     "the middle, 318 Hz at 1";
constexpr const char* kInputHighCut = "shows 100 (1 - v) %, the input's high cut is a one-pole at (10000 + 90000 v^3) "
                                      "/ 2 pi Hz: 1.6 kHz at 0, 7.6 kHz at the default 0.75, 15.9 kHz at 1";

// "%.0f ms" of 250 v^2: the Time text of the short rooms.
void shortTimeText(float v, char* text)
{
    std::snprintf(text, FX::kTextCapacity, "%.0f ms", static_cast<double>(250.0f * v * v));
}

} // namespace

// ---------------------------------------------------------------------------------------
// FX_EarlyRef and FX_Overheads

const FX_EarlyRef::Slots& FX_EarlyRef::slotList()
{
    static constexpr Slots kSlots{
        "Early Reflections",
        Param(Mix, nullptr, FXKindMix, 0.5f).storedOnly("read at every block: the share of the reflections"),
        Param(Time, "Time", FXKindRate, 0.5f)
            .law([](FX_EarlyRef& m, float v) {
                m.m_base = roomBase(v, m.sampleRate);
                // Longer sections get a smaller gain, 0.9 at Time 0 and 0.5 at 1. It stays below 1
                // over the whole range, which an allpass needs for its echoes to die away.
                m.m_gain = 0.9f - 0.4f * v;
            })
            .text([](const FX_EarlyRef&, float v, char* text) { shortTimeText(v, text); })
            .ownCurve("shows 250 v^2 ms, the longest section delays 25 v^2 ms in whole samples plus 10 samples "
                      "at the voiced rate (25.2 ms at 1 for the 250 shown); the sections' gain falls as 0.9 - 0.4 v"),
        Param(LowEQ, "Low EQ", FXKindDepth, 0.5f)
            .law([](FX_EarlyRef& m, float v) { m.m_kLo = 2000.0f * v / m.sampleRate; })
            .ownCurve(kInputLowCut),
        Param(HighEQ, "High EQ", FXKindHFDamp, 0.75f)
            .law([](FX_EarlyRef& m, float v) { m.m_kHi = cubicCoefficient(10000.0f, 90000.0f, v, m.sampleRate); })
            .ownCurve(kInputHighCut),
    };
    return kSlots;
}

namespace {

// Each section takes a fixed share of the base, cut to whole samples: a base of 310 gives 116, 87,
// 226, 310 and 283. The uneven shares keep the echoes of the sections from falling together.
int32_t earlyDelay(int32_t section, float base)
{
    static constexpr float kFactors[5] = {0.3747f, 0.2823f, 0.7309f, 1.0f, 0.913f};
    return static_cast<int32_t>(kFactors[section % 5] * base);
}

// Derives eight lengths from the base e and the ratio r, each group starting from the one before.
// With e = 1210 and r = 0.75 they are 1210, 907, 653, 490, 296, 222, 151 and 113 samples; with r
// above 1 most of them grow along the row instead. The mask keeps the index inside the table.
int32_t overheadDelayOf(int32_t section, float e, float r)
{
    const float e1 = e * r;
    const float e2 = e1 * (r - 0.03f);
    const float e3 = e2 * r * (r * 0.807f);
    const float e4 = e3 * r * (r - 0.07f);
    const float d[8] = {e, e1, e2, e2 * r, e3, e3 * r, e4, r * e4};
    return static_cast<int32_t>(d[section & 7]);
}

} // namespace

// The rate has to be stored first, because the buffer size, the input filter and the laws run by
// applyAll depend on it.
void FX_EarlyRef::init(float rate)
{
    storeRate(*this, rate);
    // At 48 kHz the buffer has 9600 frames, while the five longest delays add up to 3992, so the
    // sections share one buffer side by side.
    m_length = std::max(static_cast<int32_t>(0.2f * sampleRate), 1);
    fxblocks::sizeAndClear(m_buffer, m_length);
    m_write = 0;
    m_input.reset(sampleRate);
    applyAll();
    // Each section's region holds its delay at the longest Time.
    int32_t longest[5];
    for (int32_t j = 0; j < 5; ++j)
        longest[j] = earlyDelay(j, roomBase(1.0f, sampleRate));
    m_sections.layout(0, longest, 5);
    m_reading.setRate(sampleRate);
    m_reading.rest();
    // Starts from the target that applyAll has just set, so the first block has no glide to make.
    m_gainInUse = m_gain;
}

int32_t FX_EarlyRef::sectionDelay(int32_t section) const { return earlyDelay(section, m_base); }

// Both this class and the overheads pass their targets through here once per block. The result
// tells the caller whether the reads are moving to new delays, in which case each frame has to be
// bracketed by begin and end on m_reading.
bool FX_EarlyRef::takeSections(const int32_t* delays, const float* gains, int32_t n)
{
    for (int32_t j = 0; j < n; ++j) {
        // The fit holds a delay inside the region laid out for its section in init, so that a read
        // cannot run into the neighbouring section's samples.
        m_delays.d[j] = m_sections.fit(j, delays[j]);
        m_sections.gain[j] = gains[j];
    }
    return m_reading.follow(m_delays);
}

// Sums the input to mono, sends it through three sections in series and then splits it into two
// parallel ones, whose different lengths make the left and right outputs differ. An unsized
// buffer, a null pointer or an empty block returns before any state changes.
void FX_EarlyRef::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_buffer.empty() || !buffer || frames <= 0)
        return;
    // With no tail left to hear, a gain change needs no smoothing, so the gain jumps to its target
    // and the glide below becomes zero.
    if (tailIsOver(silent)) {
        m_reading.rest();
        m_gainInUse = m_gain;
    }
    if (tailHasRunOut(silent, frames))
        return;
    int32_t delays[5];
    for (int32_t j = 0; j < 5; ++j)
        delays[j] = sectionDelay(j);
    const float g = m_gain;
    // The first two sections run at five sixths of the common gain: at Time 0.5 the gain is 0.7,
    // and they get about 0.583. The glide in the loop repeats the same proportion and has to be
    // changed together with this line.
    const float gains[5] = {0.83333f * g, 0.83333f * g, g, g, g};
    const bool fading = takeSections(delays, gains, 5);
    const float from = m_gainInUse, glide = (g - from) / static_cast<float>(frames);
    m_gainInUse = g;
    // A reference, so that the gains written frame by frame below reach the running chain. A copy
    // would keep the block's final gains from takeSections and skip the glide.
    const fxblocks::AllpassRegions& chain = m_sections;
    const float m = paramValue[Mix];
    float* line = m_buffer.data();
    int32_t w = m_write;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float d = m_input.run(frame[0] + frame[1], m_kHi, m_kLo);
        if (glide != 0.0f) {
            // The last frame takes the target itself, so rounding leaves no remainder for the next
            // block. Going from 0.9 to 0.5 over four frames gives 0.8, 0.7, 0.6 and 0.5.
            const float h = k + 1 < frames ? from + glide * static_cast<float>(k + 1) : g;
            m_sections.gain[0] = m_sections.gain[1] = 0.83333f * h;
            m_sections.gain[2] = m_sections.gain[3] = m_sections.gain[4] = h;
        }
        // One begin and end pair encloses the reads of all sections in a frame, so they move
        // through the fade together.
        if (fading)
            m_reading.begin(m_delays);
        const float B = chain.run(line, m_length, w, d, m_reading, fading, 0, 3);
        const float C = chain.run(line, m_length, w, B, m_reading, fading, 3, 4);
        const float D = chain.run(line, m_length, w, B, m_reading, fading, 4, 5); // fed beside the fourth
        if (fading)
            m_reading.end();
        // A linear crossfade: Mix 0 leaves the dry sample, Mix 1 replaces it with the reflections.
        frame[0] += m * (D - frame[0]);
        frame[1] += m * (C - frame[1]);
        w = down(w, m_length);
    }
    m_write = w;
}

const FX_Overheads::Slots& FX_Overheads::slotList()
{
    static constexpr Slots kSlots{
        "Overheads",
        Param(Mix, nullptr, FXKindMix, 0.5f).storedOnly("read at every block: the share of the overheads"),
        Param(Time, "Time", FXKindRate, 0.5f)
            .law([](FX_Overheads& m, float v) { m.m_base = roomBase(v, m.sampleRate); })
            .text([](const FX_Overheads&, float v, char* text) { shortTimeText(v, text); })
            .ownCurve("shows 250 v^2 ms, the chains' first section delays 25 v^2 ms in whole samples plus 10 "
                      "samples at the voiced rate, the others shrink from it by Room Size"),
        Param(LowEQ, "Low EQ", FXKindDepth, 0.5f)
            .law([](FX_Overheads& m, float v) { m.m_kLo = 4000.0f * v / m.sampleRate; })
            .ownCurve("shows 100 v %, the input's low cut is a one-pole at 4000 v / 2 pi Hz: 318 Hz in the middle, "
                      "637 Hz at 1"),
        Param(HighEQ, "High EQ", FXKindHFDamp, 0.75f)
            .law([](FX_Overheads& m, float v) { m.m_kHi = cubicCoefficient(10000.0f, 90000.0f, v, m.sampleRate); })
            .ownCurve(kInputHighCut),
        Param(Diffusion, "Diffusion", FXKindNone, 0.0f)
            .law([](FX_Overheads& m, float v) { m.m_gain = 0.3f * (v + 1.0f); })
            .ownCurve("shows 100 v %, the allpasses' gain is 0.3 (v + 1): 0.3 at 0, 0.6 at 1"),
        Param(RoomSize, "Room Size", FXKindNone, 0.0f)
            .law([](FX_Overheads& m, float v) { m.m_ratio = 0.4f * v + 0.75f; })
            .ownCurve("shows 100 v %, each section is about 0.4 v + 0.75 of the one before: 0.75 at 0, 1.15 at 1"),
    };
    return kSlots;
}

void FX_Overheads::init(float rate)
{
    storeRate(*this, rate);
    // At 48 kHz this is 24000 frames. The eight delays at full Time and Room Size add up to about
    // 13970, so they fit side by side.
    m_length = std::max(static_cast<int32_t>(0.5f * sampleRate), 1);
    fxblocks::sizeAndClear(m_buffer, m_length);
    m_write = 0;
    m_input.reset(sampleRate);
    applyAll();
    // Each section's region holds its delay at the longest Time and the largest Room Size.
    int32_t longest[8];
    // The smallest ratio is 0.75, so the factors r - 0.03 and r - 0.07 stay positive and every
    // length grows with both base and ratio. The two maxima together therefore give each section's
    // longest delay.
    for (int32_t j = 0; j < 8; ++j)
        longest[j] = overheadDelayOf(j, roomBase(1.0f, sampleRate), 0.4f * 1.0f + 0.75f);
    m_sections.layout(0, longest, 8);
    m_reading.setRate(sampleRate);
    m_reading.rest();
    m_gainInUse = m_gain;
}

int32_t FX_Overheads::overheadDelay(int32_t section) const { return overheadDelayOf(section, m_base, m_ratio); }

// Runs two parallel chains of four sections from the same mono input and tapes each one after its
// third and fourth section. The four taps are then combined with opposite signs into a wide stereo
// pair.
void FX_Overheads::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_buffer.empty() || !buffer || frames <= 0)
        return;
    if (tailIsOver(silent)) {
        m_reading.rest();
        m_gainInUse = m_gain;
    }
    if (tailHasRunOut(silent, frames))
        return;
    int32_t delays[8];
    for (int32_t j = 0; j < 8; ++j)
        delays[j] = overheadDelay(j);
    const float g = m_gain;
    const float gains[8] = {g, g, g, g, g, g, g, g};
    const bool fading = takeSections(delays, gains, 8);
    const float from = m_gainInUse, glide = (g - from) / static_cast<float>(frames);
    m_gainInUse = g;
    const fxblocks::AllpassRegions& chain = m_sections;
    const float m = paramValue[Mix];
    float* line = m_buffer.data();
    int32_t w = m_write;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        // The input is halved here, unlike in the early reflections, so equal left and right
        // samples enter at their own level rather than doubled.
        const float d = m_input.run(0.5f * (frame[0] + frame[1]), m_kHi, m_kLo);
        if (glide != 0.0f)
            std::fill(m_sections.gain, m_sections.gain + 8,
                      k + 1 < frames ? from + glide * static_cast<float>(k + 1) : g);
        if (fading)
            m_reading.begin(m_delays);
        const float I = chain.run(line, m_length, w, d, m_reading, fading, 0, 3);
        const float J = chain.run(line, m_length, w, I, m_reading, fading, 3, 4);
        const float O = chain.run(line, m_length, w, d, m_reading, fading, 4, 7);
        const float Q = chain.run(line, m_length, w, O, m_reading, fading, 7, 8);
        if (fading)
            m_reading.end();
        const float S = 0.5f * (Q - I - (J + O));
        frame[0] += m * (Q - I + S - frame[0]);
        frame[1] += m * (J + O - S - frame[1]);
        w = down(w, m_length);
    }
    m_write = w;
}

// ---------------------------------------------------------------------------------------
// FX_Tullverb

namespace {

// Section lengths per chain, in frames at 48 kHz for a size factor of 1.
constexpr float kTullSections[4][6] = {
    {487, 719, 1069, 1567, 2309, 3407},
    {509, 761, 1123, 1657, 2447, 3607},
    {659, 971, 1433, 2113, 3119, 4603},
    {739, 1093, 1613, 2381, 3511, 5179},
};
// The gains fall along the chain as the sections get longer, and all four chains use the same row.
constexpr float kTullGains[6] = {0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f};

} // namespace

const FX_Tullverb::Slots& FX_Tullverb::slotList()
{
    static constexpr Slots kSlots{
        "Tullverb",
        Param(Mix, nullptr, FXKindMix, 0.5f).storedOnly("read at every block: the share of the reverb"),
        Param(Time, "Time", FXKindRate, 0.5f)
            .law([](FX_Tullverb& m, float v) { m.m_feedback = 0.7f * v; })
            .text([](const FX_Tullverb&, double v, char* text) {
                std::snprintf(text, kTextCapacity, "%.1f sec", 30.0 * v * v * v);
            })
            .ownCurve("shows 30 v^3 s, the chains feed each other back by 0.7 v: the decay follows that gain "
                      "and the rooms' size, not the time shown"),
        Param(PreDel, "Pre Del", FXKindDepth, 0.5f)
            .law([](FX_Tullverb& m, float v) { m.m_preDelay = static_cast<int32_t>(0.25f * m.sampleRate * v * v); })
            .text([](const FX_Tullverb&, double v, char* text) {
                std::snprintf(text, kTextCapacity, "%.1f ms", 250.0 * v * v);
            })
            .ownCurve("shows 250 v^2 ms, delays by the whole samples below it: up to one short (23 us at 44.1 "
                      "kHz)"),
        Param(Damping, "Damping", FXKindHFDamp, 0.0f)
            .law([](FX_Tullverb& m, float v) { m.m_kDamp = cubicCoefficient(10000.0f, 90000.0f, v, m.sampleRate); })
            .ownCurve("shows 100 (1 - v) %, two of the loops' one-pole low-passes stand at (10000 + 90000 v^3) / "
                      "2 pi Hz: 1.6 kHz at 0, 3.4 kHz in the middle, 15.9 kHz at 1"),
        Param(LowEQ, "Low EQ", FXKindNone, 0.5f)
            .law([](FX_Tullverb& m, float v) { m.m_kLo = 2000.0f * v / m.sampleRate; })
            .ownCurve(kInputLowCut),
        Param(HighEQ, "High EQ", FXKindHFDamp, 0.75f)
            .law([](FX_Tullverb& m, float v) { m.m_kHi = cubicCoefficient(10000.0f, 90000.0f, v, m.sampleRate); })
            .ownCurve(kInputHighCut),
        // A moving Size waits until it has rested this long before the rooms change size.
        Param(Size, "Size", FXKindNone, 0.0f)
            .law([](FX_Tullverb& m, float) { m.m_hold = static_cast<int32_t>(0.2f * m.sampleRate); })
            .ownCurve("shows 100 v %, the chains' sections scale by 0.9 v + 0.1, taken up once Size has rested "
                      "200 ms"),
        Param(Shape, "Shape", FXKindNone, 0.0f)
            .storedOnly("read at every block: the late outputs weigh 2 v - v^2, the early taps 1 - v^2"),
    };
    return kSlots;
}

void FX_Tullverb::init(float rate)
{
    storeRate(*this, rate);
    // The fourth chain is the longest: its sections add up to 14516 frames at 48 kHz and full
    // size, against 15840 here. Longer table entries or a larger size factor would need a longer
    // buffer.
    m_length = std::max(static_cast<int32_t>(0.33f * sampleRate), 1);
    fxblocks::sizeAndClear(m_history, 2 * m_length);
    for (auto& chain : m_chains)
        fxblocks::sizeAndClear(chain, m_length);
    m_write = 0;
    m_inputLeft.reset(sampleRate);
    m_inputRight.reset(sampleRate);
    m_f1 = m_f2 = m_e3 = m_e4 = 0.0f;
    applyAll();
    m_preRead.setRate(sampleRate);
    m_preRead.rest();
    // This has to follow applyAll, because Size's law has just set the hold to 200 ms there.
    m_hold = 0;
    m_ran = false;
}

// Each block lays out four chains of six allpasses for the current size and runs them as a
// feedback network. The layouts are local and rebuilt every time; the sound itself lives on in
// m_chains, the history and the four stored outputs.
void FX_Tullverb::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_chains[3].empty() || !buffer || frames <= 0)
        return;
    if (tailIsOver(silent)) {
        m_hold = 0; // nothing to wait for in silence: the rooms take a new size at once
        m_preRead.rest();
    }
    // A true result ends the block here, so scanTailEnds at the bottom runs just for blocks that
    // went through the chains.
    if (fxblocks::scanTailBegins(*this, silent, frames, 0))
        return;
    // Size's law restarts the hold at every move, so the old size stays until the knob rests. At
    // 48 kHz the hold is 9600 frames: with blocks of 512, nineteen blocks count it down and the
    // twentieth takes the new size. Before the first block has run, m_ran lets a size through
    // without waiting.
    if (m_hold > 0 && m_ran)
        m_hold -= frames;
    else
        m_size = 0.9f * paramValue[Size] + 0.1f;
    m_ran = true;

    // The table counts frames at 48 kHz, so dividing by 48000 gives seconds, and sigma turns these
    // into frames at the current rate and size. The entry 487 becomes 447 at 44.1 kHz and full
    // size, and 48 at 48 kHz and the smallest size of 0.1.
    const float sigma = m_size * sampleRate;
    AllpassChain chains[4];
    for (int32_t c = 0; c < 4; ++c) {
        int32_t delays[6];
        for (int32_t j = 0; j < 6; ++j)
            delays[j] = static_cast<int32_t>(sigma * (kTullSections[c][j] / 48000.0f));
        chains[c].layout(0, delays, kTullGains, 6);
    }
    const float shape = paramValue[Shape];
    // Shape 0 gives early taps alone, 0.5 gives both a weight of 0.75, and 1 gives late outputs
    // alone.
    const float late = 2.0f * shape - shape * shape;
    const float early = 1.0f - shape * shape;
    const float m = paramValue[Mix];
    const float f = m_feedback;
    const int32_t L = m_length;
    // The oldest frame the history still holds is L - 1 back. A quarter second of pre-delay stays
    // below that in a 0.33 s buffer, and the limit also covers very short buffers.
    const int32_t P = std::min(m_preDelay, L - 1);
    float* history = m_history.data();
    float* bufs[4] = {m_chains[0].data(), m_chains[1].data(), m_chains[2].data(), m_chains[3].data()};
    int32_t w = m_write;
    float F1 = m_f1, F2 = m_f2, E3 = m_e3, E4 = m_e4;
    const bool fading = m_preRead.follow(P);
    // Both readers capture w by reference, so they follow the write position as it moves through
    // the block.
    const auto atLeft = [&](int32_t delay) { return history[2 * wrap(w + delay, L)]; };
    const auto atRight = [&](int32_t delay) { return history[2 * wrap(w + delay, L) + 1]; };
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        // The frame is written before the pre-delay reads, so a delay of 0 returns the current
        // input.
        history[2 * w] = frame[0];
        history[2 * w + 1] = frame[1];
        float xL, xR;
        if (fading) {
            m_preRead.begin(P);
            xL = m_preRead.read(atLeft);
            xR = m_preRead.read(atRight);
            m_preRead.end();
        } else {
            const int32_t at = 2 * wrap(w + P, L);
            xL = history[at];
            xR = history[at + 1];
        }
        // The offset is far too small to hear and keeps the filter input from being exactly zero
        // in silence.
        const float dL = m_inputLeft.run(xL + 1e-8f, m_kHi, m_kLo);
        const float dR = m_inputRight.run(xR + 1e-8f, m_kHi, m_kLo);
        // Each chain hears its own side's input plus two outputs of the previous frame, which is
        // why this comes before F1 to E4 are renewed. The signs make the four mixes mutually
        // orthogonal, with a gain of f times the square root of 2. At Time 1 that is 0.7 * 1.414 =
        // 0.99, just under 1, so the loop still decays. Raising the 0.7 or changing a sign can
        // make it grow.
        const float in[4] = {dL + f * (F1 - F2), dR + f * (E3 - E4), dL - f * (E4 + E3), dR + f * (F1 + F2)};
        float e[4], out[4];
        for (int32_t c = 0; c < 4; ++c) {
            // The value after three sections serves as the early tap and also feeds the last
            // three, so the late output is the same signal diffused further.
            e[c] = chains[c].run(bufs[c], L, w, in[c], 0, 3);
            out[c] = chains[c].run(bufs[c], L, w, e[c], 3, 6);
        }
        // The first two outputs pass through the damping low-pass, and the smoothed values are
        // used both for the feedback and for the output. The other two return undamped, so highs
        // persist longer in their paths.
        F1 += m_kDamp * (out[0] - F1);
        F2 += m_kDamp * (out[1] - F2);
        E3 = out[2];
        E4 = out[3];
        // The first and third chains, fed from the left, are heard on the left, the other two on
        // the right. The sides reach each other through the feedback alone.
        frame[0] += m * ((F1 + E3) * late + (e[0] + e[2]) * early - frame[0]);
        frame[1] += m * ((E4 + F2) * late + (e[1] + e[3]) * early - frame[1]);
        w = down(w, L);
    }
    // Only F1 and F2 are recursive filter states that fade toward zero by ever smaller steps; E3
    // and E4 are fresh copies of chain outputs.
    fxblocks::flush(F1);
    fxblocks::flush(F2);
    m_f1 = F1;
    m_f2 = F2;
    m_e3 = E3;
    m_e4 = E4;
    m_write = w;
    fxblocks::scanTailEnds(*this, silent, buffer, frames, 0);
}

// ---------------------------------------------------------------------------------------
// FX_NonLinRev

const FX_NonLinRev::Slots& FX_NonLinRev::slotList()
{
    static constexpr Slots kSlots{
        "Non-Linear Reverb",
        Param(Mix, nullptr, FXKindMix, 0.5f)
            .law([](FX_NonLinRev& m, float v) {
                // Both gains follow the square of Mix: 0.5 gives 0.05 wet and 0.75 dry, and 1
                // removes the dry signal.
                m.m_wet = 0.2f * v * v;
                m.m_dry = 1.0f - v * v;
            })
            .ownCurve("shows 100 v %, the gated reverb's gain is 0.2 v^2, the dry signal's 1 - v^2"),
        Param(Time, "Time", FXKindRate, 0.5f)
            .law([](FX_NonLinRev& m, float v) {
                m.m_unit = static_cast<int32_t>((0.00017857143f * v + 1.984127e-5f)
                                                * Vesk::Z6::voicedRate(m.sampleRate));
                // At Time 0 and 44.1 kHz the product is 0.875, which is cut to 0. Without this
                // floor the line delays and the gate length would be zero too, and lines() divides
                // by those delays.
                if (m.m_unit <= 0)
                    m.m_unit = 1;
                m.m_lambda = static_cast<int32_t>((0.0229196f * v + 0.0052090003f) * m.sampleRate);
                m.m_reinit = true; // a new gate starts from silence at the next block
            })
            .text([](const FX_NonLinRev& m, float, char* text) {
                std::snprintf(text, kTextCapacity, "%.2f s", static_cast<double>(0.45f * m.paramValue[Time] + 0.05f));
            })
            .ownCurve("shows 0.45 v + 0.05 s, the gate takes whole units of 2520 samples at the voiced rate: at "
                      "44.1 kHz eight steps of 57 ms, 57 ms at the shown 0.05 s, 457 ms at the shown 0.50 s (at "
                      "48 kHz 420 ms, odd units from 6 up taken down)"),
        Param(LowEQ, "Low EQ", FXKindDepth, 0.5f)
            .law([](FX_NonLinRev& m, float v) { m.m_kLo = 2000.0f * v / m.sampleRate; })
            .ownCurve(kInputLowCut),
        Param(HighEQ, "High EQ", FXKindHFDamp, 0.75f)
            .law([](FX_NonLinRev& m, float v) { m.m_kHi = cubicCoefficient(10000.0f, 90000.0f, v, m.sampleRate); })
            .ownCurve(kInputHighCut),
    };
    return kSlots;
}

// Also called from process to clear everything when Time has changed, so it must leave no state of
// the old gate behind.
void FX_NonLinRev::init(float rate)
{
    storeRate(*this, rate);
    m_diffusionLength = std::max(static_cast<int32_t>(0.5f * sampleRate), 1);
    m_lineLength = std::max(static_cast<int32_t>(sampleRate), 1);
    fxblocks::sizeAndClear(m_diffusion, m_diffusionLength);
    for (auto& line : m_lines)
        fxblocks::sizeAndClear(line, m_lineLength);
    m_diffusionWrite = m_lineWrite = 0;
    m_input.reset(sampleRate);
    applyAll();
}

// Works out, for each of the four echo lines, its delay, the point where its train is cancelled
// and the tap where it is heard. One unit of 2520 samples divides evenly by 504, 360, 315 and 280,
// which gives 5, 7, 8 and 9 echoes per gate.
FX_NonLinRev::Lines FX_NonLinRev::lines() const
{
    int32_t u = m_unit;
    int32_t w = u;
    // From six units on the delays are halved against the gate, which doubles the echoes to 10,
    // 14, 16 and 18 and keeps them dense. The unit is made even first, since half of an odd one
    // would no longer divide the gate evenly.
    if (u >= 6) {
        u &= ~1;
        w = u / 2;
    }
    const int32_t T = 2520 * u;
    Lines l = {{504 * w, 360 * w, 315 * w, 280 * w}, {T, T, T, T}, {}, T};
    // The unit counts samples as voiced at 44.1 and 48 kHz; at any other rate the lines are
    // stretched to take the same time. A line's echoes stop only where the gate's end cancels
    // them, so each line ends after a whole number of its own delays, as many as voiced:
    // within a few frames of the stretched gate. A line that ends early is heard that much
    // later, so that the last echoes of all four still meet at the gate's end, where as
    // voiced they sum to one echo.
    const float stretch = sampleRate / Vesk::Z6::voicedRate(sampleRate);
    if (stretch != 1.0f) {
        l.gate = 0;
        for (int32_t j = 0; j < 4; ++j) {
            // The count has to be taken before the next line replaces the delay. With one unit and
            // a stretch of 1.4 the delays become 706, 504, 441 and 392, and the trains end at
            // 3530, 3528, 3528 and 3528. The gate is then 3530, and the taps of the last three
            // lines move back by 2.
            const int32_t echoes = T / l.delay[j];
            l.delay[j] = std::max(static_cast<int32_t>(std::lround(static_cast<float>(l.delay[j]) * stretch)), 1);
            l.end[j] = echoes * l.delay[j];
            l.gate = std::max(l.gate, l.end[j]);
        }
    }
    for (int32_t j = 0; j < 4; ++j)
        l.tap[j] = l.delay[j] + l.gate - l.end[j];
    return l;
}

int32_t FX_NonLinRev::gateLength() const { return lines().gate; }

// Diffuses the mono input and feeds it to four lines that repeat it at full level until the gate's
// end subtracts it again, so the reverb stops abruptly instead of decaying.
void FX_NonLinRev::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_lines[4].empty() || !buffer || frames <= 0)
        return;
    // The lines recirculate at a gain of 1. If the lengths changed while echoes were inside, the
    // subtraction would miss them and they would circle on, so the buffers are cleared first.
    if (m_reinit) {
        // Same rate, same sizes: this clears, it does not allocate.
        init(sampleRate);
        // Reset after init, not before: init calls applyAll, and Time's law sets the flag again.
        // In the other order every block would clear the lines.
        m_reinit = false;
    }
    if (tailHasRunOut(silent, frames))
        return;
    const int32_t LL = m_lineLength, DL = m_diffusionLength;
    Lines at = lines();
    for (int32_t j = 0; j < 4; ++j) {
        at.end[j] = std::min(at.end[j], LL - 1);
        at.tap[j] = std::min(at.tap[j], LL - 1);
    }
    int32_t dd[4];
    // Each diffuser is 0.79 times as long as the one before, with the fraction carried along and
    // cut only when stored. At 48 kHz and Time 0.5 the delays are 800, 632, 499 and 394 samples.
    float lam = static_cast<float>(m_lambda);
    for (int32_t j = 0; j < 4; ++j) {
        dd[j] = static_cast<int32_t>(lam);
        lam *= 0.79f;
    }
    static constexpr float kGains[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    AllpassChain chain;
    chain.layout(0, dd, kGains, 4);
    float* diffusion = m_diffusion.data();
    float* lines[5];
    for (int32_t j = 0; j < 5; ++j)
        lines[j] = m_lines[j].data();
    int32_t dw = m_diffusionWrite, lw = m_lineWrite;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float d = m_input.run(frame[0] + frame[1] + 1e-8f, m_kHi, m_kLo);
        const float D = chain.run(diffusion, DL, dw, d);
        dw = down(dw, DL);
        lw = down(lw, LL);
        // Line 0 holds D's history; each line takes the gate's end from it as far back as
        // its own echo train ends, and is heard at its tap (at 44.1 and 48 kHz: T frames
        // back, and where it feeds back).
        float ended[4];
        for (int32_t j = 0; j < 4; ++j)
            ended[j] = lines[0][wrap(lw + at.end[j], LL)];
        lines[0][lw] = D;
        float r[5] = {};
        for (int32_t j = 1; j < 5; ++j) {
            r[j] = lines[j][wrap(lw + at.tap[j - 1], LL)];
            // The line adds the new input to its own echo and subtracts the input from one train
            // length ago. With a delay of 504 and an end of 2520, an impulse appears at 0, 504,
            // 1008, 1512 and 2016; at 2520 the returning 1 meets the -1 and the line is empty.
            // This works only while the end is a whole multiple of the delay.
            lines[j][lw] = lines[j][wrap(lw + at.delay[j - 1], LL)] + (D - ended[j - 1]);
        }
        // D, the first line and the inverted second are common to both sides; the fourth line is
        // heard on the left alone and the third on the right, which gives the width.
        frame[0] = (r[4] + r[1] + D - r[2]) * m_wet + frame[0] * m_dry;
        frame[1] = (r[3] + r[1] + D - r[2]) * m_wet + frame[1] * m_dry;
    }
    m_diffusionWrite = dw;
    m_lineWrite = lw;
}

} // namespace organ
