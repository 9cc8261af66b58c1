/*
 * Turns a looping shape made of time and level points into a modulation value. ModulatorParams
 * holds the shape, the settings and the speed in cycles per tick, which updateRate derives again
 * whenever the tick rate, the sync switch or the rate changes. ModulatorState follows one run
 * through it: start picks the phase, the segment and the fade, and nextSegment moves on to a
 * segment with time left. setTickRate has to come before the delay and fade settings, which are
 * converted to ticks when they are set.
 */
#include "engine/core/dsp/Modulator.h"

#include "framework/StreamInfo.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

// Cycles per beat of "8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16".
constexpr double kCyclesPerBeat[16] = {1.0 / 8, 1.0 / 6, 1.0 / 5, 1.0 / 4, 1.0 / 3, 3.0 / 8, 1.0 / 2, 2.0 / 3,
                                       3.0 / 4, 1.0,     4.0 / 3, 3.0 / 2, 2.0,     8.0 / 3, 3.0,     4.0};

// Walking segments over a loop of zero-length segments would never end; a shape has at
// most 32 segments, so this many steps always reach a segment with time left or the hold.
constexpr int kMaxSegmentSteps = 4 * ModulatorParams::kMaxPoints;

} // namespace

ModulatorParams::ModulatorParams()
{
    resetShape();
    changeCount.store(0, std::memory_order_relaxed);
    updateRate();
}

float ModulatorParams::freeRateHz(float x)
{
    // Joins two curves at 1 Hz for x = 0.5: 0 gives 0.01 Hz, and 1 gives 1 + (1.98 + 36.02) * 0.5
    // = 20 Hz. Both sides have the slope 1.98 at the joint, so there is no kink.
    const float y = x - 0.5f;
    return y < 0.0f ? 1.0f + 1.98f * y : 1.0f + (1.98f + 144.08f * y * y) * y;
}

float ModulatorParams::delaySeconds(float x)
{
    // The rate type (0, 10): a = 2, c = 64.
    const float y = x - 0.5f;
    return y < 0.0f ? 1.0f + 2.0f * y : 1.0f + 2.0f * y + 64.0f * y * y * y;
}

void ModulatorParams::resetShape()
{
    const uint8_t defaults[8] = {1, 0, kMaxPoints, 4, 0, 3, 0, 0};
    for (int k = 0; k < 8; ++k)
        header[k] = defaults[k];
    for (Point& p : points)
        p = Point{1.0f, 0.0f};
    points[0] = {0.0f, 0.0f};
    points[1] = {0.25f, 1.0f};
    points[2] = {0.75f, -1.0f};
    points[3] = {1.0f, 0.0f};
    changeCount.fetch_add(1, std::memory_order_release);
}

void ModulatorParams::setShape(const uint8_t* block, int32_t length)
{
    // 24 bytes are the 8-byte header and two 8-byte points, the least that makes a segment.
    if (!block || length < 24 || block[0] != 1) {
        resetShape();
        return;
    }
    // Only the pairs the block really holds, and at most the storage.
    int count = block[3];
    const int available = (length - 8) / 8;
    if (count > available)
        count = available;
    if (count > kMaxPoints)
        count = kMaxPoints;
    if (count < 2) {
        resetShape();
        return;
    }
    // Must run before header[3] is replaced, since it uses the old count to move the points that
    // drop out to time 1.
    for (int i = count; i < header[3] && i < kMaxPoints; ++i)
        points[i].time = 1.0f;
    for (int k = 2; k < 8; ++k)
        header[k] = block[k];
    header[0] = 1;
    header[1] = 0;
    header[3] = static_cast<uint8_t>(count);
    if (header[5] > count - 1)
        header[5] = static_cast<uint8_t>(count - 1);
    if (header[4] > count - 1)
        header[4] = static_cast<uint8_t>(count - 1);
    const bool swap = block[1] != 0;
    for (int i = 0; i < count; ++i) {
        uint8_t pair[8];
        std::memcpy(pair, block + 8 + 8 * i, 8);
        if (swap) {
            for (int k = 0; k < 8; k += 4) {
                std::swap(pair[k], pair[k + 3]);
                std::swap(pair[k + 1], pair[k + 2]);
            }
        }
        float time, level;
        std::memcpy(&time, pair, 4);
        std::memcpy(&level, pair + 4, 4);
        points[i].time = time;
        points[i].level = level;
    }
    changeCount.fetch_add(1, std::memory_order_release);
}

void ModulatorParams::setTickRate(float sampleRate, int32_t samplesPerTick)
{
    // Written as a negation so that NaN is refused too; the earlier rates then stay.
    if (!(sampleRate > 0.0f) || samplesPerTick <= 0)
        return;
    ticksPerSecond = static_cast<double>(sampleRate) / samplesPerTick;
    ticksPerSample = 1.0 / samplesPerTick;
    secondsPerTick = 1.0 / ticksPerSecond;
    secondsPerSample = 1.0 / static_cast<double>(sampleRate);
    updateRate();
}

void ModulatorParams::updateRate()
{
    const float rate = rateValue;
    // Rounds to the nearest of 16 entries: 0.5 gives index 8, or 3/4 cycle per beat. With sync on
    // and a tempo of 120 that is 1.5 cycles a second, and at 1500 ticks a second 0.001 per tick.
    int index = static_cast<int>(15.0f * rate + 0.5f);
    index = index < 0 ? 0 : (index > 15 ? 15 : index);
    const double cycles = kCyclesPerBeat[index];
    double perTick;
    if (sync) {
        const double tempo = streamInfo ? streamInfo->getTempo() : 120.0;
        perTick = secondsPerTick * (cycles * tempo / 60.0);
    } else {
        perTick = secondsPerTick * freeRateHz(rate);
    }
    cyclesPerBeat = cycles;
    speed = perTick;
    speedPerSample = ticksPerSample * perTick;
}

void ModulatorParams::setParameter(int32_t kind, float x)
{
    switch (kind) {
    case On: on = x >= 0.5f; break;
    case Mode: stepMode = x >= 0.5f; break;
    case Sync:
        sync = x >= 0.5f;
        updateRate();
        break;
    case Rate:
        rateValue = x;
        updateRate();
        break;
    case Trig: {
        int step = static_cast<int>(2.0f * x + 0.5f);
        trigger = step > 2 ? 2 : step;
        break;
    }
    case Delay: delayTicks = static_cast<float>(delaySeconds(x) * ticksPerSecond); break;
    // The added 1 avoids a division by zero and makes the step exactly 1 for no fade time, the
    // value start checks for to skip the fade.
    case Fade: fadeStep = static_cast<float>(1.0 / (delaySeconds(x) * ticksPerSecond + 1.0)); break;
    case RandomRate: randomRate = 1.1513f * x * x; break;
    case RandomDepth: randomDepth = 2.0f * x; break;
    case RandomStart: randomStart = x; break;
    default: break;
    }
    changeCount.fetch_add(1, std::memory_order_release);
}

void ModulatorState::drawRandomFactors()
{
    // A draw of 32767 with randomDepth 2 gives -1, which turns the shape upside down. An amount of
    // 0 leaves the factor as it was.
    if (params->randomDepth > 0.0f)
        randomDepthFactor = 1.0f - static_cast<float>(params->random.next()) * params->randomDepth / 32767.0f;
    if (params->randomRate > 0.0f)
        randomRateFactor = std::exp(static_cast<double>(params->random.bipolar() * params->randomRate));
    speed = static_cast<float>(randomRateFactor * params->speed);
}

void ModulatorState::setSegmentValues()
{
    const ModulatorParams::Point* p = params->points;
    const int i = segment;
    if (params->stepMode) {
        value = p[i].level * randomDepthFactor;
        slope = 0.0f;
        return;
    }
    // value is the level at the segment's end and slope runs backwards, so the level at a given
    // moment is value + slope * timeLeft. From (0, 0) to (0.25, 1) they are 1 and -4: with 0.125
    // left, 1 - 0.5 = 0.5.
    value = p[i + 1].level * randomDepthFactor;
    const float length = p[i + 1].time - p[i].time;
    slope = length > 0.0f ? (p[i].level - p[i + 1].level) / length * randomDepthFactor : -0.0f;
}

float ModulatorState::start(ModulatorParams* p, bool firstNote)
{
    params = p;
    randomRateFactor = p->randomRate > 0.0f ? std::exp(static_cast<double>(p->random.bipolar() * p->randomRate)) : 1.0;
    randomDepthFactor = p->randomDepth > 0.0f ? 1.0f - static_cast<float>(p->random.next()) * p->randomDepth / 32767.0f
                                              : 1.0f;
    speed = static_cast<float>(randomRateFactor * p->speed);

    double phase = 0.0;
    // With a loop start past 0 the points before it are a lead-in, so the shape starts from its
    // beginning whatever the trigger setting.
    if (p->trigger == ModulatorParams::TriggerOn || p->loopStart() > 0) {
        phase = 0.0;
    } else if (p->trigger == ModulatorParams::TriggerFirst) {
        if (firstNote)
            p->freePhase = 0.0;
        phase = p->freePhase;
    } else {
        phase = p->sync ? p->syncPhase : p->freePhase;
    }
    if (p->randomStart > 0.0f) {
        double r = static_cast<double>(p->random.next()) * p->randomStart / 32767.0;
        const int steps = p->randomStartSteps();
        // In step mode the offset is rounded down to a whole step: 0.3 with 8 steps becomes 0.25.
        if (p->stepMode && steps > 1)
            r = std::floor(r * steps) / steps;
        phase += r;
        if (phase >= 1.0)
            phase -= 1.0;
    }
    const float pf = static_cast<float>(phase);

    const int count = p->pointCount() >= 2 ? p->pointCount() : 2;
    const ModulatorParams::Point* pt = p->points;
    int i = 0;
    if (pf >= pt[1].time) {
        // A first guess as if the points were evenly spaced, then corrected by walking. With times
        // 0, 0.25, 0.75, 1 and phase 0.8 the guess is 1 and the walk forward ends at 2.
        i = static_cast<int>((count - 2) * pf);
        i = i < 0 ? 0 : (i > count - 2 ? count - 2 : i);
        while (i > 0 && pf < pt[i].time)
            --i;
        while (i < count - 2 && pf > pt[i + 1].time)
            ++i;
    }
    segment = i;
    timeLeft = pt[i + 1].time - pf;
    setSegmentValues();

    if (!p->on) {
        fade = fadeStep = 0.0f;
        return 0.0f;
    }
    if (p->delayTicks <= 0.0f && p->fadeStep >= 1.0f) {
        fade = 1.0f;
        fadeStep = p->fadeStep;
        return value;
    }
    fadeStep = p->fadeStep;
    // Starts below zero to hold the delay: with a step of 0.01 and 200 ticks it is -2, which takes
    // 200 steps to reach 0 and 100 more to reach 1.
    fade = -(fadeStep * p->delayTicks);
    return 0.0f;
}

void ModulatorState::nextSegment()
{
    const ModulatorParams::Point* pt = params->points;
    const int loopEnd = params->loopEnd();
    const int loopStart = params->loopStart();
    const int last = (params->pointCount() >= 2 ? params->pointCount() : 2) - 2; // last segment
    for (int steps = 0;; ++steps) {
        const int i = segment + 1;
        if (i < loopEnd && i <= last && steps < kMaxSegmentSteps) {
            segment = i;
        } else if (i == loopEnd && loopStart < i && steps < kMaxSegmentSteps) {
            // Each wrap draws new random factors, so passes can differ in depth and speed.
            segment = loopStart;
            drawRandomFactors();
        } else {
            // Past the end, no loop, or a loop without length: hold the last level.
            const int held = segment + 1 <= last + 1 ? segment + 1 : last + 1;
            value = pt[held].level * randomDepthFactor;
            slope = 0.0f;
            // This is the phase covered in 100 ticks, so the hold has time left; segment is not
            // advanced here.
            timeLeft = speed * 100.0f;
            return;
        }
        // Adds to what is left instead of replacing it, so an overshoot past the last end is taken
        // off the new segment and the timing does not drift.
        timeLeft += pt[segment + 1].time - pt[segment].time;
        if (timeLeft > 0.0f)
            break;
    }
    setSegmentValues();
}

} // namespace Vesk::Z6
