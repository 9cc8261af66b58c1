#pragma once
// What the host has told the plug-in about the audio stream and the transport. The VST 3
// processor writes it; every module reads it. One per plug-in instance, registered under
// InterfaceId::StreamInfo.

#include "framework/InterfaceComponent.h"

#include <cstdint>

namespace veskPlugin {

class IStreamInfoInterface {
public:
    virtual ~IStreamInfoInterface() = default;
    // Recomputes both tempo-derived values; true when the tempo changed.
    virtual bool setTempo(const double& bpm) = 0;
    // Moves the position by count samples; returns the new position in quarter notes.
    virtual double advance(const int32_t& sampleCount) = 0;
    virtual float getSampleRate() = 0;
    // Keeps the tempo and recomputes the derived values; answers setTempo's result.
    virtual bool setSampleRate(const float& rate) = 0;
    virtual int32_t getMaxBlockSize() = 0;
    virtual void setMaxBlockSize(const int32_t& size) = 0;
    virtual int32_t getInputCount() = 0;
    virtual void setInputCount(const int32_t& count) = 0;
    virtual int32_t getOutputCount() = 0;
    virtual void setOutputCount(const int32_t& count) = 0;
    virtual double getPosition() = 0;
    virtual void setPosition(const double& position) = 0;
    virtual double getBarStart() = 0;
    virtual void setBarStart(const double& barStart) = 0;
    virtual double getBarLength() = 0;
    virtual void setBarLength(const double& barLength) = 0;
    virtual double getTempo() = 0;
    // Stores the tempo only; the derived values stay.
    virtual void setTempoValue(const double& bpm) = 0;
    virtual double getQuarterNotesPerSample() = 0;
    virtual void setQuarterNotesPerSample(const double& value) = 0;
    virtual double getSamplesPerQuarterNote() = 0;
    virtual void setSamplesPerQuarterNote(const double& value) = 0;
    virtual bool isPlaying() = 0;
    virtual void setPlaying(const bool& playing) = 0;
    virtual void* reserved25() = 0;
    virtual void* reserved26() = 0;
    virtual bool isOffline() = 0;
    virtual void setOffline(const bool& offline) = 0;
};

class vqStreamInfo : public vesk::CInterfaceComponent,
                     public IStreamInfoInterface {
public:
    vqStreamInfo();

    bool setTempo(const double& bpm) override;
    double advance(const int32_t& sampleCount) override;
    float getSampleRate() override { return m_sampleRate; }
    bool setSampleRate(const float& rate) override;
    int32_t getMaxBlockSize() override { return m_maxBlockSize; }
    void setMaxBlockSize(const int32_t& size) override { m_maxBlockSize = size; }
    int32_t getInputCount() override { return m_inputCount; }
    void setInputCount(const int32_t& count) override { m_inputCount = count; }
    int32_t getOutputCount() override { return m_outputCount; }
    void setOutputCount(const int32_t& count) override { m_outputCount = count; }
    double getPosition() override { return m_position; }
    void setPosition(const double& position) override { m_position = position; }
    double getBarStart() override { return m_barStart; }
    void setBarStart(const double& barStart) override { m_barStart = barStart; }
    double getBarLength() override { return m_barLength; }
    void setBarLength(const double& barLength) override { m_barLength = barLength; }
    double getTempo() override { return m_tempo; }
    void setTempoValue(const double& bpm) override { m_tempo = bpm; }
    double getQuarterNotesPerSample() override { return m_quarterNotesPerSample; }
    void setQuarterNotesPerSample(const double& value) override { m_quarterNotesPerSample = value; }
    double getSamplesPerQuarterNote() override { return m_samplesPerQuarterNote; }
    void setSamplesPerQuarterNote(const double& value) override { m_samplesPerQuarterNote = value; }
    bool isPlaying() override { return m_playing; }
    void setPlaying(const bool& playing) override { m_playing = playing; }
    void* reserved25() override { return nullptr; }
    void* reserved26() override { return nullptr; }
    bool isOffline() override { return m_offline; }
    void setOffline(const bool& offline) override { m_offline = offline; }

    // False while the rate is only the default a plug-in starts with, before its host has set
    // up the stream: work that only playback needs at the rate (the organ's drawbar tables)
    // waits for the host's, instead of being done once for a rate that is then replaced.
    bool rateSettled() const { return m_rateSettled; }
    void setRateSettled(bool settled) { m_rateSettled = settled; }

private:
    float m_sampleRate = 44100.0f;
    int32_t m_maxBlockSize = 8192;
    int32_t m_inputCount = 2;
    int32_t m_outputCount = 2;
    double m_position = 0.0;
    double m_barStart = 0.0;
    double m_barLength = 4.0;
    double m_tempo = 120.0;
    double m_quarterNotesPerSample = 120.0 / 60.0 / 44100.0;
    double m_samplesPerQuarterNote = 1.0 / (120.0 / 60.0 / 44100.0);
    bool m_playing = false;
    bool m_offline = false;
    bool m_rateSettled = true;
};

} // namespace veskPlugin
