/*
 * Checks incoming variation blocks, works out when the events of a loop sound, fills the editor's
 * table and makes random variants of a pattern. The timing functions build on one another: the
 * loop length decides how many events belong to a pass, and the shape then shifts the time of each
 * event. Counting a pass and measuring gaps rely on events in time order, so the randomizer sorts
 * again whenever it has moved some. No state is kept here; the scheme counter and the random
 * generator belong to the caller.
 */
#include "engine/midi/players/RexVariation.h"

#include "engine/core/modules/Z6MidiPartArp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6::RexPattern {

namespace {

bool usable(float beats) { return std::isfinite(beats) && beats >= 0.0f && beats <= kLongestLoop; }

void sortByTime(RexVariation& v)
{
    // A stable sort leaves events with equal times in the order they had, so chords are not
    // reshuffled.
    std::stable_sort(v.events, v.events + v.count,
                     [](const RexEvent& a, const RexEvent& b) { return a.time < b.time; });
}

// The smallest gap between consecutive events of the pass, the gap from the last one to
// the loop end included.
double smallestGap(const RexVariation& v, int32_t perPass, double loopEnd)
{
    // With no event in the pass the result stays at this huge value.
    double gap = 1e9;
    for (int32_t i = 0; i < perPass; ++i) {
        const double next = i + 1 < perPass ? v.events[i + 1].time : loopEnd;
        gap = std::min(gap, next - v.events[i].time);
    }
    return gap;
}

void revertKeepingMutes(RexVariation& live, const RexVariation& stored)
{
    // Mutes are saved by position before the copy overwrites them, so a mute stays with the event
    // number, not with the slice. Positions past the old count come back unmuted.
    bool mutes[RexVariation::kEvents];
    for (int32_t i = 0; i < RexVariation::kEvents; ++i)
        mutes[i] = i < live.count && live.events[i].muted();
    live = stored;
    for (int32_t i = 0; i < live.count; ++i)
        live.events[i].flags = (live.events[i].flags & ~1) | (mutes[i] ? 1 : 0);
}

void resetNotes(RexVariation& v, int32_t perPass, Random15& random)
{
    // A draw below 0.8 puts the event back on its own slice; otherwise it keeps the note it has,
    // which lets earlier changes survive in part.
    for (int32_t i = 0; i < perPass; ++i)
        if (random.unit() < 0.8f)
            v.events[i].note = static_cast<uint8_t>(24 + i);
}

// One pass of the window exchange: per bar, two windows of the same width swap places by
// a whole number of half beats.
double exchangeWindows(RexVariation& v, double loopLength, Random15& random)
{
    // One set of draws serves every bar, so all bars get the same exchange.
    const double w = random.next(), a = random.next(), b = random.next();
    // The small addition lets a loop slightly short of a bar count as whole: 3.95 beats give 1.01
    // and so one bar. With no bar nothing moves and the shift returned is 0.
    const int32_t bars = static_cast<int32_t>(loopLength * 0.25 + 0.025);
    double shift = 0.0;
    for (int32_t j = 0; j < bars; ++j) {
        const double o = w * 0.00006103702;
        const double t = 4.0 * j + (2.0 - o) * a * 0.00003051851;
        const double r = 4.0 * j + (2.0 - o) * b * 0.00003051851 + 2.0;
        // Rounded down to half beats: windows 1.7 beats apart swap by 1.5. The bar offset cancels
        // out in r - t, so the value is the same for every bar.
        shift = (r - t) - std::fmod(r - t, 0.5);
        for (int32_t i = 0; i < v.count; ++i) {
            RexEvent& e = v.events[i];
            if (e.time >= t && e.time <= t + o)
                e.time = static_cast<float>(e.time + shift);
            else if (e.time >= r && e.time <= r + o)
                e.time = static_cast<float>(e.time - shift);
        }
        sortByTime(v);
    }
    return shift;
}

// One row per counter value. The columns switch on the window exchange, the repeated notes and the
// random slices.
const int8_t kSchemes[10][3] = {
    {0, 0, 1}, {0, 1, 1}, {0, 1, 1}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 0}, {0, 0, 1}, {1, 1, 1},
};

} // namespace

bool read(const void* data, int32_t length, RexVariation& out)
{
    if (!data || length < RexVariation::kHeader || length > RexVariation::kBytes)
        return false;
    RexVariation v;
    std::memcpy(&v.count, data, 4);
    std::memcpy(&v.loopEnd, static_cast<const uint8_t*>(data) + 4, 4);
    // The count is checked before it is multiplied or used as a copy size. Three events need 8 +
    // 96 = 104 bytes; a longer block is accepted up to the full record.
    if (v.count < 0 || v.count > RexVariation::kEvents || length < RexVariation::kHeader + v.count * 32
        || !usable(v.loopEnd))
        return false;
    std::memcpy(v.events, static_cast<const uint8_t*>(data) + RexVariation::kHeader, static_cast<size_t>(v.count) * 32);
    for (int32_t i = 0; i < v.count; ++i) {
        RexEvent& e = v.events[i];
        if ((e.kind != 0x10 && e.kind != 0x80) || e.note > 127 || !usable(e.time) || !std::isfinite(e.pitch)
            || !std::isfinite(e.gain))
            return false;
        // The event's first 32 bytes become the note the children get: the zero words would
        // be its flags, transposition and generator flag.
        std::fill(std::begin(e.zero), std::end(e.zero), uint8_t{0});
        e.zero16 = 0;
        e.velocity = std::min<uint8_t>(e.velocity, 127);
        e.slice = std::clamp(e.slice, 0, RexVariation::kEvents - 1);
        e.flags &= 1;
    }
    // The rest of the record stays in its default form, so a block round-trips whole.
    for (int32_t i = v.count; i < RexVariation::kEvents; ++i)
        v.events[i] = RexEvent{};
    // The caller's variation is written here for the first time, after every check has passed.
    out = v;
    return true;
}

RexEvent sliceEvent(int32_t i, float time)
{
    RexEvent e;
    e.note = static_cast<uint8_t>(24 + i);
    e.slice = i;
    e.time = time;
    return e;
}

double quantizeShift(double t, double grid)
{
    // Written as a negated comparison so that a NaN grid is refused too.
    if (!(grid >= 0.1) || !std::isfinite(t))
        return 0.0;
    const double k = std::floor(t / grid);
    const double r = t - k * grid;
    const double u = (k + 1.0) * grid - t;
    // On a 0.25 grid, time 0.3 is 0.05 past one line and 0.2 before the next, so the shift is
    // -0.05. A time exactly midway moves back.
    return r <= u ? -r : u;
}

double loopLength(const RexVariation& first, int32_t bars, double barLength)
{
    double length = first.loopEnd;
    if (bars > 0 && bars * barLength < length)
        length = bars * barLength;
    return length;
}

int32_t eventsPerPass(const RexVariation& v, double loopLength)
{
    int32_t n = 0;
    // Stops at the first event that is too late. In a loop of 4 beats an event at 3.9 counts and
    // one at 3.97 does not.
    while (n < v.count && v.events[n].time + 0.05 < loopLength)
        ++n;
    return n;
}

double playedTime(double time, const Shape& shape)
{
    // Both shifts are taken from the unshifted time and added, so quantize does not act on the
    // swung position.
    return time + shape.swingDepth * Z6MidiPartArp::swingOffset(static_cast<float>(time), shape.swingStep)
           + shape.quantizeDepth * quantizeShift(time, shape.quantizeGrid);
}

void buildDisplay(const RexVariation& v, double loopLength, int32_t perPass, const Shape& shape,
                  uint8_t out[kDisplayBytes])
{
    std::memset(out, 0, kDisplayBytes);
    const float length = static_cast<float>(loopLength);
    std::memcpy(out, &perPass, 4);
    std::memcpy(out + 4, &length, 4);
    constexpr int32_t n = RexVariation::kEvents;
    auto put = [out](int32_t array, int32_t i, const void* value) {
        // The arrays follow one another, 92 values each: value 5 of array 2 lies at 8 + (184 + 5)
        // * 4 = 764.
        std::memcpy(out + 8 + (array * n + i) * 4, value, 4);
    };
    const float end = static_cast<float>(v.loopEnd
                                         + shape.swingDepth * Z6MidiPartArp::swingOffset(v.loopEnd, shape.swingStep));
    for (int32_t i = 0; i < v.count; ++i) {
        const RexEvent& e = v.events[i];
        const float at = static_cast<float>(playedTime(e.time, shape));
        int32_t j = i + 1;
        // An unmuted event lasts until the next unmuted one, a muted event just to its neighbour.
        // With events at 0, 1 and 2 and the middle one muted, the first lasts 2 beats and the
        // muted one 1.
        if (!e.muted())
            while (j < v.count && v.events[j].muted())
                ++j;
        const float duration = (j < v.count ? static_cast<float>(playedTime(v.events[j].time, shape)) : end) - at;
        const int32_t slice = e.note - 24;
        const int32_t unmuted = e.muted() ? 0 : 1;
        put(0, i, &at);
        put(1, i, &duration);
        put(2, i, &slice);
        put(3, i, &unmuted);
    }
}

void randomize(RexVariation& live, const RexVariation& stored, double loopLength, int32_t& counter, Random15& random)
{
    if (counter < 0 || counter > 9)
        counter = 0;
    const int8_t* scheme = kSchemes[counter];
    // Counters 0, 3, 6 and 9 skip this revert, but the exchange in schemes 3 and 9 reverts by
    // itself. So just 0 and 6 build on the pattern as it stands.
    if (counter % 3 != 0)
        revertKeepingMutes(live, stored);
    const int32_t storedPass = eventsPerPass(stored, loopLength);
    const double storedGap = smallestGap(stored, storedPass, loopLength);
    if (scheme[0]) {
        // Bounded: a pattern whose spacing no exchange can keep stays as reverted.
        bool found = false;
        for (int32_t attempt = 0; attempt < 64 && !found; ++attempt) {
            // Each attempt starts from the stored pattern, so failed exchanges do not pile up.
            revertKeepingMutes(live, stored);
            const int32_t passes = 1 + static_cast<int32_t>(random.next() * 4.5777764e-5);
            double shift = 0.0;
            for (int32_t p = 0; p < passes; ++p) {
                shift = exchangeWindows(live, loopLength, random);
                resetNotes(live, eventsPerPass(live, loopLength), random);
            }
            const int32_t perPass = eventsPerPass(live, loopLength);
            // Shifts come in half beats, so 0.6 asks for at least a whole beat in the last pass.
            // The gap test refuses results that crowd events closer than 70 percent of the stored
            // spacing.
            found = shift >= 0.6 && smallestGap(live, perPass, loopLength) >= 0.7 * storedGap;
        }
        if (!found)
            revertKeepingMutes(live, stored);
    }
    const int32_t perPass = eventsPerPass(live, loopLength);
    if (scheme[1]) {
        if (!scheme[0])
            resetNotes(live, perPass, random);
        for (int32_t i = 1; i < perPass; ++i) {
            const float r = random.unit();
            if (r > 0.95f) {
                live.events[i].note = live.events[i - 1].note;
                if (r > 0.98f && i + 1 < perPass)
                    live.events[i + 1].note = live.events[i].note;
            }
        }
    }
    if (scheme[2]) {
        for (int32_t i = 0; i < perPass; ++i) {
            const float r = random.unit();
            if (!(r > 0.8f))
                continue;
            // With 8 events a draw of 0.5 gives 7.9 * 0.5 = 3.95 and so slice 3.
            const int32_t s = static_cast<int32_t>((perPass - 0.1) * random.unit());
            const uint8_t note = static_cast<uint8_t>(24 + std::clamp(s, 0, RexVariation::kEvents - 1));
            live.events[i].note = note;
            const double inBar = std::fmod(live.events[i].time, 4.0);
            // A high enough draw spreads the note to the same spot in every bar. After beat 3.3
            // the threshold is higher, so that happens less often near the bar's end.
            if (r > (inBar > 3.3 ? 0.92f : 0.85f))
                for (int32_t j = 0; j < perPass; ++j)
                    if (std::fabs(std::fmod(live.events[j].time, 4.0) - inBar) <= 0.05)
                        live.events[j].note = note;
        }
    }
    counter = (counter + 1) % 10;
}

} // namespace Vesk::Z6::RexPattern
