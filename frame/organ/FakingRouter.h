#pragma once
// The organ's second router, through which presets store and restore parameter values. Its
// list is the host list with placeholder slots inserted, so that both editions number the
// same 32 slots and the amplifier and the cabinet keep theirs: the instrument has one
// placeholder at 20 (where the organ's earlier list had a parameter that is gone), the effect
// edition 18 from 2 (what the instrument publishes there). A placeholder reads 0, ignores
// writes and has a record of its own; every slot above them is the Router's index minus
// their count, for values and records alike.
//
// It shares the DSP with the host-facing Router, which alone releases it.

#include "frame/router/Router.h"

class FakingRouter : public Router {
public:
    explicit FakingRouter(veskPlugin::IDSPParentInterface* parent);
    // Lets go of the DSP first: the host-facing Router releases it.
    ~FakingRouter() override;

    // The edition's placeholder slots: [firstPlaceholder(), firstPlaceholder() + placeholderCount()).
    static int32_t firstPlaceholder();
    static int32_t placeholderCount();
    static bool isPlaceholder(int32_t index);
    // The Router's index behind a slot that is not a placeholder.
    static int32_t routerIndex(int32_t index);

    int32_t getParameterCount(bool all) override;
    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    float getParameterOffset(int32_t index, int32_t* valid) override;
    bool isParameterAutomatable(int32_t index) override;

    // The host hears the DSP's notices through the host-facing Router only; this one
    // listens for the DSP's release alone.
    void notify(vqDSP* source, int32_t kind, int32_t index, float value, void* data, int32_t extra) override;

    // The placeholders' record: unnamed, default 0, not automatable.
    static const vqParameterInfo& placeholderRecord();
};
