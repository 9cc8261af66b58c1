#pragma once
// The host tempo as engine modules may use it.
//
// Hosts report a tempo of 0 while their transport has no tempo, and broken projects or
// process contexts without valid fields give negative, infinite or NaN values; the stream
// information keeps whatever arrived (its getTempo() may answer 0, and its samples per
// quarter note is then infinite). A module must never divide by such a tempo, turn it into
// an integer, or halve or double a length "until it fits" with it: that is a crash or an
// audio thread that never returns.
//
// Every module of the library therefore reads the tempo through these helpers and never
// through vqStreamInfo::getTempo(), getSamplesPerQuarterNote() or
// getQuarterNotesPerSample() directly:
//   - moduleTempo(info)                     the tempo in beats per minute, always within
//                                           kMinimumTempo .. kMaximumTempo; a tempo that
//                                           is not a positive finite number gives
//                                           kFallbackTempo (also when info is null);
//   - samplesPerQuarterNote(info, rate)     rate x 60 / moduleTempo(info);
//   - quarterNotesPerSample(info, rate)     its inverse.
// The sample rate passed in is the module's own (Z6Effect::sampleRate or what the module
// was prepared with); a rate that is not positive and finite counts as 44100.
//
// All of this is free of locks and allocation: call it on the audio thread at will.

#include "framework/StreamInfo.h"

#include <cmath>

namespace Vesk::Z6 {

constexpr double kMinimumTempo = 10.0;
constexpr double kMaximumTempo = 1000.0;
constexpr double kFallbackTempo = 120.0;

// bpm within kMinimumTempo .. kMaximumTempo; kFallbackTempo when it is 0, negative or not finite.
inline double clampTempo(double bpm)
{
    if (!(bpm > 0.0) || !std::isfinite(bpm))
        return kFallbackTempo;
    return bpm < kMinimumTempo ? kMinimumTempo : (bpm > kMaximumTempo ? kMaximumTempo : bpm);
}

inline double moduleTempo(veskPlugin::vqStreamInfo* info)
{
    return info ? clampTempo(info->getTempo()) : kFallbackTempo;
}

inline double safeSampleRate(double rate) { return rate > 0.0 && std::isfinite(rate) ? rate : 44100.0; }

inline double samplesPerQuarterNote(veskPlugin::vqStreamInfo* info, double sampleRate)
{
    return safeSampleRate(sampleRate) * 60.0 / moduleTempo(info);
}

inline double quarterNotesPerSample(veskPlugin::vqStreamInfo* info, double sampleRate)
{
    return moduleTempo(info) / 60.0 / safeSampleRate(sampleRate);
}

// The song position relative to its bar start, in quarter notes; 0 when the host's values
// are not finite.
inline double positionInBar(veskPlugin::vqStreamInfo* info)
{
    if (!info)
        return 0.0;
    const double p = info->getPosition() - info->getBarStart();
    return std::isfinite(p) ? p : 0.0;
}

// x modulo m in 0..m (m > 0), also for an x below zero (a count-in lies before the bar
// grid); 0 when either is no finite number.
inline double positiveMod(double x, double m)
{
    if (!std::isfinite(x) || !(m > 0.0) || !std::isfinite(m))
        return 0.0;
    double r = std::fmod(x, m);
    if (r < 0.0)
        r += m;
    return r >= m ? 0.0 : r;
}

} // namespace Vesk::Z6
