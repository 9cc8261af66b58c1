#pragma once
// The organ's scanner vibrato and chorus (insert effect type 54). A short stereo delay line
// is read at one of nine taps; a scan sweeps back and forth over them several times a
// second, crossfading each change of tap, so delay and pitch wobble in steps. Three depths,
// each as vibrato (wet only) or chorus (wet added to a brightened dry signal), and off.
//
// Mode is trunc(6.9 v) - 3: -3..-1 V3..V1, 0 off, 1..3 C1..C3. Grit sets the crossfade's
// sharpness; Amp Mod dips the gain at the deeper taps.

#include "organ/chain/fx/FX_Declared.h"

#include <vector>

namespace organ {

class FX_ScannerVib : public DeclaredFX<FX_ScannerVib> {
public:
    static constexpr int32_t kType = 54;
    static constexpr int32_t kTapCount = 9;

    enum Slot : int32_t { Mode = 0, Rate = 2, Depth = 3, Grit = 4, AmpMod = 5 };

    FX_ScannerVib();
    ~FX_ScannerVib() override;

    void init(float rate) override;
    void restart() override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;
    void skip(int32_t frames) override;
    static const Slots& slotList();

    // The mode in use (-3..3) and the one slot 0 asks for; the wet weight of the fade.
    int32_t currentMode() const { return m_currentMode; }
    int32_t targetMode() const { return m_targetMode; }
    float wetWeight() const { return m_wet; }
    // Floats in the delay line (2 N + 2 once initialised, 0 before).
    int32_t lineSize() const { return static_cast<int32_t>(m_line.size()); }
    float scanRate() const { return m_scanRate; }

private:
    // Moves to the scan step's tap for the mode in use: the tap's read index and gain.
    void takeTap(int32_t tap);
    // A tap of the mode in use: its read offset from the write index, and its gain.
    void tapAt(int32_t tap, int32_t* offset, float* gain) const;
    // The start of a block while the mode fades or changes: a mode change done at once when
    // nothing sounds, the wet weight taken to its end once near it; answers the wet weight's
    // step per sample.
    float modeFade(int32_t frames, const bool* silent);
    // Nothing sounds: the mode slot 0 asks for taken at once, at its whole wet weight.
    void finishModeChange();
    // The scan moved on over frames of silence as scan moves it: the phase, its steps, the
    // line's positions and the taps they read.
    void advance(int32_t frames);
    // The read position and gain of a tap.
    struct Tap {
        int32_t read;
        float gain;
    };
    // The scan's next step (rare within a block, so out of line): the step and the tap gains
    // move on; answers the new tap read from the write position.
    __attribute__((noinline)) Tap nextStep(int32_t write);
    // The samples of process, with the wet weight moving by wetStep per sample (steady: it
    // stays, one value for every sample).
    void scan(float* buffer, int32_t frames, float wetStep, bool steady);
    // The block of process: the mode fade's start, the checks, then scan; blockAvx2 is the
    // same in the processor's AVX encoding, where it has one. modeFade stays out of line, in
    // plain code.
    void block(float* buffer, int32_t frames, bool* silent);
    void blockPlain(float* buffer, int32_t frames, bool* silent);
    __attribute__((target("avx2,fma"))) void blockAvx2(float* buffer, int32_t frames, bool* silent);

    bool m_avx2 = false;       // scan in the AVX encoding
    std::vector<float> m_line; // 2 N + 2 floats, R at an odd index and L just below it
    int32_t m_lineLength = 0;  // 2 N
    int32_t m_writeIndex = 1;
    int32_t m_readIndex = 1;
    int32_t m_previousReadIndex = 1;
    int32_t m_step = 1; // 0..15; the tap runs 0..8..1
    float m_phase = 0.0f;
    float m_phaseIncrement = 0.0f;
    float m_tapGain = 0.0f;
    float m_previousTapGain = 0.0f;
    int32_t m_targetMode = 0;
    int32_t m_currentMode = 0;
    // The target mode last found settled in (the mode in use, its wet weight at its end).
    static constexpr int32_t kNoMode = -1000;
    int32_t m_settledMode = kNoMode;
    float m_wet = 1.0f;
    float m_lowLeft = 0.0f;
    float m_lowRight = 0.0f;
    float m_lowCoefficient = 8800.0f / 44100.0f;
    float m_scanRate = 0.0f;
    float m_depthScale = 0.0f;
    float m_grit = 1.0f;
    float m_ampMod = 0.0f;
    // The nine taps of the mode in use, kept while the mode, depth, modulation and line stay,
    // and the mode's dry and wet weights; stale once any of those changed.
    struct Taps {
        int32_t offset[kTapCount];
        float gain[kTapCount];
        float dry = 0.0f, wet = 0.0f;
    } m_taps;
    bool m_tapsStale = true;
};

} // namespace organ
