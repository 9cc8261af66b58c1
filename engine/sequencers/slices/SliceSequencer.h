#pragma once
// The slice sequencer: twelve variations of a pattern of slice triggers for a loop cut into
// slices. Its child parts (a slice player) receive one slice note per trigger; the
// sequencer decides when each slice sounds and with which level, pitch, pan, filter, decay
// and direction. Keys of the base octave choose and start a variation, higher keys start
// and transpose it (or play slices directly); groove, quantize and the owner's accents
// shape the timing and level. An editor changes the variations through numbered commands,
// with undo, a randomizer, imports from loops and Standard MIDI Files and an export.
//
// Threads. The editor, the patch state and the idle work on the editing side: variations,
// stored copies, names, slice tags, undo and randomize histories and the display table.
// Playback, MIDI input and the host's parameters run on the audio thread with a copy of
// the variations of its own. Edited variations reach the audio thread whole through a
// lock-free hand-over (each carries a version, and the audio side takes those whose version
// moved); triggers recorded or deleted on the audio thread come back the same way and are
// taken over at the next idle or edit. Transport commands from the editing side are
// requests that the next block carries out.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/base/LatestValue.h"
#include "engine/core/modules/Z6MidiPartArp.h"
#include "engine/sequencers/common/PatternBank.h"
#include "engine/sequencers/common/PatternRows.h"
#include "engine/sequencers/common/PatternUndo.h"
#include "engine/sequencers/common/RandomizeSeries.h"
#include "engine/sequencers/common/TempoRates.h"
#include "engine/sequencers/common/TriggerHistory.h"
#include "engine/sequencers/models/EditedPatternUndoModel.h"
#include "engine/sequencers/slices/SlicePattern.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Vesk::Z6 {

class MidiFileReader;
class MidiFileWriter;
class SliceSequencer;

// Undo and redo of the edit variation, for an editor.
using SliceSequencerPatternModel = EditedPatternUndoModel<SliceSequencer>;

class SliceSequencer : public DeclaredModule<SliceSequencer, Z6MidiPartArp> {
public:
    enum Parameter : int32_t {
        Active,
        Latch,
        Speed,
        Sync,
        Keytrack,
        GrooveDepth,
        GrooveMode,
        HQDepth,
        HQGrid,
        Dummy1,
        Dummy2,
        ViewVari,
        ViewShift,
        ViewZoom,
        ViewKey,
        ViewParam,
        AutoGrid,
        KeyFollow,
        PosFollow,
        EditTool,
        RandParamDepth,
        RandParamReorder,
        RandParamLev,
        RandParamPit,
        RandParamFil,
        RandParamDec,
        RandParamPan,
        RandParamRev,
        NoteRange,
        Variation1,
        SliceTags = Variation1 + 12,
        VariationName1,
        ImportRexFile = VariationName1 + 12,
        ResetNonSaveable,
        ParamCount
    };
    static constexpr int32_t kParameterCount = ParamCount;
    static constexpr int32_t kPublicCount = 9;
    static constexpr int32_t kVariations = 12;
    static constexpr int32_t kBaseKey = 36;

    // Data ids besides the parameter slots.
    enum DataId : int32_t {
        RevertId = 0,
        ImportMidiId = 57,
        ImportMidiAllId = 58,
        ImportTwoChannelId = 59,
        ImportPathId = 60,
        ImportPathAllId = 61,
        ParameterListId = 62,
        RecordId = 63,
        PlayId = 64,
        StopId = 65,
        TransportId = 66,
        TriggerValueId = 67,
        UntriggerId = 68,
        RandomizeId = 69,
        RandomizeBackId = 70,
        RandomizeForwardId = 71,
        RandomizeStepsId = 72,
        CopyId = 73,
        PasteId = 74,
        ClearId = 75,
        EditId = 79,
        DisplayId = 80,
        PositionId = 81,
        FractionId = 82,
        PlayingEventId = 83,
        LoopRangeId = 85,
        FitZoomId = 86,
        ModelId = 87,
        ExportId = 88,
    };
    enum NoteRangeMode : int32_t { TriggerLoop = 0, TransposeLoop = 1, PlaySlices = 2 };
    static constexpr int32_t kSelfTrigger = 266;

    SliceSequencer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~SliceSequencer() override;
    static const Parameters& parameters();

    void setParameter(int32_t index, float value) override;
    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void transportChanged(uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    void idle() override;

    // Editing side.
    const SliceVariation& variation(int32_t i) const { return m_vars[clampVariation(i)]; }
    const SliceVariation& storedVariation(int32_t i) const { return m_stored[clampVariation(i)]; }
    int32_t editVariation() const;
    const uint8_t* sliceTags() const { return m_tags; }
    SliceSequencerPatternModel& patternModel() { return m_model; }
    void seedRandom(uint32_t seed) { m_editRandom.seed(seed); }

    // Shared state, readable from any thread.
    bool playing() const { return m_playing.load(std::memory_order_relaxed); }
    bool recording() const { return m_recording.load(std::memory_order_relaxed); }
    int32_t playingVariation() const { return m_current.load(std::memory_order_relaxed); }
    double position() const { return m_position.load(std::memory_order_relaxed); }

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

protected:
    void handleQueuedEvent(int32_t time) override;

private:
    friend class EditedPatternUndoModel<SliceSequencer>;
    friend struct PatternRows::Rows<SliceSequencer>;

    // The variations as handed to the audio thread, with the slice tags.
    struct Bank : PatternBank<SliceVariation, kVariations> {
        uint8_t tags[SliceVariation::kEvents] = {};
    };
    using Recorded = RecordedPattern<SliceVariation>;
    enum Request : uint32_t {
        RequestStop = 1u << 0,
        RequestPlay = 1u << 1,
        RequestUntrigger = 1u << 2,
        RequestZ6zz = 1u << 3,
        RequestTrigger = 1u << 4,
        RequestClearHeld = 1u << 5,
        RequestStopUnlessHost = 1u << 6,
        RequestRecordOn = 1u << 7,
        RequestRecordOff = 1u << 8,
        RequestPrepare = 1u << 9,
        RequestAudition = 1u << 10,
        RequestFollow = 1u << 11,
    };

    static int32_t clampVariation(int32_t i) { return i < 0 ? 0 : (i >= kVariations ? kVariations - 1 : i); }

    // ---- audio side ----
    void updateRates();
    void takeBank();
    void prelude();
    void noteOn(uint8_t raw, uint8_t velocity, const uint8_t* bytes, bool selfTrigger);
    void noteOff(uint8_t raw, const uint8_t* bytes, bool fromHost);
    void recordNote(uint8_t key, uint8_t velocity);
    void start();
    double startPosition(bool starting) const;
    void seek();
    void findNext();
    void schedule(int32_t cut);
    double effectiveTime(double t) const;
    float groove(double t);
    float accent();
    void sendSlice(const SliceEvent& e, int32_t velocity, float reverseLength);
    void stop();
    void follow();
    void reportLatch();
    void toOwner(int32_t tag, const void* data, int32_t length);
    void sendToChildren(const uint8_t* bytes) { Z6MidiPart::handleMidiEvent(bytes, 0, false); }
    SliceVariation& playVariation() { return m_play[m_current.load(std::memory_order_relaxed)]; }

    // ---- editing side ----
    void publish();
    void commit(int32_t variation);
    void takeRecorded();
    void beginUndo(int32_t variation);
    void pushUndo(int32_t variation);
    void editDone(int32_t variation);
    void rebuildDisplay();
    void fitZoom();
    float editGrid();
    int32_t viewParam();
    bool editEvent(const uint8_t* data, int32_t length);
    void setShownValue(SliceEvent& e, int32_t view, float value);
    float shownValue(const SliceEvent& e, int32_t view) const;
    void resetShown(SliceEvent& e, int32_t view, float level);
    void randomize();
    void randomizeStep(bool forward);
    bool canUndoEdited() const { return m_undo.canUndo(editVariation()); }
    bool canRedoEdited() const { return m_undo.canRedo(editVariation()); }
    void undoOrRedo(bool redo);
    bool importLoop(const char* path);
    bool importMidi(MidiFileReader& reader, int32_t variation, bool twoChannels, bool all);
    void copyOverAll(int32_t from);
    bool sliceAdded(const void* data, int32_t length);
    bool sliceDeleted(const void* data, int32_t length);
    bool sliceMoved(const void* data, int32_t length);
    void requestTrigger(int32_t variation, bool clearHeld);
    float defaultLevel();

    // ---- editing-side state ----
    SliceVariation m_vars[kVariations];
    SliceVariation m_stored[kVariations];
    uint32_t m_versions[kVariations] = {};
    SliceVariation m_clipboard;
    SliceVariation m_scratch;
    uint8_t m_tags[SliceVariation::kEvents] = {};
    char m_names[kVariations][128] = {};
    PatternUndo<SliceVariation, kVariations> m_undo;
    RandomizeSeries<SliceVariation> m_randomize{10};
    std::atomic<bool> m_randomizeSeries{false};
    int32_t m_randomizeCounter = 0;
    int32_t m_gesture = 0;
    int32_t m_selected = -1;
    float m_dragTime = 0.0f;
    int32_t m_dragSlice = 0;
    float m_previousValueX = 0.5f;
    std::vector<SliceParameterRecord> m_records;
    std::vector<SliceParameterRecord> m_recordAnswer;
    Random15 m_editRandom;
    std::unique_ptr<MidiFileWriter> m_writer;
    SliceSequencerPatternModel m_model;
    uint32_t m_recordedSeen = 0;
    std::vector<uint8_t> m_display;
    std::vector<uint8_t> m_transfer;
    float m_grooveDisplay[16] = {};
    int32_t m_intAnswer[7] = {};
    float m_floatAnswer[2] = {};
    uint8_t m_askedReset = 1;
    std::atomic<bool> m_displayDirty{true};
    std::atomic<bool> m_viewResetPending{false};
    std::atomic<bool> m_grooveStale{true};
    std::atomic<bool> m_dragging{false};

    // ---- hand-overs ----
    std::unique_ptr<LatestValue<Bank>> m_toAudio;
    std::unique_ptr<LatestValue<Recorded>> m_fromAudio;
    std::atomic<uint32_t> m_requests{0};
    std::atomic<int32_t> m_requestedVariation{-1};
    std::atomic<int32_t> m_requestedAudition{-1};
    std::atomic<bool> m_noticeTransport{false}, m_noticePattern{false}, m_noticeEvent{false};

    // ---- shared state ----
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_recording{false};
    std::atomic<int32_t> m_current{0};
    std::atomic<double> m_position{0.0};
    std::atomic<int32_t> m_playingEvent{-1};
    std::atomic<int32_t> m_latchState{0};
    std::atomic<int32_t> m_lastRelayed{-1};

    // ---- audio-side state ----
    SliceVariation m_play[kVariations];
    uint32_t m_playVersions[kVariations] = {};
    int32_t m_restart[kVariations] = {};
    int32_t m_end[kVariations] = {};
    uint8_t m_playTags[SliceVariation::kEvents] = {};
    bool m_active = true;
    bool m_latch = false;
    double m_speed = 1.0;
    int32_t m_sync = 0;
    float m_grooveDepth = 1.0f;
    int32_t m_grooveMode = 0;
    float m_quantizeDepth = 0.0f;
    float m_quantizeGrid = 0.25f;
    bool m_positionFollow = true;
    int32_t m_noteRange = TriggerLoop;
    bool m_playingAudio = false;
    double m_positionAudio = 0.0;
    int32_t m_next = -1;
    int32_t m_lastScheduled = -1;
    int32_t m_transposition = 0;
    int32_t m_keyOffset[128] = {};
    bool m_held[128] = {};
    int32_t m_heldCount = 0;
    bool m_hostStarted = false;
    bool m_clearMark = false;
    bool m_restartMark = false;
    bool m_stopPending = false;
    bool m_resync = false;
    bool m_insideNotify = false;
    bool m_feeding = false;
    bool m_armed = false;
    uint8_t m_keyVelocity = 100;
    TriggerHistory m_triggers;
    TempoRates m_rates;
    Random15 m_audioRandom;
    bool m_recordedDirty = false;
    uint32_t m_recordedSerial = 0;
};

} // namespace Vesk::Z6
