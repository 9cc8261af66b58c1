#pragma once
// Chord recognition: names the chord the held keys form (26 chord types, root and octave)
// and drives the parts below in one of two ways. With its sequencer off it sends the chord's
// root as one note, carrying the chord type, at the end of a trigger window, so that a chord
// struck key by key gives one root note. With the sequencer on it plays one of twelve
// phrases loaded from Standard MIDI Files, each written over C, bent onto the recognised
// chord, with swing.
//
// Threads. MIDI input, processing and parameters run on the audio thread. Phrases arrive
// from the patch state or an editor on another thread: each load builds a new set of all
// twelve phrases that reaches the audio thread through a lock-free hand-over; a set the
// audio thread has let go of is freed by the loading side.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/HeldNotes.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/content/midi/PhraseSlots.h"
#include "engine/core/base/LatestValue.h"
#include "engine/core/modules/Z6MidiPartArp.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Vesk::Z6 {

class ChordDetection : public DeclaredModule<ChordDetection, Z6MidiPartArp> {
public:
    enum Parameter : int32_t {
        TriggerMode,
        Latency,
        SequencerOn,
        CurPhrase,
        Latch,
        SwingDepth,
        SwingMode,
        Phrase1,
        PhraseName1 = Phrase1 + 12,
        ParamCount = PhraseName1 + 12
    };
    static constexpr int32_t kParameterCount = ParamCount;
    static constexpr int32_t kPublicCount = 7;
    static constexpr int32_t kSlots = PhraseSlots::kSlots;
    static constexpr int32_t kChordTypes = 26;
    static constexpr int32_t kChordTextId = 32;
    static constexpr int32_t kMaxNameLength = PhraseSlots::kMaxNameLength;

    // One event of a phrase: the engine note event (note-on) or the three MIDI bytes of a
    // note-off, at its time in beats.
    struct PhraseEvent {
        uint8_t bytes[32] = {};
        float time = 0.0f;
    };
    struct PhraseSet {
        std::vector<PhraseEvent> events[kSlots];
        float lengths[kSlots] = {};
        // Each slot's events and length in one number, for the audio thread to tell whether
        // a new set changed the playing phrase without reading the set it let go of.
        uint64_t digests[kSlots] = {};
    };
    struct Chord {
        int32_t type = -1; // 0..25, -1 none
        int32_t root = -1; // pitch class, -1 none
        int32_t octave = 0;
    };

    ChordDetection(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~ChordDetection() override;
    static const Parameters& parameters();

    void setParameter(int32_t index, float value) override;
    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void transportChanged(uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;

    // The chord of a set of held keys (any order, doubles allowed).
    static Chord detectChord(const uint8_t* keys, int32_t count);
    // "C" and the nine-character suffix of the type ("min7     "); a blank for no root.
    static void chordText(const Chord& chord, char (&text)[16]);
    // A phrase key bent onto the chord: the octave block stays, the pitch class goes through
    // the chord-scale map of the type and up by the root. Keys above 119 and keys with no
    // chord recognised pass unchanged.
    static int32_t mapKeyToChord(int32_t key, const Chord& chord);

    Chord chord() const;
    bool phrasePlaying() const { return m_playing.load(std::memory_order_relaxed); }

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

protected:
    void handleQueuedEvent(int32_t offset) override;

private:
    void takePhrases();
    void publishPhrases();
    bool loadPhrase(int32_t slot, const uint8_t* image, int32_t length);
    void noteOn(const uint8_t* bytes);
    void noteOff(uint8_t rawKey);
    void detect();
    void triggerRoot();
    void releaseRoot();
    void stopPhrase();
    void endPhraseNotes(); // note-offs, at once, for every phrase note sounding
    void resync(double position, bool keepNoteOffs);
    void scheduleNextEvent(int32_t offset);
    bool slotEmpty() const;
    void sendToChildren(const uint8_t* bytes) { Z6MidiPart::handleMidiEvent(bytes, 0, false); }

    // Loading side.
    std::unique_ptr<PhraseSet> m_edit;
    PhraseSlots m_saved; // the files and names as they came: what a patch saves
    char m_textAnswer[16] = {};
    // Hand-over.
    std::unique_ptr<LatestCopy<PhraseSet>> m_live;
    std::atomic<int32_t> m_shownChord{-1}; // (type + 1) | (root + 1) << 8; -1 before any key
    std::atomic<bool> m_playing{false};
    std::atomic<double> m_loadBarLength{4.0}; // the host's bar, for phrase lengths
    // Audio side.
    const PhraseSet* m_phrases = nullptr;
    HeldNotes m_held;
    int16_t m_heldAs[128]; // the held key each received key became, -1 when not held
    // The key each phrase key's sounding note went out on, -1 when none: its note-off must
    // end that key even after the chord has changed.
    int16_t m_phraseKeyAs[128];
    Chord m_chord;
    int32_t m_velocity = 0;
    int32_t m_lastRoot = -1;
    int32_t m_triggerMode = 0;
    int32_t m_window = 0;
    bool m_sequencerOn = true;
    bool m_latch = false;
    float m_swingDepth = 0.0f;
    float m_swingStep = 0.125f;
    int32_t m_phrase = 0;
    int64_t m_counter = 0;
    double m_position = 0.0;
    int32_t m_next = 0;
    double m_barLength = 4.0;
    double m_beatsPerSample = 0.0;
    double m_samplesPerBeat = 0.0;
    double m_sampleRate = 44100.0;
};

} // namespace Vesk::Z6
