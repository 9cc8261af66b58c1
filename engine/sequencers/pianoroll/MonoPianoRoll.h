#pragma once
// The monophonic piano-roll sequencer: twelve patterns of up to 64 notes, each started by
// a key of the trigger octave (keys 36..47), played in time with the host from its song
// position, and sent with per-note velocity, pan, filter, decay and glide to the parts
// below. Keys above the trigger octave transpose the pattern or play through; live notes
// can be recorded into it; an editor changes the patterns through numbered commands, with
// undo, a randomizer and Standard MIDI File exchange.
//
// Threads. The editor, the patch state and the module's idle work on the editing side: the
// patterns, names, imported copies, undo and randomize histories and the view. Playback,
// MIDI input and the host's parameters run on the audio thread with a copy of the patterns
// of its own. Edited patterns reach the audio thread whole through a lock-free hand-over
// (each pattern carries a version, and the audio side takes the patterns whose version
// moved); notes recorded on the audio thread come back the same way and are taken over at
// the next idle. Playback commands from the editing side (play, stop, pattern triggers,
// auditions) are requests that the next block carries out.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/HeldNotes.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/base/LatestValue.h"
#include "engine/core/modules/Z6MidiPartArp.h"
#include "engine/sequencers/common/PhraseNoteRecord.h"
#include "engine/sequencers/common/PatternBank.h"
#include "engine/sequencers/common/PatternRows.h"
#include "engine/sequencers/common/PatternUndo.h"
#include "engine/sequencers/common/RandomizeSeries.h"
#include "engine/sequencers/common/TempoRates.h"
#include "engine/sequencers/common/TriggerHistory.h"
#include "engine/sequencers/models/EditedPatternUndoModel.h"
#include "engine/sequencers/pianoroll/PianoRollPattern.h"
#include "engine/sequencers/pianoroll/PianoRollRandomizer.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Vesk::Z6 {

class MidiFileReader;
class MidiFileWriter;
class MonoPianoRoll;

// Undo and redo of the edited pattern, for an editor.
using MonoPianoRollPatternModel = EditedPatternUndoModel<MonoPianoRoll>;

class MonoPianoRoll : public DeclaredModule<MonoPianoRoll, Z6MidiPartArp> {
public:
    enum Parameter : int32_t {
        Active,
        Latch,
        Speed,
        Sync,
        GrooveDepth,
        GrooveMode,
        HumanizeVelo,
        HumanizeTime,
        Scale,
        Dummy1,
        Dummy2,
        Grid,
        KeyFollow,
        PosFollow,
        ViewPhrase,
        ViewKey,
        ViewBar,
        ViewPage,
        NoteRange,
        EditTool,
        RandDepth,
        RandParamReorder,
        RandParamLev,
        RandParamFilter,
        RandParamDecay,
        RandParamPan,
        RandParamGlide,
        Phrase1,
        PhraseName1 = Phrase1 + 12,
        FillMode1 = PhraseName1 + 12,
        ResetNonSaveable = FillMode1 + 12,
        ParamCount
    };
    static constexpr int32_t kParameterCount = ParamCount;
    static constexpr int32_t kPublicCount = 9;
    static constexpr int32_t kPatterns = PianoRoll::kPatterns;
    static constexpr int32_t kBaseNote = 36;

    // Data ids besides the parameter slots.
    enum DataId : int32_t {
        ImportId = 65,
        ImportAllId = 66,
        ImportPathId = 67,
        ImportPathAllId = 68,
        ImportAllAltId = 70,
        NoteRecordsId = 71,
        RecordId = 72,
        PlayId = 73,
        StopId = 74,
        TransportId = 75,
        TriggerId = 76,
        ReleaseId = 77,
        EditCommandId = 78,
        ViewBlockId = 79,
        PositionId = 80,
        SelectedId = 81,
        LastEditedId = 83,
        ExportId = 85,
        FractionId = 86,
        LoopEndId = 88,
        LoopStartId = 89,
        ResetPatternsId = 90,
        SoundingId = 91,
        RandomizeStepsId = 92,
        ModelId = 93,
    };
    enum NoteRangeMode : int32_t { TriggerPhrase = 0, TransposePhrase = 1, PlayNotes = 2 };
    enum ViewPageKind : int32_t { PageVelocity = 0, PageFilter = 1, PageDecay = 2, PagePan = 3, PageGlide = 4 };
    static constexpr int32_t kViewBlockSize = 98332;

    MonoPianoRoll(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~MonoPianoRoll() override;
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
    const PianoRollPattern& pattern(int32_t i) const { return m_patterns[clampPattern(i)]; }
    const PianoRollPattern& importedCopy(int32_t i) const { return m_imported[clampPattern(i)]; }
    int32_t editedPattern() const;
    const UndoHistory& undoHistory(int32_t i) const { return m_undo.history(clampPattern(i)); }
    const RandomizeHistory& randomizeHistory() const { return m_randomize.history(); }
    MonoPianoRollPatternModel& patternModel() { return m_model; }
    bool randomizeRunning() const { return m_randomizeStarted.load(std::memory_order_relaxed); }
    // Seeds the randomizer's generator (tests).
    void seedRandom(uint32_t seed) { m_editRandom.seed(seed); }

    // Shared state, readable from any thread.
    bool playing() const { return m_playing.load(std::memory_order_relaxed); }
    bool recording() const { return m_recording.load(std::memory_order_relaxed); }
    int32_t currentPattern() const { return m_current.load(std::memory_order_relaxed); }
    double position() const { return m_position.load(std::memory_order_relaxed); }
    int32_t transposition() const { return m_transposition.load(std::memory_order_relaxed); }

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

protected:
    void handleQueuedEvent(int32_t time) override;

private:
    friend class EditedPatternUndoModel<MonoPianoRoll>;
    friend struct PatternRows::Rows<MonoPianoRoll>;

    using Bank = PatternBank<PianoRollPattern, kPatterns>;
    using Recorded = RecordedPattern<PianoRollPattern>;
    // Requests from the editing side, carried out at the next block.
    enum Request : uint32_t {
        RequestStop = 1u << 0,
        RequestReset = 1u << 1,
        RequestPlay = 1u << 2,
        RequestTrigger = 1u << 3,
        RequestRelease = 1u << 4,
        RequestAudition = 1u << 5,
        RequestAuditionRelease = 1u << 6,
        RequestRecordOn = 1u << 7,
        RequestRecordOff = 1u << 8,
        RequestZ6zz = 1u << 9,
        RequestClearHeld = 1u << 10,
        RequestTransposeZero = 1u << 11,
    };

    static int32_t clampPattern(int32_t i) { return i < 0 ? 0 : (i >= kPatterns ? kPatterns - 1 : i); }

    // ---- audio side ----
    void takeEditedPatterns();
    void runRequests();
    void updateRates();
    void noteOnIn(uint8_t key, uint8_t velocity, bool tied);
    void noteOffIn(uint8_t key, const uint8_t* bytes, bool fromHost);
    void recordNoteOn(uint8_t key, uint8_t velocity);
    void recordNoteOff(uint8_t key);
    void extendRecordedNote();
    void recordedChanged();
    double startPosition(bool restart, bool tied) const;
    void relocate();
    void schedule(int32_t index);
    void stop();
    float groove(double t);
    int32_t scaleMap(int32_t note) const;
    void sendToChildren(const uint8_t* bytes) { Z6MidiPart::handleMidiEvent(bytes, 0, false); }
    void sendNoteOff(int32_t key, int32_t velocity);
    void toOwner(int32_t tag, const void* data, int32_t length);
    void setTransport(int32_t index, int32_t value);
    PianoRollPattern& playPattern() { return m_play[m_current.load(std::memory_order_relaxed)]; }

    // ---- editing side ----
    void commit(int32_t pattern);
    void publish();
    void takeRecorded();
    void beginUndo(int32_t pattern);
    void pushUndo(int32_t pattern, bool keepSeries = false);
    void endRandomizeSeries() { m_randomizeStarted.store(false, std::memory_order_relaxed); }
    void markView() { m_viewDirty.store(true, std::memory_order_relaxed); }
    void rebuildView();
    float editGrid() const;
    int32_t viewPage() const;
    bool editCommand(const uint8_t* data, int32_t length);
    void laneDrag(int32_t a1, int32_t a2, int32_t a3);
    void macro(int32_t index);
    void randomize();
    void randomizeStep(bool forward);
    bool setPatternName(int32_t pattern, const void* data, int32_t length);
    bool setLoop(bool end, const void* data, int32_t length);
    bool resetPatterns(const void* data, int32_t length);
    bool importMidi(MidiFileReader& reader, bool all);
    bool canUndoEdited() const { return m_undo.canUndo(editedPattern()); }
    bool canRedoEdited() const { return m_undo.canRedo(editedPattern()); }
    void undoOrRedo(bool redo);
    void viewReset();

    // ---- editing-side state ----
    PianoRollPattern m_patterns[kPatterns];
    PianoRollPattern m_imported[kPatterns];
    uint32_t m_versions[kPatterns] = {};
    char m_names[kPatterns][PianoRoll::kNameSize] = {};
    PianoRollPattern m_copyBuffer;
    PianoRollPattern m_dragBackup;
    PianoRollPattern m_transfer;
    std::vector<uint8_t> m_view;
    std::vector<PhraseNoteRecord> m_storedRecords;
    std::vector<PhraseNoteRecord> m_recordAnswer;
    PatternUndo<PianoRollPattern, kPatterns> m_undo;
    RandomizeSeries<PianoRollPattern> m_randomize{10};
    std::atomic<bool> m_randomizeStarted{false};
    int32_t m_gesture = 0;
    int32_t m_selected = -1;
    int32_t m_lastEdited = -1;
    std::atomic<bool> m_dragging{false};
    bool m_restoreSuppressed = false;
    int32_t m_previousLaneValue = 50;
    PianoRollRandomizer m_randomizer;
    Random15 m_editRandom{Random15::seedFor(0x4D505245u)}; // 'MPRE'
    std::unique_ptr<MidiFileWriter> m_writer;
    MonoPianoRollPatternModel m_model;
    uint32_t m_recordedSerialSeen = 0;
    std::atomic<bool> m_viewDirty{true};
    std::atomic<bool> m_viewResetPending{false};
    std::atomic<bool> m_grooveStale{true};
    int32_t m_keyRange = 127;
    float m_grooveDisplay[16] = {};
    // Answers of the get ids (each valid until the next request of the same id).
    int32_t m_transportAnswer[7] = {};
    int32_t m_intAnswer[2] = {};
    float m_floatAnswer = 0.0f;
    int32_t m_patternAnswer = 0;
    int32_t m_cadsAnswer = 0;
    int32_t m_keyRangeAnswer = 127;
    int32_t m_constantOne = 1;
    float m_beatAnswer = 0.0f;

    // ---- hand-overs ----
    std::unique_ptr<LatestValue<Bank>> m_toAudio;
    std::unique_ptr<LatestValue<Recorded>> m_fromAudio;
    std::atomic<uint32_t> m_requests{0};
    std::atomic<int32_t> m_requestedPattern{-1};
    std::atomic<int32_t> m_requestedAudition{-1};
    std::atomic<bool> m_noticeTransport{false}, m_noticePattern{false}, m_noticeEvent{false};

    // ---- shared state ----
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_recording{false};
    std::atomic<int32_t> m_current{0};
    std::atomic<double> m_position{0.0};
    std::atomic<int32_t> m_transposition{0};
    std::atomic<int32_t> m_soundingEvent{-1}, m_soundingNote{-1};
    std::atomic<int32_t> m_transport[7];
    std::atomic<float> m_grid{0.25f};
    std::atomic<int32_t> m_scaleKind{0}, m_scaleRoot{0};
    std::atomic<int32_t> m_ownerScaleIndex{-1};

    // ---- audio-side state ----
    PianoRollPattern m_play[kPatterns];
    uint32_t m_playVersions[kPatterns] = {};
    int32_t m_firstLoop[kPatterns] = {};
    bool m_active = true;
    bool m_latch = false;
    float m_speed = 1.0f;
    int32_t m_sync = 0;
    float m_grooveDepth = 1.0f;
    int32_t m_grooveMode = 0;
    float m_humanize = 0.0f;
    int32_t m_noteRange = TriggerPhrase;
    bool m_keyFollow = true;
    bool m_positionFollow = true;
    int32_t m_nextEvent = 0;
    bool m_startedWithoutKey = false;
    bool m_stopPending = false;
    bool m_waiting = false;
    bool m_longNote = false;
    bool m_noWrap = false;
    bool m_stopCameWithKeys = false;
    bool m_insidePlaySend = false;
    bool m_relocatePending = false;
    int32_t m_triggerVelocity = 100;
    int32_t m_lastTriggered = -1;
    int32_t m_lastAudition = -1;
    HeldNotes m_heldKeys;
    HeldNotes m_soundingNotes;
    int32_t m_soundingTags[128] = {};
    TriggerHistory m_triggers;
    TempoRates m_rates;
    double m_secondsPerSample = 1.0 / 44100.0;
    double m_positionAudio = 0.0;
    bool m_playingAudio = false;
    // Recording.
    int32_t m_openRecorded = -1;
    int32_t m_openRecordedKey = -1;
    int32_t m_heldRecordedKeys = 0;
    bool m_triggerKeyHeld = false;
    int32_t m_playedThroughKey = -1;
    bool m_recordedDirty = false;
    uint32_t m_recordedSerial = 0;
    float m_lastPan = 0.5f;
    bool m_feedingQueued = false;                           // a queued trigger or release runs through the MIDI input
    Random15 m_audioRandom{Random15::seedFor(0x4D505241u)}; // 'MPRA'; restarted at prepare
};

} // namespace Vesk::Z6
