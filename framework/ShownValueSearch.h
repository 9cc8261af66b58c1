#pragma once
// Finding the normalised value that shows a text, by the texts themselves: for displays no
// formula inverts (names, words for an end, two numbers in one text, a shown number rounded
// from a curve), and for the parsers that only check what they read.
//
// Texts compare as the user reads them: blanks, case and bytes outside ASCII (a degree sign
// in any encoding) do not count, and numbers compare by value, so "+0.0 dB" names the text
// "0.0 dB" and "100.0 %" the text "100 %". A typed number with nothing after it names any
// text that starts with that number ("50" names "50 %").
//
// Every search asks the display for texts only, a few hundred of them: it runs where typed
// text is read (UI thread, tools), never on the audio thread.

#include <cstdint>

// Writes the text shown at a normalised value into a buffer of kShownTextCapacity bytes.
using vqShowValueText = void (*)(const void* context, float value, char* text);

constexpr int32_t kShownTextCapacity = 64;

enum class vqShownValue : uint8_t {
    None,    // no value shows the text, and it holds no number to go by
    Nearest, // no value shows the text: the value whose shown number lies nearest the typed one
    Shown,   // a value that shows the text
};

// Whether a typed text names a shown one.
bool vqTextNamesShown(const char* typed, const char* shown);

// Whether a typed text is one number and nothing else.
bool vqTextIsLoneNumber(const char* typed);

// The value that shows typed: of the values that show it, the middle of their range, or the
// end of the whole range when they reach it; near chooses between separate ranges that show
// the same text. A display of steps (steps > 0, at most 4096) is searched step by step and
// answers a step exactly. When nothing shows typed, value is the nearest by number where the
// texts around it have its form (Nearest), else it is left alone (None).
vqShownValue vqFindValueShowing(vqShowValueText show, const void* context, const char* typed, float near, int32_t steps,
                                float& value);

// Whether every value from from (which shows typed) to end shows typed too, as far as a search
// can tell: a text that is an end's reads as that end.
bool vqShownUpToEnd(vqShowValueText show, const void* context, const char* typed, float from, float end);
