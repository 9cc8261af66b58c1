#pragma once
// The polyphonic phrase sequencer: twelve phrases of up to 1024 notes, each selected and
// started by a key of the trigger octave (keys 36..47) and transposed by higher keys, played
// in time with the host and sent with per-note level, pan, cutoff and decay to the parts
// below. It shapes velocities (dynamics, offset, accents, humanize), applies groove, note
// repeat and a maximum note length, bends notes into a major or minor scale, plays one-shot
// fills and records live notes into the phrase. An editor reaches its patterns through the
// pattern model and the pattern bank it hands out.
//
// Threads. The patch state, the pattern model, the bank and idle work on the editing side
// with the patterns, names, imported copies and histories. Playback, MIDI input and the
// host's parameters run on the audio thread with a copy of the patterns of its own. Edited
// patterns reach the audio thread whole through a lock-free hand-over (each pattern carries
// a version; the audio side takes the ones whose version moved and re-locates when the
// playing one changed); recorded notes come back the same way and are taken over at idle.
// Playback commands from the editing side are requests carried out by the next block.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/HeldNotes.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/base/LatestValue.h"
#include "engine/core/modules/Z6MidiPartArp.h"
#include "engine/sequencers/common/PatternBank.h"
#include "engine/sequencers/common/PatternRows.h"
#include "engine/sequencers/common/TempoRates.h"
#include "engine/sequencers/common/TriggerHistory.h"
#include "engine/sequencers/phrase/PhrasePattern.h"
#include "engine/sequencers/phrase/PolyPhraseRandomize.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Vesk::Z6 {

class MidiFileReader;
class MidiFileWriter;
class PolyPhraseSeqPatternModel;
class PolyPhraseSeqMultiPatternModel;

class PolyPhraseSeq : public DeclaredModule<PolyPhraseSeq, Z6MidiPartArp> {
    struct Bank;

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
        NoteRange,
        RandDepth,
        RandParamReorder,
        RandParamLev,
        RandParamFilter,
        RandParamDecay,
        RandParamPan,
        Phrase1,
        PhraseName1 = Phrase1 + 12,
        FillMode1 = PhraseName1 + 12,
        MaxNoteLength = FillMode1 + 12,
        NoteRepeat,
        NoteRepeatMode,
        NoteRepeatModeDepth,
        VeloOffset,
        Dynamics,
        Accentuate,
        AccentuateMode,
        ParamCount
    };
    static constexpr int32_t kParameterCount = ParamCount;
    static constexpr int32_t kPublicCount = 9;
    static constexpr int32_t kPatterns = Phrase::kPatterns;
    static constexpr int32_t kBaseNote = 36;

    enum DataId : int32_t {
        RecordId = 65,
        PlayId = 66,
        StopId = 67,
        TransportId = 68,
        PositionId = 69,
        FractionId = 75,
        SoundingId = 78,
        ModelId = 80,
        BankId = 81,
        NameDisplayId = 82,
        RootNameId = 83,
        KeyTableId = 84,
        TransposingKeyId = 85,
        TotalSizeId = 86,
    };
    enum NoteRangeMode : int32_t { TriggerPhrase = 0, TransposePhrase = 1, PlayNotes = 2 };
    enum FillMode : int32_t { FillOff = 0, FillAuto = 1, FillWhileHeld = 2 };
    enum RepeatMode : int32_t { RepeatEqual, RepeatDecrease, RepeatIncrease, RepeatAltOn, RepeatAltOff };
    static constexpr int32_t kMaxActiveNotes = 16;

    // The large buffers: the phrases of both sides, their imported copies, the hand-over to
    // the audio thread and the bank it starts from (about 2.8 MB). Blocks that large are
    // mapped afresh whenever they are allocated, which costs more than building the rest of
    // a sequencer; one built in the place of another (a fuzz run) can take over the buffers
    // the other left.
    struct Buffers {
        std::unique_ptr<PhrasePattern[]> patterns, imported, play;
        std::unique_ptr<Bank> initial;
        std::unique_ptr<LatestValue<Bank>> toAudio;
    };

    PolyPhraseSeq(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    // Takes over the buffers given (allocating those missing) and fills them as a new
    // sequencer's: it is the same as one built without them. The starting bank, used only
    // here, is left in buffers.
    PolyPhraseSeq(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo, Buffers&& buffers);
    ~PolyPhraseSeq() override;
    // When this sequencer is destroyed, its buffers go to keeper (which outlives it) instead
    // of being freed.
    void leaveBuffersTo(Buffers* keeper) { m_keeper = keeper; }
    static const Parameters& parameters();

    void setParameter(int32_t index, float value) override;
    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void transportChanged(uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    void idle() override;

    PolyPhraseSeqPatternModel& patternModel() { return *m_model; }
    PolyPhraseSeqMultiPatternModel& bank() { return *m_bank; }
    PolyPhraseRandomize& randomizer() { return m_randomizer; }

    // Editing side: the patterns as the editor sees them.
    PhrasePattern& pattern(int32_t i) { return m_patterns[clampPattern(i)]; }
    PhrasePattern& importedCopy(int32_t i) { return m_imported[clampPattern(i)]; }
    PhrasePattern& copyBuffer() { return *m_copyBuffer; }
    PhrasePattern& dragBackup() { return *m_dragBackup; }
    const char* patternName(int32_t i) const { return m_names[clampPattern(i)]; }
    // After an edit of pattern i: hands it to the audio thread (which re-locates when it
    // plays it) and marks the editor views stale.
    void patternChanged(int32_t i);
    void takeRecorded();
    float gridLength();
    // The owner's owner's default velocity ('dfvl') as a level, 1.0 when none answers.
    float defaultLevel();
    // The note as played: transposed and corrected into the current scale.
    int32_t scalePitch(int32_t p) const;
    // The scale playback uses (kind 0 off, 1 major, 2 minor) and its root.
    void bakeScale(int32_t& kind, int32_t& root) const;
    // Loads a Standard MIDI File into pattern index (0 when negative), or all twelve when
    // negative; the image is copied. path: a file instead.
    void loadMidiImage(const uint8_t* bytes, int32_t length, int32_t index);
    void loadMidiFile(const char* path, int32_t index);
    std::vector<PhraseNoteRecord>& savedRecords() { return m_savedRecords; }
    MidiFileWriter& writer() { return *m_writer; }
    Random15& editRandom() { return m_editRandom; }
    // Requests carried out at the next block.
    void requestTrigger(int32_t pattern);
    void requestRelease();
    void requestAudition(int32_t offset);
    void requestAuditionRelease();
    void requestStop();
    void requestTransposeZero();

    // Shared state, readable from any thread.
    bool playing() const { return m_playing.load(std::memory_order_relaxed); }
    bool recording() const { return m_recording.load(std::memory_order_relaxed); }
    bool hostPlay() const { return m_hostPlay.load(std::memory_order_relaxed); }
    int32_t currentPattern() const { return m_current.load(std::memory_order_relaxed); }
    double position() const { return m_position.load(std::memory_order_relaxed); }
    int32_t transposition() const { return m_transposition.load(std::memory_order_relaxed); }
    // The events sounding now (at most 16), for the pattern model.
    int32_t activeNotes(int32_t* out) const;

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

protected:
    void handleQueuedEvent(int32_t time) override;

private:
    friend struct PatternRows::Rows<PolyPhraseSeq>;
    struct Bank : PatternBank<PhrasePattern, kPatterns> {};
    using Recorded = RecordedPattern<PhrasePattern>;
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
        RequestRebuild = 1u << 12,
    };
    enum ControlSubtype : int32_t { ControlMidi = 0, ControlFillSwitch = 99, ControlFillReturn = 101 };

    static int32_t clampPattern(int32_t i) { return i < 0 ? 0 : (i >= kPatterns ? kPatterns - 1 : i); }

    // ---- audio side (PolyPhraseSeq.cpp) ----
    void takeEditedPatterns();
    uint32_t runRequests();
    void updateRates();
    void noteOnIn(const uint8_t* bytes, uint8_t key, uint8_t velocity, bool fromHost);
    void noteOffIn(const uint8_t* bytes, uint8_t key, bool fromHost);
    void stop();
    void updateHold();
    void setTransport(int32_t index, int32_t value);
    void toOwner(int32_t tag, const void* data, int32_t length);
    void toOwnersOwner(int32_t tag, const void* data, int32_t length);
    const void* askOwnersOwner(int32_t tag, int32_t* length);
    void sendToChildren(const uint8_t* bytes) { Z6MidiPart::handleMidiEvent(bytes, 0, false); }
    void sendMidi(uint8_t status, uint8_t data1, uint8_t data2);
    // ---- playback (PolyPhrasePlayback.cpp) ----
    PhrasePattern& playbackPattern();
    void controlStep(bool release, uint32_t requests);
    double syncPosition(bool start, bool keepPhase) const;
    void locate();
    void scheduleNext();
    void phraseNote(const QueuedEvent& e, int32_t time);
    float grooveOffset(double t);
    void buildPlaybackCopy();
    void setPlaybackPattern();
    void startOrSwitch(bool patternChanged, bool keepPhase);
    void scheduleFill(int32_t pattern);
    void scheduleFillReturnFromStop();
    void recordNoteOn(uint8_t key, uint8_t velocity);
    void recordNoteOff(uint8_t key);
    void growRecordedNotes(int32_t frames);
    double recordReference() const;
    void recordedChanged();
    void setRecording(bool on);

    // ---- editing side (PolyPhraseSeqData.cpp) ----
    void publish();
    bool setPatternBlock(int32_t pattern, const void* data, int32_t length);
    bool setPatternName(int32_t pattern, const void* data, int32_t length);
    void loadMidi(MidiFileReader& reader, int32_t index);

    // ---- editing-side state ----
    std::unique_ptr<PhrasePattern[]> m_patterns;
    std::unique_ptr<PhrasePattern[]> m_imported;
    std::unique_ptr<PhrasePattern> m_copyBuffer;
    std::unique_ptr<PhrasePattern> m_dragBackup;
    std::unique_ptr<PhrasePattern> m_output;
    uint32_t m_versions[kPatterns] = {};
    char m_names[kPatterns][Phrase::kNameSize] = {};
    std::vector<PhraseNoteRecord> m_savedRecords;
    std::unique_ptr<MidiFileWriter> m_writer;
    PolyPhraseRandomize m_randomizer;
    Random15 m_editRandom{Random15::seedFor(0x50505345u)}; // 'PPSE'
    std::unique_ptr<PolyPhraseSeqPatternModel> m_model;
    std::unique_ptr<PolyPhraseSeqMultiPatternModel> m_bank;
    uint32_t m_recordedSerialSeen = 0;
    int32_t m_keyRange = 127;
    char m_nameDisplay[16] = {};
    char m_rootName[16] = {};
    int32_t m_keyTable[80][4] = {};
    int32_t m_transportAnswer[7] = {};
    int32_t m_intAnswer[2] = {};
    float m_floatAnswer = 0.0f;
    int32_t m_beatAnswer = 0;
    int32_t m_cadsAnswer[52] = {};
    float m_grooveCurve[16] = {};

    // ---- hand-overs ----
    std::unique_ptr<LatestValue<Bank>> m_toAudio;
    std::unique_ptr<LatestValue<Recorded>> m_fromAudio;
    std::atomic<uint32_t> m_requests{0};
    std::atomic<int32_t> m_requestedPattern{-1};
    std::atomic<int32_t> m_requestedAudition{-1};
    std::atomic<int32_t> m_ownerScaleIndex{-1};
    std::atomic<bool> m_refreshContents{false}, m_refreshSelection{false}, m_sendScale{false}, m_noticeTransport{false};
    std::atomic<bool> m_noticeName{false}, m_noticeRoot{false};
    std::atomic<bool> m_grooveStale{true};

    // ---- shared state ----
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_hostPlay{false};
    std::atomic<int32_t> m_current{0};
    std::atomic<double> m_position{0.0};
    std::atomic<int32_t> m_transposition{0};
    std::atomic<int32_t> m_transposingRow{12};
    std::atomic<int32_t> m_scaleKind{0}, m_scaleRoot{0};         // the parameter's
    std::atomic<int32_t> m_effectiveKind{0}, m_effectiveRoot{0}; // playback's, taken at each key
    std::atomic<int32_t> m_transport[7];
    std::atomic<int32_t> m_lastPlayed{-1};
    std::atomic<int32_t> m_active[kMaxActiveNotes];
    std::atomic<int32_t> m_activeCount{0};
    std::atomic<uint32_t> m_soundingClasses{0}; // pitch classes of the sounding notes, bit per class

    // ---- audio-side state ----
    std::unique_ptr<PhrasePattern[]> m_play;
    std::unique_ptr<PhrasePattern> m_playbackCopy;
    uint32_t m_playVersions[kPatterns] = {};
    int32_t m_loopStartEvent[kPatterns] = {};
    int32_t m_copyLoopStartEvent = -1;
    bool m_usingCopy = false;
    bool m_activeOn = true;
    bool m_latch = false;
    float m_speed = 1.0f;
    int32_t m_sync = 0;
    float m_grooveDepth = 1.0f;
    int32_t m_grooveMode = 0;
    float m_humanize = 0.0f;
    int32_t m_noteRange = TransposePhrase;
    int32_t m_fillModes[kPatterns] = {};
    float m_maxLength = 10000.0f;
    float m_repeatStep = 10000.0f;
    int32_t m_repeatMode = RepeatDecrease;
    float m_repeatDepth = 0.0f;
    float m_veloOffset = 0.0f;
    float m_dynamics = 1.0f;
    float m_accent = 0.0f;
    float m_accentPeriod = 4.0f;
    bool m_offBeat = false;
    double m_position0 = 0.0; // P
    int32_t m_next = -1;      // N
    bool m_nothingScheduled = true;
    bool m_pad = false;
    bool m_suppressPadSearch = false;
    bool m_rebuild = true;
    bool m_relocate = false;
    bool m_stopRequest = false;
    bool m_stopWhenReleased = false;
    bool m_insidePlaySend = false;
    bool m_playingAudio = false;
    bool m_eraseMode = false;
    bool m_feedingQueued = false;
    int32_t m_fillState = 0;
    int32_t m_fillPattern = -1;
    int32_t m_returnPattern = 0;
    int32_t m_triggerVelocity = 100;
    int32_t m_lastBankTrigger = -1;
    int32_t m_lastAudition = -1;
    float m_lastPan = 0.5f, m_lastCutoff = 1.0f, m_lastDecay = 1.0f;
    double m_quantum = 0.25;
    double m_growth = 0.0;
    HeldNotes m_heldKeys;
    HeldNotes m_sounding;
    int32_t m_soundingEvent[128] = {};
    TriggerHistory m_triggers;
    TempoRates m_rates{4.0, 24000.0, 1.0 / 24000.0, 44100.0};
    bool m_recordedDirty = false;
    uint32_t m_recordedSerial = 0;
    Random15 m_audioRandom{Random15::seedFor(0x50505341u)}; // 'PPSA'; restarted at prepare

    Buffers* m_keeper = nullptr;
};

} // namespace Vesk::Z6
