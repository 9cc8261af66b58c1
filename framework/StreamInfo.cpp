#include "framework/StreamInfo.h"

namespace veskPlugin {

vqStreamInfo::vqStreamInfo() : vesk::CInterfaceComponent(vesk::InterfaceId::StreamInfo) {}

bool vqStreamInfo::setTempo(const double& bpm)
{
    const bool changed = bpm != m_tempo;
    m_tempo = bpm;
    // A zero rate or tempo would make the derived values infinite; keep the last good ones.
    if (m_sampleRate > 0.0f && bpm > 0.0) {
        m_quarterNotesPerSample = bpm * (1.0 / 60.0) / static_cast<double>(m_sampleRate);
        m_samplesPerQuarterNote = 1.0 / m_quarterNotesPerSample;
    }
    return changed;
}

double vqStreamInfo::advance(const int32_t& sampleCount)
{
    m_position += static_cast<double>(sampleCount) * m_quarterNotesPerSample;
    return m_position;
}

bool vqStreamInfo::setSampleRate(const float& rate)
{
    m_sampleRate = rate;
    const double tempo = m_tempo;
    return setTempo(tempo);
}

} // namespace veskPlugin
