#pragma once
// A VST 2 host callback for the adapter's tests: answers the version, vendor, product and
// time queries, and records every other call the plug-in makes.

#include "platform/vst2/abi.h"

#include <cstring>
#include <string>
#include <vector>

namespace vst2test {

struct HostCall {
    int32_t opcode;
    int32_t index;
    intptr_t value;
    float opt;
};

struct TestHost {
    int32_t version = 2400;
    std::string vendor = "Test Vendor";
    std::string product = "Test Host";
    bool answersStrings = true;
    int productQueries = 0;
    bool givesTime = false;
    VstTimeInfo time{};
    int32_t lastTimeRequest = 0;
    intptr_t vendorSpecificAnswer = 77;
    std::vector<HostCall> calls;

    intptr_t answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
    {
        switch (opcode) {
        case vst2::audioMasterVersion: return version;
        case vst2::audioMasterGetVendorString:
        case vst2::audioMasterGetProductString: {
            if (opcode == vst2::audioMasterGetProductString)
                ++productQueries;
            if (!answersStrings || !ptr)
                return 0;
            const std::string& text = opcode == vst2::audioMasterGetVendorString ? vendor : product;
            std::strncpy(static_cast<char*>(ptr), text.c_str(), 63);
            return 1;
        }
        case vst2::audioMasterGetTime:
            lastTimeRequest = static_cast<int32_t>(value);
            return givesTime ? reinterpret_cast<intptr_t>(&time) : 0;
        case vst2::audioMasterVendorSpecific: calls.push_back({opcode, index, value, opt}); return vendorSpecificAnswer;
        default: calls.push_back({opcode, index, value, opt}); return 0;
        }
    }

    int count(int32_t opcode) const
    {
        int n = 0;
        for (const HostCall& c : calls)
            n += c.opcode == opcode;
        return n;
    }
};

// The host the callback below answers for; one at a time.
inline TestHost*& currentHost()
{
    static TestHost* host = nullptr;
    return host;
}

inline intptr_t hostCallback(AEffect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    TestHost* host = currentHost();
    return host ? host->answer(opcode, index, value, ptr, opt) : 0;
}

// One VST 2 MIDI event.
inline VstMidiEvent midiEvent(int32_t delta, uint8_t status, uint8_t data1, uint8_t data2)
{
    VstMidiEvent e{};
    e.type = vst2::kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(data1);
    e.midiData[2] = static_cast<char>(data2);
    return e;
}

// A VstEvents block over events that outlive it.
struct EventBlock {
    std::vector<char> storage;
    explicit EventBlock(const std::vector<VstEvent*>& events)
    {
        storage.assign(sizeof(VstEvents) + sizeof(VstEvent*) * events.size(), 0);
        auto* block = reinterpret_cast<VstEvents*>(storage.data());
        block->numEvents = static_cast<int32_t>(events.size());
        // The block's trailing array is declared with two slots and holds numEvents: index
        // through a pointer, as hosts do, so bounds checking does not read the declaration.
        VstEvent** entries = block->events;
        for (std::size_t i = 0; i < events.size(); ++i)
            entries[i] = events[i];
    }
    VstEvents* get() { return reinterpret_cast<VstEvents*>(storage.data()); }
};

} // namespace vst2test
