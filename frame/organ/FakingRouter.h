#pragma once
// The organ's second router, through which presets store and restore parameter values. Its
// list is the host list with one placeholder at index 20, where the organ's earlier list
// had a parameter that is gone; presets written then keep their positions. The placeholder
// reads 0, ignores writes and has a record of its own; every index above it is the Router's
// index - 1, for values and records alike.
//
// It shares the DSP with the host-facing Router, which alone releases it.

#include "frame/router/Router.h"

class FakingRouter : public Router {
public:
    static constexpr int32_t PlaceholderIndex = 20;

    explicit FakingRouter(veskPlugin::IDSPParentInterface* parent);
    // Lets go of the DSP first: the host-facing Router releases it.
    ~FakingRouter() override;

    int32_t getParameterCount(bool all) override;
    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    float getParameterOffset(int32_t index, int32_t* valid) override;
    bool isParameterAutomatable(int32_t index) override;

    // The host hears the DSP's notices through the host-facing Router only; this one
    // listens for the DSP's release alone.
    void notify(vqDSP* source, int32_t kind, int32_t index, float value, void* data, int32_t extra) override;

    // The placeholder's record: unnamed, default 0, not automatable.
    static const vqParameterInfo& placeholderRecord();
};
