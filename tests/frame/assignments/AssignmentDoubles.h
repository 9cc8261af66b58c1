#pragma once
// A module tree shaped like the organ's (a root DSP with two parameters, a "patch" node and
// the parts "Plexo", "Input", "Amp" and "Convolver" below it), a recording MIDI receiver and
// a recording host parent, for the MIDI assignments.

#include "frame/RecordingParent.h"
#include "framework/ParameterType.h"
#include "framework/vqDSP.h"

#include <memory>
#include <string>
#include <vector>

namespace doubles {

// A module whose count parameters are named "<prefix><i>", all stepped 0..127.
class TableModule : public vqDSP {
public:
    TableModule(vqDSP_Parent* owner, const std::string& name, int32_t count, const std::string& prefix = "P")
        : vqDSP(owner, nullptr)
    {
        static const vqParameterTypeInt steps("%d", nullptr, 0, 127, 10);
        for (int32_t i = 0; i < count; ++i)
            m_names.push_back(prefix + std::to_string(i));
        for (int32_t i = 0; i < count; ++i)
            m_records.push_back({i, m_names[static_cast<size_t>(i)].c_str(), 0, 0.0f,
                                 m_names[static_cast<size_t>(i)].c_str(), &steps, nullptr, 0, nullptr});
        setupParameters(m_records.data(), count, count);
        setName(name);
    }

    bool midiEvent(const uint8_t* bytes, int32_t, bool fromHost) override
    {
        received.push_back({bytes[0], bytes[1], bytes[2], fromHost, false});
        return true;
    }
    bool handleMidiEvent(const uint8_t* bytes, int32_t, bool fromHost) override
    {
        received.push_back({bytes[0], bytes[1], bytes[2], fromHost, true});
        return true;
    }

    struct Message {
        uint8_t status, data1, data2;
        bool fromHost;
        bool handled; // through handleMidiEvent (else midiEvent)
    };
    std::vector<Message> received;

private:
    std::vector<std::string> m_names;
    std::vector<vqParameterInfo> m_records;
};

// The organ-shaped tree. The root owns its parts.
class OrganTree {
public:
    OrganTree()
        : root(new TableModule(nullptr, "Zuna", 2)),
          patch(new vqDSP_Parent(root.get())),
          organ(new TableModule(patch.get(), "Plexo", 31)),
          input(new TableModule(patch.get(), "Input", 4)),
          amp(new TableModule(patch.get(), "Amp", 8)),
          cabinet(new TableModule(patch.get(), "Convolver", 20))
    {
        patch->setName("patch");
    }
    ~OrganTree()
    {
        cabinet.reset();
        amp.reset();
        input.reset();
        organ.reset();
        patch.reset();
        root.reset();
    }

    std::unique_ptr<TableModule> root;
    std::unique_ptr<vqDSP_Parent> patch;
    std::unique_ptr<TableModule> organ;
    std::unique_ptr<TableModule> input;
    std::unique_ptr<TableModule> amp;
    std::unique_ptr<TableModule> cabinet;
};

} // namespace doubles
