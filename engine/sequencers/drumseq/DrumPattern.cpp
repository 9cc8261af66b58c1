/*
 * Builds drum patterns from a text table of 16 presets and turns patterns into compact byte blocks
 * and back. Encoding writes two pattern fields, then for each lane three fields and two groups of
 * eight steps, every group led by a mask byte that says which steps follow. Decoding walks the
 * same order with a bounds check on each read, then holds the values to their playable ranges.
 * Encoder and decoder share no layout description, so a change to the order or size of a field has
 * to be made in both.
 */
#include "engine/sequencers/drumseq/DrumPattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6::DrumSeq {

const char* const kLaneNames[kLanes] = {"Kick",       "Snare",  "Rim",    "Clap", "Closed Hihat",
                                        "Open Hihat", "Hi Tom", "Lo Tom", "Ride", "Crash"};

namespace {

// One row per pattern, one group of 16 per lane: '.' off, 's' soft, 'm' medium, 'x' accent.
const char* const kFactory[kPatterns][kLanes] = {
    {"x...x...x...x...", "....m.......m...", ".......xx.......", "....x.......x...", "xsmmxsmsxmmxxsms",
     "................", "..............s.", "................", "................", "............x..."},
    {"x...x...x...x...", "....m....s..m...", "....xm.xx.......", "....x.......x...", "xsmmxsmsxmmxxsms",
     "................", "..............s.", "..s.............", "................", "............x..."},
    {"x...x...x..xx...", "....m.......mm..", ".......xx.......", "....x.......x...", "xsm.xsmsxmmxxsms",
     "..x.............", "..............s.", "................", "................", "............x..."},
    {"x...x...x...xx..", "....m.......x...", "xmxx.x.xx.......", "....x.......x...", "xsm.xsmsxmmxxsms",
     "..x....x........", "..............s.", "..........s.....", "................", "............x..."},
    {"x...x...x...x...", "....m.......m...", ".......xx.......", "....x.......x...", "x..m...x..x..x.s",
     "................", "..............s.", "................", "x...............", "................"},
    {"x...x...x...x...", "....m.......m...", "....xm.xx.......", "....x....s..x...", "x..x..x..x....mm",
     "................", "..............s.", "..s.............", "................", "................"},
    {"x...x..sx..mx...", "....m.......m...", ".......xx.......", "....x.......xm..", "x.m..x..s..m.x..",
     "................", "..............s.", "................", "x...............", "................"},
    {"x...x...x...x...", "....m.......m...", "xmxx.x.xx.......", "....x.......s..m", "x..x.s..x..x..ms",
     "..x....x........", "..............s.", "..........s.....", "x...............", "............m..."},
    {"x..x.....mx.....", "....m....m......", ".......xx.......", "....x.......x...", "...sx..mx..sm...",
     "................", "..............s.", "................", "................", "................"},
    {"x.......x..x....", "....m.......m...", "....xm.mx.......", "....x....s..x...", "x.....x..x......",
     "................", "................", "..x.............", "................", "................"},
    {"x..........mx...", "....m.......m...", "................", "....x.......xm..", "x.m......sx..x..",
     "..x.............", "..............s.", "................", "x...............", "................"},
    {"x.........x.....", "....m.......m...", "xmxm.x.xx.......", "....x.......x...", "x....s..x......s",
     ".......s........", "..............s.", "..........s.....", "................", "................"},
    {"x.x..x...xx.....", "....m..m..m.....", ".smx.smxx.x.....", "....x..m........", "xsmmxsmsxmx.....",
     "................", "..............s.", "..............s.", "................", "................"},
    {"x.........m.x...", "............x...", "xsmm.x.xx.......", "............x...", "x.m.x.m.xmmxxsms",
     "................", "..............s.", "..........s.....", "................", "............x..."},
    {"x...x.m.x..x..x.", "....m.m..s..x..s", ".......xx.x..x..", "....x.......x...", "x..m.x.x..x..x.s",
     "................", "..............s.", "................", "x...............", "................"},
    {"x..x.....m.x....", "............m...", "................", "..........x.xsmx", ".......sx.m.m.mx",
     "................", "..............s.", "................", "................", "............x..."},
};

// Appends the bytes as they lie in memory, so the block carries the byte order of the machine that
// wrote it.
void put(std::vector<uint8_t>& out, const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

} // namespace

// Only stepCount needs setting; the member initializers of Pattern, Lane and Step supply the other
// reset values.
Pattern Pattern::cleared(int32_t stepCount)
{
    Pattern p;
    for (Lane& lane : p.lanes)
        lane.stepCount = stepCount;
    return p;
}

// An index outside 0..15 yields the default pattern, with every lane and step off, instead of
// reading past the table.
Pattern factoryPattern(int32_t p)
{
    Pattern out;
    if (p < 0 || p >= kPatterns)
        return out;
    for (int32_t l = 0; l < kLanes; ++l) {
        Lane& lane = out.lanes[l];
        for (int32_t s = 0; s < kSteps; ++s) {
            const char c = kFactory[p][l][s];
            if (c == '.')
                continue;
            lane.steps[s].flags = 1;
            lane.steps[s].level = c == 's' ? 0 : (c == 'm' ? 1 : 2);
        }
        // The lane flag is derived from the finished steps, so a row of dots leaves its lane off.
        lane.on = lane.anyStepOn() ? 1 : 0;
    }
    return out;
}

int32_t encode(const Pattern& pattern, uint8_t* out)
{
    // Encoding goes through a vector first, so this form allocates as well. With every step
    // written the block takes 8 + 10 * (12 + 2 * 65) = 1428 bytes, the bound for out.
    std::vector<uint8_t> block = encode(pattern);
    std::memcpy(out, block.data(), block.size());
    return static_cast<int32_t>(block.size());
}

std::vector<uint8_t> encode(const Pattern& pattern)
{
    std::vector<uint8_t> out;
    out.reserve(kMaxBlockSize);
    put(out, &pattern.length, 4);
    put(out, &pattern.reserved, 4);
    for (const Lane& lane : pattern.lanes) {
        put(out, &lane.stepLength, 4);
        put(out, &lane.stepCount, 4);
        put(out, &lane.on, 4);
        for (int32_t group = 0; group < 2; ++group) {
            // Bit k stands for step 8 * group + k. A row x...x...x...x... gives mask 0x11 in both
            // groups, and each group then takes 1 + 2 * 8 = 17 bytes, so the lane needs 12 + 34 =
            // 46 bytes instead of the full 142.
            uint8_t mask = 0;
            for (int32_t k = 0; k < 8; ++k)
                if (!lane.steps[8 * group + k].isDefault())
                    mask = static_cast<uint8_t>(mask | (1u << k));
            out.push_back(mask);
            for (int32_t k = 0; k < 8; ++k)
                if (mask & (1u << k)) {
                    put(out, &lane.steps[8 * group + k].flags, 4);
                    put(out, &lane.steps[8 * group + k].level, 4);
                }
        }
    }
    return out;
}

bool decode(const uint8_t* block, int32_t length, Pattern& out)
{
    // The smallest block has ten lanes with empty masks: 8 + 10 * 14 = 148 bytes. Rejecting
    // shorter and negative lengths here also keeps the cast to size_t below lossless.
    if (!block || length < kMinBlockSize)
        return false;
    const size_t size = static_cast<size_t>(length);
    size_t at = 0;
    // Every read is checked against the block: a mask may announce more steps than follow.
    auto read = [&](void* to, size_t n) {
        // Comparing with the remainder keeps the test free of overflow: at never exceeds size, so
        // size - at cannot wrap below zero.
        if (n > size - at)
            return false;
        std::memcpy(to, block + at, n);
        at += n;
        return true;
    };
    // Decoding fills a local pattern that is copied to out only at the end, so a failure halfway
    // leaves out alone. Its default steps also stand in for those the masks omit.
    Pattern p;
    if (!read(&p.length, 4) || !read(&p.reserved, 4) || !std::isfinite(p.length))
        return false;
    // Values outside their ranges are held to what playback takes of them: a length it
    // cannot loop over is 4 beats, a level 0..2, one flag; so the pattern keeps nothing it
    // would not play.
    p.length = p.playLength();
    p.reserved = 0;
    for (Lane& lane : p.lanes) {
        if (!read(&lane.stepLength, 4) || !read(&lane.stepCount, 4) || !read(&lane.on, 4)
            || !std::isfinite(lane.stepLength))
            return false;
        lane.stepCount = std::clamp(lane.stepCount, 1, kSteps);
        lane.on = lane.on != 0 ? 1 : 0;
        for (int32_t group = 0; group < 2; ++group) {
            uint8_t mask = 0;
            if (!read(&mask, 1))
                return false;
            for (int32_t k = 0; k < 8; ++k)
                if (mask & (1u << k)) {
                    Step& s = lane.steps[8 * group + k];
                    if (!read(&s.flags, 4) || !read(&s.level, 4))
                        return false;
                }
        }
        // This runs over all 16 steps after both groups are read. An off step that arrived with
        // level 0 becomes the default step, so the next encode leaves it out.
        for (Step& s : lane.steps) {
            s.flags &= 1;
            s.level = s.on() ? s.clampedLevel() : kDefaultLevel;
        }
    }
    // Bytes left over after the last lane are ignored; at is not compared with size here.
    out = p;
    return true;
}

} // namespace Vesk::Z6::DrumSeq
