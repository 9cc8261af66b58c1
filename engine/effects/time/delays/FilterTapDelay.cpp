/*
 * Feeds the summed input and a feedback echo through an optional modulated delay and two cut
 * filters into one mono line, from which eight taps read, each with its own filter, gain and pan.
 * The parameter laws mostly set targets; process and runTap glide towards them, so that changes do
 * not click. Within a block process first writes the dry signal to the outputs and fills the line
 * for all frames, then runTap adds the taps one after another. The taps therefore need the write
 * position and the cutoff LFO state from the block's start.
 */
#include "engine/effects/time/delays/FilterTapDelay.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/TempoDivisions.h"
#include "engine/effects/time/delays/DelayShared.h"
#include "engine/dsp/GlideStep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vesk::Z6 {

namespace {

// A delay of 0.05 .. 4 s; the feedback delay's variant reads "Linked" at the top.
const vqParameterTypeSec s_delay(nullptr, "s", 0.05f, 4.0f);
// The threshold is the one at which feedbackDelayFor takes the master delay when free, so the text
// changes where the sound does.
class LinkedDelayType : public vqParameterTypeSec {
public:
    constexpr LinkedDelayType() : vqParameterTypeSec(nullptr, "s", 0.05f, 4.0f) {}
    void formatValue(char* text, float value) const override
    {
        if (value > 0.99f)
            std::snprintf(text, TextCapacity, "Linked");
        else
            vqParameterTypeSec::formatValue(text, value);
    }
    void formatUnit(char* text, float value) const override
    {
        // The unit has to vanish as well, or the word would be followed by a stray "s".
        if (value > 0.99f)
            text[0] = 0;
        else
            vqParameterTypeSec::formatUnit(text, value);
    }
};
const LinkedDelayType s_linkedDelay;
const vqParameterTypeString s_divisions(kDelayDivisionNames);
// Eighteen entries, steps 0 to 17; feedbackDelayFor treats step 17 as the link to the master
// delay, so this word must stay last.
const vqParameterTypeString s_linkedDivisions("16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4|Linked");
// m_mode holds the index into this list, so the order must agree with the mode constants compared
// in process. The filter list below is bound to the filter types in the same way.
const vqParameterTypeString s_mode("Off|Sine|Square|S&H|Saw|Pitch");
const vqParameterTypePower s_modRate("%.3f", "Hz", 0.0f, 50.0f, 4.0f);
const vqParameterTypeFloat s_semitones("%+.2f", "", -12.0f, 12.0f);
const vqParameterTypeFloat s_tapDelay("%.2f", "%", 0.0f, 100.0f);
const vqParameterTypeString s_phase("+|-");
const vqParameterTypeString s_filter("Off|Lowpass|Bandpass|Highpass");
const vqParameterTypeExp s_cutoff(nullptr, "Hz", 40.0f, 16000.0f);

// Per tap its parameters' names and display names (on, delay, level, phase, pan, filter,
// cutoff, resonance) and the defaults of its pan, cutoff and resonance.
#define ZUNA_FILTER_TAP_NAMES(n) \
    { \
        "Tap" #n, "Tap" #n "Delay", "Tap" #n "Level", "Tap" #n "Phase", "Tap" #n "Pan", "Tap" #n "Filter", \
            "Tap" #n "Cutoff", "Tap" #n "Reso" \
    }
#define ZUNA_FILTER_TAP_DISPLAY_NAMES(n) \
    { \
        "Tap " #n, "Tap " #n " Delay", "Tap " #n " Level", "Tap " #n " Phase", "Tap " #n " Pan", "Tap " #n " Filter", \
            "Tap " #n " Cutoff", "Tap " #n " Resonance" \
    }
// The second index is a parameter's offset within its tap's group of eight, so the columns must
// keep the order of the parameters.
constexpr const char* kTapNames[8][8] = {ZUNA_FILTER_TAP_NAMES(1), ZUNA_FILTER_TAP_NAMES(2), ZUNA_FILTER_TAP_NAMES(3),
                                         ZUNA_FILTER_TAP_NAMES(4), ZUNA_FILTER_TAP_NAMES(5), ZUNA_FILTER_TAP_NAMES(6),
                                         ZUNA_FILTER_TAP_NAMES(7), ZUNA_FILTER_TAP_NAMES(8)};
constexpr const char* kTapDisplayNames[8][8] = {ZUNA_FILTER_TAP_DISPLAY_NAMES(1), ZUNA_FILTER_TAP_DISPLAY_NAMES(2),
                                                ZUNA_FILTER_TAP_DISPLAY_NAMES(3), ZUNA_FILTER_TAP_DISPLAY_NAMES(4),
                                                ZUNA_FILTER_TAP_DISPLAY_NAMES(5), ZUNA_FILTER_TAP_DISPLAY_NAMES(6),
                                                ZUNA_FILTER_TAP_DISPLAY_NAMES(7), ZUNA_FILTER_TAP_DISPLAY_NAMES(8)};
#undef ZUNA_FILTER_TAP_NAMES
#undef ZUNA_FILTER_TAP_DISPLAY_NAMES
constexpr float kTapPans[8] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f};
// Through 40 Hz x 400^v these run from about 133 Hz on the first tap to 8.8 kHz on the last.
constexpr float kTapCutoffs[8] = {0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
constexpr float kTapResonances[8] = {0.7f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};

// A tap filter's cutoff as a fraction of the rate for the value v (its own plus the master
// offset): 40 Hz x 400^v, at most 0.4.
float cutoffFraction(float v, float rate) { return std::min(40.0f * std::pow(400.0f, v) / rate, 0.4f); }

// The free delays in samples: 0.05 .. 4 s.
double freeDelay(float x, float rate) { return 0.05 * std::exp(4.38202667 * x) * rate; }

// A tap's parameters are eight consecutive indices. The laws undo this with a division and a
// remainder by 8: Tap1 + 19 is offset 3 of the third tap.
int32_t tapParameter(int32_t tap, int32_t which) { return FilterTapDelay::Tap1 + 8 * tap + which; }

// A tap filter's frequency step for the term 1 - cos(2 pi F) of its cutoff and its damping.
float coefficientFor(float cutoffTerm, float damping)
{
    // This is the positive root of l^2 + damping x term x l = 2 x term. Without damping it is 2
    // sin(pi F), the usual step of a state variable filter: 0.618 at F = 0.1, and 0.572 there with
    // a damping of 0.5.
    const float b = damping * 0.5f * cutoffTerm;
    return std::sqrt(2.0f * cutoffTerm + b * b) - b;
}

// A tap filter's damping glides to a new value in even steps of its logarithm, the whole
// range (0.05 .. 1) in this time: taken at once, a resonance raised while the tap sounds
// rang up to 10 dB above either setting until the gain that evens the level out caught up.
constexpr float kDampingGlideSeconds = 0.1f;

// A tap filter state this far above any signal (80 dB over full scale; resonance raises a
// state some twenty times over its input) means the filter has run away.
constexpr float kRunawayState = 1e4f;

} // namespace

const FilterTapDelay::Parameters& FilterTapDelay::parameters()
{
    using M = FilterTapDelay;
    // One function generates the rows from their index. The lambdas capture nothing, so a law
    // shared by eight taps finds its tap from the index it is passed.
    static constexpr Parameters kList(GeneratedRows{}, [](int32_t i) {
        if (i >= Tap1) {
            const int32_t tap = (i - Tap1) / 8, which = (i - Tap1) % 8;
            const char* name = kTapNames[tap][which];
            const char* shown = kTapDisplayNames[tap][which];
            // A tap's gain from its on, level, phase and pan.
            constexpr auto gain = [](M& m, int32_t index, float) { m.apply(index - (index - Tap1) % 8 + Level); };
            switch (which) {
            case On:
                return Param(name, shown, &EffectTypes::onOff, 1.0f).law(gain).applied([](M&, float x) {
                    return x >= 0.5f ? 1.0f : 0.0f;
                });
            case Delay:
                return Param(name, shown, &s_tapDelay, static_cast<float>(tap + 1) / 8.0f)
                    .law([](M& m, int32_t index, float x) {
                        // A share of the master delay in whole samples: 0.375 of 24000 is 9000. It
                        // goes stale when the master changes, so the MasterDelay law applies this
                        // one again for all taps.
                        m.m_taps[(index - Tap1) / 8].delayTarget = static_cast<int32_t>(x * m.m_master);
                    })
                    .applied([](M& m, float x) {
                        // Whole samples of the master delay.
                        return m.m_master > 0.0f ? 100.0f * std::floor(x * m.m_master) / m.m_master : 100.0f * x;
                    });
            case Level:
                return Param(name, shown, &EffectTypes::level12, 0.5f)
                    .law([](M& m, int32_t index, float x) {
                        const int32_t first = index - Level;
                        const bool on = m.valueOf(first + On) >= 0.5f;
                        // The square makes the default level 0.5 a factor of 0.25, which cancels
                        // the 4 in m_wetScale; the tap then sounds at just the wet share of the
                        // mix.
                        const float g = on ? x * x * m.m_wetScale : 0.0f;
                        const float d = m.valueOf(first + Pan) - 0.5f;
                        // Evens out the power across the pan. Hard left or right has d = 0.5 and a
                        // factor of 0.707 on one output; the centre puts 0.5 on each, and 0.5^2 +
                        // 0.5^2 equals 0.707^2.
                        const float level = g - 1.1716f * g * d * d;
                        m.m_taps[(index - Tap1) / 8].gainTarget = m.valueOf(first + Phase) < 0.5f ? level : -level;
                    })
                    // Its own gain 4 x^2 of the wet signal, which the mix scales (4 (2m - m^2) in all).
                    .applied([](M&, float x) { return gainInDecibels(4.0f * x * x); });
            case Phase:
                return Param(name, shown, &s_phase, 0.0f).law(gain).applied([](M&, float x) {
                    return x < 0.5f ? 0.0f : 1.0f;
                });
            case Pan:
                return Param(name, shown, &EffectTypes::pan, kTapPans[tap])
                    .law([](M& m, int32_t index, float x) {
                        m.m_taps[(index - Tap1) / 8].panTarget = x;
                        // The level compensation depends on the pan, so the gain is worked out
                        // again.
                        m.apply(index - Pan + Level);
                    })
                    .applied([](M&, float x) { return 200.0f * x; }); // the right output's share
            case Filter:
                return Param(name, shown, &s_filter, 0.67f)
                    .kind(2)
                    .law([](M& m, int32_t index, float x) {
                        m.m_taps[(index - Tap1) / 8].typeTarget = s_filter.toStep(x);
                    })
                    .appliedThrough(&s_filter);
            case Cutoff:
                return Param(name, shown, &s_cutoff, kTapCutoffs[tap])
                    .law([](M& m, int32_t index, float x) {
                        Tap& t = m.m_taps[(index - Tap1) / 8];
                        const float F = cutoffFraction(x + m.m_cutoffOffset, m.sampleRate);
                        t.cutoffTerm = 1.0f - std::cos(6.2831855f * F);
                        // Uses the damping reached so far, not its target; glideDamping renews the
                        // coefficient from cutoffTerm as the damping moves.
                        t.coefficient = coefficientFor(t.cutoffTerm, t.damping);
                    })
                    // With the master offset; the cutoff LFO moves it from there.
                    .applied([](M& m, float x) {
                        return cutoffFraction(x + m.m_cutoffOffset, m.sampleRate) * m.sampleRate;
                    });
            default:
                return Param(name, shown, &EffectTypes::percent, kTapResonances[tap])
                    .law([](M& m, int32_t index, float x) {
                        // The filter glides to the new damping while it sounds (runTap).
                        m.m_taps[(index - Tap1) / 8].dampingTarget = std::clamp(m.m_resoTerm - 0.95f * x, 0.05f, 1.0f);
                        m.apply(index - Reso + Cutoff);
                    })
                    .ownCurve("the filter's damping 1 - 0.95 x (a Q of 1 .. 20), moved by the master Resonance and "
                              "held to 0.05 .. 1");
            }
        }
        switch (i) {
        case Sync:
            return Param(Sync, "Sync", "Sync", &EffectTypes::onOff, 1.0f)
                .law([](M& m, float x) {
                    m.m_sync = x >= 0.5f;
                    m.apply(MasterDelay);
                })
                .applied([](M&, float x) { return x >= 0.5f ? 1.0f : 0.0f; });
        case MasterDelay:
            return Param(MasterDelay, "MasterDelay", "Delay", &s_delay, 0.567f)
                .law([](M& m, float x) {
                    const double fourSeconds = 4.0 * m.sampleRate;
                    double d;
                    if (m.m_sync) {
                        // Rounds to the nearest of steps 0 to 16: the default 0.567 gives 9.07 and
                        // so step 9.
                        d = kDelayDivisionQuarterNotes[std::min(16, static_cast<int32_t>(16.0f * x + 0.5f))]
                            * samplesPerQuarterNote(m.getStreamInfo(), m.sampleRate);
                        // Halving keeps an overlong time on the beat: 6 s becomes 3 s, where a
                        // plain clamp would give 4. The count ends the loop for an infinite
                        // length, which the minimum below then brings to four seconds.
                        for (int k = 0; d > fourSeconds && k < 64; ++k)
                            d *= 0.5;
                    } else {
                        d = freeDelay(x, m.sampleRate);
                    }
                    m.m_master = static_cast<float>(std::min(d, fourSeconds));
                    // Tap delays are shares of m_master and a linked feedback delay equals it, so
                    // both follow only after it has been stored.
                    for (int32_t t = 0; t < kTaps; ++t)
                        m.apply(tapParameter(t, Delay));
                    m.apply(FeedbackDelay);
                })
                .applied([](M& m, float x) {
                    if (m.m_sync)
                        return static_cast<float>(std::min(16, static_cast<int32_t>(16.0f * x + 0.5f)));
                    return static_cast<float>(std::min(freeDelay(x, m.sampleRate), 4.0 * m.sampleRate) / m.sampleRate);
                });
        case Feedback:
            return Param(Feedback, "Feedback", "Feedback", &EffectTypes::percent, 0.5f)
                .law([](M& m, float x) { m.m_feedbackTarget = x; })
                .applied([](M&, float x) { return 100.0f * x; });
        case FeedbackDelay:
            return Param(FeedbackDelay, "FeedbackDelay", "Feedback Delay", &s_linkedDelay, 1.0f)
                .law([](M& m, float x) {
                    const double fourSeconds = 4.0 * m.sampleRate;
                    // Distance 0 is the slot the current frame has yet to write, hence the minimum
                    // of one sample. The upper bound keeps the read inside the line.
                    m.m_fbTarget = std::clamp(static_cast<int32_t>(std::min(m.feedbackDelayFor(x), fourSeconds)), 1,
                                              std::max(m.m_length - 1, 1));
                })
                .applied([](M& m, float x) {
                    // The step while synced ("Linked" the last); free, whole samples.
                    if (m.m_sync)
                        return static_cast<float>(std::min(17, static_cast<int32_t>(17.0f * x + 0.5f)));
                    if (x > 0.99f)
                        return kOwnCurve;
                    const double d = std::min(m.feedbackDelayFor(x), 4.0 * m.sampleRate);
                    return static_cast<float>(std::floor(d) / m.sampleRate);
                })
                .ownCurve("free, above 99 % it reads \"Linked\" and takes the master delay");
        case LowCut:
            return Param(LowCut, "LowCut", "Low Cut", &EffectTypes::lowFrequency, 0.0f)
                .law([](M& m, float x) {
                    m.m_lowCut = Delays::onePole(EffectTypes::lowFrequency.toDisplayValue(x) / m.sampleRate);
                })
                .appliedThrough(&EffectTypes::lowFrequency);
        case HighCut:
            return Param(HighCut, "HighCut", "High Cut", &EffectTypes::highFrequency, 1.0f)
                .law([](M& m, float x) { m.m_highCut = Delays::highCutStep(x, m.sampleRate); })
                .applied([](M&, float x) { return Delays::highCutShown(x); })
                .ownCurve("above 99 % (19.4 kHz) the cut is open");
        case ModMode:
            return Param(ModMode, "ModMode", "Delay Mod", &s_mode, 0.0f)
                .kind(2)
                .law([](M& m, float x) {
                    m.m_mode = s_mode.toStep(x);
                    // The depth's text switches between per cent and semitones.
                    m.notifyObserver(vqObserver::KindParameter, ModDepth, m.getParameter(ModDepth));
                })
                .appliedThrough(&s_mode);
        case ModRate:
            return Param(ModRate, "ModRate", "Mod Rate", &s_modRate, 0.5f)
                .law([](M& m, float x) { m.m_modIncrement = 50.0f * x * x * x * x / m.sampleRate; })
                .applied([](M&, float x) { return 50.0f * x * x * x * x; });
        case ModDepth:
            return Param(ModDepth, "ModDepth", "Mod Depth", &EffectTypes::biPercent, 0.5f)
                .law([](M& m, float x) {
                    // c is 2^(1 - 2x), the read speed at V = 0; at V = 1 it is 1 / c. The offset
                    // must grow by 1 minus the speed per frame, which m_k1 + V m_k2 yields. For x
                    // = 1 the steps are 0.5 and -1, an octave down and an octave up.
                    const float c = std::exp((0.5f - x) * 1.38629f);
                    m.m_k1 = 1.0f - c;
                    m.m_k2 = (1.0f - 1.0f / c) - (1.0f - c);
                    const float u = 1.0f - 2.0f * x;
                    // The fourth power gives fine control near the centre: x = 0.75 sweeps 0.0625
                    // s, 3000 samples at 48 kHz, and the ends a full second.
                    m.m_depthTarget = u * u * u * u * m.sampleRate;
                })
                .ownCurve("the vibrato sweeps (1 - 2x)^4 s of delay, -100 % and +100 % alike; in Pitch mode, shown "
                          "24 x - 12 semitones, the pitch moves with the mod LFO between 12 (1 - 2x) and its negative "
                          "(2^(1 - 2x) to its inverse)");
        case MasterCutoff:
            return Param(MasterCutoff, "MasterCutoff", "Cutoff", &EffectTypes::biPercent, 0.5f)
                .law([](M& m, float x) {
                    // The square with its sign kept is gentle around the centre: x = 0.75 adds
                    // 0.25 to each tap's value, a factor of 400^0.25 = 4.5.
                    m.m_cutoffOffset = 4.0f * (x - 0.5f) * std::fabs(x - 0.5f);
                    for (int32_t t = 0; t < kTaps; ++t)
                        m.apply(tapParameter(t, Cutoff));
                })
                .ownCurve("moves every tap's cutoff by 400^(4 u |u|) for u = x - 0.5: 400 times up or down at the "
                          "ends");
        case CutoffRate:
            return Param(CutoffRate, "CutoffRate", "Cutoff Rate", &EffectTypes::lfoRate, 0.5f)
                .law([](M& m, float x) {
                    // The LFO phase runs from 0 to 2, hence the factor of two for one cycle per
                    // period.
                    m.m_cutoffIncrement = 2.0f * EffectTypes::lfoRate.toDisplayValue(x) / m.sampleRate;
                })
                .appliedThrough(&EffectTypes::lfoRate);
        case CutoffDepth:
            return Param(CutoffDepth, "CutoffDepth", "Cutoff Depth", &EffectTypes::percent, 0.0f)
                .law([](M& m, float x) { m.m_cutoffDepth = 3.45f * x * x; })
                .ownCurve("the cutoff LFO sweeps the cutoffs down by up to e^(3.45 x^2): 31.5 times (5 octaves) at "
                          "100 %");
        case MasterReso:
            return Param(MasterReso, "MasterReso", "Resonance", &EffectTypes::biPercent, 0.5f)
                .law([](M& m, float x) {
                    // The centre gives 1, the top 0 and the bottom 2. Each tap subtracts 0.95
                    // times its own resonance and clamps the result.
                    m.m_resoTerm = 1.0f - 4.0f * (x - 0.5f) * std::fabs(x - 0.5f);
                    for (int32_t t = 0; t < kTaps; ++t)
                        m.apply(tapParameter(t, Reso));
                })
                .ownCurve("moves every tap's damping by -4 u |u| for u = x - 0.5 (up to 1 either way)");
        default:
            return Param(Mix, "Mix", "Mix", &EffectTypes::percent, 0.33f)
                .law([](M& m, float x) {
                    m.m_mix = x;
                    // Must be set before the Level laws run, since they multiply by it. process
                    // reads m_mix on its own for the dry gain.
                    m.m_wetScale = 4.0f * (2.0f * x - x * x);
                    for (int32_t t = 0; t < kTaps; ++t)
                        m.apply(tapParameter(t, Level));
                })
                .ownCurve("a crossfade: dry 1 - x^2, wet 2x - x^2");
        }
    });
    return kList;
}

FilterTapDelay::FilterTapDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo),
      m_syncedMaster(parameters().records()[MasterDelay]),
      m_syncedFeedbackDelay(parameters().records()[FeedbackDelay]),
      m_pitchDepth(parameters().records()[ModDepth])
{
    // Each copy keeps its record's name and default and swaps only the type, for the modes in
    // which the same knob reads differently.
    m_syncedMaster.type = &s_divisions;
    m_syncedFeedbackDelay.type = &s_linkedDivisions;
    m_pitchDepth.type = &s_semitones;
}

const vqParameterInfo* FilterTapDelay::getParameterInfo(int32_t index)
{
    const bool sync = getParameter(Sync) >= 0.5f;
    if (index == MasterDelay && sync)
        return &m_syncedMaster;
    if (index == FeedbackDelay && sync)
        return &m_syncedFeedbackDelay;
    // Decided from the stored mode, so the semitone display appears without waiting for the audio
    // thread to apply the change.
    if (index == ModDepth && s_mode.toStep(unitValue(getParameter(ModMode))) == Pitch)
        return &m_pitchDepth;
    return Z6Effect::getParameterInfo(index);
}

bool FilterTapDelay::setData(int32_t id, const void*, int32_t)
{
    if (id != kStopTag)
        return false;
    // Feedback belongs to the audio thread, so only a flag is raised; process lowers the target at
    // its next block.
    m_stop.store(true, std::memory_order_release);
    return true;
}

void FilterTapDelay::transportChanged(uint32_t flags, double)
{
    // The MasterDelay law also renews the taps and the feedback delay, so this one call refreshes
    // the tempo-dependent times.
    if (flags != 0 && m_sync)
        apply(MasterDelay);
}

double FilterTapDelay::feedbackDelayFor(float x)
{
    const double fourSeconds = 4.0 * sampleRate;
    double d;
    if (m_sync) {
        // Synced, the link begins at x = 16.5 / 17 = 0.971, where rounding reaches 17; free, it
        // begins above 0.99.
        const int32_t k = std::min(17, static_cast<int32_t>(17.0f * x + 0.5f));
        d = k == 17 ? m_master : kDelayDivisionQuarterNotes[k] * samplesPerQuarterNote(getStreamInfo(), sampleRate);
        for (int j = 0; d > fourSeconds && j < 64; ++j)
            d *= 0.5;
    } else {
        d = x > 0.99f ? m_master : freeDelay(x, sampleRate);
    }
    return d;
}

bool FilterTapDelay::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_random.restart();
    m_modLength = std::max(static_cast<int32_t>(sampleRate), 4);
    // The two extra samples past the end mirror the first two, so that interpolation at the last
    // index finds its neighbour.
    m_mod.resize(m_modLength, 2);
    m_modWrite = 0;
    m_modPhase = 0.0;
    m_previousRandom = m_currentRandom = 0.0f;
    m_pitchOffset = 0.0f;
    m_lowState = m_highState = 0.0f;
    m_cutoffLfo = CutoffLfo{};
    const int32_t block = info ? std::max(info->getMaxBlockSize(), 0) : 0;
    // A whole block is written before the taps read, so the line needs a block on top of the
    // longest delay. At 48 kHz with 512 frames it holds 192512 samples; the block fills offset 0
    // and 192001 to 192511 from its start position, and a tap of four seconds still finds offset
    // 192000 intact.
    m_length = block + static_cast<int32_t>(4.0f * sampleRate);
    m_line.resize(m_length, 0);
    m_write = 0;
    // The line's length plus the second that the modulation buffer can add.
    tailSamples = m_length + static_cast<int32_t>(sampleRate);
    m_E = std::max(static_cast<int32_t>(0.033f * sampleRate), 1);
    m_window = 2.0f * static_cast<float>(m_E);
    m_inverseE = 1.0f / static_cast<float>(m_E);
    m_stop.store(false, std::memory_order_relaxed);
    // Damping moves once per 32 frames by a constant ratio. At 48 kHz the glide time holds 150
    // such moves, each a factor of 20^(1/150), about 1.02, so together they span 0.05 to 1.
    m_dampingRise = std::exp(std::log(20.0f) * 32.0f / (kDampingGlideSeconds * sampleRate));
    m_dampingFall = 1.0f / m_dampingRise;
    // Needs m_length, which bounds the feedback delay, and the sample rate. The glides below are
    // then set to the goals that the laws have just produced.
    applyAll();
    m_cutoffLfo.multiplier = cutoffMultiplierAt(m_cutoffLfo.phase);
    m_fbCurrent = m_fbPrevious = m_fbTarget;
    m_feedback = m_feedbackTarget;
    m_fbPosition = 1.0f;
    m_depth = m_depthTarget;
    m_inputFade = 0.0f;
    m_dry = 1.0f - m_mix * m_mix;
    m_skipped = m_settleTaps = false;
    for (Tap& t : m_taps) {
        t.type = t.typeTarget;
        t.to = t.from = t.delayTarget;
        t.pan = t.panTarget;
        // The gain starts at 0 and rises to its goal in runTap, so a tap fades in after prepare.
        t.low = t.band = t.previous = t.gain = 0.0f;
        t.position = 1.0f;
        t.resetPending = false;
        settleDamping(t);
    }
    return true;
}

// After blocks skipped for silence the line holds nothing a glide would have to smooth: every
// glide takes its goal (with the settings changed during the silence), and the input is
// written at full level from its first sample. Otherwise the first echoes after a silence
// (the very first when silence follows prepare) would be faded in as after a cut mid-sound.
void FilterTapDelay::settleGlides()
{
    m_fbPrevious = m_fbCurrent = m_fbTarget;
    m_fbPosition = 1.0f;
    m_feedback = m_feedbackTarget;
    m_dry = 1.0f - m_mix * m_mix;
    m_depth = m_depthTarget;
    m_inputFade = 1.0f;
    m_settleTaps = true; // their goals depend on the cutoff LFO of the block they run in
    m_skipped = false;
}

// The modulation buffer at a distance behind its newest sample, interpolated; the read
// wraps around the buffer (a depth of up to a whole buffer reaches past its end otherwise).
inline float FilterTapDelay::readModulation(float distance) const
{
    const float* m = m_mod.data;
    const auto whole = static_cast<int32_t>(distance);
    // The buffer is filled downwards, so older samples lie at higher indices. A distance of 2.25
    // takes three quarters of the sample two back and one quarter of the one three back.
    int32_t i = m_modWrite + whole;
    while (i >= m_modLength)
        i -= m_modLength;
    const float f = distance - static_cast<float>(whole);
    return m[i] + (m[i + 1] - m[i]) * f;
}

// Jumps without correcting the gain as glideDamping does. That holds because the callers either
// have the gain at 0 or set it to its goal in the same pass.
void FilterTapDelay::settleDamping(Tap& t)
{
    if (t.damping == t.dampingTarget)
        return;
    t.damping = t.dampingTarget;
    t.coefficient = coefficientFor(t.cutoffTerm, t.damping);
}

void FilterTapDelay::glideDamping(Tap& t) const
{
    if (t.damping == t.dampingTarget)
        return;
    const float before = t.damping;
    // The minimum and maximum make the glide land exactly on its target, which the comparison at
    // the top relies on to stop.
    t.damping = t.dampingTarget > t.damping ? std::min(t.damping * m_dampingRise, t.dampingTarget)
                                            : std::max(t.damping * m_dampingFall, t.dampingTarget);
    t.coefficient = coefficientFor(t.cutoffTerm, t.damping);
    // The gain that evens the filter's level out moves with it, not a glide behind.
    if (t.type != NoFilter)
        t.gain *= (0.8f * t.damping + 0.2f) / (0.8f * before + 0.2f);
}

float FilterTapDelay::cutoffMultiplierAt(float phase) const
{
    // a is a triangle, 1 at phase 0 and 0 at phase 1; the cubic rounds its corners. The exponent
    // runs from +depth at phase 0 through 0 at phase 0.5 to -depth at phase 1.
    const float a = std::fabs(phase - 1.0f);
    return std::exp(m_cutoffDepth * ((6.0f - 4.0f * a) * a * a - 1.0f));
}

inline bool FilterTapDelay::tickCutoff(CutoffLfo& lfo) const
{
    // Counts frames, not blocks, so the LFO moves on the same 32-frame grid however the host
    // divides the sound. True tells the caller that the multiplier is new and the filter must be
    // retuned.
    if (--lfo.countdown > 0)
        return false;
    lfo.countdown = 32;
    lfo.phase = std::fmod(lfo.phase + 32.0f * m_cutoffIncrement, 2.0f);
    lfo.multiplier = cutoffMultiplierAt(lfo.phase);
    return true;
}

// Takes the LFO by value: each tap replays the same ticks from the block's start, and none
// disturbs m_cutoffLfo or the next tap.
void FilterTapDelay::runTap(Tap& t, int32_t w0, CutoffLfo lfo, float* outL, float* outR, int32_t frames)
{
    if (std::fabs(t.gainTarget) + std::fabs(t.gain) < 1e-8f) {
        // A skipped tap neither filters nor moves its read positions, so its state goes stale. The
        // mark makes it start afresh from its targets when it is next heard.
        t.resetPending = true;
        return;
    }
    if (t.resetPending) {
        t.pan = t.panTarget;
        t.low = t.band = t.previous = t.gain = 0.0f;
        t.type = t.typeTarget;
        t.position = 1.0f;
        t.to = t.from = t.delayTarget;
        t.resetPending = false;
        settleDamping(t);
    }
    if (m_settleTaps) {
        settleDamping(t);
        t.type = t.typeTarget;
        t.pan = t.panTarget;
        t.position = 1.0f;
        t.to = t.from = t.delayTarget;
    }
    // A new filter type waits for the tap to fade out.
    float level = t.gainTarget;
    if (t.type != t.typeTarget) {
        // Tested once per block, so the swap happens at the first block that begins with the gain
        // under 0.01. Until then the goal is 0 and the old filter fades out.
        if (std::fabs(t.gain) < 0.01f)
            t.type = t.typeTarget;
        else
            level = 0.0f;
    }
    // The filter's coefficient and the gain that evens its level out follow the cutoff LFO.
    float l = 0.0f, goal = 0.0f;
    const auto retune = [&t, &l, &goal, level](float multiplier) {
        // The limit falls as damping rises, from 1.86 at 0.05 to 1.1 at 1, and holds the step down
        // when the LFO pushes the cutoff up.
        l = std::min(t.coefficient * multiplier, 1.9f - 0.8f * t.damping);
        goal = level;
        // Low damping means a louder resonance, so the goal shrinks with it: 0.24 at a damping of
        // 0.05 and 1 at 1. Lowpass and bandpass take a further half because they are fed the sum
        // of two samples.
        if (t.type != NoFilter)
            goal *= (0.8f * t.damping + 0.2f) * (t.type == Highpass ? 1.0f - 0.2f * l * l : 0.5f);
    };
    if (tickCutoff(lfo)) // the block's first frame, where the LFO may move
        glideDamping(t);
    retune(lfo.multiplier);
    if (m_settleTaps)
        t.gain = goal;
    // A new delay fades over from the old read position. One that arrives during a fade waits,
    // since only two positions can be blended.
    if (t.delayTarget != t.to && t.position >= 1.0f) {
        t.from = t.to;
        t.to = t.delayTarget;
        t.position = 0.0f;
    }
    const float positionStep = stepTowards(1.0f, t.position, rampStep);
    const float* line = m_line.data;
    const int32_t L = m_length;
    auto start = [w0, L](int32_t d) {
        int32_t i = (w0 + d) % L;
        return i < 0 ? i + L : i;
    };
    int32_t from = start(t.from), to = start(t.to);
    const float ramp = rampStep;
    for (int32_t n = 0; n < frames; ++n) {
        float x = line[to];
        if (t.position < 1.0f) {
            x = line[from] + (x - line[from]) * t.position;
            t.position = std::min(t.position + positionStep, 1.0f);
        }
        // The line was written downwards, so following it in time means stepping down as well.
        if (--from < 0)
            from = L - 1;
        if (--to < 0)
            to = L - 1;
        float y;
        switch (t.type) {
        case Highpass: {
            // The highpass takes the bare sample; the sum used by the other types would cancel the
            // highest frequencies it is meant to pass.
            const float h = x - t.low - t.damping * t.band;
            t.band += l * h;
            t.low += l * t.band;
            y = h;
            break;
        }
        case Lowpass:
        case Bandpass: {
            // Adding the previous sample doubles low frequencies and cancels those at half the
            // sample rate. The halved goal in retune takes the doubling back.
            const float h = (x + t.previous) - t.low - t.damping * t.band;
            t.previous = x;
            t.band += l * h;
            t.low += l * t.band;
            y = t.type == Lowpass ? t.low : t.band;
            break;
        }
        default: y = x; break;
        }
        // Tiny states are flushed on every sample (not once a block): the sound must not
        // depend on where the host cuts its blocks.
        if (std::fabs(t.low) < 1e-8f)
            t.low = 0.0f;
        if (std::fabs(t.band) < 1e-8f)
            t.band = 0.0f;
        // Each coefficient is stable, but one that jumps between a low cutoff and the limit
        // every sample or two (a host changing the cutoff depth per sample) pumps the filter
        // up until it overflows, and it would stay silent for good. A state far above any
        // signal starts the filter afresh.
        if (!(std::fabs(t.band) < kRunawayState && std::fabs(t.low) < kRunawayState)) {
            t.low = t.band = t.previous = 0.0f;
            y = 0.0f;
        }
        y *= t.gain;
        outL[n] += y - y * t.pan;
        outR[n] += y * t.pan;
        // Approaches the goal by a share of the remaining gap, which alone would never quite
        // arrive. The snap below 1e-6 lets a faded tap reach exactly 0 and be skipped from then
        // on.
        const float gs = (goal - t.gain) * ramp;
        if (std::fabs(gs) < 1e-6f)
            t.gain = goal;
        else
            t.gain += gs;
        const float ps = (t.panTarget - t.pan) * ramp;
        if (std::fabs(ps) < 1e-6f)
            t.pan = t.panTarget;
        else
            t.pan += ps;
        if (tickCutoff(lfo)) { // for the next frame
            glideDamping(t);
            retune(lfo.multiplier);
        }
    }
}

void FilterTapDelay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    // A feedback of 1 would repeat for ever; at 0.9 each pass loses a tenth. It comes after
    // applyPending so that a Feedback value applied in this block is capped too, and it lasts
    // until that law runs again.
    if (m_stop.exchange(false, std::memory_order_acquire))
        m_feedbackTarget = std::min(m_feedbackTarget, 0.9f);
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_line.data)
        return;
    if (*flags & ProcessFlag::InputSilent) {
        // Once the tail has run out nothing is computed and the outputs are not written, only
        // flagged silent. m_skipped makes the next sounding block settle the glides.
        if (tailCounter <= 0) {
            *flags |= ProcessFlag::OutputSilent;
            m_skipped = true;
            return;
        }
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    if (m_skipped)
        settleGlides();

    // Copied before the loop below advances m_cutoffLfo, because the taps go through the same
    // frames afterwards.
    const CutoffLfo lfo = m_cutoffLfo; // where the taps start the block
    // Exact equality works because the position is held to 1 by a minimum. A target that changes
    // during a fade is picked up by the first block after its end.
    if (m_fbPosition == 1.0f && m_fbCurrent != m_fbTarget) {
        m_fbPrevious = m_fbCurrent;
        m_fbCurrent = m_fbTarget;
        m_fbPosition = 0.0f;
    }
    const float ramp = rampStep;
    const float positionStep = stepTowards(1.0f, m_fbPosition, ramp);
    const float dryStep = stepTowards(1.0f - m_mix * m_mix, m_dry, ramp);
    const float feedbackStep = stepTowards(m_feedbackTarget, m_feedback, ramp);
    const float fadeStep = stepTowards(1.0f, m_inputFade, ramp);
    const float depthStep = stepTowards(m_depthTarget, m_depth, ramp);
    // At rate 0 the phase is parked where the default wave has its peak, V = 1. Pitch mode then
    // gives a constant shift, an octave up at full depth, instead of whatever the LFO last
    // reached.
    if (m_modIncrement == 0.0f)
        m_modPhase = 0.5;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* line = m_line.data;
    float* mod = m_mod.data;
    const int32_t L = m_length, M = m_modLength;
    // m_write moves on during the loop, while the taps need the slot of the block's first frame.
    const int32_t w0 = m_write;
    auto start = [L, w0](int32_t d) {
        int32_t i = (w0 + d) % L;
        return i < 0 ? i + L : i;
    };
    int32_t previous = start(m_fbPrevious), current = start(m_fbCurrent);
    for (int32_t n = 0; n < frames; ++n) {
        tickCutoff(m_cutoffLfo);
        // Both inputs are read before either output is written, so a host may pass the same
        // buffers for both.
        const float xL = inL[n], xR = inR[n];
        outL[n] = xL * m_dry;
        outR[n] = xR * m_dry;
        m_dry += dryStep;
        const float fb = line[previous] + (line[current] - line[previous]) * m_fbPosition;
        if (--previous < 0)
            previous = L - 1;
        if (--current < 0)
            current = L - 1;
        float s;
        if (m_mode == Off) {
            if (--m_modWrite < 0) {
                mod[M] = mod[0];
                m_modWrite = M - 1;
            }
            // Kept filled while modulation is off, so that switching it on finds recent input
            // instead of old sound.
            mod[m_modWrite] = xL + xR;
            s = (fb * m_feedback + xL + xR) * m_inputFade + 1e-8f;
        } else {
            if (--m_modWrite < 0) {
                mod[M] = mod[0];
                mod[M + 1] = mod[1];
                m_modWrite = M - 1;
            }
            // Feedback enters before the modulated read, so modulation lies inside the loop and
            // each repeat is modulated, or shifted, once more.
            mod[m_modWrite] = (fb * m_feedback + xL + xR) * m_inputFade;
            m_modPhase += m_modIncrement;
            if (m_modPhase >= 1.0) {
                m_modPhase -= 1.0;
                if (m_mode == SampleHold) {
                    // The value slides from the last random number to the new one over the cycle,
                    // so the pair is moved up together.
                    m_previousRandom = m_currentRandom;
                    m_currentRandom = m_random.unit();
                }
            }
            const auto p = static_cast<float>(m_modPhase);
            // A triangle from 0 up to 1 at half the cycle and back. Square uses it as it is, Saw
            // is a parabola of 1 at the ends and 0 in the middle, and the default smooths the
            // triangle; Pitch shares that default.
            const float W = p > 0.5f ? 2.0f - 2.0f * p : 2.0f * p;
            float V;
            switch (m_mode) {
            case Square: V = W; break;
            case SampleHold: V = m_previousRandom + (m_currentRandom - m_previousRandom) * p; break;
            case Saw: V = 4.0f * (p * p - p) + 1.0f; break;
            default: V = (3.0f - 2.0f * W) * W * W; break;
            }
            m_depth += depthStep;
            if (m_mode == Pitch) {
                // Two voices half a window apart read at a moving offset; each fades out as
                // it reaches the window's edge.
                m_pitchOffset += m_k1 + V * m_k2;
                while (m_pitchOffset >= m_window)
                    m_pitchOffset -= m_window;
                while (m_pitchOffset < 0.0f)
                    m_pitchOffset += m_window;
                const float E = static_cast<float>(m_E);
                const float r1 = readModulation(m_pitchOffset);
                const float r2 = readModulation(m_pitchOffset >= E ? m_pitchOffset - E : m_pitchOffset + E);
                // At offset 0 or 2E the weight is 1 and only r2 sounds, which hides the jump of
                // the first voice at the window's edge. At offset E it is 0 and only r1 sounds,
                // while the second voice jumps.
                const float w = std::fabs(m_pitchOffset * m_inverseE - 1.0f);
                s = r1 + (3.0f - 2.0f * w) * w * w * (r2 - r1);
            } else {
                // The upper bound keeps the distance and its interpolation neighbour within the
                // one-second buffer at full depth.
                s = readModulation(std::clamp(V * m_depth, 0.0f, static_cast<float>(M) - 1.001f));
            }
        }
        m_highState += (s - m_highState) * m_highCut;
        m_lowState += (m_highState - m_lowState) * m_lowCut;
        line[m_write] = m_highState - m_lowState + 1e-8f;
        if (--m_write < 0)
            m_write = L - 1;
        m_fbPosition = std::min(m_fbPosition + positionStep, 1.0f);
        m_feedback += feedbackStep;
        m_inputFade += fadeStep;
    }
    // The line now holds the whole block, so a tap with a delay of 0 hears the current frame. The
    // taps add to the dry signal already in the outputs.
    for (Tap& t : m_taps)
        runTap(t, w0, lfo, outL, outR, frames);
    // Settling lasts for one block only; from the next on the taps glide again.
    m_settleTaps = false;
    const float* heard[2] = {outL, outR};
    reloadTailWhileHeard(*flags, heard, 2, frames);
}

} // namespace Vesk::Z6
