/*
 * Gives a processor the host's position, tempo and loop for a block as one plain record. state
 * mixes two kinds of bits: transport conditions such as playing, and validity bits that say which
 * later fields hold data. The record has its full size either way, so a field without data is
 * still there to be misread. Music times count quarter notes, whatever the time signature.
 */
#pragma once
// ProcessContext: the host's transport and musical time for one block.

#include "platform/vst3/types.h"

#include <cstddef>

namespace Steinberg::Vst {

using TSamples = int64;
using TQuarterNotes = double;
using SampleRate = double;

struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    // Twelve bits, one for each semitone; mask with 0x0FFF before testing.
    int16 chordMask; // 0x0FFF used, 0xF000 reserved
};

struct FrameRate {
    // kPullDownRate scales the rate by 1000/1001: 30 frames per second with it set means about
    // 29.97.
    enum FrameRateFlags : uint32 { kPullDownRate = 1 << 0, kDropRate = 1 << 1 };
    uint32 framesPerSecond;
    uint32 flags;
};

struct ProcessContext {
    // Only the fields whose validity bit is set may be read; sampleRate and
    // projectTimeSamples are always valid.
    enum StatesAndFlags : uint32 {
        // Transport conditions take bits 1 to 3. While playing with tempo and musical position
        // known, state holds 2 + 0x200 + 0x400 = 0x602.
        kPlaying = 1 << 1,
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kContTimeValid = 1 << 17,
        kProjectTimeMusicValid = 1 << 9,
        kBarPositionValid = 1 << 11,
        // Covers both cycleStartMusic and cycleEndMusic; kCycleActive says separately whether
        // looping is on.
        kCycleValid = 1 << 12,
        kTempoValid = 1 << 10,
        kTimeSigValid = 1 << 13,
        kChordValid = 1 << 18,
        kSmpteValid = 1 << 14,
        kClockValid = 1 << 15,
    };

    uint32 state;
    SampleRate sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples; // the hosts' own spelling
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    // One quarter note lasts sampleRate * 60 / tempo samples: 48000 * 60 / 120 = 24000.
    double tempo; // beats per minute
    int32 timeSigNumerator;
    // A bar lasts numerator * 4 / denominator quarter notes: 6/8 gives 6 * 4 / 8 = 3.
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

static_assert(sizeof(Chord) == 4 && alignof(Chord) == 2, "Chord layout");
static_assert(offsetof(Chord, keyNote) == 0 && offsetof(Chord, rootNote) == 1 && offsetof(Chord, chordMask) == 2,
              "Chord fields");
static_assert(sizeof(FrameRate) == 8 && alignof(FrameRate) == 4, "FrameRate layout");
static_assert(offsetof(FrameRate, framesPerSecond) == 0 && offsetof(FrameRate, flags) == 4, "FrameRate fields");

// state is followed by 4 bytes of padding so that sampleRate starts at 8, and the fields end at
// 108, rounded up to 112 by the 8-byte alignment.
static_assert(sizeof(ProcessContext) == 112 && alignof(ProcessContext) == 8, "ProcessContext layout");
static_assert(offsetof(ProcessContext, state) == 0, "ProcessContext::state");
static_assert(offsetof(ProcessContext, sampleRate) == 8, "ProcessContext::sampleRate");
static_assert(offsetof(ProcessContext, projectTimeSamples) == 16, "ProcessContext::projectTimeSamples");
static_assert(offsetof(ProcessContext, systemTime) == 24, "ProcessContext::systemTime");
static_assert(offsetof(ProcessContext, continousTimeSamples) == 32, "ProcessContext::continousTimeSamples");
static_assert(offsetof(ProcessContext, projectTimeMusic) == 40, "ProcessContext::projectTimeMusic");
static_assert(offsetof(ProcessContext, barPositionMusic) == 48, "ProcessContext::barPositionMusic");
static_assert(offsetof(ProcessContext, cycleStartMusic) == 56, "ProcessContext::cycleStartMusic");
static_assert(offsetof(ProcessContext, cycleEndMusic) == 64, "ProcessContext::cycleEndMusic");
static_assert(offsetof(ProcessContext, tempo) == 72, "ProcessContext::tempo");
static_assert(offsetof(ProcessContext, timeSigNumerator) == 80, "ProcessContext::timeSigNumerator");
static_assert(offsetof(ProcessContext, timeSigDenominator) == 84, "ProcessContext::timeSigDenominator");
static_assert(offsetof(ProcessContext, chord) == 88, "ProcessContext::chord");
static_assert(offsetof(ProcessContext, smpteOffsetSubframes) == 92, "ProcessContext::smpteOffsetSubframes");
static_assert(offsetof(ProcessContext, frameRate) == 96, "ProcessContext::frameRate");
static_assert(offsetof(ProcessContext, samplesToNextClock) == 104, "ProcessContext::samplesToNextClock");

} // namespace Steinberg::Vst
