#include "engine/loops/stretch/GrainClock.h"

#include "engine/core/analysis/BeatAnalysis.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6 {

namespace {

constexpr double kMiddleC = 261.62558;
// Mark searches step whole periods; a farther jump (a loop wrap, a start change) lands on
// the time position directly.
constexpr int kMaxSteps = 64;

void placeHead(int32_t& index, float& fraction, double f, int32_t channels)
{
    const int32_t whole = int32_t(f);
    index = channels * whole;
    fraction = float(f - whole);
}

double safeRate(double grainRate) { return std::isfinite(grainRate) && grainRate > 0 ? grainRate : 0.001; }

} // namespace

void GrainClock::start(const float* data, int32_t channels, int32_t sampleFrames, int32_t loopEndFrame,
                       int32_t loopFrames, double g, double grainRate, float pitch)
{
    reader = LoopReader{};
    reader.floatData = data;
    // The reader's two half-step reads sum to twice the sample.
    begin(channels, sampleFrames, loopEndFrame, loopFrames, g, grainRate, pitch, 0.5f);
}

void GrainClock::start(const int16_t* data, int32_t channels, int32_t sampleFrames, int32_t loopEndFrame,
                       int32_t loopFrames, double g, double grainRate, float pitch)
{
    reader = LoopReader{};
    reader.int16Data = data;
    begin(channels, sampleFrames, loopEndFrame, loopFrames, g, grainRate, pitch, 1.0f / 65536.0f);
}

void GrainClock::begin(int32_t channels, int32_t sampleFrames, int32_t loopEndFrame, int32_t loopFrames, double g,
                       double grainRate, float pitch, float scale)
{
    channels = channels == 2 ? 2 : 1;
    frames = std::max(sampleFrames, 0);
    loopEnd = std::clamp(loopEndFrame, 0, frames);
    loopLength = std::clamp(loopFrames, 0, loopEnd);
    if (loopLength > 0 && loopLength < 44)
        loopLength = loopEnd < 45 ? 0 : 44;
    if (!std::isfinite(g))
        g = 0.0;
    g = std::clamp(g, 0.0, double(std::max(loopEnd - 1, 0)));
    timePosition = pitchMark = g;
    m_scale = scale;
    m_sliceIndex = 0;
    m_onsetAligned = false;
    if (!std::isfinite(pitch) || !(pitch > 0.0f))
        pitch = 1.0f;

    m_mode = mode;
    if (m_mode == Automatic)
        m_mode = pitchAnalysis ? Aligned : Cyclic;
    if (m_mode < Cyclic && !pitchAnalysis)
        m_mode = Cyclic; // what the mode needs is missing
    m_mode = std::clamp(m_mode, int32_t(Aligned), int32_t(Varispeed));

    LoopReader& rd = reader;
    rd.dataLength = int64_t(frames) * channels;
    rd.channels = channels;
    rd.frameCount = loopEnd;
    rd.loopLength = loopLength;
    rd.stepAB = rd.stepCD = channels;
    const double rate = safeRate(grainRate);
    switch (m_mode) {
    case Synchronous: rd.phaseRate = float(pitch / periodAt(g)); break;
    case Vocoder: rd.phaseRate = float(pitch * kMiddleC / (double(streamRate) * std::max(rateRatio, 1e-6f))); break;
    case Varispeed: rd.phaseRate = 0.0f; break;
    case Aligned:
        if (mode == Aligned) {
            rd.phaseRate = float(50.0 / std::max(double(sampleRate), 1.0));
            break;
        }
        [[fallthrough]];
    default: rd.phaseRate = float(pitch > 1.0f ? rate * pitch : rate); break;
    }
    if (!std::isfinite(rd.phaseRate))
        rd.phaseRate = 0.001f;
    rd.gainA = rd.gainC = 1.0f;
    rd.gainB = rd.gainD = 0.0f;
    rd.phase = -0.5f;
    rd.finished = 0;
    rd.rangeCheck = 1;
    placeHead(rd.indexA, rd.fractionA, g, channels);
    placeHead(rd.indexB, rd.fractionB, g, channels);
    placeHead(rd.indexC, rd.fractionC, g, channels);
    placeHead(rd.indexD, rd.fractionD, g, channels);
    rd.soloGain = m_scale;
    // Grains of unrelated phase take the equal-power-like fade; aligned ones start equal-gain.
    setFade(m_mode == Cyclic ? 1.0f : 0.0f);
}

void GrainClock::setFade(float c)
{
    // c = 0: the equal-gain cubic 0.5 + 1.5 p - 2 p^3; c = 1: equal-power-like, 0.7071 at its middle.
    reader.fadeEven0 = (0.5f + 0.2071f * c) * m_scale;
    reader.fadeOdd1 = (1.5f - 0.5f * c) * m_scale;
    reader.fadeEven2 = -0.8284f * c * m_scale;
    reader.fadeOdd3 = (2.0f * c - 2.0f) * m_scale;
}

double GrainClock::periodAt(double x) const
{
    if (!pitchAnalysis)
        return 256.0;
    // A stored analysis may hold any float: a period out of range or not a number must not
    // stall the mark searches.
    const float p = pitchAnalysis->periodAt(x);
    return std::isfinite(p)
               ? std::clamp(double(p), double(PitchAnalysis::kMinimumPeriod), double(PitchAnalysis::kMaximumPeriod))
               : 256.0;
}

double GrainClock::periodAround(double x) const
{
    // Before the start of a loop, the period is the one a loop's length later.
    return periodAt(x < 0.0 && loopLength > 0 ? x + loopLength : x);
}

double GrainClock::wrapped(double x) const
{
    if (loopLength > 0 && x >= loopEnd)
        x = std::fmod(x - loopEnd, double(loopLength)) + (loopEnd - loopLength);
    return std::max(x, 0.0);
}

void GrainClock::schedule(double grainRate, float randomness, float r)
{
    if (m_mode == Synchronous || m_mode == Vocoder) {
        scheduleSynchronous();
        return;
    }
    if (m_mode == Varispeed)
        return; // no grains: nothing completes a crossfade
    double u = safeRate(grainRate);
    double length = 1.0 / u;
    double f = timePosition;
    if (m_mode == Cyclic) {
        if (randomness > 0.0f)
            u *= std::exp((2.0 * random.next() / 32767.0 - 1.0) * double(std::min(randomness, 0.3465736f)));
        length = 1.0 / u;
    } else {
        const double h = timePosition >= loopEnd ? loopEnd - 1.0 : timePosition;
        // The slice the time position is in: its onset and the next one.
        double S = 0.0, W = frames;
        const int32_t count = beats ? beats->sliceCount() : 0;
        if (count > 0) {
            auto onset = [&](int32_t i) { return double(std::clamp(beats->slice(i).onset, 0, frames)); };
            m_sliceIndex = std::clamp(m_sliceIndex, 0, count - 1);
            while (m_sliceIndex < count - 1 && onset(m_sliceIndex + 1) <= h)
                ++m_sliceIndex;
            while (m_sliceIndex > 0 && onset(m_sliceIndex) > h)
                --m_sliceIndex;
            S = onset(m_sliceIndex);
            W = m_sliceIndex + 1 < count ? onset(m_sliceIndex + 1) : frames;
            // Grains no longer than the part of the slice "Keep Transients" leaves, nor than 1 ms.
            const double L = std::max((1.0 - std::clamp(double(keepTransients), 0.0, 1.0)) * (W - S),
                                      double(sampleRate) * 0.001);
            if (1.0 / u > L)
                u = 1.0 / L;
        }
        const double p = periodAt(h);
        length = (std::floor(1.0 / (u * p)) + 1.0) * p; // whole periods
        u = 1.0 / length;
        // From where the incoming grain reads, step whole periods to the mark at or after the
        // time position.
        f = headPosition(reader.indexC, reader.fractionC);
        if (!m_onsetAligned) {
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
        }
        m_onsetAligned = false;
        const float clarity = (f >= 0 && f < loopEnd) ? pitchAnalysis->clarityAt(f) : 0.5f;
        setFade(std::fabs(double(r) * timeRate - 1.0) <= 1e-8
                    ? 0.0f
                    : std::clamp(4.0f - 4.0f * std::fabs(std::isfinite(clarity) ? clarity : 1.0f), 0.0f, 1.0f));
        if (count > 0 && keepTransients > 0.0f && timeRate > 0.0 && r > 0.0f) {
            const double a = (W - timePosition) / timeRate; // output samples until the next onset
            const double d = length / r;
            // The outgoing grain plays on while this one fades in: it must not reach the
            // onset first, or the attack sounds early and faded.
            const double outgoing = headPosition(reader.indexA, reader.fractionA);
            if (a < 1.5 * d && W - timePosition > 32.0 && outgoing + r * a < W) {
                // This grain ends on the onset; the next one starts there.
                m_onsetAligned = true;
                length = a * r + 1.0;
                u = 1.0 / length;
                f = std::max(S, W - r * a);
            } else if (f > 0.0) {
                for (int steps = 0; f + 2.0 * length >= W && f > 0.0 && steps < kMaxSteps; ++steps)
                    f -= periodAt(f);
                f = std::max(S, f);
            }
        }
    }
    f = std::max(f, 0.0);
    if (f >= loopEnd) {
        if (loopLength > 0)
            f = wrapped(f);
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

void GrainClock::scheduleSynchronous()
{
    const double t = timePosition;
    const double h = t >= loopEnd ? loopEnd - 1.0 : t;
    // The period mark at or before the time position.
    double v = pitchMark;
    double D = periodAround(v);
    int steps = 0;
    while (v + D < h && ++steps <= kMaxSteps) {
        v += D;
        D = periodAround(v);
    }
    if (steps > kMaxSteps) {
        v = h;
        D = periodAround(v);
    }
    if (loopLength > 0 && v >= loopEnd)
        v = wrapped(v);
    pitchMark = v;
    const double P = std::max(double(pitchRatio), 1e-6);
    const double F = std::max(double(formantRatio), 1e-6);
    double H = v + (double(reader.phase) + 0.5) * D * F / P;
    // Within the sample however far an extreme formant or pitch ratio throws the centre.
    const double last = double(std::max(loopEnd - 1, 0));
    if (loopLength > 0)
        H = wrapped(H);
    H = std::isfinite(H) ? std::clamp(H, 0.0, last) : v;
    placeHead(reader.indexC, reader.fractionC, H, reader.channels);
    // The grain blends the period at the mark with the next one as the time position moves
    // between them.
    const float U = float(std::clamp((t - v) / D, 0.0, 1.0));
    reader.gainD = U;
    reader.gainC = 1.0f - U;
    double next = H + D;
    if (loopLength > 0)
        next = wrapped(next);
    placeHead(reader.indexD, reader.fractionD, std::clamp(next, 0.0, last), reader.channels);
    const double rate = m_mode == Synchronous
                            ? P / (periodAt(h) * F)
                            : P * 261.62558 / (double(streamRate) * std::max(double(rateRatio), 1e-6));
    reader.phaseRate = std::isfinite(rate) ? float(rate) : 0.001f;
}

int32_t GrainClock::read(float* left, float* right, int32_t count, float r, double grainRate, float randomness)
{
    if (!std::isfinite(r))
        r = 1.0f;
    r = std::clamp(r, 0.0f, LoopReader::kMaximumRate);
    int32_t done = 0;
    bool ended = false;
    // Each pass either writes frames or completes a crossfade; a stalled reader ends the block.
    for (int32_t guard = 0; done < count && !reader.finished && guard < 4 * count + 4; ++guard) {
        const int32_t n = reader.read(left + done, right ? right + done : nullptr, count - done, r);
        done += n;
        timePosition += n * timeRate;
        if (reader.finished) {
            ended = true;
            break;
        }
        if (loopLength > 0 && timePosition >= loopEnd) {
            const double before = timePosition;
            timePosition = wrapped(timePosition);
            pitchMark -= before - timePosition;
        }
        if (done < count)
            schedule(grainRate, randomness, r);
    }
    if (ended && (m_mode == Synchronous || m_mode == Vocoder)) {
        // The last grain would stop mid-period: a 1 ms linear fade ends it.
        const int32_t m = std::min(done, int32_t(streamRate * 0.001f));
        for (int32_t i = 1; i <= m; ++i) {
            const float k = 1.0f - float(i) / float(m + 1);
            left[done - m + i - 1] *= k;
            if (right)
                right[done - m + i - 1] *= k;
        }
    }
    for (int32_t i = done; i < count; ++i) {
        left[i] = 0.0f;
        if (right)
            right[i] = 0.0f;
    }
    return done;
}

void GrainClock::updateLoop(int32_t loopEndFrame, int32_t loopFrames)
{
    loopEnd = std::clamp(loopEndFrame, 0, frames);
    loopLength = std::clamp(loopFrames, 0, loopEnd);
    if (loopLength < 44)
        loopLength = loopEnd < 45 ? 0 : 44;
    reader.frameCount = loopEnd;
    reader.loopLength = loopLength;
    if (loopLength == 0)
        return; // plays on to the end
    timePosition = wrapped(timePosition);
    pitchMark = wrapped(pitchMark);
    LoopReader& rd = reader;
    const int32_t last = (loopEnd - 1) * rd.channels;
    for (int32_t head = 1; head <= 4; ++head) {
        int32_t& index = rd.headIndex(head);
        const int32_t step = head == 1 || head == 3 ? rd.stepAB : rd.stepCD;
        if (index >= last && step > 0 && loopLength > 0) {
            const int64_t jump = int64_t(loopLength) * step;
            const int64_t over = int64_t(index) - last;
            int64_t moved = int64_t(index) - (over / jump + 1) * jump;
            index = moved < 0 ? 0 : int32_t(moved);
        }
    }
}

} // namespace Vesk::Z6
