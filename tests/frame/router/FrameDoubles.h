/*
 * Stands in for what surrounds the router and keeps what it was told in public members, so a test
 * can compare them afterwards. Dsp serves data reads from the blocks that earlier accepted writes
 * stored, and passes notices on to its observer. Its Part is the child module whose parameter 2
 * can be mapped to a parameter of the Dsp. Switches such as accept and mapsDrive must be set
 * before the call they are meant to affect.
 */
#pragma once
// Test doubles for the frame's seams: a DSP with a parameter table and data blocks, a
// recording host parent, host automation and the editor's dispatcher.

#include "frame/RecordingParent.h"
#include "frame/router/AutomationInterface.h"
#include "frame/router/Router.h"
#include "framework/FourCC.h"
#include "framework/vqDSP.h"

#include <map>
#include <string>
#include <vector>

namespace doubles {

inline const vqParameterInfo* dspTable()
{
    // Built on the first call and shared by all Dsp objects; it is static because callers get a
    // bare pointer into it.
    static std::vector<vqParameterInfo> table = [] {
        // Static as well, because the table entries keep pointers into these strings.
        static std::vector<std::string> names;
        std::vector<vqParameterInfo> t;
        // All names are added before any c_str() is taken: a growing vector moves its strings,
        // which would leave earlier pointers dangling.
        for (int32_t i = 0; i < 34; ++i)
            names.push_back("P" + std::to_string(i));
        for (int32_t i = 0; i < 34; ++i)
            t.push_back({i, names[static_cast<size_t>(i)].c_str(), 0, 0.01f * i, names[static_cast<size_t>(i)].c_str(),
                         nullptr, nullptr, 0, nullptr});
        return t;
    }();
    return table.data();
}

// A module of four parameters inside the DSP: the targets of router parameters.
class Part : public vqDSP {
public:
    explicit Part(vqDSP_Parent* owner) : vqDSP(owner, nullptr)
    {
        // Static, so the table outlives the constructor. The last entry has no names, which gives
        // tests a parameter without text.
        static const vqParameterInfo table[] = {
            {0, "Level", 0, 0.5f, "Level", nullptr, "help", 0, nullptr},
            {1, "Tone", 0, 0.25f, "Tone", nullptr, nullptr, 2, "Tn"},
            {2, "Drive", 0, 0.75f, "Drive", nullptr, nullptr, 0, nullptr},
            {3, nullptr, 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
        };
        setupParameters(table, 4, 4);
        setName("Part");
    }
};

// 30 public and 4 internal parameters, data blocks by id, a child part.
class Dsp : public vqDSP {
public:
    // The vqDSP base is complete before part is initialised, so the child receives a constructed
    // owner.
    Dsp() : vqDSP(nullptr, nullptr), part(new Part(this)) { setupParameters(dspTable(), 30, 34); }
    // The child is deleted while the vqDSP base of its owner is still alive.
    ~Dsp() override { delete part; }

    bool setData(int32_t id, const void* data, int32_t length) override
    {
        // Recorded even when the write is refused. The null flag tells a null pointer from an
        // empty block, since both store an empty string.
        calls.push_back(
            {id, data ? std::string(static_cast<const char*>(data), static_cast<size_t>(length)) : std::string(),
             length, data == nullptr});
        if (!accept)
            return false;
        // Four ids are stored at all times, others only when listed in ids. An unlisted id is
        // still answered with true but leaves no block.
        if (id == vesk::fourCC("chnk") || id == vesk::fourCC("midi") || id == vesk::fourCC("chna")
            || id == vesk::fourCC("chck") || hasId(id))
            blocks[id] = data ? std::string(static_cast<const char*>(data), static_cast<size_t>(length))
                              : std::string();
        return true;
    }
    // The pointer leads into the stored string, so it holds only until that block is written
    // again. An empty block gives length 0 with a non-null pointer, a missing one gives null.
    const void* getData(int32_t id, int32_t* length) override
    {
        auto it = blocks.find(id);
        if (it == blocks.end()) {
            *length = 0;
            return nullptr;
        }
        *length = static_cast<int32_t>(it->second.size());
        return it->second.data();
    }
    // Positions outside the list give 0, so an empty ids answers 0 at once.
    int32_t getDataID(int32_t position) override
    {
        return position >= 0 && position < static_cast<int32_t>(ids.size()) ? ids[static_cast<size_t>(position)] : 0;
    }
    bool prepare(veskPlugin::vqStreamInfo* info) override
    {
        // A module that reports a notice while it takes the new stream.
        notifyObserver(vqObserver::KindNotice, 5, 0.0f);
        return vqDSP::prepare(info);
    }
    int32_t indexOfChildParameter(veskPlugin::IDSPInterface* child, int32_t index) override
    {
        // With mapsDrive set, the part's parameter 2 (Drive) maps to 29, the last of the 30 public
        // parameters; everything else gives -1.
        return child == part && index == 2 && mapsDrive ? 29 : -1;
    }
    bool handleMidiEvent(const uint8_t* bytes, int32_t, bool) override
    {
        // Keeps the first byte alone, so an event must hold at least one.
        midi.push_back(bytes[0]);
        return true;
    }
    // Lets a test name a source other than this module; without an observer the notice is dropped.
    void postNotice(vqDSP* source, int32_t index)
    {
        if (vqObserver* observer = getObserver())
            observer->notify(source, vqObserver::KindNotice, index, 0.0f, nullptr, 0);
    }
    bool hasId(int32_t id) const
    {
        for (int32_t listed : ids)
            if (listed == id)
                return true;
        return false;
    }

    struct Call {
        int32_t id;
        std::string bytes;
        int32_t length;
        bool null;
    };
    Part* part;
    std::vector<int32_t> ids;
    std::map<int32_t, std::string> blocks;
    std::vector<Call> calls;
    std::vector<uint8_t> midi;
    bool accept = true;
    bool mapsDrive = false;
};

// One log for all three edit calls keeps their order. Values are written with six decimals, as in
// "perform 3 0.500000".
class Automation : public veskPlugin::IAutomationInterface {
public:
    void beginEdit(int32_t index) override { log.push_back("begin " + std::to_string(index)); }
    void performEdit(int32_t index, float value) override
    {
        log.push_back("perform " + std::to_string(index) + " " + std::to_string(value));
    }
    void endEdit(int32_t index) override { log.push_back("end " + std::to_string(index)); }
    bool acceptsAutomationRequests(int32_t) override { return true; }
    void programNameChanged(const char*) override {}
    void programListChanged() override {}
    std::vector<std::string> log;
};

class Dispatcher : public IRouterDispatcher {
public:
    void disableNotify() override { notifying = false; }
    void enableNotify() override
    {
        notifying = true;
        // Counts every enableNotify call, whether or not a disableNotify came before it.
        ++resends;
    }
    void showAutomationState(veskPlugin::IDSPInterface* module, int32_t index, int32_t state) override
    {
        shown.push_back({module, index, state});
    }
    struct Shown {
        veskPlugin::IDSPInterface* module;
        int32_t index;
        int32_t state;
    };
    bool notifying = true;
    int resends = 0;
    std::vector<Shown> shown;
};

// Doubles the host value on the way out, halves it on the way in.
class Halving : public ParameterTranslator {
public:
    // The two directions undo each other: 0.25 goes out as 0.5 and comes back as 0.25. Nothing is
    // clamped, so 0.75 goes out as 1.5.
    float toHost(float value) override { return value * 2.0f; }
    float toTarget(float value) override { return value * 0.5f; }
};

} // namespace doubles
