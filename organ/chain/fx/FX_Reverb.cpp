/*
 * Implements a family of reverbs as insert effects. Most of them filter the mono sum, smear it
 * through allpasses that share one circular line, and feed it to recirculating lines or combs
 * whose taps are mixed back into the stereo buffer; the reverse reverb instead builds a swell
 * across a window and has no recirculating lines. Slot laws store coefficients, while process()
 * works out delays and mix gains once a block and keeps write heads and states in locals until the
 * loop ends. Write heads run downward, so a sound n frames old lies n cells above the head. Each
 * init() stores the rate and sizes the lines before it applies the slots, whose laws depend on
 * that rate.
 */
#include "organ/chain/fx/FX_Reverb.h"

#include "organ/voice/TempoDivisions.h"

#include <cmath>
#include <cstdio>

namespace organ {

using fxblocks::AllpassChain;
using fxblocks::cubicCoefficient;
using fxblocks::down;
using fxblocks::wrap;

namespace {

const char* const kSyncStates[2] = {"OFF", "ON"};

constexpr const char* kMixAtBlock = "read at every block for the wet and dry gains";
constexpr const char* kLineFeedback = "shows 9.5 v^3 + 0.5 s, the lines feed back 0.66 - 0.5 (1 - v)^2: 0.16 at 0, "
                                      "0.535 in the middle, 0.66 at 1";
constexpr const char* kLowCut = "shows 100 v %, the input's low cut is a one-pole at 2000 v / 2 pi Hz: 159 Hz in the "
                                "middle, 318 Hz at 1";
constexpr const char* kHighCut = "shows 100 (1 - v) %, the input's high cut is a one-pole at (10000 + 90000 v^3) / 2 "
                                 "pi Hz: 1.6 kHz at 0, 3.4 kHz in the middle, 15.9 kHz at 1";
constexpr const char* kHallPreDelay = "shows 400 v^2 ms, delays by the whole samples below 399 v^2 ms: 1 ms short at 1";

// "%.2f s" of 9.5 v^3 + 0.5: the Time text of the long reverbs.
void timeText(float v, char* text)
{
    // For display only; no coefficient is computed from these seconds. 0.5 reads 1.69 s.
    std::snprintf(text, FX::kTextCapacity, "%.2f s", static_cast<double>(9.5f * v * v * v + 0.5f));
}

// "%.0f ms" of 400 v^2: the Pre Del text of the hall and the plate.
void preDelayText(float v, char* text)
{
    std::snprintf(text, FX::kTextCapacity, "%.0f ms", static_cast<double>(400.0f * v * v));
}

void storeRate(FX& fx, float rate)
{
    // A zero, negative or NaN rate leaves the previous one in force, so the sizes and coefficients
    // that follow are still built on a usable value.
    if (rate > 0.0f) {
        fx.sampleRate = rate;
        fx.samplePeriod = 1.0f / rate;
    }
}

// n delays d, d f, d f f ... formed by repeated single-precision products, truncated.
void geometric(float d, float f, int32_t n, int32_t* out)
{
    // The running product keeps its fraction and only the stored copy is cut, so rounding does not
    // build up from one delay to the next: 2297 with 0.787 gives 2297, 1807, 1422, 1119.
    for (int32_t i = 0; i < n; ++i) {
        out[i] = static_cast<int32_t>(d);
        d *= f;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------
// FX_Reverb

const FX_Reverb::Slots& FX_Reverb::slotList()
{
    static constexpr Slots kSlots{
        "Reverb",
        Param(Mix, nullptr, FXKindMix, 0.5f).storedOnly(kMixAtBlock),
        Param(Time, "Time", FXKindRate, 0.5f)
            .law([](FX_Reverb& m, float v) { m.takeLineFeedback(v); })
            .text([](const FX_Reverb&, float v, char* text) { timeText(v, text); })
            .ownCurve(kLineFeedback),
        Param(LowEQ, "Low EQ", FXKindDepth, 0.5f)
            .law([](FX_Reverb& m, float v) {
                // The bases depend on the rate alone, so it does not matter which of these laws
                // runs first or how often they are renewed.
                m.takeBases();
                m.m_kLo = 2000.0f * v / m.sampleRate;
            })
            .ownCurve(kLowCut),
        Param(HighEQ, "High EQ", FXKindHFDamp, 0.75f)
            .law([](FX_Reverb& m, float v) {
                m.takeBases();
                m.m_kHi = cubicCoefficient(10000.0f, 90000.0f, v, m.sampleRate);
            })
            .ownCurve(kHighCut),
    };
    return kSlots;
}

void FX_Reverb::takeBases()
{
    // Cut to whole frames but kept as float, because geometric() goes on multiplying them: 2297
    // and 6760 at 44.1 kHz.
    m_a = static_cast<float>(static_cast<int32_t>(0.05209f * sampleRate));
    m_b = static_cast<float>(static_cast<int32_t>(0.15331f * sampleRate));
}

void FX_Reverb::takeLineFeedback(float v)
{
    takeBases();
    // The ceiling matters. The cross mix in process() feeds every line the sum or difference of
    // two outputs, which raises the level in the loop by the square root of 2, so the feedback has
    // to stay below 0.707 for the sound to die away. 0.66 makes about 0.93 per pass.
    m_feedback = 0.66f - 0.5f * (1.0f - v) * (1.0f - v);
}

void FX_Reverb::allocate()
{
    // Half a second leaves ample room for the four diffuser sections, 6645 frames of 22050 at 44.1
    // kHz. The lines get 0.2 s for a longest delay of 0.153 s. The minimum of 1 keeps the wrapping
    // length above zero.
    m_diffusionLength = std::max(static_cast<int32_t>(0.5f * sampleRate), 1);
    m_lineLength = std::max(static_cast<int32_t>(0.2f * sampleRate), 1);
    fxblocks::sizeAndClear(m_diffusion, m_diffusionLength);
    for (auto& line : m_lines)
        fxblocks::sizeAndClear(line, m_lineLength);
    m_diffusionWrite = m_lineWrite = 0;
    m_input.reset(sampleRate);
    for (float& o : m_o)
        o = 0.0f;
}

void FX_Reverb::init(float rate)
{
    storeRate(*this, rate);
    allocate();
    applyAll();
}

// Repeats the calculation process() makes for its diffusers, so the factor 0.787 has to change in
// both places. The mask folds any index into 0..3.
int32_t FX_Reverb::diffuserDelay(int32_t section) const
{
    int32_t d[4];
    geometric(m_a, 0.787f, 4, d);
    return d[section & 3];
}

// The counterpart for the recirculating lines, with process()'s factor 0.79: 6760, 5340, 4218 and
// 3332 frames at 44.1 kHz.
int32_t FX_Reverb::lineDelay(int32_t line) const
{
    int32_t d[4];
    geometric(m_b, 0.79f, 4, d);
    return d[line & 3];
}

void FX_Reverb::process(float* buffer, int32_t frames, double, bool* silent)
{
    // The last line is empty until allocate() has run; the buffer then passes through unchanged.
    if (m_lines[3].empty() || !buffer || frames <= 0)
        return;
    if (fxblocks::scanTailBegins(*this, silent, frames, 0))
        return;
    int32_t dd[4], ld[4];
    geometric(m_a, 0.787f, 4, dd);
    geometric(m_b, 0.79f, 4, ld);
    static constexpr float kGains[4] = {0.6f, 0.6f, 0.6f, 0.6f};
    AllpassChain chain;
    chain.layout(0, dd, kGains, 4);

    const float m = paramValue[Mix];
    const float g = m_feedback;
    // The wet gain falls as the feedback rises, to offset the louder build-up in the lines: at
    // full Mix it is 0.379 for feedback 0.16 and 0.216 for 0.66. The dry gain follows 1 - m^2, so
    // half Mix still passes 0.75 of the input.
    const float q = 0.25f * m / (g + 0.5f);
    const float dry = 1.0f - m * m;
    float* diffusion = m_diffusion.data();
    float* l1 = m_lines[0].data();
    float* l2 = m_lines[1].data();
    float* l3 = m_lines[2].data();
    float* l4 = m_lines[3].data();
    const int32_t DL = m_diffusionLength, LL = m_lineLength;
    int32_t dw = m_diffusionWrite, lw = m_lineWrite;
    float O = m_o[0], U = m_o[1], W = m_o[2], Y = m_o[3];
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        // The tiny offset keeps the recursive filters and lines from decaying into denormal
        // numbers, which are slow to compute.
        const float d = m_input.run(frame[0] + frame[1] + 1e-8f, m_kHi, m_kLo);
        const float N = chain.run(diffusion, DL, dw, d);
        dw = down(dw, DL);

        // The head moves before the reads, and the new cell is filled at the end of the frame, so
        // a read at ld[j] returns what was written exactly that many frames ago.
        lw = down(lw, LL);
        const float r1 = l1[wrap(lw + ld[0], LL)];
        const float r2 = l2[wrap(lw + ld[1], LL)];
        const float r3 = l3[wrap(lw + ld[2], LL)];
        const float r4 = l4[wrap(lw + ld[3], LL)];
        // The values of the frame before are saved here because the next lines overwrite them and
        // the cross mix needs both old and new outputs.
        const float prevU = U, prevW = W, prevY = Y;
        O = g * r1 + N;
        U = g * r2 + N;
        W = g * r3 + N;
        Y = g * r4 + N;
        // The signs are chosen so that the four sums are mutually orthogonal: energy is spread
        // among the lines without any pattern being favoured. Changing one sign breaks this and
        // with it the limit on the feedback.
        l1[lw] = prevU + prevW;
        l2[lw] = prevY + O;
        l3[lw] = O - prevY;
        l4[lw] = U - W;

        // The sides use different taps and opposite polarity. N is contained in both U and O, so
        // the diffused input reaches left and right inverted against each other.
        frame[0] = (U + r3) * q + frame[0] * dry;
        frame[1] = frame[1] * dry - (O + r4) * q;
    }
    m_diffusionWrite = dw;
    m_lineWrite = lw;
    m_o[0] = O;
    m_o[1] = U;
    m_o[2] = W;
    m_o[3] = Y;
    fxblocks::scanTailEnds(*this, silent, buffer, frames, 0);
}

// ---------------------------------------------------------------------------------------
// FX_NuVerb

const FX_NuVerb::Slots& FX_NuVerb::slotList()
{
    static constexpr Slots kSlots{
        "NuVerb",
        Param(Mix, nullptr, FXKindMix, 0.5f).storedOnly(kMixAtBlock),
        Param(Time, "Time", FXKindRate, 0.5f)
            .law([](FX_NuVerb& m, float v) { m.takeLineFeedback(v); })
            .text([](const FX_NuVerb&, float v, char* text) { timeText(v, text); })
            .ownCurve("shows 9.5 v^3 + 0.5 s, the lines feed back 0.66 - 0.5 (1 - v)^2 (0.16 at 0, 0.535 in "
                      "the middle, 0.66 at 1) and their allpasses take 0.7 v + 0.1"),
        Param(PreDelay, "Pre Delay", FXKindDepth, 0.5f)
            .storedOnly("read at every block: the pre-delay is 0.9 v + 0.1 of 52 ms"),
        Param(HFDamping, "HF Damping", FXKindHFDamp, 0.75f)
            .law([](FX_NuVerb& m, float v) {
                m.takeBases();
                m.m_kDamp = cubicCoefficient(5000.0f, 95000.0f, v, m.sampleRate);
            })
            .ownCurve("shows 100 (1 - v) %, two lines' one-pole low-passes stand at (5000 + 95000 v^3) / 2 pi Hz: "
                      "0.8 kHz at 0, 7.2 kHz at the default 0.75, 15.9 kHz at 1"),
        Param(NuLowEQ, "Low EQ", FXKindNone, 0.0f)
            .law([](FX_NuVerb& m, float v) {
                m.takeBases();
                m.m_kLo = 4000.0f * v / m.sampleRate;
            })
            .ownCurve("shows 100 v %, the input's low cut is a one-pole at 4000 v / 2 pi Hz: 318 Hz in the middle, "
                      "637 Hz at 1"),
        Param(NuHighEQ, "High EQ", FXKindNone, 0.0f)
            .law([](FX_NuVerb& m, float v) {
                m.takeBases();
                m.m_kHi = cubicCoefficient(5000.0f, 95000.0f, v, m.sampleRate);
            })
            .ownCurve("shows 100 v %, the input's high cut is a one-pole at (5000 + 95000 v^3) / 2 pi Hz: 0.8 kHz "
                      "at 0, 2.7 kHz in the middle, 15.9 kHz at 1"),
        Param(ERLength, "ER Length", FXKindNone, 0.0f)
            .storedOnly("read at every block: the early taps reach 0.95 - 0.9 v of the lines' size"),
        Param(Diffusion, "Diffusion", FXKindNone, 0.0f).storedOnly("read at every block: the diffusers' gain is 0.8 v"),
        Param(Size, "Size", FXKindNone, 0.0f)
            .storedOnly("read at every block: the lines' lengths scale by 0.7 v + 0.3"),
    };
    return kSlots;
}

namespace {

// NuVerb's pre-delay and diffuser sections for the pre-delay t (frames).
int32_t nuDiffuser(float t, int32_t* dd)
{
    // The factors compound, giving 0.731, 0.375 and 0.282 of the pre-delay: 1678, 860 and 648
    // frames for 2297. The diffusers therefore shrink together with the Pre Delay slot.
    float f = t * 0.7309f;
    dd[0] = static_cast<int32_t>(f);
    f *= 0.5127f;
    dd[1] = static_cast<int32_t>(f);
    f *= 0.7534f;
    dd[2] = static_cast<int32_t>(f);
    return static_cast<int32_t>(t);
}

} // namespace

void FX_NuVerb::init(float rate)
{
    m_s3 = m_s4 = 0.0f;
    storeRate(*this, rate);
    allocate();
    // Has to come before the sizing below, because the laws set m_a and m_b, from which the
    // regions and the split are worked out.
    applyAll();
    // The regions at the longest pre-delay; a line's nested allpass taps it at most 0.95 of
    // its longest size, and the rest of the line behind the tap is shorter than that size.
    int32_t dd[3];
    const int32_t pre = nuDiffuser((0.9f * 1.0f + 0.1f) * m_a, dd);
    m_diffuser.layout(pre, dd, 3);
    const float S = (0.7f * 1.0f + 0.3f) * m_b;
    // At 44.1 kHz the longest size is 6760 frames, so the split falls near 6423 and a line needs
    // about 13185 cells, more than the 8820 allocate() gave it. The lines are then sized again,
    // cleared as before.
    m_split = static_cast<int32_t>(0.95f * S) + 1;
    const int32_t length = m_split + static_cast<int32_t>(S) + 2;
    if (length > m_lineLength) {
        m_lineLength = length;
        for (auto& line : m_lines)
            fxblocks::sizeAndClear(line, m_lineLength);
    }
    m_reading.setRate(sampleRate);
    m_reading.rest();
}

void FX_NuVerb::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_lines[3].empty() || !buffer || frames <= 0)
        return;
    // Once the tail is over there is nothing left to hide, so changed delays need no fade. This
    // has to stand before the next test, which can leave the method.
    if (tailIsOver(silent))
        m_reading.rest();
    if (fxblocks::scanTailBegins(*this, silent, frames, 0))
        return;
    // Sizes and gains read at each block.
    const float g = m_feedback;
    // Time also sets the gain of the allpasses nested in the lines, from 0.1 to 0.8; it stays
    // below 1, as an allpass that feeds back needs.
    const float a = 0.7f * paramValue[Time] + 0.1f;
    const float t = (0.9f * paramValue[PreDelay] + 0.1f) * m_a;
    const float S = (0.7f * paramValue[Size] + 0.3f) * m_b;
    // A longer ER Length moves the tap towards the start of the line: 0.95 of the size at 0, 0.5
    // in the middle, 0.05 at 1.
    const float F = (0.95f - 0.9f * paramValue[ERLength]) * S;
    const float diffuserGain = 0.8f * paramValue[Diffusion];
    int32_t dd[3];
    // The delay set is laid out as the pre-delay at 0, the diffusers at 1..3, the lines' first
    // parts at 4..7 and their second parts at 8..11. The read calls below use the same indices, so
    // both must change together.
    m_delays.d[0] = std::clamp(nuDiffuser(t, dd), 0, m_diffuser.start[0]);
    for (int32_t j = 0; j < 3; ++j) {
        m_delays.d[1 + j] = m_diffuser.fit(j, dd[j]);
        m_diffuser.gain[j] = diffuserGain;
    }
    int32_t Fk[4], Sk[4];
    geometric(F, 0.78f, 4, Fk);
    geometric(S, 0.78f, 4, Sk);
    for (int32_t j = 0; j < 4; ++j) {
        m_delays.d[4 + j] = std::clamp(Fk[j], 0, m_split);
        // The two parts add up to Sk[j], so moving the tap shifts the early part without changing
        // the line's total length. With a size of 6760 and ER Length 0.5 both parts of the first
        // line take 3380 frames. The limits keep each part inside its own region.
        m_delays.d[8 + j] = std::clamp(Sk[j] - Fk[j], 1, m_lineLength - 1 - m_split);
    }
    // The delays are compared as one set: while a fade runs, every read mixes the sound at its old
    // and its new position, so moving one slot does not make the taps jump.
    const bool fading = m_reading.follow(m_delays);
    const Reads& now = m_reading.now;

    const float m = paramValue[Mix];
    const float q = 0.25f * m / (g + 0.5f);
    const float dry = 1.0f - m * m;
    float* diffusion = m_diffusion.data();
    float* lines[4] = {m_lines[0].data(), m_lines[1].data(), m_lines[2].data(), m_lines[3].data()};
    const int32_t DL = m_diffusionLength, LL = m_lineLength;
    int32_t dw = m_diffusionWrite, lw = m_lineWrite;
    float o[4] = {m_o[0], m_o[1], m_o[2], m_o[3]};
    float s3 = m_s3, s4 = m_s4;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float d = m_input.run(frame[0] + frame[1] + 1e-8f, m_kHi, m_kLo);
        if (fading)
            m_reading.begin(m_delays);
        // Each line's nested allpass takes the line's signal at its tap and writes what it
        // passes on at the start of the line's second part, so a tap that moves leaves both
        // parts' past where their reads find it.
        const auto read = [&](const float* cells, int32_t length, int32_t from, int32_t i) {
            if (!fading)
                return cells[wrap(from + now.d[i], length)];
            return m_reading.read([&](int32_t delay) { return cells[wrap(from + delay, length)]; }, now.d[i],
                                  m_reading.old.d[i]);
        };
        // Read before the new input is stored. That is in order because the pre-delay does not
        // drop below a tenth of m_a, 229 frames at 44.1 kHz.
        const float z0 = read(diffusion, DL, dw, 0);
        diffusion[dw] = d;
        const float Z = m_diffuser.run(diffusion, DL, dw, z0, m_reading, fading, 0, 3, 1);
        dw = down(dw, DL);

        lw = down(lw, LL);
        const float prev[4] = {o[0], o[1], o[2], o[3]};
        float b[4];
        for (int32_t j = 0; j < 4; ++j) {
            float* line = lines[j];
            const float p = read(line, LL, lw, 4 + j);
            // An allpass with gain a: b[j] is the old cell less a times the input p, and the next
            // line stores p plus a times b[j]. The diffused input Z joins in that store, so it
            // enters halfway along the line and first sounds after the second part's delay.
            b[j] = read(line, LL, lw + m_split, 8 + j) - a * p;
            line[wrap(lw + m_split, LL)] = a * b[j] + p + Z;
            o[j] = g * b[j];
        }
        if (fading)
            m_reading.end();
        // The same orthogonal mix as in FX_Reverb, with the third and fourth lines also passing a
        // one-pole low-pass. The feedback was already applied in o, so the damping comes on top of
        // it.
        lines[0][lw] = prev[1] + prev[2];
        lines[1][lw] = o[0] + prev[3];
        s3 += m_kDamp * (o[0] - prev[3] - s3);
        lines[2][lw] = s3;
        s4 += m_kDamp * (o[1] - o[2] - s4);
        lines[3][lw] = s4;

        // Takes b, the line outputs before the feedback gain, so the wet level does not sink with
        // a short Time except through q. Z is added directly to both sides, inverted on the right.
        frame[0] = (b[3] + Z + b[1]) * q + frame[0] * dry;
        frame[1] = frame[1] * dry - (b[0] + b[2] + Z) * q;
    }
    fxblocks::flush(s3);
    fxblocks::flush(s4);
    m_s3 = s3;
    m_s4 = s4;
    m_diffusionWrite = dw;
    m_lineWrite = lw;
    for (int32_t j = 0; j < 4; ++j)
        m_o[j] = o[j];
    fxblocks::scanTailEnds(*this, silent, buffer, frames, 0);
}

// ---------------------------------------------------------------------------------------
// FX_HallRev and FX_PlateRev

const FX_HallRev::Slots& FX_HallRev::slotList()
{
    static constexpr Slots kSlots{
        "Hall Reverb",
        Param(Mix, nullptr, FXKindMix, 0.5f).storedOnly(kMixAtBlock),
        Param(Time, "Time", FXKindRate, 0.5f)
            .law([](FX_HallRev& m, float v) {
                // Negative throughout, from -0.58 to -0.98; its size stays below 1, which the
                // combs need to die away.
                m.m_combGain = -0.58f - 0.4f * v;
                m.m_h = 0.09f * m.sampleRate;
            })
            .text([](const FX_HallRev&, float v, char* text) { timeText(v, text); })
            .ownCurve("shows 9.5 v^3 + 0.5 s, the combs feed back 0.58 + 0.4 v, inverted"),
        Param(PreDel, "Pre Del", FXKindDepth, 0.5f)
            .law([](FX_HallRev& m, float v) { m.takePreDelay(v); })
            .text([](const FX_HallRev&, float v, char* text) { preDelayText(v, text); })
            .ownCurve(kHallPreDelay),
        Param(HFDamp, "HF Damp", FXKindHFDamp, 0.75f)
            .law([](FX_HallRev& m, float v) { m.takeDamping(v); })
            .ownCurve("shows 100 (1 - v) %, the combs' one-pole low-passes stand at (10000 + 90000 v^3) / 2 pi Hz: "
                      "1.6 kHz at 0, 7.6 kHz at the default 0.75, 15.9 kHz at 1"),
        Param(LowEQ, "Low EQ", FXKindNone, 0.0f).law([](FX_HallRev& m, float v) { m.takeLowCut(v); }).ownCurve(kLowCut),
        Param(HiEQ, "Hi EQ", FXKindHFDamp, 0.0f)
            .law([](FX_HallRev& m, float v) { m.takeHighCut(v); })
            .ownCurve(kHighCut),
    };
    return kSlots;
}

void FX_HallRev::init(float rate)
{
    // Cleared first and set again at the very end, so process() passes the buffer through until
    // every line has its size.
    m_ready = false;
    storeRate(*this, rate);
    // 0.1 s holds the longest comb of 0.09 s, 3969 of 4410 frames at 44.1 kHz. The input line is
    // four times as long because the pre-delay reaches 399 ms, 17595 of 17640 frames.
    m_n = std::max(static_cast<int32_t>(0.1f * sampleRate), 1);
    fxblocks::sizeAndClear(m_inputLine, 4 * m_n);
    fxblocks::sizeAndClear(m_diffusion, m_n);
    for (auto& comb : m_combs)
        fxblocks::sizeAndClear(comb, m_n);
    m_inputWrite = m_diffusionWrite = m_lineWrite = 0;
    m_input.reset(sampleRate);
    for (float& s : m_combState)
        s = 0.0f;
    applyAll();
    m_preRead.setRate(sampleRate);
    m_preRead.rest();
    m_ready = !m_inputLine.empty() && !m_diffusion.empty() && !m_combs[5].empty();
}

int32_t FX_HallRev::combDelay(int32_t comb) const
{
    static constexpr float kFactors[6] = {1.0f, 0.9231f, 0.9444f, 0.8971f, 0.918f, 0.8929f};
    float d = m_h;
    // Each factor applies to the comb before it, not to the first one: 3969, 3663, 3460, 3104,
    // 2849 and 2544 frames at 44.1 kHz. Entry 0 is a placeholder the loop skips.
    for (int32_t j = 1; j <= (comb % 6); ++j)
        d *= kFactors[j];
    return static_cast<int32_t>(d);
}

void FX_HallRev::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!m_ready || !buffer || frames <= 0)
        return;
    if (tailIsOver(silent))
        m_preRead.rest();
    if (fxblocks::scanTailBegins(*this, silent, frames, 0))
        return;
    const float lambda = 0.383f * m_h;
    // Together the four sections take about 3629 frames at 44.1 kHz and so fit in the 4410 of the
    // diffusion line. A larger share of m_h would use up that margin.
    const int32_t dd[4] = {static_cast<int32_t>(0.3747f * lambda), static_cast<int32_t>(0.2823f * lambda),
                           static_cast<int32_t>(0.7309f * lambda), static_cast<int32_t>(lambda)};
    static constexpr float kGains[4] = {0.833f, 0.833f, 0.65f, 0.65f};
    AllpassChain chain;
    chain.layout(0, dd, kGains, 4);
    int32_t cd[6];
    for (int32_t j = 0; j < 6; ++j)
        cd[j] = combDelay(j);

    const float m = paramValue[Mix];
    const float c = m_combGain;
    const int32_t N = m_n, IN = 4 * m_n;
    // Limits the pre-delay to the input line. A pre-delay of 0 also works, because the loop stores
    // the new sample before it reads.
    const int32_t P = std::min(m_preDelay, IN - 1);
    float* input = m_inputLine.data();
    float* diffusion = m_diffusion.data();
    float* combs[6];
    for (int32_t j = 0; j < 6; ++j)
        combs[j] = m_combs[j].data();
    int32_t e = m_inputWrite, dw = m_diffusionWrite, lw = m_lineWrite;
    const bool fading = m_preRead.follow(P);
    const auto at = [&](int32_t delay) { return input[wrap(e + delay, IN)]; };
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        input[e] = frame[0] + frame[1] + 1e-8f;
        const float xd = m_preRead.readFrame(at, P, fading);
        e = down(e, IN);
        const float d = m_input.run(0.2f * xd, m_kHi, m_kLo);
        const float D = chain.run(diffusion, N, dw, d);
        dw = down(dw, N);

        lw = down(lw, N);
        float r[6];
        for (int32_t j = 0; j < 6; ++j) {
            r[j] = combs[j][wrap(lw + cd[j], N)];
            // The inverted feedback passes the low-pass, while the diffused input D is added after
            // it: new sound enters a comb undamped and loses treble on every pass.
            m_combState[j] += m_kDamp * (c * r[j] - m_combState[j]);
            combs[j][lw] = m_combState[j] + D;
        }
        // Even combs go left and odd ones right, read before damping, while D reaches both sides
        // with the same sign. Mix is a straight crossfade here, not the 1 - m^2 law of the reverbs
        // above.
        frame[0] += m * (c * (r[0] + r[2] + r[4]) + D - frame[0]);
        frame[1] += m * (c * (r[1] + r[3] + r[5]) + D - frame[1]);
    }
    for (float& s : m_combState)
        fxblocks::flush(s);
    m_inputWrite = e;
    m_diffusionWrite = dw;
    m_lineWrite = lw;
    fxblocks::scanTailEnds(*this, silent, buffer, frames, 0);
}

// The square gives fine steps at the short end: 0.5 makes 4398 frames at 44.1 kHz, just under 100
// ms. The cut to whole frames means small moves of the slot can leave the delay unchanged.
void FX_HallRev::takePreDelay(float v) { m_preDelay = static_cast<int32_t>(0.399f * sampleRate * v * v); }
void FX_HallRev::takeDamping(float v) { m_kDamp = cubicCoefficient(10000.0f, 90000.0f, v, sampleRate); }
void FX_HallRev::takeLowCut(float v) { m_kLo = 2000.0f * v / sampleRate; }
void FX_HallRev::takeHighCut(float v) { m_kHi = cubicCoefficient(10000.0f, 90000.0f, v, sampleRate); }

// The hall's slots, with the plate's own Time and defaults.
const FX_PlateRev::Slots& FX_PlateRev::slotList()
{
    static constexpr Slots kSlots{
        "Plate Reverb",
        Param(Mix, nullptr, FXKindMix, 0.5f).storedOnly(kMixAtBlock),
        Param(Time, "Time", FXKindRate, 0.5f)
            .law([](FX_PlateRev& m, float v) {
                const float u = 1.0f - v;
                // The cube holds the feedback closer to its ceiling than the square in
                // takeLineFeedback(): 0.5 gives 0.5975 instead of 0.535.
                m.m_feedback = 0.66f - 0.5f * u * u * u;
                m.m_h = 0.09f * m.sampleRate;
            })
            .text([](const FX_PlateRev&, float v, char* text) { timeText(v, text); })
            .ownCurve("shows 9.5 v^3 + 0.5 s, the lines feed back 0.66 - 0.5 (1 - v)^3: 0.16 at 0, 0.6 in the "
                      "middle, 0.66 at 1"),
        Param(PreDel, "Pre Del", FXKindDepth, 0.25f)
            .law([](FX_PlateRev& m, float v) { m.takePreDelay(v); })
            .text([](const FX_PlateRev&, float v, char* text) { preDelayText(v, text); })
            .ownCurve(kHallPreDelay),
        // The plate's lines do not use the coefficient this keeps.
        Param(HFDamp, "HF Damp", FXKindHFDamp, 0.75f)
            .law([](FX_PlateRev& m, float v) { m.takeDamping(v); })
            .ownCurve("shows 100 (1 - v) %, keeps the hall's comb coefficient, which no line of the plate reads"),
        Param(LowEQ, "Low EQ", FXKindNone, 0.0f)
            .law([](FX_PlateRev& m, float v) { m.takeLowCut(v); })
            .ownCurve(kLowCut),
        Param(HiEQ, "Hi EQ", FXKindHFDamp, 0.25f)
            .law([](FX_PlateRev& m, float v) { m.takeHighCut(v); })
            .ownCurve(kHighCut),
    };
    return kSlots;
}

void FX_PlateRev::init(float rate)
{
    storeRate(*this, rate);
    m_n = std::max(static_cast<int32_t>(0.1f * sampleRate), 1);
    fxblocks::sizeAndClear(m_inputLine, 4 * m_n);
    fxblocks::sizeAndClear(m_diffusion, m_n);
    for (auto& line : m_plateLines)
        fxblocks::sizeAndClear(line, m_n);
    m_inputWrite = m_diffusionWrite = m_lineWrite = 0;
    m_input.reset(sampleRate);
    for (float& o : m_o)
        o = 0.0f;
    // Run after the rate is stored and before the reader is rested, so the reader starts from the
    // pre-delay the slots ask for without fading to it.
    applyAll();
    m_preRead.setRate(sampleRate);
    m_preRead.rest();
}

void FX_PlateRev::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_plateLines[3].empty() || m_inputLine.empty() || !buffer || frames <= 0)
        return;
    if (tailIsOver(silent))
        m_preRead.rest();
    if (fxblocks::scanTailBegins(*this, silent, frames, 0))
        return;
    const float lambda = 0.39f * m_h;
    const int32_t dd[6] = {static_cast<int32_t>(0.3747f * lambda), static_cast<int32_t>(0.2823f * lambda),
                           static_cast<int32_t>(0.7309f * lambda), static_cast<int32_t>(0.15f * lambda),
                           static_cast<int32_t>(0.79f * lambda),   static_cast<int32_t>(lambda)};
    static constexpr float kGains[6] = {0.833f, 0.833f, 0.65f, 0.65f, 0.65f, 0.65f};
    AllpassChain chain;
    chain.layout(0, dd, kGains, 6);
    int32_t ld[4];
    // At 44.1 kHz these are 3969, 3611, 3286 and 2990 frames, all inside the 4410 of a plate line.
    geometric(m_h, 0.91f, 4, ld);

    const float m = paramValue[Mix];
    const float g = m_feedback;
    const int32_t N = m_n, IN = 4 * m_n;
    const int32_t P = std::min(m_preDelay, IN - 1);
    float* input = m_inputLine.data();
    float* diffusion = m_diffusion.data();
    float* l[4] = {m_plateLines[0].data(), m_plateLines[1].data(), m_plateLines[2].data(), m_plateLines[3].data()};
    int32_t e = m_inputWrite, dw = m_diffusionWrite, lw = m_lineWrite;
    float O[4] = {m_o[0], m_o[1], m_o[2], m_o[3]};
    const bool fading = m_preRead.follow(P);
    const auto at = [&](int32_t delay) { return input[wrap(e + delay, IN)]; };
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        input[e] = frame[0] + frame[1] + 1e-8f;
        const float xd = m_preRead.readFrame(at, P, fading);
        e = down(e, IN);
        const float d = m_input.run(0.2f * xd, m_kHi, m_kLo);
        // The six sections span more than the buffer; positions are taken modulo its length.
        const float V = chain.run(diffusion, N, dw, d);
        dw = down(dw, N);

        lw = down(lw, N);
        float r[4];
        for (int32_t j = 0; j < 4; ++j)
            r[j] = l[j][wrap(lw + ld[j], N)];
        // The first output is not saved, because the mix below uses only its new value.
        const float prev2 = O[1], prev3 = O[2], prev4 = O[3];
        for (int32_t j = 0; j < 4; ++j)
            O[j] = g * r[j] + V;
        // The cross mix of FX_Reverb again, so the same bound of 0.707 holds for m_feedback.
        l[0][lw] = prev3 + prev2;
        l[1][lw] = prev4 + O[0];
        l[2][lw] = O[0] - prev4;
        l[3][lw] = O[1] - O[2];
        // V reaches each side twice, directly and inside O[1] or O[0]. Unlike in FX_Reverb, both
        // sides keep the same polarity.
        frame[0] += m * (V + O[1] + r[2] - frame[0]);
        frame[1] += m * (O[0] + r[3] + V - frame[1]);
    }
    m_inputWrite = e;
    m_diffusionWrite = dw;
    m_lineWrite = lw;
    for (int32_t j = 0; j < 4; ++j)
        m_o[j] = O[j];
    fxblocks::scanTailEnds(*this, silent, buffer, frames, 0);
}

// ---------------------------------------------------------------------------------------
// FX_ReverseVerb

const FX_ReverseVerb::Slots& FX_ReverseVerb::slotList()
{
    // Three slots share these products, so each of them recomputes all three gains from
    // paramValue. With Mix 0.5 and Wet Mix 1 the direct gain is 0.75 and the swell's target 0.2.
    // The tiny offset keeps the gliding wet gain from sinking to denormal numbers.
    constexpr auto mixes = [](FX_ReverseVerb& m, float) {
        const float mix = m.paramValue[Mix];
        m.m_dry = 1.0f - mix * mix;
        m.m_wetTarget = 0.4f * m.paramValue[WetMix] * mix + 1e-8f;
        m.m_delayedDry = m.paramValue[DryMix] * mix;
    };
    constexpr auto window = [](FX_ReverseVerb& m, float) { m.mapWindow(); };
    static constexpr Slots kSlots{
        "Reverse Reverb",
        Param(Mix, nullptr, FXKindMix, 0.5f)
            .law(mixes)
            .ownCurve("shows 100 v %, scales the swell by 0.4 v Wet Mix and the delayed dry signal by v Dry Mix, "
                      "the direct signal by 1 - v^2"),
        Param(Sync, nullptr, FXKindSync, 0.0f)
            .law(window)
            .appliedChoice([](const FX_ReverseVerb& m, float) { return m.paramValue[Sync] > 0.5f ? 1 : 0; },
                           kSyncStates),
        Param(Time, "Time", FXKindRate, 0.5f)
            .law(window)
            .text([](const FX_ReverseVerb& m, float, char* text) {
                if (m.paramValue[Sync] <= 0.5f)
                    std::snprintf(text, kTextCapacity, "%.0f ms", static_cast<double>(1000.0f * m.paramValue[Time]));
                else
                    tempoDivisionName(text, 1.0f - m.paramValue[Time]);
            })
            .ownCurve("shows 1000 v ms (a note length while synced), the window lasts 980 v + 20 ms within the "
                      "one-second buffer: 20 ms at the shown 0, 510 ms at the shown 500, 1000 ms at 1"),
        Param(Diffusion, "Diffusion", FXKindDepth, 0.5f)
            .law([](FX_ReverseVerb& m, float v) { m.m_diffusionGain = 0.45f * v + 0.05f; })
            .ownCurve("shows 100 v %, the first eight allpasses' gain is 0.45 v + 0.05"),
        Param(WetMix, "Wet Mix", FXKindNone, 0.0f).law(mixes).ownCurve("shows 100 v %, the swell's gain is 0.4 v Mix"),
        Param(DryMix, "Dry Mix", FXKindNone, 0.0f)
            .law(mixes)
            .ownCurve("shows 100 v %, the delayed dry signal's gain is v Mix"),
    };
    return kSlots;
}

void FX_ReverseVerb::mapWindow()
{
    // Free-running, 0.5 gives 0.51 s. While synced the beat is divided by the division's rate,
    // using 1 - t just as the Time text does, so name and length match.
    const float t = paramValue[Time];
    if (paramValue[Sync] <= 0.5f)
        m_window = (0.98f * t + 0.02f) * sampleRate;
    else
        m_window = fxblocks::halveInto(m_samplesPerBeat / tempoDivisionRate(1.0f - t),
                                       static_cast<float>(m_length - 1));
    // Never longer than the one-second buffers, whatever the rate did before init.
    if (m_length > 1)
        m_window = std::min(m_window, static_cast<float>(m_length - 1));
    // Follows every change of the window, since the base class's tail test has to cover the
    // delayed dry signal, which comes one window late.
    tailLength = static_cast<int32_t>(m_window);
}

void FX_ReverseVerb::setTempo(float, float quarterNotesPerSample)
{
    m_samplesPerBeat = fxblocks::samplesPerBeat(quarterNotesPerSample, m_samplesPerBeat);
    // Also runs when Sync is off; the free window does not use the beat, so nothing changes then.
    mapWindow();
}

void FX_ReverseVerb::init(float rate)
{
    storeRate(*this, rate);
    // Set before applyAll(), because mapWindow() limits the window to this length. The history
    // holds left and right interleaved, hence twice the size.
    m_length = std::max(static_cast<int32_t>(sampleRate), 2);
    fxblocks::sizeAndClear(m_history, 2 * m_length);
    fxblocks::sizeAndClear(m_diffusion, m_length);
    m_write = 0;
    applyAll();
    // Taking the window and wet level over directly spares the first block a fade. A positive hold
    // lets the next change of window through at once, and the resting flag records that the lines
    // are already empty.
    m_windowInUse = m_window;
    m_wet = m_wetTarget;
    m_hold = 1;
    m_resting = true;
}

void FX_ReverseVerb::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (m_diffusion.empty() || !buffer || frames <= 0)
        return;
    if (tailIsOver(silent)) {
        // Nothing sounds: a new window is taken up at once, without its fade, and the wet
        // level stands at its target. The tail lasts one window, the diffusers ring longer
        // and the lines reach back past it: what they still hold would come back under the
        // next sound, so they start again empty, as a long silence would leave them.
        if (!m_resting) {
            // Done once per silence: the flag stops later silent blocks from clearing two long
            // buffers again.
            std::fill(m_history.begin(), m_history.end(), 0.0f);
            std::fill(m_diffusion.begin(), m_diffusion.end(), 0.0f);
            m_resting = true;
        }
        m_windowInUse = m_window;
        m_hold = std::max(m_hold, 1);
        m_wet = m_wetTarget;
    }
    if (tailHasRunOut(silent, frames))
        return;
    m_resting = false;
    // A new window is taken up at most about every quarter second. The hold drops to -11025 at
    // 44.1 kHz and rises by the block size, so with blocks of 512 it is positive again after 22 of
    // them. Changes in between wait, and the last one wins.
    if (m_window != m_windowInUse && m_hold > 0) {
        m_windowInUse = m_window;
        m_hold = -(static_cast<int32_t>(sampleRate) / 4);
        // The allpass delays jump with the window, so the swell restarts from zero and glides up
        // again, which covers the jump.
        m_wet = 0.0f;
    }
    m_hold += frames;

    const float c = m_windowInUse;
    const float a = m_diffusionGain;
    int32_t delays[12];
    // The twelve delays add up to about 0.82 of the window, and the window stays below m_length,
    // so the sections fit in the one diffusion line.
    geometric(0.15f * c, 0.78f, 4, delays);
    geometric(0.1f * c, 0.78f, 4, delays + 4);
    geometric(0.035f * c, 0.78f, 4, delays + 8);
    const float gains[12] = {a, a, a, a, a, a, a, a, 0.5f, 0.5f, 0.5f, 0.5f};
    AllpassChain chain;
    chain.layout(0, delays, gains, 12);
    const int32_t L = m_length;
    // The undiffused sound joins the swell at 0.85 of the window, after the smear has built up;
    // the delayed dry signal follows at its end. A window of 0.51 s puts them near 434 and 510 ms.
    const int32_t tap1 = std::min(static_cast<int32_t>(0.85f * c), L - 1);
    const int32_t tap2 = std::min(std::max(static_cast<int32_t>(c) - 1, 0), L - 1);

    float* history = m_history.data();
    float* diffusion = m_diffusion.data();
    int32_t e = m_write;
    float wet = m_wet;
    for (int32_t k = 0; k < frames; ++k) {
        float* frame = buffer + 2 * k;
        const float xL = frame[0], xR = frame[1];
        history[2 * e] = xL;
        history[2 * e + 1] = xR;
        // The chain is run in two stages at the same head position: eight sections on the fresh
        // input, then four more further down on the sum with the history tap, after the wet gain.
        const float Z = chain.run(diffusion, L, e, xL + xR, 0, 8);
        const int32_t h1 = 2 * wrap(e + tap1, L);
        const float y = (2.0f * Z + history[h1] + history[h1 + 1]) * wet;
        // Covers a ten-thousandth of the remaining distance per frame, a time constant of 10000
        // frames or about 227 ms at 44.1 kHz.
        wet += 0.0001f * (m_wetTarget - wet);
        const float Y = chain.run(diffusion, L, e, y, 8, 12);
        const int32_t h2 = 2 * wrap(e + tap2, L);
        // The swell Y is the same on both sides; the stereo image comes from the direct and the
        // delayed dry signal.
        frame[0] = history[h2] * m_delayedDry + xL * m_dry + Y;
        frame[1] = history[h2 + 1] * m_delayedDry + xR * m_dry + Y;
        // One head serves both lines, which works because the history has m_length frames just
        // like the diffusion line.
        e = down(e, L);
    }
    m_wet = wet;
    m_write = e;
}

} // namespace organ
