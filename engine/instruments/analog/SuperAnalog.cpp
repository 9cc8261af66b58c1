/*
 * Renders each voice as a series of timed steps instead of seven separate phase counters. Time is
 * counted in periods of the master oscillator; process takes the earliest pending event of the
 * seven, adds its band-limited step to the voice's ring and schedules the next one. A leaky
 * integrator turns the steps into the waveform, which then passes the voice's filter and its pan
 * gains. The parameter laws store plain members that process and startNote read, and modulation
 * runs once per kBlock samples.
 */
#include "engine/instruments/analog/SuperAnalog.h"

#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/dsp/BandLimitedStep.h"
#include "engine/instruments/synth/SynthFilter.h"
#include "engine/instruments/synth/Z6SynthParameters.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

// The six copies' detune against the master, in master periods per unit of spread.
constexpr float kOffsets[6] = {-0.2775f, 0.04995f, 0.17205f, -0.06105f, 0.2775f, -0.160025f};
// The master sits behind the six copies in sign and sub, and has no entry in nextTime because its
// event is fixed at time 1.
constexpr int32_t kMaster = 6;

struct AnalogVoice : SynthVoice {
    BandLimitedStepBuffer32 ring;
    float y = 0, spread = 0, sawWeight = 1, subWeight = 0, slope = 0;
    float time = 0;      // in master periods
    float eventTime = 1; // T
    int32_t eventIndex = kMaster;
    float nextTime[6] = {};
    float sign[7] = {};
    float sub[7] = {};
    SynthFilter filter;
};

} // namespace

const SuperAnalog::Parameters& SuperAnalog::parameters()
{
    static constexpr Parameters kList{
        Param(Detune, "Detune", "Detune", &EffectTypes::percent, 0.5f)
            .help("Oscillator detune")
            .law([](SuperAnalog& m, float x) { m.m_detune = x; })
            .ownCurve("spreads the six copies over 0.25 x^2 of their offsets from the master (a quarter at 100 %, 6 % "
                      "at 50 %), shown as 0 .. 100 %"),
        Param(Shape, "Shape", "Shape", &EffectTypes::percent, 0.0f)
            .help("Saw to Square wave")
            .law([](SuperAnalog& m, float x) { m.m_shape = x; })
            .applied([](SuperAnalog&, float x) { return 100.0f * x; }),
        Param(Sub, "Sub", "Sub", &EffectTypes::percent, 0.0f)
            .help("Sub-oscillator mix")
            .law([](SuperAnalog& m, float x) { m.m_subSquared = x * x; })
            .ownCurve("a taper of the shown share: the sub octave at x^2 of the saw, 25 % at 50 %"),
        Z6Synth::sharedParameters(),
        Param(Placeholder, "PrivateParameterPlaceholder", nullptr, nullptr, 0.0f)
            .storedOnly("keeps the synthesizers' common layout, where the sample player keeps its map's path"),
    };
    return kList;
}

SuperAnalog::SuperAnalog(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    prepare(streamInfo);
}

SuperAnalog::~SuperAnalog() { releaseAllVoices(); }

bool SuperAnalog::prepare(veskPlugin::vqStreamInfo* info)
{
    // Restarting the generator makes the copies' start phases repeat after each prepare.
    m_noteRandom.restart();
    return Z6Synth::prepare(info);
}

const vqParameterType* SuperAnalog::destinationList() const { return &MatrixTypes::samplerDestinations; }

float* SuperAnalog::extraDestination(SynthVoice& voice, int32_t) { return &voice.detuneSink; }

void SuperAnalog::startNote(const Z6NoteEvent& event, bool glide)
{
    auto* v = newVoice<AnalogVoice>();
    if (!v)
        return;
    v->detuneBase = m_detune;
    startVoice(*v, event, glide);
    v->ring.clear();
    v->slope = 0.0f;
    v->y = -3.0f;
    // Time and event time both start at 1 with the master pending, so the first rendered sample
    // fires the master's event, wraps the time to just above 0 and picks the first copy.
    v->time = 1.0f;
    v->eventTime = 1.0f;
    v->eventIndex = kMaster;
    for (int i = 0; i < 6; ++i) {
        // A random fraction of a period for each copy, so that the seven do not start in phase and
        // add up to one peak.
        v->nextTime[i] = static_cast<float>(m_noteRandom.next()) / 32768.0f;
        v->sign[i] = 0.707f;
        v->sub[i] = 0.707f;
    }
    v->sign[kMaster] = v->sub[kMaster] = 1.0f;
    v->filter.clear();
}

void SuperAnalog::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (frames <= 0 || offset < 0 || !flags)
        return;
    beginBlock(frames);
    if (!outputs || !outputs[0] || !outputs[1])
        return;
    if (voices())
        *flags &= ~ProcessFlag::OutputSilent;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    const float sawWeight = 1.0f - m_shape;
    const float subWeight = m_subSquared;
    renderVoices<AnalogVoice>([&](AnalogVoice& v) {
        if (v.seenChange != changeCount()) {
            v.refreshRouting();
            v.detuneBase = m_detune;
        }
        int32_t start = 0;
        if (v.delay > 0) {
            // A delay of 100 samples with blocks of 64 leaves 36 after the first block and -28
            // after the second, so the voice begins at sample 36 of the second block.
            v.delay -= frames;
            if (v.delay >= 0)
                return true;
            start = frames + v.delay;
            v.delay = 0;
        }
        float p = 0.0f;
        for (int32_t n = start; n < frames; ++n) {
            if (--v.countdown <= 0) {
                v.countdown = kBlock;
                // The sink is reset to the knob's value before the modulation runs, because
                // extraDestination hands out its address as a modulation target; without the
                // reset, earlier amounts would pile up.
                v.detuneSink = v.detuneBase;
                v.advanceModulation();
                const float b = v.detuneSink;
                // A modulated detune of 0.5 gives a spread of 0.0625. Negative values count as no
                // spread, and the cap at 2 keeps each copy's period positive, the shortest being 1
                // - 2 * 0.2775 = 0.445.
                v.spread = b >= 0.0f ? std::min(0.25f * b * b, 2.0f) : 0.0f;
                v.sawWeight = sawWeight;
                v.subWeight = subWeight;
                // Seven oscillators each add sawWeight per period, and this slope takes the same
                // amount away so the sum does not drift. The squared term covers the extra steps
                // of detuned copies, as the mean of 1 / (1 + d) lies slightly above 1.
                v.slope = (0.2243f * v.spread * v.spread + 7.0f) * sawWeight;
                v.filter.setCoefficients(v.cutoff, v.resonance);
            }
            p = std::min(v.pitchRatio, 0.4f);
            // The negated test also catches NaN. p divides the step position below, so it must not
            // be zero.
            if (!(p > 0.0f))
                p = 1e-9f;
            v.time += p;
            // Several events can fall within one sample. They are handled in time order, each
            // placed by the fraction of the sample that has passed since it.
            while (v.time > v.eventTime) {
                const int32_t e = v.eventIndex;
                addBandLimitedStep32(v.ring, (v.time - v.eventTime) / p,
                                     v.sub[e] * v.subWeight + v.sign[e] + v.sawWeight);
                // The sign flips at each event. With a saw weight of 1 the master's steps run 2,
                // 0, 2, 0, a saw over two events; with 0 they run 1, -1, a square over the same
                // two. The sub flips at every second event and so lies an octave lower.
                v.sign[e] = -v.sign[e];
                if (v.sign[e] > 0.0f)
                    v.sub[e] = -v.sub[e];
                if (e == kMaster) {
                    // Moving the copies' times and the clock back by one period together keeps
                    // their distances and stops the floats from growing and losing precision.
                    for (float& t : v.nextTime)
                        if (t >= 1.0f)
                            t -= 1.0f;
                    v.time -= 1.0f;
                }
                v.eventTime = 1.0f;
                v.eventIndex = kMaster;
                for (int32_t i = 0; i < 6; ++i)
                    if (v.nextTime[i] < v.eventTime) {
                        v.eventTime = v.nextTime[i];
                        v.eventIndex = i;
                    }
                if (v.eventIndex != kMaster)
                    v.nextTime[v.eventIndex] += 1.0f + v.spread * kOffsets[v.eventIndex];
            }
            const float x = v.ring.take();
            // The leak is scaled by p, so it acts per period and the wave keeps its form across
            // the keyboard.
            v.y = v.y + x - (v.y + v.slope) * p;
            const float out = v.filter.process(0.5f * v.y);
            left[n] += out * v.leftGain;
            right[n] += out * v.rightGain;
            v.leftGain += v.leftStep;
            v.rightGain += v.rightStep;
        }
        v.level = static_cast<float>(v.state) + v.priority + v.amplitude;
        return !v.ampOff();
    });
}

} // namespace Vesk::Z6
