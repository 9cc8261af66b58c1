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

const vqParameterInfo kParameters[] = {
    {0, "M1Ratio", 0, 0.05f, "Mod1 Ratio", &s_ratio, "Modulator 1 coarse tune", 0, nullptr},
    {1, "M1Fine", 0, 0.0f, "Mod1 Fine", &EffectTypes::percent, "Modulator 1 fine tune", 0, nullptr},
    {2, "M1Depth", 0, 0.2f, "Mod1 Depth", &EffectTypes::percent, "Modulator 1 level", 0, nullptr},
    {3, "M1VelSens", 0, 0.5f, "Mod1 Vel Sens", &EffectTypes::percent, "Modulator 1 velocity to level", 0, nullptr},
    {4, "M2Ratio", 0, 0.5f, "Mod2 Ratio", &s_ratio, "Modulator 2 coarse tune", 0, nullptr},
    {5, "M2Fine", 0, 0.0f, "Mod2 Fine", &EffectTypes::percent, "Modulator 2 fine tune", 0, nullptr},
    {6, "M2Depth", 0, 0.5f, "Mod2 Depth", &EffectTypes::percent, "Modulator 2 level", 0, nullptr},
    {7, "M2VelSens", 0, 0.5f, "Mod2 Vel Sens", &EffectTypes::percent, "Modulator 2 velocity to level", 0, nullptr},
};
static_assert(sizeof(kParameters) / sizeof(kParameters[0]) == FMSynth::kParameterCount);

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

FMSynth::FMSynth(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : VoiceInstrument(parent, streamInfo)
{
    setupParameters(kParameters, kParameterCount, kParameterCount);
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
}

FMSynth::~FMSynth() { releaseAllVoices(); }

vqDSP* FMSynth::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new FMSynth(parent, streamInfo);
}

void FMSynth::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
}

void FMSynth::derive(int32_t index)
{
    auto p = [this](int32_t i) { return unitValue(getParameter(i)); };
    switch (index) {
    case M1Ratio:
    case M1Fine: m_ratio1 = static_cast<float>(s_ratio.toStep(p(M1Ratio))) + p(M1Fine) * p(M1Fine); break;
    case M1Depth: m_depth1 = p(M1Depth) * p(M1Depth); break;
    case M2Ratio:
    case M2Fine: m_ratio2 = static_cast<float>(s_ratio.toStep(p(M2Ratio))) + p(M2Fine) * p(M2Fine); break;
    case M2Depth: m_depth2 = p(M2Depth) * p(M2Depth); break;
    default: break;
    }
    ++m_changeCount;
}

void FMSynth::takePending()
{
    m_pending.take([this](int32_t i) { derive(i); });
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
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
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
    v->velocity1 = (u * unitValue(getParameter(M1VelSens)) + 0.5f) * e;
    v->velocity2 = (u * unitValue(getParameter(M2VelSens)) + 0.5f) * e;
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
