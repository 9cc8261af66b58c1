/*
 * Maps the parameters of the stereo and the surround multi-tap delay onto the shared core and
 * describes them to an editor. A law in the parameter table hands each sounding value to the core,
 * and laws call one another where values depend on each other: Sync reapplies Delay, Delay
 * reapplies the tap delays, and a tap delay reapplies From and To. Tap gains already contain the
 * mix, so Mix refreshes the taps as well. process applies pending changes before it runs the core,
 * while prepare applies everything and then settles the core on it.
 */
#include "engine/effects/time/delays/MultiTapDelay.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/delays/DelayShared.h"

#include <cmath>

namespace Vesk::Z6 {

namespace {

// The step numbers are used as tap indices. The list for To has Input in front, so its step k
// stands for tap index k - 1.
const vqParameterTypeString s_from("Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
const vqParameterTypeString s_to("Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
// The step chosen here is the row read from kPresets, so names and rows must keep the same order
// and number. The surround names pair with kSurroundPresets in the same way.
const vqParameterTypeString s_preset("Init|One Tap|Ping Pong|Shuffle|L-C-R|Four Taps|Four-And Pan|Four Swing Pan|"
                                     "Four Autopan|Five Fade|Checkin' It Out|House Pattern|Gallop Cloud|Three Fast|"
                                     "Three Slow|Three Early|Three Swung");
const vqParameterTypeString s_surroundPreset("Init|One Tap|Ping-Pong|Shuffle|L-C-R|Four Taps");
// The delay records' static type: each instance answers its own copies (see getParameterInfo).
const vqParameterTypeFloat s_delayPlaceholder("%.2f", "", 0.0f, 1.0f);

// Per tap its parameters' names and display names (on, delay, level, pan, rear) and the
// defaults of its delay and pan.
constexpr const char* kTapNames[5][5] = {{"Tap1", "Tap1Delay", "Tap1Level", "Tap1Pan", "Tap1Rear"},
                                         {"Tap2", "Tap2Delay", "Tap2Level", "Tap2Pan", "Tap2Rear"},
                                         {"Tap3", "Tap3Delay", "Tap3Level", "Tap3Pan", "Tap3Rear"},
                                         {"Tap4", "Tap4Delay", "Tap4Level", "Tap4Pan", "Tap4Rear"},
                                         {"Tap5", "Tap5Delay", "Tap5Level", "Tap5Pan", "Tap5Rear"}};
// The second index is a parameter's offset within its tap's group, so the columns have to follow
// the order of TapOn, TapDelay, TapLevel, TapPan and the rear share.
constexpr const char* kTapDisplayNames[5][5] = {{"Tap 1", "Tap 1 Delay", "Tap 1 Level", "Tap 1 Pan", "Tap 1 Rear"},
                                                {"Tap 2", "Tap 2 Delay", "Tap 2 Level", "Tap 2 Pan", "Tap 2 Rear"},
                                                {"Tap 3", "Tap 3 Delay", "Tap 3 Level", "Tap 3 Pan", "Tap 3 Rear"},
                                                {"Tap 4", "Tap 4 Delay", "Tap 4 Level", "Tap 4 Pan", "Tap 4 Rear"},
                                                {"Tap 5", "Tap 5 Delay", "Tap 5 Level", "Tap 5 Pan", "Tap 5 Rear"}};
// Fractions of the master delay: with a master of 1 s the taps sound after 0.25, 0.375, 0.625,
// 0.75 and 1 s.
constexpr float kTapDelays[5] = {0.25f, 0.375f, 0.625f, 0.75f, 1.0f};
constexpr float kTapPans[5] = {0.5f, 0.5f, 0.0f, 1.0f, 0.5f};

// Per preset the 20 values Tap1, Tap1Delay, Tap1Level, Tap1Pan, then taps 2 .. 5.
const float kPresets[17][20] = {
    {1, 0.25f, 1, 0.5f, 1, 0.375f, 1, 0.5f, 1, 0.625f, 1, 0, 1, 0.75f, 1, 1, 1, 1, 1, 0.5f},
    {1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.5f, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.667f, 1, 0.5f, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.333f, 1, 0, 1, 0.667f, 1, 0.5f, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.25f, 1, 0.5f, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 0.5f, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.25f, 0.7f, 0.5f, 1, 0.5f, 1, 0, 1, 0.75f, 1, 0.3f, 1, 0.875f, 1, 0.7f, 1, 1, 1, 1},
    {1, 0.313f, 0.7f, 0.5f, 1, 0.5f, 1, 0, 1, 0.666f, 1, 0.3f, 1, 0.813f, 0.7f, 0.7f, 1, 1, 1, 1},
    {1, 0.25f, 1, 0, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 1, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.125f, 1, 1, 1, 0.25f, 1, 1, 1, 0.375f, 0.7f, 0.7f, 1, 0.5f, 0.7f, 0.3f, 1, 1, 1, 0.5f},
    {1, 0.125f, 0.7f, 1, 1, 0.25f, 0.7f, 1, 1, 0.375f, 1, 0.5f, 1, 0.75f, 0.7f, 1, 1, 1, 0.7f, 0},
    {1, 0.25f, 0.7f, 0.5f, 1, 0.5f, 1, 0.7f, 1, 0.625f, 0.7f, 0.5f, 1, 0.875f, 1, 0.3f, 1, 1, 1, 1},
    {1, 0.438f, 0.7f, 0.5f, 1, 0.6f, 1, 0.7f, 1, 0.775f, 1, 0, 1, 0.888f, 0.7f, 1, 1, 1, 1, 0.2f},
    {1, 0.125f, 1, 1, 1, 0.25f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.25f, 1, 1, 1, 0.5f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.25f, 1, 1, 1, 0.75f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.313f, 1, 1, 1, 0.813f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
};

// Per preset 25 values: per tap on/off, delay, level, pan, rear. "Four Taps" gives tap 2 the
// pan 1 (a normalised value never exceeds 1).
const float kSurroundPresets[6][25] = {
    {1, 0.25f, 1, 0.5f,  0.5f, 1, 0.375f, 1, 0.5f, 0.5f, 1,    0.625f, 1,
     0, 0.5f,  1, 0.75f, 1,    1, 0.5f,   1, 1,    1,    0.5f, 0.5f},
    {1, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.5f, 1, 0, 0.5f, 1, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.667f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.25f, 1, 0, 0, 1, 0.5f, 1, 0.5f, 0, 1, 0.75f, 1, 1, 0, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    {1, 0.25f, 1, 0, 0, 1, 0.5f, 1, 1, 0, 1, 0.75f, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0.5f},
};

// Samples per unit of a delay's display: seconds, or sixteenths while synced.
double samplesPerUnit(bool synced, veskPlugin::vqStreamInfo* info, float rate)
{
    // A sixteenth is a quarter of a quarter note: at 120 bpm and 48 kHz that is 0.25 x 24000 =
    // 6000 samples.
    return synced ? 0.25 * samplesPerQuarterNote(info, rate) : static_cast<double>(rate);
}

} // namespace

// Builds one static table for each channel count, shared by its instances. The laws therefore
// receive the module as an argument and capture nothing. The generator is called with a parameter
// index: the tap rows come from arithmetic on it, the others from the cases below.
template <int Channels>
const typename MultiTapEcho<Channels>::Parameters& MultiTapEcho<Channels>::parameters()
{
    using M = MultiTapEcho;
    using Param = ParameterDeclaration<M>;
    static constexpr Parameters kList(GeneratedRows{}, [](int32_t i) {
        if (i >= Tap1 && i < Preset) {
            // The tap parameters must lie together between Tap1 and Preset in equal groups. With
            // four to a tap, offset 6 is tap index 1 and its parameter 2, the level.
            const int32_t tap = (i - Tap1) / kTapStride, which = (i - Tap1) % kTapStride;
            const char* name = kTapNames[tap][which];
            const char* shown = kTapDisplayNames[tap][which];
            // One law serves every tap parameter and recovers the tap from the index. updateTap
            // rebuilds the tap's delay and gains together, whichever of them changed.
            constexpr auto tapLaw = [](M& m, int32_t index, float) {
                if ((index - Tap1) % kTapStride == TapDelay) { // a tap's delay moves the feedback's ends too
                    m.apply(From);
                    m.apply(To);
                }
                m.updateTap((index - Tap1) / kTapStride);
                m.noteFeedbackEnds();
            };
            switch (which) {
            case TapOn:
                return Param(name, shown, &EffectTypes::onOff, 1.0f).law(tapLaw).applied([](M&, float x) {
                    return x >= 0.5f ? 1.0f : 0.0f;
                });
            case TapDelay:
                return Param(name, shown, &s_delayPlaceholder, kTapDelays[tap]).law(tapLaw).applied([](M& m, float x) {
                    // Whole samples of the master delay.
                    const auto d = static_cast<int32_t>(x * m.m_core.masterDelay());
                    return static_cast<float>(d / samplesPerUnit(m.m_core.synced(), m.getStreamInfo(), m.sampleRate));
                });
            case TapLevel:
                // The level acts as its square, so 0.5 is a gain of 0.25, about -12 dB.
                return Param(name, shown, &EffectTypes::level0, 1.0f).law(tapLaw).applied([](M&, float x) {
                    return gainInDecibels(x * x); // of the wet signal
                });
            case TapPan:
                return Param(name, shown, &EffectTypes::pan, kTapPans[tap])
                    .law(tapLaw)
                    .ownCurve("a constant-power pan law: left 1 - p + c, right p + c with c = 0.828 (p - p^2), "
                              "-3 dB each at the centre");
            default:
                return Param(name, shown, &EffectTypes::percent, 0.0f).law(tapLaw).applied([](M&, float x) {
                    return 100.0f * x; // the rear pair's share
                });
            }
        }
        if (i == Preset)
            return Param(Preset, "Preset", "Preset", kSurround ? &s_surroundPreset : &s_preset, 0.0f)
                .storedOnly("the layout the editor reads through the Preset data id and sets on the taps");
        if (i == Mix)
            return Param(Mix, "Mix", "Mix", &EffectTypes::percent, 0.25f)
                .law([](M& m, float x) {
                    // The wet gain is a factor in the stored gains of the taps, so it has to be
                    // set before they are rebuilt. At 0.25 the dry target is 0.9375 and the wet
                    // gain 0.4375 x 0.6675 = 0.292.
                    m.m_core.setMix(x);
                    for (int32_t t = 0; t < MultiTapCore<Channels>::kTaps; ++t)
                        m.updateTap(t);
                    m.noteFeedbackEnds();
                })
                .ownCurve("a crossfade: dry 1 - x^2, wet 2x - x^2 (the taps at 0.6675 of it)");
        switch (i) {
        case Sync:
            return Param(Sync, "Sync", "Sync", &EffectTypes::onOff, 1.0f)
                .law([](M& m, float x) {
                    // masterFor reads the sync state, so the switch comes first. Applying Delay
                    // then recomputes the master and everything that hangs on it.
                    m.m_core.setSync(x >= 0.5f);
                    m.apply(Delay);
                    m.noteFeedbackEnds();
                })
                .applied([](M&, float x) { return x >= 0.5f ? 1.0f : 0.0f; });
        case Delay:
            return Param(Delay, "Delay", "Delay", &s_delayPlaceholder, 0.5f)
                .law([](M& m, float x) {
                    // The taps are held in samples, so a new master leaves them stale until each
                    // tap delay is applied again. Those laws also renew From and To.
                    m.m_core.setMasterDelay(m.getStreamInfo(), m.sampleRate, x);
                    m.m_exact.store(m.m_core.exact(), std::memory_order_relaxed);
                    for (int32_t t = 0; t < MultiTapCore<Channels>::kTaps; ++t)
                        m.apply(tapParameter(t, TapDelay));
                    m.noteFeedbackEnds();
                })
                .applied([](M& m, float x) {
                    // The master is held at its 1 % value down here, so the ordinary reading of x
                    // would not match it and the own curve is reported instead.
                    if (x < 0.01f)
                        return kOwnCurve;
                    bool exact = true;
                    // Asks the core for the length without changing its state. A synced delay that
                    // had to be halved is thus reported at its halved length.
                    const double d = m.m_core.masterFor(m.getStreamInfo(), m.sampleRate, x, exact);
                    return static_cast<float>(d / samplesPerUnit(m.m_core.synced(), m.getStreamInfo(), m.sampleRate));
                })
                .ownCurve("below 1 % the master delay stays at 1 % (0.16 sixteenths synced, 0.4 ms free)");
        case Feedback:
            return Param(Feedback, "Feedback", "Feedback", &EffectTypes::percent, 0.5f)
                .law([](M& m, float x) {
                    m.m_core.setFeedback(x);
                    m.noteFeedbackEnds();
                })
                .ownCurve("a taper of the shown share: a loop gain of 0.99 x");
        case From:
            return Param(From, "From", "From", &s_from, 1.0f)
                .law([](M& m, float x) {
                    // The core keeps the distance in samples, not the tap number. This is why a
                    // tap's delay law has to apply From again.
                    m.m_core.setFromTarget(m.tapDelay(s_from.toStep(x)));
                    m.noteFeedbackEnds();
                })
                .appliedThrough(&s_from);
        case To:
            return Param(To, "To", "To", &s_to, 0.0f)
                .law([](M& m, float x) {
                    const int32_t k = s_to.toStep(x);
                    // Step 0 is the input, a distance of zero; step 3, for example, is tap index
                    // 2.
                    m.m_core.setToTarget(k == 0 ? 0 : m.tapDelay(k - 1));
                    m.noteFeedbackEnds();
                })
                .appliedThrough(&s_to);
        case LowCut:
            return Param(LowCut, "LowCut", "Low Cut", &EffectTypes::lowFrequency, 0.0f)
                .law([](M& m, float x) {
                    m.m_core.setLowCut(Delays::onePole(EffectTypes::lowFrequency.toDisplayValue(x) / m.sampleRate));
                    m.noteFeedbackEnds();
                })
                .appliedThrough(&EffectTypes::lowFrequency);
        case HighCut:
            return Param(HighCut, "HighCut", "High Cut", &EffectTypes::highFrequency, 1.0f)
                .law([](M& m, float x) {
                    // The coefficient depends on the sample rate as well as on x, so it has to be
                    // computed again when the rate changes.
                    m.m_core.setHighCut(Delays::highCutStep(x, m.sampleRate));
                    m.noteFeedbackEnds();
                })
                .applied([](M&, float x) { return Delays::highCutShown(x); })
                .ownCurve("above 99 % (19.4 kHz) the cut is open");
        default: // the surround form's centre output
            return Param(CentreOutput, "CentreOutput", "Center Output", &EffectTypes::percent, 0.0f)
                .law([](M& m, float) {
                    // The new value is not passed on: updateTap reads the centre share itself, and
                    // it enters the gains of all five taps.
                    for (int32_t t = 0; t < MultiTapCore<Channels>::kTaps; ++t)
                        m.updateTap(t);
                    m.noteFeedbackEnds();
                })
                .applied([](M&, float x) { return 100.0f * x; });
        }
    });
    return kList;
}

// Entry 0 of the views, types and records belongs to Delay and entries 1 to 5 to the taps. Each
// type keeps a reference to its own view, and the records start as copies of the shared static
// ones.
template <int Channels>
MultiTapEcho<Channels>::MultiTapEcho(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule<MultiTapEcho, Z6Effect>(parent, streamInfo),
      m_types{vqParameterTypeDelay(m_views[0]), vqParameterTypeDelay(m_views[1]), vqParameterTypeDelay(m_views[2]),
              vqParameterTypeDelay(m_views[3]), vqParameterTypeDelay(m_views[4]), vqParameterTypeDelay(m_views[5])},
      m_delayRecords{parameters().records()[Delay],
                     parameters().records()[tapParameter(0, TapDelay)],
                     parameters().records()[tapParameter(1, TapDelay)],
                     parameters().records()[tapParameter(2, TapDelay)],
                     parameters().records()[tapParameter(3, TapDelay)],
                     parameters().records()[tapParameter(4, TapDelay)]}
{
    // Replaces the placeholder type in the copies. The pointers lead into this very object, so the
    // records are valid only as long as the module lives and stays where it is.
    for (int k = 0; k < 6; ++k)
        m_delayRecords[k].type = &m_types[k];
}

// Refreshes the view behind a delay record from the stored Sync and Delay before answering. The
// returned record is the same object each time, and its type formats with whatever the latest
// request put in the view.
template <int Channels>
const vqParameterInfo* MultiTapEcho<Channels>::getParameterInfo(int32_t index)
{
    const bool sync = this->getParameter(Sync) >= 0.5f;
    if (index == Delay) {
        vqParameterTypeDelay::View& v = m_views[0];
        v.sync = sync;
        v.squared = true;
        // The full range is 16 sixteenths, which are the four quarter notes of masterFor, or four
        // seconds when free.
        v.maximum = sync ? 16.0f : 4.0f;
        return &m_delayRecords[0];
    }
    for (int32_t t = 0; t < MultiTapCore<Channels>::kTaps; ++t)
        if (index == tapParameter(t, TapDelay)) {
            float d = this->getParameter(Delay);
            vqParameterTypeDelay::View& v = m_views[t + 1];
            v.sync = sync;
            // A tap is a linear share of the master delay, so the square goes into the maximum and
            // not into the tap's own value. With a free Delay of 0.5 the maximum is 4 x 0.25 = 1
            // s, and a tap at 0.25 shows 250 ms.
            v.squared = d < 0.0f;
            if (d < 0.0f)
                d = 1.0f;
            v.maximum = sync ? 16.0f * d : 4.0f * d * d;
            return &m_delayRecords[t + 1];
        }
    return Z6Effect::getParameterInfo(index);
}

// Answers a pointer to static data that the caller must not free, with its size in bytes. The
// preset id yields the row of the current Preset. The two yes/no ids yield a 4-byte 1 for yes, and
// null with length 0 for no, as does an unknown id. length may be null.
template <int Channels>
const void* MultiTapEcho<Channels>::getData(int32_t id, int32_t* length)
{
    static const int32_t kYes = 1;
    const void* answer = nullptr;
    int32_t size = 0;
    if (id == kPresetData) {
        if constexpr (kSurround) {
            answer = kSurroundPresets[s_surroundPreset.toStep(this->valueOf(Preset))];
            size = static_cast<int32_t>(sizeof kSurroundPresets[0]);
        } else {
            answer = kPresets[s_preset.toStep(this->valueOf(Preset))];
            size = static_cast<int32_t>(sizeof kPresets[0]);
        }
    } else if ((id == kRecirculatesData && m_recirculates.load(std::memory_order_relaxed))
               || (id == kExactData && m_exact.load(std::memory_order_relaxed))) {
        answer = &kYes;
        size = 4;
    }
    if (length)
        *length = size;
    return answer;
}

// Only a synced master depends on the tempo. Applying Delay carries the new length on to the taps
// and the feedback's ends.
template <int Channels>
void MultiTapEcho<Channels>::transportChanged(uint32_t, double)
{
    if (m_core.synced())
        this->apply(Delay);
}

// Truncates to whole samples. A normalised value takes at most the whole master, which masterFor
// caps at four seconds, so the distance fits the core's lines.
template <int Channels>
int32_t MultiTapEcho<Channels>::tapDelay(int32_t tap)
{
    return static_cast<int32_t>(this->valueOf(tapParameter(tap, TapDelay)) * m_core.masterDelay());
}

// Rebuilds the whole tap from the current parameter values, so callers need not say what changed.
// A tap that is off gets zero gains but keeps its delay, and From and To can still use it.
template <int Channels>
void MultiTapEcho<Channels>::updateTap(int32_t tap)
{
    const float on = this->valueOf(tapParameter(tap, TapOn));
    const float level = this->valueOf(tapParameter(tap, TapLevel));
    const float p = this->valueOf(tapParameter(tap, TapPan));
    const float g = level * level * (on >= 0.5f ? m_core.wet() : 0.0f);
    // Lifts the middle of a linear pan to constant power: at p = 0.5, c is 0.207 and both sides
    // get 0.707, while at either end c is 0 and one side gets everything.
    const float c = (p - p * p) * 0.82843f;
    if constexpr (kSurround) {
        const float rear = this->valueOf(tapParameter(tap, TapRear));
        const float left = g * (1.0f - p + c), right = g * (p + c);
        // The centre share moves that much of the front pair's signal to the centre, at the
        // power a centred tap has on the pair.
        const float centre = this->valueOf(CentreOutput);
        // For a centred tap with no rear share and the full centre share, the pair falls to 0 and
        // the centre gets (0.707 + 0.707) x 0.707 = 1, the same power as before.
        const float front = (1.0f - rear) * (1.0f - centre);
        // The order is the core's channel order: left, right, left rear, right rear, centre.
        const float gains[5] = {left * front, right * front, left * rear, right * rear,
                                (left + right) * 0.70710678f * (1.0f - rear) * centre};
        m_core.tap(tap).set(tapDelay(tap), gains);
    } else {
        const float gains[2] = {g * (1.0f - p + c), g * (p + c)};
        m_core.tap(tap).set(tapDelay(tap), gains);
    }
}

// Tests the targets in the way the core picks its line: only a From later than To reads the
// feedback line and so repeats its own echoes. The atomic lets getData answer without reading the
// core.
template <int Channels>
void MultiTapEcho<Channels>::noteFeedbackEnds()
{
    m_recirculates.store(m_core.fromTarget() > m_core.toTarget(), std::memory_order_relaxed);
}

// The order matters. The core takes the ramp step and sample rate from the base class, applyAll
// then computes the targets from the parameters, and settle jumps to them, so the first block does
// not glide in from old values. The 0 makes the input itself fade in.
template <int Channels>
bool MultiTapEcho<Channels>::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_core.prepare(*this);
    this->applyAll();
    m_core.settle(0.0f);
    return true;
}

// Pending parameter changes are applied first, so the core sees one set of targets for the whole
// block.
template <int Channels>
void MultiTapEcho<Channels>::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    this->applyPending();
    if constexpr (kSurround) {
        // The layout bits are read before the core makes its own check for null flags.
        if (!flags)
            return;
        const bool surround = (*flags & ProcessFlag::LayoutMask) != 0;
        m_core.process(*this, inputs, outputs, frames, flags, offset, surround);
        // A sounding block is marked as five-channel whatever layout came in. A skipped silent
        // block keeps its incoming layout bits.
        if (!(*flags & ProcessFlag::OutputSilent) && frames > 0)
            *flags = (*flags & ~ProcessFlag::LayoutMask) | ProcessFlag::Layout5;
    } else {
        m_core.process(*this, inputs, outputs, frames, flags, offset, false);
    }
}

// Both forms are generated here from the one template; kSurround selects the branches that differ.
template class MultiTapEcho<2>;
template class MultiTapEcho<5>;

} // namespace Vesk::Z6
