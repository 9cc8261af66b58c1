#pragma once
// Value types the engine's modules share: a ratio of two delay times, an LFO rate around
// 1 Hz, envelope times in seconds or sixteenth notes, and switches and lists that change
// step where their law does.

#include "framework/ParameterType.h"

#include <initializer_list>

namespace Vesk::Z6 {

// Two delay times against 100: 0 shows "50:100", 0.5 "100:100", 1 "100:50".
class vqParameterTypeDelayRatio : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeDelayRatio(const char* format_ = nullptr, const char* unit_ = "", float minimum_ = 0.0f,
                                        float maximum_ = 1.0f)
        : vqParameterTypeFloat(format_, unit_, minimum_, maximum_)
    {
    }
    void formatValue(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
};

// A low:high balance as its value text shows it, "70:30": the high share of the two, 0..1.
// False when the text is not two numbers around a colon (a lone number is the type's own
// display value) or both are 0.
bool parseLowHighShare(const char* text, float& value);

// A rate from minimum (value 0) through 1 (value 0.5) to maximum (value 1): linear below
// the middle, with a cubic term above it.
class vqParameterTypeLfoRate : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeLfoRate(float minimum_, float maximum_, const char* unit_ = "Hz")
        : vqParameterTypeFloat(nullptr, unit_, minimum_, maximum_),
          a(2.0f * (1.0f - minimum_)),
          c(8.0f * (maximum_ + minimum_ - 2.0f))
    {
    }
    void formatValue(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
    float toDisplayValue(float value) const override;

    const float a;
    const float c;
};

// Seconds on a scale (the type's maximum, 100 or 30): quadratic below the middle, which
// shows scale / 100, exponential above it up to the scale. Shown in ms below 0.995 s, and
// a typed number followed by "ms" is read in ms too.
class Z6EnvelopeTime : public vqParameterTypeFloat {
public:
    constexpr explicit Z6EnvelopeTime(float scale_, const char* unit_ = "s")
        : vqParameterTypeFloat(nullptr, unit_, 0.0f, scale_)
    {
    }
    void formatValue(char* text, float value) const override;
    void formatUnit(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
    float toDisplayValue(float value) const override;

    float scale() const { return maximum; }
};

// The same curve in sixteenth notes (scale 800), never shown in milliseconds.
class Z6EnvelopeTimeSync : public Z6EnvelopeTime {
public:
    constexpr explicit Z6EnvelopeTimeSync(float scale_ = 800.0f) : Z6EnvelopeTime(scale_, "/16th") {}
    void formatValue(char* text, float value) const override;
    void formatUnit(char* text, float value) const override;
};

// A list whose step is the one its law plays, so that the name shown is the one heard: the
// number of bounds the value lies above (x > bound), or the law's own step function. Each
// name's own point (step / (names - 1)), where a typed name or a nudge goes, lies inside its
// step.
class Z6SwitchedList : public vqParameterTypeString {
public:
    Z6SwitchedList(const char* list, std::initializer_list<float> above);
    Z6SwitchedList(const char* list, int (*step)(float) noexcept);
    int32_t toStep(float value) const override;

private:
    static constexpr int32_t kMostBounds = 8;
    float m_above[kMostBounds] = {};
    int32_t m_boundCount = 0;
    int (*m_step)(float) noexcept = nullptr;
};

// On above a bound of the law's own rather than 0.5; typed texts read as the plain switch's.
class Z6SwitchedOnOff : public vqParameterTypeOnOff {
public:
    constexpr explicit Z6SwitchedOnOff(float above_) : above(above_) {}
    void formatValue(char* text, float value) const override;
    int32_t toStep(float value) const override;

    const float above;
};

} // namespace Vesk::Z6
