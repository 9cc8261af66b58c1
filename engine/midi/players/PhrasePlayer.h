#pragma once
// The phrase player: twelve MIDI phrases, each loaded from a Standard MIDI File, of which
// the current one loops while keys are held. Every held key plays the phrase transposed by
// its distance from key 36, so a chord of keys plays it in parallel. Notes, controllers and
// pitch bends reach the child parts at their sample times through the event queue; swing
// can delay every other step.
//
// Threads. MIDI input, processing and parameters run on the audio thread. Phrases and names
// arrive from the patch state or an editor on another thread: each load builds a new set of
// all twelve phrases that reaches the audio thread through a lock-free hand-over; a set the
// audio thread has let go of is freed by the loading side.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/midi/players/PhraseFile.h"
#include "engine/core/content/midi/PhraseSlots.h"
#include "engine/core/base/LatestValue.h"
#include "engine/core/modules/Z6MidiPartArp.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Vesk::Z6 {

class PhrasePlayer : public DeclaredModule<PhrasePlayer, Z6MidiPartArp> {
public:
    enum Parameter : int32_t {
        Latch,
        CurPhrase,
        Polyphonic,
        SwingDepth,
        SwingMode,
        Phrase1,
        PhraseName1 = Phrase1 + 12,
        ParamCount = PhraseName1 + 12
    };
    static constexpr int32_t kParameterCount = ParamCount;
    static constexpr int32_t kPublicCount = 5;
    static constexpr int32_t kSlots = PhraseSlots::kSlots;
    static constexpr int32_t kMaxNameLength = PhraseSlots::kMaxNameLength;
    static constexpr int32_t kBaseKey = 36; // the key that plays the phrase as written

    struct PhraseSet {
        FilePhrase slots[kSlots];
    };

    PhrasePlayer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~PhrasePlayer() override;
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void transportChanged(uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;

    bool playing() const { return m_playing; }
    double phrasePosition() const { return m_position; }

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

protected:
    void handleQueuedEvent(int32_t time) override;

private:
    void takeStreamValues();
    void takePhrases();
    void publishPhrases();
    const FilePhrase* currentSlot() const;
    void noteOn(const uint8_t* bytes);
    void noteOff(uint8_t raw);
    void locate(double position);
    void scheduleNext(int32_t cut);
    void stop();
    void addTranspositionKey(uint8_t key);
    void dropTranspositionKey(uint8_t key);
    void clearTranspositionKeys();
    void endNotesOf(int32_t trigger);
    void sendToChildren(const uint8_t* bytes) { Z6MidiPart::handleMidiEvent(bytes, 0, false); }

    // Loading side.
    std::unique_ptr<PhraseSet> m_edit;
    PhraseSlots m_saved; // the files and names as they came: what a patch saves
    std::atomic<double> m_loadBarLength{4.0};
    // Hand-over.
    std::unique_ptr<LatestCopy<PhraseSet>> m_live;
    // Audio side.
    const PhraseSet* m_phrases = nullptr;
    bool m_held[128] = {};
    int16_t m_heldAs[128]; // the held key each received key became, -1 when not held
    int32_t m_heldCount = 0;
    uint8_t m_transposition[128]; // transposition keys, in the order struck
    int32_t m_transpositionCount = 0;
    int16_t m_soundingBy[128]; // per output key: the transposition key that started it, or -1
    Z6PitchEvent m_liveBend;
    bool m_playing = false;
    bool m_latch = false;
    bool m_polyphonic = true;
    int32_t m_phrase = 0;
    float m_swingDepth = 0.0f;
    float m_swingStep = 0.125f;
    int32_t m_next = 0;
    double m_position = 0.0;
    double m_barLength = 4.0;
    double m_beatsPerSample = 0.0;
    double m_samplesPerBeat = 0.0;
};

} // namespace Vesk::Z6
