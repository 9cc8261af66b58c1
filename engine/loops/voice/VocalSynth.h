#pragma once
// A vocal synthesizer ("VocalSynth"): a MIDI part whose children make the raw sound (the
// first one the consonants when there are two or more, the others the voice). The voice,
// with a share of the consonants, runs through a 20-stage all-pole lattice whose formant
// set glides from phoneme to phoneme; the rest of the consonants is added dry. A phoneme
// sequence, set as text ("l 10 80 ah 25 0"), starts with the first held note and ends
// with a stop when the last one is released; keys 79 to 121 trigger single phonemes.
// Each phoneme start sends the consonant child a note-on (key 67 + phoneme), and the
// previous one its note-off, so that child can play one sample per phoneme.
//
// Threads: MIDI and process run on the audio thread; the event queue has that one writer
// and reader. setParameter from any thread stores the value and marks it. A new text is
// parsed on the thread that sets it and handed to the audio thread whole (LatestValue);
// the text itself stays with that thread for getData.

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/core/modules/HeldNotes.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6MidiPart.h"
#include "engine/dsp/LatticeFilter.h"
#include "engine/core/base/LatestValue.h"

#include <cstdint>
#include <string>

namespace Vesk::Z6 {

class VocalSynth : public DeclaredModule<VocalSynth, Z6MidiPart> {
public:
    enum Parameter : int32_t {
        Stereo = 0,
        Body,
        Formant,
        Fricatives,
        StopLength,
        Test1,
        Test2,
        FricFilter,
        PhonemeSequence,
        kParameterCount
    };
    static constexpr int32_t kPublicCount = 8;
    static constexpr int32_t kTextTag = 8;
    static constexpr int32_t kSteps = 64;
    static constexpr int32_t kQueue = 64;
    static constexpr int32_t kOrder = 20;
    static constexpr int32_t kStop = 0;

    struct PhonemeStep {
        int32_t delay = 0;      // ms from the previous step's start
        int32_t transition = 0; // ms of the formant glide
        int32_t phoneme = -1;   // -1 ends the list
    };
    struct StepList {
        PhonemeStep steps[kSteps];
    };
    struct PhonemeEvent {
        int32_t wait = 0; // samples before it starts, counted once it heads the queue
        int32_t transition = 0;
        int32_t phoneme = 0;
    };

    VocalSynth(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // Parses a phoneme text into steps (at most kSteps - 1, then the end marker). Names
    // not in the table become "STOP"; the first step's delay is left as it is.
    static void parseSteps(const char* text, StepList& list);
    // The index of a phoneme name, 0 ("STOP") when there is none.
    static int32_t phonemeIndex(const char* name, int32_t length);

    // Audio-thread state for tests: queued events and the phoneme last started.
    int32_t queuedEvents() const { return (m_write - m_read + kQueue) % kQueue; }
    const PhonemeEvent& queued(int32_t i) const { return m_queue[(m_read + i) % kQueue]; }
    int32_t lastStarted() const { return m_lastStarted; }
    float voiceLevel() const { return m_level; }

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

private:
    void queueEvent(int32_t delayMs, int32_t transition, int32_t phoneme);
    void queuePhoneme(int32_t delayMs, int32_t transition, int32_t phoneme);
    void startPhoneme(int32_t transition, int32_t phoneme);
    void sendConsonant(uint8_t status, int32_t key);
    void render(float** outputs, int32_t frames, uint32_t* flags, int32_t offset);
    PartEntry* firstChild() const;
    int32_t childCount() const;

    HeldNotes m_held;
    LatestValue<StepList> m_steps;
    StepList m_writerSteps; // the setting thread's copy
    std::string m_text;     // the setting thread's copy, for getData

    PhonemeEvent m_queue[kQueue];
    int32_t m_write = 0, m_read = 0;
    int32_t m_lastPhoneme = 0, m_lastStarted = -1;
    int32_t m_consonantKey = -1; // the note the consonant child sounds

    FloatBuffer m_a, m_b, m_c, m_d;
    float m_gain = 1.0f, m_k[kOrder] = {};
    float m_targetGain = 1.0f, m_targetK[kOrder] = {};
    float m_glide = 0.05f;
    float m_formantScale = 1.0f, m_rateFactor = 1.0f;
    float m_body = 0.0f, m_dcLeft = 0.0f, m_dcRight = 0.0f;
    int32_t m_controlCountdown = 1, m_controlPeriod = 44;
    float m_level = 1.0f;
    bool m_stopped = false;
    float m_dryConsonant = 1.0f, m_filteredConsonant = 1.0f;
    float m_fricatives = 0.5f, m_stopLength = 0.0f, m_fricFilter = 0.25f;
    bool m_stereo = false, m_lastStereo = false;
    int32_t m_startup = 0;
    float m_sampleRate = 44100.0f;
    LatticeFilter m_left, m_right;
};

} // namespace Vesk::Z6
