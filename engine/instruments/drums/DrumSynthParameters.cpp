/*
 * Turns drum settings into the text a user reads and names the instruments with their models. The
 * constant type objects each pair a printed format with a range or a list of names, while the
 * lookup functions at the end pick a model list by instrument index and read names and counts back
 * out of it. Since the counts come from the same lists that supply the names, the two cannot drift
 * apart. Everything here is constant, and the order of the name lists is what ties an index to its
 * meaning.
 */
#include "engine/instruments/drums/DrumSynthParameters.h"

#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/instruments/drums/DrumContent.h"
#include "framework/ParameterType.h"

#include <cstdio>

namespace Vesk::Z6::Drums {
namespace {

// Holds the same names in the same order as kInstrumentNames. The parameter's text comes from this
// string and drumInstrumentName reads the array, so an edit to one must be made in the other.
const char* const kInstruments = "Kick|Snare|Clap|Hi-Hat|Ride|Crash|Tom|Percussion";
const char* const kInstrumentNames[kInstrumentCount] = {"Kick", "Snare", "Clap", "Hi-Hat",
                                                        "Ride", "Crash", "Tom",  "Percussion"};
// Indexed by instrument in the order of kInstrumentNames, so row 2 holds the Clap models. A
// model's index is its place within its row, so inserting a name shifts the index of those after
// it.
const char* const kModelLists[kInstrumentCount] = {
    "Hybrid|Trancy|Eightish|Ninish|Hard 1|Hard 2|Clipped|Driven 8|Realish A|Realish B",
    "Eightish|Ninish|Realish|Ringy|Comp A|Comp B|Bandpass",
    "Noisy|Clappy|Clicky",
    "Eightish|Noisy|Ninish|Ninish 2|Electric|Complex|Bandpass",
    "Ninish|Eightish|Complex|Bandpass",
    "Eightish|Ninish|Noisy|Complex|Bandpass",
    "Ninish|Realish|Eightish|Pitchy",
    "Rim-9|Stick-8|Rim|Cowbell|Clave-8|Conga-8|Conga|Bongo|Tambourine|Shaker|Darbuka|Timpani|Tabla|FM-Synth"};

} // namespace

void GlideType::formatValue(char* text, float value) const
{
    // The test is on the incoming value, before the base class maps it to milliseconds. Without it
    // the bottom of the range would read about 1 ms instead of "Off".
    if (value < 0.001f)
        std::snprintf(text, TextCapacity, "Off");
    else
        vqParameterTypeExp::formatValue(text, value);
}

void GlideType::formatUnit(char* text, float value) const
{
    // Uses the same threshold as formatValue, so that "Off" appears without "ms" behind it. Change
    // both together.
    if (value < 0.001f)
        text[0] = 0;
    else
        vqParameterTypeExp::formatUnit(text, value);
}

namespace DrumTypes {

const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent s_bi("%+.0f", "%", -100.0f, 100.0f);
// The levels show the gains they apply: the kicks' x^2 (0 dB at the top), the noise
// generators' 0.5 x^2 (-6.0 dB), the sample players' 16 x^2 (+24.1 dB).
const vqParameterTypedB s_dB("%+.1f", "dB", -100.0f, 0.0f, "-Inf");
const vqParameterTypedB s_noiseDB("%+.1f", "dB", -100.0f, -6.0206f, "-Inf");
const vqParameterTypedB s_sampleDB("%+.1f", "dB", -100.0f, 24.0824f, "-Inf");
// The time the second kick takes to glide 99 % of the way to the new note, ln 100 e^(7.37 x - 8.16)
// s: 1.3 ms .. 2.09 s.
const GlideType s_glide("%.0f", "ms", 1.3164f, 2085.9f);
const vqParameterTypeFloat s_ms500("%.0f", "ms", 0.0f, 500.0f);
const vqParameterTypeFloat s_ms100("%.0f", "ms", 0.0f, 100.0f);
const vqParameterTypeFloat s_ms50("%.0f", "ms", 0.0f, 50.0f);
const vqParameterTypeFloat s_ms200("%.0f", "ms", 0.0f, 200.0f);
const vqParameterTypeFloat s_kickFreq("%.0f", "Hz", 30.0f, 80.0f);
// Exponential, so equal steps multiply the frequency: the middle reads sqrt(80 * 14000), about
// 1058 Hz, where a linear range would read 7040 Hz. The lower end must stay above zero for this.
const vqParameterTypeExp s_startFreq("%.0f", "Hz", 80.0f, 14000.0f);
const vqParameterTypeFloat s_kettleFreq("%.0f", "Hz", 30.0f, 1000.0f);
// Both ends are ten times those of s_kettleFreq, so the same position reads ten times as high.
const vqParameterTypeFloat s_kettleFreq10("%.0f", "Hz", 300.0f, 10000.0f);
const vqParameterTypeFloat s_attack("%.2f", "ms", 0.0f, 10.0f);
const vqParameterTypeExp s_ratio("%.3f", "*Freq", 0.125f, 100.0f);
const vqParameterTypeExp s_grainSpeed("%.2f", "Hz", 2.0f, 1000.0f);
const vqParameterTypeExp s_fadeIn("%.1f", "ms", 0.1f, 500.0f);
const vqParameterTypeFloat s_metalFreq("%.0f", "Hz", 100.0f, 4000.0f);
const vqParameterTypeFloat s_factor("%.2f", "", 1.0f, 20.0f);
const vqParameterTypeFloat s_us("%.0f", "us", 0.0f, 5000.0f);
const vqParameterTypeString s_instrument(kInstruments);
// "None" takes index 0, which makes index n stand for Param n.
const vqParameterTypeString s_velo2Target("None|Param 1|Param 2|Param 3|Param 4|Param 5|Param 6|Param 7|Param 8");
const vqParameterTypeString s_spectrum("Kettle|Conga");
const vqParameterTypeString s_spektrum("Noise|OH909|RD909|4|5|6");
const vqParameterTypeString s_bandpass("24LH R:L|24LH R:H|6L24H R:H|CLAP MD|2BP Mix|BP Mix");
const vqParameterTypeString s_grainMode("Count|Env-Rand|Env");
const vqParameterTypeString s_sample("808-1|808-2|808-3|808-4|808-5|909-CL|909-CR|8|9|10|11|12|13|14|15|");
// The clip modes and the second kick's modes show the step their laws play.
const Z6SwitchedList s_clip("Normal|Clip|Swing", clipStep);
const vqParameterTypeString s_lpMode("24|18|12|LIN-DEC");
const Z6SwitchedList s_nineMode("80old|808|909|90old", nineModeStep);

// Each instrument's model list.
const vqParameterTypeString s_models[kInstrumentCount] = {
    vqParameterTypeString(kModelLists[0]), vqParameterTypeString(kModelLists[1]), vqParameterTypeString(kModelLists[2]),
    vqParameterTypeString(kModelLists[3]), vqParameterTypeString(kModelLists[4]), vqParameterTypeString(kModelLists[5]),
    vqParameterTypeString(kModelLists[6]), vqParameterTypeString(kModelLists[7])};

} // namespace DrumTypes

const vqParameterType* drumModelType(int32_t instrument)
{
    // An index outside the table, such as -1 before an instrument is chosen, falls back to the
    // Kick list, so the result is never null.
    return &DrumTypes::s_models[instrument >= 0 && instrument < kInstrumentCount ? instrument : 0];
}

const char* drumInstrumentName(int32_t instrument)
{
    return instrument >= 0 && instrument < kInstrumentCount ? kInstrumentNames[instrument] : nullptr;
}

int32_t drumModelCount(int32_t instrument)
{
    // Stays 0 if the type has no names. An instrument out of range gets the Kick count, because
    // drumModelType falls back.
    int32_t n = 0;
    const char* const* names = drumModelType(instrument)->getValueNames(&n);
    return names ? n : 0;
}

const char* drumModelName(int32_t instrument, int32_t model)
{
    // Checked here because drumModelType would otherwise answer a bad instrument with a Kick
    // model's name.
    if (instrument < 0 || instrument >= kInstrumentCount)
        return nullptr;
    int32_t n = 0;
    const char* const* names = drumModelType(instrument)->getValueNames(&n);
    // Clap has three models, so model 2 gives "Clicky" and model 3 gives null.
    return names && model >= 0 && model < n ? names[model] : nullptr;
}

} // namespace Vesk::Z6::Drums
