#pragma once
// A host parent for the frame's tests that keeps what its children tell it: each parameter
// change and each notice, in order. It holds no data blocks.

#include "framework/vqDSP.h"

#include <cstdint>
#include <vector>

namespace doubles {

class RecordingParent : public veskPlugin::IDSPParentInterface {
public:
    struct Change {
        veskPlugin::IDSPInterface* child;
        int32_t index;
        float value;
    };
    bool setData(int32_t, const void*, int32_t) override { return false; }
    const void* getData(int32_t, int32_t* length) override
    {
        *length = 0;
        return nullptr;
    }
    int32_t getDataID(int32_t) override { return 0; }
    void childParameterChanged(veskPlugin::IDSPInterface* child, int32_t index, float value) override
    {
        changes.push_back({child, index, value});
    }
    void childNotice(veskPlugin::IDSPInterface* child, int32_t code) override { notices.push_back({child, code, 0}); }
    std::vector<Change> changes;
    std::vector<Change> notices; // index: the notice's code
};

} // namespace doubles
