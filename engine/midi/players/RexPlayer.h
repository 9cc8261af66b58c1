#pragma once
// The REX loop player: a loop's slices as a pattern of note events in four variations,
// played in tempo to child parts that play slice i on note 24 + i (a slice player loaded
// with the same loop). Keys at or above the split key start and transpose the loop; keys
// below it play single slices. Swing, quantize, a length limit and a randomizer shape what
// plays; the import takes the slices of a REX file through the patch's content manager.
//
// Threads. MIDI input, processing and parameters apply on the audio thread. Variation
// blocks, imports and editing commands arrive on the loading side (editor, state restore)
// and reach the audio thread as a whole new set of variations through a lock-free
// hand-over; an audition and a stop request travel as single atomic words.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/midi/players/RexVariation.h"
#include "engine/core/base/LatestValue.h"
#include "engine/core/modules/Z6MidiPartArp.h"

#include <atomic>
#include <memory>

namespace Vesk::Z6 {

class RexPlayer : public DeclaredModule<RexPlayer, Z6MidiPartArp> {
public:
    enum Parameter : int32_t {
        Latch,
        Speed,
        SplitMode,
        Keytrack,
        Retrigger,
        SwingDepth,
        SwingMode,
        CurVariation,
        HQDepth,
        HQGrid,
        HostSync,
        Length,
        Variation1,
        VariationName1 = Variation1 + 4,
        ImportRexFile = VariationName1 + 4,
        ParamCount
    };
    static constexpr int32_t kParameterCount = ParamCount;
    static constexpr int32_t kPublicCount = 12;
    static constexpr int32_t kVariations = 4;
    // Editing commands (setData ids).
    enum Command : int32_t {
        Randomize = 22,
        Revert = 23,
        Copy = 24,
        Paste = 25,
        EditEvent = 26,
        Display = 27,
        Position = 28,
        SoundingEvent = 29,
    };

    struct VariationSet {
        RexVariation live[kVariations];
    };

    RexPlayer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~RexPlayer() override;
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void transportChanged(uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;

    // Audio-side observation.
    bool playing() const { return m_playing; }
    int32_t splitKey() const { return m_splitKey; }
    double loopLengthPlayed() const { return m_loopLength; }
    int32_t eventsPerPassPlayed() const { return m_perPass; }
    // Loading-side view of a live or stored variation.
    const RexVariation& liveVariation(int32_t i) const { return m_edit.live[i & 3]; }
    const RexVariation& storedVariation(int32_t i) const { return m_stored[i & 3]; }

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

protected:
    void handleQueuedEvent(int32_t time) override;

private:
    // Loading side.
    void publish();
    bool importRex(const char* path);
    RexPattern::Shape editShape();
    double editLoopLength();
    int32_t editVariation();

    // Audio side.
    void takeStreamValues();
    void takeVariations();
    void recount();
    const RexVariation& current() const { return m_set->live[m_current]; }
    bool playable() const { return m_perPass > 0 && m_loopLength > 0.0; }
    double hostPosition();
    void seek(double position);
    void schedule(int32_t cut);
    void start(int32_t key, uint8_t velocity);
    void stop();
    void serviceRequests();
    void sendToChildren(const uint8_t* bytes) { Z6MidiPart::handleMidiEvent(bytes, 0, false); }

    // Loading side.
    VariationSet m_edit;
    RexVariation m_stored[kVariations];
    RexVariation m_clipboard; // count 0: empty
    char m_names[kVariations][128] = {};
    int32_t m_randomizeCounter = 0;
    Random15 m_random;
    uint8_t m_display[RexPattern::kDisplayBytes] = {};
    std::atomic<double> m_barLengthShared{4.0};
    std::atomic<float> m_positionShown{-1.0f};
    std::atomic<int32_t> m_soundingShown{-1};
    int32_t m_answer = 0;
    float m_answerFloat = 0.0f;
    // Hand-over.
    std::unique_ptr<LatestValue<VariationSet>> m_live;
    std::atomic<int32_t> m_audition{-1}; // note to send, -1 none
    std::atomic<bool> m_stopRequest{false};
    // Audio side.
    const VariationSet* m_set = nullptr;
    int32_t m_current = 0;
    double m_loopLength = 4.0;
    int32_t m_perPass = 0;
    bool m_playing = false;
    int32_t m_next = -1;
    int32_t m_scheduled = -1; // the event last scheduled
    double m_position = 0.0;
    uint8_t m_keyVelocity = 100;
    int32_t m_transposition = 0;
    uint8_t m_lastNote = 255;
    uint8_t m_lastBend[12] = {};
    bool m_haveBend = false;
    int32_t m_keyOffset[128] = {};
    bool m_held[128] = {};
    int32_t m_heldCount = 0;
    bool m_sliceKeyDown[128] = {};
    bool m_hostRunning = false;
    bool m_clearMark = false;
    // Parameters as applied.
    bool m_latch = false;
    double m_speed = 1.0;
    int32_t m_splitKey = 48;
    float m_keytrack = 1.0f;
    bool m_retrigger = false;
    RexPattern::Shape m_shape;
    bool m_hostSync = false;
    int32_t m_lengthBars = 0;
    double m_barLength = 4.0;
    double m_beatsPerSample = 0.0;
    double m_samplesPerBeat = 0.0;
};

} // namespace Vesk::Z6
