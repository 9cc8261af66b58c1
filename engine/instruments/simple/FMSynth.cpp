#include "engine/instruments/simple/FMSynth.h"

#include "engine/core/dsp/VoicedRate.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/modules/EngineEvents.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeInt s_ratio("%d", nullptr, 0, 32, 1);

// A modulator's frequency in carrier periods: the coarse step plus the fine tune's square.
float ratio(float coarse, float fine) { return static_cast<float>(s_ratio.toStep(coarse)) + fine * fine; }

struct FMVoice : Z6Voice {
    // The key as pressed, which its release names: a note-on's transposition (one key may
    // sound at several) moves only the pitch.
    int32_t key = 0;
    int32_t seenChange = 0;
    // The phases run in double: in float each one's rounding shifts its pitch by its own
    // few parts per million, so a held note's modulators slide against the carrier and its
    // level and colour wander by decibels over minutes.
    double carrier = 0.0, phase1 = 0.0, increment1 = 0.0, phase2 = 0.0, increment2 = 0.0;
    float carrierIncrement = 0.0f, level1 = 0.0f, level2 = 0.0f, envelope2 = 0.0f;
    float velocity1 = 0.0f, velocity2 = 0.0f;
    float amplitude = 0.0f, factor = 1.0f;
};

} // namespace

const FMSynth::Parameters& FMSynth::parameters()
{
    constexpr auto ratio1 = [](FMSynth& m, float) { m.m_ratio1 = ratio(m.valueOf(M1Ratio), m.valueOf(M1Fine)); };
    constexpr auto ratio2 = [](FMSynth& m, float) { m.m_ratio2 = ratio(m.valueOf(M2Ratio), m.valueOf(M2Fine)); };
    static constexpr Parameters kList{
        Param(M1Ratio, "M1Ratio", "Mod1 Ratio", &s_ratio, 0.05f)
            .help("Modulator 1 coarse tune")
            .law(ratio1)
            .appliedThrough(&s_ratio),
        Param(M1Fine, "M1Fine", "Mod1 Fine", &EffectTypes::percent, 0.0f)
            .help("Modulator 1 fine tune")
            .law(ratio1)
            .ownCurve("a taper of the shown share: adds x^2 of a ratio step, 0.25 at 50 %, 0.01 at 10 %"),
        Param(M1Depth, "M1Depth", "Mod1 Depth", &EffectTypes::percent, 0.2f)
            .help("Modulator 1 level")
            .law([](FMSynth& m, float x) { m.m_depth1 = x * x; })
            .ownCurve("a taper of the shown share: x^2 of the full swing, 25 % at 50 %, 4 % at 20 %"),
        Param(M1VelSens, "M1VelSens", "Mod1 Vel Sens", &EffectTypes::percent, 0.5f)
            .help("Modulator 1 velocity to level")
            .law([](FMSynth& m, float x) { m.m_velSens1 = x; })
            .applied([](FMSynth&, float x) { return 100.0f * x; }),
        Param(M2Ratio, "M2Ratio", "Mod2 Ratio", &s_ratio, 0.5f)
            .help("Modulator 2 coarse tune")
            .law(ratio2)
            .appliedThrough(&s_ratio),
        Param(M2Fine, "M2Fine", "Mod2 Fine", &EffectTypes::percent, 0.0f)
            .help("Modulator 2 fine tune")
            .law(ratio2)
            .ownCurve("a taper of the shown share: adds x^2 of a ratio step, 0.25 at 50 %, 0.01 at 10 %"),
        Param(M2Depth, "M2Depth", "Mod2 Depth", &EffectTypes::percent, 0.5f)
            .help("Modulator 2 level")
            .law([](FMSynth& m, float x) { m.m_depth2 = x * x; })
            .ownCurve("a taper of the shown share: x^2 of the full swing, 25 % at 50 %, 4 % at 20 %"),
        Param(M2VelSens, "M2VelSens", "Mod2 Vel Sens", &EffectTypes::percent, 0.5f)
            .help("Modulator 2 velocity to level")
            .law([](FMSynth& m, float x) { m.m_velSens2 = x; })
            .applied([](FMSynth&, float x) { return 100.0f * x; }),
    };
    return kList;
}

FMSynth::FMSynth(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    applyAll();
    ++m_changeCount;
}

FMSynth::~FMSynth() { releaseAllVoices(); }

void FMSynth::takePending()
{
    // Any change makes the voices take the ratios and depths again.
    if (applyPending())
        ++m_changeCount;
}

bool FMSynth::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    takeStream(info);
    // The modulators add to the carrier's phase every sample, so their depth is a frequency
    // swing that grows with the rate (harmonics 5 to 16 up 8 dB at 96 kHz); the second modulator's
    // envelope and the release decay per sample. All three are scaled to mean at any rate
    // what they mean at 44.1 and 48 kHz.
    m_depthScale = voicedRateRatio(m_sampleRate);
    m_envelope2Factor = perSampleFactor(0.999f, m_sampleRate);
    m_releaseFactor = perSampleFactor(0.99f, m_sampleRate);
    applyAll();
    ++m_changeCount;
    return true;
}

void FMSynth::startNote(int32_t pressed, float n, int32_t velocity)
{
    FMVoice* v = newVoice<FMVoice>();
    if (!v)
        return;
    v->seenChange = m_changeCount == 0 ? 1 : 0;
    if (v->seenChange == m_changeCount)
        v->seenChange = m_changeCount + 1;
    // Far tunings stop at the Nyquist frequency (an increment of 1): past it the phases would
    // run away.
    n = std::min(n, 69.0f + std::log(m_sampleRate / 880.0f) / 0.0577622f);
    v->carrierIncrement = std::exp((n - 69.0f) * 0.0577622f) * 880.0f * m_samplePeriod;
    const float e = std::exp((n - 60.0f) * 0.0577622f);
    const float vel = static_cast<float>(velocity);
    const float u = (vel * vel - 1.0f) * 0.000062f - 0.5f;
    v->velocity1 = (u * m_velSens1 + 0.5f) * e;
    v->velocity2 = (u * m_velSens2 + 0.5f) * e;
    v->envelope2 = v->amplitude = vel * vel * 0.0000620001f;
    v->factor = 1.0f;
    v->key = pressed;
}

bool FMSynth::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    const uint8_t status = bytes[0];
    // All notes off and all sound off release every voice: a held note never fades by itself,
    // so one whose note-off a host replaced by either would sound for good.
    if (status == EventKind::MidiController && (bytes[1] == 120 || bytes[1] == 123)) {
        forEachVoice<FMVoice>([&](FMVoice& v) { v.factor = m_releaseFactor; });
        return true;
    }
    if (status != EventKind::NoteOn && status != EventKind::ExtendedNoteOn && status != EventKind::MidiNoteOn
        && status != EventKind::MidiNoteOff)
        return false;
    takePending();
    // An engine note carries its transposition and its fine pitch (a tuning's offset); a
    // raw note plays its key.
    float pitch = bytes[1];
    if (status != EventKind::MidiNoteOn && status != EventKind::MidiNoteOff) {
        const Z6NoteEvent e = readNoteEvent(bytes);
        if (e.transpose > -128 && e.transpose < 128)
            pitch += static_cast<float>(e.transpose);
        pitch += e.pitchOffset;
    }
    if (status != EventKind::MidiNoteOff && bytes[2] > 0) {
        startNote(bytes[1], pitch, bytes[2]);
        return true;
    }
    forEachVoice<FMVoice>([&](FMVoice& v) {
        if (v.key == bytes[1])
            v.factor = m_releaseFactor;
    });
    return true;
}

void FMSynth::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    takePending();
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0 || !flags)
        return;
    if (voices())
        *flags &= ~ProcessFlag::OutputSilent;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    renderVoices<FMVoice>([&](FMVoice& v) {
        if (v.seenChange != m_changeCount) {
            v.seenChange = m_changeCount;
            v.increment1 = static_cast<double>(v.carrierIncrement) * m_ratio1;
            if (m_ratio1 == 0.0f)
                v.phase1 = 0.0;
            v.level1 = m_depth1 * v.velocity1 * m_depthScale;
            v.increment2 = static_cast<double>(v.carrierIncrement) * m_ratio2;
            if (m_ratio2 == 0.0f)
                v.phase2 = 0.0;
            v.level2 = m_depth2 * v.velocity2 * m_depthScale;
        }
        const float envelope2Factor = m_envelope2Factor;
        for (int32_t n = 0; n < frames; ++n) {
            v.phase1 += v.increment1;
            if (v.phase1 > 1.0)
                v.phase1 -= 2.0;
            v.phase2 += v.increment2;
            if (v.phase2 > 1.0)
                v.phase2 -= 2.0;
            v.envelope2 *= envelope2Factor;
            const auto m1 = static_cast<float>(v.phase1), m2 = static_cast<float>(v.phase2);
            const float swing = (m1 - m1 * m1 * m1) * v.level1 + (m2 - m2 * m2 * m2) * v.level2 * v.envelope2;
            double carrier = v.carrier + v.carrierIncrement + swing;
            carrier -= 2.0 * std::floor((carrier + 1.0) * 0.5); // back into -1..1
            v.carrier = carrier;
            const auto h = static_cast<float>(carrier);
            v.amplitude *= v.factor;
            const float out = (h + h * h * h * (0.5f * h * h - 1.5f)) * v.amplitude;
            left[n] += out;
            right[n] += out;
        }
        v.level = v.amplitude + v.priority;
        return v.amplitude > 0.000001f;
    });
}

} // namespace Vesk::Z6
