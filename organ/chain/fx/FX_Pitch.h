#pragma once
// Pitch effects of the insert-effect family: per channel two taps a window apart move
// through a delay line at a rate set by the shift, and a crossfade hands the output from one
// to the other as the taps wrap (types 61 Detune, 60 Pitch Shift).
//
// Detune shifts in cents, left down and right up; Pitch Shift each side in semitones -12..12,
// with Routing of the feedback between the sides. Latency is the window.

#include "organ/chain/fx/FX_Blocks.h"
#include "organ/chain/fx/FX_Declared.h"

#include <vector>

namespace organ {

// The line, the taps and their crossfade that both members run; M's slots set them.
template <class M>
class PitchTaps : public DeclaredFX<M> {
public:
    void init(float rate) override;
    void process(float* buffer, int32_t frames, double songPosition, bool* silent) override;

    int32_t window() const { return m_window; }
    int32_t delayOffset() const { return m_offset; }

protected:
    // The tap reading one side's line; returns the crossfaded output.
    float runTap(const std::vector<float>& line, float& phase, float increment, int32_t offset) const;
    // Moves a tap's phase on by its increment, within the window.
    float advance(float& phase, float increment) const;
    // The crossfaded output of a line's taps at a phase, offset frames back.
    float tapsAt(const std::vector<float>& line, float phase, int32_t offset) const;
    void setMix(float v);
    void setLatency(float v);

    float m_incrementL = 0.0f, m_incrementR = 0.0f;
    float m_feedback = 0.0f;
    float m_samplesPerBeat = 22050.0f;
    int32_t m_window = 1;
    int32_t m_offset = 0;
    // The taps' offset fades to a new one, as a delay line's read does: moved at once it
    // jumps the taps to another point of the line, a click at every step of a swept Delay.
    fxblocks::ReadFade m_offsetRead;
    int32_t m_routing = 1;
    float m_wet = 0.0f, m_dry = 1.0f, m_wetTarget = 0.0f, m_dryTarget = 1.0f;
    std::vector<float> m_left, m_right;
    int32_t m_length = 0;
    int32_t m_write = 0;
    float m_phaseL = 0.0f, m_phaseR = 0.0f;
    float m_lastL = 0.0f, m_lastR = 0.0f;
};

class FX_Detune : public PitchTaps<FX_Detune> {
public:
    static constexpr int32_t kType = 61;
    enum Slot : int32_t { Mix = 0, Detune = 2, Latency = 3 };
    static const Slots& slotList();
};

class FX_Pitch : public PitchTaps<FX_Pitch> {
public:
    static constexpr int32_t kType = 60;
    enum Slot : int32_t { Mix = 0, Sync = 1, Left = 2, Right = 3, Latency = 4, Delay = 5, Feedback = 6, Routing = 7 };
    void setTempo(float beatsPerMinute, float quarterNotesPerSample) override;
    static const Slots& slotList();

private:
    void delayMapping();
};

extern template class PitchTaps<FX_Detune>;
extern template class PitchTaps<FX_Pitch>;

} // namespace organ
