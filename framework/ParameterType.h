#pragma once
// Parameter value types. Every module parameter is a float normalised to 0..1; what it shows
// (display value, value text, unit) and what typed text it accepts come only from its value
// type. Value types are static objects shared by every parameter and module instance that
// points to them, read at the same time by the audio thread (toDisplayValue, toStep) and the
// UI thread (texts, parsing). They therefore never change after load: every operation is
// const, and the settings are constant fields fixed by the constructor.
//
// Texts are written into a buffer the caller provides, of at least TextCapacity bytes.
// Parsers never fail: unreadable text gives the kind's fallback. A text the type shows reads
// as a value that shows it, the one nearest the number typed; an end's text as that end.
//
// Catalogue authors define value types as file statics, e.g.
//   static const vqParameterTypeFloat s_gain("%.1f", "dB", -12.0f, 12.0f);
// Every type except String is constant-initialised (it is complete in the library image);
// a String splits its '|'-separated list into names when the library loads.

#include <atomic>
#include <cstdint>

// The octave number shown for MIDI note 60 (initially 3); 0 shows notes as plain numbers.
// Written by the engine instance's octave display parameter, read by Note value texts.
extern std::atomic<int32_t> noteDisplayOctave;

namespace vqParameterTypeDetail {
// Natural logarithm usable in constant expressions, so that the exponential kinds can fix
// their log range without running code at load.
constexpr double ln(double x)
{
    if (!(x > 0.0) || x > 1.0e300)
        return 0.0;
    int k = 0;
    while (x > 2.0) {
        x *= 0.5;
        ++k;
    }
    while (x < 1.0) {
        x *= 2.0;
        --k;
    }
    // ln x = 2 atanh((x - 1) / (x + 1)), with the argument at most 1/3 here.
    const double y = (x - 1.0) / (x + 1.0);
    const double y2 = y * y;
    double term = y;
    double sum = 0.0;
    for (int n = 1; n < 80; n += 2) {
        sum += term / n;
        term *= y2;
    }
    return 2.0 * sum + k * 0.69314718055994530942;
}
} // namespace vqParameterTypeDetail

class vqParameterType {
public:
    static constexpr int TextCapacity = 64;

    vqParameterType(const vqParameterType&) = delete;
    vqParameterType& operator=(const vqParameterType&) = delete;
    virtual ~vqParameterType();

    virtual void formatValue(char* text, float value) const = 0;
    // The unit text (empty when there is none).
    virtual void formatUnit(char* text, float value) const;
    // Value text, one space, unit text; the space is written also for an empty unit.
    virtual void formatValueWithUnit(char* text, float value) const;
    virtual int32_t toStep(float value) const;
    virtual float fromStep(int32_t step) const;
    // The new normalised value for a typed text; current is the parameter's value now.
    virtual float parseText(const char* text, float current) const;
    virtual float toDisplayValue(float value) const;
    // Moves value by delta fine steps, or coarse steps when mode is 2.
    virtual float nudge(float value, int32_t delta, int32_t mode) const;
    virtual int32_t getStepCount() const;
    // The value names and their number; kinds without names give 0 and null.
    virtual const char* const* getValueNames(int32_t* count) const;
    virtual uint8_t getFlags() const;
    virtual void setFlags(uint8_t flags);
    virtual float getNormalizedMinimum() const;
    virtual float getNormalizedMaximum() const;

    // A printed number that is "-0..." or "+0..." without any other non-zero digit loses
    // its sign, in place.
    static void stripZeroSign(char* text);

    // printf format of the value text (Pan: the side letters; Off123: the text of step 0).
    const char* const format;
    const char* const unit;
    // Integer kinds: the value of step 0, and the number of steps above it (0: continuous).
    const int32_t firstStep;
    const int32_t stepCount;

protected:
    constexpr vqParameterType(const char* format_, const char* unit_, int32_t firstStep_, int32_t stepCount_,
                              uint8_t flags_)
        : format(format_), unit(unit_), firstStep(firstStep_), stepCount(stepCount_), m_flags(flags_)
    {
    }

    // Step rounding and step mapping shared by all kinds.
    int32_t roundToStep(float value) const;
    float mapStep(int64_t step) const;

    // The value typed text reads as, from the kind's own reading of it (guess): the guess when
    // it shows the text (the end of the range when the text is that end's), else the value
    // that shows the text, else the guess. Covers displays the reading does not invert: a
    // word for an end, a rounded curve, two numbers in one text.
    float settleTypedText(const char* text, float guess) const;

private:
    // 1 in every kind except the decibel kinds.
    uint8_t m_flags;
};

// Continuous kinds: display value minimum + (maximum - minimum) * value. A minimum above
// the maximum gives a falling range.
class vqParameterTypeFloat : public vqParameterType {
public:
    constexpr vqParameterTypeFloat(const char* format_, const char* unit_, float minimum_, float maximum_,
                                   uint8_t flags_ = 1)
        : vqParameterType(format_, unit_, 0, 0, flags_), minimum(minimum_), maximum(maximum_)
    {
    }

    // printf of the format with the display value; a range reaching below zero (either way
    // round) drops the sign of a printed zero.
    void formatValue(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
    float toDisplayValue(float value) const override;

    const float minimum;
    const float maximum;

protected:
    // Reads a number as "%f" does; start when nothing can be read.
    static float readNumber(const char* text, float start);
};

class vqParameterTypePercent : public vqParameterTypeFloat {
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
};

class vqParameterTypeBiPercent : public vqParameterTypeFloat {
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
};

class vqParameterTypeCutBoost : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeCutBoost(const char* format_, const char* unit_, float minimum_, float maximum_)
        : vqParameterTypeFloat(format_, unit_, minimum_, maximum_, 0)
    {
    }
};

// minimum + (maximum - minimum) * value^2.
class vqParameterTypeSquared : public vqParameterTypeFloat {
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
    float parseText(const char* text, float current) const override;
    float toDisplayValue(float value) const override;
};

// Symmetric range -maximum..+maximum: y = 2 value - 1, display y^2 * maximum with y's sign.
// The minimum is used only to decide whether a printed zero loses its sign: give -maximum.
class vqParameterTypeBiSquared : public vqParameterTypeFloat {
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
    float parseText(const char* text, float current) const override;
    float toDisplayValue(float value) const override;
};

// minimum + (maximum - minimum) * value^exponent.
class vqParameterTypePower : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypePower(const char* format_, const char* unit_, float minimum_, float maximum_,
                                   float exponent_)
        : vqParameterTypeFloat(format_, unit_, minimum_, maximum_), exponent(exponent_)
    {
    }
    float parseText(const char* text, float current) const override;
    float toDisplayValue(float value) const override;

    const float exponent;
};

// Exponential range minimum * e^(logRange * value), minimum > 0. Without a format the text
// has three significant figures and the unit carries the metric prefix ("3.56" "kHz").
class vqParameterTypeExp : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeExp(const char* format_, const char* unit_, float minimum_, float maximum_)
        : vqParameterTypeFloat(format_, unit_, minimum_, maximum_),
          logRange(static_cast<float>(vqParameterTypeDetail::ln(static_cast<double>(maximum_) / minimum_)))
    {
    }
    void formatValue(char* text, float value) const override;
    void formatUnit(char* text, float value) const override;
    // Reads digits, decimal marks and metric prefixes ("2k5" is 2500); the type's own unit
    // at the end is no prefix ("250 ms" of a type in ms). A number outside the range is tried
    // once more scaled by 1000 towards it.
    float parseText(const char* text, float current) const override;
    float toDisplayValue(float value) const override;

    const float logRange;

protected:
    // parseText's reading before it is settled against the texts shown.
    float readTypedNumber(const char* text, float current) const;
};

// Time in seconds: exponential like Exp, linear (linearSlope * value) below value 0.02 when
// linearSlope > 0. Shown in "ms" below 0.9995 s, else in "s".
class vqParameterTypeSec : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypeSec(const char* format_, const char* unit_, float minimum_, float maximum_,
                                 float linearSlope_ = 0.0f)
        : vqParameterTypeFloat(format_, unit_, minimum_, maximum_),
          logRange(static_cast<float>(vqParameterTypeDetail::ln(static_cast<double>(maximum_) / minimum_))),
          linearSlope(linearSlope_)
    {
    }
    void formatValue(char* text, float value) const override;
    void formatUnit(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
    float toDisplayValue(float value) const override;

    const float logRange;
    const float linearSlope;
};

// Gain in decibels relative to the maximum: 40 log10(value) + maximum. Below the minimum
// the text is belowMinimumText ("-Inf").
class vqParameterTypedB : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypedB(const char* format_, const char* unit_, float minimum_, float maximum_,
                                const char* belowMinimumText_)
        : vqParameterTypeFloat(format_, unit_, minimum_, maximum_, 0), belowMinimumText(belowMinimumText_)
    {
    }
    void formatValue(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
    float toDisplayValue(float value) const override;
    // The normalised value of a display value in dB.
    virtual float fromDisplayValue(float displayValue) const;

    const char* const belowMinimumText;
};

// Pan: the format holds the left, centre and right letters ("LCR"); the maximum is the full
// width (200 for +-100). Texts are "<C>", "L 50", "R 100".
class vqParameterTypePan : public vqParameterTypeFloat {
public:
    constexpr vqParameterTypePan(const char* letters, const char* unit_, float width)
        : vqParameterTypeFloat(letters, unit_, 0.0f, width)
    {
    }
    void formatValue(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
};

// Integer steps firstStep .. firstStep + stepCount; pageStep is the coarse nudge.
class vqParameterTypeInt : public vqParameterType {
public:
    constexpr vqParameterTypeInt(const char* format_, const char* unit_, int32_t firstStep_, int32_t stepCount_,
                                 int32_t pageStep_)
        : vqParameterType(format_, unit_, firstStep_, stepCount_, 1), pageStep(pageStep_)
    {
    }
    void formatValue(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
    float nudge(float value, int32_t delta, int32_t mode) const override;

    const int32_t pageStep;

protected:
    // Reads a number as "%d" does; start when nothing can be read.
    static int32_t readInteger(const char* text, int32_t start);
};

// MIDI note numbers shown as names with octaves ("C3" for 60 while noteDisplayOctave is 3).
// The format is "%s%d" (or "%s%ld").
class vqParameterTypeNote : public vqParameterTypeInt {
public:
    using vqParameterTypeInt::vqParameterTypeInt;
    void formatValue(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
};

class vqParameterTypeOnOff : public vqParameterTypeInt {
public:
    constexpr explicit vqParameterTypeOnOff(const char* unit_ = nullptr) : vqParameterTypeInt(nullptr, unit_, 0, 1, 1)
    {
    }
    void formatValue(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
};

// Integer steps whose step 0 shows a text of its own ("Off", "Any", "OMNI"), held in format.
class vqParameterTypeOff123 : public vqParameterTypeInt {
public:
    constexpr vqParameterTypeOff123(const char* zeroText, const char* unit_, int32_t firstStep_, int32_t stepCount_,
                                    int32_t pageStep_)
        : vqParameterTypeInt(zeroText, unit_, firstStep_, stepCount_, pageStep_)
    {
    }
    void formatValue(char* text, float value) const override;
    float parseText(const char* text, float current) const override;
};

// A list of value names, given as one '|'-separated text ("Off|On"); names are kept exactly
// as written, spaces included, and an empty last name is kept too.
class vqParameterTypeString : public vqParameterTypeInt {
public:
    explicit vqParameterTypeString(const char* list, const char* unit_ = nullptr);
    ~vqParameterTypeString() override;

    void formatValue(char* text, float value) const override;
    // The best-matching name wins (case-insensitive, blanks ignored, earlier on ties); blanks
    // after the text match nothing.
    float parseText(const char* text, float current) const override;
    const char* const* getValueNames(int32_t* count) const override;

private:
    static int32_t countNames(const char* list);

    // Element 0 also owns the one buffer that holds all names.
    char** m_names = nullptr;
    int32_t m_nameCount = 0;
};
