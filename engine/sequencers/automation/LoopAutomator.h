#pragma once
// The loop automator: twelve lanes of 32 steps that drive the patch's automation-lane
// assignments ("AutoLane1" to "AutoLane12") with looping step values, each lane on its own
// clock, forward or back and forth, held or gliding to the next step, started constantly,
// by a held key or by a key that plays it once. An editor edits the lanes through numbered
// commands with a selection and undo, and draws them from the display block.
//
// Threads. The editor, the patch state and idle work on the editing side: live and stored
// patterns, selection, display, undo. Playback, MIDI input and the transport run on the
// audio thread with a copy of the pattern of its own; every edit publishes the whole
// pattern through a lock-free hand-over, and lane starts, stops and relocations that an
// edit calls for are requests the next block carries out. Parameters reach the audio
// thread as pending marks.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/base/LatestValue.h"
#include "engine/core/modules/Z6MidiPartArp.h"
#include "engine/sequencers/automation/AutomationPattern.h"
#include "engine/core/editing/UndoHistory.h"
#include "engine/sequencers/models/SequencerDataModels.h"

#include <atomic>
#include <memory>

namespace Vesk::Z6 {

class LoopAutomator;
struct Z6Assignment;

// Undo and redo of the pattern, for an editor.
class LoopAutomatorPatternModel : public NewUndoableSequencerDataModel {
public:
    explicit LoopAutomatorPatternModel(LoopAutomator* owner) : m_owner(owner) {}
    virtual ~LoopAutomatorPatternModel() = default;
    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;

private:
    LoopAutomator* m_owner;
};

class LoopAutomator : public DeclaredModule<LoopAutomator, Z6MidiPartArp> {
public:
    enum Parameter : int32_t {
        Active,
        LaneActive1,
        Speed = LaneActive1 + 12,
        Dummy1,
        Dummy2,
        LaneMode1,
        LaneKey1 = LaneMode1 + 12,
        Patt1 = LaneKey1 + 12,
        LaneName1,
        ViewLane = LaneName1 + 12,
        EditTool,
        ResetNonSaveable,
        ParamCount
    };
    static constexpr int32_t kParameterCount = ParamCount;
    static constexpr int32_t kPublicCount = 14;
    static constexpr int32_t kLanes = Automation::kLanes;
    static constexpr int32_t kSteps = Automation::kSteps;
    static constexpr int32_t kMaxRects = 16;

    enum DataId : int32_t {
        PatternId = 40,
        ResetId = 55,
        ExtraId = 57,
        CommandId = 58,
        DisplayId = 59,
        RectsId = 60,
        RectCountId = 61,
        PlayStepsId = 62,
        ToggleId = 63,
        NothingId = 64,
        RunningId = 65,
        ModelId = 66,
    };
    enum RunMode : int32_t { Constant = 0, KeyHeld = 1, KeyTrig = 2 };
    struct EditCommand {
        int32_t command, row, step, value, clear, lane, fine;
    };

    LoopAutomator(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~LoopAutomator() override;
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
    bool laneRunning(int32_t lane) const
    {
        return lane >= 0 && lane < kLanes && m_running[lane].load(std::memory_order_relaxed);
    }
    int32_t lastStep(int32_t lane) const
    {
        return lane >= 0 && lane < kLanes ? m_lastStep[lane].load(std::memory_order_relaxed) : -1;
    }
    // Editing side.
    const Automation::Pattern& livePattern() const { return m_live; }
    int32_t selectionCount() const { return m_rectCount; }
    const Automation::SelectionRect* selection() const { return m_rects; }
    const UndoHistory& undoHistory() const { return *m_undo; }
    LoopAutomatorPatternModel& patternModel() { return m_model; }
    void seedRandom(uint32_t seed) { m_editRandom.seed(seed); }

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

protected:
    void handleQueuedEvent(int32_t time) override;

private:
    friend class LoopAutomatorPatternModel;

    struct Ramp {
        float start = 0.0f;
        float slope = 0.0f;
        int32_t samplesPerStep = 0;
        int32_t remaining = 0;
    };
    enum Request : uint32_t { RequestStopAll = 1u << 0, RequestLocateAll = 1u << 1, RequestStart = 1u << 2 };

    // ---- audio side ----
    void takePattern();
    void takeRequests();
    void updateStreamValues(bool onlyWhenKnown);
    void updateLoopLengths();
    double currentPosition();
    void locateLanes(bool force, int32_t lane);
    void locateLane(bool force, int32_t lane);
    void stopLane(int32_t lane);
    void scheduleStep(int32_t lane);
    void advanceLane(int32_t lane, int32_t time);
    void startRamp(int32_t lane, int32_t step);
    void sendValue(int32_t lane, float value);
    void setChainActive(int32_t lane, bool active);
    Z6Assignment* chainOf(int32_t lane);
    bool parentAnswer(int32_t tag, void* out, int32_t length);
    bool laneActive(int32_t lane) { return getParameter(LaneActive1 + lane) > 0.5f; }
    int32_t runMode(int32_t lane);
    int32_t triggerKey(int32_t lane);
    double stepBeats(int32_t lane) const;

    // ---- editing side ----
    void publish();
    void editCommand(const EditCommand& c);
    void recordBaseline();
    void pushUndo();
    void refreshLaneContent();
    void finish();
    void buildDisplay();
    void showPlaySteps();
    void notice(const char (&tag)[5]);
    bool inSelection(int32_t lane, int32_t step) const;
    void transformSelection(int32_t type);
    void invertSelection();
    void moveSelection(const EditCommand& c);
    void shiftSelection();
    void applyUndoState(const void* state);
    void requestLocate(bool force, int32_t lane);
    void requestStop(int32_t lane);
    int32_t viewLane();
    void setViewLane(int32_t lane);

    // ---- editing-side state ----
    Automation::Pattern m_live;
    Automation::Pattern m_stored;
    Automation::Pattern m_drag;
    Automation::Pattern m_shift;
    Automation::Pattern m_answer;
    char m_names[kLanes][62] = {};
    uint8_t m_extra[64] = {};
    Automation::SelectionRect m_rects[kMaxRects] = {};
    int32_t m_rectCount = 0;
    Automation::SelectionRect m_savedRects[kMaxRects] = {};
    int32_t m_savedCount = 0;
    int32_t m_lastToggled = -1;
    bool m_dragSelection = false;
    int32_t m_dragStart = 0;
    float m_dragValue = 0.0f;
    int32_t m_gesture = 0;
    bool m_baseline = false;
    int32_t m_shiftLane = 0, m_shiftStep = 0;
    std::unique_ptr<UndoHistory> m_undo;
    LoopAutomatorPatternModel m_model;
    Automation::DisplayBlock m_display = {};
    int32_t m_playSteps[12] = {};
    uint8_t m_runningAnswer[kLanes] = {};
    int32_t m_countAnswer = 0;
    int32_t m_activityAnswer = 0;
    int32_t m_cadi[5] = {0, 0, 1, 1, 2};
    uint8_t m_one = 1;
    Random15 m_editRandom{Random15::seedFor(0x4C415545u)}; // 'LAUE'
    std::atomic<bool> m_displayStale{false};
    std::atomic<bool> m_resetView{false};
    std::atomic<bool> m_laneNotice{false};

    // ---- hand-overs and shared state ----
    std::unique_ptr<LatestValue<Automation::Pattern>> m_toAudio;
    std::atomic<uint32_t> m_requests{0};
    std::atomic<uint32_t> m_forceLocate{0}, m_softLocate{0}, m_stopLanes{0};
    std::atomic<float> m_startPosition{0.0f};
    std::atomic<bool> m_running[kLanes] = {};
    std::atomic<int32_t> m_lastStep[kLanes];
    std::atomic<bool> m_playStepsMoved{false};
    std::atomic<int32_t> m_activity{0};
    std::atomic<int32_t> m_scrollPause{0};
    std::atomic<double> m_sampleRate{44100.0};

    // ---- audio-side state ----
    std::unique_ptr<Automation::Pattern> m_play;
    bool m_active = true;
    float m_speed = 1.0f;
    double m_rate = 0.0;              // lane quarter notes per sample
    double m_samplesPerQuarter = 1.0; // samples per lane quarter note
    double m_barLength = 4.0;
    double m_position[kLanes] = {};
    int32_t m_direction[kLanes] = {};
    int32_t m_current[kLanes] = {};
    double m_loopLength[kLanes] = {};
    Ramp m_ramp[kLanes];
    int32_t m_pendingRestart = 1000000;
    bool m_parentPosition = false;
};

} // namespace Vesk::Z6
