#pragma once
// Small building blocks that the members of the insert-effect family share: buffer sizing
// off the audio thread, circular addressing with positions that count down, allpass
// sections chained in one buffer, the conditioning filter at a reverb's input, the two
// forms of the silent-input protocol, and the bounds that keep the family's filters stable
// at any sample rate.

#include "engine/core/dsp/FilterSteps.h"
#include "engine/core/dsp/VoicedRate.h"
#include "organ/chain/fx/FX.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace organ {
namespace fxblocks {

// Sizes a buffer for a rate: reallocates only when the length changes, and clears it.
inline void sizeAndClear(std::vector<float>& buffer, int32_t length)
{
    const size_t n = static_cast<size_t>(std::max(length, 0));
    if (buffer.size() != n)
        std::vector<float>(n, 0.0f).swap(buffer);
    else
        std::fill(buffer.begin(), buffer.end(), 0.0f);
}

// A position at or above length brought back into 0..length-1. The offsets added to a
// write position stay below a few lengths, so the loop runs at most a couple of times.
inline int32_t wrap(int32_t position, int32_t length)
{
    while (position >= length)
        position -= length;
    return position;
}

// A write position one frame on: down by one, from -1 to length - 1.
inline int32_t down(int32_t position, int32_t length) { return position > 0 ? position - 1 : length - 1; }

// One allpass section of gain g inside a circular buffer: reads before it writes, so a
// section delays its internal signal by exactly (read - write) frames.
inline float allpass(float* buffer, int32_t writeAt, int32_t readAt, float g, float in)
{
    const float a = buffer[readAt] - g * in;
    buffer[writeAt] = in + g * a;
    return a;
}

// A chain of up to kMaxSections allpass sections in one buffer, each section writing where
// the one before it reads. Offsets are from the buffer's write position.
struct AllpassChain {
    static constexpr int32_t kMaxSections = 12;
    int32_t count = 0;
    int32_t offset[kMaxSections + 1] = {};
    float gain[kMaxSections] = {};

    // Lays the sections out from start on with the given delays (frames).
    void layout(int32_t start, const int32_t* delays, const float* gains, int32_t n)
    {
        count = std::min(n, kMaxSections);
        offset[0] = start;
        for (int32_t j = 0; j < count; ++j) {
            offset[j + 1] = offset[j] + std::max(delays[j], 0);
            gain[j] = gains[j];
        }
    }
    int32_t end() const { return offset[count]; }

    // Runs sections first..last-1 on in; answers the last section's output.
    float run(float* buffer, int32_t length, int32_t w, float in, int32_t first = 0, int32_t last = -1) const
    {
        if (last < 0)
            last = count;
        for (int32_t j = first; j < last; ++j)
            in = allpass(buffer, wrap(w + offset[j], length), wrap(w + offset[j + 1], length), gain[j], in);
        return in;
    }
};

// The conditioning at a reverb's input: a low-passed copy (high EQ) minus its own
// low-passed copy (low EQ), so the core sees neither rumble nor fizz.
//
// With the low EQ at zero the low copy no longer follows: a low EQ turned down to zero
// while the input sounds would freeze the copy at the level it last had and feed the core
// that offset for ever, a tail that never dies. The copy then sinks to zero in about 50 ms
// instead; at zero it stays there, so a low EQ held at zero runs as before.
struct InputConditioning {
    // The share of the frozen copy released per sample at 44.1 kHz: a 50 ms time constant.
    static constexpr float kRelease = 1.0f / 2205.0f;
    float h = 0.0f;
    float l = 0.0f;
    float release = kRelease;
    float run(float x, float kHi, float kLo)
    {
        h += kHi * (x - h);
        const float d = h - l;
        if (kLo != 0.0f)
            l += kLo * (h - l);
        else
            l -= release * l;
        return d;
    }
    void reset(float rate)
    {
        h = l = 0.0f;
        release = Vesk::Z6::perSampleStep(kRelease, rate);
    }
};

// 1 - exp(-(base + span v^3) / rate): the high-EQ and damping coefficients of the family.
inline float cubicCoefficient(float base, float span, float v, float rate)
{
    return 1.0f - std::exp(-(base + span * v * v * v) / rate);
}

// The family's filter coefficients are frequencies divided by the rate, so low rates push
// them past where the filter is stable. These bounds hold them just inside; a coefficient
// that never reaches them at the usual rates is left as it is.

// A one-pole follower s += k (x - s) tracks its input sample by sample at k = 1; beyond
// that it overshoots and rings at Nyquist, and from 2 on it runs away. A cutoff the rate
// pushes past that point stops there.
inline float followerCoefficient(float k) { return std::min(k, 1.0f); }

// The two-integrator loops, band -= (band d + low + x) f; low += f band, are stable only
// while d f < 2 and f^2 + 2 d f < 4; the frequency coefficient f is held just inside both.
// (The form h = x - low - band d; band += f h; low += f band is the same loop.)
inline float stableLoopCoefficient(float f, float d) { return Vesk::Z6::stableLoopStep(f, d); }

// At damping 1 that loop has both poles at zero for f = 1 and resonates beyond it (unstable
// from about 1.24); members whose frequencies over the rate pass 1 only at low rates stop
// there.
inline float dampedLoopCoefficient(float f) { return std::min(f, 1.0f); }

// A first-order allpass (c + z^-1) / (1 + c z^-1) rings up without bound once |c| reaches 1;
// a swept coefficient stops just short of it.
inline float stableAllpassCoefficient(float c) { return std::clamp(c, -0.999f, 0.999f); }

// From one read to another along an S-shaped fade (fade 0 to 1): no corner where it starts
// or ends.
inline float fadeAlongS(float from, float to, float fade)
{
    return from + (to - from) * (fade * fade * (3.0f - 2.0f * fade));
}

// A read position that moves to a new delay by fading: the signal at the last delay fades
// into the signal at the new one over 20 ms rather than jumping there, which clicks at every
// step of a swept delay. A delay changed during a fade waits for its end; one changed
// before the first block after init or after the tail has run out is taken at once, as the
// line holds nothing to fade from. Point is the delay, or the delays read together (a
// delay's two taps), compared with !=.
template <class Point>
struct ReadFadeOf {
    static constexpr float kSeconds = 0.02f;
    Point now{};       // read now: where the fade leads
    Point old{};       // fading out
    float fade = 1.0f; // the new delay's share; 1: no fade
    float step = 1.0f;
    bool resting = true; // nothing sounded since init or since the tail ran out
    void setRate(float rate) { step = 1.0f / std::max(kSeconds * rate, 1.0f); }
    // Nothing sounds: the next block takes the delay it finds at once.
    void rest() { resting = true; }
    // Once per block, before the frames: whether this block fades.
    bool follow(const Point& delay)
    {
        if (resting) {
            now = old = delay;
            fade = 1.0f;
            resting = false;
        }
        return fade < 1.0f || now != delay;
    }
    // Once per frame while active, before the reads: a fade that has ended starts the next.
    void begin(const Point& delay)
    {
        if (fade >= 1.0f && now != delay) {
            old = now;
            now = delay;
            fade = 0.0f;
        }
    }
    // The read at the delay now, faded from the one at the old delay (of one tap).
    template <class Read>
    float read(Read at, int32_t nowDelay, int32_t oldDelay) const
    {
        const float n = at(nowDelay);
        if (fade >= 1.0f)
            return n;
        return fadeAlongS(at(oldDelay), n, fade);
    }
    template <class Read>
    float read(Read at) const
    {
        return read(at, now, old);
    }
    // Once per frame while active, after the reads.
    void end() { fade = std::min(fade + step, 1.0f); }
    // A frame's one read of a single delay: begin, read and end while the block fades (what
    // follow answered), the plain read at the delay otherwise.
    template <class Read>
    float readFrame(Read at, const Point& delay, bool fading)
    {
        if (!fading)
            return at(delay);
        begin(delay);
        const float x = read(at);
        end();
        return x;
    }
};
using ReadFade = ReadFadeOf<int32_t>;

// Delays read together, the Point of one ReadFadeOf: a chain's sections, a reverb's taps.
template <int32_t N>
struct DelaySet {
    int32_t d[N] = {};
    bool operator!=(const DelaySet& o) const { return !std::equal(d, d + N, o.d); }
};

// Allpass sections in one buffer whose delays change while they sound. Packed end to end,
// as in AllpassChain, a section whose delay grows reads into the next one's region and a
// change of any section moves all behind it, a click at every step of a swept size.
// Here each section keeps a region as long as the longest delay it takes, so its own past
// stays where it reads whatever its delay, and a new delay is a read that fades from the
// old point to the new one. With the delays held a section reads what it wrote its delay
// ago, as in AllpassChain.
struct AllpassRegions {
    static constexpr int32_t kMaxSections = AllpassChain::kMaxSections;
    int32_t count = 0;
    int32_t start[kMaxSections + 1] = {};
    float gain[kMaxSections] = {};

    // Lays the regions out from first on, each as long as the longest delay (frames) of its
    // section.
    void layout(int32_t first, const int32_t* longest, int32_t n)
    {
        count = std::min(n, kMaxSections);
        start[0] = first;
        for (int32_t j = 0; j < count; ++j)
            start[j + 1] = start[j] + std::max(longest[j], 0);
    }
    int32_t end() const { return start[count]; }
    // A section's delay held inside its region.
    int32_t fit(int32_t section, int32_t delay) const
    {
        return std::clamp(delay, 0, start[section + 1] - start[section]);
    }

    // Runs sections first..last-1 on in; section j reads at delay base + j of the fade's
    // set, faded from the old set's while fading.
    template <class Fade>
    float run(float* buffer, int32_t length, int32_t w, float in, const Fade& fade, bool fading, int32_t first,
              int32_t last, int32_t base = 0) const
    {
        for (int32_t j = first; j < last; ++j) {
            const int32_t at = w + start[j];
            float r;
            if (fading)
                r = fade.read([&](int32_t d) { return buffer[wrap(at + d, length)]; }, fade.now.d[base + j],
                              fade.old.d[base + j]);
            else
                r = buffer[wrap(at + fade.now.d[base + j], length)];
            const float a = r - gain[j] * in;
            buffer[wrap(at, length)] = in + gain[j] * a;
            in = a;
        }
        return in;
    }
};

// A value flushed to zero below 1e-8, so decaying states do not run into denormals.
inline void flush(float& s)
{
    if (std::fabs(s) < 1e-8f)
        s = 0.0f;
}

// Tail protocol with an output scan, start of a block: input with signal reloads the
// countdown; a silent block after the tail answers true (leave the block untouched);
// a silent block during the tail counts down and keeps the flag set.
inline bool scanTailBegins(FX& fx, bool* silent, int32_t frames, int32_t extraTail)
{
    if (!silent || !*silent) {
        fx.tailCountdown = fx.tailLength + extraTail;
        return false;
    }
    if (fx.tailCountdown < 0)
        return true;
    fx.tailCountdown -= frames;
    return false;
}

// End of a block: when the flag is still set, the first output frame above the level
// clears it and reloads the countdown.
inline void scanTailEnds(FX& fx, bool* silent, const float* buffer, int32_t frames, int32_t extraTail,
                         double level = 1e-5)
{
    if (!silent || !*silent)
        return;
    for (int32_t k = 0; k < frames; ++k) {
        if (std::fabs(static_cast<double>(buffer[2 * k])) + std::fabs(static_cast<double>(buffer[2 * k + 1])) > level) {
            fx.tailCountdown = fx.tailLength + extraTail;
            *silent = false;
            return;
        }
    }
}

// A quarter-note length from the engine's tempo, or the previous one when the tempo is
// zero, negative or not a number (a halving loop over an infinite length never ends).
inline float samplesPerBeat(float quarterNotesPerSample, float previous)
{
    if (!(quarterNotesPerSample > 0.0f))
        return previous;
    const float spb = 1.0f / quarterNotesPerSample;
    return std::isfinite(spb) ? spb : previous;
}

// Halves a length until it is at most limit; a length that is not finite or positive
// answers limit (there is nothing sensible to halve).
inline float halveInto(float length, float limit)
{
    if (!(limit > 0.0f))
        return 0.0f;
    if (!std::isfinite(length) || !(length > 0.0f))
        return limit;
    while (length > limit)
        length *= 0.5f;
    return length;
}

// The random source of the family's choices: 0..32767 like the C library's rand(), but
// per effect and without the library's lock, so the audio thread never waits on it.
struct Random15 {
    uint32_t state = 1u;
    int32_t next()
    {
        state = state * 214013u + 2531011u;
        return static_cast<int32_t>((state >> 16) & 0x7fffu);
    }
};

} // namespace fxblocks
} // namespace organ
