/*
 * Holds the lookup tables for step lengths, gates, chords and scales, and forces a pattern block
 * into the ranges those tables and the step array allow. Playback and display turn a stored field
 * into beats, semitones or text by using it as an index here. The length tables and their text
 * tables run in parallel, so an entry must be added or moved in both.
 */
#include "engine/sequencers/step/StepPattern.h"

#include <algorithm>
#include <cmath>

namespace Vesk::Z6::StepSeq {

// One beat is a quarter note. A T entry is four thirds of the plain length before it: 1/16T is
// 0.25 * 4/3 = 1/3 beat.
const float kStepLengthBeats[kStepLengths] = {0.125f, 1.0f / 6.0f, 0.25f, 1.0f / 3.0f, 0.5f, 2.0f / 3.0f};
const char* const kStepLengthTexts[kStepLengths] = {"1/32", "1/32T", "1/16", "1/16T", "1/8", "1/8T"};

const float kGateBeats[kGates] = {0.0625f,     0.09375f,    1.0f / 12.0f, 0.125f,      0.1875f,     1.0f / 6.0f, 0.25f,
                                  0.375f,      1.0f / 3.0f, 0.5f,         0.75f,       2.0f / 3.0f, 1.0f,        1.5f,
                                  4.0f / 3.0f, 2.0f,        3.0f,         8.0f / 3.0f, 4.0f,        5.0f,        6.0f,
                                  7.0f,        8.0f,        12.0f,        16.0f};
// Each plain length is followed by P, one and a half times as long, and T, up to 1/2T; from 4/4 on
// the entries are whole bars or beats.
const char* const kGateTexts[kGates] = {"1/64", "1/64P", "1/64T", "1/32", "1/32P", "1/32T", "1/16", "1/16P", "1/16T",
                                        "1/8",  "1/8P",  "1/8T",  "1/4",  "1/4P",  "1/4T",  "1/2",  "1/2P",  "1/2T",
                                        "4/4",  "5/4",   "6/4",   "7/4",  "8/4",   "12/4",  "16/4"};

const char* const kChordNames[kChords] = {
    "Major",   "minor",    "Major 7",    "minor 7",    "Major 6",   "minor 6",   "Major Maj7", "minor Maj7", "Aug",
    "Aug 7",   "Major b5", "minor 7b5",  "Major 7b5",  "dim",       "dim 7",     "sus4",       "7sus4",      "sus2",
    "Major 9", "minor 9",  "Major add9", "minor add9", "Major 6/9", "minor 6/9", "Major maj9", "Major 7b9"};

const int8_t kChordIntervals[kChords][kChordNotes] = {
    {36, 43, 48, 52, 55, 60}, {36, 43, 48, 51, 55, 60}, {36, 43, 46, 52, 55, 60}, {36, 43, 46, 51, 55, 60},
    {36, 43, 45, 52, 55, 60}, {36, 43, 45, 51, 55, 60}, {36, 43, 47, 52, 55, 60}, {36, 43, 47, 51, 55, 60},
    {36, 44, 48, 52, 56, 60}, {36, 44, 46, 52, 56, 60}, {36, 42, 48, 52, 54, 60}, {36, 42, 46, 51, 54, 60},
    {36, 42, 47, 52, 54, 60}, {36, 42, 48, 51, 54, 60}, {36, 42, 45, 51, 54, 60}, {36, 43, 48, 53, 55, 60},
    {36, 43, 46, 53, 55, 60}, {36, 43, 48, 50, 55, 60}, {36, 43, 46, 52, 55, 62}, {36, 43, 46, 51, 55, 62},
    {36, 43, 48, 52, 55, 62}, {36, 43, 48, 51, 55, 62}, {36, 43, 45, 52, 55, 62}, {36, 43, 45, 51, 55, 62},
    {36, 43, 47, 52, 55, 62}, {36, 43, 46, 52, 55, 61}};

// In row 1 an interval of 3 gets +1 and sounds as 4, while 4 stays; row 0 changes nothing.
const int8_t kScaleCorrection[5][12] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                        {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},
                                        {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},
                                        {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, -1},
                                        {0, 2, 1, 0, -1, 0, 0, 0, 2, 1, 0, -1}};

void holdToRanges(Pattern& p)
{
    // The end is held against the held start: loopStart 70 with loopEnd 10 becomes 63 and 64, a
    // loop of one step.
    for (Lane& lane : p.lanes) {
        const int32_t first = lane.firstStep(), end = lane.endStep();
        lane.on = lane.on != 0 ? 1 : 0;
        lane.stepLength = lane.lengthIndex();
        lane.pendulum = lane.pendulum != 0 ? 1 : 0;
        lane.loopStart = first;
        lane.loopEnd = end;
        for (Step& s : lane.steps) {
            s.flags &= 1;
            s.transpose = std::clamp(s.transpose, -24, 24);
            s.velocity = std::clamp(s.velocity, 1, 127);
            s.chord = chordIndex(s.chord);
            s.gate = gateIndex(s.gate);
            // std::clamp would let a NaN through, because its comparisons are all false;
            // infinities become 0 too, not an end of the range.
            s.value = std::isfinite(s.value) ? std::clamp(s.value, -1.0f, 1.0f) : 0.0f;
        }
    }
}

} // namespace Vesk::Z6::StepSeq
