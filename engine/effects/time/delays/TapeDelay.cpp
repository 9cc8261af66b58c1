/*
 * Mixes four movable taps of a recirculating mono delay line into a stereo output, with the line's
 * speed, colour and feedback under parameter control. Each parameter row can carry a law that
 * turns a value into a target, a coefficient or a call to a compute method, which reads related
 * values back and refreshes what depends on them. process applies pending laws first, then glides
 * current values towards their targets while each frame reads the taps, filters them and records.
 * prepare has to run before that, since it sizes the tape that the delay times are fitted to.
 */
#include "engine/effects/time/delays/TapeDelay.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/TempoDivisions.h"
#include "engine/effects/time/delays/DelayShared.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_divisions(kDelayDivisionNames);
const vqParameterTypeSquared s_time("%.0f", "ms", 1.0f, 4000.0f);
const vqParameterTypeFloat s_speed("%.1f", "ips", 0.0f, 15.0f);
const vqParameterTypeExp s_highpass(nullptr, "Hz", 20.0f, 2000.0f);
// The high cut at full tape speed: 0.7 e^(2.77 (x - 1)) of the Nyquist frequency of 44.1 kHz,
// whatever the rate (967 Hz .. 15.4 kHz).
constexpr float kHighCutTop = 0.7f * 22050.0f;
// 0.062662 is e^-2.77, so the displayed range has the same two ends as highCutShare for x from 0
// to 1.
const vqParameterTypeExp s_lowpass(nullptr, "Hz", kHighCutTop * 0.062662f, kHighCutTop);
const vqParameterTypeExp s_flutterRate(nullptr, "Hz", 10.0f, 1000.0f);
const vqParameterTypeLfoRate s_wowPhaseRate(0.1f, 20.0f, "Hz");

// The wow's phase runs -1 .. 1, so it turns once for two units of s_wowPhaseRate: its rate
// is half of that curve (0.05 .. 10 Hz, 0.5 Hz in the middle).
class WowRate : public vqParameterTypeLfoRate {
public:
    constexpr WowRate() : vqParameterTypeLfoRate(0.05f, 10.0f, "Hz") {}
    float toDisplayValue(float value) const override { return 0.5f * s_wowPhaseRate.toDisplayValue(value); }
    // Typed text is in shown hertz, so the number is doubled before the phase curve parses it,
    // which undoes the halving in toDisplayValue: "3" is looked up as 6.
    float parseText(const char* text, float current) const override
    {
        float v = 0.0f;
        // Text without a leading number, or one that reads as NaN, has nothing to double and is
        // settled against the current value.
        if (!text || std::sscanf(text, "%f", &v) < 1 || std::isnan(v))
            return settleTypedText(text, current);
        char doubled[TextCapacity];
        std::snprintf(doubled, sizeof doubled, "%.7g", static_cast<double>(2.0f * v));
        return settleTypedText(text, s_wowPhaseRate.parseText(doubled, current));
    }
};
const WowRate s_wowRate;

// The high cut's share of the tape's Nyquist frequency at full speed.
float highCutShare(float x, float tapeRate) { return 0.7f * std::exp(2.77f * (x - 1.0f)) * (44100.0f / tapeRate); }
const vqParameterTypeString s_preset("Single|Swing|Panning|Chaos|Space Echo");

// Per head its parameters' names and display names (on, delay, mix, pan, feedback) and the
// defaults of its on, delay and feedback.
constexpr const char* kHeadNames[4][5] = {{"On1", "Del1", "Mix1", "Pan1", "Fbk1"},
                                          {"On2", "Del2", "Mix2", "Pan2", "Fbk2"},
                                          {"On3", "Del3", "Mix3", "Pan3", "Fbk3"},
                                          {"On4", "Del4", "Mix4", "Pan4", "Fbk4"}};
constexpr const char* kHeadDisplayNames[4][5] = {{"Tap 1", "Tap 1 Delay", "Tap 1 Mix", "Tap 1 Pan", "Tap 1 Feedback"},
                                                 {"Tap 2", "Tap 2 Delay", "Tap 2 Mix", "Tap 2 Pan", "Tap 2 Feedback"},
                                                 {"Tap 3", "Tap 3 Delay", "Tap 3 Mix", "Tap 3 Pan", "Tap 3 Feedback"},
                                                 {"Tap 4", "Tap 4 Delay", "Tap 4 Mix", "Tap 4 Pan", "Tap 4 Feedback"}};
constexpr float kHeadOn[4] = {0.0f, 0.0f, 0.0f, 1.0f};
constexpr float kHeadDelays[4] = {0.25f, 0.5f, 0.75f, 1.0f};
constexpr float kHeadFeedback[4] = {0.5f, 0.5f, 0.5f, 1.0f};

// Per preset, per head: On, Del, Mix, Pan, Fbk (the order of parameters 13 .. 32).
const float kPresets[5][20] = {
    {0, 0.25f, 1, 0.5f, 0.5f, 0, 0.5f, 1, 0.5f, 0.5f, 0, 0.75f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 1},
    {0, 0.25f, 1, 0.5f, 0.5f, 1, 0.67f, 1, 0.5f, 0.5f, 0, 0.75f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 1},
    {1, 0.25f, 1, 0, 0.5f, 1, 0.5f, 1, 0.3f, 0.5f, 1, 0.75f, 1, 0.7f, 0.5f, 1, 1, 1, 1, 1},
    {1, 0.37f, 1, 0.9f, 1, 1, 0.41f, 1, 0.3f, 1, 1, 0.79f, 1, 0.7f, 1, 1, 1, 1, 0.1f, 1},
    {1, 0.362f, 1, 0.5f, 0.6f, 1, 0.69f, 1, 0.5f, 0.6f, 1, 1, 1, 0.5f, 1, 0, 1, 1, 0.1f, 0.5f},
};

// Head parameters lie in blocks of five from On1 = 13: index 20 gives head (20 - 13) / 5 = 1,
// counted from 0, and the remainder 2 is that head's Mix.
constexpr int32_t headOf(int32_t index) { return (index - TapeDelay::On1) / 5; }
// The inverse of headOf, where which runs 0 .. 4 for on, delay, mix, pan and feedback: head 3 with
// which 4 gives 13 + 15 + 4 = 32, the last index before Preset.
constexpr int32_t headParameter(int32_t head, int32_t which) { return TapeDelay::On1 + 5 * head + which; }

} // namespace

const TapeDelay::Parameters& TapeDelay::parameters()
{
    using M = TapeDelay;
    static constexpr Parameters kList(GeneratedRows{}, [](int32_t i) {
        if (i >= On1 && i < Preset) {
            const int32_t head = headOf(i), which = (i - On1) % 5;
            const char* name = kHeadNames[head][which];
            const char* shown = kHeadDisplayNames[head][which];
            // On, Mix and Pan share this law because computeHeadGain combines all three. It reads
            // them back itself, so the value passed in is ignored.
            constexpr auto gain = [](M& m, int32_t index, float) { m.computeHeadGain(headOf(index)); };
            switch (which) {
            case 0:
                return Param(name, shown, &EffectTypes::onOff, kHeadOn[head]).law(gain).applied([](M&, float x) {
                    return x >= 0.5f ? 1.0f : 0.0f;
                });
            case 1:
                return Param(name, shown, &EffectTypes::percent, kHeadDelays[head])
                    .law([](M& m, int32_t index, float x) {
                        // The added 1 keeps a head at delay 0 off the cell at m_write, which is
                        // the next to be overwritten and still holds the oldest sound on the tape.
                        m.m_head[headOf(index)].target[Distance] = x * m.m_maxDistance + 1.0f;
                    })
                    .applied([](M&, float x) { return 100.0f * x; }); // of the time's distance
            case 2:
                return Param(name, shown, &EffectTypes::level0, 1.0f).law(gain).applied([](M&, float x) {
                    return gainInDecibels(x * x); // of the wet level
                });
            case 3:
                return Param(name, shown, &EffectTypes::pan, 0.5f).law(gain).applied([](M&, float x) {
                    return 200.0f * x; // the right output's share
                });
            default:
                return Param(name, shown, &EffectTypes::biPercent, kHeadFeedback[head])
                    .law([](M& m, float) { m.computeFeedback(); })
                    .ownCurve("the head's polarity and share 2x - 1 of the feedback, the heads scaled together to "
                              "at most 0.7 of it: with tap 4 at +100 %, tap 1 at +100 % applies +50 %");
            }
        }
        constexpr auto time = [](M& m, float) { m.computeTime(); };
        constexpr auto levels = [](M& m, float) { m.computeLevels(); };
        switch (i) {
        case Sync:
            return Param(Sync, "Sync", "Sync", &EffectTypes::onOff, 0.0f)
                .law([](M& m, float x) {
                    // m_sync has to change before computeTime runs, as that method picks the tempo
                    // or the free time by it.
                    m.m_sync = x >= 0.5f;
                    m.computeTime();
                })
                .applied([](M&, float x) { return x >= 0.5f ? 1.0f : 0.0f; });
        case Time:
            // The free time follows the square of the knob: the default 0.25 gives 3.999 * 0.0625
            // + 0.001 s, about 251 ms. With Sync on, the division's step number is reported
            // instead.
            return Param(Time, "Time", "Delay", &s_time, 0.25f).law(time).applied([](M& m, float x) {
                if (m.m_sync)
                    return static_cast<float>(delayDivisionStep(x));
                // The time at full tape speed, in ms.
                return static_cast<float>(1000.0 * (3.999 * x * x + 0.001));
            });
        case Speed:
            // The speed is in tape cells per frame. At a sample rate of 96 kHz the tape runs at 48
            // kHz, so full speed is 0.5; at 44.1 kHz it is 1.
            return Param(Speed, "Speed", "Tape Speed", &s_speed, 1.0f)
                .law([](M& m, float x) { m.m_target[SpeedG] = x * m.m_tapeRate / m.sampleRate; })
                .applied([](M&, float x) { return 15.0f * x; }); // of the tape's full 15 ips
        case Input:
            // The middle of the knob is unity gain (4 * 0.25 = 1) and the top is a gain of 4,
            // about +12 dB.
            return Param(Input, "Input", "Tape Input", &EffectTypes::level12, 0.5f)
                .law([](M& m, float x) { m.m_target[InputG] = 4.0f * x * x; })
                .applied([](M&, float x) { return gainInDecibels(4.0f * x * x); });
        case Output:
            return Param(Output, "Output", "Tape Output", &EffectTypes::level12, 0.5f)
                .law(levels)
                .applied([](M&, float x) { return gainInDecibels(4.0f * x * x); }); // of the wet level
        case Feedback:
            return Param(Feedback, "Feedback", "Feedback", &EffectTypes::percent, 0.5f)
                .law([](M& m, float) { m.computeFeedback(); })
                .ownCurve("a taper of the shown share: the heads' feedback sums to at most 0.7 x");
        case Highpass:
            // The low cut runs once per frame, not per tape cell, so its coefficient is taken
            // relative to sampleRate and does not follow the tape speed.
            return Param(Highpass, "Highpass", "Low Cut", &s_highpass, 0.5f)
                .law([](M& m, float x) { m.m_lowCut = Delays::onePole(s_highpass.toDisplayValue(x) / m.sampleRate); })
                .appliedThrough(&s_highpass);
        case Lowpass:
            return Param(Lowpass, "Lowpass", "High Cut", &s_lowpass, 0.75f)
                .law([](M& m, float x) { m.m_highCut = highCutShare(x, m.m_tapeRate); })
                .applied([](M& m, float x) {
                    // A slower tape lowers the cut with the speed, as it lowers the echoes.
                    const float speed = m.valueOf(Speed) * m.m_tapeRate / m.sampleRate;
                    // The tape rate and the sample rate cancel out here: with High Cut at the top
                    // and Speed at 0.5 the result is 0.7 * 22050 * 0.5, about 7.7 kHz, at any
                    // rate.
                    return highCutShare(x, m.m_tapeRate) * speed * 0.5f * m.sampleRate;
                });
        case FlutRate:
            return Param(FlutRate, "FlutRate", "Flutter Rate", &s_flutterRate, 0.5f)
                .law([](M& m, float x) {
                    m.m_flutterCoefficient = 2.0f * s_flutterRate.toDisplayValue(x) / m.sampleRate;
                    // The flutter depth depends on this rate as well, so its own law has to run
                    // again whenever the rate changes.
                    m.apply(Flutter);
                })
                .ownCurve("the step 2 f / fs of the flutter noise's low-pass (a corner near f / pi)");
        case Flutter:
            return Param(Flutter, "Flutter", "Flutter Depth", &EffectTypes::percent, 0.5f)
                .law([](M& m, float x) {
                    // Slow flutter is allowed to go deeper: at rate 0 the full depth is 0.15 +
                    // 0.35 = 0.5, at rate 0.5 it is 0.2375, and at rate 1 it is 0.15.
                    const float slow = 1.0f - m.valueOf(FlutRate);
                    m.m_flutterDepth = (0.15f + 0.35f * slow * slow) * x;
                })
                .ownCurve("the flutter noise's depth (0.15 + 0.35 (1 - rate)^2) x of the tape speed");
        case WowRate:
            return Param(WowRate, "WowRate", "Wow Rate", &s_wowRate, 0.5f)
                .law([](M& m, float x) { m.m_wowIncrement = s_wowPhaseRate.toDisplayValue(x) / m.sampleRate; })
                .appliedThrough(&s_wowRate);
        case Wow:
            return Param(Wow, "Wow", "Wow Depth", &EffectTypes::percent, 0.0f)
                .law([](M& m, float x) { m.m_wowDepth = 0.15f * x * x; })
                .ownCurve("the wow's swing of the tape speed, 0.15 x^2 (p - p^3): up to +-5.8 %");
        case Mix:
            return Param(Mix, "Mix", "Mix", &EffectTypes::percent, 0.5f)
                .law(levels)
                .ownCurve("wet m^2 up to the middle, then m / 2 (1/2 at the top); dry 1 up to the middle, then 2 (1 - "
                          "m)");
        default:
            // Choosing a preset changes no head by itself; the stored value selects the row that
            // getData returns.
            return Param(Preset, "Preset", "Preset", &s_preset, 0.0f)
                .storedOnly("the layout the editor reads through data 33 and sets on the heads");
        }
    });
    return kList;
}

TapeDelay::TapeDelay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_syncedTime(parameters().records()[Time])
{
    // The copy of the Time record differs in its type alone, so the knob shows note divisions
    // while name and default stay the same.
    m_syncedTime.type = &s_divisions;
    for (TwoPathAllpass* f : {&m_recordFilter, &m_leftFilter, &m_rightFilter, &m_feedbackFilter})
        twoPathAllpassInit(*f);
}

const vqParameterInfo* TapeDelay::getParameterInfo(int32_t index)
{
    // The stored Sync value is asked rather than m_sync, which changes when Sync's law runs and
    // can lag behind a new setting.
    if (index == Time && getParameter(Sync) >= 0.5f)
        return &m_syncedTime;
    return Z6Effect::getParameterInfo(index);
}

bool TapeDelay::setData(int32_t id, const void*, int32_t)
{
    if (id != kStopTag)
        return false;
    // Pairs with the acquiring exchange in process, which acts on the request once and clears it.
    // The data pointer and length are not used.
    m_stop.store(true, std::memory_order_release);
    return true;
}

const void* TapeDelay::getData(int32_t id, int32_t* length)
{
    if (id != kPresetData) {
        if (length)
            *length = 0;
        return nullptr;
    }
    // The result is one row of 20 floats in static storage, so the caller has nothing to free. The
    // length is in bytes, and a null length pointer is accepted.
    if (length)
        *length = static_cast<int32_t>(sizeof kPresets[0]);
    return kPresets[s_preset.toStep(valueOf(Preset))];
}

void TapeDelay::transportChanged(uint32_t flags, double)
{
    // With Sync off the recomputation gives the same free time again, so no check of m_sync is
    // needed.
    if (flags & 0x20) // the tempo changed
        computeTime();
}

// Works out the longest delay b in tape cells and lets each head take its share of it. Synced, one
// quarter note at 120 BPM on a 44.1 kHz tape is 44100 * 60 / 120 = 22050 cells.
void TapeDelay::computeTime()
{
    const float v = valueOf(Time);
    double b;
    if (m_sync) {
        // A clamped tempo and a bounded halving: a host tempo of 0 cannot make the tape time
        // infinite and the loop endless.
        b = kDelayDivisionQuarterNotes[delayDivisionStep(v)] * m_tapeRate * 60.0 / moduleTempo(getStreamInfo());
        // Halving keeps the echo on a binary fraction of the division when it does not fit. Eight
        // seconds at 44.1 kHz are 352800 cells; one halving gives 176400, which equals the tape
        // length and is still too long, so the result is 88200.
        for (int k = 0; m_length > 0 && b >= m_length && k < 64; ++k)
            b *= 0.5;
    } else {
        b = (3.999 * v * v + 0.001) * m_tapeRate;
    }
    // The length is 0 until prepare has run, and the clamp would then have crossed bounds. At the
    // top of the free range b is 176400 on a 44.1 kHz tape and is held to 176399.
    if (m_length > 4)
        b = std::clamp(b, 4.0, static_cast<double>(m_length) - 1.0);
    m_maxDistance = static_cast<float>(std::max(b - 3.0, 0.0));
    // Each head's Distance target is scaled by m_maxDistance, so the delay laws must run again or
    // the heads would stay at the old time.
    for (int32_t h = 0; h < kHeads; ++h)
        apply(headParameter(h, 1));
}

void TapeDelay::computeHeadGain(int32_t h)
{
    // An off head gets gain 0. process skips a head once its gain has glided there, which ends its
    // feedback too.
    const float on = valueOf(headParameter(h, 0));
    const float mix = on >= 0.5f ? valueOf(headParameter(h, 2)) : 0.0f;
    const float p = valueOf(headParameter(h, 3));
    // The pan factor is 0.7071 at both sides and 0.7071 + 0.2929 = 1 in the middle. Combined with
    // the linear split in process, a centred head gives 0.5 to each output and a hard-panned one
    // 0.7071 to one, which is equal power.
    m_head[h].target[Gain] = mix * mix * m_wet * (0.7071f + 1.1716f * (p - p * p));
    m_head[h].target[Pan] = p;
}

void TapeDelay::computeLevels()
{
    const float o = valueOf(Output), m = valueOf(Mix);
    // Below the middle the wet level rises as m^2; above it, on to full wet, linearly from the
    // same point, so the level does not jump at 0.5.
    m_wet = 4.0f * o * o * (m >= 0.5f ? 0.5f * m : m * m);
    m_target[DryG] = m >= 0.5f ? 2.0f * (1.0f - m) : 1.0f;
    // Head gains contain m_wet, so they are recomputed after it has been set.
    for (int32_t h = 0; h < kHeads; ++h)
        computeHeadGain(h);
}

void TapeDelay::computeFeedback()
{
    const float v = valueOf(Feedback);
    float a[kHeads], s = 0.0f;
    for (int32_t h = 0; h < kHeads; ++h) {
        // The stored 0 .. 1 becomes a signed share from -1 to 1, so the default 0.5 of taps 1 to 3
        // means no feedback.
        a[h] = 2.0f * valueOf(headParameter(h, 4)) - 1.0f;
        s += std::fabs(a[h]);
    }
    // The heads' feedback never adds up to more than 0.7 of Feedback.
    const float k = s > 1.0f ? 0.7f / s : 0.7f;
    for (int32_t h = 0; h < kHeads; ++h)
        m_head[h].target[Fb] = v * k * a[h];
}

bool TapeDelay::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_random.restart();
    m_tapeRate = sampleRate;
    // High sample rates are halved until the tape rate is at most 65 kHz, so 96 and 192 kHz both
    // record at 48 kHz and the four-second tape stays small.
    while (m_tapeRate > 65000.0f)
        m_tapeRate *= 0.5f;
    m_length = static_cast<int32_t>(4.0f * m_tapeRate);
    tailSamples = m_length;
    // The 2 goes with the copies of the tape's first two cells that process keeps at L and L + 1.
    m_tape.resize(m_length, 2);
    m_write = 0;
    m_position = 0.0f;
    m_history[0] = m_history[1] = m_history[2] = 0.0f;
    m_hpL = m_hpR = m_hpRecord = 0.0f;
    m_wowPhase = 0.0f;
    m_flutter = 1.0f;
    // A negative value means that the filters have had no cutoff yet; process then sets the first
    // one without a glide.
    m_lastCutoff = -1.0f;
    for (TwoPathAllpass* f : {&m_recordFilter, &m_leftFilter, &m_rightFilter, &m_feedbackFilter})
        twoPathAllpassInit(*f);
    m_stop.store(false, std::memory_order_relaxed);
    // The laws use m_tapeRate and m_length, so they run after both are set. The current values are
    // then copied from the fresh targets, so that playback starts settled instead of gliding up
    // from old values.
    applyAll();
    m_highCutNow = m_highCut;
    for (int g = 0; g < kGlides; ++g)
        m_current[g] = m_target[g];
    for (Head& h : m_head)
        for (int k = 0; k < kHeadValues; ++k)
            h.current[k] = h.target[k];
    return true;
}

void TapeDelay::setCutoff(float cutoff)
{
    // Remembered so that process can leave the filters alone while the cutoff stays the same.
    m_lastCutoff = cutoff;
    for (TwoPathAllpass* f : {&m_recordFilter, &m_leftFilter, &m_rightFilter, &m_feedbackFilter})
        twoPathAllpassSetCutoff(*f, cutoff);
}

bool TapeDelay::glideHighCut()
{
    // At 44.1 kHz this is 1024 / 44100, about 2.3 % of the remaining distance per step. The limit
    // of 1 prevents overshoot at very low rates.
    const float share = std::min(1.0f, 1024.0f * samplePeriod); // of the distance, per 32 frames
    const float next = m_highCutNow + (m_highCut - m_highCutNow) * share;
    // An exponential approach would never quite end, so the last 0.1 % is jumped and the glide is
    // reported as finished.
    const bool arrived = std::fabs(m_highCut - next) <= 0.001f * m_highCut;
    m_highCutNow = arrived ? m_highCut : next;
    setCutoff(m_highCutNow * m_current[SpeedG]);
    return !arrived;
}

void TapeDelay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (m_stop.exchange(false, std::memory_order_acquire))
        for (Head& h : m_head)
            h.target[Fb] = std::min(h.target[Fb], 0.25f);
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_tape.data)
        return;
    if (*flags & ProcessFlag::InputSilent) {
        // Once the tail has run out the block is only marked silent and the buffers are left
        // untouched. The glides jump to their targets here, as nobody can hear them, and sound
        // that returns later starts with the current settings.
        if (tailCounter <= 0) {
            *flags |= ProcessFlag::OutputSilent;
            for (int g = 0; g < kGlides; ++g)
                m_current[g] = m_target[g];
            for (Head& h : m_head)
                for (int k = 0; k < kHeadValues; ++k)
                    h.current[k] = h.target[k];
            m_highCutNow = m_highCut;
            return;
        }
        tailCounter -= frames;
    } else {
        tailCounter = tailSamples;
    }
    *flags &= ~ProcessFlag::OutputSilent;

    // Returns the per-frame step towards a target, worked out anew each block from the distance
    // left. A step below 1e-6 snaps to the target, which ends the glide exactly.
    auto increment = [this](float target, float& current, float scale) {
        float s = (target - current) * rampStep;
        if (std::fabs(s) < 1e-6f) {
            current = target;
            return 0.0f;
        }
        return s * scale;
    };
    float step[kGlides];
    // Tape speed and head distance move at 0.3 of the pace of the gains, since both bend the pitch
    // of the echoes while they change.
    step[SpeedG] = increment(m_target[SpeedG], m_current[SpeedG], 0.3f);
    step[InputG] = increment(m_target[InputG], m_current[InputG], 1.0f);
    step[DryG] = increment(m_target[DryG], m_current[DryG], 1.0f);
    for (Head& h : m_head) {
        h.step[Distance] = increment(h.target[Distance], h.current[Distance], 0.3f);
        for (int k = Gain; k < kHeadValues; ++k)
            h.step[k] = increment(h.target[k], h.current[k], 1.0f);
    }
    // A new high cut is reached in steps every 32 frames (a time constant of about 30 ms at
    // every rate and block size): a jump of the band-limiting filters' coefficients to near
    // the Nyquist frequency, where the knob's top lies at low rates, rang out in a burst
    // several times the echoes' level. Before the first sound it is set at once.
    bool highCutGliding = m_highCutNow != m_highCut;
    if (highCutGliding && m_lastCutoff < 0.0f) {
        m_highCutNow = m_highCut;
        highCutGliding = false;
    }
    const float cutoff = m_highCutNow * m_current[SpeedG];
    // The cutoff also depends on the gliding speed, so it can change while the High Cut knob
    // rests.
    if (!highCutGliding && cutoff != m_lastCutoff)
        setCutoff(cutoff);

    float* B = m_tape.data;
    const int32_t L = m_length;
    // Keeps the read position inside one turn of the tape, so that a single subtraction of L is
    // enough to wrap j.
    const float maxPosition = static_cast<float>(L) - 1.001f;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        // Steps are counted from the start of the block: a 64-frame block takes them at frames 0
        // and 32, a shorter one than 32 takes one.
        if (highCutGliding && (n & 31) == 0)
            highCutGliding = glideHighCut();
        float left = 0.0f, right = 0.0f, feedback = 0.0f;
        for (Head& h : m_head) {
            const float g = (h.current[Gain] += h.step[Gain]);
            // A skipped head does not advance its distance, pan or feedback either; they resume
            // gliding from where they stopped when it sounds again. The negated test also skips a
            // NaN gain.
            if (!(g > 0.0f))
                continue;
            // Recording moves m_write down by one and m_position up by one together, so a head
            // keeps reading the same place across a write. Higher cells hold older sound.
            const float q = std::clamp(m_position + h.current[Distance], 0.0f, maxPosition);
            h.current[Distance] += h.step[Distance];
            const auto i = static_cast<int32_t>(q);
            int32_t j = m_write + i;
            if (j >= L)
                j -= L;
            // With j = L - 1 the second cell read is B[L], the copy of B[0], so interpolation
            // needs no second wrap.
            const float t = B[j] + (B[j + 1] - B[j]) * (q - static_cast<float>(i));
            const float pan = h.current[Pan];
            left += t * g * (1.0f - pan);
            right += t * g * pan;
            // Feedback takes the tap before level and pan, so a quieter or panned head repeats as
            // strongly as a loud centred one while its gain is above 0.
            feedback += t * h.current[Fb];
            h.current[Pan] += h.step[Pan];
            h.current[Fb] += h.step[Fb];
        }
        const float l = twoPathAllpassTick(m_leftFilter, left);
        // Subtracting a slowly following average leaves the signal above the low cut; the same
        // one-pole scheme serves the right output and the record path.
        const float yL = l - m_hpL;
        m_hpL += yL * m_lowCut;
        const float r = twoPathAllpassTick(m_rightFilter, right);
        const float yR = r - m_hpR;
        m_hpR += yR * m_lowCut;
        const float fb = twoPathAllpassTick(m_feedbackFilter, feedback);
        // Both inputs are read before either output is written, so processing in place works.
        const float xL = inL[n], xR = inR[n];
        outL[n] = xL * m_current[DryG] + yL;
        outR[n] = xR * m_current[DryG] + yR;

        // Record path: asymmetric saturation, band limit, low cut.
        const float v = (xL + xR) * m_current[InputG] + fb;
        // c is 2v - 0.6 for v between -0.7 and 1.3 and stays at -2 or 2 outside. With the
        // polynomial below, v = 0 gives c = -0.6 and s close to 0, while the extremes settle near
        // -0.70 and +1.85.
        const float c = std::fabs(v + 0.7f) - std::fabs(v - 1.3f);
        const float c2 = c * c;
        float s = c + 0.57809f + c * c2 * (-0.1025f + 0.002914f * c2);
        s = twoPathAllpassTick(m_recordFilter, s);
        // Also takes out the constant offset that the uneven limits of the saturation leave in a
        // loud signal.
        const float rr = s - m_hpRecord;
        m_hpRecord += rr * m_lowCut;
        m_history[2] = m_history[1];
        m_history[1] = m_history[0];
        m_history[0] = rr;

        m_wowPhase += m_wowIncrement;
        // p - p^3 is 0 at both -1 and 1, so the wrap causes no jump in the speed.
        if (m_wowPhase > 1.0f)
            m_wowPhase -= 2.0f;
        // The scale maps 0 to -1 and 32767 to about +1.
        const float noise = static_cast<float>(m_random.next()) * 6.10370189e-05f - 1.0f;
        // The low-passed noise hovers around 1, the undisturbed speed, so travel is the set speed
        // times a factor near 1.
        m_flutter += (noise * m_flutterDepth + 1.0f - m_flutter) * m_flutterCoefficient;
        const float p = m_wowPhase;
        const float travel = (m_flutter + m_wowDepth * (p - p * p * p)) * m_current[SpeedG];
        // The tape does not run backwards; at zero speed nothing is recorded and the heads stay on
        // the same cells.
        if (travel > 0.0f) {
            // One tape sample for every whole unit of travel, interpolated between the last
            // record samples; at most a few per frame.
            m_position -= travel;
            for (int k = 0; m_position < 0.0f && k < 4; ++k) {
                // x tells how far back in this frame the tape crossed the cell boundary. With
                // position 0.2 and travel 0.5 the position becomes -0.3 and x = 0.6, so the cell
                // gets 60 % of the previous record sample and 40 % of the newest, and the position
                // returns to 0.7.
                const float x = std::min(-m_position / travel, 1.0f);
                const int32_t w = x >= 1.0f ? 1 : 0;
                B[m_write] = m_history[w] + (m_history[w + 1] - m_history[w]) * (x - static_cast<float>(w));
                m_position += 1.0f;
                // Keeps the copies behind the end of the tape current; without them a read across
                // the seam would interpolate towards stale data.
                if (m_write < 2)
                    B[L + m_write] = B[m_write];
                m_write = m_write == 0 ? L - 1 : m_write - 1;
            }
            // If four writes were not enough, the rest of the travel is dropped so that the
            // position never stays negative.
            if (m_position < 0.0f)
                m_position = 0.0f;
        }
        m_current[SpeedG] += step[SpeedG];
        m_current[InputG] += step[InputG];
        m_current[DryG] += step[DryG];
    }
    // With silent input the countdown starts afresh as long as a sample exceeds 1e-6 (-120 dB), so
    // long feedback is not cut off. A stopped tape is left out, letting its tail run down.
    if ((*flags & ProcessFlag::InputSilent) && m_target[SpeedG] != 0.0f)
        for (int32_t n = 0; n < frames; ++n)
            if (std::fabs(outL[n]) > 1e-6f || std::fabs(outR[n]) > 1e-6f) {
                tailCounter = tailSamples;
                break;
            }
}

} // namespace Vesk::Z6
