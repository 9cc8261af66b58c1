#include "engine/loops/stretch/GrainClock.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

constexpr float kScale = 0.5f; // the reader's two half-step reads sum to twice the sample

void placeHead(int32_t& index, float& fraction, double f, int32_t channels)
{
    const int32_t whole = int32_t(f);
    index = channels * whole;
    fraction = float(f - whole);
}

} // namespace

void GrainClock::start(const float* data, int32_t channels, int32_t frames, int32_t loopEndFrame,
                       int32_t loopFrames, double g, double grainRate, float pitch)
{
    channels = channels == 2 ? 2 : 1;
    frames = std::max(frames, 0);
    loopEnd = std::clamp(loopEndFrame, 0, frames);
    loopLength = std::clamp(loopFrames, 0, loopEnd);
    if (loopLength > 0 && loopLength < 44)
        loopLength = loopEnd < 45 ? 0 : 44;
    if (!std::isfinite(g))
        g = 0.0;
    g = std::clamp(g, 0.0, double(std::max(loopEnd - 1, 0)));
    timePosition = g;

    LoopReader& rd = reader;
    rd = LoopReader{};
    rd.floatData = data;
    rd.int16Data = nullptr;
    rd.dataLength = int64_t(frames) * channels;
    rd.channels = channels;
    rd.frameCount = loopEnd;
    rd.loopLength = loopLength;
    rd.stepAB = rd.stepCD = channels;
    const double rate = std::isfinite(grainRate) && grainRate > 0 ? grainRate : 0.001;
    rd.phaseRate = float(pitch > 1.0f ? rate * pitch : rate);
    rd.gainA = rd.gainC = 1.0f;
    rd.gainB = rd.gainD = 0.0f;
    rd.phase = -0.5f;
    rd.finished = 0;
    rd.rangeCheck = 1;
    placeHead(rd.indexA, rd.fractionA, g, channels);
    placeHead(rd.indexB, rd.fractionB, g, channels);
    placeHead(rd.indexC, rd.fractionC, g, channels);
    placeHead(rd.indexD, rd.fractionD, g, channels);
    rd.soloGain = kScale;
    // Grains of unrelated phase take the equal-power-like fade; aligned ones start equal-gain.
    setFade(pitchAnalysis ? 0.0f : 1.0f);
}

void GrainClock::setFade(float c)
{
    // c = 0: the equal-gain cubic 0.5 + 1.5 p - 2 p^3; c = 1: equal-power-like, 0.7071 at its middle.
    reader.fadeEven0 = (0.5f + 0.2071f * c) * kScale;
    reader.fadeOdd1 = (1.5f - 0.5f * c) * kScale;
    reader.fadeEven2 = -0.8284f * c * kScale;
    reader.fadeOdd3 = (2.0f * c - 2.0f) * kScale;
}

double GrainClock::periodAt(double x) const
{
    // A stored analysis may hold any float: a period out of range or not a number must not
    // stall the mark search below.
    const float p = pitchAnalysis->periodAt(x);
    return std::isfinite(p) ? std::clamp(double(p), double(PitchAnalysis::kMinimumPeriod),
                                         double(PitchAnalysis::kMaximumPeriod))
                            : 256.0;
}

void GrainClock::schedule(double grainRate, float randomness, float r)
{
    double u = std::isfinite(grainRate) && grainRate > 0 ? grainRate : 0.001;
    if (randomness > 0.0f && !pitchAnalysis)
        u *= std::exp((2.0 * random.next() / 32767.0 - 1.0) * double(std::min(randomness, 0.3465736f)));
    double length = 1.0 / u;
    double f = timePosition;
    if (pitchAnalysis) {
        const double h = timePosition >= loopEnd ? loopEnd - 1.0 : timePosition;
        const double p = periodAt(h);
        length = (std::floor(1.0 / (u * p)) + 1.0) * p; // whole periods
        u = 1.0 / length;
        // From where the incoming grain reads, step whole periods to the mark at or after the
        // time position; a far jump (a loop wrap, a start change) lands on it directly.
        f = headPosition(reader.indexC, reader.fractionC);
        constexpr int kMaxSteps = 64;
        int steps = 0;
        if (f < timePosition) {
            while (f < timePosition && ++steps <= kMaxSteps)
                f += periodAt(f);
        } else {
            for (double g = f - periodAt(f); g > timePosition && ++steps <= kMaxSteps; g -= periodAt(g))
                f = g;
        }
        if (steps > kMaxSteps)
            f = timePosition;
        const float clarity = (f >= 0 && f < loopEnd) ? pitchAnalysis->clarityAt(f) : 0.5f;
        setFade(std::fabs(double(r) * timeRate - 1.0) <= 1e-8
                    ? 0.0f
                    : std::clamp(4.0f - 4.0f * std::fabs(std::isfinite(clarity) ? clarity : 1.0f), 0.0f, 1.0f));
    }
    f = std::max(f, 0.0);
    if (f >= loopEnd) {
        if (loopLength > 0)
            f = std::fmod(f - loopEnd, double(loopLength)) + (loopEnd - loopLength);
        else
            f = headPosition(reader.indexA, reader.fractionA);
    }
    placeHead(reader.indexC, reader.fractionC, f, reader.channels);
    placeHead(reader.indexD, reader.fractionD, f, reader.channels);
    reader.gainD = 0.0f;
    reader.phaseRate = float(u);
    if (loopLength == 0) {
        const double h = headPosition(reader.indexA, reader.fractionA);
        if (h > f && h + length >= loopEnd)
            reader.phaseRate = 1e-6f; // the outgoing grain plays on to the end
        else if (h <= f && f < loopEnd && f + length >= loopEnd)
            reader.phaseRate = float(1.0 / std::max(double(loopEnd) - f, 1.0)); // fade ends with the sample
    }
}

int32_t GrainClock::read(float* left, float* right, int32_t frames, float r, double grainRate, float randomness)
{
    if (!std::isfinite(r))
        r = 1.0f;
    r = std::clamp(r, 0.0f, LoopReader::kMaximumRate);
    int32_t done = 0;
    // Each pass either writes frames or completes a crossfade; a stalled reader ends the block.
    for (int32_t guard = 0; done < frames && !reader.finished && guard < 4 * frames + 4; ++guard) {
        const int32_t n = reader.read(left + done, right ? right + done : nullptr, frames - done, r);
        done += n;
        timePosition += n * timeRate;
        if (reader.finished)
            break;
        if (loopLength > 0 && timePosition >= loopEnd)
            timePosition = std::fmod(timePosition - loopEnd, double(loopLength)) + (loopEnd - loopLength);
        if (done < frames)
            schedule(grainRate, randomness, r);
    }
    for (int32_t i = done; i < frames; ++i) {
        left[i] = 0.0f;
        if (right)
            right[i] = 0.0f;
    }
    return done;
}

} // namespace Vesk::Z6
