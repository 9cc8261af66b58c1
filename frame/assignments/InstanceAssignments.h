#pragma once
// The plug-in instance's MIDI controller assignments (InterfaceId::MidiInput). They sit in
// the MIDI path between the host and the DSP: a control change with assignments moves the
// assigned parameters (through the host when the parameter has a host index), a pending
// learn takes the next control change, program changes wait for the UI tick, and every
// other message goes on to the DSP's MIDI input.
//
// Stream form (".veskMIDI" files, the instance's 'midi' block), a version-9 data stream:
//   int32 count (at most 4096), then count records of
//   int32 slot (0..131), text path of the DSP below the path root ("patch/Plexo/", "" for
//   the root itself), int32 parameter, int32 mode, float minimum, float maximum,
//   int32 host index (-1: none).
// Records go slot by slot from 0 to 131, each slot's chain in order.
//
// Threads. midiEvent and handleMidiEvent run on the audio thread; everything else on the UI
// thread. The audio thread only reads: it works on a published, immutable set of chains.
// Every edit on the UI thread builds a new set, publishes it with one atomic exchange and
// frees the old one once no reader is inside. A learn that the audio thread completes is
// recorded on the pending learn itself and applied from there until the UI thread merges
// it into the set on its next tick, so the audio thread never allocates or frees.

#include "frame/assignments/DefaultAssignmentPair.h"
// The engine's part records have a field that Qt's "slots" keyword macro would rename.
#pragma push_macro("slots")
#undef slots
#include "engine/core/patch/Z6Assignment.h"
#pragma pop_macro("slots")
#include "frame/plugin/BrightfoldPlugin.h"
#include "framework/DSPInterfaces.h"
#include "framework/InterfaceComponent.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class Router;
class QDataStream;

namespace vesk {
class INode;
}

// One controller assignment: the engine's assignment record (its destination parameter,
// range, mode and mark) with the module it moves and that parameter's host index. The chain
// of a controller owns the assignments behind its head.
class CBrightfoldAssignment : public Vesk::Z6::Z6Assignment {
public:
    CBrightfoldAssignment(veskPlugin::IDSPInterface* dsp_, int32_t parameter, float minimum, float maximum,
                          int32_t mode_, int32_t hostIndex_);

    // A copy of this one alone (not its chain).
    CBrightfoldAssignment* copy() const;
    bool targets(const veskPlugin::IDSPInterface* d, int32_t p) const { return dsp == d && destinationParameter == p; }
    // The next assignment of the same controller.
    CBrightfoldAssignment* next() const { return static_cast<CBrightfoldAssignment*>(nextInSource); }

    veskPlugin::IDSPInterface* dsp;
    int32_t hostIndex;
};

class InstanceAssignments : public QObject,
                            public veskPlugin::IInstanceAssignments,
                            public vesk::CInterfaceComponent {
    Q_OBJECT
public:
    static constexpr int32_t SlotCount = 132;
    static constexpr int32_t CountLimit = 4096;
    static constexpr int SuspendMilliseconds = 500;

    using DefaultPair = DefaultAssignmentPair;

    // A flat view of one assignment, for the editor and tests.
    struct Record {
        int32_t slot;
        veskPlugin::IDSPInterface* dsp;
        int32_t parameter;
        int32_t mode;
        float minimum;
        float maximum;
        int32_t hostIndex;
        bool changedMark;
    };

    // hostParent: hears parameter changes the host must see (may be null). router: gives
    // host indices (may be null). next: the DSP's MIDI input. pathRoot: the node that
    // stored paths start from, normally the DSP.
    InstanceAssignments(veskPlugin::IDSPParentInterface* hostParent, Router* router, veskPlugin::IMIDIInterface* next,
                        vesk::INode* pathRoot);
    ~InstanceAssignments() override;

    // Moves the parameter: through the host parent when it has a host index, else directly.
    virtual void applyAssignment(int32_t channel, const CBrightfoldAssignment* assignment, float value);
    // Asked for every assignment read from stored data (its host index as stored); true
    // drops it.
    virtual bool rejectAssignment(const CBrightfoldAssignment* assignment);

    // IMIDIInterface (audio thread)
    bool midiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    // UI tick: merges a completed learn, ends an expired suspension and delivers a pending
    // program change.
    void idle() override;
    const uint8_t* getMidiOutput(int32_t position, int32_t blockLength, int32_t* length, int32_t* offset) override;

    // IInstanceAssignments
    QByteArray toByteArray() override;
    // Replaces the set with count records, or refuses them whole (false) and keeps the set
    // as it was: a negative or too large count, a record cut short, a slot above 131, a
    // path that leads to no DSP (a flipped bit turns "patch/Convolver/" into a part that
    // does not exist), a mode or a parameter that no writer makes, a non-finite range.
    // Ranges are clamped to 0..1; host indices are taken from the router, not the stream.
    bool readAssignments(QDataStream& stream, int32_t count) override;
    // Whether readAssignments would take the records; the set is not touched.
    bool checkAssignments(QDataStream& stream, int32_t count) override;
    // Why the last read or check refused its records; empty after one that took them.
    QString refusal() const override { return m_refusal; }
    // The count, then the records, which must end the bytes.
    bool readFromByteArray(const QByteArray& bytes);

    // Appends one assignment (range 0..1, mode 0) per pair at the end of its slot's chain.
    void addDefaultAssignments(const DefaultPair* table, veskPlugin::IDSPInterface* dsp);

    // Edits of the first assignment of a parameter (slots 0 to 131, each chain from its
    // head). False when the parameter has none.
    int32_t slotOfFirst(const veskPlugin::IDSPInterface* dsp, int32_t parameter);
    bool editFirst(const veskPlugin::IDSPInterface* dsp, int32_t parameter,
                   const std::function<void(CBrightfoldAssignment&)>& edit);
    bool removeFirst(const veskPlugin::IDSPInterface* dsp, int32_t parameter);
    // A new pending learn for the parameter (replacing one pending before); the next
    // learnable control change takes it, and it then replaces the parameter's earlier
    // assignments.
    void startLearn(veskPlugin::IDSPInterface* dsp, int32_t parameter);
    bool learnPending();
    // Whether a learn for the parameter still waits for its controller.
    bool learnPendingFor(const veskPlugin::IDSPInterface* dsp, int32_t parameter);
    // Takes back a learn for the parameter that still waits; one a controller completed
    // first stays. True when a waiting learn was dropped.
    bool cancelLearn(const veskPlugin::IDSPInterface* dsp, int32_t parameter);
    // The next note-on sets the parameter to the step of its key number.
    void startKeyLearn(veskPlugin::IDSPInterface* dsp, int32_t parameter);
    bool keyLearnPending() const { return m_keyLearnDsp.load(std::memory_order_acquire) != nullptr; }

    std::vector<Record> records();
    int32_t assignmentCount() { return static_cast<int32_t>(records().size()); }

    // The parameter an assignment moved last; false when none since the last take.
    bool takeLastChanged(veskPlugin::IDSPInterface** dsp, int32_t* parameter);

    bool isChanged() const { return m_changed.load(); }
    void setChanged(bool changed) { m_changed.store(changed); }
    bool isSuspended() const { return m_suspended.load(); }
    int32_t pendingProgram() const { return m_pendingProgram.load(); }
    void setAllowController1(bool allow) { m_allowController1.store(allow); }
    void setAllowController11(bool allow) { m_allowController11.store(allow); }

    vesk::INode* pathRoot() const { return m_pathRoot; }
    Router* router() const { return m_router; }
    veskPlugin::IDSPParentInterface* hostParent() const { return m_hostParent; }

signals:
    void programChange(int index);

public slots:
    void enableAssignments();

private:
    struct Table;
    struct PendingLearn;
    class ReadScope;

    bool handleControlChange(uint8_t status, uint8_t controller, uint8_t value);
    void handleKeyLearn(uint8_t key);
    float mappedValue(const CBrightfoldAssignment* assignment, uint8_t value) const;
    int32_t hostIndexOf(veskPlugin::IDSPInterface* dsp, int32_t parameter);
    // The records as a new table (the caller owns it), or null with m_refusal set when
    // they are damaged.
    Table* parseRecords(QDataStream& stream, int32_t count);
    void publishRead(Table* table);
    // UI side. The caller holds m_writeLock.
    Table* cloneCurrent();
    void publish(Table* table);
    void waitForReaders();
    void mergeCompletedLearn();
    void mergeLearn(PendingLearn* learn);

    veskPlugin::IDSPParentInterface* const m_hostParent;
    Router* const m_router;
    veskPlugin::IMIDIInterface* const m_next;
    vesk::INode* const m_pathRoot;

    std::atomic<Table*> m_table;
    std::atomic<PendingLearn*> m_learn{nullptr};
    std::atomic<int32_t> m_readers{0};
    std::mutex m_writeLock; // UI-side writers only; the audio thread never takes it

    std::atomic<bool> m_learnReplaces{false};
    std::atomic<veskPlugin::IDSPInterface*> m_keyLearnDsp{nullptr};
    std::atomic<int32_t> m_keyLearnParameter{-1};
    std::atomic<veskPlugin::IDSPInterface*> m_lastDsp{nullptr};
    std::atomic<int32_t> m_lastParameter{-1};
    std::atomic<int32_t> m_pendingProgram{-1};
    std::atomic<bool> m_allowController1{true};
    std::atomic<bool> m_allowController11{true};
    std::atomic<bool> m_suspended{false};
    std::atomic<bool> m_changed{false};
    std::chrono::steady_clock::time_point m_suspendedUntil{};
    QString m_refusal; // UI thread
};
