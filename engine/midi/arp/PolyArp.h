#pragma once
// The polyphonic arpeggiator: turns held keys into rhythmic patterns. In poly mode each held
// key gets a sub-arpeggiator of its own (six at most) that plays a chord built on the key
// from chosen scale degrees over up to four octaves, snapped into a key and scale; all
// running sub-arpeggiators keep one rhythm. In mono mode one sub-arpeggiator plays the held
// keys themselves. Each pattern has swing, a gate length, accents, rests, tied notes and a
// periodic restart, each on a cycle of one or two alternating step counts.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives its
// settings when it next handles an event or a block. The step light is fed through atomics.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/HeldNotes.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/Z6MidiPart.h"
#include "engine/midi/arp/ArpNoteList.h"

#include <atomic>

namespace Vesk::Z6 {

class PolyArp : public DeclaredModule<PolyArp, Z6MidiPart> {
public:
    enum Parameter : int32_t {
        Active,
        Rate,
        Mode,
        PolyMode,
        Scale,
        Swing,
        Gate,
        Add2,
        Add3,
        Add4,
        Add5,
        Add6,
        Add7,
        AddOctave1,
        AddOctave2,
        AddOctave3,
        AccentEvery,
        BreakEvery,
        CombineEvery,
        ResetEvery,
        ParamCount
    };
    static constexpr int32_t kParameterCount = ParamCount;
    enum ModeKind : int32_t { Up, Down, UpDown, UpAlt, DownAlt, Random };
    static constexpr int32_t kArps = 6;
    static constexpr int32_t kIdleTime = 99999999;
    static constexpr int32_t kNoArp = 999999999;

    // One sub-arpeggiator.
    class ComplexArp {
    public:
        enum State : int32_t { Idle = 0, Armed = 1, Running = 2 };
        enum Phase : int32_t { Play = 0, Release = 1, Rest = 3 };
        struct Cycle {
            int32_t a = 1000000;
            int32_t b = 1000000;
            bool alternate = false;
            int32_t countdown = 1000000;
        };

        virtual ~ComplexArp() = default;

        void startOnKey(int32_t key);
        void startTiming(int32_t swingToggle, double startTime, float swing, float gate);
        void nextNote();
        int32_t keyOfStep(int32_t m); // the note set's key for step m of the mode; -1: none
        void handleEvent(int32_t time);
        void stop();
        void reset();
        void setNotesFromList(const ArpNoteList& list);
        void buildChord();

        int32_t key = 0;
        bool released = false; // under the pedal
        double age = 0.0;      // quarter notes since the start
        int32_t state = Idle;
        bool finish = false;
        Cycle breaks, combines, accents;
        int32_t combineHold = 0;
        int32_t swingToggle = 0;
        float gate = 0.5f;
        float swing = 0.0f;
        int32_t resetCount = 2;
        int32_t soundingKey = -1;
        int32_t nextEventTime = 999999999;
        int32_t phase = Play;
        int32_t nextKey = -1;
        int32_t nextVelocity = 90;
        PolyArp* owner = nullptr;
        double quarterNotesPerSample = 0.0;
        double samplesPerQuarterNote = 0.0;
        bool resetPending = false;
        int32_t stepCounter = 0;
        int32_t rests = 0;
        double stepDuration = 0.25;
        HeldNotes notes;
        double fraction = 0.0;
        int64_t noteStart = -1; // the sample (from prepare) the sounding key started on
    };

    PolyArp(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void transportChanged(uint32_t flags, double offset) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    int32_t snapToScale(int32_t key) const;
    const ComplexArp& arp(int32_t i) const { return m_arps[i]; }

private:
    friend class ComplexArp;

    void publishDisplay();
    void handleEvent(const uint8_t* bytes, bool fromHost);
    void releaseKey(int32_t key);
    void playKey(int32_t key, int32_t velocity);
    void stopLetGo(ComplexArp& arp);
    int32_t nextLateRelease() const;
    void releaseLateNotes(int32_t time);
    int32_t chooseArp(bool& anyRunning, int32_t& justStarted);
    int32_t nextArpEvent(int32_t& index) const;
    void copyTempo(ComplexArp& arp);
    void noteOnIn(const uint8_t* note, bool fromHost);
    void noteOffIn(const uint8_t* bytes, bool fromHost);
    void passOn(const uint8_t* bytes, bool fromHost) { Z6MidiPart::handleMidiEvent(bytes, 0, fromHost); }

    ArpNoteList m_notes;
    ComplexArp m_arps[kArps];
    bool m_active = true;
    double m_stepLength = 0.25;
    int32_t m_mode = Up;
    bool m_polyMode = true;
    int32_t m_scale = 0;
    float m_swing = 0.0f;
    float m_gate = 0.5f;
    bool m_addDegree[7] = {}; // index 1..6: the 2nd to 7th
    bool m_addOctave[4] = {}; // index 1..3
    bool m_restartAll = false;
    bool m_countersChanged = false;
    bool m_monoPedal = false;
    bool m_polyPedal = false;
    Z6NoteEvent m_noteOnTemplate;
    bool m_sounding[128] = {};
    // The sample (counted from prepare) each key's note last started on: a pattern that meets
    // a key another one started on the same sample shares that note.
    int64_t m_startedAt[128];
    int64_t m_clock = 0; // samples from prepare to the start of the block
    // Notes of patterns stopped by a key-up just after they struck: each ends when it has
    // sounded the shortest gate. One per sub-arpeggiator at most; key -1: free.
    struct LateRelease {
        int32_t key = -1;
        int64_t at = 0;
    };
    LateRelease m_late[kArps];
    // Written by the audio thread, read by the editor; the light itself is the editor's.
    std::atomic<bool> m_stepFlag{false};
    std::atomic<bool> m_shownHolding{false};
    float m_stepLight = 0.0f;
    Random15 m_random{Random15::seedFor(0x50415250u)}; // 'PARP'; restarted at prepare
};

} // namespace Vesk::Z6
