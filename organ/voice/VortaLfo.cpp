/*
 * Produces a low-frequency control value from a phase that counts half cycles. reset places the
 * phase and sets up the shape; step then calls advance, which moves value along slope and, once
 * the phase reaches 1, flips the half and lets enterHalf choose what follows. The sine is computed
 * from the phase in output, while the other shapes live in value.
 */
#include "organ/voice/VortaLfo.h"

#include <cmath>

using namespace vorta;

namespace {
constexpr float kPi = 3.14159265358979f;
}

float VortaLfo::randomBipolar() { return static_cast<float>(random.next()) * 0.00006103515625f - 1.0f; }
float VortaLfo::randomUnit() { return static_cast<float>(random.next()) * 0.000030517578f; }

void VortaLfo::walkTarget()
{
    // Moves at most 0.2 either way and reflects at the ends, so 1.1 comes back as 0.9. The slope
    // then reaches the target after one unit of phase.
    float t = value + static_cast<float>(random.next()) * 0.0000122070314f - 0.2f;
    if (t > 1.0f)
        t = 2.0f - t;
    else if (t < -1.0f)
        t = -2.0f - t;
    slope = t - value;
}

float VortaLfo::output() const
{
    if (shape == LfoShape::Sine) {
        const float s = std::sin(kPi * phase);
        return secondHalf ? -s : s;
    }
    return value;
}

float VortaLfo::reset(float startPhase, int32_t newShape, float delaySamples)
{
    shape = newShape;
    // NaN differs from itself and counts as 0, here and for the start phase.
    delay = delaySamples == delaySamples ? delaySamples : 0.0f;
    float p = startPhase == startPhase ? 2.0f * startPhase : 0.0f;
    // The quarter-cycle lead lets a triangle started at 0 begin at 2 x 0.5 - 1 = 0 and rise.
    if (shape == LfoShape::Triangle)
        p += 0.5f;
    // A cycle is two halves; a start outside one cycle wraps into it.
    if (p >= 2.0f || p < 0.0f) {
        p = std::fmod(p, 2.0f);
        if (p < 0.0f)
            p += 2.0f;
    }
    secondHalf = 0;
    if (p >= 1.0f) {
        p -= 1.0f;
        secondHalf = 1;
    }
    phase = p;
    slope = 0.0f;
    if (setPeriodicShape())
        return output();
    // The random shapes carry on from the value left before the reset.
    switch (shape) {
    case LfoShape::RandomPulses:
        if (secondHalf)
            value = -1.0f;
        break;
    case LfoShape::RandomGlide: slope = randomBipolar() - value; break;
    case LfoShape::RandomWalk: walkTarget(); break;
    default: break;
    }
    return output();
}

bool VortaLfo::setPeriodicShape()
{
    switch (shape) {
    case LfoShape::Zero: value = 0.0f; break;
    case LfoShape::One: value = 1.0f; break;
    case LfoShape::Triangle:
        if (secondHalf) {
            value = 1.0f - 2.0f * phase;
            slope = -2.0f;
        } else {
            value = 2.0f * phase - 1.0f;
            slope = 2.0f;
        }
        break;
    case LfoShape::FallingSaw:
        value = secondHalf ? -phase : 1.0f - phase;
        slope = -1.0f;
        break;
    case LfoShape::Square: value = secondHalf ? -1.0f : 1.0f; break;
    default: return false;
    }
    return true;
}

void VortaLfo::enterHalf()
{
    if (setPeriodicShape())
        return;
    switch (shape) {
    case LfoShape::RandomJumps:
        // A rise of 0.5 to 1.5, wrapped into the range, lands at least 0.5 from the old value: 0.8
        // + 0.5 + 0.25 = 1.55 becomes -0.45.
        value = value + 0.5f + randomUnit();
        if (value > 1.0f)
            value -= 2.0f;
        break;
    case LfoShape::RandomPulses: value = secondHalf ? -1.0f : randomUnit(); break;
    case LfoShape::RandomGlide: slope = randomBipolar() - value; break;
    case LfoShape::RandomWalk: walkTarget(); break;
    default: break;
    }
}

float VortaLfo::step(float increment)
{
    advance(increment);
    return output();
}

void VortaLfo::advance(float increment)
{
    // The delay is tested before it is reduced, so 40 samples hold the output for two blocks and
    // the third one moves.
    if (delay > 0.0f) {
        delay -= 32.0f;
        return;
    }
    if (!(increment == increment))
        increment = 0.0f;
    phase += increment;
    if (shape != LfoShape::Sine)
        value += increment * slope;
    if (phase >= 1.0f) {
        phase -= 1.0f;
        if (phase >= 1.0f)
            phase = std::fmod(phase, 1.0f);
        secondHalf ^= 1;
        if (shape != LfoShape::Sine) {
            slope = 0.0f;
            enterHalf();
        }
    }
}
