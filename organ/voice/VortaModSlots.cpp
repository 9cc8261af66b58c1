/*
 * Runs one modulation slot for one control block: reads the input, applies the operator chosen by
 * code and works the result into the target. Operators that break out of the switch share the last
 * line, which adds output times gain; the mixing codes and the random glide apply their own
 * scaling and return early. The target is not cleared here, and state carries ramps, phases or
 * past inputs between blocks.
 */
#include "organ/voice/VortaModSlots.h"

#include <algorithm>
#include <cmath>

using namespace vorta;

namespace {
constexpr float kTwoPi = 6.28318530717959f;
constexpr float kTiny = 0.0000000001f;
} // namespace

void ModOperator::run(Vesk::Z6::Random15& random)
{
    const float s = *input;
    const float p = param;
    float& x = state;
    float& o = output;
    switch (code) {
    case ModCode::Mix:
        o = (*via * gain + p) * s;
        *target += o;
        return;
    case ModCode::MultiplyMix:
        o = (*via * gain + p) * s;
        *target *= 1.0f + o;
        return;
    case ModCode::MultiplyController:
        // Maps an input of 0..1 to -1..1, so 0.5 leaves the target unchanged and 0.75 with p 0.4
        // multiplies it by 1.2.
        o = p * (2.0f * s - 1.0f);
        *target *= 1.0f + o;
        return;
    // output heads for a point 1 beyond the goal held in state, so it crosses the goal instead of
    // creeping up to it; crossing sets a new goal. A random number is drawn on every run, used or
    // not.
    case ModCode::RandomGlide: {
        const float r = static_cast<float>(random.next()) * 0.00006103515625f - 1.0f;
        if (o >= x) {
            o = o + p * (x - o - 1.0f);
            if (o < x)
                x = r;
        } else {
            o = o + p * (x - o + 1.0f);
            if (o > x)
                x = r;
        }
        *target += s * gain * o;
        return;
    }
    case ModCode::Add: o = s + p; break;
    case ModCode::Multiply: o = s * p; break;
    case ModCode::MultiplyClamped: o = std::clamp(s * p, -1.0f, 1.0f); break;
    case ModCode::Minimum: o = std::min(p, s); break;
    case ModCode::Maximum: o = std::max(p, s); break;
    case ModCode::FoldAbove: o = s > p ? 2.0f * p - s : s; break;
    case ModCode::FoldBelow: o = s >= p ? s : 2.0f * p - s; break;
    // Equals s + p (s^3 - s), so inputs of -1, 0 and 1 pass unchanged whatever p is.
    case ModCode::Cubic: o = s * (p * s * s - p + 1.0f); break;
    case ModCode::Sine: o = std::sin(s * p); break;
    case ModCode::Exp: o = std::exp(s * p); break;
    // The limit is about e^-10, so the curve meets the floor of -10 without a jump and log gets no
    // zero or negative number.
    case ModCode::Log: o = s + p > 0.0000454f ? std::log(s + p) : -10.0f; break;
    case ModCode::Comparator: o = s > p ? 1.0f : 0.0f; break;
    // state is the step size here: with p 4 and state 0.25, s 0.3 gives 0.25, or 0.375 in the
    // half-step form below.
    case ModCode::Quantize: o = std::floor(s * p + 0.5f) * x; break;
    case ModCode::QuantizeHalf: o = (std::floor(s * p) + 0.5f) * x; break;
    // state counts down by p and wraps by 1, so p 0.25 takes a new s every fourth block.
    case ModCode::SampleHold:
        x = x - p;
        if (x < 0.0f) {
            x = x + 1.0f;
            o = s;
        }
        break;
    case ModCode::SineOscillator:
        o = std::sin(x) * s;
        x = std::fmod(x + p, kTwoPi);
        break;
    case ModCode::SineOscillatorSourceRate:
        o = std::sin(x);
        x = std::fmod(std::pow(10.0f, s) * p + x, kTwoPi);
        break;
    case ModCode::LinearRise:
        if (x >= 1.0f) {
            o = s;
        } else {
            o = x * s;
            x = x + p;
        }
        break;
    case ModCode::DelayedRise:
        if (x >= 1.0f) {
            o = s;
        } else {
            if (x > 0.5f)
                o = (2.0f * x - 1.0f) * s;
            x = x + p;
        }
        break;
    case ModCode::ExponentialRise:
        x = x + (1.0f - x) * p;
        o = x * s;
        break;
    case ModCode::MultiplyingRise:
        if (x >= 1.0f) {
            o = s;
        } else {
            o = x * s;
            // Growth is by a factor, so the ramp finishes only if state starts above 0 and p
            // exceeds 1.
            x = x * p;
        }
        break;
    case ModCode::RiseAndFall:
        if (x < 1.0f) {
            o = 2.0f * s * (x < 0.5f ? x : 1.0f - x);
            x = x + p;
        }
        break;
    case ModCode::Gate:
        if (x >= 1.0f) {
            o = 0.0f;
        } else {
            o = s;
            x = x + p;
        }
        break;
    case ModCode::Smoother: o = o + (s - o) * p; break;
    case ModCode::Slew:
        if (o < s)
            o = std::min(o + p, s);
        else if (o > s)
            o = std::max(o - p, s);
        break;
    // Jumps up at once and decays towards a tiny positive value, which keeps the tail out of
    // denormal numbers.
    case ModCode::PeakFollower: o = s > o ? s : o + (kTiny - o) * p; break;
    case ModCode::Differentiator:
        // Adds the input's change to a decaying output: from rest, a step of 1 with p 0.1 gives
        // about 1, 0.9, 0.81.
        o = o + (kTiny - o) * p + s - x;
        x = s;
        break;
    case ModCode::Parabola: o = -8.0f * (s - p) * (s - p); break;
    case ModCode::MinimumBelow: o = std::min(s - p, 0.0f); break;
    case ModCode::MaximumAbove: o = std::max(s - p, 0.0f); break;
    case ModCode::LinearFall:
        if (x >= 1.0f) {
            o = 0.0f;
        } else {
            o = s - x * s;
            x = x + p;
        }
        break;
    case ModCode::DelayedFall:
        if (x >= 1.0f) {
            o = 0.0f;
        } else {
            // Holds s for the first half, then falls in a line: state 0.75 gives half of s.
            o = x > 0.5f ? (2.0f - 2.0f * x) * s : s;
            x = x + p;
        }
        break;
    case ModCode::ExponentialFall:
        x = x + (1.0f - x) * p;
        o = s - x * s;
        break;
    case ModCode::MultiplyingFall:
        if (x < 1.0f) {
            o = s - x * s;
            x = x * p;
        }
        break;
    case ModCode::FallAndRise:
        if (x >= 1.0f) {
            o = s;
        } else {
            o = 2.0f * s * (x < 0.5f ? 0.5f - x : x - 0.5f);
            x = x + p;
        }
        break;
    case ModCode::InvertedGate:
        if (x >= 1.0f) {
            o = s;
        } else {
            o = 0.0f;
            x = x + p;
        }
        break;
    default: return; // no operator: nothing reaches the destination
    }
    *target += o * gain;
}
