#pragma once
// The simple drum sequencer: ten fixed drum lanes of 16 steps in 16 patterns, picked with the
// pattern keys (60..75) or from an editor and optionally chained into a sequence. Each step
// is on or off with one of three levels; the module turns levels into velocities, swings
// every second sixteenth, keeps double triggers away from the drum instrument below, plays
// the drums live from the drum keys (36..51) and auditions single lanes.
//
// Threads. The editor, its models and the patch state work on the editing side with the
// patterns; every change publishes the whole bank to the audio thread through a lock-free
// hand-over. Starts, releases, selections, auditions and stops from the editing side are
// pending requests the next block carries out; notices for the editor are collected in
// atomic slots and sent from the idle hook.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/HeldNotes.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/base/LatestValue.h"
#include "engine/core/modules/Z6MidiPartArp.h"
#include "engine/sequencers/drumseq/DrumPattern.h"
#include "engine/sequencers/drumseq/PatternChain.h"
#include "engine/sequencers/drumseq/SimpleDrumSeqModels.h"
#include "engine/sequencers/common/TempoRates.h"
#include "engine/sequencers/common/TriggerHistory.h"

#include <atomic>
#include <memory>

namespace Vesk::Z6 {

class SimpleDrumSequencer : public DeclaredModule<SimpleDrumSequencer, Z6MidiPartArp> {
public:
    enum Parameter : int32_t {
        Active,
        Play,
        Stop,
        Latch,
        GrooveDepth,
        Speed,
        Sync,
        Triplets,
        Dynamics,
        Solo1,
        Mute1 = Solo1 + 10,
        Dummy1 = Mute1 + 10,
        Dummy2,
        PattChaining,
        NoteOffResponse,
        Patt1,
        ResetNonSaveable = Patt1 + 16,
        ParamCount
    };
    static constexpr int32_t kParameterCount = ParamCount;
    static constexpr int32_t kPublicCount = 29;
    static constexpr int32_t kLanes = DrumSeq::kLanes;
    static constexpr int32_t kPatterns = DrumSeq::kPatterns;
    static constexpr int32_t kPatternKey = 60;

    enum DataId : int32_t {
        ResetId = 49,
        StartId = 51,
        ReleaseId = 52,
        PlayId = 53,
        StopId = 54,
        AuditionId = 55,
        LaneStatesId = 56,
        PatternModelId = 67,
        MultiPatternModelId = 68,
        TransportId = 69,
    };
    enum Sync : int32_t { SyncBeat = 0, SyncSixteenth = 1, SyncOff = 2 };

    SimpleDrumSequencer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~SimpleDrumSequencer() override;
    static const Parameters& parameters();

    void setParameter(int32_t index, float value) override;
    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void transportChanged(uint32_t flags, double jump) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    void idle() override;

    // Readable from any thread.
    bool running() const { return m_running.load(std::memory_order_relaxed); }
    int32_t currentPattern() const { return m_current.load(std::memory_order_relaxed); }
    int32_t lastPlayed(int32_t lane) const
    {
        return lane >= 0 && lane < kLanes ? m_lastPlayed[lane].load(std::memory_order_relaxed) : -1;
    }
    int32_t stepsPerLane() { return getParameter(Triplets) > 0.5f ? 12 : 16; }
    float stepLength() { return getParameter(Triplets) > 0.5f ? 1.0f / 3.0f : 0.25f; }
    const PatternChain& chain() const { return m_chain; }
    bool chaining() { return getParameter(PattChaining) > 0.5f; }
    // Editing side.
    const DrumSeq::Pattern& pattern(int32_t p) const
    {
        return m_patterns[p < 0 ? 0 : (p >= kPatterns ? kPatterns - 1 : p)];
    }
    SimpleDrumSeqPatternModel& patternModel() { return m_patternModel; }
    SimpleDrumSeqMultiPatternModel& multiPatternModel() { return m_multiModel; }

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

protected:
    void handleQueuedEvent(int32_t time) override;

private:
    friend class SimpleDrumSeqPatternModel;
    friend class SimpleDrumSeqMultiPatternModel;

    struct Bank {
        DrumSeq::Pattern patterns[kPatterns];
    };
    enum Request : uint32_t {
        RequestStart = 1u << 0, // start the current pattern
        RequestClearHeld = 1u << 1,
        RequestRelease = 1u << 2, // release the last started pattern key, unless play is latched
        RequestLatchPlay = 1u << 3,
        RequestUnlatchPlay = 1u << 4,
        RequestStop = 1u << 5,
        RequestStopWhenHeld = 1u << 6, // 'Z6zz': a stop that releasing held keys also honours
        RequestDrop = 1u << 7,         // drop every pending start, release, selection and audition
        RequestRelocate = 1u << 8,
        RequestSpeed = 1u << 9,
    };
    enum Notice : int32_t {
        NoticeStop,
        NoticeLanes,
        NoticeTransport,
        NoticeMoved,
        NoticeSelection,
        NoticeData,
        NoticeLane0,
        NoticeCount = NoticeLane0 + kLanes
    };

    // ---- audio side ----
    void takeBank();
    void runPendingOperations();
    void updateStreamValues(bool onlyWhenKnown);
    double syncPosition(bool fresh, bool keep);
    void placeAll(double position);
    void locateLanes(double offset);
    void scheduleLaneStep(int32_t lane);
    void switchPattern(int32_t p, uint8_t status);
    void patternKeyOn(uint8_t key, uint8_t velocity, uint8_t status);
    void patternKeyOff(uint8_t key);
    void stop();
    void updatePlayStatus();
    void computeLaneStates(int32_t* states);
    void toChildren(const uint8_t* bytes) { Z6MidiPart::handleMidiEvent(bytes, 0, false); }
    void padNote(int32_t lane, uint8_t velocity, uint8_t trigger);
    const DrumSeq::Pattern& playPattern() const { return m_play->patterns[currentPattern()]; }

    // ---- either side ----
    void notice(int32_t slot) { m_notices[slot].store(true, std::memory_order_release); }
    void announcePatternsChanged();
    void request(uint32_t bits) { m_requests.fetch_or(bits, std::memory_order_acq_rel); }

    // ---- editing side ----
    void publish();
    void updateLaneActivity(int32_t pattern);

    // ---- editing-side state ----
    DrumSeq::Pattern m_patterns[kPatterns];
    DrumSeq::Pattern m_clipboard;
    uint8_t m_answer[DrumSeq::kMaxBlockSize] = {};
    int32_t m_laneStatesAnswer[kLanes] = {};
    int32_t m_transportAnswer[7] = {};
    int32_t m_beatAnswer = 0;
    float m_curpAnswer = 0.0f;
    uint8_t m_one = 1;
    SimpleDrumSeqPatternModel m_patternModel;
    SimpleDrumSeqMultiPatternModel m_multiModel;

    // ---- hand-overs and shared state ----
    std::unique_ptr<LatestValue<Bank>> m_toAudio;
    std::atomic<uint32_t> m_requests{0};
    std::atomic<int32_t> m_pendingSelection{-1};
    std::atomic<int32_t> m_pendingAudition{-1};
    std::atomic<bool> m_notices[NoticeCount] = {};
    std::atomic<bool> m_bankListeners{false};
    std::atomic<bool> m_dataChanged{true};
    std::atomic<bool> m_running{false};
    std::atomic<int32_t> m_current{0};
    std::atomic<int32_t> m_lastPlayed[kLanes];
    std::atomic<int32_t> m_transport[7];
    std::atomic<int32_t> m_beat{0};
    std::atomic<float> m_lanePosition0{-100.0f};
    PatternChain m_chain;

    // ---- audio-side state ----
    std::unique_ptr<Bank> m_play;
    bool m_active = true;
    bool m_latch = false;
    bool m_playLatched = false;
    bool m_hostPlaying = false;
    bool m_stopRequested = false;
    bool m_stopPending = false;
    bool m_chainSwitch = false;
    bool m_patternPlayed = false;
    bool m_noteOffResponse = false;
    bool m_chainingAudio = true;
    int32_t m_sync = SyncBeat;
    float m_groove = 0.0f;
    float m_dynamics = 0.5f;
    float m_speed = 1.0f;
    float m_window = 0.04f;
    float m_step = 0.25f;
    int32_t m_stepsPerLane = DrumSeq::kSteps;
    int32_t m_laneStates[kLanes] = {};
    double m_position = 0.0;
    double m_lanePos[kLanes] = {};
    int32_t m_stepIndex[kLanes] = {};
    TempoRates m_rates{4.0, 24000.0, 1.0 / 24000.0, 48000.0};
    uint8_t m_lastVelocity = 100;
    int32_t m_lastStarted = 0;
    HeldNotes m_heldKeys;
    TriggerHistory m_triggers;
};

} // namespace Vesk::Z6
