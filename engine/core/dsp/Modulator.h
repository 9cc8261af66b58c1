#pragma once
// The engine's multi-segment modulator (an LFO drawn as up to 33 breakpoints with a loop):
// a parameter set with its shape, shared by the voices of one owner, and a running state
// per voice. The owner advances it once per tick (32 samples in the synthesizers).

#include "engine/core/base/Random15.h"
#include "engine/core/base/RelaxedAtomic.h"

#include <atomic>
#include <cstdint>

namespace veskPlugin {
class IStreamInfoInterface;
}

namespace Vesk::Z6 {

class ModulatorParams {
public:
    static constexpr int kMaxPoints = 33;
    enum Trigger : int32_t { TriggerOff = 0, TriggerFirst = 1, TriggerOn = 2 };
    enum Kind : int32_t {
        On = 0,
        Mode = 1,
        Sync = 2,
        Rate = 3,
        Trig = 4,
        Delay = 5,
        Fade = 6,
        RandomRate = 7,
        RandomDepth = 8,
        RandomStart = 9,
    };
    struct Point {
        RelaxedAtomic<float> time{1.0f}; // 0..1, rising
        RelaxedAtomic<float> level{0.0f};
    };

    ModulatorParams();
    virtual ~ModulatorParams() = default;

    // The default shape: a triangle 0, 1, -1, 0 looping over all four points.
    void resetShape();
    // A shape block: an 8-byte header (format 1, byte order, maximum points, point count,
    // loop start point, loop end segment, random start steps, one kept byte) and the
    // (time, level) float pairs. A block that is short, of another format, or whose point
    // count is below 2 loads the default shape; counts and loop points beyond what the
    // block holds or the 33 points allow are cut down to fit.
    void setShape(const uint8_t* block, int32_t length);
    void setParameter(int32_t kind, float x);
    // Rate constants from the owner's prepare: the sample rate and the samples per tick.
    void setTickRate(float sampleRate, int32_t samplesPerTick);

    int pointCount() const { return header[3]; }
    int loopStart() const { return header[4]; }
    int loopEnd() const { return header[5]; }
    int randomStartSteps() const { return header[6]; }

    // The free rate in Hz for a normalised rate (0.01 .. 20 Hz, 1 Hz in the middle).
    static float freeRateHz(float x);
    // Seconds for a normalised delay or fade time (0 .. 10 s, 1 s in the middle).
    static float delaySeconds(float x);

    // Threads. The setters (parameters and shape) run wherever the owner's parameters are
    // set, the voices and the owner's clock read the set on the audio thread: what the
    // setters write is a relaxed atomic, and the change counter is bumped with release
    // after it. A reader may meet a shape in the middle of a change (a mix of two shapes
    // for one segment), never a point outside the storage. The rate constants come from
    // the owner's prepare; phases and draws are the audio thread's.
    std::atomic<int32_t> changeCount{0};
    double ticksPerSample = 1.0 / 32.0;
    double ticksPerSecond = 44100.0 / 32.0;
    double secondsPerTick = 32.0 / 44100.0;
    double secondsPerSample = 1.0 / 44100.0;
    RelaxedAtomic<uint8_t> header[8] = {1, 0, kMaxPoints, 4, 0, 3, 0, 0};
    Point points[kMaxPoints];
    RelaxedAtomic<bool> on{false};
    RelaxedAtomic<bool> stepMode{false};
    RelaxedAtomic<bool> sync{false};
    RelaxedAtomic<float> rateValue{0.5f};
    RelaxedAtomic<float> delayTicks{0.0f};
    RelaxedAtomic<float> fadeStep{1.0f};
    RelaxedAtomic<float> randomRate{0.0f};
    RelaxedAtomic<float> randomDepth{0.0f};
    RelaxedAtomic<float> randomStart{0.0f};
    RelaxedAtomic<int32_t> trigger{TriggerOff};
    veskPlugin::IStreamInfoInterface* streamInfo = nullptr; // for the tempo
    double freePhase = 0.0;                                 // advanced by the owner
    double syncPhase = 0.0;                                 // advanced by the owner
    RelaxedAtomic<double> speed{0.0};                       // shape units per tick
    RelaxedAtomic<double> speedPerSample{0.0};
    RelaxedAtomic<double> cyclesPerBeat{1.0};
    // Draws of the voices' random start, rate and depth; owners of more than one seed each
    // its own and restart it at prepare.
    Random15 random{Random15::seedFor(0x4D4F4450u)}; // 'MODP'

private:
    void updateRate();
};

struct ModulatorState {
    float value = 0;
    float slope = 0;
    float timeLeft = 0; // shape units
    float speed = 0;
    float fade = 0;
    float fadeStep = 0;
    int32_t segment = 0;
    double randomRateFactor = 1.0;
    float randomDepthFactor = 1.0f;
    ModulatorParams* params = nullptr;

    // Starts a voice's modulator; answers the first output.
    float start(ModulatorParams* p, bool firstNote);
    // Advances by ticks; answers the output.
    float tick(float ticks)
    {
        if (fade < 1.0f) {
            fade += fadeStep;
            if (fade < 0.0f)
                return 0.0f;
            if (fade > 1.0f)
                fade = 1.0f;
        }
        timeLeft -= ticks * speed;
        if (timeLeft < 0.0f)
            nextSegment();
        return (timeLeft * slope + value) * fade;
    }
    void nextSegment();

private:
    void setSegmentValues();
    void drawRandomFactors();
};

} // namespace Vesk::Z6
