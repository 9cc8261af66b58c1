#pragma once
// The chord display ("ChordDisplay"): passes its stereo input through unchanged and, about
// every 140 ms at 44.1 kHz, recognises the chord being played. The mono sum is decimated
// to about 8 kHz; two Hann-windowed 2048-point frames half a frame apart are transformed,
// folded into a 12-bin chromagram (each bin weighted by the bins one and two octaves
// below), matched against six triad templates and written to the engine log as one line:
// a figure 0..9 per chroma bin, a space and the chord's name ("900090090000 C").
// Silent frames (peak at or below 0.001) cost no transform and log nothing.
//
// Threads: audio thread only; the log line is queued to the idle path by the engine log.

#include "engine/core/dsp/AllpassFilters.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6Effect.h"

#include <cstdint>

namespace Vesk::Z6 {

class Chromagram {
public:
    static constexpr int32_t kBins = 12;

    virtual ~Chromagram() = default;

    // The root (0 = C .. 11 = B) of the best-matching triad; minor tells its quality.
    int32_t detectChord(bool& minor) const;

    int32_t bins = kBins;
    float chroma[kBins] = {};
};

class ChordDisplay : public DeclaredModule<ChordDisplay, Z6Effect> {
public:
    static constexpr int32_t kParameterCount = 0;
    static constexpr int32_t kFrameSize = 2048;
    static constexpr int32_t kHighestBin = 819;

    ChordDisplay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    // The chord line for a chromagram: normalises it to its largest value and formats it.
    // text holds at least 32 characters.
    static void formatChord(Chromagram& chromagram, char* text, int32_t capacity);

    int32_t decimation() const { return m_decimation; }
    float decimatedRate() const { return m_decimatedRate; }
    int32_t lowestBin() const;
    const Chromagram& chromagram() const { return m_chromagram; }
    int32_t analyses() const { return m_analyses; }

private:
    struct Frame {
        int32_t position = 0;
        float peak = 0.0f;
        float data[2 * kFrameSize] = {};
    };
    void feed(Frame& frame, float y);
    void analyseFrame(float* data);

    TwoPathAllpass m_filter;
    int32_t m_decimation = 6, m_countdown = 6;
    float m_decimatedRate = 7350.0f;
    Frame m_frames[2];
    float m_window[kFrameSize] = {};
    float m_magnitude[kHighestBin + 1] = {};
    Chromagram m_chromagram;
    int32_t m_analyses = 0;
};

} // namespace Vesk::Z6
