#pragma once
// The mono step sequencer: twelve patterns of eight step lanes, one picked and started by a
// key of the pattern octave (36..47) and played while it is held (or latched). Each lane runs
// its own clock with its own step length and loop, forward or back and forth, so lanes drift
// against each other as polymeters. A note lane plays a note or chord per step, transposed
// to the root the player gives with keys from 60 up and bent into a scale; an automation
// lane carries a value per step. The editor is a thin client: the module builds its display
// lists, answers its gestures and hands out its menus through the data ids.
//
// Threads. The editor and the patch state work on the editing side: live and stored
// patterns, names, clipboards, display lists, menus and gestures. Playback and MIDI input
// run on the audio thread with a copy of the patterns of its own: every edit publishes the
// whole bank through a lock-free hand-over, and playback requests from the editing side
// (stop, realign, all notes off) are flags the next block carries out. Parameters reach the
// audio thread as pending marks.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/HeldNotes.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/base/LatestValue.h"
#include "engine/core/modules/Z6MidiPartArp.h"
#include "engine/sequencers/step/StepPattern.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Vesk::Z6 {

class MonoStepSequencer : public DeclaredModule<MonoStepSequencer, Z6MidiPartArp> {
public:
    enum Parameter : int32_t {
        Active,
        Latch,
        MasterGrooveDepth,
        GrooveMode,
        GrooveDepth,
        HumanizeDepth,
        Pitch,
        ScaleRoot,
        ScaleType,
        LaneActive1,
        LaneType1 = LaneActive1 + 8,
        Speed = LaneType1 + 8,
        Patt1,
        PattName1 = Patt1 + 12,
        ViewStep = PattName1 + 12,
        ViewLane,
        ViewPattern,
        CurOutputs,
        ResetNonSaveable,
        ParamCount
    };
    static constexpr int32_t kParameterCount = ParamCount;
    static constexpr int32_t kPublicCount = 26;
    static constexpr int32_t kPatterns = StepSeq::kPatterns;
    static constexpr int32_t kLanes = StepSeq::kLanes;
    static constexpr int32_t kPatternKey = 36;
    static constexpr int32_t kRootKey = 60;

    enum DataId : int32_t {
        OutputsId = 53,
        ResetId = 54,
        ImportImageId = 56,
        ImportPathId = 57,
        NothingId = 58,
        GrooveId = 59,
        GestureId = 60,
        TargetListId = 61,
    };
    enum Gesture : int32_t {
        Release = 0,
        DragMarker = 1,
        DragValue = 2,
        Press = 3,
        ClearLane = 10,
        CopyLane = 11,
        PasteLane = 12,
        RevertLane = 13,
        ClearPattern = 14,
        CopyPattern = 15,
        PastePattern = 16,
        RevertPattern = 17,
        MenuChoice = 18,
    };

    // Editor exchange formats.
    struct DisplayElement {
        int32_t left, top, right, bottom, x, y;
    };
    static constexpr int32_t kWindowElements = 1200;
    static constexpr int32_t kCursorElements = 50;
    struct MenuBlock {
        char entries[128][32];
        int32_t selected;
        int32_t kind;
    };
    static_assert(sizeof(MenuBlock) == 4104);
    static constexpr int32_t kTargetListSize = 528900;
    static constexpr int32_t kMaxTargets = 128;

    MonoStepSequencer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~MonoStepSequencer() override;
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
    int32_t inputRoot() const { return m_inputRoot.load(std::memory_order_relaxed); }
    int32_t laneStep(int32_t lane) const
    {
        return lane >= 0 && lane < kLanes ? m_laneStep[lane].load(std::memory_order_relaxed) : -1;
    }
    // Editing side.
    const StepSeq::Pattern& livePattern(int32_t i) const { return m_live[clampPattern(i)]; }
    const StepSeq::Pattern& storedPattern(int32_t i) const { return m_stored[clampPattern(i)]; }
    // Seeds the humanize generator (tests).
    void seedRandom(uint32_t seed) { m_random.seed(seed); }

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

protected:
    void handleQueuedEvent(int32_t time) override;

private:
    struct Bank {
        StepSeq::Pattern patterns[kPatterns];
        int32_t outputs[2 * kLanes] = {};
        float groove[16] = {};
    };
    enum Request : uint32_t { RequestStop = 1u << 0, RequestRealign = 1u << 1, RequestAllNotesOff = 1u << 2 };

    static int32_t clampPattern(int32_t i) { return i < 0 ? 0 : (i >= kPatterns ? kPatterns - 1 : i); }

    // ---- audio side ----
    void takeBank();
    void takeRequests();
    void updateStreamValues(bool onlyWhenKnown);
    void updateLoopLengths();
    void realignLanes();
    double runningPosition();
    int32_t placeLane(int32_t lane);
    void scheduleStep(int32_t lane);
    void playStep(int32_t lane, int32_t step, int32_t time);
    void stop();
    void startKey(uint8_t key);
    void releaseKey(uint8_t key);
    void toChildren(const uint8_t* bytes) { Z6MidiPart::handleMidiEvent(bytes, 0, false); }
    void allNotesOff();
    float grooveAt(double t) const;

    // ---- editing side ----
    void syncEditing();
    void publish();
    void markDisplay() { m_displayStale.store(true, std::memory_order_relaxed); }
    void refreshDisplay();
    void rebuildDisplay();
    void addLoopElements(int32_t row, const StepSeq::Lane& lane);
    void addNumberElements(int32_t n, int32_t x, int32_t y, int32_t shade);
    void addWindow(int32_t l, int32_t t, int32_t r, int32_t b, int32_t x, int32_t y);
    void updatePlayheads();
    void buildLaneMenus(int32_t lane);
    void editGesture(int32_t action, int32_t x, int32_t y);
    void pressAt(int32_t x, int32_t y);
    void menuChoice(int32_t kind, int32_t entry);
    void openMenu(int32_t kind);
    int32_t viewStart();
    int32_t viewLane();
    int32_t targetCount() const;
    int32_t parameterCount(int32_t target) const;
    void targetName(int32_t target, int32_t parameter, char out[32]) const;
    void buildDefaultTargets();
    bool setPatternName(int32_t pattern, const void* data, int32_t length);
    void requestRealignIfRunning()
    {
        if (running())
            m_requests.fetch_or(RequestRealign, std::memory_order_acq_rel);
    }

    // ---- editing-side state ----
    StepSeq::Pattern m_live[kPatterns];
    StepSeq::Pattern m_stored[kPatterns];
    StepSeq::Pattern m_patternClip;
    StepSeq::Lane m_laneClip;
    StepSeq::Pattern m_answer; // the shared return buffer of the pattern ids
    char m_names[kPatterns][64] = {};
    int32_t m_outputs[2 * kLanes] = {};
    float m_groove[16] = {};
    std::vector<uint8_t> m_targets; // a copy: the sender's block need not outlive the call
    DisplayElement m_window[kWindowElements] = {};
    int32_t m_windowCount = 0;
    DisplayElement m_cursor[kCursorElements] = {};
    int32_t m_keptCursor[kLanes] = {};
    int32_t m_redraw = 0;
    MenuBlock m_popup = {};
    bool m_popupOpen = false;
    MenuBlock m_targetMenu = {};
    MenuBlock m_secondMenu = {};
    int32_t m_pressedStep = -3;
    int32_t m_pressRow = 0;
    int32_t m_pressY = 0;
    int32_t m_pressVelocity = 0;
    float m_pressValue = 0.0f;
    bool m_dragging = false;
    int32_t m_cadi[5] = {0, 0, 1, 1, 2};
    uint8_t m_one = 1;
    std::atomic<bool> m_displayStale{true};
    std::atomic<uint32_t> m_laneTypeEdits{0};

    // ---- hand-overs and shared state ----
    std::unique_ptr<LatestValue<Bank>> m_toAudio;
    std::atomic<uint32_t> m_requests{0};
    std::atomic<bool> m_running{false};
    std::atomic<int32_t> m_current{0};
    std::atomic<int32_t> m_inputRoot{0};
    std::atomic<int32_t> m_laneStep[kLanes];
    std::atomic<int32_t> m_holdOff{0};
    std::atomic<bool> m_resetFlag{false};
    std::atomic<double> m_sampleRate{44100.0};

    // ---- audio-side state ----
    std::unique_ptr<Bank> m_play;
    bool m_active = true;
    bool m_latch = true;
    bool m_stopPending = false;
    bool m_laneActive[kLanes] = {true, true, true, true, true, true, true, true};
    float m_masterGrooveDepth = 1.0f;
    int32_t m_grooveMode = 0;
    float m_grooveDepth = 0.0f;
    float m_humanize = 0.0f;
    int32_t m_scaleRoot = 0;
    int32_t m_scaleType = 0;
    float m_speed = 1.0f;
    double m_samplesPerBeat = 24000.0;
    double m_beatsPerSample = 1.0 / 24000.0;
    double m_barLength = 4.0;
    double m_position[kLanes] = {};
    int32_t m_direction[kLanes] = {};
    int32_t m_stepIndex[kLanes] = {};
    double m_loopLength[kLanes] = {};
    HeldNotes m_heldKeys;
    Random15 m_random{Random15::seedFor(0x4D535450u)}; // 'MSTP'; restarted at prepare
};

} // namespace Vesk::Z6
