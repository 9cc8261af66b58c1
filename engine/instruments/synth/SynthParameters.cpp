// The 192 parameter records the synthesizer base shares with its subclasses, and the
// value types they show.
#include "engine/instruments/synth/SynthParameters.h"

#include "engine/core/modules/EngineValueTypes.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/Z6SendAndOutput.h"
#include "engine/instruments/synth/ModMatrix.h"
#include "framework/FourCC.h"

namespace Vesk::Z6 {

namespace SynthTypes {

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
const Z6EnvelopeTimeSync s_envelopeTimeSync;
const vqParameterTypeInt s_octave("%+d", "oct", -4, 8, 1);
const vqParameterTypeInt s_semitones("%+d", "semi", -12, 24, 1);
const vqParameterTypeBiSquared s_cents("%+.1f", "cents", -100.0f, 100.0f);
const vqParameterTypeFloat s_pitchKeytrack("%.2f", "%", -100.0f, 300.0f);
const vqParameterTypeString s_glideMode("Off|Legato|On");
const vqParameterTypeString s_filterMode("OFF|LP24|LP18|LP12|LP6|BP24|BP12|HP24|HP12|EQ");
const vqParameterTypeExp s_cutoff(nullptr, "Hz", 20.0f, 40000.0f);
const vqParameterTypeFloat s_filterKeytrack("%.0f", "%", 0.0f, 200.0f);
const vqParameterTypeFloat s_bipolarPercent("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeFloat s_invertedPercent("%.0f", "%", 100.0f, -100.0f);
const vqParameterTypeSquared s_velSens("%.1f", "dB", 0.0f, 96.0f);
const vqParameterTypeString s_velCurve("Inverse|Linear|Normal|Squared|Cubed|dB");
const vqParameterTypeExp s_overlap(nullptr, "s", 0.001f, 1.0f);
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
const vqParameterTypeString s_partOutput("Patch|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|"
                                         "Out 12|Out 13|Out 14|Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|"
                                         "Out 23|Out 24|Out 25|Out 26|Out 27|Out 28|Out 29|Out 30|Out 31|Out 32");
const vqParameterTypeLin_dB s_sendLevel("%+.1f", "dB", -100.0f, 0.0f);
const vqParameterTypeString
    s_lfoShape("Sine|Cosine|Fret|Triangle|Saw|Square|S&&H|S&&H Alt|Random|8-Step|16-Step|Envelope");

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

using namespace SynthTypes;

const vqParameterInfo kSynthSharedParameters[192] = {
    {3, "MidiMute", 0, 0.0f, "MIDI Mute", &s_onOff, "Part receives MIDI events", 0, nullptr},
    {4, "KeyLow", 0, 0.0f, "Key Range Low", &s_note, nullptr, 0, nullptr},
    {5, "KeyLowFade", 0, 0.0f, "Key Fade Low", &s_int127, nullptr, 0, nullptr},
    {6, "KeyHigh", 0, 1.0f, "Key Range High", &s_note, nullptr, 0, nullptr},
    {7, "KeyHighFade", 0, 0.0f, "Key Fade High", &s_int127, nullptr, 0, nullptr},
    {8, "VelLow", 0, 0.0f, "Vel Range Low", &s_velocity, nullptr, 0, nullptr},
    {9, "VelLowFade", 0, 0.0f, "Vel Fade Low", &s_int127, nullptr, 0, nullptr},
    {10, "VelHigh", 0, 1.0f, "Vel Range High", &s_velocity, nullptr, 0, nullptr},
    {11, "VelHighFade", 0, 0.0f, "Vel Fade High", &s_int127, nullptr, 0, nullptr},
    {12, "Mono", 0, 0.0f, "Mono", &s_offOn, nullptr, 0, nullptr},
    {13, "MonoMode", 0, 0.0f, "Mono Mode", &s_monoMode, nullptr, 0, nullptr},
    {14, "Legato", 0, 0.0f, "Legato", &s_offOn, "Don't retrigger voice when playing mono legato", 0, nullptr},
    {15, "KeyPoly", 0, 0.0f, "Key Poly", &s_keyPoly, "Limit simultaneous voices per key", 0, nullptr},
    {16, "MaxPoly", 0, 0.0f, "Max Poly", &s_maxPoly, "Limit total voices used by part", 0, nullptr},
    {17, "Priority", 0, 0.5f, "Priority", &s_priority, "Low priority voices are stolen first", 0, nullptr},
    {18, "UnisonVoices", 0, 0.0f, "Unison Voices", &s_unisonVoices, nullptr, 0, nullptr},
    {19, "UnisonDetune", 0, 0.5f, "Unison Detune", &s_unisonDetune, nullptr, 0, nullptr},
    {20, "UnisonPan", 0, 0.5f, "Unison Pan", &EffectTypes::percent, nullptr, 0, nullptr},
    {21, "DelaySync", 0, 0.0f, "Delay Sync", &s_onOff, "Sync note-on delay time to tempo", 0, nullptr},
    {22, "Delay", 0, 0.0f, "Delay", &s_envelopeTime, "Delay before voice starts playing", 0, nullptr},
    {23, "Octave", 0, 0.5f, "Octave", &s_octave, nullptr, 0, nullptr},
    {24, "Semitones", 0, 0.5f, "Semitones", &s_semitones, nullptr, 0, nullptr},
    {25, "Cents", 0, 0.5f, "Fine Tune", &s_cents, nullptr, 0, nullptr},
    {26, "PitchKeytrack", 0, 0.5f, "Keytrack", &s_pitchKeytrack, nullptr, 0, nullptr},
    {27, "PitchBend", 0, 1.0f, "Pitch Bend", &s_onOff, "Receive pitch bend (range specified in patch)", 0, nullptr},
    {28, "GlideMode", 0, 0.0f, "Glide Mode", &s_glideMode, nullptr, 0, nullptr},
    {29, "GlideTime", 0, 0.25f, "Glide Time", &s_envelopeTime, nullptr, 0, nullptr},
    {30, "FilterMode", 0, 0.0f, "Filter Mode", &s_filterMode, nullptr, 0, nullptr},
    {31, "Cutoff", 0, 1.0f, "Cutoff", &s_cutoff, nullptr, 0, nullptr},
    {32, "Resonance", 0, 0.0f, "Resonance", &EffectTypes::percent, nullptr, 0, nullptr},
    {33, "FilterKeytrack", 0, 0.5f, "Filter Keytrack", &s_filterKeytrack, nullptr, 0, nullptr},
    {34, "FilterRootKey", 0, 0.475f, "Filter Keytrack Root", &s_note, "Pivot point for filter keytracking", 0, nullptr},
    {35, "FilterVelSens", 0, 0.5f, "Filter Vel Sens", &s_bipolarPercent, nullptr, 0, nullptr},
    {36, "FilterEnvDepth", 0, 0.0f, "Filt Env Depth", &EffectTypes::percent, nullptr, 0, nullptr},
    {37, "FilterEnvInvert", 0, 0.0f, "Filt Env Invert", &s_onOff, nullptr, 0, nullptr},
    {38, "FiltEnvOn", 0, 1.0f, "Filt Env", &s_onOff, nullptr, 0, nullptr},
    {39, "FiltInitLevel", 0, 0.0f, "Filt Env Init Level", &s_level0, nullptr, 0, nullptr},
    {40, "FiltAttack", 0, 0.0f, "Filt Env Attack", &s_envelopeTime, nullptr, 0, nullptr},
    {41, "FiltAttackVel", 0, 0.5f, "Filt Env Attack Vel", &s_bipolarPercent, nullptr, 0, nullptr},
    {42, "FiltAttackCurve", 0, 0.25f, "Filt Env Attack Curve", &s_bipolarPercent, nullptr, 0, nullptr},
    {43, "FiltAttackLevel", 0, 1.0f, "Filt Env Attack Level", &s_level0, nullptr, 0, nullptr},
    {44, "FiltHold", 0, 0.0f, "Filt Env Hold", &s_envelopeTime, nullptr, 0, nullptr},
    {45, "FiltHoldVel", 0, 0.5f, "Filt Env Hold Vel", &s_bipolarPercent, nullptr, 0, nullptr},
    {46, "FiltHoldCurve", 0, 0.0f, "Filt Env Hold Curve", &s_bipolarPercent, nullptr, 0, nullptr},
    {47, "FiltHoldLevel", 0, 1.0f, "Filt Env Hold Level", &s_level0, nullptr, 0, nullptr},
    {48, "FiltDecay", 0, 0.5f, "Filt Env Decay", &s_envelopeTime, nullptr, 0, nullptr},
    {49, "FiltDecayVel", 0, 0.5f, "Filt Env Decay Vel", &s_bipolarPercent, nullptr, 0, nullptr},
    {50, "FiltDecayCurve", 0, 0.0f, "Filt Env Decay Curve", &s_bipolarPercent, nullptr, 0, nullptr},
    {51, "FiltSustain", 0, 0.0f, "Filt Env Sustain Level", &s_level0, nullptr, 0, nullptr},
    {52, "FiltSustainVel", 0, 0.5f, "Filt Env Sustain Vel", &s_bipolarPercent, nullptr, 0, nullptr},
    {53, "FiltRelease", 0, 0.25f, "Filt Env Release", &s_envelopeTime, nullptr, 0, nullptr},
    {54, "FiltReleaseVel", 0, 0.5f, "Filt Env Release Vel", &s_bipolarPercent, nullptr, 0, nullptr},
    {55, "FiltReleaseCurve", 0, 0.0f, "Filt Env Release Curve", &s_bipolarPercent, nullptr, 0, nullptr},
    {56, "FiltReleaseKey", 0, 0.5f, "Filt Env Release Key", &s_bipolarPercent, nullptr, 0, nullptr},
    {57, "FiltEnvKeytrack", 0, 0.5f, "Filt Env Keytrack", &s_bipolarPercent, nullptr, 0, nullptr},
    {58, "FiltVelSens", 0, 1.0f, "Filt Env Vel Sens", &s_velSens, nullptr, 0, nullptr},
    {59, "FiltVelCurve", 0, 0.4f, "Filt Env Vel Curve", &s_velCurve, nullptr, 0, nullptr},
    {60, "FiltSync", 0, 0.0f, "Filt Env Sync", &s_onOff, "Sync filter envelope times to tempo", 0, nullptr},
    {61, "Level", 0, 0.5f, "Level", &EffectTypes::level12, nullptr, 0, nullptr},
    {62, "Pan", 0, 0.5f, "Pan", &EffectTypes::pan, nullptr, 0, nullptr},
    {63, "AmpInitLevel", 0, 0.0f, "Init Level", &s_level0, nullptr, 0, nullptr},
    {64, "AmpAttack", 0, 0.0f, "Attack", &s_envelopeTime, nullptr, 0, nullptr},
    {65, "AmpAttackVel", 0, 0.5f, "Attack Vel", &s_bipolarPercent, nullptr, 0, nullptr},
    {66, "AmpAttackCurve", 0, 0.25f, "Attack Curve", &s_bipolarPercent, nullptr, 0, nullptr},
    {67, "AmpAttackLevel", 0, 1.0f, "Attack Level", &s_level0, nullptr, 0, nullptr},
    {68, "AmpHold", 0, 0.0f, "Hold", &s_envelopeTime, nullptr, 0, nullptr},
    {69, "AmpHoldVel", 0, 0.5f, "Hold Vel", &s_bipolarPercent, nullptr, 0, nullptr},
    {70, "AmpHoldCurve", 0, 0.0f, "Hold Curve", &s_bipolarPercent, nullptr, 0, nullptr},
    {71, "AmpHoldLevel", 0, 1.0f, "Hold Level", &s_level0, nullptr, 0, nullptr},
    {72, "AmpDecay", 0, 0.5f, "Decay", &s_envelopeTime, nullptr, 0, nullptr},
    {73, "AmpDecayVel", 0, 0.5f, "Decay Vel", &s_bipolarPercent, nullptr, 0, nullptr},
    {74, "AmpDecayCurve", 0, 0.0f, "Decay Curve", &s_bipolarPercent, nullptr, 0, nullptr},
    {75, "AmpSustain", 0, 1.0f, "Sustain Level", &s_level0, nullptr, 0, nullptr},
    {76, "AmpSustainVel", 0, 0.5f, "Sustain Vel", &s_bipolarPercent, nullptr, 0, nullptr},
    {77, "AmpRelease", 0, 0.158f, "Release", &s_envelopeTime, nullptr, 0, nullptr},
    {78, "AmpReleaseVel", 0, 0.5f, "Release Vel", &s_bipolarPercent, nullptr, 0, nullptr},
    {79, "AmpReleaseCurve", 0, 0.0f, "Release Curve", &s_bipolarPercent, nullptr, 0, nullptr},
    {80, "AmpReleaseKey", 0, 0.5f, "Release Key", &s_bipolarPercent, nullptr, 0, nullptr},
    {81, "AmpEnvKeytrack", 0, 0.5f, "Amp Env Keytrack", &s_bipolarPercent, nullptr, 0, nullptr},
    {82, "AmpVelSens", 0, 0.5f, "Vel Sens", &s_velSens, nullptr, 0, nullptr},
    {83, "AmpVelCurve", 0, 0.4f, "Vel Curve", &s_velCurve, nullptr, 0, nullptr},
    {84, "AmpSync", 0, 0.0f, "Amp Env Tempo Sync", &s_onOff, "Sync amp envelope times to tempo", 0, nullptr},
    {85, "Redamper", 0, 0.0f, "Re-damper", &s_onOff, "Sustain pedal makes release use decay time", 0, nullptr},
    {86, "Overlap", 0, 0.0f, "Voice Mute Fadeout", &s_overlap, "Fade-out time when a voice is stolen or muted", 0,
     nullptr},
    {87, "OneShot", 0, 0.0f, "One-Shot", &s_onOff, "Bypass Amp Env Sustain and Release phases", 0, nullptr},
    {88, "OneShotAbove", 0, 0.0f, "One-Shot Above", &s_note, "One-shot mode works above specified key", 0, nullptr},
    {89, "Mod3On", 0, 1.0f, "LFO3 On", &s_onOff, nullptr, 0, nullptr},
    {90, "Mod3Mode", 0, 0.0f, "LFO3 Mode", &s_lfoMode, nullptr, 0, nullptr},
    {91, "Mod3Sync", 0, 0.0f, "LFO3 Sync", &s_onOff, nullptr, 0, nullptr},
    {92, "Mod3Rate", 0, 0.5f, "LFO3 Rate", &s_lfoRate, nullptr, 0, nullptr},
    {93, "Mod3Trig", 0, 0.0f, "LFO3 Key Trig", &s_lfoTrigger, nullptr, 0, nullptr},
    {94, "Mod3Delay", 0, 0.0f, "LFO3 Delay", &s_lfoTime, nullptr, 0, nullptr},
    {95, "Mod3Fade", 0, 0.0f, "LFO3 Fade", &s_lfoTime, nullptr, 0, nullptr},
    {96, "Mod3RandomRate", 0, 0.0f, "LFO3 Random Rate", &EffectTypes::percent, nullptr, 0, nullptr},
    {97, "Mod3RandomDepth", 0, 0.0f, "LFO3 Random Depth", &s_randomDepth, nullptr, 0, nullptr},
    {98, "Mod3RandomStart", 0, 0.0f, "LFO3 Random Start", &EffectTypes::percent, nullptr, 0, nullptr},
    {99, "Mod4On", 0, 1.0f, "LFO4 On", &s_onOff, nullptr, 0, nullptr},
    {100, "Mod4Mode", 0, 0.0f, "LFO4 Mode", &s_lfoMode, nullptr, 0, nullptr},
    {101, "Mod4Sync", 0, 0.0f, "LFO4 Sync", &s_onOff, nullptr, 0, nullptr},
    {102, "Mod4Rate", 0, 0.5f, "LFO4 Rate", &s_lfoRate, nullptr, 0, nullptr},
    {103, "Mod4Trig", 0, 0.0f, "LFO4 Key Trig", &s_lfoTrigger, nullptr, 0, nullptr},
    {104, "Mod4Delay", 0, 0.0f, "LFO4 Delay", &s_lfoTime, nullptr, 0, nullptr},
    {105, "Mod4Fade", 0, 0.0f, "LFO4 Fade", &s_lfoTime, nullptr, 0, nullptr},
    {106, "Mod4RandomRate", 0, 0.0f, "LFO4 Random Rate", &EffectTypes::percent, nullptr, 0, nullptr},
    {107, "Mod4RandomDepth", 0, 0.0f, "LFO4 Random Depth", &s_randomDepth, nullptr, 0, nullptr},
    {108, "Mod4RandomStart", 0, 0.0f, "LFO4 Random Start", &EffectTypes::percent, nullptr, 0, nullptr},
    {109, "ModSource1", 0, 0.0f, "Source 1", &MatrixTypes::sources, nullptr, 0, nullptr},
    {110, "ModModifier1", 0, 0.0f, "Modifier 1", &MatrixTypes::modifiers, nullptr, 0, nullptr},
    {111, "ModAmount1", 0, 0.5f, "Amount 1", &MatrixTypes::percent, nullptr, 0, nullptr},
    {112, "ModDest1", 0, 0.0f, "Dest 1", &MatrixTypes::destinations, nullptr, 0, nullptr},
    {113, "ModDepth1", 0, 0.5f, "Depth 1", &MatrixTypes::percent, nullptr, 0, nullptr},
    {114, "ModSource2", 0, 0.0f, "Source 2", &MatrixTypes::sources, nullptr, 0, nullptr},
    {115, "ModModifier2", 0, 0.0f, "Modifier 2", &MatrixTypes::modifiers, nullptr, 0, nullptr},
    {116, "ModAmount2", 0, 0.5f, "Amount 2", &MatrixTypes::percent, nullptr, 0, nullptr},
    {117, "ModDest2", 0, 0.0f, "Dest 2", &MatrixTypes::destinations, nullptr, 0, nullptr},
    {118, "ModDepth2", 0, 0.5f, "Depth 2", &MatrixTypes::percent, nullptr, 0, nullptr},
    {119, "ModSource3", 0, 0.0f, "Source 3", &MatrixTypes::sources, nullptr, 0, nullptr},
    {120, "ModModifier3", 0, 0.0f, "Modifier 3", &MatrixTypes::modifiers, nullptr, 0, nullptr},
    {121, "ModAmount3", 0, 0.5f, "Amount 3", &MatrixTypes::percent, nullptr, 0, nullptr},
    {122, "ModDest3", 0, 0.0f, "Dest 3", &MatrixTypes::destinations, nullptr, 0, nullptr},
    {123, "ModDepth3", 0, 0.5f, "Depth 3", &MatrixTypes::percent, nullptr, 0, nullptr},
    {124, "ModSource4", 0, 0.0f, "Source 4", &MatrixTypes::sources, nullptr, 0, nullptr},
    {125, "ModModifier4", 0, 0.0f, "Modifier 4", &MatrixTypes::modifiers, nullptr, 0, nullptr},
    {126, "ModAmount4", 0, 0.5f, "Amount 4", &MatrixTypes::percent, nullptr, 0, nullptr},
    {127, "ModDest4", 0, 0.0f, "Dest 4", &MatrixTypes::destinations, nullptr, 0, nullptr},
    {128, "ModDepth4", 0, 0.5f, "Depth 4", &MatrixTypes::percent, nullptr, 0, nullptr},
    {129, "ModSource5", 0, 0.0f, "Source 5", &MatrixTypes::sources, nullptr, 0, nullptr},
    {130, "ModModifier5", 0, 0.0f, "Modifier 5", &MatrixTypes::modifiers, nullptr, 0, nullptr},
    {131, "ModAmount5", 0, 0.5f, "Amount 5", &MatrixTypes::percent, nullptr, 0, nullptr},
    {132, "ModDest5", 0, 0.0f, "Dest 5", &MatrixTypes::destinations, nullptr, 0, nullptr},
    {133, "ModDepth5", 0, 0.5f, "Depth 5", &MatrixTypes::percent, nullptr, 0, nullptr},
    {134, "ModSource6", 0, 0.0f, "Source 6", &MatrixTypes::sources, nullptr, 0, nullptr},
    {135, "ModModifier6", 0, 0.0f, "Modifier 6", &MatrixTypes::modifiers, nullptr, 0, nullptr},
    {136, "ModAmount6", 0, 0.5f, "Amount 6", &MatrixTypes::percent, nullptr, 0, nullptr},
    {137, "ModDest6", 0, 0.0f, "Dest 6", &MatrixTypes::destinations, nullptr, 0, nullptr},
    {138, "ModDepth6", 0, 0.5f, "Depth 6", &MatrixTypes::percent, nullptr, 0, nullptr},
    {139, "ModSource7", 0, 0.0f, "Source 7", &MatrixTypes::sources, nullptr, 0, nullptr},
    {140, "ModModifier7", 0, 0.0f, "Modifier 7", &MatrixTypes::modifiers, nullptr, 0, nullptr},
    {141, "ModAmount7", 0, 0.5f, "Amount 7", &MatrixTypes::percent, nullptr, 0, nullptr},
    {142, "ModDest7", 0, 0.0f, "Dest 7", &MatrixTypes::destinations, nullptr, 0, nullptr},
    {143, "ModDepth7", 0, 0.5f, "Depth 7", &MatrixTypes::percent, nullptr, 0, nullptr},
    {144, "ModSource8", 0, 0.0f, "Source 8", &MatrixTypes::sources, nullptr, 0, nullptr},
    {145, "ModModifier8", 0, 0.0f, "Modifier 8", &MatrixTypes::modifiers, nullptr, 0, nullptr},
    {146, "ModAmount8", 0, 0.5f, "Amount 8", &MatrixTypes::percent, nullptr, 0, nullptr},
    {147, "ModDest8", 0, 0.0f, "Dest 8", &MatrixTypes::destinations, nullptr, 0, nullptr},
    {148, "ModDepth8", 0, 0.5f, "Depth 8", &MatrixTypes::percent, nullptr, 0, nullptr},
    {149, "ModSource9", 0, 0.0f, "Source 9", &MatrixTypes::sources, nullptr, 0, nullptr},
    {150, "ModModifier9", 0, 0.0f, "Modifier 9", &MatrixTypes::modifiers, nullptr, 0, nullptr},
    {151, "ModAmount9", 0, 0.5f, "Amount 9", &MatrixTypes::percent, nullptr, 0, nullptr},
    {152, "ModDest9", 0, 0.0f, "Dest 9", &MatrixTypes::destinations, nullptr, 0, nullptr},
    {153, "ModDepth9", 0, 0.5f, "Depth 9", &MatrixTypes::percent, nullptr, 0, nullptr},
    {154, "ModSource10", 0, 0.0f, "Source 10", &MatrixTypes::sources, nullptr, 0, nullptr},
    {155, "ModModifier10", 0, 0.0f, "Modifier 10", &MatrixTypes::modifiers, nullptr, 0, nullptr},
    {156, "ModAmount10", 0, 0.5f, "Amount 10", &MatrixTypes::percent, nullptr, 0, nullptr},
    {157, "ModDest10", 0, 0.0f, "Dest 10", &MatrixTypes::destinations, nullptr, 0, nullptr},
    {158, "ModDepth10", 0, 0.5f, "Depth 10", &MatrixTypes::percent, nullptr, 0, nullptr},
    {159, "ModSource11", 0, 0.0f, "Source 11", &MatrixTypes::sources, nullptr, 0, nullptr},
    {160, "ModModifier11", 0, 0.0f, "Modifier 11", &MatrixTypes::modifiers, nullptr, 0, nullptr},
    {161, "ModAmount11", 0, 0.5f, "Amount 11", &MatrixTypes::percent, nullptr, 0, nullptr},
    {162, "ModDest11", 0, 0.0f, "Dest 11", &MatrixTypes::destinations, nullptr, 0, nullptr},
    {163, "ModDepth11", 0, 0.5f, "Depth 11", &MatrixTypes::percent, nullptr, 0, nullptr},
    {164, "ModSource12", 0, 0.0f, "Source 12", &MatrixTypes::sources, nullptr, 0, nullptr},
    {165, "ModModifier12", 0, 0.0f, "Modifier 12", &MatrixTypes::modifiers, nullptr, 0, nullptr},
    {166, "ModAmount12", 0, 0.5f, "Amount 12", &MatrixTypes::percent, nullptr, 0, nullptr},
    {167, "ModDest12", 0, 0.0f, "Dest 12", &MatrixTypes::destinations, nullptr, 0, nullptr},
    {168, "ModDepth12", 0, 0.5f, "Depth 12", &MatrixTypes::percent, nullptr, 0, nullptr},
    {169, "ModSource13", 0, 0.0f, "Source 13", &MatrixTypes::sources, nullptr, 0, nullptr},
    {170, "ModModifier13", 0, 0.0f, "Modifier 13", &MatrixTypes::modifiers, nullptr, 0, nullptr},
    {171, "ModAmount13", 0, 0.5f, "Amount 13", &MatrixTypes::percent, nullptr, 0, nullptr},
    {172, "ModDest13", 0, 0.0f, "Dest 13", &MatrixTypes::destinations, nullptr, 0, nullptr},
    {173, "ModDepth13", 0, 0.5f, "Depth 13", &MatrixTypes::percent, nullptr, 0, nullptr},
    {174, "ModSource14", 0, 0.0f, "Source 14", &MatrixTypes::sources, nullptr, 0, nullptr},
    {175, "ModModifier14", 0, 0.0f, "Modifier 14", &MatrixTypes::modifiers, nullptr, 0, nullptr},
    {176, "ModAmount14", 0, 0.5f, "Amount 14", &MatrixTypes::percent, nullptr, 0, nullptr},
    {177, "ModDest14", 0, 0.0f, "Dest 14", &MatrixTypes::destinations, nullptr, 0, nullptr},
    {178, "ModDepth14", 0, 0.5f, "Depth 14", &MatrixTypes::percent, nullptr, 0, nullptr},
    {179, "ModSource15", 0, 0.0f, "Source 15", &MatrixTypes::sources, nullptr, 0, nullptr},
    {180, "ModModifier15", 0, 0.0f, "Modifier 15", &MatrixTypes::modifiers, nullptr, 0, nullptr},
    {181, "ModAmount15", 0, 0.5f, "Amount 15", &MatrixTypes::percent, nullptr, 0, nullptr},
    {182, "ModDest15", 0, 0.0f, "Dest 15", &MatrixTypes::destinations, nullptr, 0, nullptr},
    {183, "ModDepth15", 0, 0.5f, "Depth 15", &MatrixTypes::percent, nullptr, 0, nullptr},
    {184, "ModSource16", 0, 0.0f, "Source 16", &MatrixTypes::sources, nullptr, 0, nullptr},
    {185, "ModModifier16", 0, 0.0f, "Modifier 16", &MatrixTypes::modifiers, nullptr, 0, nullptr},
    {186, "ModAmount16", 0, 0.5f, "Amount 16", &MatrixTypes::percent, nullptr, 0, nullptr},
    {187, "ModDest16", 0, 0.0f, "Dest 16", &MatrixTypes::destinations, nullptr, 0, nullptr},
    {188, "ModDepth16", 0, 0.5f, "Depth 16", &MatrixTypes::percent, nullptr, 0, nullptr},
    {189, "Mod3Name", vesk::fourCC("text"), 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {190, "Mod3Data", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {191, "Mod4Name", vesk::fourCC("text"), 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {192, "Mod4Data", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {193, "FiltEnvName", vesk::fourCC("text"), 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {194, "AmpEnvName", vesk::fourCC("text"), 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

} // namespace Vesk::Z6
