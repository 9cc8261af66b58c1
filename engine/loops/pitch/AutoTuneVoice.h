#pragma once
// One voice of pitch-synchronous resynthesis: it follows the periods of a monophonic input
// kept in its owner's two rings (full rate and decimated by 4), asks the owner which
// frequency each period should have, and rebuilds the signal from one-period grains played
// at the new rate, crossfading from the previous grain at each period mark.
//
// Everything runs on the owner's audio thread; setup allocates (prepare only).

#include "engine/core/dsp/FloatBuffer.h"
#include "engine/loops/pitch/PeriodFinder.h"

#include <cstdint>
#include <vector>

namespace Vesk::Z6 {

// What a voice asks its owner once per period mark: the frequency this period should have.
// Unvoiced periods pass frequency -1 and the answer is ignored.
class AutoTuneVoiceUser {
public:
    virtual ~AutoTuneVoiceUser() = default;
    virtual float targetFrequency(int32_t voiceIndex, bool voiced, float frequency, float periodMs) = 0;
};

class AutoTuneVoice {
public:
    struct Grain {
        int32_t length = 0; // one detected period; 0: silent
        int32_t capacity = 0;
        float position = 0.0f;
        float ratio = 1.0f; // target frequency / captured frequency
        float step = 1.0f;
        float frequency = 0.0f;
        bool voiced = false;
        int32_t fadeLength = 0; // loop-point crossfade
        bool wrapped = false;
        std::vector<float> buffer;

        float read();
    };

    virtual ~AutoTuneVoice() = default;

    // With reallocate: sizes grains (100 ms) and the search for the rate. Always: empty
    // grains, delays at readPosition, window at the range, modulation restarted.
    void setup(float rate, bool reallocate, float modulationPeriod);
    // Detection setting 0..4: the clarity a period needs to count as voiced.
    void setDetection(int32_t setting);
    // The range and window for the lowest and highest expected fundamental (Hz).
    void setRange(float low, float high);
    // One output sample, after the owner has written the input sample into its rings.
    float render(int32_t fullWrite, int32_t decimatedWrite);
    // The grain step for a ratio (formant mode keeps moderate shifts at captured speed).
    float stepFor(float ratio) const;

    int32_t voiceIndex = 0;
    AutoTuneVoiceUser* owner = nullptr;
    const float* fullRing = nullptr;
    const float* decimatedRing = nullptr;
    int32_t fullLength = 0, decimatedLength = 0;
    float baseDelay = 0.0f;
    float readPosition = 0.0f;
    float detectLow = 0.7f, detectHigh = 1.1f;
    float rangeMaxLag = 0.0f, rangeMinLag = 0.0f, maxLag = 0.0f, minLag = 0.0f;
    bool formantMode = false;
    float formantFadeShare = 0.5f;
    float stepFactor = 1.0f;
    bool refine = true;
    float delayDepth = 0.0f, pitchDepth = 0.0f;
    int32_t voicedCount = 0, voicedRequired = 10;

    const Grain& currentGrain() const { return m_grains[m_current]; }

private:
    void placeMark();
    float fullAt(int32_t k) const; // k places behind the newest full-rate sample
    int32_t refinePeriod(int32_t period, float& ratio) const;

    Grain m_grains[2];
    int32_t m_current = 0, m_old = 1;
    DifferenceSearch m_search;
    int32_t m_fullWrite = 0, m_decimatedWrite = 0;
    float m_rate = 44100.0f;
    int32_t m_fadeSamples = 44;
    float m_targetDelay = 0.0f;
    float m_modulationScale = 4410.0f;
    float m_crossfade = 1.0f, m_crossfadeStep = 0.0f;
    int32_t m_countdown = 0;
    float m_lastInterval = 0.0f; // the last mark's ideal interval, samples
    int32_t m_lastSteps = 0;     // whole samples from the last mark to the next
    float m_markLate = 0.0f;     // how far after its due time the last mark fell, 0..1
    float m_lastRatio = 1.0f;
    float m_modPhase = 0.0f, m_modStep = 0.0f;
};

// The owner's input side the voices read: the mono input with its DC removed, written into
// the full-rate ring, and the mean of every four samples, low-passed, into the decimated
// ring. The rings belong to the owner; this keeps the filters and the write positions.
struct PitchInputStage {
    int32_t fullWrite = 0, decimatedWrite = 0;
    float block4[4] = {};
    int32_t block4Count = 0;
    float lp1 = 0.0f, lp2 = 0.0f, dc1 = 0.0f, dc2 = 0.0f;
    float lpCoefficient = 0.0f, dcCoefficient = 0.0f;

    // One input sample into the rings (each at least one long).
    void push(float x, FloatBuffer& full, FloatBuffer& decimated);
};

} // namespace Vesk::Z6
