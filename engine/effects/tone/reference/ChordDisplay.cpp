/*
 * Recognises chords from a decimated mono sum while copying the audio through. process hands each
 * kept sample to both frames; a full frame that is loud enough is transformed, folded into twelve
 * pitch classes and passed to formatChord, which finds the triad and builds the log text. prepare
 * sets the decimation for the rate and starts the frames half a length apart, so their analyses
 * take turns.
 */
#include "engine/effects/tone/reference/ChordDisplay.h"

#include "engine/core/base/EngineLog.h"
#include "engine/dsp/OverlapFFT.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

namespace {

// Weights relative to the strongest chroma bin; records 0..2 major, 3..5 minor.
struct ChordTemplate {
    // Semitones from the root up to the strongest bin, which sits at index 0 of the weights:
    // record 1 takes that bin as a major third, so the fifth is 3 and the root 8 semitones up.
    int32_t rootOffset;
    float weights[12];
};
constexpr ChordTemplate chordTemplates[6] = {
    {0, {1.1f, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}}, {4, {1, 0, 0, 1, 0, 0, 0, 0, 1.1f, 0, 0, 0}},
    {7, {1, 0, 0, 0, 0, 1.1f, 0, 0, 0, 1, 0, 0}}, {0, {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}},
    {3, {1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}},    {7, {1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0}},
};

constexpr const char* kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

} // namespace

// Tries the strongest bin as root, third and fifth of both triad kinds. With E 1, C 0.9 and G 0.8,
// record 1 wins with 1 + 0.8 + 0.99 = 2.79, and the root is 4 - 4 = 0, C. Ties keep the earlier
// record, so an empty chromagram reads as C major.
int32_t Chromagram::detectChord(bool& minor) const
{
    int32_t a = 0;
    for (int32_t i = 1; i < kBins; ++i)
        if (chroma[i] > chroma[a])
            a = i;
    int32_t chosen = 0;
    float best = 0.0f;
    for (int32_t t = 0; t < 6; ++t) {
        float sum = 0.0f;
        for (int32_t j = 0; j < kBins; ++j)
            sum += chroma[(a + j) % kBins] * chordTemplates[t].weights[j];
        if (sum > best) {
            best = sum;
            chosen = t;
        }
    }
    minor = chosen > 2;
    return (a - chordTemplates[chosen].rootOffset + 12) % 12;
}

const ChordDisplay::Parameters& ChordDisplay::parameters()
{
    static constexpr Parameters kList{};
    return kList;
}

ChordDisplay::ChordDisplay(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    // The step is 2 pi / 2048, a periodic window: two copies half a frame apart add up to 1.
    for (int32_t i = 0; i < kFrameSize; ++i)
        m_window[i] = 0.5f - 0.5f * std::cos(static_cast<float>(i) * 0.0030679616f);
    twoPathAllpassInit(m_filter);
}

bool ChordDisplay::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // At least 1: a rate below 4 kHz would otherwise give no decimation step at all.
    m_decimation = std::max(1, static_cast<int32_t>(sampleRate * 0.000125f + 0.5f));
    m_countdown = m_decimation;
    m_decimatedRate = sampleRate / static_cast<float>(m_decimation);
    twoPathAllpassInit(m_filter);
    twoPathAllpassSetCutoff(m_filter, 0.47f / static_cast<float>(m_decimation));
    for (Frame& f : m_frames) {
        std::fill(std::begin(f.data), std::end(f.data), 0.0f);
        f.peak = 0.0f;
    }
    m_frames[0].position = kFrameSize / 2;
    m_frames[1].position = 0;
    return true;
}

int32_t ChordDisplay::lowestBin() const
{
    // 143360 is 70 Hz times the frame size: at 7350 Hz the result is bin 20, about 72 Hz. The
    // floor of 1 keeps bin 0 out of the logarithm.
    return std::max(1, static_cast<int32_t>(143360.0f / m_decimatedRate + 0.5f));
}

void ChordDisplay::process(float** inputs, float** outputs, int32_t frames, uint32_t*, int32_t offset)
{
    if (frames <= 0 || offset < 0 || !inputs || !inputs[0] || !inputs[1])
        return;
    const float* left = inputs[0] + offset;
    const float* right = inputs[1] + offset;
    if (outputs) {
        for (int32_t c = 0; c < 2; ++c)
            if (outputs[c] && outputs[c] != inputs[c])
                std::memcpy(outputs[c] + offset, inputs[c] + offset, sizeof(float) * static_cast<size_t>(frames));
    }
    for (int32_t n = 0; n < frames; ++n) {
        const float y = twoPathAllpassTick(m_filter, left[n] + right[n] + 1e-8f);
        if (--m_countdown > 0)
            continue;
        m_countdown = m_decimation;
        if (!std::isfinite(y)) {
            // A non-finite input would stay in the filter forever: start over.
            twoPathAllpassInit(m_filter);
            twoPathAllpassSetCutoff(m_filter, 0.47f / static_cast<float>(m_decimation));
            continue;
        }
        feed(m_frames[0], y);
        feed(m_frames[1], y);
    }
}

void ChordDisplay::feed(Frame& frame, float y)
{
    frame.peak = std::max(frame.peak, std::fabs(y));
    frame.data[2 * frame.position] = y * m_window[frame.position];
    frame.data[2 * frame.position + 1] = 0.0f;
    if (++frame.position < kFrameSize)
        return;
    if (frame.peak > 0.001f)
        analyseFrame(frame.data);
    frame.position = 0;
    frame.peak = 0.0f;
}

void ChordDisplay::analyseFrame(float* data)
{
    complexFFT(data, kFrameSize, false);
    for (int32_t k = 0; k <= kHighestBin; ++k)
        m_magnitude[k] = std::sqrt(data[2 * k] * data[2 * k] + data[2 * k + 1] * data[2 * k + 1]);
    std::fill(std::begin(m_chromagram.chroma), std::end(m_chromagram.chroma), 0.0f);
    const float c = m_decimatedRate / static_cast<float>(kFrameSize);
    for (int32_t k = lowestBin(); k <= kHighestBin; ++k) {
        const float f = static_cast<float>(k) * c;
        // The value is the MIDI note number plus 0.5, so truncation rounds to the nearest
        // semitone: 440 Hz gives 69.5, then 69, and 69 % 12 = 9, A.
        int32_t pitchClass = static_cast<int32_t>(std::log(f) * 17.31234f - 35.8763f) % 12;
        if (pitchClass < 0)
            pitchClass += 12;
        m_chromagram.chroma[pitchClass] += m_magnitude[k / 2] * m_magnitude[k] * m_magnitude[k / 4];
    }
    char text[64];
    formatChord(m_chromagram, text, sizeof(text));
    engineLog(LogMask::Always, "%s", text);
    ++m_analyses;
}

// Scales the caller's chromagram in place, so m_chromagram stays normalised after an analysis. An
// all-zero one skips the division and prints twelve zeros and C.
void ChordDisplay::formatChord(Chromagram& chromagram, char* text, int32_t capacity)
{
    bool minor = false;
    const int32_t root = chromagram.detectChord(minor);
    float g = 0.0f;
    for (float v : chromagram.chroma)
        g = std::max(g, v);
    if (g > 0.0f)
        for (float& v : chromagram.chroma)
            v *= 1.0f / g;
    int32_t used = 0;
    for (float v : chromagram.chroma) {
        // The square root lifts weak bins: a quarter of the peak gives 4.5, rounded to the even 4
        // in the default mode, and a hundredth still gives 1.
        const int figure = std::clamp(static_cast<int>(std::nearbyint(9.0f * std::sqrt(std::max(v, 0.0f)))), 0, 9);
        if (used < capacity - 1)
            text[used++] = static_cast<char>('0' + figure);
    }
    std::snprintf(text + used, static_cast<size_t>(std::max(capacity - used, 0)), " %s%s", kNoteNames[root],
                  minor ? "m" : "");
}

} // namespace Vesk::Z6
