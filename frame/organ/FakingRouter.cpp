#include "frame/organ/FakingRouter.h"

FakingRouter::FakingRouter(veskPlugin::IDSPParentInterface* parent) : Router(parent) {}

FakingRouter::~FakingRouter() { forgetDsp(); }

const vqParameterInfo& FakingRouter::placeholderRecord()
{
    static const vqParameterInfo record = {
        PlaceholderIndex, "", 0, 0.0f, "", nullptr, nullptr, vqParameterInfo::NotAutomatable, nullptr};
    return record;
}

int32_t FakingRouter::getParameterCount(bool all) { return Router::getParameterCount(all) + 1; }

void FakingRouter::setParameter(int32_t index, float value)
{
    if (index == PlaceholderIndex)
        return;
    Router::setParameter(index > PlaceholderIndex ? index - 1 : index, value);
}

float FakingRouter::getParameter(int32_t index)
{
    if (index == PlaceholderIndex)
        return 0.0f;
    return Router::getParameter(index > PlaceholderIndex ? index - 1 : index);
}

const vqParameterInfo* FakingRouter::getParameterInfo(int32_t index)
{
    if (index == PlaceholderIndex)
        return &placeholderRecord();
    return Router::getParameterInfo(index > PlaceholderIndex ? index - 1 : index);
}

float FakingRouter::getParameterOffset(int32_t index, int32_t* valid)
{
    if (index == PlaceholderIndex) {
        if (valid)
            *valid = 0;
        return 0.0f;
    }
    return Router::getParameterOffset(index > PlaceholderIndex ? index - 1 : index, valid);
}

bool FakingRouter::isParameterAutomatable(int32_t index)
{
    if (index == PlaceholderIndex)
        return false;
    return Router::isParameterAutomatable(index > PlaceholderIndex ? index - 1 : index);
}

void FakingRouter::notify(vqDSP* source, int32_t kind, int32_t index, float value, void* data, int32_t extra)
{
    if (kind == KindRelease)
        Router::notify(source, kind, index, value, data, extra);
}
