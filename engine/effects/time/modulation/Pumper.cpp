/*
 * Multiplies both channels by one envelope that dips towards a floor and recovers after a trigger.
 * Triggers come from the host's beat grid through a sample countdown, from MIDI events or from the
 * manual flag, and they all go through fire. From there process walks attack, hold and release,
 * with the gain as curve times span plus start. m_countdown is above 0 while waiting, 0 when a
 * grid trigger is due and -1 when none is planned.
 */
#include "engine/effects/time/modulation/Pumper.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_auto("By MIDI|Auto");
const vqParameterTypeBiSquared s_shift("%.1f", "ms", -100.0f, 100.0f);
const vqParameterTypeString s_speed("Bar|1/2|1/2T|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32|1/32T");
const vqParameterTypeString s_trigger("Off|On");

// In the order of s_speed's names, whose step is the index. Bar counts as four quarter notes
// whatever the host's bar length.
constexpr double kTriggersPerBeat[11] = {0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4, 6, 8, 12};

} // namespace

const Pumper::Parameters& Pumper::parameters()
{
    static constexpr Parameters kList{
        Param(Depth, "Depth", "Depth", &EffectTypes::percent, 0.8f)
            .law([](Pumper& m, float x) {
                m.m_floor = (1.0f - x) * (1.0f - x);
                m.changed();
            })
            .ownCurve("a taper of the shown share: the gain falls to (1 - x)^2, -12 dB at 50 %, -28 dB at the "
                      "default 80 %"),
        Param(AttackTime, "AttackTime", "Attack Time", &EffectTypes::percent, 0.05f)
            .law([](Pumper& m, float x) {
                // Rates are progress per sample, and a stage ends at 1. The default 0.05 gives 6
                // ms, 288 samples at 48 kHz.
                m.m_rate[Attack] = 10.0f / ((x + 0.01f) * m.sampleRate);
                m.changed();
            })
            .ownCurve("an attack of (x + 0.01) / 10 s, 1 .. 101 ms, shown as a percent"),
        Param(HoldTime, "HoldTime", "Hold Time", &EffectTypes::percent, 0.1f)
            .law([](Pumper& m, float x) {
                m.m_rate[Hold] = 2.0f / ((x * x + 0.001f) * m.sampleRate);
                m.changed();
            })
            .ownCurve("a hold of (x^2 + 0.001) / 2 s, 0.5 .. 500 ms, shown as a percent"),
        Param(ReleaseTime, "ReleaseTime", "Release Time", &EffectTypes::percent, 0.6f)
            .law([](Pumper& m, float x) {
                m.m_rate[Release] = 1.0f / ((x * x + 0.01f) * m.sampleRate);
                m.changed();
            })
            .ownCurve("a release of x^2 + 0.01 s, 10 ms .. 1.01 s, shown as a percent"),
        Param(ReleaseShape, "ReleaseShape", "Release Shape", &EffectTypes::percent, 0.1f)
            .law([](Pumper& m, float x) {
                m.m_power = std::pow(100.0f, x);
                m.changed();
            })
            .ownCurve("the release curve's power 100^x"),
        Param(AutoOn, "AutoOn", "Auto Trigger", &s_auto, 1.0f)
            .kind(2)
            .law([](Pumper& m, float x) {
                m.m_auto = x > 0.5f;
                m.m_countdown = m.m_auto ? m.nextGridTrigger(0) : -1;
            })
            .applied([](Pumper&, float x) { return x > 0.5f ? 1.0f : 0.0f; }),
        Param(Shift, "Shift", "Trigger Offset", &s_shift, 0.5f)
            .law([](Pumper& m, float x) { m.m_shiftMs = s_shift.toDisplayValue(x); })
            .appliedThrough(&s_shift),
        Param(Speed, "Speed", "Speed", &s_speed, 0.3f)
            .kind(2)
            .law([](Pumper& m, float x) { m.m_triggersPerBeat = kTriggersPerBeat[s_speed.toStep(x)]; })
            .appliedThrough(&s_speed),
        Param(Trigger, "Trigger", "Manual Trigger", &s_trigger, 0.0f)
            .storedOnly("a momentary action: setParameter hands it to the audio thread as a flag and the value "
                        "reads 0 again"),
    };
    return kList;
}

Pumper::Pumper(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo) {}

void Pumper::setParameter(int32_t index, float value)
{
    DeclaredModule::setParameter(index, value);
    // A momentary action: it fires once and the parameter reads 0 again (its mark has no law).
    if (index == Trigger && value > 0.0f) {
        m_manual.store(true, std::memory_order_release);
        storeParameter(Trigger, 0.0f);
    }
}

void Pumper::changed() { m_changes.fetch_add(1, std::memory_order_relaxed); }

// Counts the samples from a point offset frames into the block to the next grid trigger. At 120
// BPM, 48 kHz and quarter notes, position 1.25 leaves 0.75 beat or 18000 samples; a shift of -10
// ms makes it 17520.
int32_t Pumper::nextGridTrigger(int32_t offset)
{
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    const double perBeat = quarterNotesPerSample(info, sampleRate);
    const double interval = 1.0 / m_triggersPerBeat;
    double b = positionInBar(info) + offset * perBeat;
    // Before the bar's start the position is lifted by whole bars, or folded into one interval if
    // the bar length is unusable, because fmod would return a negative rest.
    if (b < 0.0) {
        const double bar = info ? info->getBarLength() : 0.0;
        if (bar > 0.0 && std::isfinite(bar))
            b += std::ceil(-b / bar) * bar;
        else
            b = std::fmod(b, interval) + interval;
    }
    const double remaining = b < 0.000001 ? 0.0 : interval - std::fmod(b, interval);
    const int64_t count = static_cast<int64_t>(remaining * m_samplesPerBeat)
                          + static_cast<int64_t>(static_cast<double>(m_shiftMs) * sampleRate * 0.001);
    // Never 0: a point that the shift has already moved into the past is taken on the next sample
    // instead.
    return static_cast<int32_t>(count > 0 ? count : 1);
}

void Pumper::transportChanged(uint32_t flags, double offset)
{
    m_samplesPerBeat = samplesPerQuarterNote(getStreamInfo(), sampleRate);
    if ((flags & 0x6u) || offset < -0.01 || offset > 0.01) {
        if (m_auto) {
            // A count this large passes the spacing test in process, so the first grid trigger
            // after a jump fires.
            m_samplesSince = 1000000;
            m_countdown = nextGridTrigger(0);
        } else {
            m_countdown = -1;
        }
    }
}

bool Pumper::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_samplesPerBeat = samplesPerQuarterNote(info, sampleRate);
    applyAll();
    m_start = m_floor;
    m_gain = 1.0f;
    m_span = 1.0f - m_floor;
    return true;
}

void Pumper::fire()
{
    m_start = m_floor;
    // A floor raised since the last trigger can lie above the gain; lifting the gain keeps the
    // span from going negative.
    if (m_gain < m_floor)
        m_gain = m_floor;
    m_stage = Attack;
    m_progress = 0.0f;
    m_samplesSince = 0;
    m_secondsSince.store(0.0f, std::memory_order_relaxed);
    m_span = m_gain - m_floor;
}

bool Pumper::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    const uint8_t kind = bytes[0] & 0xF0;
    // A note-on with velocity 0 is a note-off in MIDI and does not trigger. The Auto setting is
    // not consulted, so notes fire in both modes.
    if ((kind == 0x10 || kind == 0x90) && bytes[2] != 0) {
        fire();
        return true;
    }
    return false;
}

void Pumper::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (m_manual.exchange(false, std::memory_order_acquire))
        fire();
    if (frames < 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1])
        return;
    const double perBeat = quarterNotesPerSample(getStreamInfo(), sampleRate);
    const double spacing = 0.1 / m_triggersPerBeat;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t i = 0; i < frames; ++i) {
        if (m_countdown == 0) {
            // With a negative shift the grid point itself still lies ahead, so nextGridTrigger
            // keeps answering 1 until it has passed. At -10 ms and 48 kHz that lasts 480 samples,
            // which the spacing of 2400 at quarter notes and 120 BPM keeps from firing again.
            m_countdown = m_auto ? nextGridTrigger(i) : -1;
            // From the grid only once a tenth of its interval has passed since any trigger.
            if (static_cast<double>(m_samplesSince) * perBeat > spacing)
                fire();
        }
        switch (m_stage) {
        // Falls from 1 to 0.01 in equal ratios, 0.1 at half way; the minimum keeps the curve from
        // rising during the attack.
        case Attack: m_curve = std::min(std::pow(0.01f, m_progress), m_curve); break;
        case Hold: m_curve = 0.01f; break;
        case Release:
            // The release curve is computed every 20 samples and interpolated between.
            if (m_fraction >= 1.0f) {
                m_before = m_after;
                // Looks 20 samples ahead, to the point the interpolation will reach; the max keeps
                // pow off negative bases near the end. With power 1, a progress of 0.5 there gives
                // 0.01^0.5 = 0.1.
                const float c = std::pow(std::max(1.0f - (20.0f * m_rate[Release] + m_progress), 0.0f), m_power);
                m_after = std::pow(0.01f, c);
                m_fraction = 0.0f;
            }
            m_curve = (1.0f - m_fraction) * m_before + m_fraction * m_after;
            m_fraction += 0.05f;
            break;
        default: m_curve = 1.0f; break;
        }
        m_gain = m_curve * m_span + m_start;
        outL[i] = m_gain * inL[i];
        outR[i] = m_gain * inR[i];
        if (m_progress < 1.0f)
            m_progress += m_rate[m_stage];
        if (m_progress >= 1.0f) {
            m_progress = 0.0f;
            switch (m_stage) {
            case Attack:
                m_stage = Hold;
                m_span = 1.0f - m_gain;
                break;
            case Hold:
                m_stage = Release;
                m_before = m_after = 0.01f;
                // A full fraction forces the first curve point to be computed on the release's
                // first sample.
                m_fraction = 1.0f;
                // The release ends at curve 1, where span plus start is unity. With a start of
                // 0.04 it climbs from 0.0496.
                m_span = 1.0f - m_start;
                break;
            default:
                m_stage = Idle;
                m_span = 1.0f - m_start;
                break;
            }
        }
        if (m_countdown > 0)
            --m_countdown;
        else if (m_countdown < 0)
            m_countdown = -1;
        ++m_samplesSince;
    }
    m_secondsSince.store(m_secondsSince.load(std::memory_order_relaxed) + static_cast<float>(frames) / sampleRate,
                         std::memory_order_relaxed);
}

const void* Pumper::getData(int32_t id, int32_t* length)
{
    if (id == kChangeId || id == kChangeTag) {
        // The caller gets a pointer, so the answer sits in a member; the next call for the same
        // value overwrites it.
        m_changeAnswer = m_changes.load(std::memory_order_relaxed);
        *length = 4;
        return &m_changeAnswer;
    }
    if (id == kSinceId || id == kSinceTag) {
        m_sinceAnswer = m_secondsSince.load(std::memory_order_relaxed);
        *length = 4;
        return &m_sinceAnswer;
    }
    return Z6Effect::getData(id, length);
}

} // namespace Vesk::Z6
