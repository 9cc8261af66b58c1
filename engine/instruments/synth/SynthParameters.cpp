// The value types the synthesizer base's shared parameters show.
#include "engine/instruments/synth/SynthParameters.h"

#include "engine/core/modules/EngineValueTypes.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/Z6SendAndOutput.h"
#include "engine/instruments/synth/ModMatrix.h"

#include <cstdio>

namespace Vesk::Z6 {

namespace SynthTypes {

// The stored value is turned into Hz before the comparison, so the limit is a frequency and not a
// knob position. For s_cutoff, 20 to 40000 Hz, ln(18941.2 / 20) / ln(2000) is about 0.902, and
// from there up the text is "Open".
void CutoffType::formatValue(char* text, float value) const
{
    if (toDisplayValue(value) >= kOpenFrom)
        std::snprintf(text, TextCapacity, "Open");
    else
        vqParameterTypeExp::formatValue(text, value);
}

// Makes the same comparison as formatValue and has to stay in step with it: where the value reads
// "Open" the unit is an empty string, or "Hz" would stand behind the word.
void CutoffType::formatUnit(char* text, float value) const
{
    if (toDisplayValue(value) >= kOpenFrom)
        text[0] = 0;
    else
        vqParameterTypeExp::formatUnit(text, value);
}

const vqParameterTypeOnOff s_onOff;
const vqParameterTypeNote s_note("%s%d", nullptr, 0, 127, 12);
const vqParameterTypeInt s_int127("%d", nullptr, 0, 127, 12);
const vqParameterTypeInt s_velocity("%d", nullptr, 1, 126, 12);
const vqParameterTypeString s_offOn("Off|On");
const vqParameterTypeString s_monoMode("Last|First|Lowest|Highest");
const vqParameterTypeString s_keyPoly("Any|1|2|3|4");
const vqParameterTypeOff123 s_maxPoly("Any", nullptr, 0, 256, 8);
const vqParameterTypeString s_priority("Low|Normal|High");
const vqParameterTypeOff123 s_unisonVoices("Off", nullptr, 0, 8, 1);
const vqParameterTypeSquared s_unisonDetune("%.1f", "cents", 0.0f, 100.0f);
const Z6EnvelopeTime s_envelopeTime(100.0f);
const Z6EnvelopeTime s_envelopeTime30(30.0f);
// getParameterInfo shows this type instead of s_envelopeTime while the matching sync switch is on;
// the stored value stays the same, only its reading changes.
const Z6EnvelopeTimeSync s_envelopeTimeSync;
const vqParameterTypeInt s_octave("%+d", "oct", -4, 8, 1);
// Z6Synth::applyTuning reads this type and s_octave through toStep and adds them as semitones, so
// a changed range changes the tuning played as well as the text.
const vqParameterTypeInt s_semitones("%+d", "semi", -12, 24, 1);
const vqParameterTypeBiSquared s_cents("%+.1f", "cents", -100.0f, 100.0f);
const vqParameterTypeFloat s_pitchKeytrack("%.2f", "%", -100.0f, 300.0f);
// The order counts: Z6Synth::noteOn compares the glide mode with 1 (glide only while another key
// is held) and 2 (glide on each note).
const vqParameterTypeString s_glideMode("Off|Legato|On");
const vqParameterTypeString s_filterMode("OFF|LP24|LP18|LP12|LP6|BP24|BP12|HP24|HP12|EQ");
const CutoffType s_cutoff(nullptr, "Hz", 20.0f, 40000.0f);
const vqParameterTypeFloat s_filterKeytrack("%.0f", "%", 0.0f, 200.0f);
const vqParameterTypeFloat s_bipolarPercent("%+.0f", "%", -100.0f, 100.0f);
// The ends are swapped, so a stored 0 reads 100 % and a stored 1 reads -100 %. getParameterInfo
// picks this for the curve of a rising envelope segment and s_bipolarPercent otherwise.
const vqParameterTypeFloat s_invertedPercent("%.0f", "%", 100.0f, -100.0f);
const vqParameterTypeSquared s_velSens("%.1f", "dB", 0.0f, 96.0f);
// The curve the envelope plays, int(5.9 x): Linear from 0.17, Normal from 0.34, Squared from
// 0.51, Cubed from 0.68, dB from 0.85.
static int velocityCurveStep(float x) noexcept
{
    // The comparisons are arranged so that a NaN ends up as 0. An x of 0.5 gives 2.95 and so step
    // 2, "Normal"; an x of 1 gives 5.9 and so step 5, the last name.
    const int step = static_cast<int>(5.9f * (x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f));
    return step < 5 ? step : 5;
}
const Z6SwitchedList s_velCurve("Inverse|Linear|Normal|Squared|Cubed|dB", velocityCurveStep);
// The length of the fade of a stolen or muted voice, x^2 s.
const vqParameterTypeSquared s_overlap("%.0f", "ms", 0.0f, 1000.0f);
const vqParameterTypeString s_lfoMode("Ramp|Step");
const vqParameterTypeLfoRate s_lfoRate(0.01f, 20.0f, "Hz");
const vqParameterTypeString s_lfoRateSynced("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16");
const vqParameterTypeString s_lfoTrigger("Off|1st|On");
const vqParameterTypeLfoRate s_lfoTime(0.0f, 10.0f, "s");
const vqParameterTypeFloat s_randomDepth("%.0f", "%", 0.0f, 200.0f);
const vqParameterTypedB s_level0("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
const vqParameterTypeString s_outputBus("None|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|"
                                        "Out 12|Out 13|Out 14|Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|"
                                        "Out 23|Out 24|Out 25|Out 26|Out 27|Out 28|Out 29|Out 30|Out 31|Out 32");
// Differs from s_outputBus in its first name alone, so in both lists step n from 1 on is "Out n".
const vqParameterTypeString s_partOutput("Patch|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|"
                                         "Out 12|Out 13|Out 14|Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|"
                                         "Out 23|Out 24|Out 25|Out 26|Out 27|Out 28|Out 29|Out 30|Out 31|Out 32");
const vqParameterTypeLin_dB s_sendLevel("%+.1f", "dB", -100.0f, 0.0f);
const vqParameterTypeString
    s_lfoShape("Sine|Cosine|Fret|Triangle|Saw|Square|S&&H|S&&H Alt|Random|8-Step|16-Step|Envelope");

// Entries are found by position, so a new one goes at the end and kCatalogueSize grows with it. A
// size larger than the list compiles and leaves null pointers behind the last entry.
const vqParameterType* const kCatalogue[kCatalogueSize] = {
    &s_monoMode,
    &s_keyPoly,
    &s_offOn,
    &s_maxPoly,
    &s_priority,
    &s_unisonVoices,
    &s_unisonDetune,
    &s_cutoff,
    &s_overlap,
    &s_cents,
    &s_invertedPercent,
    &s_pitchKeytrack,
    &s_glideMode,
    &s_filterMode,
    &s_level0,
    &s_velSens,
    &s_velCurve,
    &s_envelopeTime,
    &s_envelopeTime30,
    &s_envelopeTimeSync,
    &s_outputBus,
    &s_partOutput,
    &s_sendLevel,
    &s_lfoMode,
    &s_lfoRate,
    &s_lfoRateSynced,
    &s_lfoTime,
    &s_lfoTrigger,
    &s_lfoShape,
    &MatrixTypes::sources,
    &MatrixTypes::modifiers,
    &MatrixTypes::destinations,
    &MatrixTypes::semitones,
    &MatrixTypes::biPercent,
    &MatrixTypes::crossfade,
    &MatrixTypes::multiplier,
    &MatrixTypes::steps,
    &MatrixTypes::time,
};

} // namespace SynthTypes

} // namespace Vesk::Z6
