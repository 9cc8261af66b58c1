/*
 * Turns modulation rows (source, modifier, amount, destination, depth) into route slots that can
 * be run cheaply. Setting a field stores it and derives the row's mapped depth and operation code;
 * configureRoute then reduces such values to byte offsets, a function pointer and a few constants.
 * The chosen function takes the source and modifier values and adds to its target or, in the gain
 * forms used for "Amp", multiplies it. Some operators keep running state in the slot, which is why
 * recompiling must not always reset it. The control rate has to be set before routes are
 * configured, since the time-based constants are computed from it.
 */
#include "engine/instruments/synth/ModMatrix.h"

#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace Vesk::Z6 {

namespace {

const char kSourceNames[] = "-|LFO 1|LFO 2|LFO 3|LFO 4|Filt Env|Amp Env|Pitch Bend|Aftertouch|Poly Press|Mod Wheel|"
                            "Breath Ctl|Wheel 3|Foot Ctl|Sustain|Soft Pedal|Knob 1|Knob 2|Knob 3|Knob 4|Knob 5|Knob 6|"
                            "Bus A|Bus B|Gate|Legato|Vel|Off Vel|Key|Pitch|Constant|Alternate|Random";
// The leading bar separates "Random" (32) from "Switch" (33) when this is appended to the source
// names. The order must match the operator numbers.
const char kOperatorNames[] =
    "|Switch|Offset|Scale|Clip +|Clip -|Drive|Wrap|X-Fade|Curve|Exp|Quantize|S&H|Drift|Fade In|Fade Out|Lag|Smooth|"
    "Peak Hold";
const char kDestinationNames[] = "-|Delay|Pitch|Cutoff|Reso|Amp|Pan|Filt Attack|Filt Hold|Filt Decay|Filt Release|"
                                 "Amp Attack|Amp Hold|Amp Decay|Amp Release|LFO 3 Rate|LFO 4 Rate|Bus A|Bus B";

// Defined ahead of the MatrixTypes objects that take its c_str(): statics in one file are
// initialised in order of definition.
const std::string s_modifierText = std::string(kSourceNames) + kOperatorNames;
const std::string s_samplerDestinationText = std::string(kDestinationNames) + "|Detune";

// X-Fade positions: centre and width of entry i of n.
struct CrossfadePosition {
    float centre, width;
};
// Indexed by the rounded amount, so the order must match the crossfade names: entry 3, "2/3", is
// centred at 0.5.
const CrossfadePosition kCrossfade[20] = {
    {0.0f, 1.0f}, {1.0f, 1.0f},                                                              // halves
    {0.0f, 2.0f}, {0.5f, 2.0f},   {1.0f, 2.0f},                                              // thirds
    {0.0f, 3.0f}, {0.333f, 3.0f}, {0.667f, 3.0f}, {1.0f, 3.0f},                              // quarters
    {0.0f, 4.0f}, {0.25f, 4.0f},  {0.5f, 4.0f},   {0.75f, 4.0f}, {1.0f, 4.0f},               // fifths
    {0.0f, 5.0f}, {0.2f, 5.0f},   {0.4f, 5.0f},   {0.6f, 5.0f},  {0.8f, 5.0f}, {1.0f, 5.0f}, // sixths
};

// The gain forms multiply the destination by max(0, g).
void applyGain(float& target, float g) { target *= g > 0.0f ? g : 0.0f; }

// For x from -1 to 1 the gain peaks at 1: q = 0.5 runs from 0 at x = -1 to 1 at x = 1.
void gainG1(RouteSlot& s, float x, float m, float& target)
{
    const float q = m * s.k + s.d;
    applyGain(target, 1.0f - std::fabs(q) + q * x);
}

// Leaves the target alone at x = 0; q = -0.5 halves it at x = 1.
void gainG2(RouteSlot& s, float x, float m, float& target)
{
    const float q = m * s.k + s.d;
    applyGain(target, 1.0f + q * x);
}

// w cancels the modifier's share at the top: amount 1, depth 1 and m = 1 give 0.5 x + 0.5, which
// still ends at 1.
void gainRoute3(RouteSlot& s, float x, float m, float& target)
{
    applyGain(target, (m * s.k + s.d) * x + s.bias + m * s.w);
}

// Quadratic in x: at amount 0.5, depth 1 gives x^2 and depth -1 gives (1 - x)^2.
void gainRoute4(RouteSlot& s, float x, float m, float& target)
{
    applyGain(target, (x * s.u + s.d + m * s.k) * x + s.bias);
}

// Each operator's value for the source x; the additive form adds value x d, the gain form
// multiplies by value x d + bias (their exceptions are spelled out below).
float operatorValue(RouteSlot& s, int32_t op, float x)
{
    switch (op) {
    case ModMatrix::Offset: return x + s.k;
    case ModMatrix::Scale: return x * s.k;
    case ModMatrix::ClipPlus: return std::min(x, s.k);
    case ModMatrix::ClipMinus: return std::max(x, s.k);
    case ModMatrix::Drive: return std::clamp(x * s.k, -1.0f, 1.0f);
    case ModMatrix::Wrap: {
        // Folds like a triangle: x k = 1 gives 1, 1.5 gives 0.5, and -1.5 gives -0.5. The 101
        // keeps fmod's argument positive and puts 0 at 0.
        const float t = std::fmod(x * s.k + 101.0f, 4.0f);
        return t >= 2.0f ? 3.0f - t : t - 1.0f;
    }
    case ModMatrix::XFade: {
        // Falls from 1 at the centre to about 0 at the neighbouring centre; halfway between them
        // it is about 0.6.
        const float v = (x - s.u) * s.k;
        return std::fabs(v) > 0.618f ? 0.0f : 1.0f - std::fabs(v) - v * v;
    }
    case ModMatrix::Curve: {
        // At full strength u = 0 gives x^3 (0.5 becomes 0.125), and u = 1 bends the other way,
        // towards the end on x's own side (0.5 becomes 0.875).
        const float p = s.u == 0.0f ? 0.0f : (x > 0.0f ? 1.0f : -1.0f);
        const float c = x - p;
        return (c * c * c + p - x) * s.k + x;
    }
    case ModMatrix::Exp: return std::exp(x * s.k) - 1.0f;
    // Four steps have k just under 2 and u = 0, so the results are -1.5, -0.5, 0.5 and 1.5;
    // configureRoute scales the depth to bring the outer ones to full depth.
    case ModMatrix::Quantize: return std::floor(x * s.k + s.u) + 0.5f - s.u;
    case ModMatrix::SampleHold:
        // u counts down from 1 by k a call. It starts at 0, so the first call takes a sample even
        // when k is 0 and holds it for good.
        s.u -= s.k;
        if (s.u <= 0.0f) {
            s.u += 1.0f;
            s.w = x;
        }
        return s.w;
    case ModMatrix::Drift:
        // w glides towards the random target u, and a new target is drawn once they are within
        // 0.1; w then scales the source.
        s.w += (s.u - s.w) * s.k;
        if (std::fabs(s.u - s.w) < 0.1f)
            s.u = s.random.bipolar();
        return x * s.w;
    case ModMatrix::Lag:
        // Moves at most k a call and lands exactly on x once within reach, so it cannot oscillate
        // around it.
        if (s.u < x - s.k)
            s.u += s.k;
        else if (s.u > x + s.k)
            s.u -= s.k;
        else
            s.u = x;
        return s.u;
    // The tiny offset keeps the state from decaying into denormal numbers while x is 0.
    case ModMatrix::Smooth: s.u += (x + 0.00000001f - s.u) * s.k; return s.u;
    case ModMatrix::PeakHold:
        // Rises at once and falls back exponentially.
        if (s.u < x)
            s.u = x;
        else
            s.u += (x + 0.00000001f - s.u) * s.k;
        return s.u;
    default: return 0.0f;
    }
}

template <int32_t Op>
void stepFade(RouteSlot& s)
{
    if constexpr (Op == ModMatrix::FadeIn) {
        if (s.u < 1.0f)
            s.u = std::min(1.0f, s.u + s.k);
    } else if (s.u > 0.0f) {
        s.u = std::max(0.0f, s.u - s.k);
    }
}

template <int32_t Op>
void additive(RouteSlot& s, float x, float, float& target)
{
    if constexpr (Op == ModMatrix::Switch) {
        if (x > s.k)
            target += s.d;
    } else if constexpr (Op == ModMatrix::FadeIn || Op == ModMatrix::FadeOut) {
        // The fade advances once per call, so a slot must run once per control step for its time
        // to hold.
        stepFade<Op>(s);
        target += s.u * s.u * s.d * x;
    } else {
        target += operatorValue(s, Op, x) * s.d;
    }
}

template <int32_t Op>
void gain(RouteSlot& s, float x, float, float& target)
{
    if constexpr (Op == ModMatrix::Switch) {
        // With bias 0.5 and d 0.5 the gain is 0.5 when off and 1 when on.
        applyGain(target, x > s.k ? s.bias + s.d : s.bias);
    } else if constexpr (Op == ModMatrix::FadeIn || Op == ModMatrix::FadeOut) {
        stepFade<Op>(s);
        // Blends from unity by u squared: at u = 0 the target passes unchanged instead of being
        // silenced.
        applyGain(target, (x * s.d + s.bias - 1.0f) * s.u * s.u + 1.0f);
    } else if constexpr (Op == ModMatrix::Exp) {
        applyGain(target, (std::exp(x * s.k) - 1.0f) * s.d + 1.0f);
    } else if constexpr (Op == ModMatrix::Wrap) {
        // The folded value may only lower the target; a gain of 1 or more leaves it as it is.
        const float g = operatorValue(s, Op, x) * s.d + s.bias;
        if (g < 1.0f)
            applyGain(target, g);
    } else {
        applyGain(target, operatorValue(s, Op, x) * s.d + s.bias);
    }
}

// Entries are looked up by operator minus kFirstOperator, so the numbers in the list must stay
// consecutive and in operator order.
template <int32_t... Ops>
struct OperatorTable {
    static constexpr RouteSlot::Operation additiveForms[] = {&additive<Ops>...};
    static constexpr RouteSlot::Operation gainForms[] = {&gain<Ops>...};
};
using Operators = OperatorTable<33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50>;

} // namespace

namespace MatrixTypes {
const vqParameterTypeString sources(kSourceNames);
const vqParameterTypeString modifiers(s_modifierText.c_str());
const vqParameterTypeString destinations(kDestinationNames);
const vqParameterTypeString samplerDestinations(s_samplerDestinationText.c_str());
const vqParameterTypeFloat percent("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeSquared multiplier("%.2f", "x", 1.0f, 10.0f);
const vqParameterTypeString
    crossfade("1/2|2/2|1/3|2/3|3/3|1/4|2/4|3/4|4/4|1/5|2/5|3/5|4/5|5/5|1/6|2/6|3/6|4/6|5/6|6/6");
const vqParameterTypeInt steps("%d", "steps", 2, 30, 10);
const vqParameterTypeExpInf time(nullptr, "s", 0.01f, 100.0f);
const vqParameterTypeBiPercent biPercent("%+.1f", "%", -100.0f, 100.0f);
const vqParameterTypeBiSquared semitones("%+.2f", "semi", -12.0f, 12.0f);

void vqParameterTypeExpInf::formatValue(char* text, float value) const
{
    // Near the top the time coefficients become 0 and the state stops moving, so no finite time
    // would describe it.
    if (value >= 0.99f)
        std::snprintf(text, TextCapacity, "inf");
    else
        vqParameterTypeExp::formatValue(text, value);
}

void vqParameterTypeExpInf::formatUnit(char* text, float value) const
{
    if (value >= 0.99f)
        text[0] = 0;
    else
        vqParameterTypeExp::formatUnit(text, value);
}
} // namespace MatrixTypes

// Odd around x = 0.5, where it is 0, and steeper towards the ends: 0.75 gives about 2.14 and 1
// gives about 7.6.
float cutoffDepthCurve(float x)
{
    const float y = 2.0f * x - 1.0f;
    const float y4 = y * y * y * y;
    return (y > 0.0f ? y + y4 : y - y4) * 3.80045f;
}

float modTimeCoefficient(float x, float timeConstant)
{
    if (x > 0.99f)
        return 0.0f;
    // Below 0.25 the scale runs twice as fast; both branches meet at 0.25, and x = 0 reaches t =
    // -0.25, a coefficient ten times that of t = 0.
    const float t = x >= 0.25f ? x : 2.0f * x - 0.25f;
    return std::exp(timeConstant - t * 9.21034f);
}

void ModMatrix::init()
{
    // The time constant is left alone, so a control rate set earlier still holds.
    for (Row& r : m_rows)
        r = Row();
    m_activeRows = 0;
    m_changeCount = 0;
}

void ModMatrix::setControlRate(float controlRate)
{
    // The step per call at amount 0: at a control rate of 1000 it is 0.1, so a fade takes 10
    // calls, or 10 ms. The fallback stands in for a rate that has no logarithm.
    m_timeConstant = controlRate > 0.0f ? std::log(100.0f / controlRate) : -2.6f;
    ++m_changeCount;
}

// The classes are bits, so setParameter can OR those of source and modifier; 3 means both kinds
// are present.
int32_t ModMatrix::sourceClass(int32_t index)
{
    switch (index) {
    case Lfo1:
    case Lfo2:
    case Lfo3:
    case Lfo4:
    case BusA:
    case BusB:
    case Random: return 1;
    case PitchBend:
    case Key:
    case Pitch: return 2;
    default: return 0;
    }
}

float ModMatrix::mapDepth(int32_t destination, float x)
{
    switch (destination) {
    // Full depth gives the natural log of 2, an octave; x = 0.75 gives a quarter of that, three
    // semitones.
    case DestPitch: return (x - 0.5f) * std::fabs(x - 0.5f) * 2.7725887f;
    case Cutoff: return cutoffDepthCurve(x);
    case Lfo3Rate:
    case Lfo4Rate: return (x - 0.5f) * 4.60517f;
    default: return 2.0f * x - 1.0f;
    }
}

// Lists take their choice from step, amount and depth from value. Fields outside the table are
// ignored and leave the change count as it was.
void ModMatrix::setParameter(int32_t field, float value, int32_t step)
{
    if (field < 0 || field >= kRows * kFieldsPerRow)
        return;
    const int32_t r = field / kFieldsPerRow;
    Row& row = m_rows[r];
    switch (field % kFieldsPerRow) {
    case 0: row.source = std::clamp(step, 0, kSources - 1); break;
    case 1: row.modifier = std::clamp(step, 0, kModifiers - 1); break;
    case 2: row.amount = value; break;
    case 3:
        row.destination = std::clamp(step, 0, static_cast<int32_t>(Detune));
        // The curve depends on the destination, so changing either it or the depth maps the stored
        // depth again; the two can arrive in any order.
        row.mappedDepth = mapDepth(row.destination, row.depth);
        break;
    case 4:
        row.depth = value;
        row.mappedDepth = mapDepth(row.destination, row.depth);
        break;
    default: break;
    }

    // The operation: the operator, and for rows into "Amp" the gain form it takes.
    int32_t code = row.modifier >= kFirstOperator ? row.modifier : 0;
    if (row.destination == Amp) {
        const int32_t c = (row.source > 32 ? 0 : sourceClass(row.source))
                          | (row.modifier > 32 ? 0 : sourceClass(row.modifier));
        // Operators keep their number in the low byte and the gain form above it. Plain rows get
        // 0, 1 or 2; with 0, configureRoute sets no function.
        if (code != 0)
            code += c != 0 ? 0x200 : 0x100;
        else
            code = c == 2 ? 0 : (c == 0 ? 2 : 1);
    }
    row.code = code;

    // Active rows: up to the last one with a destination.
    if (row.destination != 0) {
        // Gaps count as active: with destinations in rows 0 and 3 the count is 4, and clearing row
        // 3 scans down to 1.
        m_activeRows = std::max(m_activeRows, r + 1);
    } else if (r == m_activeRows - 1) {
        int32_t last = r - 1;
        while (last >= 0 && m_rows[last].destination == 0)
            --last;
        m_activeRows = last + 1;
    }
    ++m_changeCount;
}

// The source, destination and any modifier must lie at or after base and within 16 bits of it, as
// the slot stores offsets. The source must already hold a value, since it is read here.
void ModMatrix::configureRoute(RouteSlot& slot, const void* base, const float* source, const float* modifier,
                               float amount, float* destination, float mappedDepth, int32_t code) const
{
    // Read before the slot is overwritten, to decide below whether its state can be kept.
    const RouteSlot::Operation previous = slot.operation;
    const int32_t previousOperator = slot.operatorCode;
    const auto* origin = static_cast<const uint8_t*>(base);
    auto offsetOf = [origin](const float* p) {
        return static_cast<uint16_t>(reinterpret_cast<const uint8_t*>(p) - origin);
    };
    slot.source = offsetOf(source);
    slot.destination = offsetOf(destination);
    slot.modifier = modifier ? offsetOf(modifier) : RouteSlot::kNoModifier;
    const float sourceNow = *source;
    float d = mappedDepth;
    const float a = amount;
    const float b = 2.0f * a - 1.0f;
    const int32_t op = code >= 0x100 ? (code & 0xFF) : code;
    const bool gainForm = code >= 0x100;
    // Depth 0.6 gives bias 0.4, so x = 1 reaches unity. Depth -0.6 gives 1 in the 0x100 form, so x
    // = 0 is unity, and 0.4 in the 0x200 form.
    slot.bias = gainForm ? ((code & 0xF00) == 0x100 && d < 0.0f ? 1.0f : 1.0f - std::fabs(d)) : 0.0f;

    if (op < kFirstOperator) {
        slot.operatorCode = 0;
        switch (op) {
        case 3:
            slot.k = (a - 0.5f) * d;
            slot.w = -std::fabs(slot.k);
            d = (1.0f - a) * d;
            slot.bias = 1.0f - std::fabs(d);
            slot.operation = &gainRoute3;
            break;
        case 4: {
            slot.k = (a - 0.5f) * d;
            slot.bias = d >= 0.0f ? 1.0f - 2.0f * d * (1.0f - a) : 1.0f;
            const float q = d >= 0.0f ? (2.5f - 3.0f * a) * d : (1.5f - a) * d;
            if (q > 0.0f) {
                slot.u = q;
                d = 0.0f;
            } else {
                slot.u = -q;
                d = 2.0f * q;
            }
            slot.operation = &gainRoute4;
            break;
        }
        default:
            if (modifier) {
                // Above the middle, depth moves from the fixed part to the modifier: amount 0.75
                // gives d (0.5 + 0.5 m). Below it the modifier takes depth away: 0.25 gives d (1 -
                // 0.5 m).
                slot.k = b * d;
                if (b > 0.0f)
                    d = (1.0f - b) * d;
            } else {
                slot.k = 0.0f;
            }
            slot.operation = op == 1 ? &gainG1 : (op == 2 ? (d < 0.0f ? &gainG2 : &gainG1) : nullptr);
            break;
        }
        slot.d = d;
        return;
    }

    // An operator: the state survives when the same operator was compiled here before.
    const bool keep = previous != nullptr && previousOperator == op;
    slot.operatorCode = static_cast<int16_t>(op);
    slot.operation = gainForm ? Operators::gainForms[op - kFirstOperator]
                              : Operators::additiveForms[op - kFirstOperator];
    const float holdCoefficient = a > 0.99f ? 0.0f : std::exp(m_timeConstant - 9.21034f * a);
    switch (op) {
    // The threshold stops at 0.99 either way, so a source reaching -1 and 1 can still cross it.
    case Switch: slot.k = 1.98f * a - 0.99f; break;
    case Offset:
    case ClipPlus:
    case ClipMinus: slot.k = b; break;
    case Scale:
    case Drive:
    case Wrap: slot.k = 9.0f * a * a + 1.0f; break;
    case XFade: {
        const int32_t i = std::clamp(static_cast<int32_t>(19.0f * a + 0.5f), 0, 19);
        slot.u = kCrossfade[i].centre;
        slot.k = kCrossfade[i].width * 0.618f;
        break;
    }
    case Curve:
        slot.u = a >= 0.5f ? 1.0f : 0.0f;
        slot.k = std::fabs(b);
        break;
    case Exp: slot.k = (a - 0.5f) * 4.60517f; break;
    case Quantize: {
        const int32_t q = static_cast<int32_t>(30.0f * a + 0.5f) + 2;
        // Slightly under q / 2, so that x = 1 falls in the top step instead of opening one more.
        slot.k = static_cast<float>(q) * 0.5f - 0.000001f;
        slot.u = q % 2 ? 0.5f : 0.0f;
        d = 2.0f * d / static_cast<float>(q - 1);
        break;
    }
    case SampleHold:
        slot.k = holdCoefficient;
        if (!keep)
            slot.u = 0.0f;
        break;
    case Drift:
        slot.k = modTimeCoefficient(a, m_timeConstant);
        // Equal values make the first call draw a new target at once.
        if (!keep)
            slot.u = slot.w = slot.random.bipolar();
        break;
    case FadeIn:
        slot.k = holdCoefficient;
        if (!keep)
            slot.u = 0.0f;
        break;
    case FadeOut:
        slot.k = holdCoefficient;
        if (!keep)
            slot.u = 1.0f;
        break;
    case Lag:
    case Smooth:
        slot.k = modTimeCoefficient(a, m_timeConstant);
        // Starting from the present source value avoids a glide up from 0 or from another
        // operator's leftovers.
        if (!keep)
            slot.u = sourceNow;
        break;
    case PeakHold:
        slot.k = 2.0f * modTimeCoefficient(a, m_timeConstant);
        if (!keep)
            slot.u = sourceNow;
        break;
    default: break;
    }
    slot.d = d;
}

const vqParameterType* ModMatrix::fieldType(int32_t r, int32_t field, const vqParameterType* destinations) const
{
    if (r < 0 || r >= kRows)
        return nullptr;
    return typeOf(field, m_rows[r].modifier, m_rows[r].destination, destinations);
}

const vqParameterType* ModMatrix::typeOf(int32_t field, int32_t modifier, int32_t destination,
                                         const vqParameterType* destinations)
{
    switch (field) {
    case 0: return &MatrixTypes::sources;
    case 1: return &MatrixTypes::modifiers;
    case 3: return destinations ? destinations : &MatrixTypes::destinations;
    case 2:
        switch (modifier) {
        case Scale:
        case Drive:
        case Wrap: return &MatrixTypes::multiplier;
        case XFade: return &MatrixTypes::crossfade;
        case Quantize: return &MatrixTypes::steps;
        default:
            // Relies on the time-based operators being numbered from SampleHold upwards; one added
            // after them would show its amount as a time.
            return modifier >= SampleHold ? static_cast<const vqParameterType*>(&MatrixTypes::time)
                                          : &MatrixTypes::biPercent;
        }
    case 4:
        // The cast gives both branches one pointer type, which the conditional needs.
        return destination == DestPitch ? static_cast<const vqParameterType*>(&MatrixTypes::semitones)
                                        : &MatrixTypes::biPercent;
    default: return nullptr;
    }
}

} // namespace Vesk::Z6
