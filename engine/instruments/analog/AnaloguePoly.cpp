/*
 * Turns knob positions into the numbers the voices play from, and assigns notes to a fixed pool of
 * voice storage. The parameter table pairs a knob with a law that writes derived values into
 * m_values; a macro knob re-runs the laws of the knobs it bends. Both process and handleMidiEvent
 * apply pending parameters before they use those values. A note takes a storage slot and a list
 * record, process renders the records and frees the finished ones, and the shared LFO clocks then
 * move on by the block. Values meant for the editor leave through relaxed atomics and getData.
 */
#include "engine/instruments/analog/AnaloguePoly.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/instruments/analog/AnaloguePolyVoice.h"
#include "engine/instruments/analog/AnalogueRandomizer.h"
#include "engine/core/modules/EngineEvents.h"
#include "engine/core/modules/EngineValueTypes.h"
#include "framework/FourCC.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace Vesk::Z6 {

namespace {

// The oscillators' shape: the zero label (triangle or noise), saw, square, pulse.
class vqParameterTypeFerruleWave : public vqParameterTypeFloat {
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
    // Splits the travel into three stretches of 100 steps and names the nearer wave in the first
    // two, the pulse width in the last. With the zero label Tri, x = 0.1 gives 30 and reads "70%
    // Tri", 0.25 gives 75 and reads "75% Saw", 0.9 gives 270 and reads "15% Pulse".
    void formatValue(char* text, float x) const override
    {
        // Adding 0.5 before the cast rounds to the nearest step, so the 0.334 default (100.2)
        // lands on 100 and reads as a plain saw.
        const int a = static_cast<int>(300.0f * x + 0.5f);
        // The inherited format string carries the label of the zero position here instead of a
        // printf pattern; a null one must not reach "%s".
        const char* zero = format ? format : "";
        if (a <= 0)
            std::snprintf(text, TextCapacity, "%s", zero);
        else if (a == 100)
            std::snprintf(text, TextCapacity, "Saw");
        else if (a == 200)
            std::snprintf(text, TextCapacity, "Square");
        else if (a >= 300)
            std::snprintf(text, TextCapacity, "1%% Pulse");
        else {
            // s is the stretch (0 to 2) and b the percentage travelled within it. The exact ends
            // 0, 100, 200 and 300 were handled above, so neither share can print as 0 %.
            const int s = a / 100, b = a % 100;
            if (s == 0)
                b > 50 ? std::snprintf(text, TextCapacity, "%d%% Saw", b)
                       : std::snprintf(text, TextCapacity, "%d%% %s", 100 - b, zero);
            else if (s == 1)
                b > 50 ? std::snprintf(text, TextCapacity, "%d%% Sqr", b)
                       : std::snprintf(text, TextCapacity, "%d%% Saw", 100 - b);
            else
                std::snprintf(text, TextCapacity, "%d%% Pulse", 50 - b / 2);
        }
    }
};

// Seconds from 0.001 through 0.316 (the middle) to 100 on a warped exponential curve.
class vqParameterTypeWarpedExp : public vqParameterTypeExp {
public:
    using vqParameterTypeExp::vqParameterTypeExp;
    // The signed square flattens the curve around the middle, so the knob is finest near the
    // geometric mean of the two ends. With 0.001 to 100 s, x = 0.75 gives g = 0.5, a warped
    // position of 0.625 and about 1.33 s.
    float toDisplayValue(float x) const override
    {
        const float g = 2.0f * x - 1.0f;
        return minimum * std::exp((std::fabs(g) * g + 1.0f) * 0.5f * logRange);
    }
    // Switches from milliseconds to seconds at 1 s; formatUnit tests the same threshold, and the
    // two must change together or number and unit disagree.
    void formatValue(char* text, float x) const override
    {
        const float seconds = toDisplayValue(x);
        if (seconds < 1.0f)
            std::snprintf(text, TextCapacity, "%.1f", seconds * 1000.0f);
        else
            std::snprintf(text, TextCapacity, "%.2f", seconds);
    }
    // Recomputes the value from x rather than remembering what formatValue printed, so either may
    // be called without the other.
    void formatUnit(char* text, float x) const override
    {
        std::snprintf(text, TextCapacity, "%s", toDisplayValue(x) < 1.0f ? "ms" : "s");
    }
    // Undoes the warp of toDisplayValue: the number read is treated as a position on the plain
    // exponential and is turned back into knob travel by a signed square root. A position of 0.625
    // gives g = 0.25, a root of 0.5 and x = 0.75.
    float parseText(const char* text, float current) const override
    {
        const float a = readTypedNumber(text, current);
        // Getting current back means there is nothing to convert. It is already a knob position,
        // and sending it through the root below would move the knob.
        if (a == current)
            return settleTypedText(text, a);
        // The root has to be taken of the magnitude and the sign put back, since g is negative for
        // positions below the middle.
        const float g = 2.0f * a - 1.0f;
        return settleTypedText(text, 0.5f + 0.5f * (g < 0.0f ? -1.0f : 1.0f) * std::sqrt(std::fabs(g)));
    }
};

// Seven voices at most; the law reads the count with toStep, and a count of 1 switches noteOn and
// noteOff to mono handling.
const vqParameterTypeInt s_polyphony("%d", "voices", 1, 7, 1);
// How far the doubled voice's own oscillators sit above the key, 0.1 x^2 semitones.
const vqParameterTypeSquared s_doublingDetune("%.1f", "cents", 0.0f, 10.0f);
// The time the pitch takes to glide 99 % of the way, moving once a control tick (1 ms):
// ln 100 x 44.1 e^(5.76 (q - 1)) s with q = (2 x - 1) |2 x - 1|, 2.0 ms .. 203 s.
const vqParameterTypeWarpedExp s_glide(nullptr, "s", 0.0020309f, 203.09f);
// The order is tied to rangeStep: step n plays n - 3 octaves from the key, so 8' (step 3) is
// unison and 32' is two octaves down. Step 0 leaves the octaves and widens the fine knob instead.
const vqParameterTypeString s_range1("Wide|32'|16'|8'|4'|2'");
// Same steps as oscillator 1, but step 0 makes the fine knob set a frequency in Hz from 0.01 to
// 20.
const vqParameterTypeString s_range2("Lo|32'|16'|8'|4'|2'");
// Squared on both sides of the middle, matching the q(y) law of the fine knobs: three quarters of
// the travel is 3 semitones, the end 12.
const vqParameterTypeBiSquared s_fine("%.3f", "semi", -12.0f, 12.0f);
// Linear, to match the Wide law: 70 semitones are 70 x ln 2 / 12 = 4.043359, the factor used for
// pitch1.
const vqParameterTypeFloat s_wideFine("%.2f", "semi", -70.0f, 70.0f);
// Ends at the values the Lo law reaches: 20 x 0.0005 = 0.01 Hz at the bottom and 20 Hz at the top.
const vqParameterTypeSquared s_lowFine("%.2f", "Hz", 0.01f, 20.0f);
// The first argument is the zero label that formatValue reads, not a number format.
const vqParameterTypeFerruleWave s_shape1("Tri", nullptr, 0.0f, 300.0f);
const vqParameterTypeFerruleWave s_shape2("Noise", nullptr, 0.0f, 300.0f);
// The quad and sync switches play above 0.8, and show so.
const Z6SwitchedList s_quad("Single|Quad", {0.8f});
const Z6SwitchedOnOff s_sync(0.8f);
const vqParameterTypeInt s_phase("%d", "deg", 0, 360, 12);
const vqParameterTypeFloat s_slope("%.0f", "dB/oct", 0.0f, 24.0f);
const vqParameterTypeWarpedExp s_time(nullptr, "s", 0.001f, 100.0f);
// The step number is handed to the voices unchanged as env3Destination, so reordering these labels
// changes what a stored setting plays.
const vqParameterTypeString s_env3Destination(
    "Off|Pitch|Osc 2 Pitch|LFO 1 Rate|LFO 2 Rate|Osc1 Quad Det.|Osc 1 Shape|Osc 2 Shape|Osc 1 Vol|Osc 2 Vol|Ring Vol");
// The order must match kScale and kRouting in the LFO1Dest law, which are indexed by this step.
const vqParameterTypeString s_lfo1Destination("Off|Pitch|Filter|Level|Pan");
const vqParameterTypeString s_mod1Source("Env 1|Env 2|Osc 1|Osc 2");
// Used by both modulation routes. Their laws add 1 to the step, giving the 1 to 7 that
// destinationScale expects: LPF is step 5 here and case 6 there.
const vqParameterTypeString s_modDestination("Pitch|Osc 1 Shape|Osc 2 Shape|Osc 1 Pitch|Osc 2 Pitch|LPF|Quad Detune");
// An LFO syncs above 0.1 and drifts above 0.8.
const Z6SwitchedList s_lfoMode("Free|Sync|Drift", {0.1f, 0.8f});
// The twenty labels run parallel to kBeats: "1/4" is index 10 and lasts 1 beat, "1/4T" is index 12
// and lasts 2/3. An entry moved in one has to move in the other.
const vqParameterTypeString
    s_rates("8/4|6/4|5/4|4/4|7/8|3/4|5/8|2/4|1/4D|1/2T|1/4|1/8D|1/4T|1/8|1/16D|1/8T|1/16|1/32D|1/16T|1/32");
// The scale getParameterInfo gives the rate knob in Drift mode; the free mode uses s_freeRateHz.
const vqParameterTypeSquared s_rateHz("%.2f", "Hz", 0.01f, 20.0f);
// A free LFO's rate heard: the voices step a wave two long by 0.02901043 x^2 + 1.4512471e-5
// once a control tick (1 ms), 14.505215 x^2 + 0.0072562 cycles a second.
constexpr float kFreeRateLow = 0.0072562355f;
// The two terms of the law at x = 1: 14.505215 + 0.0072562.
constexpr float kFreeRateHigh = 14.512471f;
// rateShown works out the same squared curve from the same two constants, so the text and the
// reported value agree.
const vqParameterTypeSquared s_freeRateHz("%.2f", "Hz", kFreeRateLow, kFreeRateHigh);
// The output gain x^2: 0 dB at the top.
const vqParameterTypedB s_level("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);

const int32_t kDisplayInfo[5] = {2, 2, 1, 1, 6};
// Lengths in quarter notes, indexed by the step of s_rates. applyRate and advanceClocks divide by
// the chosen length, so no entry may be 0.
constexpr double kBeats[20] = {8, 6,    5,         4,   3.5,   3,         2.5,  2,      1.5,       4.0 / 3.0,
                               1, 0.75, 2.0 / 3.0, 0.5, 0.375, 1.0 / 3.0, 0.25, 0.1875, 1.0 / 6.0, 0.125};
// Pitches are held as natural logarithms of frequency over sample rate, where an octave is an
// added ln 2 and a semitone ln 2 / 12.
constexpr float kLn2 = 0.69314718f;

// exp(i x 0.001 - 20) for i = 0..39999, filled once per process.
float s_expTable[40001];
// Several instances may be constructed at once on different threads; the flag lets one fill the
// shared table while the others wait for it.
std::once_flag s_expTableFilled;

// Spreads a 0 to 1 knob over -1 to 1, with the middle at 0.
float g(float y) { return 2.0f * y - 1.0f; }
// A square that keeps its sign: 0.75 gives 0.25, 0.25 gives -0.25. Bipolar knobs are fine near the
// middle and still reach full scale at both ends.
float q(float y) { return std::fabs(g(y)) * g(y); }
float doublingDetune(float x) { return 0.1f * x * x; }
// The share of the remaining distance covered in one control tick. 2.2675737e-5 is 1 / 44100. The
// inner exponent runs from 11.5 at y = 0 to 0 at y = 1, so the result falls from about 0.9 through
// 0.0071 at the middle to 0.0000227.
float timeCoefficient(float y) { return 1.0f - std::exp(-2.2675737e-5f * std::exp(5.7564626f - 5.7564626f * q(y))); }

// The modulation scale of a destination (1 Pitch .. 7 Quad Detune).
float destinationScale(int32_t d)
{
    // The pitch scale 6.9077554 is ln 1000, so a full route moves the frequency a thousandfold;
    // the filter's 13.815511 is twice that. Destinations 3 and 7 fall to the default and keep the
    // plain depth.
    switch (d) {
    case 1:
    case 4:
    case 5: return 6.9077554f;
    case 2: return 3.0f;
    case 6: return 13.815511f;
    default: return 1.0f;
    }
}

// The values each macro bends: Complexity, Tone, Punch, Length, Fatness, Contour, Modulation,
// Emphasis.
constexpr int32_t kDependents[8][6] = {{17, 23, 13, 19, 27, 28}, {30, -1, -1, -1, -1, -1}, {36, 40, -1, -1, -1, -1},
                                       {37, 41, 39, 43, 42, -1}, {29, 33, 62, -1, -1, -1}, {34, 30, -1, -1, -1, -1},
                                       {52, 54, 46, 47, 44, 50}, {31, 26, 27, -1, -1, -1}};

// Rounds to the nearest of six steps: the 0.6 default gives 3.5, truncated to 3, which is 8'. The
// limit keeps a value past 1 on the last label.
int32_t rangeStep(float x) { return std::min(static_cast<int32_t>(5.0f * x + 0.5f), 5); }
// Rounds to five steps; the default 0.333 gives 1.83 and so step 1, Pitch. The result indexes two
// five-entry tables, which is why it is capped at 4.
int32_t lfo1Destination(float x) { return std::min(static_cast<int32_t>(4.0f * x + 0.5f), 4); }
// The low-pass's poles, 6 dB/oct each.
float lpfPoles(float x) { return 3.999999f * x; }
// The macro Amp Shape takes from Fatness: neutral up to the middle, rising past 0.8.
float ampShapeMacro(float fatness) { return fatness > 0.8f ? 0.5f + 2.5f * (fatness - 0.8f) : std::min(fatness, 0.5f); }

} // namespace

// The entry a sounding note has in the instrument's voice list. It points to the sound state
// instead of containing it, so large delay lines stay in the pool while records come and go.
struct AnaloguePoly::Record : Z6Voice {
    // Borrowed from m_storage, which owns it; null once the slot has been given back, so users of
    // a record test it first.
    AnaloguePolyVoice* voice = nullptr;
    // Index of the borrowed slot in m_storage and m_storageUsed, or -1 when the record holds none.
    int32_t slot = -1;
};

// Builds the one table shared by the instances. A law takes the instance as an argument, records
// the raw value through remember, then writes what it derives to m_values. Laws bent by a macro
// overwrite the effective value that remember has just set to the raw one.
const AnaloguePoly::Parameters& AnaloguePoly::parameters()
{
    constexpr auto percent = [](AnaloguePoly&, float x) { return 100.0f * x; };
    // The law for a knob that changes nothing in the sound: its value is recorded and no more.
    constexpr auto remembered = [](AnaloguePoly& m, int32_t index, float x) { m.remember(index, x); };
    // A macro has no sound of its own. It stores its position and re-runs the laws it bends, which
    // compute from their raw knobs again, so repeated macro moves do not pile up.
    constexpr auto macro = [](AnaloguePoly& m, int32_t index, float x) {
        m.remember(index, x);
        // Has to be set before the loop, since the dependents' laws read m_macro. The parameter
        // index doubles as the macro index, so the eight macros must keep indices 0 to 7.
        m.m_macro[index] = x;
        // Dependents are parameter numbers padded with -1, and inserting a parameter means
        // renumbering the table. Order counts too: Contour runs LpfEnv (34) before LpfCutoff (30),
        // because the cutoff reads the offset LpfEnv leaves.
        for (int32_t d : kDependents[index])
            if (d >= 0)
                m.apply(d);
    };
    // Shared by both slopes of envelope 3; the index picks the slot and its pair of constants.
    constexpr auto slope = [](AnaloguePoly& m, int32_t index, float x) {
        m.remember(index, x);
        const int32_t s = index == Env3Slope1 ? 0 : 1;
        const float y = applyEasyMacro(x, m.m_macro[Modulation], 5, 0.2f);
        m.setEffective(index, y);
        // Distance from the middle, 0 there and 1 at either end, so rising and falling slopes of
        // equal distance get the same rate.
        const float h = 2.0f * std::fabs(y - 0.5f);
        // The added 100 or 20 keeps the rate above zero at the ends. For slope 1 the middle gives
        // 30100 and y = 0.75 gives 30000 x 0.25 + 100 = 7600.
        m.m_values.slopeRate[s] = (s == 0 ? 30000.0f : 10000.0f) * (1.0f - h) * (1.0f - h) + (s == 0 ? 100.0f : 20.0f);
        m.m_values.slopeFalls[s] = y < 0.5f;
    };
    // Serves both LFOs. The thresholds are those of s_lfoMode and lfoModeStep, so what is shown
    // and what plays change at the same point.
    constexpr auto lfoMode = [](AnaloguePoly& m, int32_t index, float x) {
        m.remember(index, x);
        const int32_t l = index == ModLfoMode ? 0 : 1;
        m.m_values.lfoDrift[l] = x > 0.8f;
        // Also true in Drift mode, since 0.8 lies above 0.1. Code that must tell the modes apart
        // therefore tests lfoDrift first, as rateShown and advanceClocks do.
        m.m_values.lfoSynced[l] = x > 0.1f;
        // Comes after both flags, because applyRate chooses its formula by lfoSynced.
        m.applyRate(l);
    };
    constexpr const char* kMacro =
        "a macro knob: bends its group's values (the effective values the editor reads), none at 0 %; shown as -100 .. "
        "100 %";
    constexpr const char* kShape = "the voice's morph position 2.99 x - 0.9986 (-1 at 0, 2 at the top), shown as the "
                                   "wave names at 0, 1/3, 2/3 and "
                                   "1";
    constexpr const char* kEnvShape =
        "envelope 1 moves the shape by 3 (2 x - 1) |2 x - 1| (the morph's own units), shown as -100 .. 100 %";
    constexpr auto above08 = [](AnaloguePoly&, float x) { return x > 0.8f ? 1.0f : 0.0f; };
    constexpr const char* kAttack =
        "the stage's one-pole coefficient per 1 ms tick, a time constant of 88 e^(5.76 (q - 1)) s (q = (2 y - 1) |2 y "
        "- "
        "1|, y the value Punch bends): 0.9 ms at 0 (shown 1 ms), 0.28 s at 50 % (shown 0.32 s), 88 s at the top (shown "
        "100 s)";
    constexpr const char* kFall = "the stage's one-pole coefficient per 1 ms tick, a time constant of 44 e^(5.76 (q - "
                                  "1)) s (q = (2 y - 1) |2 y - "
                                  "1|, y the value Length bends): 0.4 ms at 0 (shown 1 ms), 0.14 s at 50 % (shown 0.32 "
                                  "s), 44 s at the top (shown "
                                  "100 s)";
    constexpr const char* kSlope = "envelope 3's slope: a rate of (30000 or 10000) (1 - h)^2 + (100 or 20) ticks, h = "
                                   "|2 y - 1|, falling below the "
                                   "middle (y the value Modulation bends), shown as -100 .. 100 %";
    constexpr const char* kModDepth =
        "the route's depth, a square of the knob's travel times its destination's own scale (6.9 for the pitches, 3 "
        "for "
        "Osc 1 Shape, 13.8 for the filter; y the value Modulation bends), shown as a percentage";
    constexpr auto lfoModeStep = [](AnaloguePoly&, float x) { return x > 0.8f ? 2.0f : (x > 0.1f ? 1.0f : 0.0f); };
    constexpr const char* kLfoRate =
        "in Drift mode the rate sets the walk's segment length, 0.011 (1 - f)^3 fs + 20 samples, shown in Hz";
    static constexpr Parameters kList{
        Param(Complexity, "EASY_COMPLEXITY", "Complexity", &EffectTypes::biPercent, 0.5f).law(macro).ownCurve(kMacro),
        Param(Tone, "EASY_TONE", "Tone", &EffectTypes::biPercent, 0.5f).law(macro).ownCurve(kMacro),
        Param(Punch, "EASY_PUNCH", "Punch", &EffectTypes::biPercent, 0.5f).law(macro).ownCurve(kMacro),
        Param(Length, "EASY_LENGTH", "Length", &EffectTypes::biPercent, 0.5f).law(macro).ownCurve(kMacro),
        Param(Fatness, "EASY_FAT", "Fatness", &EffectTypes::biPercent, 0.5f).law(macro).ownCurve(kMacro),
        Param(Contour, "EASY_CONTOUR", "Contour", &EffectTypes::biPercent, 0.5f).law(macro).ownCurve(kMacro),
        Param(Modulation, "EASY_MOD", "Modulation", &EffectTypes::biPercent, 0.5f).law(macro).ownCurve(kMacro),
        Param(Emphasis, "EASY_EMPH", "Emphasis", &EffectTypes::biPercent, 0.5f).law(macro).ownCurve(kMacro),
        Param(Polyphony, "Polyphony", "Polyphony", &s_polyphony, 1.0f)
            .kind(3)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                // The law may run from a MIDI event as well as from process, so it only asks for
                // the voices to go.
                m.remember(index, x);
                const int32_t n = s_polyphony.toStep(x);
                // A changed count drops the sounding voices at the next block, so mono and poly
                // handling do not meet on the same notes. Setting the same count again disturbs
                // nothing.
                if (n != m.m_polyphony)
                    m.m_releaseAll = true;
                m.m_polyphony = n;
                // Passes the count to the base class as its voice limit, apart from the number of
                // storage slots.
                m.setVoiceLimit(n);
            })
            .appliedThrough(&s_polyphony),
        Param(Doubling, "Doubling", "Doubling", &EffectTypes::onOff, 1.0f)
            .kind(3)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.doubling = x > 0.5f;
            })
            .applied([](AnaloguePoly&, float x) { return x > 0.5f ? 1.0f : 0.0f; }),
        Param(DoublingDetune, "DoublingDetune", "Doubling Detune", &s_doublingDetune, 0.4f)
            .help("Raises the doubled voice above the key; its copy plays below it")
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.doublingDetune = doublingDetune(x);
                // 1.0594631 is one semitone, so the ratio lies 0.2 x semitones below 1: the
                // default 0.4 gives 0.08 semitones down.
                m.m_values.doublingRatio = std::pow(1.0594630943592953f, -0.2f * x);
            })
            .applied([](AnaloguePoly&, float x) { return 100.0f * doublingDetune(x); }),
        Param(GlideTime, "GlideTime", "Glide Time", &s_glide, 0.1f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                // The same one-pole form as the envelope times, so the glide closes a fixed share
                // of the remaining interval per tick.
                m.m_values.glide = timeCoefficient(x);
            })
            .applied([](AnaloguePoly& m, float x) {
                // The coefficient 1 - e^(-a) a tick is a time constant of 1 / a ticks.
                const float rate = m.m_values.sampleRate;
                // A tick is a whole number of samples, so the tick rate is not exactly 1000: at
                // 44100 Hz a tick is 44 samples and there are 1002.3 a second. The lower limit of
                // 1 avoids dividing by zero at very low rates.
                const float ticksPerSecond = rate
                                             / static_cast<float>(std::max(1, static_cast<int32_t>(rate * 0.001f)));
                // Reaching 99 % takes ln 100 = 4.605 time constants. At x = 0 the tick exponent is
                // 2.2676, so 4.605 / 2.2676 is about 2.03 ticks, or 2 ms.
                return std::log(100.0f) / (ticksPerSecond * 2.2675737e-5f * std::exp(5.7564626f - 5.7564626f * q(x)));
            }),
        Param(Osc1Range, "Osc1Range", "Osc 1 Range", &s_range1, 0.6f)
            .kind(2)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                AnalogueValues& v = m.m_values;
                const int32_t n = rangeStep(x);
                // Must be known before Osc1Fine is applied below, since it selects that law's
                // formula.
                v.wide1 = n == 0;
                // For 16' (n = 2) the base is one ln 2 below middle C. The 0 stored for Wide is
                // not used, because the fine law adds logMiddleC itself in that range.
                v.octaveBase1 = n == 0 ? 0.0f : static_cast<float>(n - 3) * kLn2 + v.logMiddleC;
                // pitch1 is written by the fine knob's law alone, so without this call a new range
                // would not be heard until the fine knob moved.
                m.apply(Osc1Fine);
            })
            .applied([](AnaloguePoly&, float x) { return static_cast<float>(rangeStep(x)); }),
        Param(Osc1Fine, "Osc1Fine", "Osc 1 Fine", &s_fine, 0.5f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                AnalogueValues& v = m.m_values;
                // Kind 6 bends values between 0.4 and 0.6 and leaves larger offsets alone, so
                // Complexity widens or removes a slight detune but does not shift a chosen
                // interval.
                const float y = applyEasyMacro(x, m.m_macro[Complexity], 6, 1.0f);
                m.setEffective(index, y);
                // At y = 0.75 the Wide range gives half of 70, 35 semitones up; the other ranges
                // give a quarter octave, 3 semitones, above their base.
                v.pitch1 = v.wide1 ? 4.043359f * g(y) + v.logMiddleC : kLn2 * q(y) + v.octaveBase1;
            })
            .applied([](AnaloguePoly& m, float x) {
                // Semitones: 70 (2 y - 1) in the Wide range, 12 (2 y - 1) |2 y - 1| otherwise.
                const float y = applyEasyMacro(x, m.m_macro[Complexity], 6, 1.0f);
                // Multiplying by 12 / ln 2 turns the logarithmic offset back into semitones,
                // without the base that depends on the sample rate.
                return (m.m_values.wide1 ? 4.043359f * g(y) : kLn2 * q(y)) * 12.0f / kLn2;
            }),
        Param(Osc1Shape, "Osc1Shape", "Osc 1 Shape", &s_shape1, 0.334f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                // The default 0.334 comes out within 0.0001 of 0, the saw position.
                m.m_values.shape1 = 2.99f * x - 0.9986f;
            })
            .ownCurve(kShape),
        Param(Osc1EnvShape, "Osc1EnvShape", "Osc 1 Env Shape", &EffectTypes::biPercent, 0.5f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                // Three units of shape, enough to cover the morph's whole span from -1 to about 2
                // in either direction.
                m.m_values.envShape1 = 3.0f * q(x);
            })
            .ownCurve(kEnvShape),
        Param(Osc1Quad, "Osc1Quad", "Osc 1 Quad", &s_quad, 0.0f)
            .kind(3)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.quad1 = x > 0.8f;
            })
            .applied(above08),
        Param(Osc1QuadDetune, "Osc1QuadDetune", "Osc 1 Quad Detune", &s_percent, 0.25f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                // Kind 4: Complexity above the middle pushes the detune towards the nearer end of
                // the knob, and below it draws the detune towards the middle.
                const float y = applyEasyMacro(x, m.m_macro[Complexity], 4, 1.0f);
                m.setEffective(index, y);
                m.m_values.quadDetune1 = y;
            })
            .applied(
                [](AnaloguePoly& m, float x) { return 100.0f * applyEasyMacro(x, m.m_macro[Complexity], 4, 1.0f); }),
        Param(Osc2Range, "Osc2Range", "Osc 2 Range", &s_range2, 0.6f)
            .kind(2)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                AnalogueValues& v = m.m_values;
                const int32_t n = rangeStep(x);
                v.low2 = n == 0;
                // The extra 0.00123 of an octave leaves oscillator 2 about 1.5 cents below
                // oscillator 1 at the same range, so two equal settings slowly beat against each
                // other.
                v.octaveBase2 = n == 0 ? 0.0f : (static_cast<float>(n) - 3.00123f) * kLn2 + v.logMiddleC;
                // The range changes the formula and the base that pitch2 is built from, so the
                // fine law must run again.
                m.apply(Osc2Fine);
            })
            .applied([](AnaloguePoly&, float x) { return static_cast<float>(rangeStep(x)); }),
        Param(Osc2Fine, "Osc2Fine", "Osc 2 Fine", &s_fine, 0.5f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                AnalogueValues& v = m.m_values;
                const float y = applyEasyMacro(x, m.m_macro[Complexity], 6, 1.0f);
                m.setEffective(index, y);
                // In the Lo range the knob sets a frequency that ignores middle C: y = 0.5 gives
                // 20 x 0.2504, about 5 Hz. The 0.0005 keeps the logarithm finite at y = 0.
                v.pitch2 = v.low2 ? std::log(0.9995f * y * y + 0.0005f) + v.log20 : kLn2 * q(y) + v.octaveBase2;
            })
            .applied([](AnaloguePoly& m, float x) {
                // Hz in the Lo range, else semitones 12 (2 y - 1) |2 y - 1|.
                const float y = applyEasyMacro(x, m.m_macro[Complexity], 6, 1.0f);
                return m.m_values.low2 ? 20.0f * (0.9995f * y * y + 0.0005f) : q(y) * 12.0f;
            }),
        Param(Osc2Shape, "Osc2Shape", "Osc 2 Shape", &s_shape2, 0.334f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.shape2 = 2.99f * x - 0.9986f;
            })
            .ownCurve(kShape),
        Param(Osc2EnvShape, "Osc2EnvShape", "Osc 2 Env Shape", &EffectTypes::biPercent, 0.5f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.envShape2 = 3.0f * q(x);
            })
            .ownCurve(kEnvShape),
        Param(Osc2Quad, "Osc2Quad", "Osc 2 Quad", &s_quad, 0.0f)
            .kind(3)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.quad2 = x > 0.8f;
            })
            .applied(above08),
        Param(Osc2QuadDetune, "Osc2QuadDetune", "Osc 2 Quad Detune", &s_percent, 0.125f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                const float y = applyEasyMacro(x, m.m_macro[Complexity], 4, 1.0f);
                m.setEffective(index, y);
                // The default 0.125 with Complexity in the middle gives 32 x 0.015625 + 0.5 = 1;
                // the 0.5 keeps some detune at the bottom of the knob.
                m.m_values.quadDetune2 = 32.0f * y * y + 0.5f;
            })
            .ownCurve("the second quad's detune 32 y^2 + 0.5 (y the value Complexity bends), shown as 0 .. 100 %"),
        Param(Osc2Sync, "Osc2Sync", "Osc 2 Sync", &s_sync, 0.0f)
            .kind(3)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.sync = x > 0.8f;
            })
            .applied(above08),
        Param(Osc2Phase, "Osc2Phase", "Osc 2 Phase", &s_phase, 0.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.phase2 = x;
            })
            .ownCurve("starts oscillator 2 at x of a cycle without steps, which the display rounds to whole degrees"),
        Param(MixOsc1, "MixOsc1", "Osc 1 Mix", &s_percent, 1.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                const float old = m.remember(index, x);
                // Emphasis acts here from its middle upwards: at 1 the macro argument is 0 and the
                // level is scaled by 0.7, so a full knob gives a gain of 0.49. Lower settings are
                // held at 0.5 and change nothing.
                const float y = applyEasyMacro(x, 1.0f - std::max(m.m_macro[Emphasis], 0.5f), 0, 0.3f);
                m.setEffective(index, y);
                // The tiny floor keeps the gain above zero with the knob fully down.
                m.m_values.gain1 = y * y + 1e-8f;
                // The laws of MixOsc2 and MixRing look at this level to decide whether Complexity
                // may bend them, so a change re-runs that macro.
                if (x != old)
                    m.apply(Complexity);
            })
            .ownCurve("mixes the oscillator in at y^2 of its full level (y the value Emphasis bends): 50 % gives 25 %, "
                      "shown as 0 .. 100 %"),
        Param(MixOsc2, "MixOsc2", "Osc 2 Mix", &s_percent, 1.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                // The previous raw value is kept for the test at the end of the law, which stops a
                // loop.
                const float old = m.remember(index, x);
                float value = x;
                // Complexity may raise oscillator 2 only while oscillator 1 is audible; otherwise
                // oscillator 2 may be the sole sound and keeps its knob level.
                if (m.valueOf(MixOsc1) > 0.1f)
                    value = applyEasyMacro(value, m.m_macro[Complexity], 1, 1.0f);
                // Emphasis works on the value Complexity has already bent, so the order of the two
                // calls affects the result.
                const float y = applyEasyMacro(value, 1.0f - std::max(m.m_macro[Emphasis], 0.5f), 0, 0.3f);
                m.setEffective(index, y);
                m.m_values.gain2 = y * y + 1e-8f;
                // Applying Complexity runs this same law again. By then remember has stored x, old
                // equals x and the recursion ends; without the test it would not stop.
                if (x != old)
                    m.apply(Complexity);
            })
            .ownCurve("mixes the oscillator in at y^2 of its full level (y the value Complexity and Emphasis bend): 50 "
                      "% gives 25 %, shown as 0 .. 100 %"),
        Param(MixRing, "MixRing", "Ring Mod Mix", &s_percent, 0.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                // With both oscillators nearly down, the ring level is left as the knob sets it.
                // The sum uses knob values, not levels bent by the macros.
                const float y = m.valueOf(MixOsc1) + m.valueOf(MixOsc2) > 0.2f
                                    ? applyEasyMacro(x, m.m_macro[Complexity], 1, 1.0f)
                                    : x;
                m.setEffective(index, y);
                m.m_values.ringGain = 2.0f * y * y;
            })
            .ownCurve("mixes the ring modulation in at 2 y^2 (y the value Complexity bends), shown as 0 .. 100 %"),
        Param(MixDrive, "MixDrive", "Mixer Drive", &s_percent, 0.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                const float y = applyEasyMacro(x, m.m_macro[Fatness], 0, 1.0f);
                m.setEffective(index, y);
                // Quadratic up to 4: y = 0.5 gives exactly 1, so the upper half of the knob is
                // what adds drive.
                m.m_values.driveGain = 4.0f * y * y;
                // Starts from 0 at the middle, so there is no jump; at y = 1 the offset is 0.4.
                m.m_values.driveOffset = y > 0.5f ? 0.8f * (y - 0.5f) : 0.0f;
            })
            .ownCurve("drives the mixer at 4 y^2 with an offset of 0.8 (y - 0.5) above the middle (y the value Fatness "
                      "bends), shown as 0 .. 100 %"),
        Param(LpfCutoff, "LpfCutoff", "LPF Cutoff", &s_percent, 1.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                AnalogueValues& v = m.m_values;
                // Contour's change of the envelope amount, scaled by the sustain knob, is taken
                // back out of the cutoff, which offsets the shift during a held note. The clamp is
                // needed because the subtraction can leave the 0 to 1 range.
                const float y = std::clamp(
                    applyEasyMacro(x, m.m_macro[Tone], 0, 1.0f) - m.valueOf(Env1Sus) * v.contourOffset, 0.0f, 1.0f);
                m.setEffective(index, y);
                // 7.6009026 is ln 2000, the span from 10 Hz to 20 kHz, and 1.837877 is ln 2 pi, so
                // the result is the logarithm of an angular frequency per sample.
                v.cutoff = 7.6009026f * y + v.log10 + 1.837877f;
            })
            .ownCurve("sets the low-pass at 10 e^(7.6 y) Hz (10 Hz .. 20 kHz, 447 Hz at 50 %; y the value Tone and "
                      "Contour bend), shown as 0 .. 100 %"),
        Param(LpfReso, "LpfReso", "LPF Reso", &s_percent, 0.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                const float y = applyEasyMacro(x, m.m_macro[Emphasis], 0, 1.0f);
                m.setEffective(index, y);
                // Falls to 0 at full resonance and is 1 with none; the middle gives 0.25, so the
                // damping drops fastest at the start of the travel.
                m.m_values.damping = (1.0f - y) * (1.0f - y);
            })
            .ownCurve("the low-pass's damping (1 - y)^2 (y the value Emphasis bends), shown as 0 .. 100 %"),
        Param(LpfSlope, "LpfSlope", "LPF Slope", &s_slope, 1.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                // Stays just under 4 even at x = 1, while the display still rounds to 24 dB/oct.
                m.m_values.slope = lpfPoles(x);
            })
            .applied([](AnaloguePoly&, float x) { return 6.0f * lpfPoles(x); }),
        Param(LpfDrive, "LpfDrive", "LPF Saturation", &s_percent, 0.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                AnalogueValues& v = m.m_values;
                const float y = applyEasyMacro(x, m.m_macro[Fatness], 0, 1.0f);
                m.setEffective(index, y);
                v.saturationA = 5.0f * y + 1.021f;
                v.saturationB = 0.31830987f * y + 0.63661975f;
                // Stays 0 through the lower half and grows from there without a step, to 2 at y =
                // 0.75 and 8 at the top.
                v.saturationC = y > 0.5f ? 32.0f * (y - 0.5f) * (y - 0.5f) : 0.0f;
            })
            .ownCurve(
                "the resonator's saturation curve, its gain 5 y + 1.02 (y the value Fatness bends), shown as 0 .. "
                "100 %"),
        Param(LpfEnv, "LpfEnv", "LPF Env", &EffectTypes::biPercent, 0.5f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                const float old = m.remember(index, x);
                AnalogueValues& v = m.m_values;
                const float y = applyEasyMacro(x, m.m_macro[Contour], 5, 1.0f);
                m.setEffective(index, y);
                // The distance Contour has moved this knob, read by the LpfCutoff law; it must be
                // stored before that law runs.
                v.contourOffset = y - x;
                v.envelopeAmount = 6.9077554f * q(y);
                // When Contour itself moves, x is unchanged and this test fails, but the macro's
                // own list applies LpfCutoff next, so the cutoff follows in both cases.
                if (x != old)
                    m.apply(LpfCutoff);
            })
            .ownCurve(
                "envelope 1 moves the cutoff e^(6.91 (2 y - 1) |2 y - 1|) times (1000 times at -100 % and 100 %; y "
                "the value Contour bends), shown as -100 .. 100 %"),
        Param(LpfKey, "LpfKey", "LPF Keytrack", &s_percent, 1.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.keyTracking = x;
            })
            .applied(percent),
        Param(Env1Att, "Env1Att", "Env 1 Attack", &s_time, 0.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                // Punch bends both attacks by the same rule, at three quarters of its full reach.
                const float y = applyEasyMacro(x, m.m_macro[Punch], 0, 0.75f);
                m.setEffective(index, y);
                // Halving the coefficient makes the attack's time constant about twice that of a
                // decay at the same knob position.
                m.m_values.attack[0] = 0.5f * timeCoefficient(y);
            })
            .ownCurve(kAttack),
        Param(Env1Dec, "Env1Dec", "Env 1 Decay", &s_time, 0.5f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                // Length reaches half as far into the decays here as a full-scale macro, and three
                // quarters into the releases.
                const float y = applyEasyMacro(x, m.m_macro[Length], 0, 0.5f);
                m.setEffective(index, y);
                m.m_values.decay[0] = timeCoefficient(y);
            })
            .ownCurve(kFall),
        Param(Env1Sus, "Env1Sus", "Env 1 Sustain", &s_percent, 0.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                const float old = m.remember(index, x);
                // The small floor keeps the sustain level above zero.
                m.m_values.sustain[0] = x * x + 1e-8f;
                // The cutoff law multiplies Contour's offset by this knob, so it needs to run
                // again when the sustain moves.
                if (x != old)
                    m.apply(LpfCutoff);
            })
            .ownCurve("holds x^2 of the peak: 50 % holds 25 %, shown as 0 .. 100 %"),
        Param(Env1Rel, "Env1Rel", "Env 1 Release", &s_time, 0.25f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                const float y = applyEasyMacro(x, m.m_macro[Length], 0, 0.75f);
                m.setEffective(index, y);
                m.m_values.release[0] = timeCoefficient(y);
            })
            .ownCurve(kFall),
        Param(Env2Att, "Env2Att", "Env 2 Attack", &s_time, 0.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                const float y = applyEasyMacro(x, m.m_macro[Punch], 0, 0.75f);
                m.setEffective(index, y);
                m.m_values.attack[1] = 0.5f * timeCoefficient(y);
            })
            .ownCurve(kAttack),
        Param(Env2Dec, "Env2Dec", "Env 2 Decay", &s_time, 0.5f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                const float y = applyEasyMacro(x, m.m_macro[Length], 0, 0.5f);
                m.setEffective(index, y);
                m.m_values.decay[1] = timeCoefficient(y);
            })
            .ownCurve(kFall),
        Param(Env2Sus, "Env2Sus", "Env 2 Sustain", &s_percent, 1.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                // Length shortens here but does not lengthen: below the middle it pulls the
                // sustain down, above it the knob value stands. With Length at 0.25 a full sustain
                // becomes 0.5 and plays at 0.25.
                const float y = m.m_macro[Length] < 0.5f ? applyEasyMacro(x, m.m_macro[Length], 0, 1.0f) : x;
                m.setEffective(index, y);
                m.m_values.sustain[1] = y * y + 1e-8f;
            })
            .ownCurve("holds y^2 of the peak (y the value Length bends): 50 % holds 25 %, shown as 0 .. 100 %"),
        Param(Env2Rel, "Env2Rel", "Env 2 Release", &s_time, 0.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                const float y = applyEasyMacro(x, m.m_macro[Length], 0, 0.75f);
                m.setEffective(index, y);
                m.m_values.release[1] = timeCoefficient(y);
            })
            .ownCurve(kFall),
        Param(Env3StartLevel, "Env3StartLevel", "Env 3 Start Level", &EffectTypes::biPercent, 0.5f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                // Kind 5 leaves a knob within 0.01 of its centre alone, so Modulation cannot give
                // a start level to a patch that has none.
                const float y = applyEasyMacro(x, m.m_macro[Modulation], 5, 1.0f);
                m.setEffective(index, y);
                m.m_values.env3Start = 2.0f * y - 1.0f;
            })
            .applied([](AnaloguePoly& m, float x) {
                return 100.0f * (2.0f * applyEasyMacro(x, m.m_macro[Modulation], 5, 1.0f) - 1.0f);
            }),
        Param(Env3AttackTime, "Env3AttackTime", "Env 3 Start Time", &s_percent, 0.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.env3StartTime = 5000.0f * x * x;
            })
            .ownCurve(
                "the start segment lasts 5000 x^2 ticks of 1 ms (5 s at the top, 1.25 s at 50 %), shown as 0 .. 100 "
                "%"),
        Param(Env3Slope1, "Env3Slope1", "Env 3 Slope 1", &EffectTypes::biPercent, 0.5f).law(slope).ownCurve(kSlope),
        Param(Env3Slope2, "Env3Slope2", "Env 3 Slope 2", &EffectTypes::biPercent, 0.5f).law(slope).ownCurve(kSlope),
        Param(Env3Dest, "Env3Dest", "Env 3 Destination", &s_env3Destination, 0.0f)
            .kind(2)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.env3Destination = s_env3Destination.toStep(x);
            })
            .appliedThrough(&s_env3Destination),
        Param(LFO1Dest, "LFO1Dest", "LFO 1 Dest", &s_lfo1Destination, 0.333f)
            .kind(2)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                // Pitch swings by ln 2, one octave, and the filter by ln 1000; level and pan use
                // the depth as it is.
                static constexpr float kScale[5] = {0.0f, 0.6931472f, 6.9077554f, 1.0f, 1.0f};
                // The voices' own destination numbers, which differ from the steps of the list, so
                // both tables must be extended with a new label.
                static constexpr int32_t kRouting[5] = {0, 1, 6, 8, 9};
                const int32_t n = lfo1Destination(x);
                m.m_values.lfo1Scale = kScale[n];
                m.m_values.lfo1Routing = kRouting[n];
            })
            .applied([](AnaloguePoly&, float x) { return static_cast<float>(lfo1Destination(x)); }),
        Param(LFO1Depth, "LFO1Depth", "LFO 1 Depth", &s_percent, 0.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                const float y = applyEasyMacro(x, m.m_macro[Modulation], 0, 1.0f);
                m.setEffective(index, y);
                m.m_values.lfo1Depth = y * y + 1e-8f;
            })
            .ownCurve("the LFO's depth y^2 of its destination's full swing (y the value Modulation bends): 50 % gives "
                      "25 %, shown as 0 .. 100 %"),
        Param(Mod1Source, "Mod1Source", "Mod 1 Source", &s_mod1Source, 0.0f)
            .kind(2)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                // Sources count from 1, so Env 1 is 1 and Osc 2 is 4.
                m.m_values.mod1Source = s_mod1Source.toStep(x) + 1;
            })
            .appliedThrough(&s_mod1Source),
        Param(Mod1Depth, "Mod1Depth", "Mod 1 Depth", &EffectTypes::biPercent, 0.5f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                const float y = applyEasyMacro(x, m.m_macro[Modulation], 5, 0.5f);
                m.setEffective(index, y);
                // At y = 0.75 with Pitch as the destination this is 0.25 x 6.9078 = 1.727, about
                // 5.6 times the frequency.
                m.m_values.mod1Amount = q(y) * destinationScale(m.m_values.mod1Destination);
            })
            .ownCurve(kModDepth),
        Param(Mod1Dest, "Mod1Dest", "Mod 1 Dest", &s_modDestination, 0.0f)
            .kind(2)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.mod1Destination = s_modDestination.toStep(x) + 1;
                // The stored amount already contains the old destination's scale, so it has to be
                // worked out again for the new one.
                m.apply(Mod1Depth);
            })
            .appliedThrough(&s_modDestination),
        Param(Mod2Depth, "Mod2Depth", "LFO 2 Depth", &s_percent, 0.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                const float y = applyEasyMacro(x, m.m_macro[Modulation], 0, 1.0f);
                m.setEffective(index, y);
                // This depth has one direction. Moving y into the upper half before the signed
                // square makes q return y squared, so 0 gives 0 and 0.5 gives a quarter of the
                // scale.
                m.m_values.mod2Amount = q((y + 1.0f) / 2.0f) * destinationScale(m.m_values.mod2Destination);
            })
            .ownCurve(kModDepth),
        Param(Mod2Dest, "Mod2Dest", "LFO 2 Dest", &s_modDestination, 1.0f)
            .kind(2)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.mod2Destination = s_modDestination.toStep(x) + 1;
                // As with the first route, the scale is baked into the amount and must follow the
                // destination.
                m.apply(Mod2Depth);
            })
            .appliedThrough(&s_modDestination),
        Param(LFO1DepthFade, "LFO1DepthFade", "LFO 1 Depth Fade", &EffectTypes::biPercent, 0.5f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.depthFade[0] = x;
            })
            .ownCurve("the LFO depth's fade over the note, which the voices read from x (none at the middle), shown as "
                      "-100 .. 100 %"),
        Param(LFO2DepthFade, "LFO2DepthFade", "LFO 2 Depth Fade", &EffectTypes::biPercent, 0.5f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.depthFade[1] = x;
            })
            .ownCurve("the LFO depth's fade over the note, which the voices read from x (none at the middle), shown as "
                      "-100 .. 100 %"),
        Param(ModLfoMode, "ModLfoMode", "LFO 1 Mode", &s_lfoMode, 0.0f).law(lfoMode).applied(lfoModeStep),
        Param(ModLfo2Mode, "ModLfo2Mode", "LFO 2 Mode", &s_lfoMode, 0.0f).law(lfoMode).applied(lfoModeStep),
        Param(ModLfoRate, "ModLfoRate", "LFO 1 Rate", &s_rates, 0.524f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                // The law hands over to applyRate, which also serves the mode law and transport
                // changes, so the three cannot drift apart.
                m.applyRate(0);
            })
            .applied([](AnaloguePoly& m, float x) { return m.rateShown(0, x); })
            .ownCurve(kLfoRate),
        Param(ModLfo2Rate, "ModLfo2Rate", "LFO  2 Rate", &s_rates, 0.524f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.applyRate(1);
            })
            .applied([](AnaloguePoly& m, float x) { return m.rateShown(1, x); })
            .ownCurve(kLfoRate),
        Param(AmpShape, "AmpShape", "Amp Shape", &s_percent, 0.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                // ampShapeMacro holds Fatness neutral from 0.5 to 0.8, then climbs: 0.9 gives 0.75
                // and 1 gives 1. Below the middle it is passed straight on.
                const float y = applyEasyMacro(x, ampShapeMacro(m.m_macro[Fatness]), 0, 0.5f);
                m.setEffective(index, y);
                m.m_values.ampShape = y;
            })
            .applied([](AnaloguePoly& m, float x) {
                return 100.0f * applyEasyMacro(x, ampShapeMacro(m.m_macro[Fatness]), 0, 0.5f);
            }),
        Param(AmpLevel, "AmpLevel", "Amp Level", &s_level, 0.5f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                // The default 0.5 gives a gain of 0.25, about -12 dB. Controller 121 computes the
                // same square to restore it.
                m.m_values.outputGain = x * x;
            })
            .applied([](AnaloguePoly&, float x) { return gainInDecibels(x * x); }),
        Param(Width, "Width", "Stereo Width", &s_percent, 0.7f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.width = x;
            })
            .applied(percent),
        Param(Velo2Amp, "Velo2Amp", "Velo 2 Amp", &s_percent, 0.0f)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.velocityToAmp = x;
            })
            .applied(percent),
        Param(Velo2Hpf, "Velo2Hpf", "Velo 2 HPF", &s_percent, 0.0f)
            .law(remembered)
            .ownCurve("shown and kept (the editor reads it), but no high-pass plays it"),
        Param(Velo2Lpf, "Velo2Lpf", "Velo 2 LPF", &s_percent, 0.0f)
            .kind(3)
            .law([](AnaloguePoly& m, int32_t index, float x) {
                m.remember(index, x);
                m.m_values.velocityToFilter = x;
            })
            .applied(percent),
    };
    return kList;
}

// The table and the randomizer must exist before prepare, which runs the laws and readies the
// voices.
AnaloguePoly::AnaloguePoly(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    std::call_once(s_expTableFilled, [] {
        // The table has one entry more than the highest index a lookup starts from, since the
        // interpolation also reads the next one.
        for (int i = 0; i < 40001; ++i)
            s_expTable[i] = std::exp(static_cast<float>(i) * 0.001f - 20.0f);
    });
    // After the table: the randomizer's history sizes its snapshots by the parameter count.
    m_randomizer = std::make_unique<AnalogueRandomizer>(this);
    // Called from a constructor, this resolves to this class's own prepare, so the instance is
    // playable without a later call.
    prepare(streamInfo);
}

// Voices must go while this class is still whole: once its destructor has finished, the overrides
// and the storage the records point to are gone.
AnaloguePoly::~AnaloguePoly() { releaseAllVoices(); }

// Approximates e^x by a straight line between table entries 0.001 apart. Arguments below -20 or
// above 19.999 take the value at that end.
float AnaloguePoly::expTableLookup(float x)
{
    // x = 0.0005 gives position 20000.5, halfway between the entries for 0 and 0.001. The upper
    // limit 39999 keeps i + 1 inside the table.
    const float position = std::clamp(1000.0f * x + 20000.0f, 0.0f, 39999.0f);
    const auto i = static_cast<int32_t>(position);
    const float f = position - static_cast<float>(i);
    return s_expTable[i] + (s_expTable[i + 1] - s_expTable[i]) * f;
}

float AnaloguePoly::parabolicSine(float x)
{
    // fmod keeps the sign of x, so negative phases need the period added before the formula holds.
    float w = std::fmod(x, 2.0f);
    if (w < 0.0f)
        w += 2.0f;
    return 4.0f * (1.0f - std::fabs(w - 1.0f)) * (w - 1.0f);
}

// Bends a knob value v by a macro m; s sets how far. With m = 0.5 the value comes back unchanged
// for the kinds handled here, so neutral macros leave a patch as it was. An unknown kind returns
// v.
float AnaloguePoly::applyEasyMacro(float v, float m, int32_t kind, float s)
{
    switch (kind) {
    case 0:
    case 1:
        // Kind 1 leaves a value that is practically zero alone, so a macro does not bring in a
        // source that was turned off.
        if (kind == 1 && v < 0.001f)
            return v;
        // Moves v towards 1 or 0 by a share of the distance left, so it stays in range. With v =
        // 0.4 and s = 1, m = 0.75 gives 0.7 and m = 0.25 gives 0.2.
        return m >= 0.5f ? v + 2.0f * s * (m - 0.5f) * (1.0f - v) : v - 2.0f * s * v * (0.5f - m);
    case 4:
    case 5:
        // A bipolar knob resting at its centre means no effect, and stays there whatever the macro
        // does.
        if (kind == 5 && v > 0.49f && v < 0.51f)
            return v;
        // Below its middle the macro draws v to the centre: v = 0.8 with m = 0.25 gives 0.65, and
        // m = 0 gives 0.5. Kind 5 ignores s on this side; kind 4 scales by it.
        if (m < 0.5f) {
            const float d = m - 0.5f;
            return kind == 5 ? v + d * (2.0f * v - 1.0f) : v + s * d * (2.0f * v - 1.0f);
        }
        // Above its middle the macro pushes v outwards from the centre: with m = 0.75 and s = 1,
        // 0.8 becomes 0.9 and 0.2 becomes 0.1.
        return v >= 0.5f ? v + 2.0f * s * (m - 0.5f) * (1.0f - v) : v - 2.0f * s * (m - 0.5f) * v;
    case 6:
        if (v < 0.4f || v > 0.6f)
            return v;
        // Scales the offset from the centre: with s = 1 and v = 0.55, m = 1 doubles it to 0.6 and
        // m = 0 removes it, giving 0.5.
        return v + 2.0f * s * (m - 0.5f) * (v - 0.5f);
    default: return v;
    }
}

// Passes a valid change to the base class and resets the randomizer's started mark; an index
// outside the table is ignored.
void AnaloguePoly::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    DeclaredModule::setParameter(index, value);
    // The randomizer is null until the constructor creates it.
    if (m_randomizer)
        m_randomizer->clearStarted();
}

// The common first step of the laws: records x as the last derived, raw and effective value, and
// returns the previous one. Laws compare the two to re-run others on a real change only.
float AnaloguePoly::remember(int32_t index, float x)
{
    const float old = m_lastDerived[index];
    // Stored before the caller applies further parameters, which is what ends the cycle between
    // the oscillator mixes and Complexity.
    m_lastDerived[index] = x;
    m_values.raw[index] = x;
    // The default for knobs without a macro; a law that bends x overwrites it afterwards.
    setEffective(index, x);
    return old;
}

// Gives the rate knob's value in the unit of the current mode: a step number when synced, cycles a
// second when free. Free at x = 0.5 gives about 3.63 Hz.
float AnaloguePoly::rateShown(int32_t lfo, float x) const
{
    const AnalogueValues& v = m_values;
    // Drift is tested first because a drifting LFO also counts as synced; it returns the marker
    // that refers to the curve described in words.
    if (v.lfoDrift[lfo])
        return kOwnCurve;
    if (v.lfoSynced[lfo])
        return static_cast<float>(std::min(static_cast<int32_t>(19.0f * x + 0.5f), 19));
    return kFreeRateLow + (kFreeRateHigh - kFreeRateLow) * x * x;
}

// Relaxed order is enough, as the entries are independent numbers; a reader may see some from
// before a macro move and some from after it.
float AnaloguePoly::effectiveOf(int32_t index) const { return m_effective[index].load(std::memory_order_relaxed); }

void AnaloguePoly::setEffective(int32_t index, float y) { m_effective[index].store(y, std::memory_order_relaxed); }

// Rebuilds one LFO clock from its rate knob, its mode and the tempo. It must run again whenever
// one of these or the sample rate changes; the mode laws, transportChanged and prepare see to
// that.
void AnaloguePoly::applyRate(int32_t lfo)
{
    AnalogueValues& v = m_values;
    const int32_t index = lfo == 0 ? ModLfoRate : ModLfo2Rate;
    const float x = unitValue(getParameter(index));
    AnalogueLfoClock& clock = m_clock[lfo];
    v.lfoRate[lfo] = x;
    if (!v.lfoSynced[lfo]) {
        clock.beatLength = 1.0;
        // The phase is 2 long, hence the leading factor of 2, and the increment is per sample. The
        // 0.02 keeps the clock moving with the knob at 0.
        clock.increment = (2.0 * 19.99 * x * x + 0.02) / v.sampleRate;
    } else {
        // Rounds exactly as rateShown does, so the note length shown is the one played.
        const int32_t i = std::min(static_cast<int32_t>(19.0f * x + 0.5f), 19);
        clock.beatLength = kBeats[i];
        clock.increment = v.tempoFactor / clock.beatLength * 0.001;
    }
    // Two straight pieces meeting at x = 0.6, where both give 0.69. f runs from 1 at the bottom to
    // 0 at the top, with a gentler slope over the last part.
    const float f = 1.0f - (x >= 0.6f ? 0.69f + 0.775f * (x - 0.6f) : 1.15f * x);
    // The cube gives long segments at low rates: at 44100 Hz, x = 0 gives 520 and x = 1 gives 20.
    // advanceClocks counts these down once per tick, so 20 is also the shortest walk.
    clock.segmentLength = static_cast<int32_t>(v.sampleRate * 0.011337869f * f * f * f + 20.0f);
    v.driftLength[lfo] = clock.segmentLength;
    // Makes the next advanceClocks take a tick at once instead of waiting out the old countdown.
    clock.countdown = 1;
}

// Rebuilds everything that depends on the sample rate and leaves the instrument silent. The order
// matters: voices go before their storage, the rate is read before the constants, and the laws run
// last because they use those constants.
bool AnaloguePoly::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    // The held keys go with the voices, as all notes off takes them.
    releaseAllVoices();
    m_notes.count = 0;
    // Has to precede the reads of m_sampleRate and m_maxBlock below.
    takeStream(info);
    AnalogueValues& v = m_values;
    const float r = m_sampleRate;
    v.sampleRate = r;
    v.reciprocalRate = 1.0f / r;
    // Dividing by the rate inside the logarithm makes the pitches cycles per sample, so the laws
    // need only add offsets.
    v.logMiddleC = std::log(261.62558f / r);
    v.log20 = std::log(20.0f / r);
    v.log10 = std::log(10.0f / r);
    // A decay factor per sample with a time constant of 1/400 s: after 10 ms a cut voice is down
    // to e^-4, about 2 %.
    v.fastRelease = std::exp(-400.0f / r);
    // The second term wins for blocks shorter than a tenth of a second: at 44100 Hz it is 1/4410.
    m_reciprocalBlock = std::min(1.0f / static_cast<float>(m_maxBlock), 10.0f / r);
    // Voice storage: a doubling line for the longest delay at this rate.
    const auto line = static_cast<int32_t>(std::ceil(r * 0.09070295f * 2.0f)) + 8;
    // The line length changes with the rate, so the voices are built anew. The records were
    // released above; one left over would point at freed storage.
    m_storage.clear();
    for (int32_t i = 0; i < kVoiceStorage; ++i)
        m_storage.push_back(std::make_unique<AnaloguePolyVoice>(line));
    m_storageUsed.assign(kVoiceStorage, 0);
    // The clocks restart from their defaults, and applyAll below gives them their increments and
    // segment lengths again.
    for (AnalogueLfoClock& c : m_clock)
        c = AnalogueLfoClock();
    m_meter = 0.0f;
    m_meterShown.store(0.0f);
    // No knob position is negative, so each law sees a change on its first run and the laws that
    // depend on one another are brought up to date.
    for (int32_t i = 0; i < kParameterCount; ++i)
        m_lastDerived[i] = -1.0f;
    applyAll();
    // The polyphony law may have asked for a release during applyAll, but the voices are already
    // gone.
    m_releaseAll = false;
    return true;
}

// Four knobs change their unit with another knob, so they answer with a copy whose type is chosen
// at the call. Other indices get the shared record from the base class.
const vqParameterInfo* AnaloguePoly::getParameterInfo(int32_t index)
{
    if (index < 0 || index >= kParameterCount)
        return VoiceInstrument::getParameterInfo(index);
    // This instance's own copies of the four records whose type follows its state.
    const int32_t copy = index == Osc1Fine ? 0 : (index == Osc2Fine ? 1 : (index == ModLfoRate ? 2 : 3));
    // The pointer handed out refers to this copy, which a later call for the same index
    // overwrites; the shared table stays untouched.
    vqParameterInfo& record = m_records[copy];
    switch (index) {
    case Osc1Fine:
        record = parameters().records()[index];
        // Reads the stored range knob rather than the derived wide1, so the answer is right even
        // before the audio side has applied the change.
        record.type = s_range1.toStep(unitValue(getParameter(Osc1Range))) == 0
                          ? static_cast<const vqParameterType*>(&s_wideFine)
                          : &s_fine;
        return &record;
    case Osc2Fine:
        record = parameters().records()[index];
        record.type = s_range2.toStep(unitValue(getParameter(Osc2Range))) == 0
                          ? static_cast<const vqParameterType*>(&s_lowFine)
                          : &s_fine;
        return &record;
    case ModLfoRate:
    case ModLfo2Rate: {
        record = parameters().records()[index];
        const float mode = getParameter(index == ModLfoRate ? ModLfoMode : ModLfo2Mode);
        const int32_t step = s_lfoMode.toStep(mode);
        // Step 0 is free and shows the heard rate in Hz, step 1 is synced and shows note lengths,
        // step 2 is drift and shows its own Hz scale.
        record.type = step == 0 ? static_cast<const vqParameterType*>(&s_freeRateHz)
                                : (step == 1 ? static_cast<const vqParameterType*>(&s_rates) : &s_rateHz);
        return &record;
    }
    default: return VoiceInstrument::getParameterInfo(index);
    }
}

// Answers a request by identifier with a pointer into this instance or to constant data, and the
// size in bytes. Nothing changes owner, so the caller must not free it. An unknown identifier
// gives null and a length of 0.
const void* AnaloguePoly::getData(int32_t id, int32_t* length)
{
    int32_t unused = 0;
    // Lets callers pass no length; the writes below then go to a local variable.
    if (!length)
        length = &unused;
    *length = 0;
    if (id == kEffectiveId) {
        for (int32_t i = 0; i < kParameterCount; ++i)
            m_effectiveAnswer[i] = m_effective[i].load(std::memory_order_relaxed);
        *length = static_cast<int32_t>(sizeof m_effectiveAnswer);
        // A snapshot copied out of the atomics, overwritten by the next request of this kind.
        return m_effectiveAnswer;
    }
    if (id == vesk::fourCC("CADi")) {
        *length = static_cast<int32_t>(sizeof kDisplayInfo);
        return kDisplayInfo;
    }
    if (id == vesk::fourCC("CADs")) {
        // Turns the level into whole steps by truncation: 0.5 gives 4, and 9 is reached at 1.
        m_meterAnswer = static_cast<int32_t>(m_meterShown.load(std::memory_order_relaxed) * 9.0f);
        *length = 4;
        return &m_meterAnswer;
    }
    if (id == vesk::fourCC("esbf")) {
        *length = static_cast<int32_t>(sizeof m_editState);
        // The live state itself and not a copy.
        return &m_editState;
    }
    if (id == vesk::fourCC("rand")) {
        *length = static_cast<int32_t>(sizeof(AnalogueRandomizer));
        // The randomizer object itself, which this instance goes on owning.
        return m_randomizer.get();
    }
    return nullptr;
}

// The marks are 0 or 1, so their sum is the number of slots taken, including those of cut voices
// still fading.
int32_t AnaloguePoly::storageInUse() const
{
    int32_t n = 0;
    for (uint8_t used : m_storageUsed)
        n += used;
    return n;
}

// Looks at taken slots only, as a free slot still holds the figure of its last note. Returns 0
// when nothing sounds.
float AnaloguePoly::largestIncrement() const
{
    float largest = 0.0f;
    for (size_t i = 0; i < m_storage.size(); ++i)
        if (m_storageUsed[i])
            largest = std::max(largest, m_storage[i]->largestIncrement);
    return largest;
}

// Lends out the first free slot and marks it. Returns null when the pool is full, which noteOn
// answers by reclaiming a cut voice.
AnaloguePolyVoice* AnaloguePoly::takeStorage()
{
    for (size_t i = 0; i < m_storageUsed.size(); ++i)
        if (!m_storageUsed[i]) {
            m_storageUsed[i] = 1;
            return m_storage[i].get();
        }
    return nullptr;
}

// Frees the record's slot for the next note and breaks the link both ways. The voice object stays
// in the pool.
void AnaloguePoly::giveBackStorage(Record& record)
{
    // A record without a slot has -1 and passes through, so giving back twice cannot free a slot
    // that another note has since taken.
    if (record.slot >= 0 && record.slot < static_cast<int32_t>(m_storageUsed.size()))
        m_storageUsed[static_cast<size_t>(record.slot)] = 0;
    record.slot = -1;
    record.voice = nullptr;
}

// Starts the quick fade; the voice keeps its slot until render reports that it has ended.
void AnaloguePoly::cut(AnaloguePolyVoice& voice) { voice.cut(m_values.fastRelease); }

// Cuts a voice short but leaves the record in the list, so process can render the fade and then
// free it.
void AnaloguePoly::releaseVoice(Z6Voice* voice, float* handover)
{
    if (!voice)
        return;
    // The two handover values are set to zero: the old voice fades by itself and passes no level
    // on to a successor.
    if (handover)
        handover[0] = handover[1] = 0.0f;
    auto* record = static_cast<Record*>(voice);
    record->state = 0;
    if (record->voice)
        cut(*record->voice);
}

// Once the base class has taken the record off the list, nothing renders it here, so its slot goes
// back at once. The record returned has a null voice.
Z6Voice* AnaloguePoly::detachVoice(Z6Voice* voice)
{
    Z6Voice* detached = VoiceInstrument::detachVoice(voice);
    if (detached)
        giveBackStorage(*static_cast<Record*>(detached));
    return detached;
}

// Ends the sound at once with no fade, unlike killAll. Slots are given back first, while the
// records that name them still exist.
void AnaloguePoly::releaseAllVoices()
{
    forEachVoice<Record>([this](Record& r) { giveBackStorage(r); });
    VoiceInstrument::releaseAllVoices();
}

// Silences the sounding notes with the short fade. Records and slots stay taken until process
// finds the fades finished.
void AnaloguePoly::killAll()
{
    forEachVoice<Record>([this](Record& r) {
        r.state = 0;
        if (r.voice)
            cut(*r.voice);
    });
}

// Starts a note. A mono part with a live voice retriggers it; otherwise the note needs both a
// storage slot and a record, and is dropped if either is lacking.
void AnaloguePoly::noteOn(const Z6NoteEvent& event, bool extended)
{
    // Plain events carry no such fields, so they get the middle of the pan range and factors of 1.
    const float pan = extended ? event.pan : 0.5f;
    const float brightness = extended ? event.brightness : 1.0f;
    const float decay = extended ? event.decay : 1.0f;
    Z6NoteEvent e = event;
    if (m_polyphony == 1) {
        auto* first = static_cast<Record*>(voices());
        // A voice in state 1 or below is not reused; the note then goes on to a fresh slot.
        if (first && first->voice && first->voice->state > 1) {
            // The held keys are recorded here too, so that releasing this key can return to the
            // one before.
            m_notes.push(e);
            first->voice->retrigger(e);
            first->state = first->voice->state;
            m_lastKey = e.key;
            // A glide request counts for one note and is used up even where the retrigger does not
            // take it.
            m_pendingGlide = false;
            return;
        }
    }
    m_notes.push(e);
    m_lastKey = e.key;
    // A storage slot first: the oldest cut voice gives its slot up when none is free.
    AnaloguePolyVoice* storage = takeStorage();
    if (!storage) {
        Record* oldestCut = nullptr;
        // The walk does not stop at the first match, so the last cut voice in list order is the
        // one chosen.
        forEachVoice<Record>([&](Record& r) {
            if (r.voice && r.voice->state == AnaloguePolyVoice::Cut)
                oldestCut = &r;
        });
        // The slot may be reused only after the record has left the list, or process would render
        // the new note through the old record as well. The slot is given back before the record
        // that names it is freed.
        if (oldestCut && unlink(oldestCut)) {
            giveBackStorage(*oldestCut);
            freeVoice(oldestCut);
            storage = takeStorage();
        }
    }
    Record* record = storage ? newVoice<Record>() : nullptr;
    if (!record) {
        // A slot was taken but no record could be made; unmarking it here keeps the pool from
        // shrinking.
        if (storage)
            for (size_t i = 0; i < m_storage.size(); ++i)
                if (m_storage[i].get() == storage)
                    m_storageUsed[i] = 0;
        engineLog(0x80, "   FUCKEDDDDDD   !!!!!!!!!!!!!!!  ");
        m_pendingGlide = false;
        return;
    }
    // takeStorage returns the object and not its position, so the index is looked up for the later
    // giveBackStorage.
    for (size_t i = 0; i < m_storage.size(); ++i)
        if (m_storage[i].get() == storage)
            record->slot = static_cast<int32_t>(i);
    record->voice = storage;
    // A start key of -1 means no glide.
    storage->start(*this, e, brightness, decay, pan, m_pendingGlide ? m_glideFrom : -1);
    record->state = storage->state;
    m_pendingGlide = false;
}

// Ends a key. With kill its voices are cut at once; otherwise a mono part goes back to a key still
// held and other voices enter their release.
void AnaloguePoly::noteOff(uint8_t key, bool kill)
{
    // Voices store the transposed key while events and the list of held keys use the plain one.
    const int32_t voiceKey = static_cast<int32_t>(key) + kTransposition;
    if (kill) {
        forEachVoice<Record>([&](Record& r) {
            if (r.voice && r.voice->key == voiceKey) {
                r.state = 0;
                cut(*r.voice);
            }
        });
        return;
    }
    // Takes the key off the held list; a result that is not null is the note to fall back to.
    const Z6NoteEvent* now = m_notes.release(key);
    const Z6NoteEvent next = now ? *now : Z6NoteEvent();
    forEachVoice<Record>([&](Record& r) {
        // Skips other keys and voices already ended or cut. In a mono part, lifting a held key
        // that is not the sounding one therefore just removes it from the list.
        if (!r.voice || r.voice->key != voiceKey || r.voice->state <= 0)
            return;
        // The returned note matters to a mono part alone; with more voices the key is released
        // although others are held.
        if (m_polyphony == 1 && now)
            r.voice->retrigger(next);
        else
            r.voice->release();
        // The record carries a copy of the voice's state, which has to be renewed after each
        // change.
        r.state = r.voice->state;
    });
}

// Dispatches one event by the upper half of its first byte. Returns true when the event was used
// and false for a null pointer or a kind it does not play.
bool AnaloguePoly::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    // Knob changes sent before a note must reach m_values before the note starts from it.
    applyPending();
    const uint8_t kind = bytes[0] & 0xF0;
    switch (kind) {
    case EventKind::NoteOn:
    case EventKind::ExtendedNoteOn: {
        const Z6NoteEvent e = readNoteEvent(bytes);
        // An extended note with a negative length starts nothing, and it cancels a waiting glide.
        if (kind == EventKind::ExtendedNoteOn && e.length < 0.0f) {
            m_pendingGlide = false;
            return false;
        }
        // A velocity of 0 is a key release, as is usual in MIDI.
        if (e.velocity == 0) {
            noteOff(e.key, false);
            return true;
        }
        noteOn(e, kind == EventKind::ExtendedNoteOn);
        return true;
    }
    case EventKind::KeyPitchOffset: {
        const int32_t key = static_cast<int32_t>(bytes[1] & 0x7F) + kTransposition;
        const float t = eventFloat(bytes, 4);
        // clamp lets a NaN through, so it is filtered out before the exponential.
        if (std::isfinite(t))
            forEachVoice<Record>([&](Record& r) {
                if (r.voice && r.voice->key == key)
                    r.voice->tune = std::exp(0.0577622f * std::clamp(t, -96.0f, 96.0f));
            });
        return true;
    }
    case EventKind::Pitch: {
        const Z6PitchEvent p = readPitchEvent(bytes);
        m_fine = p.pitchOffset;
        // Kept as a logarithm like the other pitches; m_fine stays in semitones so controller 121
        // can rebuild the bend from it.
        m_bend = bendSemitones(p) * 0.057762265f;
        return true;
    }
    case EventKind::MidiNoteOff:
    // A third byte of 0x80 lies above the seven-bit range of a normal velocity and asks for a cut
    // instead of a release.
    case EventKind::MidiNoteOn: noteOff(bytes[1] & 0x7F, bytes[2] == 0x80); return true;
    case EventKind::MidiController:
        switch (bytes[1]) {
        case 84:
            // Controller 84 names the key to glide from. A value of 128 or more stands for the
            // last key played, and either way the transposition is added here, as the voices
            // expect.
            m_glideFrom = bytes[2] < 128 ? (bytes[2] & 0x7F) + kTransposition : m_lastKey + kTransposition;
            m_pendingGlide = true;
            break;
        // All sound off and all notes off are handled alike: a quick fade for the voices.
        case 120:
        case 123:
            // The held keys go with the voices, or a mono part falls back to one of them
            // when the next key goes up and holds it for good.
            killAll();
            m_notes.count = 0;
            break;
        case 121:
            // Resetting the controllers returns the output gain to its knob, with the same square
            // as the AmpLevel law.
            m_values.outputGain = unitValue(getParameter(AmpLevel)) * unitValue(getParameter(AmpLevel));
            // Drops the pitch wheel and keeps the fine offset of the last pitch event.
            m_bend = m_fine * 0.057762265f;
            break;
        default: break;
        }
        return true;
    // Channel pressure is accepted and has no effect.
    case 0xD0: return true;
    default: return false;
    }
}

// Moves both LFO clocks past the block just rendered. Drift counts ticks and draws new targets,
// sync reads the song position, and free adds its increment. Phases run from 0 to 2.
void AnaloguePoly::advanceClocks(int32_t frames)
{
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    for (int l = 0; l < 2; ++l) {
        AnalogueLfoClock& c = m_clock[l];
        if (m_values.lfoDrift[l]) {
            // At least one sample, or the loop below would not end.
            const int32_t step = std::max(1, static_cast<int32_t>(m_sampleRate * 0.001f));
            c.countdown -= frames;
            // A long block may span several ticks. What is left in the countdown carries over, so
            // the tick rate does not depend on the block size.
            while (c.countdown <= 0) {
                c.countdown += step;
                if (--c.segmentsLeft <= 0) {
                    c.segmentsLeft = c.segmentLength;
                    // The old target becomes the start of the new segment, which keeps the walk
                    // continuous.
                    c.previous = c.target;
                    double k = c.counter;
                    c.counter += 1.0;
                    double cc = std::fmod(k, 400.0);
                    // Mirrors the second 400 of each 800 counts: 401 leaves 1 and becomes 399, so
                    // the sequence runs back through its earlier values.
                    if (std::fmod(k, 800.0) > 400.0)
                        cc = 400.0 - cc;
                    // The digits of a scaled square root serve as a repeatable scatter; the same
                    // counter gives the same target.
                    const double u = std::fmod(std::sqrt(cc) * 1000.0, 2.0);
                    // One parabola pair as in parabolicSine, scaled to lie between 0 and 1.
                    // Counter 2 gives u = 0.2136 and a target near 0.164.
                    c.target = static_cast<float>(0.5 + 2.0 * (1.0 - std::fabs(u - 1.0)) * (u - 1.0));
                }
            }
        } else if (m_values.lfoSynced[l]) {
            // The position at the end of this block, which is where the next one starts.
            const double position = positionInBar(info) + frames * quarterNotesPerSample(info, m_sampleRate);
            // A position of 1.5 with a beat length of 1 leaves 0.5 and gives a phase of 1, half a
            // cycle. Positions before the start are held at 0.
            const double p = 2.0 * std::fmod(std::max(position, 0.0), c.beatLength) / c.beatLength;
            c.phase = std::fmod(p, 2.0);
        } else {
            c.phase = std::fmod(c.phase + frames * c.increment, 2.0);
        }
    }
}

// Follows the host's tempo and puts the LFOs back in place when playback starts or jumps.
void AnaloguePoly::transportChanged(uint32_t flags, double offset)
{
    VoiceInstrument::transportChanged(flags, offset);
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    if (!info)
        return;
    // Must be set before applyRate, whose synced increment is built from it.
    m_values.tempoFactor = static_cast<float>(moduleTempo(info) * 0.0010416667);
    applyRate(0);
    applyRate(1);
    // Small position offsets up to 1.5 are let pass, so slight host jitter does not restart the
    // LFOs.
    if ((flags & veskPlugin::TransportFlag::Started)
        || ((flags & veskPlugin::TransportFlag::PositionJumped) && std::fabs(offset) > 1.5)) {
        const double p = samplesPerQuarterNote(info, m_sampleRate) * info->getPosition();
        for (AnalogueLfoClock& c : m_clock) {
            // The phase the clock would have had if it had run since position 0, so playing from
            // the same spot gives the same modulation.
            c.phase = std::fmod(std::fabs(c.increment * p), 2.0);
            // The drift's counter is derived from the position too, so its sequence repeats from a
            // given start.
            c.counter = std::fmod(std::fabs(p), 2.0);
        }
        // A sounding voice's synced LFO runs on from its start; it is put back on the grid.
        forEachVoice<Record>([](Record& r) {
            if (r.voice)
                r.voice->syncLfos();
        });
    }
}

// Renders one block: pending knobs first, then a requested release, then the voices, and the
// clocks last.
void AnaloguePoly::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    vqDSP::process(inputs, outputs, frames, flags, offset);
    // Without two output buffers, a length and flags there is nothing to write to; pending
    // parameters have still been applied by then.
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0 || !flags)
        return;
    // Carries out the release the polyphony law asked for, before the voice list is walked.
    if (m_releaseAll) {
        releaseAllVoices();
        m_releaseAll = false;
    }
    // The meter falls by 3 a second whatever the block size, from full to nothing in a third of a
    // second, and stops at 0.
    m_meter = std::max(0.0f, m_meter - 3.0f * static_cast<float>(frames) / m_sampleRate);
    // The silence mark is removed as soon as a record exists, even one that is only fading.
    if (voices())
        *flags &= ~ProcessFlag::OutputSilent;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    for (Z6Voice* z = voices(); z;) {
        // Read before rendering, because the record may be freed further down.
        Z6Voice* next = z->nextOfOwner;
        auto* r = static_cast<Record*>(z);
        const bool alive = r->voice && r->voice->render(left, right, frames);
        if (r->voice)
            r->level = r->voice->level;
        // The record leaves the list before its slot is given back and its memory freed. One
        // without a voice counts as finished.
        if (!alive && unlink(r)) {
            giveBackStorage(*r);
            freeVoice(r);
        }
        z = next;
    }
    // Published once per block for getData, which may run on another thread.
    m_meterShown.store(m_meter, std::memory_order_relaxed);
    // The clocks move after the voices, so a block is rendered with the LFO state of its start.
    advanceClocks(frames);
}

} // namespace Vesk::Z6
