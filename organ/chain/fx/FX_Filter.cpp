/*
 * Reshapes interleaved stereo blocks in place with resonant filters whose tuning keeps moving, in
 * three effects. Each slot table turns parameter values into coefficients, and since many of these
 * divide by the sample rate, init stores the rate before it applies the slots. In process a
 * countdown that lives across blocks starts a control step every 16 frames in FX_Filter and every
 * 32 in the other two. That step reads the level gathered since the last one and moves the LFO,
 * the envelope and the tuning. The per-frame code filters with the held coefficients and gathers
 * level again.
 */
#include "organ/chain/fx/FX_Filter.h"

#include "engine/core/base/ModuleTempo.h"
#include "organ/chain/fx/FX_SlotTexts.h"
#include "organ/voice/TempoDivisions.h"

#include <algorithm>
#include <cmath>

namespace organ {

namespace {

constexpr float kTwoPi = 6.2831855f;

// The order must match LadderOutput, because m_output picks both the name from this table and the
// tap that ladderPass returns.
const char* const kFilterModes[6] = {"LP24", "LP18", "LP12", "LP6 ", "BP12", "HP12"};
enum LadderOutput : int32_t { LP24 = 0, LP18 = 1, LP12 = 2, LP6 = 3, BP12 = 4, HP12 = 5 };
// Indexed by m_envMode, so the order must match EnvelopeMode.
const char* const kEnvModes[5] = {"Follow", "A-R", "A-S-R", "LFO Rate", "LFO+Env"};
const char* const kLadderLayouts[2] = {"Mono", "Stereo"};
enum EnvelopeMode { Follow = 0, AttackRelease = 1, AttackSustainRelease = 2, EnvOnLfoRate = 3, EnvOnLfoAndCutoff = 4 };

const char* const kWahModes[3] = {"Auto Wah", "Pedal Wah", "Mod Wah"};
enum WahMode { AutoWah = 0, PedalWah = 1, ModWah = 2 };
// Divided by the sample rate, this is the phase a 1 Hz sweep gains in one 32-frame control step.
// It also serves as the wrap point: being a whole number of turns, it leaves the cosine unchanged.
constexpr float kWahCycle = 201.06194f; // 32 turns

const char* const kVowels[9] = {"OO", "OU", "AH", "AA", "EH", "EE", "ER", "UH", "OH"};
// Formant pairs (F1, F2) in Hz around the vowel ring; the last repeats the first.
constexpr float kFormants[19][2] = {
    {300, 900},  {350, 800},  {410, 800},  {540, 850},  {700, 940},  {780, 1090}, {880, 1400},
    {650, 1700}, {550, 1750}, {410, 2020}, {300, 2450}, {300, 2020}, {360, 1760}, {440, 1350},
    {520, 1030}, {550, 880},  {450, 680},  {300, 770},  {300, 900},
};

void storeRate(FX& fx, float rate)
{
    // A zero, negative or NaN rate fails this test and leaves the previous rate in force, so the
    // slot laws keep the divisor they had.
    if (rate > 0.0f) {
        fx.sampleRate = rate;
        fx.samplePeriod = 1.0f / rate;
    }
}

const char* const kSyncStates[2] = {"OFF", "ON"};
int32_t syncStep(float v) { return v > 0.5f ? 1 : 0; }

// The wah's and the talk box's rate: a note length while synced, else the LFO rate.
void showModulationRate(char* text, bool synced, float v)
{
    if (synced)
        tempoDivisionName(text, v);
    else
        fxtext::print(text, "%.2f Hz", static_cast<double>(fxtext::modulationRate(v)));
}

// The Vintage Filter's LFO rate in Hz.
float ladderLfoRate(float v) { return std::exp(8.29832f * v - 3.0f); }

// Quarter notes per sample times the 32-frame control period.
float beatStepOf(float quarterNotesPerSample)
{
    // NaN, infinite and negative tempos become 0, which holds a synced sweep still between block
    // starts. At 120 quarter notes per minute and 48000 Hz the input is 2 / 48000 and the result
    // about 0.00133.
    return std::isfinite(quarterNotesPerSample) && quarterNotesPerSample >= 0.0f ? quarterNotesPerSample * 32.0f : 0.0f;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Vintage Filter

const FX_Filter::Slots& FX_Filter::slotList()
{
    // Cutoff and Stereo share this law, so it reads both values from paramValue and ignores its
    // argument; either slot can change first.
    constexpr auto cutoff = [](FX_Filter& m, float) {
        m.m_stereo = m.paramValue[Stereo] > 0.5f;
        // Kept as a natural log, so that the LFO and the envelope can simply be added. 0.693 is ln
        // 2: stereo makes one ladder pass per frame where mono makes two, so it needs twice the
        // coefficient. At v = 0.5 and 48000 Hz, exp(7.45) / 48000 gives 0.036 in mono and 0.072 in
        // stereo.
        m.m_cutoff = 6.9f * m.paramValue[Cutoff] + 4.0f - m.m_logRate + (m.m_stereo ? 0.6931471f : 0.0f);
    };
    static constexpr Slots kSlots{
        "Vintage Filter",
        Param(Mix, nullptr, FXKindMix, 0.5f).law(store<&FX_Filter::m_mix>).applied(percent),
        Param(Cutoff, "Cutoff", FXKindRate, 0.5f)
            .law(cutoff)
            .text([](const FX_Filter&, double v, char* text) {
                // Both branches follow one curve, since their constants differ by ln 1000: 0.97
                // kHz at v = 0.5, and close to 969 Hz just below it.
                if (v >= 0.5)
                    fxtext::print(text, "%.2f kHz", std::exp(6.9 * v - 3.481));
                else
                    fxtext::print(text, "%.1f Hz", std::exp(6.9 * v + 3.426));
            })
            .ownCurve("the ladder takes the coefficient exp(6.9 v + 4) / rate (twice that in stereo), capped "
                      "at 0.5 (0.85 in stereo), moved by the LFO and the envelope"),
        Param(Reso, "Reso", FXKindDepth, 0.5f)
            .law([](FX_Filter& m, float v) { m.m_resonance = 0.988f * v; })
            .ownCurve("shows 100 v %, the ladder's feedback is 0.988 v (0.012 more while signal flows) "
                      "shaped by a polynomial of the cutoff coefficient"),
        Param(Mode, "Mode", FXKindNone, 0.0f)
            .law([](FX_Filter& m, float v) { m.m_output = fxtext::choice(5.9f * v, 5); })
            .text([](const FX_Filter& m, double, char* text) { fxtext::print(text, "%s", kFilterModes[m.m_output]); })
            .appliedChoice([](const FX_Filter&, float v) { return fxtext::choice(5.9f * v, 5); }, kFilterModes),
        Param(LfoRate, "LFO Rate", FXKindNone, 0.0f)
            .law([](FX_Filter& m, float v) { m.m_lfoStep = ladderLfoRate(v) * 100.53097f / m.sampleRate; })
            .text([](const FX_Filter&, double v, char* text) {
                fxtext::print(text, "%.2f Hz", std::exp(8.29832 * v - 3.0));
            })
            .applied([](const FX_Filter&, float v) { return ladderLfoRate(v); }),
        Param(LfoDepth, "LFO Depth", FXKindNone, 0.0f)
            .law([](FX_Filter& m, float v) {
                m.m_sampleAndHold = v < 0.5f;
                const float u = v - 0.5f;
                // The cube makes the middle fine and keeps the sign: v = 0.25 gives -0.5 with
                // random steps, v = 0.75 gives +0.5 with the sine.
                m.m_lfoDepth = 32.0f * u * u * u;
            })
            .text([](const FX_Filter& m, double v, char* text) {
                // The shape name comes from the flag stored by the law, the percentage from v, so
                // the two agree once the law has run for v: 0.2 shows "S&H 60%".
                fxtext::print(text, "%s %.0f%%", m.m_sampleAndHold ? "S&H" : "Sine", std::fabs(200.0 * v - 100.0));
            })
            .ownCurve("shows |200 v - 100| %, moves the cutoff by 32 (v - 0.5)^3 in natural-log units "
                      "(4 at the ends: a factor of 55)"),
        Param(EnvDepth, "Env Depth", FXKindNone, 0.0f)
            .law([](FX_Filter& m, float v) {
                const float u = v - 0.5f;
                // The sign survives the cube, so below the middle a rising envelope lowers the
                // cutoff and above it raises the cutoff.
                m.m_envDepth = 32.0f * u * u * u;
            })
            .text([](const FX_Filter&, double v, char* text) { fxtext::print(text, "%.0f %%", 200.0 * v - 100.0); })
            .ownCurve("shows 200 v - 100 %, moves the cutoff by 32 (v - 0.5)^3 in natural-log units per unit "
                      "of the envelope"),
        Param(EnvMode, "Env Mode", FXKindNone, 0.0f)
            .law([](FX_Filter& m, float v) { m.m_envMode = fxtext::choice(4.9f * v, 4); })
            .text([](const FX_Filter& m, double, char* text) { fxtext::print(text, "%s", kEnvModes[m.m_envMode]); })
            .appliedChoice([](const FX_Filter&, float v) { return fxtext::choice(4.9f * v, 4); }, kEnvModes),
        Param(Attack, "Attack", FXKindNone, 0.0f)
            .law([](FX_Filter& m, float v) { m.m_attack = 1.0f - std::exp(-std::exp(7.5f - 6.0f * v) / m.sampleRate); })
            .ownCurve("shows 100 v %, the envelope rises at exp(7.5 - 6 v) per second: 1808/s at 0, "
                      "90/s in the middle, 4.5/s at 1"),
        Param(Release, "Release", FXKindNone, 0.0f)
            .law(
                [](FX_Filter& m, float v) { m.m_release = 1.0f - std::exp(-std::exp(7.0f - 6.0f * v) / m.sampleRate); })
            .ownCurve("shows 100 v %, the envelope falls at exp(7 - 6 v) per second: 1097/s at 0, "
                      "55/s in the middle, 2.7/s at 1"),
        Param(Stereo, "Mode", FXKindNone, 0.0f)
            .law(cutoff)
            .text([](const FX_Filter& m, double, char* text) {
                fxtext::print(text, "%s", kLadderLayouts[m.m_stereo ? 1 : 0]);
            })
            .appliedChoice([](const FX_Filter&, float v) { return v > 0.5f ? 1 : 0; }, kLadderLayouts),
    };
    return kSlots;
}

// The cutoff law subtracts m_logRate, so it has to match sampleRate even before init has run.
FX_Filter::FX_Filter() { m_logRate = std::log(sampleRate); }

// A linear congruential generator that hands out bits 16 to 30 of its state, as the low bits of
// such a generator repeat quickly. From the initial state 1 the state becomes 2745024 and the
// result is 41. init leaves the state alone, so the sequence runs on across a restart.
int32_t FX_Filter::nextRandom()
{
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; a signed type would
    // overflow.
    m_randomState = m_randomState * 214013u + 2531011u;
    return static_cast<int32_t>((m_randomState >> 16) & 0x7fffu);
}

void FX_Filter::init(float rate)
{
    storeRate(*this, rate);
    // Must come before applyAll, whose cutoff law uses it.
    m_logRate = std::log(sampleRate);
    m_ladder[0].clear();
    m_ladder[1].clear();
    m_energy = m_env = m_randomValue = m_lfoPhase = 0.0f;
    // With 1 here the first frame of process runs controlStep before any ladder pass, so m_h and
    // m_feedbackAmount are fresh.
    m_countdown = 1;
    m_gate = 1;
    applyAll();
    // Starts the smoothed cutoff on its target; otherwise the filter would glide in from the old
    // value after each init.
    m_smoothCutoff = m_cutoff;
}

// Runs once per 16 frames and turns the level, the gate and the LFO into the two numbers
// ladderPass needs, m_h and m_feedbackAmount. Everything that moves the cutoff is summed as a
// natural log and converted once at the end.
void FX_Filter::controlStep()
{
    // Covers 1 % of the remaining distance per step, a time constant of about 1600 frames, so that
    // turning the knob makes no audible steps.
    m_smoothCutoff += 0.01f * (m_cutoff - m_smoothCutoff);
    // Adding 1 makes silence come out as exactly 0, so the follower rests at 0 and never aims
    // below it.
    const float level = std::log(m_energy + 1.0f);
    float step = m_lfoStep;
    switch (m_envMode) {
    case AttackRelease:
        // Gate 0 means attack, 1 release, and 2 that the link is held low. The attack aims at 2
        // but turns round above 1.5, which it reaches from 0 after ln 4 = 1.39 time constants
        // instead of creeping up to its target.
        if (m_gate != 0) {
            m_env -= m_env * m_release;
        } else {
            m_env += (2.0f - m_env) * m_attack;
            if (m_env > 1.5f)
                m_gate = 1;
        }
        break;
    case AttackSustainRelease:
        // Falls towards 1e-8 rather than 0, which keeps the value out of the slow subnormal range.
        // In this mode the gate stays 0 after the attack, so the envelope holds near 2 until the
        // link drops.
        if (m_gate != 0)
            m_env += (1e-8f - m_env) * m_release;
        else
            m_env += (2.0f - m_env) * m_attack;
        break;
    default:
        // Uses the envelope of the previous step. A level of 1 leaves the LFO rate as set, and 0
        // at full depth slows it by exp(-4) to about 1.8 %. The absolute value makes a louder
        // input speed the LFO up for either sign of the depth.
        if (m_envMode == EnvOnLfoRate || m_envMode == EnvOnLfoAndCutoff)
            step *= std::exp(std::fabs(m_envDepth) * (m_env - 1.0f));
        m_env += (level - m_env) * (level > m_env ? m_attack : m_release);
        break;
    }
    m_energy = 0.0f;
    const float envMod = m_envMode == EnvOnLfoRate ? 0.0f : m_env * m_envDepth;
    m_lfoPhase += step;
    if (m_lfoPhase > kTwoPi) {
        // The envelope can stretch one step beyond a whole turn, so a single subtraction would not
        // be enough. However many turns pass, one random value is drawn.
        m_lfoPhase = std::fmod(m_lfoPhase, kTwoPi);
        const float r = static_cast<float>(nextRandom()) / 32768.0f;
        // The sign alternates from draw to draw, so each random step jumps to the other side of
        // the cutoff. r lies in 0 to just under 1.
        m_randomValue = m_randomValue < 0.0f ? r : -r;
    }
    const float lfo = m_sampleAndHold ? m_randomValue : std::sin(m_lfoPhase);
    // The cap also catches an exponential that overflows to infinity.
    const float w = std::min(std::exp(lfo * m_lfoDepth + m_smoothCutoff + envMod), m_cap);
    // Bends the coefficient so that small values gain a factor of 1.8 and large ones less: 0.5
    // becomes 0.7 and 0.85 becomes 0.952, which stays below 1.
    m_h = ((1.0f - w) * 0.8f + 1.0f) * w;
    const float d = (w - 0.366f) * (w - 0.366f);
    // The polynomial is smallest, 2.5, at w = 0.366 and the factor 1 - w takes feedback away as
    // the filter opens. For w = 0.5 the product is 2.632 * 0.5 = 1.316 times the resonance.
    m_feedbackAmount = ((20.0f * d + 7.0f) * d + 2.5f) * (1.0f - w) * m_blockResonance;
}

// Feeds the last stage of the previous pass back into the input, then runs four one-pole stages in
// series. It relies on m_h and m_feedbackAmount from the latest controlStep and changes nothing
// but the ladder it is given.
float FX_Filter::ladderPass(Ladder& ladder, float x) const
{
    float g = ladder.s[3] + 1e-8f;
    // g - g^3 / 12 peaks at g = 2 with 1.333. Clamping there keeps the feedback flat for louder
    // signals; beyond that point the cubic would turn back and finally change sign.
    if (std::fabs(g) >= 2.0f)
        g = g > 0.0f ? 2.0f : -2.0f;
    const float u = x - (g - 0.083333f * g * g * g) * 1.0576f * m_feedbackAmount;
    float oldInput = ladder.previousInput;
    float newInput = u;
    for (float& s : ladder.s) {
        const float before = s;
        // Each stage moves towards the mean of its previous and current input, so it settles at a
        // gain of 1 for a constant signal. The value before the update is kept, because it is the
        // next stage's previous input.
        s += m_h * (oldInput + newInput - 2.0f * s);
        oldInput = before;
        newInput = s;
    }
    ladder.previousInput = u;
    switch (m_output) {
    case LP24: return ladder.s[3];
    case LP18: return ladder.s[2];
    case LP12: return ladder.s[1];
    case LP6: return ladder.s[0];
    // This difference and the one below vanish for a constant input, where all stages settle on
    // the same value; that removes the lows.
    case BP12: return ladder.s[3] - ladder.s[1];
    default: return ladder.s[0] - u; // HP12
    }
}

void FX_Filter::process(float* buffer, int32_t frames, double, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    const bool signal = !silent || !*silent;
    // Has to come before the tail check below, which may leave the method.
    if (tailIsOver(silent))
        m_smoothCutoff = m_cutoff; // nothing sounds: a new cutoff is in place for the next note
    if (tailHasRunOut(silent, frames))
        return;
    // Full Reso reaches 0.988 + 0.012 = 1 while signal flows and stays at 0.988 when the block is
    // flagged silent. A null flag counts as signal.
    m_blockResonance = m_resonance + (signal ? 0.012f : 0.0f);
    // The link is read once per block. Dropping below -9 arms the gate and coming back starts an
    // attack. Without a link the gate keeps the 1 from init, so the two attack modes never rise.
    if (m_link && m_link[0] < -9.0f)
        m_gate = 2;
    else if (m_gate == 2)
        m_gate = 0;
    if (m_stereo) {
        m_cap = 0.85f;
    } else {
        m_cap = 0.5f;
        // Cleared for as long as mono lasts, so a later switch to stereo does not start the right
        // side from stale state.
        m_ladder[1].clear();
    }
    const float quarterMix = m_mix * 0.25f;
    for (int32_t k = 0; k < frames; ++k) {
        if (--m_countdown <= 0) {
            // The count carries over between blocks, so the control interval is 16 frames at any
            // block size.
            m_countdown = 16;
            controlStep();
        }
        float* frame = buffer + 2 * k;
        const float xL = frame[0];
        const float xR = frame[1];
        // The factor 16 is the square of the input gain of 4, so the energy is measured at the
        // level the ladder sees. It gathers after controlStep and is therefore used by the next
        // one.
        m_energy += 16.0f * xL * xL;
        m_energy += 16.0f * xR * xR;
        float yL, yR;
        if (m_stereo) {
            yL = ladderPass(m_ladder[0], 4.0f * xL);
            yR = ladderPass(m_ladder[1], 4.0f * xR);
        } else {
            // Two passes on the same input run the ladder at twice the frame rate; the result of
            // the first is dropped but its state counts.
            ladderPass(m_ladder[0], 4.0f * xL);
            yL = yR = ladderPass(m_ladder[0], 4.0f * xL);
        }
        // quarterMix undoes the gain of 4 at the ladder input, which is there to drive the
        // saturation.
        frame[0] = xL * (1.0f - m_mix) + quarterMix * yL;
        frame[1] = xR * (1.0f - m_mix) + quarterMix * yR;
    }
    if (m_env < 1e-8f)
        m_env = 0.0f;
}

// ---------------------------------------------------------------------------------------
// Wah Pedal

const FX_Wah::Slots& FX_Wah::slotList()
{
    // Serves both Sync and Rate. m_freeStep is in radians per 32 frames and m_syncedRate in
    // radians per quarter note.
    constexpr auto rate = [](FX_Wah& m, float) {
        m.m_sync = m.paramValue[Sync] > 0.5f;
        m.m_freeStep = fxtext::modulationRate(m.paramValue[Rate]) * kWahCycle / m.sampleRate;
        m.m_syncedRate = tempoDivisionRate(m.paramValue[Rate]) * kTwoPi;
    };
    constexpr auto share = [](const FX_Wah&, float v, char* text) {
        fxtext::print(text, "%4.0f %%", 200.0 * v - 100.0);
    };
    static constexpr Slots kSlots{
        "Wah Pedal",
        Param(Mix, nullptr, FXKindMix, 0.5f).law(store<&FX_Wah::m_mix>).applied(percent),
        Param(Sync, nullptr, FXKindSync, 0.0f)
            .law(rate)
            .appliedChoice([](const FX_Wah&, float v) { return syncStep(v); }, kSyncStates),
        Param(Rate, nullptr, FXKindRate, 0.5f)
            .law(rate)
            .text([](const FX_Wah& m, float v, char* text) { showModulationRate(text, m.m_sync, v); })
            .applied([](const FX_Wah& m, float v) { return m.m_sync ? kOwnCurve : fxtext::modulationRate(v); })
            .ownCurve("while synced the text shows a note length, the sweep follows the song position"),
        Param(Depth, nullptr, FXKindDepth, 0.5f)
            .law([](FX_Wah& m, float v) { m.m_depth = 3.0f * v - 1.5f; })
            .text(share)
            .ownCurve("shows 200 v - 100 %, moves the band by 1.5 times that share of the sweep's span "
                      "(+-150 % at the ends)"),
        Param(Pedal, "Pedal", FXKindNone, 0.0f)
            .law([](FX_Wah& m, float v) { m.m_pedal = v * v; })
            .ownCurve("shows 100 v %, the band rests at v^2 of the sweep's span (25 % at the middle)"),
        Param(Mode, "Mode", FXKindNone, 0.0f)
            .law([](FX_Wah& m, float v) { m.m_mode = fxtext::choice(2.9f * v, 2); })
            .text([](const FX_Wah& m, float, char* text) { fxtext::print(text, "%s", kWahModes[m.m_mode]); })
            .appliedChoice([](const FX_Wah&, float v) { return fxtext::choice(2.9f * v, 2); }, kWahModes),
        Param(Reso, "Reso", FXKindNone, 0.0f)
            .law([](FX_Wah& m, float v) { m.m_damping = 0.415f - 0.4f * v; })
            .ownCurve("shows 100 v %, the band filter's damping is 0.415 - 0.4 v"),
        Param(Tracking, "Tracking", FXKindNone, 0.0f)
            .law([](FX_Wah& m, float v) {
                m.m_tracking = 3.0f * v - 1.5f;
                m.m_followerRelease = 1.0f - std::exp((-50.0f - 4000.0f * v * v) / m.sampleRate);
                // One knob has three uses: the LFO speed while free, the follower's release in
                // Auto Wah and the phase offset while synced.
                m.m_syncOffset = (v - 0.5f) * kTwoPi + 4.5f;
            })
            .text(share)
            .ownCurve("shows 200 v - 100 %, sets how the follower speeds the LFO (3 v - 1.5 per unit of "
                      "level), the follower's release and the synced sweep's phase"),
    };
    return kSlots;
}

void FX_Wah::setTempo(float, float quarterNotesPerSample) { m_beatStep = beatStepOf(quarterNotesPerSample); }

void FX_Wah::init(float rate)
{
    storeRate(*this, rate);
    m_countdown = 1;
    m_env = m_energy = m_phase = 0.0f;
    for (int32_t c = 0; c < 2; ++c)
        m_inputLow[c] = m_low[c] = m_band[c] = 0.0f;
    m_fc = 0.1f;
    m_inputCoefficient = 8000.0f / sampleRate;
    m_lowest = 1700.0f / sampleRate;
    m_span = 14900.0f / sampleRate - 1700.0f / sampleRate;
    m_glide = 1500.0f / sampleRate;
    applyAll();
}

void FX_Wah::process(float* buffer, int32_t frames, double songPosition, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    if (tailIsOver(silent)) {
        // The follower rests at 0 and the band where that, the pedal and the sweep put it.
        m_env = 0.0f;
        m_fc = bandFor(0.0f);
    }
    if (tailHasRunOut(silent, frames))
        return;
    const float release = m_mode == AutoWah ? m_followerRelease : 0.1f * m_glide;
    float step = m_freeStep;
    if (m_sync) {
        const double position = std::isfinite(songPosition) ? songPosition : 0.0;
        // The remainder is taken in double precision before narrowing, so that a position far into
        // the song still gives a smooth phase.
        m_phase = static_cast<float>(std::fmod(position * m_syncedRate, 6.283185307179586)) - 3.1415927f + m_syncOffset;
        step = m_syncedRate * m_beatStep;
    }
    const float m = m_mix;
    for (int32_t k = 0; k < frames; ++k) {
        if (m_countdown == 1) {
            m_countdown = 32;
            // Silence gives ln 0.1 + 1.3, about -1. As a raised envelope decays towards 0, such
            // quiet levels cannot push it and the follower rests at 0.
            const float level = std::log(m_energy + 0.1f) + 1.3f;
            // The attack is immediate; the chosen release shapes the fall alone.
            if (m_env < level)
                m_env = level;
            else
                m_env -= m_env * release;
            // Free sweeps run between half and double speed: an envelope of 1 with tracking 1.5
            // asks for 2.5 and gets 2. Synced sweeps must keep to the song.
            const float speed = m_sync ? 1.0f : std::clamp(m_env * m_tracking + 1.0f, 0.5f, 2.0f);
            m_phase += speed * step;
            if (m_phase > kWahCycle)
                m_phase -= kWahCycle;
            m_energy = 0.0f;
            m_fc += (bandFor(m_env) - m_fc) * m_glide;
        } else {
            --m_countdown;
        }
        float* frame = buffer + 2 * k;
        const float xL = frame[0];
        const float xR = frame[1];
        for (int32_t c = 0; c < 2; ++c) {
            const float x = frame[c];
            float lo = m_low[c];
            // Positive values pass lo - lo^2, which peaks at 0.25 for 0.5 and is held there: 0.3
            // becomes 0.21, 0.8 becomes 0.25. Negative values pass unchanged, so the limit is
            // one-sided.
            if (lo > 0.0f)
                lo = lo > 0.5f ? 0.25f : lo - lo * lo;
            const float hp = 0.5f * x - m_inputLow[c] + 1e-8f;
            m_inputLow[c] += hp * m_inputCoefficient;
            const float low = m_band[c] * m_fc + lo;
            m_low[c] = low;
            m_band[c] -= (m_band[c] * m_damping + hp + low) * m_fc;
            // At mix 0 this is x, at mix 1 it is 4 * low, and in between some of the input's low
            // end is added back.
            frame[c] = (m_inputLow[c] * (1.0f - m * m) + 4.0f * low - x) * m + x;
        }
        m_energy += (xL + xR) * (xL + xR);
    }
}

float FX_Wah::bandFor(float envelope) const
{
    float position;
    switch (m_mode) {
    case AutoWah: position = envelope * m_depth + m_pedal; break;
    case PedalWah: position = m_pedal; break;
    // Clamping the cosine to half its height makes the sweep rest at each end for a third of the
    // cycle.
    default: position = std::clamp(-std::cos(m_phase), -0.5f, 0.5f) * m_depth + m_pedal; break;
    }
    // The top of the sweep is a frequency over the rate, and at low rates it would take the
    // band filter past its stable range. The low state passes a soft limit whose slope
    // falls from 1 to 0; at slope 0 the loop holds only while f^2 + d f < 2, so the top
    // stops just inside that.
    const float d = m_damping;
    // This solves f^2 + d f = 1.95. With d = 0.215 the limit is 1.293, so it takes effect at rates
    // below about 11.5 kHz.
    const float top = std::min(m_span + m_lowest, 0.5f * (std::sqrt(d * d + 7.8f) - d));
    return std::min(std::clamp(position, 0.0f, 1.0f) * m_span + m_lowest, top);
}

// ---------------------------------------------------------------------------------------
// TalkBox

const FX_TalkBox::Slots& FX_TalkBox::slotList()
{
    constexpr auto rate = [](FX_TalkBox& m, float) {
        m.m_sync = m.paramValue[Sync] > 0.5f;
        m.m_freeStep = fxtext::modulationRate(m.paramValue[Rate]) * 10.0f * m.samplePeriod;
        // The sweep's phase is 2 units long, hence the factor 2.
        m.m_syncedRate = tempoDivisionRate(m.paramValue[Rate]) * 2.0f;
    };
    constexpr auto envelopeRate = [](FX_TalkBox& m, int32_t index, float v) {
        const float b = -1.0f - 125.0f * (1.0f - v) * (1.0f - v);
        (index == EnvAtt ? m.m_attack : m.m_release) = 1.0f - std::exp(b * m.samplePeriod);
    };
    constexpr auto share = [](const FX_TalkBox&, float v, char* text) {
        fxtext::print(text, "%+.0f %%", 200.0 * v - 100.0);
    };
    static constexpr Slots kSlots{
        "TalkBox",
        Param(Mix, nullptr, FXKindMix, 0.5f).law(store<&FX_TalkBox::m_mix>).applied(percent),
        Param(Sync, nullptr, FXKindSync, 0.0f)
            .law(rate)
            .appliedChoice([](const FX_TalkBox&, float v) { return syncStep(v); }, kSyncStates),
        Param(Rate, nullptr, FXKindRate, 0.5f)
            .law(rate)
            .text([](const FX_TalkBox& m, float v, char* text) { showModulationRate(text, m.m_sync, v); })
            .ownCurve("shows the LFO rate in Hz, the vowel sweep runs at 10 * 2 pi / 64 = 0.982 of it, 1.8 % "
                      "slow (measured 0.982 Hz at the shown 1.00 Hz, 4.39 Hz at 4.47 Hz); while synced the "
                      "text shows a note length"),
        Param(Depth, nullptr, FXKindDepth, 0.5f)
            .law([](FX_TalkBox& m, float v) {
                const float u = v - 0.5f;
                // Reaches 12.5 ring steps either way at the ends and 1.56 at v = 0.75.
                m.m_lfoDepth = 100.0f * u * u * u;
            })
            .text(share)
            .ownCurve("shows 200 v - 100 %, the LFO moves the vowel by 100 (v - 0.5)^3 ring steps"),
        Param(Vowel, "Vowel", FXKindNone, 0.0f)
            .law([](FX_TalkBox& m, float v) { m.m_vowel = 16.0f * v; })
            .text([](const FX_TalkBox&, float v, char* text) {
                fxtext::print(text, "%s", kVowels[fxtext::choice(8.9f * v, 8)]);
            })
            .ownCurve("shows one of 9 vowel names (8.9 v steps), the formants stand at 16 v on the ring of 18 "
                      "formant pairs, between the named vowels"),
        Param(EnvMod, "Env Mod", FXKindNone, 0.0f)
            .law([](FX_TalkBox& m, float v) {
                const float u = v - 0.5f;
                m.m_envDepth = 100.0f * u * u * u;
            })
            .text(share)
            .ownCurve("shows 200 v - 100 %, the follower moves the vowel by 100 (v - 0.5)^3 ring steps per "
                      "unit of log level"),
        Param(EnvAtt, "Env Att", FXKindNone, 0.0f)
            .law(envelopeRate)
            .ownCurve("shows 100 v %, the follower rises at (1 + 125 (1 - v)^2) * 2 pi per second"),
        Param(EnvRel, "Env Rel", FXKindNone, 0.0f)
            .law(envelopeRate)
            .ownCurve("shows 100 v %, the follower falls at (1 + 125 (1 - v)^2) * 2 pi per second"),
    };
    return kSlots;
}

void FX_TalkBox::setTempo(float, float quarterNotesPerSample) { m_beatStep = beatStepOf(quarterNotesPerSample); }

void FX_TalkBox::init(float rate)
{
    if (rate > 0.0f)
        sampleRate = rate;
    // This member keeps radians per sample in its period field.
    samplePeriod = kTwoPi / sampleRate;
    m_countdown = 1;
    m_sum = m_env = m_phase = 0.0f;
    for (int32_t c = 0; c < 2; ++c)
        m_low1[c] = m_band1[c] = m_low2[c] = m_band2[c] = 0.0f;
    // Comes last because the rate and envelope laws use the radian period set above.
    applyAll();
}

void FX_TalkBox::process(float* buffer, int32_t frames, double songPosition, bool* silent)
{
    if (!buffer || frames <= 0)
        return;
    // Done ahead of the early return, so that level left from before a pause does not kick the
    // follower at the next note.
    if (silent && *silent && tailCountdown < 0)
        m_sum = 0.0f;
    if (tailHasRunOut(silent, frames))
        return;
    float step = m_freeStep;
    if (m_sync) {
        // Wrapped into 0..2 before the offset, so that a count-in (a negative position) sweeps
        // as the bars after 0 do, within -1..1; a position that is no number counts as 0.
        m_phase = static_cast<float>(Vesk::Z6::positiveMod(songPosition * m_syncedRate, 2.0)) - 0.5f;
        step = m_syncedRate * m_beatStep;
    }
    const float m = m_mix;
    for (int32_t k = 0; k < frames; ++k) {
        if (m_countdown == 1) {
            m_countdown = 32;
            m_env += (m_sum - m_env) * (m_sum > m_env ? m_attack : m_release);
            m_sum = 0.0f;
            m_phase += step;
            // The phase runs from -1 to 1 and is used by its absolute value, so the sweep is a
            // triangle and the wrap makes no jump.
            if (m_phase > 1.0f)
                m_phase -= 2.0f;
            // In silence ln 0.1 + 2.3 is nearly 0, so the vowel then stands where the knob and the
            // LFO put it.
            float p = (std::log(m_env + 0.1f) + 2.3f) * m_envDepth + std::fabs(m_phase) * m_lfoDepth + m_vowel;
            p = std::isfinite(p) ? std::fmod(p, 18.0f) : 0.0f;
            if (p < 0.0f)
                p += 18.0f;
            // A tiny negative p plus 18 can round to exactly 18. Row 17 with t = 1 then reads the
            // last row, which equals the first, and the index stays in the table.
            const int32_t i = std::min(static_cast<int32_t>(p), 17);
            const float t = p - static_cast<float>(i);
            // p = 8.5 lies halfway between rows 8 and 9: 480 Hz here and 1885 Hz for the second
            // formant, then scaled to radians per sample.
            m_f1 = (kFormants[i][0] + (kFormants[i + 1][0] - kFormants[i][0]) * t) * samplePeriod;
            m_f2 = (kFormants[i][1] + (kFormants[i + 1][1] - kFormants[i][1]) * t) * samplePeriod;
        } else {
            --m_countdown;
        }
        float* frame = buffer + 2 * k;
        const float xL = frame[0];
        const float xR = frame[1];
        for (int32_t c = 0; c < 2; ++c) {
            const float x = frame[c];
            m_low1[c] += m_f1 * m_band1[c];
            // Uses the low state just updated in the line above; taking the old one would change
            // the filter's damping and could make it grow.
            m_band1[c] -= m_f1 * (0.07f * m_band1[c] - x + m_low1[c]);
            m_low2[c] += m_f2 * m_band2[c];
            const float hi2 = x - m_low2[c] - 0.07f * m_band2[c];
            m_band2[c] += m_f2 * hi2;
            // The first filter contributes its low-pass and the second its high-pass output.
            frame[c] = 0.5f * m * (m_low1[c] + hi2) + (1.0f - m * m) * x;
        }
        m_sum += std::fabs(xL + xR);
    }
}

} // namespace organ
