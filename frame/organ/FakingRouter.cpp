/*
 * Presents the Router's parameter list with a gap of placeholder slots in it. Calls that take a
 * slot number test for the gap first and answer it here; other slots are shifted to the Router's
 * numbering and passed on to the base class.
 */
#include "frame/organ/FakingRouter.h"

#include "edition/Edition.h"

FakingRouter::FakingRouter(veskPlugin::IDSPParentInterface* parent) : Router(parent) {}

// Runs before the base destructor, which then finds the DSP already let go.
FakingRouter::~FakingRouter() { forgetDsp(); }

int32_t FakingRouter::firstPlaceholder() { return edition::presetPlaceholders().first; }

int32_t FakingRouter::placeholderCount() { return edition::presetPlaceholders().count; }

bool FakingRouter::isPlaceholder(int32_t index)
{
    const edition::PresetPlaceholders p = edition::presetPlaceholders();
    return index >= p.first && index < p.first + p.count;
}

int32_t FakingRouter::routerIndex(int32_t index)
{
    const edition::PresetPlaceholders p = edition::presetPlaceholders();
    // With one placeholder at 20, slot 19 stays 19 and slot 21 becomes 20. Slot 20 itself would
    // come back as 20, the index behind slot 21, so callers must rule out placeholders first.
    return index >= p.first + p.count ? index - p.count : index;
}

const vqParameterInfo& FakingRouter::placeholderRecord()
{
    // Static because getParameterInfo hands out its address; all placeholders share it.
    static const vqParameterInfo record = {-1,     "", 0, 0.0f, "", nullptr, nullptr, vqParameterInfo::NotAutomatable,
                                           nullptr};
    return record;
}

int32_t FakingRouter::getParameterCount(bool all) { return Router::getParameterCount(all) + placeholderCount(); }

void FakingRouter::setParameter(int32_t index, float value)
{
    if (isPlaceholder(index))
        return;
    Router::setParameter(routerIndex(index), value);
}

float FakingRouter::getParameter(int32_t index)
{
    if (isPlaceholder(index))
        return 0.0f;
    return Router::getParameter(routerIndex(index));
}

const vqParameterInfo* FakingRouter::getParameterInfo(int32_t index)
{
    if (isPlaceholder(index))
        return &placeholderRecord();
    return Router::getParameterInfo(routerIndex(index));
}

float FakingRouter::getParameterOffset(int32_t index, int32_t* valid)
{
    if (isPlaceholder(index)) {
        // The caller may pass null for valid; 0 marks the offset as not usable.
        if (valid)
            *valid = 0;
        return 0.0f;
    }
    return Router::getParameterOffset(routerIndex(index), valid);
}

bool FakingRouter::isParameterAutomatable(int32_t index)
{
    if (isPlaceholder(index))
        return false;
    return Router::isParameterAutomatable(routerIndex(index));
}

void FakingRouter::notify(vqDSP* source, int32_t kind, int32_t index, float value, void* data, int32_t extra)
{
    if (kind == KindRelease)
        Router::notify(source, kind, index, value, data, extra);
}
