#pragma once
// The chord sequencer: the player holds keys, the module finds one current chord from them
// (recognised, built from one key of a scale, or recognised and moved into the scale),
// voices it in one of eight layouts with the inversion that moves least, and plays it
// through one of twelve chord patterns whose events are playing commands (strum, bass,
// arpeggio steps), so one pattern follows whatever chord is held. Keys 36..47 choose the
// pattern; keys from 48 up make the chord.
//
// Threads. The editor's models, the patch state and the idle work on the editing side: the
// patterns, their loaded copies, the undo and randomize histories and the exports. Playback,
// MIDI input and the host's parameters run on the audio thread with copies of the patterns
// of its own. Edited patterns reach the audio thread whole through a lock-free hand-over
// (each carries a version); the chord in play and the sounding chords of the pattern come
// back the same way; transport commands from the editing side are requests that the next
// block carries out.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/HeldNotes.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/base/LatestValue.h"
#include "engine/core/modules/Z6MidiPartArp.h"
#include "engine/sequencers/chords/ChordPattern.h"
#include "engine/sequencers/chords/ChordRandomize.h"
#include "engine/sequencers/chords/ChordVocabulary.h"
#include "engine/sequencers/common/PatternBank.h"
#include "engine/sequencers/common/PatternRows.h"
#include "engine/sequencers/common/PatternUndo.h"
#include "engine/sequencers/common/RandomizeSeries.h"
#include "engine/sequencers/common/TempoRates.h"
#include "engine/sequencers/models/SequencerDataModels.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Vesk::Z6 {

class MidiFileWriter;
class ChordProcessor;

class ChordSeqPatternModel : public AbstractPatternDataModel,
                             public EditStateBufferingDataModel,
                             public NewUndoableSequencerDataModel,
                             public RandomizableSequencerDataModel,
                             public MacroActionSequencerDataModel {
public:
    explicit ChordSeqPatternModel(ChordProcessor* module);
    ~ChordSeqPatternModel() override;

    int64_t addListener(ModelListenerCallback callback, void* userData) override;
    void removeListener(ModelListenerCallback callback, void* userData) override;
    void contentsChanged() override;
    void positionChanged() override;
    int32_t rowCount() override;
    PatternRowInfo rowInfo(int32_t row) override;
    int32_t cellCount(int32_t row) override;
    int32_t valueColumn(int32_t kind) override;
    PatternCell cell(int32_t row, int32_t index) override;
    PatternCell playCell(int32_t row) override;
    PatternNoteList activeNotes() override;
    int32_t currentPattern() override;
    int32_t setCellValue(int32_t row, int32_t index, int32_t column, float value) override;
    bool setCellFlag(int32_t row, int32_t index, int32_t kind, bool on) override;
    int32_t setCellLength(int32_t row, int32_t index, float length) override;
    int32_t setCellStart(int32_t row, int32_t index, float start) override;
    int32_t moveCell(int32_t row, int32_t index, float start, bool keep, float style) override;
    int32_t deleteCell(int32_t row, int32_t index) override;
    int32_t insertCell(int32_t row, float start, float style) override;
    void editCommand(int32_t command) override;
    void setLoopStart(float position) override;
    void setLoopEnd(float position) override;
    void auditionNoteOn(int32_t) override {}
    void auditionNoteOff(int32_t) override {}
    float playFraction() override;
    std::vector<float> loopRange() override;

    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;

    void randomize() override;
    void randomizeBack() override;
    void randomizeForward() override;
    std::vector<RandomizeField> randomizeFields() override;
    void setRandomizeField(int32_t index, float value) override;
    int32_t randomizeSteps(bool forward) override;

    std::vector<MacroEntry> macroActions() override;
    void performMacro(int32_t index, float bar) override;
    void revertToImported() override;

    // The key a playing style writes (0 bass, 1 and 2 arpeggio orders, 3 and 4 strums).
    static uint8_t keyOfStyle(int32_t style);
    // The playing style of a key as the editor's value column (-1 for none).
    static int32_t styleOfKey(int32_t key);
    void restartRandomizeHistory();

private:
    ChordPatternBlock& pattern();
    void prepareUndo();
    void pushUndo();
    void refresh();
    void rebuild();
    void takeOver(const ChordPatternBlock& state);

    ChordProcessor* m_module;
    ModelListenerList m_listeners;
    bool m_contentsStale = true;
    bool m_positionStale = true;
    std::vector<PatternCell> m_cells;
    PatternRowInfo m_row;
    PatternNoteList m_active;
    int32_t m_gesture = 0;
    PatternUndo<ChordPatternBlock, 12> m_undo;
    RandomizeSeries<ChordPatternBlock> m_randomize{30};
};

class ChordSeqMultiPatternModel : public AbstractMultiPatternModel,
                                  public MidiIOMultiPatternModel {
public:
    explicit ChordSeqMultiPatternModel(ChordProcessor* module) : m_module(module) {}
    virtual ~ChordSeqMultiPatternModel() = default;

    int64_t addListener(ModelListenerCallback callback, void* userData) override;
    void removeListener(ModelListenerCallback callback, void* userData) override;
    void selectionChanged() override;
    void bankChanged() override;
    const int32_t* activePatterns(int32_t* count) override;
    int32_t currentPattern() override;
    const char* patternName(int32_t index) override;
    void selectPattern(int32_t index, int32_t flags) override;
    void releasePattern() override;
    void copyPattern(int32_t index) override;
    void pastePattern(int32_t index) override;
    void clearPattern(int32_t index) override;

    void importMidiData(int32_t, const uint8_t*, int32_t) override {}
    void setEventList(const uint8_t*, int32_t) override {}
    void importMidiFile(int32_t, const char*) override {}
    void reserved3() override {}
    const uint8_t* exportMidi(int32_t pattern, int32_t* length) override;
    const uint8_t* exportEventList(int32_t, int32_t* length) override;

private:
    ChordProcessor* m_module;
    ModelListenerList m_listeners;
    int32_t m_active = 0;
};

class ChordProcessor : public DeclaredModule<ChordProcessor, Z6MidiPartArp> {
public:
    enum Parameter : int32_t {
        Active,
        Latch,
        Speed,
        Sync,
        ChordMode,
        Scale,
        Root,
        Add76,
        Add9,
        ChordLayout,
        Transpose,
        Mode,
        ChordTime,
        GrooveMode,
        GrooveDepth,
        HumanizeDepth,
        HumanizeMode,
        CorrectMode,
        BassLimit,
        AutoInversion,
        Dummy1,
        Dummy2,
        Phrase1,
        RandDepth = Phrase1 + 12,
        RandParamReorder,
        RandParamVelo,
        RandParamType,
        Grid,
        ParamCount
    };
    static constexpr int32_t kParameterCount = ParamCount;
    static constexpr int32_t kPublicCount = 20;
    static constexpr int32_t kPatterns = 12;
    static constexpr int32_t kLowKey = ChordVocabulary::kLowKey;
    enum DataId : int32_t {
        EditorBlockId = 40,
        ChordNameId = 41,
        KeySpreadId = 42,
        ImportId = 43,
        PlayId = 44,
        StopId = 45,
        TransportId = 46,
        PositionId = 47,
        PatternModelId = 48,
        BankModelId = 49,
        PatternNameId = 50,
    };
    enum ChordModeKind : int32_t { Detect = 0, Create = 1, DetectCorrect = 2 };
    enum CorrectKind : int32_t { Kept = 0, Choked = 1, Retuned = 2 };

    // The chord in play as the editing side sees it.
    struct ChordView {
        char name[16] = " ";
        int32_t root = -1;
        int32_t type = -1;
        int32_t voiceCount = 0;
        uint8_t voiceNotes[10] = {};
        int32_t sounding[10] = {};
        float velocityMaximum = 0.0f;
        float humanize = 0.0f;
    };

    ChordProcessor(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~ChordProcessor() override;
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void transportChanged(uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    void idle() override;

    // Editing side.
    ChordPatternBlock& editPattern(int32_t i) { return m_patterns[clampPattern(i)]; }
    const ChordPatternBlock& loadedPattern(int32_t i) const { return m_loaded[clampPattern(i)]; }
    void commit(int32_t pattern);
    ChordSeqPatternModel& patternModel() { return *m_model; }
    ChordSeqMultiPatternModel& bankModel() { return *m_bank; }
    ChordSeqRandomize& randomizer() { return m_randomizer; }
    ChordView chordView();
    // The pattern rendered on the chord in play as a Standard MIDI File (null when empty).
    const uint8_t* exportMidi(int32_t pattern, int32_t* length);

    // Shared state.
    bool running() const { return m_running.load(std::memory_order_relaxed); }
    int32_t currentPattern() const { return m_current.load(std::memory_order_relaxed); }
    double position() const { return m_position.load(std::memory_order_relaxed); }
    double speedFactor() const { return m_speedShared.load(std::memory_order_relaxed); }
    std::vector<int32_t> highlight();

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

protected:
    void handleQueuedEvent(int32_t time) override;

private:
    friend class ChordSeqPatternModel;
    friend struct PatternRows::Rows<ChordProcessor>;
    friend class ChordSeqMultiPatternModel;

    using Bank = PatternBank<ChordPatternBlock, kPatterns>;
    struct Highlight {
        int32_t count = 0;
        int16_t ordinals[ChordPatternBlock::kEvents] = {};
    };
    enum Request : uint32_t {
        RequestPlay = 1u << 0,
        RequestStop = 1u << 1,
        RequestPrepare = 1u << 2,
        RequestZ6zz = 1u << 3
    };
    // The pattern's note-offs travel under their own tag: a resync cancels the note-ons still
    // to come, never the end of a command that already sounds.
    enum Tag : int32_t { TagChord = 0, TagPattern = 1, TagPatternEnd = 2, TagDelayed = 3, TagChordChange = 4 };

    static int32_t clampPattern(int32_t i) { return i < 0 ? 0 : (i >= kPatterns ? kPatterns - 1 : i); }

    // ---- audio side: parameters, keys and the sequence ----
    // A change of how chords are voiced: the chord in play is voiced again at the next event.
    void reevaluate();
    void updateRates();
    void takeBank();
    void indexEnds(int32_t pattern);
    void blockHook();
    // Renders frames of the block from sample `from` on and moves the counters that run in
    // samples (the release grace among them) by as many.
    void renderSpan(float** inputs, float** outputs, int32_t from, int32_t frames, uint32_t* flags, int32_t offset);
    void noteOn(uint8_t key, uint8_t velocity);
    void noteOff(uint8_t key);
    void findChord(bool reuse);
    void play(int32_t cut);
    void startKeyDown();
    void startSequence(int32_t cut);
    void reportPlayState();
    double startPosition(bool withLoopStart) const;
    void resync(int32_t cut);
    void schedule(int32_t index, int32_t cut);
    float groove(double t);
    void stop();
    void keyTiming();
    void computeDelays();
    void publishChord();
    void publishHighlight();
    void toOwner(int32_t tag, const void* data, int32_t length);
    ChordPatternBlock& playPattern() { return m_play[m_current.load(std::memory_order_relaxed)]; }
    void sendToChildren(const uint8_t* bytes) { Z6MidiPart::handleMidiEvent(bytes, 0, false); }

    // ---- audio side: voicing and commands ----
    void playChord(int32_t cut);
    void releaseChord();
    void correctHeldNotes();
    void performCommand(int32_t command, int32_t velocity, int32_t strum, int32_t cut);
    void releaseCommand(int32_t command);
    void resetArpeggio();
    void playNote(int32_t command, int32_t note, int32_t velocity, int32_t at, int32_t delay);
    void recordNote(int32_t command, int32_t note);
    void sendNote(int32_t note, int32_t velocity);
    void sendNoteOff(int32_t note);
    int32_t humanizedVelocity(float v);
    int32_t inversionCost(int32_t a, int32_t b) const;
    void strum(int32_t command, int32_t first, int32_t last, bool down, int32_t strumType, int32_t velocity,
               int32_t cut);

    // ---- editing side ----
    bool setPattern(int32_t i, const void* data, int32_t length);
    bool importMidi(const uint8_t* bytes, int32_t length);

    // ---- editing-side state ----
    ChordPatternBlock m_patterns[kPatterns];
    ChordPatternBlock m_loaded[kPatterns];
    uint32_t m_versions[kPatterns] = {};
    ChordPatternBlock m_copyBuffer;
    ChordPatternBlock m_dragBackup;
    std::vector<ChordNote> m_barClipboard;
    uint8_t m_editorBlock[64] = {};
    std::unique_ptr<MidiFileWriter> m_writer;
    ChordSeqRandomize m_randomizer;
    std::unique_ptr<ChordSeqPatternModel> m_model;
    std::unique_ptr<ChordSeqMultiPatternModel> m_bank;
    std::vector<uint8_t> m_transfer;
    char m_patternName[16] = "Pattern 1";
    char m_spreadText[64] = "0 ms";
    ChordView m_viewAnswer;
    int32_t m_intAnswer[7] = {};
    float m_floatAnswer = 0.0f;
    Random15 m_exportRandom;

    // ---- hand-overs ----
    std::unique_ptr<LatestValue<Bank>> m_toAudio;
    std::unique_ptr<LatestValue<ChordView>> m_chordOut;
    std::unique_ptr<LatestValue<Highlight>> m_highlightOut;
    std::atomic<uint32_t> m_requests{0};
    std::atomic<int32_t> m_pendingPress{-1};
    std::atomic<int32_t> m_pendingRelease{-1};
    std::atomic<bool> m_pressFromEditor{false};
    std::atomic<int32_t> m_scaleEcho{0};
    std::atomic<bool> m_noticeTransport{false}, m_noticeChord{false}, m_noticePattern{false};
    std::atomic<bool> m_noticeHighlight{false}, m_noticeBank{false};

    // ---- shared state ----
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_keyDownShared{false};
    std::atomic<int32_t> m_current{0};
    std::atomic<double> m_position{0.0};
    std::atomic<double> m_speedShared{1.0};
    std::atomic<int32_t> m_playState{0};
    std::atomic<int32_t> m_lastPressed{0};
    std::atomic<int32_t> m_keySpread{0};
    std::atomic<bool> m_editorStart{false};
    std::atomic<double> m_samplesPerBeatShared{24000.0};
    std::atomic<double> m_sampleRateShared{48000.0};

    // ---- audio-side state ----
    ChordPatternBlock m_play[kPatterns];
    uint32_t m_playVersions[kPatterns] = {};
    // Per event of each playing pattern: the index of the note-off that ends it, or -1.
    int16_t m_endOf[kPatterns][ChordPatternBlock::kEvents];
    HeldNotes m_held;
    uint8_t m_heldAs[128] = {};
    ChordState m_chord{-1, -1, 0};
    ChordState m_created{-1, -1, 0};
    int32_t m_lastCreateKey = -1;
    bool m_active = true;
    bool m_latch = false;
    double m_speed = 1.0;
    int32_t m_sync = 0;
    int32_t m_chordMode = Detect;
    ChordVocabulary::Scale m_scale;
    int32_t m_add76 = 0, m_add9 = 0;
    int32_t m_layout = 0;
    int32_t m_transpose = 24;
    bool m_sequencing = false;
    float m_strumStep = 0.002f;
    int32_t m_grooveMode = 0;
    float m_grooveDepth = 1.0f;
    float m_humanizeDepth = 0.3f;
    int32_t m_humanizeMode = 0;
    float m_velocityHumanize = 0.0f;
    float m_timingHumanize = 0.0f;
    int32_t m_correctMode = Choked;
    int32_t m_bassLimit = 29;
    bool m_autoInversion = true;
    bool m_keyDown = false;
    double m_positionAudio = 0.0;
    int32_t m_lastScheduled = -1;
    int32_t m_releaseCounter = -1;
    bool m_playSent = false;
    bool m_reevaluate = false;
    bool m_resyncRequested = false;
    bool m_fromEditorPress = false;
    bool m_chordChangePending = false;
    int32_t m_velocityMaximum = 0;
    bool m_velocityStale = false;
    uint8_t m_lastVelocity = 100;
    int32_t m_memoryCounter = -1;
    int32_t m_forgetCounter = -1;
    int32_t m_timingCounter = 5001;
    int32_t m_burstPresses = 0;
    int32_t m_ring[3] = {};
    int32_t m_ringNext = 0;
    int32_t m_runningDelay = 0;
    int32_t m_stoppedDelay = 0;
    TempoRates m_rates;
    Random15 m_audioRandom;
    // Voicing and commands.
    int32_t m_sounding[10] = {};
    int32_t m_remembered[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    uint8_t m_voiceNote[10] = {};
    uint8_t m_voiceVelocity[10] = {};
    int32_t m_voices = 0;
    int32_t m_commandNotes[ChordPattern::kCommands][10];
    // Which scheduled note-on each command last played: a pattern note-off ends the command
    // only when it belongs to that note-on, so one left from before a resync cannot cut the
    // command played again since.
    uint16_t m_scheduleSerial = 0;
    uint16_t m_commandSerial[ChordPattern::kCommands] = {};
    int32_t m_voiceMarks[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t m_lastDelayedCommand = -1;
    int32_t m_pointer = 0;
    int8_t m_order[4] = {};
    int32_t m_counterA = 0, m_counterB = 0, m_counterC = 0;
    int32_t m_direction = 0;
    int32_t m_octave = 0;
    Highlight m_highlight;
};

} // namespace Vesk::Z6
