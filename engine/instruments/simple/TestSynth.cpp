/*
 * Plays one cubic, sine-like oscillator per note and mixes the voices equally into the left and
 * right channels. A note-on fixes a voice's phase step and starting amplitude; a release only
 * changes its per-sample factor from 1 to 0.99, and the block renderer carries out the fade. The
 * stream must be taken before notes arrive, because the phase step is computed once, at note-on.
 */
#include "engine/instruments/simple/TestSynth.h"

#include "engine/core/modules/EngineEvents.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

constexpr int32_t kRenderedTag = vesk::fourCC("nRen");

struct TestVoice : Z6Voice {
    // Kept without the transposition, because a raw note-off names the key and not the sounding
    // pitch.
    int32_t key = 0;
    float phase = 0.0f; // -1..1, one cycle is 2
    float increment = 0.0f;
    float amplitude = 0.0f;
    // Multiplies the amplitude once a sample: 1 holds it, and 0.99 takes it from 1 to the 0.000001
    // cutoff in about 1375 samples.
    float factor = 1.0f;
};

// The output gain, +12 dB at the top.
float levelGain(float x) { return 4.0f * x * x; }

} // namespace

const TestSynth::Parameters& TestSynth::parameters()
{
    static constexpr Parameters kList{
        Param(Level, "Level", "Level", &EffectTypes::level12, 0.5f)
            .law([](TestSynth& m, float x) { m.m_gain = levelGain(x); })
            .applied([](TestSynth&, float x) { return gainInDecibels(levelGain(x)); }),
    };
    return kList;
}

TestSynth::TestSynth(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo) {}

bool TestSynth::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    takeStream(info);
    applyAll();
    return true;
}

const void* TestSynth::getData(int32_t id, int32_t* length)
{
    if (id != kRenderedTag)
        return VoiceInstrument::getData(id, length);
    // The caller receives a pointer, so the count goes from the atomic into a plain member that
    // outlives the call; the next request overwrites it.
    m_blocksAnswer = m_blocks.load(std::memory_order_relaxed);
    if (length)
        *length = 4;
    return &m_blocksAnswer;
}

void TestSynth::releaseVoice(Z6Voice* voice, float* handover)
{
    if (!voice)
        return;
    if (handover)
        handover[0] = handover[1] = 0.0f;
    auto* v = static_cast<TestVoice*>(voice);
    v->state = 0;
    v->factor = 0.99f;
}

bool TestSynth::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    switch (bytes[0]) {
    case EventKind::NoteOn: {
        const Z6NoteEvent e = readNoteEvent(bytes);
        TestVoice* v = newVoice<TestVoice>();
        if (!v)
            return true;
        // Pitch 69 is 440 Hz; as a cycle spans 2, the step below is 880 over the sample rate,
        // about 0.01995 at 44.1 kHz.
        const float pitch = static_cast<float>(e.key + e.transpose) + e.pitchOffset;
        v->key = e.key;
        v->phase = 0.0f;
        // The phase runs over -1..1 and wraps once a sample: the pitch stops at the Nyquist frequency.
        v->increment = std::min(std::exp((pitch - 69.0f) * 0.057762265f) * 880.0f * m_samplePeriod, 1.0f);
        v->factor = 1.0f;
        // With gain 1, velocity 100 gives amplitude 1 and velocity 127 about 1.61.
        v->amplitude = static_cast<float>(e.velocity) * static_cast<float>(e.velocity) * 0.0001f * e.gain;
        return true;
    }
    case EventKind::MidiNoteOff:
    case EventKind::MidiNoteOn: {
        // 128 lies above the MIDI data range of 0 to 127, so an ordinary note-off cannot ask for a
        // cut.
        const bool cut = bytes[0] == EventKind::MidiNoteOff && bytes[2] == 128;
        forEachVoice<TestVoice>([&](TestVoice& v) {
            if (v.key == bytes[1]) {
                v.factor = 0.99f;
                v.state = cut ? 0 : 1;
            }
        });
        return true;
    }
    case EventKind::MidiController:
        if (bytes[1] == 120 || bytes[1] == 123)
            forEachVoice<TestVoice>([](TestVoice& v) {
                v.state = 0;
                v.factor = 0.99f;
            });
        return true;
    case EventKind::Pitch: return true;
    default: return false;
    }
}

void TestSynth::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (outputs && outputs[0] && outputs[1] && frames > 0 && offset >= 0 && flags) {
        if (voices())
            *flags &= ~ProcessFlag::OutputSilent;
        const float gain = m_gain;
        float* left = outputs[0] + offset;
        float* right = outputs[1] + offset;
        renderVoices<TestVoice>([&](TestVoice& v) {
            for (int32_t n = 0; n < frames; ++n) {
                v.phase += v.increment;
                if (v.phase > 1.0f)
                    v.phase -= 2.0f;
                // x - x^3 is 0 at -1, 0 and 1, so the wrap joins without a jump; its peak is about
                // 0.385.
                const float out = (v.phase - v.phase * v.phase * v.phase) * v.amplitude * gain;
                v.amplitude *= v.factor;
                left[n] += out;
                right[n] += out;
            }
            // A cut voice has state 0 and so ranks a whole point below one released normally,
            // whatever fade they share.
            v.level = static_cast<float>(v.state) + v.priority + v.amplitude;
            return v.amplitude > 0.000001f;
        });
    }
    // Outside the buffer check, so a call that renders nothing is counted and reported too.
    m_blocks.fetch_add(1, std::memory_order_relaxed);
    notifyObserver(5, kRenderedTag, 0.0f);
}

} // namespace Vesk::Z6
