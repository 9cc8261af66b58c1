#pragma once
// The drum-file player: twelve drum phrases, each loaded from a Standard MIDI File, one per
// key of a trigger octave. The twelve keys start and stop their phrases independently, so
// several loops run at once; the phrases' notes go untransposed to the child parts at their
// sample times through the event queue, with optional swing. Keys outside the trigger
// octave pass through.
//
// Threads. MIDI input, processing and parameters run on the audio thread. Phrases arrive
// from the patch state or an editor on another thread through a lock-free hand-over of a
// whole new set; a set the audio thread has let go of is freed by the loading side.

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

class DrumPlayer : public DeclaredModule<DrumPlayer, Z6MidiPartArp> {
public:
    enum Parameter : int32_t {
        Latch,
        TriggerOctave,
        SwingDepth,
        SwingMode,
        Phrase1,
        PhraseName1 = Phrase1 + 12,
        ParamCount = PhraseName1 + 12
    };
    static constexpr int32_t kParameterCount = ParamCount;
    static constexpr int32_t kPublicCount = 4;
    static constexpr int32_t kSlots = PhraseSlots::kSlots;
    static constexpr int32_t kMaxNameLength = PhraseSlots::kMaxNameLength;

    struct PhraseSet {
        FilePhrase slots[kSlots];
        uint32_t versions[kSlots] = {}; // moves when a slot is loaded
    };

    DrumPlayer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~DrumPlayer() override;
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void transportChanged(uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;

    bool slotPlaying(int32_t slot) const { return slot >= 0 && slot < kSlots && m_slots[slot].playing; }
    int32_t triggerBase() const { return m_triggerBase; }

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

protected:
    void handleQueuedEvent(int32_t time) override;

private:
    struct SlotState {
        bool playing = false;
        int32_t next = 0;
        double position = 0.0;
        bool sounding[128] = {};
    };

    void takeStreamValues();
    void takePhrases();
    void publishPhrases();
    const FilePhrase* phrase(int32_t slot) const;
    void scheduleNext(int32_t slot, int32_t cut);
    void stopSlot(int32_t slot);
    void stopAll();
    void sendToChildren(const uint8_t* bytes) { Z6MidiPart::handleMidiEvent(bytes, 0, false); }

    // Loading side.
    std::unique_ptr<PhraseSet> m_edit;
    PhraseSlots m_saved; // the files and names as they came: what a patch saves
    std::atomic<double> m_loadBarLength{4.0};
    // Hand-over.
    std::unique_ptr<LatestCopy<PhraseSet>> m_live;
    // Audio side.
    const PhraseSet* m_phrases = nullptr;
    SlotState m_slots[kSlots];
    bool m_heldTrigger[128] = {};
    int32_t m_heldCount = 0;
    int32_t m_triggerBase = 36;
    bool m_latch = true;
    float m_swingDepth = 0.0f;
    float m_swingStep = 0.125f;
    double m_beatsPerSample = 0.0;
    double m_samplesPerBeat = 0.0;
};

} // namespace Vesk::Z6
