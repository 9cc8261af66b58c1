#pragma once
// Published formant frequencies and bandwidths (Hz) of the vowels the talk box passes
// through, in the order of its closed path, and of the voiced phonemes the vocal
// synthesizer sings. Adult male averages from the classic vowel and consonant
// measurements; F4 and F5 are held at typical values. The formant generator synthesises
// each sound from these and analyses it by linear prediction; the tests check the
// generated lattices against the same figures.

namespace zuna::formants {

struct Formants {
    const char* name;
    float frequency[5];
    float bandwidth[5];
};

// The talk box's vowel names, OO to OH; the path closes on OO again.
constexpr int kVowelCount = 12;
constexpr Formants kVowels[kVowelCount] = {
    {"OO", {330, 850, 2350, 3300, 3900}, {60, 90, 140, 250, 300}},   // boot
    {"OU", {440, 1020, 2240, 3300, 3900}, {70, 90, 140, 250, 300}},  // book
    {"AU", {570, 840, 2410, 3300, 3900}, {80, 90, 140, 250, 300}},   // bought
    {"AH", {730, 1090, 2440, 3400, 4000}, {90, 100, 140, 250, 300}}, // father
    {"AA", {780, 1300, 2500, 3400, 4000}, {90, 100, 150, 250, 300}}, // car
    {"AE", {660, 1720, 2410, 3400, 4000}, {80, 100, 150, 250, 300}}, // bat
    {"EA", {480, 1950, 2550, 3400, 4000}, {70, 100, 150, 250, 300}}, // bear
    {"EE", {280, 2250, 2900, 3500, 4100}, {60, 100, 160, 250, 300}}, // beet
    {"EH", {530, 1840, 2480, 3400, 4000}, {70, 100, 150, 250, 300}}, // bet
    {"ER", {490, 1350, 1690, 3300, 3900}, {70, 90, 120, 250, 300}},  // bird
    {"UH", {640, 1190, 2390, 3300, 3900}, {80, 90, 140, 250, 300}},  // but
    {"OH", {500, 900, 2400, 3300, 3900}, {70, 90, 140, 250, 300}},   // boat
};

// The vocal synthesizer's phonemes with a formant set, by their index in its phoneme
// table; "v" and "z" share one set (index 25 stands for both).
struct Phoneme {
    int index;
    Formants formants;
};
constexpr int kPhonemeCount = 20;
constexpr Phoneme kPhonemes[kPhonemeCount] = {
    {1, {"w", {300, 650, 2200, 3300, 3900}, {70, 90, 140, 250, 300}}},
    {2, {"oo", {300, 870, 2240, 3300, 3900}, {60, 90, 140, 250, 300}}},
    {3, {"oe", {450, 1500, 2300, 3300, 3900}, {70, 100, 140, 250, 300}}},
    {4, {"o", {500, 900, 2400, 3300, 3900}, {70, 90, 140, 250, 300}}},
    {5, {"or", {570, 840, 2410, 3300, 3900}, {80, 90, 140, 250, 300}}},
    {6, {"er", {490, 1350, 1690, 3300, 3900}, {70, 90, 120, 250, 300}}},
    {7, {"a", {660, 1720, 2410, 3400, 4000}, {80, 100, 150, 250, 300}}},
    {8, {"u", {640, 1190, 2390, 3300, 3900}, {80, 90, 140, 250, 300}}},
    {9, {"ah", {730, 1090, 2440, 3400, 4000}, {90, 100, 140, 250, 300}}},
    {10, {"ae", {700, 1550, 2450, 3400, 4000}, {80, 100, 150, 250, 300}}},
    {11, {"eh", {530, 1840, 2480, 3400, 4000}, {70, 100, 150, 250, 300}}},
    {12, {"i", {390, 1990, 2550, 3400, 4000}, {60, 100, 150, 250, 300}}},
    {13, {"ee", {270, 2290, 3010, 3500, 4100}, {60, 100, 160, 250, 300}}},
    {14, {"y", {260, 2070, 3020, 3500, 4100}, {60, 110, 160, 250, 300}}},
    {15, {"m", {250, 1100, 2300, 3300, 3900}, {60, 200, 200, 300, 300}}},
    {16, {"n", {250, 1500, 2500, 3300, 3900}, {60, 200, 200, 300, 300}}},
    {17, {"l", {360, 1100, 2700, 3300, 3900}, {60, 120, 160, 250, 300}}},
    {18, {"r", {320, 1060, 1380, 3300, 3900}, {60, 100, 120, 250, 300}}},
    {19, {"ng", {250, 1200, 2300, 3300, 3900}, {60, 200, 200, 300, 300}}},
    {25, {"v", {250, 1400, 2450, 3300, 3900}, {80, 200, 250, 300, 350}}},
};

} // namespace zuna::formants
