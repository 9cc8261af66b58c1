/*
 * Keeps an effect's twelve slot values and turns each into a name and a value text according to
 * the slot's kind. The rest of the base is inert: its init, tempo, link and process do nothing, so
 * a plain FX leaves the audio untouched. Typed text goes the other way, through a search that sets
 * trial values on the slot and reads back the texts they show, so a member's overrides of the
 * virtual slot methods take part in it.
 */
#include "organ/chain/fx/FX.h"

#include "framework/ShownValueSearch.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace organ {

namespace {

// Indexed by FXParamKind, so the order must follow the enum; entry 0 is the empty name of
// FXKindNone.
const char* const kKindNames[10] = {"",      "Mix",  "Sync",     "Rate",  "Depth",
                                    "Delay", "Gain", "Feedback", "Phase", "HF Damp"};

// ln 400: a Rate slot spans 1/20 .. 20 around 1 at its middle.
constexpr double kRateLogSpan = 5.9914646;

bool validSlot(int32_t index) { return index >= 0 && index < FX::kParameterCount; }

} // namespace

FX::FX() = default;
FX::~FX() = default;

void FX::init(float) {}
// Zero still counts as inside the tail: tailHasRunOut lets one more silent block through before
// the countdown turns negative.
void FX::restart() { tailCountdown = 0; }
void FX::setControlLink(float*) {}
void FX::setTempo(float, float) {}
void FX::process(float*, int32_t, double, bool*) {}

void FX::setParameter(int32_t index, float value)
{
    // The value is kept as given; nothing here clamps it to 0..1.
    if (validSlot(index))
        paramValue[index] = value;
}

float FX::getParameter(int32_t index) { return validSlot(index) ? paramValue[index] : 0.0f; }

const char* FX::kindName(int32_t kind) { return kind >= 1 && kind <= 9 ? kKindNames[kind] : ""; }

void FX::formatKindValue(int32_t kind, float value, char* text)
{
    const double v = value;
    switch (kind) {
    case FXKindSync: std::snprintf(text, kTextCapacity, "%s", v > 0.5 ? "ON" : "OFF"); break;
    // Above the middle the text is a frequency, from it downwards a period: 0.75 shows 4.47 Hz,
    // 0.25 shows 4.47 s and 0.5 shows 1.00 s.
    case FXKindRate:
        if (v > 0.5)
            std::snprintf(text, kTextCapacity, "%.2f Hz", std::exp((v - 0.5) * kRateLogSpan));
        else
            std::snprintf(text, kTextCapacity, "%.2f s", std::exp((0.5 - v) * kRateLogSpan));
        break;
    case FXKindDelay: std::snprintf(text, kTextCapacity, "%.1f ms", 40.0 * v * v); break;
    // Just below the middle the number rounds to zero but keeps its sign: 0.499 gives -0.036,
    // printed "-0.0 dB" and mended to "0.0 dB".
    case FXKindGain:
        std::snprintf(text, kTextCapacity, "%.1f dB", 36.0 * v - 18.0);
        mendNegativeZero(text, "%.1f dB");
        break;
    case FXKindPhase:
        // The degree sign is the single Windows-1252 byte; readers convert from Latin-1.
        std::snprintf(text, kTextCapacity, "%.0f\xB0", 360.0 * v);
        break;
    case FXKindHFDamp: std::snprintf(text, kTextCapacity, "%.0f %%", 100.0 * (1.0 - v)); break;
    default: std::snprintf(text, kTextCapacity, "%.0f %%", 100.0 * v); break;
    }
}

void FX::mendNegativeZero(char* text, const char* format)
{
    if (!text)
        return;
    const bool signs = format && std::strstr(format, "%+");
    for (char* p = text; *p; ++p) {
        // A hyphen straight after a letter or digit belongs to a word or range and is left alone.
        // The cast matters because a byte such as the degree sign may be negative as a char, which
        // isalnum does not accept.
        if (*p != '-' || (p > text && std::isalnum(static_cast<unsigned char>(p[-1]))))
            continue;
        char* q = p + 1;
        bool digits = false, nonZero = false;
        for (; std::isdigit(static_cast<unsigned char>(*q)) || *q == '.'; ++q) {
            digits = digits || *q != '.';
            nonZero = nonZero || (*q >= '1' && *q <= '9');
        }
        // "-0.5" keeps its sign because of the 5, and a hyphen with no digit after it is not a
        // number.
        if (!digits || nonZero)
            continue;
        // Only blanks before the sign mean a right-aligned number, whose width must stay the same.
        bool aligned = p > text;
        for (const char* b = text; b < p; ++b)
            aligned = aligned && *b == ' ';
        if (signs)
            *p = '+';
        else if (aligned)
            *p = ' ';
        else
            std::memmove(p, p + 1, std::strlen(p)); // the terminator moves with it
    }
}

void FX::getParameterName(int32_t index, char* text)
{
    if (!text)
        return;
    text[0] = '\0';
    if (validSlot(index))
        std::snprintf(text, kTextCapacity, "%s", kindName(paramKind[index]));
}

void FX::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    text[0] = '\0';
    if (validSlot(index))
        formatKindValue(paramKind[index], paramValue[index], text);
}

namespace {

struct SlotOf {
    FX* fx;
    int32_t index;
};

void showSlot(const void* context, float value, char* text)
{
    const auto* slot = static_cast<const SlotOf*>(context);
    slot->fx->setParameter(slot->index, value);
    slot->fx->getParameterDisplay(slot->index, text);
}

} // namespace

bool FX::parseParameterDisplay(int32_t index, const char* text, float& value)
{
    if (!validSlot(index) || !text)
        return false;
    // The search overwrites the slot through showSlot, so the value is saved here and put back
    // before either return.
    const float kept = paramValue[index];
    const SlotOf slot{this, index};
    static_assert(kTextCapacity <= kShownTextCapacity, "the search's buffers hold a slot's text");
    float found = kept;
    const vqShownValue how = vqFindValueShowing(showSlot, &slot, text, kept, 0, found);
    setParameter(index, kept);
    if (how == vqShownValue::None)
        return false;
    value = found;
    return true;
}

} // namespace organ
