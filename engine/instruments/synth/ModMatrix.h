#pragma once
// The modulation matrix of the synthesizer base: 16 rows of source, modifier, amount,
// destination and depth. A modifier is either a second source that scales the row's depth
// or one of 18 operators ("Switch" .. "Peak Hold") that shape the source in value or time,
// the amount being the operator's own setting. Rows into "Amp" multiply it (gain forms)
// instead of adding to it.
//
// The rows are the synth's; each voice compiles them into route slots (pointers to its
// sources and sinks, every constant precomputed) whenever the matrix's change counter
// moved, and runs its slots once per 32-sample control block. The patch's two routes use
// the same slots with two gain forms of their own (codes 3 and 4).
//
// Threads: the synth's audio thread owns the rows (its parameters reach it through the
// synth's hand-over) and every slot.

#include "engine/core/base/Random15.h"
#include "framework/ParameterType.h"

#include <cstdint>

namespace Vesk::Z6 {

// The lists and value types the rows show.
namespace MatrixTypes {

// An exponential time whose top shows "inf": there the operators stop moving.
class vqParameterTypeExpInf : public vqParameterTypeExp {
public:
    using vqParameterTypeExp::vqParameterTypeExp;
    void formatValue(char* text, float value) const override;
    void formatUnit(char* text, float value) const override;
};

extern const vqParameterTypeString sources;
extern const vqParameterTypeString modifiers;
extern const vqParameterTypeString destinations;        // 19 names
extern const vqParameterTypeString samplerDestinations; // 20 names, with "Detune"
extern const vqParameterTypeFloat percent;              // amount and depth in the table
// What the descriptor shows for a row's amount and depth, by modifier and destination.
extern const vqParameterTypeSquared multiplier;  // "Scale", "Drive", "Wrap": 1..10 x
extern const vqParameterTypeString crossfade;    // "X-Fade": "1/2" .. "6/6"
extern const vqParameterTypeInt steps;           // "Quantize": 2..32 steps
extern const vqParameterTypeExpInf time;         // "S&H" .. "Peak Hold": 0.01..100 s, "inf" at the top
extern const vqParameterTypeBiPercent biPercent; // every other amount and depth
extern const vqParameterTypeBiSquared semitones; // depth into "Pitch": +-12 semi
} // namespace MatrixTypes

// One compiled row of one voice. Sources, modifier and destination are floats of the
// voice itself, named by their byte offset in it, so a slot stays small and the voice can
// keep 18 of them inside its pool block.
struct RouteSlot {
    using Operation = void (*)(RouteSlot&, float source, float modifier, float& destination);
    static constexpr uint16_t kNoModifier = 0xFFFF;

    Operation operation = nullptr; // null: the plain additive route
    uint16_t source = 0;
    uint16_t modifier = kNoModifier;
    uint16_t destination = 0;
    int16_t operatorCode = 0; // 33..50, or 0; decides whether u and w survive a recompile
    float k = 0.0f;
    float d = 0.0f;
    float u = 0.0f;
    float w = 0.0f;
    float bias = 0.0f;
    Random15 random{0u}; // "Drift" draws its targets here

    static float at(const uint8_t* base, uint16_t offset)
    {
        float v;
        __builtin_memcpy(&v, base + offset, sizeof v);
        return v;
    }

    void run(uint8_t* base)
    {
        const float s = at(base, source);
        const float m = modifier == kNoModifier ? 0.0f : at(base, modifier);
        float& target = *reinterpret_cast<float*>(base + destination);
        if (operation)
            operation(*this, s, m, target);
        else
            target += (m * k + d) * s;
    }
};

class ModMatrix {
public:
    static constexpr int32_t kRows = 16;
    static constexpr int32_t kFieldsPerRow = 5;
    static constexpr int32_t kSources = 33;      // "-" .. "Random"
    static constexpr int32_t kModifiers = 51;    // the sources, then 18 operators
    static constexpr int32_t kDestinations = 19; // "-" .. "Bus B"; the sample player adds "Detune"
    static constexpr int32_t kFirstOperator = 33;

    enum Source : int32_t {
        None = 0,
        Lfo1,
        Lfo2,
        Lfo3,
        Lfo4,
        FiltEnv,
        AmpEnv,
        PitchBend,
        Aftertouch,
        PolyPress,
        ModWheel,
        Breath,
        Wheel3,
        Foot,
        Sustain,
        SoftPedal,
        Knob1,
        Knob2,
        Knob3,
        Knob4,
        Knob5,
        Knob6,
        BusA,
        BusB,
        Gate,
        Legato,
        Velocity,
        OffVelocity,
        Key,
        Pitch,
        Constant,
        Alternate,
        Random
    };
    enum Operator : int32_t {
        Switch = 33,
        Offset,
        Scale,
        ClipPlus,
        ClipMinus,
        Drive,
        Wrap,
        XFade,
        Curve,
        Exp,
        Quantize,
        SampleHold,
        Drift,
        FadeIn,
        FadeOut,
        Lag,
        Smooth,
        PeakHold
    };
    enum Destination : int32_t {
        NoDestination = 0,
        Delay,
        DestPitch,
        Cutoff,
        Reso,
        Amp,
        Pan,
        FiltAttack,
        FiltHold,
        FiltDecay,
        FiltRelease,
        AmpAttack,
        AmpHold,
        AmpDecay,
        AmpRelease,
        Lfo3Rate,
        Lfo4Rate,
        DestBusA,
        DestBusB,
        Detune
    };

    struct Row {
        int32_t source = 0;
        int32_t modifier = 0;
        float amount = 0.5f;
        int32_t destination = 0;
        float mappedDepth = 0.0f;
        int32_t code = 0;
        float depth = 0.5f;
    };

    ModMatrix() { init(); }

    void init();
    // field: 0..79 (row x 5 + field); value the normalised value, step its list index for
    // the source, modifier and destination fields.
    void setParameter(int32_t field, float value, int32_t step);
    // Compiles a row (or a patch route) into a slot. The source, modifier (null: none) and
    // destination are floats inside the object at base (a voice), less than 64 KiB in.
    void configureRoute(RouteSlot& slot, const void* base, const float* source, const float* modifier, float amount,
                        float* destination, float mappedDepth, int32_t code) const;
    // The per-instance time constant ln(100 / control rate) of the operators that move in time.
    void setControlRate(float controlRate);
    float timeConstant() const { return m_timeConstant; }

    const Row& row(int32_t r) const { return m_rows[r]; }
    int32_t activeRows() const { return m_activeRows; }
    int32_t changeCount() const { return m_changeCount; }
    void touch() { ++m_changeCount; }

    // Value types of a row's fields as they show now (amount and depth follow the row's
    // modifier and destination). field 0..4; destinations: the list the synth shows.
    const vqParameterType* fieldType(int32_t row, int32_t field, const vqParameterType* destinations) const;
    // The same for a row with this modifier and destination (steps of their lists): what an
    // editor's thread shows from the parameter values, without reading the audio thread's rows.
    static const vqParameterType* typeOf(int32_t field, int32_t modifier, int32_t destination,
                                         const vqParameterType* destinations);

    static float mapDepth(int32_t destination, float x);
    // Source class for rows into "Amp": 0 unipolar, 1 bipolar, 2 pitch-like.
    static int32_t sourceClass(int32_t index);


private:
    float m_timeConstant = -2.6f;
    Row m_rows[kRows];
    int32_t m_activeRows = 0;
    int32_t m_changeCount = 0;
};

// (y + y^4) x 3.80045 for y = 2x - 1 > 0, (y - y^4) x 3.80045 otherwise.
float cutoffDepthCurve(float x);
// 0 above 0.99, else exp(L - x' x 9.21034), x' = x from 0.25 on and 2x - 0.25 below.
float modTimeCoefficient(float x, float timeConstant);

} // namespace Vesk::Z6
