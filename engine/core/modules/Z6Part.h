#pragma once
// The plain part: no parameters, leaves the buffers as they are and passes the silence on.

#include "framework/vqDSP.h"

namespace Vesk::Z6 {

class Z6Part : public vqDSP {
public:
    Z6Part(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : vqDSP(parent, streamInfo) {}

    // OutputSilent follows the input: cleared unless InputSilent is set.
    void process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset) override;

    static vqDSP* create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
};

} // namespace Vesk::Z6
