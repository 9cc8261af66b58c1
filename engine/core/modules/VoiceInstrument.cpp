/*
 * Ties an instrument to its patch's voice pool and to the stream's timing. The constructor finds
 * the host through the parent, binds the pool and then takes the stream.
 */
#include "engine/core/modules/VoiceInstrument.h"

#include "engine/core/patch/PartRecord.h"
#include "engine/core/patch/Z6Patch.h"
#include "framework/StreamInfo.h"

#include <cmath>

namespace Vesk::Z6 {

Z6PartHost* findPartHost(vqDSP_Parent* parent)
{
    if (!parent)
        return nullptr;
    int32_t length = 0;
    return static_cast<Z6PartHost*>(const_cast<void*>(parent->getData(PartTag::Patch, &length)));
}

VoiceInstrument::VoiceInstrument(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : vqDSP(parent, streamInfo), m_host(findPartHost(parent))
{
    bind(m_host ? m_host->patchVoices() : nullptr);
    setPriority(1);
    takeStream(streamInfo);
}

VoiceInstrument::~VoiceInstrument() { releaseAllVoices(); }

Z6Patch* VoiceInstrument::patch() const { return dynamic_cast<Z6Patch*>(m_host); }

void VoiceInstrument::takeStream(veskPlugin::vqStreamInfo* info)
{
    // Voices go back before the stream is looked up, so this happens even when there is none and
    // the old rate stays.
    releaseAllVoices();
    if (!info)
        info = getStreamInfo();
    if (!info)
        return;
    const float rate = info->getSampleRate();
    // A zero, negative or non-finite rate becomes 44100, which keeps the period finite.
    m_sampleRate = rate > 0.0f && std::isfinite(rate) ? rate : 44100.0f;
    m_samplePeriod = 1.0f / m_sampleRate;
    m_maxBlock = info->getMaxBlockSize() > 0 ? info->getMaxBlockSize() : 1536;
}

} // namespace Vesk::Z6
