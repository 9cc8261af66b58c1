#pragma once
// What the surround panners share: the crossfade weight, the pan of one position onto the
// circle of the five main speakers, the value types and laws of their rotation controls
// (Rotate, Auto, Sync, Rate) and of the rear order, the tempo list of the automatic
// rotation, its rate and its clock (an update every 1.45 ms, a phase in -1 .. 1).

#include "framework/ParameterType.h"

#include <cstdint>

namespace veskPlugin {
class vqStreamInfo;
}

namespace Vesk::Z6::Surround {

// w(x) with t = x^2: 0 from t >= 1, else 1 - 1.225 t + 0.225 t^2 (w(0) 1, w(0.5) 0.7078).
float weight(float x);

// The circle of the speakers: L 0, C 1, R 2, Rs 3, Ls 4 (clockwise seen from above), one
// turn per unit of position. Weights r[0..4] of position p with a gain: the two speakers
// around p share it by the crossfade weight; every weight has a floor of 1e-15.
void panOnCircle(float p, float gain, float r[5]);

// The circle index of an internal channel (L R Ls Rs C).
constexpr int kCircle[5] = {0, 2, 4, 3, 1};

// The 16 divisions of the synced rotation and their cycles per quarter note.
extern const char* const kTempoNames;
constexpr float kTempoCycles[16] = {0.125f, 1.0f / 6.0f, 0.2f, 0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f,
                                    1.0f,   4.0f / 3.0f, 1.5f, 2.0f,  8.0f / 3.0f, 3.0f,   4.0f};
int32_t tempoStep(float value);

extern const vqParameterTypeString rearOrderType; // "LR|RL"
extern const vqParameterTypeString autoType;      // "Off|Left|Right"
extern const vqParameterTypeString tempoType;     // the 16 divisions, shown while synced

// Rotate: the turn by hand, -100 .. 100 % of a turn.
inline float rotationByHand(float v) { return (v - 0.5f) * 200.0f; }
// The LFE feed of a pair's sum: 2 x^2, so a signal alike in both reaches the LFE at 4 x^2
// (+12 dB at the top).
inline float lfeFeed(float v) { return 2.0f * v * v; }
// Auto: the automatic turn's direction per clock cycle, -0.5 (left), 0.5 (right) or 0 (off).
float autoDirection(float v);
// Rate while free: 0.01 .. 10 Hz, 1 Hz at the middle.
float freeRate(float v);

// The rotation's clock, shared by both panners.
struct RotationClock {
    int32_t interval = 64; // samples between matrix updates
    int32_t countdown = 1;
    float phase = 1.0f;       // -1 .. 1
    float phaseStep = 0.0f;   // per update
    float tempoFactor = 0.0f; // twice the cycles per quarter note
    bool sync = false;

    void prepare(float rate);
    // The Rate parameter: value v, synced or free (Hz from the LFO-rate curve).
    void setRate(float v, veskPlugin::vqStreamInfo* info, float rate);
    // Silent stretch: the free phase runs on by frames.
    void skip(int32_t frames);
    // Synced: the phase from the song position.
    void follow(veskPlugin::vqStreamInfo* info);
    // One update: the phase moves by its step (wrapping at 1).
    void advance();
};

// Where the field stands, in turns: the turn by hand plus the automatic one; with Auto off
// the clock goes back to its start.
float fieldTurn(float byHand, float direction, RotationClock& clock);

} // namespace Vesk::Z6::Surround
