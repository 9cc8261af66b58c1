/*
 * Defines the patch's parameters as one constant table whose row number is the parameter index,
 * together with the value types that describe and print their values. Short macros build single
 * rows, two larger ones build the repeated LFO and send groups, and a compile-time check ties each
 * row to its position. Other code gets the table as a plain pointer, and some of the value types
 * by reference through PatchValueTypes, so that both sides share the same objects.
 */
#include "engine/core/patch/PatchParameters.h"

#include "engine/core/modules/EngineValueTypes.h"
#include "engine/core/patch/Z6SendAndOutput.h"
#include "framework/FourCC.h"

#include <cstdio>

namespace Vesk::Z6 {

namespace {

// ---- Value types ----------------------------------------------------------------------

const vqParameterTypeOnOff s_onOff;
// The table stores only the addresses of these objects. Addresses of objects with static storage
// are constants, which is what lets the table be constexpr; a plain local object could not be used
// there.
const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
// Serves the LFO Depth rows and also goes out through depthPlain and knobBipolar, so a change of
// range or format reaches all of these users.
const vqParameterTypeFloat s_bipolar("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeFloat s_twoHundred("%.0f", "%", 0.0f, 200.0f);
// No table row points to this type; it is reached through depthBipolar alone.
const vqParameterTypeBiPercent s_biPercent("%+.1f", "%", -100.0f, 100.0f);
const vqParameterTypeInt s_octave("%+d", "oct", -4, 8, 1);
const vqParameterTypeInt s_semitones("%+d", "semi", -12, 24, 12);
const vqParameterTypeFloat s_cents("%+.1f", "cents", -100.0f, 100.0f);
const vqParameterTypedB s_dB12("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const vqParameterTypedB s_dB6("%+.1f", "dB", -100.0f, 6.0f, "-Inf");
const vqParameterTypePan s_pan("LCR", "", 200.0f);
// The format takes a string and then an integer, unlike the one-number formats nearby, so both
// placeholders must stay in this order.
const vqParameterTypeNote s_note("%s%d", "", 0, 127, 10);
const vqParameterTypeInt s_velocity("%d", "", 1, 126, 10);
const vqParameterTypeInt s_fade("%d", "", 0, 127, 10);
const vqParameterTypeOff123 s_midiChannel("OMNI", "", 0, 16, 1);
const vqParameterTypeString s_midiBus("A|B|C|D|E|F|G|H|FX");
const vqParameterTypeInt s_bendRange("%d", "", 0, 24, 12);
// The 25 choices run in semitone order, so the offset is the choice's position minus 12: position
// 0 is -12, position 12 is 0 and position 24 is +12. The literals are joined by the compiler, so
// each piece but the last must end in a bar, or two choices would merge into one.
const vqParameterTypeString s_liveTranspose(
    "-12  (C)|-11  (C#)|-10  (D)|-9  (D#)|-8  (E#)|-7  (F)|-6  (F#)|-5  (G)|-4  (G#)|-3  (A)|-2  (A#)|-1  (B)|"
    "0  (C)|+1  (C#)|+2  (D)|+3  (D#)|+4  (E#)|+5  (F)|+6  (F#)|+7  (G)|+8  (G#)|+9  (A)|+10  (A#)|+11  (B)|"
    "+12  (C)");
const vqParameterTypeOff123 s_maxPoly("Any", "", 0, 256, 10);
const vqParameterTypeString s_priority("Low|Normal|High");
const vqParameterTypeString s_monoMode("-|Poly|Mono");
const vqParameterTypeString s_glideMode("-|Off|Legato|On");
const vqParameterTypePower s_glideTime("%.0f", "%", 0.0f, 1000.0f, 3.32193f);
const vqParameterTypeString s_lfoDest("-|Pitch|Cutoff|Reso|Amp|Pan");
const vqParameterTypeInt s_masterTranspose("%+d", "semi", -24, 48, 12);
const vqParameterTypeInt s_keyswitch("%+d", "", -1, 32, 10);
const vqParameterTypeString s_knobDisplay("Value|Percent|Bipolar");
const vqParameterTypeInt s_muteGroupPoly("%d", "", 1, 31, 10);
const vqParameterTypeString s_automationChannel("-|A|B|C|D|E|F|G|H|I|J|K|L|M|N|O|P");
const vqParameterTypeString s_uiGroup("A|B|C|D|E|F|G|H");
const vqParameterTypeString s_auxEffect("-|Master|Send 1|Send 2|Send 3|Send 4");
// Multiple has to stay last: the Filter Mode row defaults to 1.0, the top of the stored range.
const vqParameterTypeString
    s_filterMode("OFF|LP24|LP12|LP6|BP24|BP12|HP24|HP12|HQ LP24|HQ LP18|HQ LP12|HQ LP6|HQ BP24|HQ BP12|HQ HP24|HQ HP18|"
                 "HQ HP12|HQ HP6|HQ BR24|HQ BR12|ECO LP6|Multiple");
const vqParameterTypeModSourceMix s_sourceMix("%.2f", "", 0.0f, 100.0f);
// Shared with the synthesizers' common table.
const vqParameterTypeString s_outputBus(
    "None|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|Out 12|Out 13|Out 14|Out 15|Out 16|"
    "Out 17|Out 18|Out 19|Out 20|Out 21|Out 22|Out 23|Out 24|Out 25|Out 26|Out 27|Out 28|Out 29|Out 30|Out 31|"
    "Out 32");
const vqParameterTypeLin_dB s_sendLevel("%+.1f", "dB", -100.0f, 0.0f);
const vqParameterTypeString s_lfoMode("Ramp|Step");
// The same class serves rates and times. This range starts above 0, while s_lfoTime starts at 0 so
// that a delay or fade can be left out.
const vqParameterTypeLfoRate s_lfoRate(0.01f, 20.0f, "Hz");
const vqParameterTypeString s_tempoDivision("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16");
const vqParameterTypeLfoRate s_lfoTime(0.0f, 10.0f, "s");
const vqParameterTypeString s_lfoTrigger("Off|1st|On");

constexpr int32_t kText = vesk::fourCC("text");
constexpr int32_t kFixed = vqParameterInfo::NotAutomatable | vqParameterInfo::Setting; // kind 3

// An ordinary parameter: no tag and no flags. The arguments put the default before the display
// text's field order, so here the display name comes third and the default fourth, the reverse of
// the record.
#define P(i, name, display, def, type) \
    { \
        i, name, 0, def, display, type, nullptr, 0, nullptr \
    }
// As P, but with kFixed in the flags; used for the output, the MIDI channel and bus, and the key
// and velocity ranges with their fades.
#define PK(i, name, display, def, type) \
    { \
        i, name, 0, def, display, type, nullptr, kFixed, nullptr \
    }
// A text row is marked by its tag and has neither display name nor value type, so code that walks
// the table must expect null in both.
#define PT(i, name) \
    { \
        i, name, kText, 0.0f, nullptr, nullptr, nullptr, 0, nullptr \
    }
// Like PT without the tag: a data row can be told from a P row only by its null display name and
// type.
#define PD(i, name) \
    { \
        i, name, 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr \
    }

// Expands to 13 rows, base to base + 12, so the group at 47 ends at 59 and the one at 60 ends at
// 72, just before Master Volume at 73. The number is pasted in as text, giving names such as
// Mod1Rate. P is expanded only where the group is used, so it must stay defined until the table is
// complete. Only the default rate and destination differ between the two LFOs.
#define LFO(base, n, rate, dest) \
    P(base + 0, "Mod" #n "On", "LFO" #n " On", 1.0f, &s_onOff), \
        P(base + 1, "Mod" #n "Mode", "LFO" #n " Mode", 0.0f, &s_lfoMode), \
        P(base + 2, "Mod" #n "Sync", "LFO" #n " Sync", 0.0f, &s_onOff), \
        P(base + 3, "Mod" #n "Rate", "LFO" #n " Rate", rate, &s_lfoRate), \
        P(base + 4, "Mod" #n "Trig", "LFO" #n " Key Trig", 0.0f, &s_lfoTrigger), \
        P(base + 5, "Mod" #n "Delay", "LFO" #n " Delay", 0.0f, &s_lfoTime), \
        P(base + 6, "Mod" #n "Fade", "LFO" #n " Fade", 0.0f, &s_lfoTime), \
        P(base + 7, "Mod" #n "RandomRate", "LFO" #n " Random Rate", 0.0f, &s_percent), \
        P(base + 8, "Mod" #n "RandomDepth", "LFO" #n " Random Depth", 0.0f, &s_twoHundred), \
        P(base + 9, "Mod" #n "RandomStart", "LFO" #n " Random Start", 0.0f, &s_percent), \
        P(base + 10, "Mod" #n "Source", "LFO" #n " Source Mix", 0.5f, &s_sourceMix), \
        P(base + 11, "Mod" #n "Dest", "LFO" #n " Dest", dest, &s_lfoDest), \
        P(base + 12, "Mod" #n "Depth", "LFO" #n " Depth", 0.5f, &s_bipolar)

// Takes three indices per send, hence the bases 6, 9, 12 and 15; the next free index is 18.
#define SEND(base, n) \
    P(base + 0, "Send" #n "On", "Send " #n, 1.0f, &s_onOff), \
        P(base + 1, "Send" #n "Pre", "Send " #n " Pre", 0.0f, &s_onOff), \
        P(base + 2, "Send" #n "Level", "Send " #n " Level", 0.0f, &s_sendLevel)

constexpr vqParameterInfo kTable[PatchParam::Count] = {
    P(0, "Mute", "Mute", 0.0f, &s_onOff),
    P(1, "Solo", "Solo", 0.0f, &s_onOff),
    P(2, "LevelTrim", "Level Trim", 0.5f, &s_dB12),
    P(3, "Level", "Level", 0.7072f, &s_dB6),
    P(4, "Pan", "Pan", 0.5f, &s_pan),
    PK(5, "OutputBus", "Output", 0.03f, &s_outputBus),
    SEND(6, 1),
    SEND(9, 2),
    SEND(12, 3),
    SEND(15, 4),
    P(18, "PartSends", "Enable Part Sends", 1.0f, &s_onOff),
    P(19, "PartOutputs", "Enable Part Outputs", 1.0f, &s_onOff),
    PK(20, "MidiChannel", "MIDI Channel", 0.0f, &s_midiChannel),
    PK(21, "MidiBus", "MIDI Bus", 0.0f, &s_midiBus),
    P(22, "Octave", "Octave", 0.5f, &s_octave),
    P(23, "Transpose", "Semitones", 0.5f, &s_semitones),
    P(24, "LiveTranspose", "Semitones", 0.5f, &s_liveTranspose),
    P(25, "FineTune", "Fine Tune", 0.5f, &s_cents),
    P(26, "BendRangeUp", "Pitch Bend Up", 0.1f, &s_bendRange),
    P(27, "BendRangeDown", "Pitch Bend Down", 0.1f, &s_bendRange),
    PK(28, "KeyLow", "Key Range Low", 0.0f, &s_note),
    PK(29, "KeyLowFade", "Key Fade Low", 0.0f, &s_fade),
    PK(30, "KeyHigh", "Key Range High", 1.0f, &s_note),
    PK(31, "KeyHighFade", "Key Fade High", 0.0f, &s_fade),
    PK(32, "VelLow", "Vel Range Low", 0.0f, &s_velocity),
    PK(33, "VelLowFade", "Vel Fade Low", 0.0f, &s_fade),
    PK(34, "VelHigh", "Vel Range High", 1.0f, &s_velocity),
    PK(35, "VelHighFade", "Vel Fade High", 0.0f, &s_fade),
    P(36, "MonoMode", "Mono/Poly Mode", 0.0f, &s_monoMode),
    P(37, "GlideMode", "Glide Mode", 0.0f, &s_glideMode),
    P(38, "GlideTime", "Glide Time", 0.5f, &s_glideTime),
    P(39, "MaxPoly", "Max Polyphony", 0.125f, &s_maxPoly),
    P(40, "Priority", "Priority", 0.5f, &s_priority),
    P(41, "Edit1", "Smart Knob 1", 0.5f, &s_percent),
    P(42, "Edit2", "Smart Knob 2", 0.5f, &s_percent),
    P(43, "Edit3", "Smart Knob 3", 0.5f, &s_percent),
    P(44, "Edit4", "Smart Knob 4", 0.5f, &s_percent),
    P(45, "Edit5", "Smart Knob 5", 0.5f, &s_percent),
    P(46, "Edit6", "Smart Knob 6", 0.5f, &s_percent),
    LFO(47, 1, 0.8004f, 0.2f),
    LFO(60, 2, 0.5f, 0.4f),
    P(73, "MasterVolume", "Master Volume", 0.5f, &s_dB12),
    P(74, "MasterTranspose", "Master Transpose", 0.5f, &s_masterTranspose),
    P(75, "MasterFineTune", "Master Fine Tune", 0.5f, &s_cents),
    P(76, "AutomationChannel", "Automation Channel", 0.0f, &s_automationChannel),
    P(77, "SendAllCCsToParts", "Also Send Assigned CCs to Parts", 0.0f, &s_onOff),
    P(78, "KeyswitchStartNote", "Keyswitch Start Note", 0.1875f, &s_note),
    P(79, "KeyswitchMidiEnable", "Keyswitch MIDI Enable", 1.0f, &s_onOff),
    P(80, "CurrentKeyswitch", "Current Keyswitch", 0.0f, &s_keyswitch),
    P(81, "SoloSafe", "Solo Safe", 0.0f, &s_onOff),
    P(82, "AuxEffectPatch", "Patch Renders Aux FX", 0.0f, &s_auxEffect),
    P(83, "AuxMasterSend", "Master Send Level", 0.7072f, &s_dB6),
    P(84, "BypassAllFX", "Disable All Effects", 0.0f, &s_onOff),
    P(85, "Disabled", "Disable Patch MIDI Input", 0.0f, &s_onOff),
    PD(86, "SoloActive"),
    P(87, "Edit1Display", "Smart Knob 1 Display", 0.5f, &s_knobDisplay),
    P(88, "Edit2Display", "Smart Knob 2 Display", 0.5f, &s_knobDisplay),
    P(89, "Edit3Display", "Smart Knob 3 Display", 0.5f, &s_knobDisplay),
    P(90, "Edit4Display", "Smart Knob 4 Display", 0.5f, &s_knobDisplay),
    P(91, "Edit5Display", "Smart Knob 5 Display", 0.5f, &s_knobDisplay),
    P(92, "Edit6Display", "Smart Knob 6 Display", 0.5f, &s_knobDisplay),
    P(93, "MuteGroup1Poly", "Mute Group 1 Polyphony", 0.0f, &s_muteGroupPoly),
    P(94, "MuteGroup2Poly", "Mute Group 2 Polyphony", 0.0f, &s_muteGroupPoly),
    P(95, "MuteGroup3Poly", "Mute Group 3 Polyphony", 0.0f, &s_muteGroupPoly),
    P(96, "MuteGroup4Poly", "Mute Group 4 Polyphony", 0.0f, &s_muteGroupPoly),
    P(97, "MuteGroup5Poly", "Mute Group 5 Polyphony", 0.0f, &s_muteGroupPoly),
    P(98, "MuteGroup6Poly", "Mute Group 6 Polyphony", 0.0f, &s_muteGroupPoly),
    P(99, "MuteGroup7Poly", "Mute Group 7 Polyphony", 0.0f, &s_muteGroupPoly),
    P(100, "MuteGroup8Poly", "Mute Group 8 Polyphony", 0.0f, &s_muteGroupPoly),
    PT(101, "Mod1Name"),
    PD(102, "Mod1Data"),
    PT(103, "Mod2Name"),
    PD(104, "Mod2Data"),
    PT(105, "Comment"),
    PT(106, "Keywords"),
    PT(107, "Author"),
    PT(108, "Name"),
    PT(109, "MetaData"),
    PD(110, "LogoBitmap"),
    PT(111, "UiRef"),
    P(112, "UiGroup", "UI Group", 0.0f, &s_uiGroup),
    P(113, "SFFiltMode", "Filter Mode", 1.0f, &s_filterMode),
    P(114, "SFCutoff", "Cutoff", 0.5f, &s_percent),
    P(115, "SFReso", "Resonance", 0.5f, &s_percent),
    P(116, "SFFiltEnvDepth", "Filter Env Depth", 0.5f, &s_percent),
    P(117, "SFFiltAttack", "Filter Attack", 0.5f, &s_percent),
    P(118, "SFFiltHold", "Filter Hold", 0.5f, &s_percent),
    P(119, "SFFiltDecay", "Filter Decay", 0.5f, &s_percent),
    P(120, "SFFiltSustain", "Filter Sustain", 0.5f, &s_percent),
    P(121, "SFFiltRelease", "Filter Release", 0.5f, &s_percent),
    P(122, "SFAmpAttack", "Attack", 0.5f, &s_percent),
    P(123, "SFAmpHold", "Hold", 0.5f, &s_percent),
    P(124, "SFAmpDecay", "Decay", 0.5f, &s_percent),
    P(125, "SFAmpSustain", "Sustain", 0.5f, &s_percent),
    P(126, "SFAmpRelease", "Release", 0.5f, &s_percent),
    P(127, "SFAmpVel", "Vel Sens", 0.5f, &s_percent),
    PD(128, "SFPartParamTable"),
};

#undef P
#undef PK
#undef PT
#undef PD
#undef LFO
#undef SEND

// Runs at compile time, so code may index the table directly instead of searching it. If row 40
// were removed, index 41 would stand at position 40 and the build would stop.
constexpr bool indicesInOrder()
{
    for (int32_t i = 0; i < PatchParam::Count; ++i)
        if (kTable[i].index != i)
            return false;
    return true;
}
static_assert(indicesInOrder(), "every record sits at its own index");

} // namespace

// The pointer refers to static storage and must not be freed. No end marker follows the last row,
// so callers have to stop at PatchParam::Count.
const vqParameterInfo* patchParameterTable() { return kTable; }

namespace PatchValueTypes {
const vqParameterType& lfoRateHz() { return s_lfoRate; }
// The LFO Rate rows always point to the type in Hz; code that shows a rate as a note length has to
// take this one instead.
const vqParameterType& lfoRateSynced() { return s_tempoDivision; }
const vqParameterType& depthBipolar() { return s_biPercent; }
const vqParameterType& depthPlain() { return s_bipolar; }
// Returns the same object as depthPlain, so the two cannot be told apart by address.
const vqParameterType& knobBipolar() { return s_bipolar; }
const vqParameterType& outputBus() { return s_outputBus; }
} // namespace PatchValueTypes

void vqParameterTypeModSourceMix::formatValue(char* text, float value) const
{
    // Adding 0.5 before the cast rounds to the nearest percent for values from 0 up: 0.256 becomes
    // 26.1, then 26, and prints 74:26. Taking the first share as 100 minus the rounded second
    // keeps the sum at 100, which rounding each by itself would not ensure.
    const int a = static_cast<int>(value * 100.0f + 0.5f);
    std::snprintf(text, TextCapacity, "%d:%d", 100 - a, a);
}

// A ratio has no unit, but the terminator must still be written, or the caller would read whatever
// the buffer held before.
void vqParameterTypeModSourceMix::formatUnit(char* text, float) const { text[0] = 0; }

} // namespace Vesk::Z6
