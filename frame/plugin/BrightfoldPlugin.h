#pragma once
// The product line's plug-in instance. It owns the stream information and the DSP-side
// pieces the organ's instance builds, wraps the DSP's two main state chunks in a versioned
// envelope (and refuses chunks that need a newer version), and runs the UI thread's
// periodic work: the router's idle (which delivers values parked by the audio thread), the
// MIDI assignments' pending program change, one queued action per tick, and the editor's
// idle. Everything here runs on the host's UI thread.
//
// Envelope of 'chnk' and 'midi', written with QDataStreamQt43:
//   int32 104000000, text product name, int32 compatibility value (0), byte block from the
//   DSP, ['midi' only: the assignments block], int32 0xDEADBEEF.

#include "edition/Edition.h"
#include "frame/editor/EditorInterface.h"
#include "frame/plugin/PluginObjectModel.h"
#include "framework/DSPInterfaces.h"

#include <QByteArray>
#include <QString>

#include <deque>

class QDataStream;
class vqDSP;

namespace veskPlugin {
class vqStreamInfo;

// A piece of UI work queued on the instance and run on a timer tick (the editor's actions).
class IInstanceAction {
public:
    virtual ~IInstanceAction() = default;
    virtual bool trigger() = 0;
};

// What the instance needs of its MIDI controller assignments (InterfaceId::MidiInput):
// their idle (a received program change goes out from there) and their serialised form.
class IInstanceAssignments : public IMIDIInterface {
public:
    // The assignments block: an int32 count and the records; empty when there is nothing.
    virtual QByteArray toByteArray() = 0;
    // Replaces the assignments with count records read from the stream, or refuses them
    // whole (false) and keeps the set as it was.
    virtual bool readAssignments(QDataStream& stream, int32_t count) = 0;
    // Whether readAssignments would take the records (the stream is read, the set is not
    // touched).
    virtual bool checkAssignments(QDataStream&, int32_t) { return true; }
    // Why the last read or check refused its records, for the log.
    virtual QString refusal() const { return QString(); }
};

} // namespace veskPlugin

class CBrightfoldPlugin : public veskPlugin::CPlugin {
public:
    static constexpr int32_t FormatVersion = 104000000;
    static constexpr uint32_t Trailer = 0xDEADBEEFu;
    // Assignment counts from this on are refused without reading.
    static constexpr int32_t AssignmentLimit = 4097;

    explicit CBrightfoldPlugin(veskPlugin::CExternalInterfaceAdapter* hostAdapter);
    ~CBrightfoldPlugin() override;
    CBrightfoldPlugin(const CBrightfoldPlugin&) = delete;
    CBrightfoldPlugin& operator=(const CBrightfoldPlugin&) = delete;

    // veskPlugin::CPlugin
    void release() override;
    void timerTick() override;
    void guiIdle() override;
    // 'chnk', 'midi', 'chna', 'chck': unwrapped when they end with the trailer, else raw.
    // A wrapped chunk that is truncated or malformed is refused with false and changes
    // nothing; one from a newer version is refused with true and queues an alert.
    bool setChunk(uint32_t chunkId, const void* data, int32_t length) override;
    // A copy the caller frees with delete[]; null (length 0) when there is nothing.
    char* getChunk(uint32_t chunkId, int32_t* length) override;
    bool incompatibleState() override;
    veskPlugin::ChunkCheck checkChunk(uint32_t chunkId, const void* data, int32_t length) override;

    // Takes ownership; the action runs on a later tick, one per tick, in order.
    void queueAction(veskPlugin::IInstanceAction* action);
    int32_t queuedActionCount() const { return static_cast<int32_t>(m_actions.size()); }

    veskPlugin::CExternalInterfaceAdapter* hostAdapter() const { return m_hostAdapter; }
    veskPlugin::vqStreamInfo* streamInfo() const { return m_streamInfo; }

    // The DSP side, set up by the product's instance.
    // The MIDI assignments (owned).
    void setAssignments(veskPlugin::IInstanceAssignments* assignments);
    veskPlugin::IInstanceAssignments* assignments() const { return m_assignments; }
    // Stores the DSP in the cell, allocating the cell on first use; the DSP itself belongs
    // to the router.
    void setDsp(vqDSP* dsp);
    vqDSP** dspCell() const { return m_dspCell; }
    // The router's interface, through which every chunk and the idle go; null to clear.
    void setDspInterface(veskPlugin::IDSPInterface* dsp);
    veskPlugin::IDSPInterface* dspInterface() const { return m_dsp; }
    void setEditor(veskPlugin::IHXPIGUIInterface* editor) { m_editor = editor; }
    veskPlugin::IHXPIGUIInterface* editor() const { return m_editor; }
    // The product name written into envelopes (the edition's: "Zuna" or "ZunaFX").
    void setProductName(const QString& name) { m_productName = name; }
    const QString& productName() const { return m_productName; }

protected:
    // The alert shown when a chunk from a newer version is refused. The product's instance
    // makes the editor's alert action.
    virtual veskPlugin::IInstanceAction* createAlertAction(const QString& title, const QString& text) = 0;

private:
    // The parts of a wrapped chunk, read whole before anything is applied.
    struct Envelope {
        bool incompatible = false;
        QByteArray block;
        QByteArray assignments; // empty: none (a count of 0)
    };
    enum class Wrapping { Raw, Wrapped, Damaged };
    Wrapping wrappingOf(int32_t id, const void* data, int32_t length) const;
    bool readEnvelope(int32_t id, const QByteArray& bytes, Envelope& out);
    bool assignmentsReadable(const QByteArray& block);
    bool readWrapped(int32_t id, const QByteArray& bytes);
    QByteArray dspBlock(int32_t id);
    bool dspListsId(int32_t id);

    veskPlugin::CExternalInterfaceAdapter* m_hostAdapter;
    veskPlugin::vqStreamInfo* m_streamInfo;
    veskPlugin::IInstanceAssignments* m_assignments = nullptr;
    vqDSP** m_dspCell = nullptr;
    veskPlugin::IDSPInterface* m_dsp = nullptr;
    veskPlugin::IMIDIInterface* m_dspMidi = nullptr;
    veskPlugin::IHXPIGUIInterface* m_editor = nullptr;
    int32_t m_compatibility = 0;
    bool m_incompatible = false;
    const uint32_t m_trailer = Trailer;
    std::deque<veskPlugin::IInstanceAction*> m_actions;
    QString m_productName = QString::fromLatin1(edition::productName());
};
