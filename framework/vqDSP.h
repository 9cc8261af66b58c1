#pragma once
// The base of every audio and MIDI module: a node of the tree, a receiver of child
// notifications, an audio processor with normalised float parameters described by a static
// table, and a MIDI receiver. It reports every change to its one observer.
//
// Threads: process, setParameter from the host and the kind-1 notifications run on the
// audio thread; construction, setupParameters, the name map and idle on the UI thread.
// Parameter values are atomics (the last writer wins); the observer is installed once.

#include "framework/DSPInterfaces.h"
#include "framework/Node.h"
#include "framework/Observer.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veskPlugin {
class vqStreamInfo;
}

// A node that can hold data blocks and hear from its children. The defaults handle nothing.
class vqDSP_Parent : public vesk::Node,
                     public virtual veskPlugin::IDSPParentInterface {
public:
    explicit vqDSP_Parent(vesk::INode* parent = nullptr) : vesk::Node(parent) {}

    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    int32_t getDataID(int32_t position) override;
    void childParameterChanged(veskPlugin::IDSPInterface* child, int32_t index, float value) override;
    void childNotice(veskPlugin::IDSPInterface* child, int32_t code) override;
};

class vqDSP : public vqDSP_Parent,
              public veskPlugin::IDSPInterface,
              public veskPlugin::IMIDIInterface {
public:
    // A handle naming one parameter of one module; found by path, then used through the
    // module pointer and the index.
    class vqParameter : public vesk::INode::IAttribute {
    public:
        vqParameter(veskPlugin::IDSPInterface* module_, int32_t index_) : module(module_), index(index_) {}
        veskPlugin::IDSPInterface* const module;
        const int32_t index;
    };

    // With an owner, the module becomes the owner's child.
    vqDSP(vqDSP_Parent* owner, veskPlugin::vqStreamInfo* streamInfo);
    ~vqDSP() override;
    vqDSP(const vqDSP&) = delete;
    vqDSP& operator=(const vqDSP&) = delete;

    // Registers the module's table once, from its constructor: copies every record's default
    // and makes one handle per named record (a repeated name: the later record wins; a later
    // call adds its names over those of the calls before). The value array is allocated by
    // the first call only; later calls cannot raise the total.
    void setupParameters(const vqParameterInfo* records, int32_t publicCount, int32_t totalCount);

    // IDSPParentInterface
    // Casts the child to vqDSP and hands the change to onChildParameterChanged.
    void childParameterChanged(veskPlugin::IDSPInterface* child, int32_t index, float value) override;
    void childNotice(veskPlugin::IDSPInterface* child, int32_t code) override;

    // IDSPInterface
    void release() override;
    // Casts the information to vqStreamInfo (null when it is not one) and prepares with it.
    bool setStreamInfo(veskPlugin::IStreamInfoInterface* info) override;
    void transportChanged(uint32_t flags, double offset) override;
    // Honours ClearOutputs (clears the bit and zeroes the first min(outputs, 6) buffers).
    void process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset) override;
    int32_t reserved10() override;
    int32_t reserved11() override;
    int32_t getParameterCount(bool all) override;
    // Ignored outside 0..total-1; else stores the value and notifies kind 1.
    void setParameter(int32_t index, float value) override;
    // 0 outside 0..total-1.
    float getParameter(int32_t index) override;
    // Null without a table or outside 0..total-1.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    float getParameterOffset(int32_t index, int32_t* valid) override;
    bool isParameterAutomatable(int32_t index) override;
    int32_t indexOfChildParameter(veskPlugin::IDSPInterface* child, int32_t index) override;

    // IMIDIInterface
    bool midiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    // Runs the observer's idle.
    void idle() override;
    const uint8_t* getMidiOutput(int32_t position, int32_t blockLength, int32_t* length, int32_t* offset) override;

    // INode: the parameter handles are the module's attributes.
    IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;

    // Takes over the stream information when it is not null. Modules override it to take
    // over sample rate and block size.
    virtual bool prepare(veskPlugin::vqStreamInfo* info);
    virtual void reservedHook();
    virtual bool reservedQuery();
    // Index of the record named name, searching from start to the end and then from 0 up to
    // start (from 0 when start is out of range); -1 when none.
    virtual int32_t findParameterIndex(const char* name, int32_t start);
    // Copies every record's default into the values, without notification.
    virtual void resetToDefaults();
    virtual void onChildParameterChanged(vqDSP* child, int32_t index, float value);
    // True while the module lacks the content it plays (none given, or what it was given did
    // not load) and so stays silent: a host can say so instead of rendering silence. The
    // data ids that take it are those of the module's content table. UI thread.
    virtual bool waitsForContent() { return false; }

    // The observer, owned by the module. Installed once on the UI thread: answers false (and
    // the caller keeps the observer) when one is there already.
    vqObserver* getObserver() const { return m_observer.load(std::memory_order_acquire); }
    bool installObserver(vqObserver* observer);

    vqDSP_Parent* getOwner() const { return m_owner; }
    veskPlugin::vqStreamInfo* getStreamInfo() const { return m_streamInfo; }
    const vqParameterInfo* getParameterTable() const { return m_records; }

protected:
    // Stores a value without notification; false outside 0..total-1.
    bool storeParameter(int32_t index, float value);
    void notifyObserver(int32_t kind, int32_t index, float value, void* data = nullptr, int32_t extra = 0);

private:
    // The handle of that name, or null.
    vqParameter* findHandle(std::string_view name);

    vqDSP_Parent* m_owner;
    veskPlugin::vqStreamInfo* m_streamInfo;
    std::unique_ptr<std::atomic<float>[]> m_values;
    int32_t m_allocated = 0;
    const vqParameterInfo* m_records = nullptr;
    int32_t m_publicCount = 0;
    int32_t m_totalCount = 0;
    // The handles by name, sorted by name, in one array; their names end to end in one
    // text. A table of any length costs three allocations, and a lookup builds no string.
    struct NameEntry {
        uint32_t offset;
        uint32_t length;
    };
    std::string m_nameText;
    std::vector<NameEntry> m_names;     // sorted by name
    std::vector<vqParameter> m_handles; // m_handles[k] is named by m_names[k]
    std::atomic<vqObserver*> m_observer{nullptr};
};
