/*
 * Adds four harmony voices to a stereo input. Each sample's mono mix goes into two rings that all
 * voices read; each voice then passes its own delay line, is panned and summed, runs through three
 * EQ bands in series and is mixed with the dry input. targetFrequency works out the pitch for a
 * voice from a scale, a fixed note or the chord last recognised by handleMidiEvent. The parameter
 * laws mostly store targets that process glides to. prepare must size the rings before it hands
 * their pointers to the voices, and settleInSilence ends all glides once the tail is over.
 */
#include "engine/loops/pitch/VocalHarmonizer.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/loops/pitch/AutoTune.h"
#include "engine/loops/pitch/PeriodFinder.h"
#include "engine/loops/pitch/PitchDetector.h"
#include "framework/ParameterType.h"
#include "engine/dsp/GlideStep.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_range("Very Low|Low|Mid|High|Very High");
// The list starts at A because pitch classes here count from A = 0, so a step is directly a class;
// C is 3.
const vqParameterTypeString s_key("A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
const vqParameterTypeString s_scale(
    "Major|Minor|Harm Min|Melo Min|Dorian|Phrygian|Lydian|Mixo|Locrian|Chromatic|Penta|Maj Triad|Min Triad|Root");
const vqParameterTypeExp s_smooth("%.0f", "ms", 5.0f, 200.0f);
const vqParameterTypeFloat s_reference("%.1f", "Hz", 420.0f, 460.0f);
const vqParameterTypeString s_mode("Scale|Chroma|Fixed|Triad|Root|Root+Scale");
const vqParameterTypeFloat s_formant("%.1f", "", -7.0f, 7.0f);
const vqParameterTypeFloat s_eqGain("%.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeFloat s_eqHigh("%.0f", "Hz", 1000.0f, 20000.0f);
const vqParameterTypeFloat s_eqMid("%.0f", "Hz", 200.0f, 4000.0f);
const vqParameterTypeFloat s_eqLow("%.0f", "Hz", 20.0f, 800.0f);

// A voice's note names: the list of its mode, which also reads a name of another mode's list
// as the value that shows it there, so a note can be typed before the mode that shows it.
class NoteNames : public vqParameterTypeString {
public:
    using vqParameterTypeString::vqParameterTypeString;
    float parseText(const char* text, float current) const override;
    bool names(const char* text) const;
};

// The order of the names matters: the note law turns a step into an offset by its position in the
// list.
const NoteNames s_noteScale("Oct+|7th+|6th+|5th+|4th+|3rd+|2nd+|Unison|7th-|6th-|5th-|4th-|3rd-|2nd-|Oct-");
const NoteNames s_noteChroma(
    "+24|+23|+22|+21|+20|+19|+18|+17|+16|+15|+14|+13|+12|+11|+10|+9|+8|+7|+6|+5|+4|+3|+2|+1|0|-1|-2|-3|-4|-5|-6|-7|"
    "-8|-9|-10|-11|-12|-13|-14|-15|-16|-17|-18|-19|-20|-21|-22|-23|-24");
const NoteNames s_noteFixed(
    "G#6|G6|F#6|F6|E6|D#6|D6|C#6|C6|B5|A#5|A5|G#5|G5|F#5|F5|E5|D#5|D5|C#5|C5|B4|A#4|A4|G#4|G4|F#4|F4|E4|D#4|D4|C#4|"
    "C4|B3|A#3|A3|G#3|G3|F#3|F3|E3|D#3|D3|C#3|C3|B2|A#2|A2|G#2|G2|F#2|F2|E2|D#2|D2|C#2|C2|B1|A#1|A1|G#1|G1");
const NoteNames s_noteTriad("Highest|Higher|High|Unison|Low|Lower|Lowest");
const NoteNames s_noteRoot(
    "+24|+23|+22|+21|+20|+19|+18|+17|+16|+15|+14|+13|+12|+11|+10|+9|+8|+7|+6|+5|+4|+3|+2|+1|0|-1|-2|-3|-4|-5|-6|-7-|"
    "-8|-9|-10|-11|-12|-13|-14|-15|-16|-17|-18|-19|-20|-21|-22|-23|-24");
// Per mode: the list the Note record shows (Root and Root+Scale share one).
const NoteNames* const kNoteTypes[VocalHarmonizer::kModeCount] = {&s_noteScale, &s_noteChroma, &s_noteFixed,
                                                                  &s_noteTriad, &s_noteRoot,   &s_noteRoot};

// The text is one of the names, case and surrounding blanks aside.
bool NoteNames::names(const char* text) const
{
    if (!text)
        return false;
    // Blanks are trimmed by moving the start and shortening the length, so the caller's text is
    // never written to.
    while (*text == ' ' || *text == '\t')
        ++text;
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t'))
        --length;
    int32_t count = 0;
    const char* const* list = getValueNames(&count);
    for (int32_t i = 0; list && i < count; ++i)
        if (std::strlen(list[i]) == length && strncasecmp(list[i], text, length) == 0)
            return true;
    return false;
}

// The voice's own list goes first, so a name found in several lists keeps its meaning in the
// current mode. Otherwise the first list in mode order that has the name parses it; text that no
// list knows falls back to the plain parser.
float NoteNames::parseText(const char* text, float current) const
{
    if (!names(text))
        for (const NoteNames* other : kNoteTypes)
            if (other != this && other->names(text))
                return other->vqParameterTypeString::parseText(text, current);
    return vqParameterTypeString::parseText(text, current);
}
const vqParameterTypeString s_delaySynced(
    "0|1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|5/8|3/4|7/8|4/4");
const vqParameterTypeSquared s_delayMs("%.1f", "ms", 0.0f, 1000.0f);

// Semitones for each step of the scale list, using the smaller size of each interval; targetOffset
// adds the semitone when the scale needs the larger one. The entries below unison are the upper
// ones an octave down: a 7th is 10 above and 10 - 12 = -2 below.
constexpr int8_t kScaleIntervals[15] = {12, 10, 8, 7, 5, 3, 1, 0, -2, -4, -5, -7, -9, -11, -12};
// Lengths in quarter notes, one for each of the 21 names in s_delaySynced: step 13 is 1/4 and
// gives 1.0, step 20 is 4/4 and gives 4.0.
constexpr float kDelayQuarters[21] = {0.0f,     0.0625f,   0.0833333f, 0.09375f, 0.125f,    0.166667f, 0.1875f,
                                      0.25f,    0.333333f, 0.375f,     0.5f,     0.666667f, 0.75f,     1.0f,
                                      1.33333f, 1.5f,      2.0f,       2.5f,     3.0f,      3.5f,      4.0f};

constexpr const char* kPan =
    "a balance: the far side takes 2 - 2p (or 2p) of the voice's gain, the near side all of it";

// One value per voice, all different. Each call of setup for a voice has to pass the same entry
// again.
constexpr float kModulationPeriods[VocalHarmonizer::kVoices] = {2.0f, 3.0f, 4.0f, 1.5f};

// The % operator keeps the sign of a negative number, so -1 must be lifted to 11 to stay a valid
// class.
int32_t wrap12(int32_t v) { return ((v % 12) + 12) % 12; }

} // namespace

const VocalHarmonizer::Parameters& VocalHarmonizer::parameters()
{
    using M = VocalHarmonizer;
    // Serves the On, Vol and Pan groups alike: the remainder is the voice only while each group
    // holds four consecutive indices and starts a multiple of four after On1.
    constexpr auto gains = [](M& m, int32_t index, float) { m.deriveGains((index - On1) % kVoices); };
    constexpr auto on = [](M&, float x) { return x > 0.5f ? 1.0f : 0.0f; };
    constexpr auto mode = [](M& m, int32_t index, float x) {
        const int32_t v = index - Mode1;
        m.m_mode[v] = std::clamp(s_mode.toStep(x), 0, kModeCount - 1);
        // The same note value means another offset in another mode, so the note law runs again,
        // after m_mode has been set.
        m.apply(Note1 + v);
    };
    constexpr auto note = [](M& m, int32_t index, float x) {
        const int32_t v = index - Note1;
        // The step is read from the list of the current mode, so m_mode must be up to date before
        // this runs.
        const int32_t k = kNoteTypes[m.m_mode[v]]->toStep(x);
        switch (m.m_mode[v]) {
        case ScaleMode: m.m_noteOffset[v] = kScaleIntervals[std::clamp(k, 0, 14)]; break;
        // Step 23 is A4 and gives 36, which targetOffset turns into the reference pitch itself.
        case Fixed: m.m_noteOffset[v] = 59 - k; break;
        case Triad:
            // Counts chord notes, not semitones: Highest is 3, Unison 0 and Lowest -3.
            m.m_noteOffset[v] = 3 - k;
            m.m_correction[v] = static_cast<float>(m.m_noteOffset[v]);
            break;
        // In the root modes step 24, shown as 0, gives 12, and targetOffset takes those 12 off
        // again.
        default: m.m_noteOffset[v] = 36 - k; break;
        }
    };
    // The step of the list the voice's mode shows.
    constexpr auto noteStep = [](M& m, int32_t index, float x) {
        return static_cast<float>(kNoteTypes[m.m_mode[index - Note1]]->toStep(x));
    };
    constexpr auto volume = [](M&, float x) { return gainInDecibels(x * x); };
    constexpr auto formant = [](M& m, int32_t index, float x) {
        // The factor is a frequency ratio: 7 semitones give about 1.5, 0 gives 1.
        m.m_voices[index - Formant1].stepFactor = std::pow(1.05946314f, s_formant.toDisplayValue(x));
    };
    constexpr auto delay = [](M& m, int32_t index, float) { m.deriveDelay(index - Delay1); };
    // Synced, the step of the note lengths; else the milliseconds of the delay in samples.
    constexpr auto delayShown = [](M& m, int32_t index, float x) {
        if (m.m_sync)
            return static_cast<float>(std::min(20, static_cast<int32_t>(20.0f * x + 0.5f)));
        const float longest = static_cast<float>(std::max(m.m_delay[index - Delay1].line.length - 1, 0));
        return std::min(x * x * m.sampleRate, longest) / m.sampleRate * 1000.0f;
    };
    constexpr auto eqGain = [](M& m, int32_t index, float x) {
        // EQHigh, EQMid and EQLow lie two indices apart with their frequencies between them, so
        // halving the distance gives bands 0, 1 and 2. Decibels become a linear gain: 6 dB is
        // about 2.
        m.m_bands[(index - EQHigh) / 2].gainTarget = std::pow(10.0f, s_eqGain.toDisplayValue(x) / 20.0f);
    };
    static constexpr Parameters kList{
        Param(Range, "Range", "Voice Range", &s_range, 0.5f)
            .law([](M& m, float x) {
                m.m_rangeIndex = s_range.toStep(x);
                // Only marked here; process passes the range to the voices at the start of the
                // block.
                m.m_rangeChanged = true;
            })
            .appliedThrough(&s_range),
        Param(Key, "Key", "Key", &s_key, 0.64f)
            .law([](M& m, float x) { m.m_key = std::clamp(s_key.toStep(x), 0, 11); })
            .appliedThrough(&s_key),
        Param(Scale, "Scale", "Scale", &s_scale, 0.08f)
            .law([](M& m, float x) { m.m_scale = std::clamp(s_scale.toStep(x), 0, AutoTune::kScaleCount - 1); })
            .appliedThrough(&s_scale),
        Param(TimeHumanize, "TimeHumanize", "Timing Humanize", &EffectTypes::percent, 0.4f)
            .law([](M& m, float x) {
                for (AutoTuneVoice& v : m.m_voices)
                    v.delayDepth = x;
            })
            .applied([](M&, float x) { return 100.0f * x; }), // of the voices' largest timing wobble
        Param(TuneHumanize, "TuneHumanize", "Tuning Humanize", &EffectTypes::percent, 0.2f)
            .law([](M& m, float x) {
                for (AutoTuneVoice& v : m.m_voices)
                    v.pitchDepth = x * 0.04f;
            })
            .ownCurve("the voices' pitch wobble, +-0.04 x of their frequency: about +-0.68 semitones at 100 %"),
        // The correction glides from the smoothing time to a longer one as a note is held.
        Param(Smooth, "Smooth", "Smooth", &s_smooth, 0.5f)
            .law([](M& m, float x) {
                const float t = s_smooth.toDisplayValue(x);
                m.m_smoothStart = t;
                // The end time joins up at the limits: 5 ms stays 5, 10 ms becomes 30, 20 ms
                // becomes 80, and from 80 ms upwards start and end are equal.
                m.m_smoothEnd = t < 5.0f ? t : t < 20.0f ? (t - 4.0f) * 5.0f : std::max(t, 80.0f);
            })
            .appliedThrough(&s_smooth),
        Param(Reference, "Reference", "Reference", &s_reference, 0.5f)
            .law([](M& m, float x) { m.m_reference = s_reference.toDisplayValue(x); })
            .appliedThrough(&s_reference),
        Param(Sync, "Sync", "Delay Sync", &EffectTypes::onOff, 1.0f)
            .law([](M& m, float x) {
                m.m_sync = x > 0.5f;
                // The same delay value is a note length when synced and a time when not, so all
                // four delays have to be worked out again.
                for (int32_t v = 0; v < kVoices; ++v)
                    m.deriveDelay(v);
            })
            .applied(on),
        Param(RootOctSplit, "RootOctSplit", "Root Mode Split", &s_key, 0.64f)
            .law([](M& m, float x) { m.m_split = std::clamp(s_key.toStep(x), 0, 11); })
            .appliedThrough(&s_key),
        Param(LeadVol, "LeadVol", "LeadVol", &EffectTypes::level0, 1.0f)
            .law([](M& m, float x) { m.m_leadTarget = x * x; })
            .applied(volume),
        Param(HarmVol, "HarmVol", "HarmVol", &EffectTypes::level0, 0.7f)
            .law([](M& m, float x) { m.m_harmTarget = x * x; })
            .applied(volume),
        Param(On1, "On1", "On 1", &EffectTypes::onOff, 1.0f).law(gains).applied(on),
        Param("On2", "On 2", &EffectTypes::onOff, 1.0f).law(gains).applied(on),
        Param("On3", "On 3", &EffectTypes::onOff, 1.0f).law(gains).applied(on),
        Param("On4", "On 4", &EffectTypes::onOff, 1.0f).law(gains).applied(on),
        Param(Mode1, "Mode1", "Mode 1", &s_mode, 0.0f).law(mode).appliedThrough(&s_mode),
        Param("Mode2", "Mode 2", &s_mode, 0.0f).law(mode).appliedThrough(&s_mode),
        Param("Mode3", "Mode 3", &s_mode, 0.0f).law(mode).appliedThrough(&s_mode),
        Param("Mode4", "Mode 4", &s_mode, 0.0f).law(mode).appliedThrough(&s_mode),
        Param(Note1, "Note1", "Note 1", &s_noteScale, 0.36f).law(note).applied(noteStep),
        Param("Note2", "Note 2", &s_noteScale, 0.36f).law(note).applied(noteStep),
        Param("Note3", "Note 3", &s_noteScale, 0.72f).law(note).applied(noteStep),
        Param("Note4", "Note 4", &s_noteScale, 0.72f).law(note).applied(noteStep),
        Param(Vol1, "Vol1", "Vol 1", &EffectTypes::level0, 1.0f).law(gains).applied(volume),
        Param("Vol2", "Vol 2", &EffectTypes::level0, 1.0f).law(gains).applied(volume),
        Param("Vol3", "Vol 3", &EffectTypes::level0, 1.0f).law(gains).applied(volume),
        Param("Vol4", "Vol 4", &EffectTypes::level0, 1.0f).law(gains).applied(volume),
        Param(Pan1, "Pan1", "Pan 1", &EffectTypes::pan, 0.0f).law(gains).ownCurve(kPan),
        Param("Pan2", "Pan 2", &EffectTypes::pan, 1.0f).law(gains).ownCurve(kPan),
        Param("Pan3", "Pan 3", &EffectTypes::pan, 0.0f).law(gains).ownCurve(kPan),
        Param("Pan4", "Pan 4", &EffectTypes::pan, 1.0f).law(gains).ownCurve(kPan),
        Param(Formant1, "Formant1", "Formant 1", &s_formant, 0.5f).law(formant).appliedThrough(&s_formant),
        Param("Formant2", "Formant 2", &s_formant, 0.5f).law(formant).appliedThrough(&s_formant),
        Param("Formant3", "Formant 3", &s_formant, 0.5f).law(formant).appliedThrough(&s_formant),
        Param("Formant4", "Formant 4", &s_formant, 0.5f).law(formant).appliedThrough(&s_formant),
        Param(Delay1, "Delay1", "Delay 1", &s_delaySynced, 0.0f).law(delay).applied(delayShown),
        Param("Delay2", "Delay 2", &s_delaySynced, 0.0f).law(delay).applied(delayShown),
        Param("Delay3", "Delay 3", &s_delaySynced, 0.0f).law(delay).applied(delayShown),
        Param("Delay4", "Delay 4", &s_delaySynced, 0.0f).law(delay).applied(delayShown),
        Param(EQOn, "EQOn", "EQ On", &EffectTypes::onOff, 0.0f)
            .law([](M& m, float x) { m.m_eqMixTarget = x > 0.5f ? 1.0f : 0.0f; })
            .applied(on),
        Param(EQHigh, "EQHigh", "EQ High", &s_eqGain, 0.5f).law(eqGain).appliedThrough(&s_eqGain),
        Param(EQHighF, "EQHighF", "EQ High F", &s_eqHigh, 0.5f)
            .law([](M& m, float x) { m.m_bands[0].frequencyTarget = s_eqHigh.toDisplayValue(x); })
            .appliedThrough(&s_eqHigh),
        Param(EQMid, "EQMid", "EQ Mid", &s_eqGain, 0.5f).law(eqGain).appliedThrough(&s_eqGain),
        Param(EQMidF, "EQMidF", "EQ Mid Freq", &s_eqMid, 0.5f)
            .law([](M& m, float x) { m.m_bands[1].frequencyTarget = s_eqMid.toDisplayValue(x); })
            .appliedThrough(&s_eqMid),
        Param(EQLow, "EQLow", "EQ Low", &s_eqGain, 0.5f).law(eqGain).appliedThrough(&s_eqGain),
        Param(EQLowF, "EQLowF", "EQ Low Freq", &s_eqLow, 0.5f)
            .law([](M& m, float x) { m.m_bands[2].frequencyTarget = s_eqLow.toDisplayValue(x); })
            .appliedThrough(&s_eqLow),
    };
    return kList;
}

VocalHarmonizer::VocalHarmonizer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    // The shared records can name only one type each, but the type shown depends on the mode and
    // on Sync. Each instance therefore keeps a copy per case: one per mode for the notes, and
    // milliseconds at 0 and note lengths at 1 for the delays.
    for (int32_t v = 0; v < kVoices; ++v) {
        for (int32_t m = 0; m < kModeCount; ++m) {
            m_noteRecords[v][m] = parameters().records()[Note1 + v];
            m_noteRecords[v][m].type = kNoteTypes[m];
        }
        m_delayRecords[v][0] = parameters().records()[Delay1 + v];
        m_delayRecords[v][0].type = &s_delayMs;
        m_delayRecords[v][1] = parameters().records()[Delay1 + v];
    }
}

const vqParameterInfo* VocalHarmonizer::getParameterInfo(int32_t index)
{
    if (index >= Note1 && index < Note1 + kVoices) {
        const int32_t v = index - Note1;
        // The mode comes from the stored parameter and not from m_mode, which changes only when
        // the law has run. The returned record belongs to this object, and a different one is
        // returned after a mode change.
        return &m_noteRecords[v][std::clamp(s_mode.toStep(unitValue(getParameter(Mode1 + v))), 0, kModeCount - 1)];
    }
    if (index >= Delay1 && index < Delay1 + kVoices)
        return &m_delayRecords[index - Delay1][getParameter(Sync) > 0.5f ? 1 : 0];
    return Z6Effect::getParameterInfo(index);
}

void VocalHarmonizer::deriveGains(int32_t v)
{
    const float vol = unitValue(getParameter(Vol1 + v));
    // A voice that is switched off gets gain 0 on both sides but is still rendered, so its delay
    // line stays filled.
    const float b = unitValue(getParameter(On1 + v)) > 0.5f ? vol * vol : 0.0f;
    const float pan = unitValue(getParameter(Pan1 + v));
    // A pan of 0.25 leaves the left at full gain and halves the right; at 0.5 both sides are full.
    m_gainLeft[v] = pan < 0.5f ? b : b * (2.0f - 2.0f * pan);
    m_gainRight[v] = pan > 0.5f ? b : b * 2.0f * pan;
}

// Needs the length of the line, m_sync and, when synced, m_samplesPerQuarter to be current. It
// only sets the target; process crossfades to it.
void VocalHarmonizer::deriveDelay(int32_t v)
{
    const float x = unitValue(getParameter(Delay1 + v));
    float delay;
    if (m_sync)
        delay = kDelayQuarters[std::min(20, static_cast<int32_t>(20.0f * x + 0.5f))]
                * static_cast<float>(m_samplesPerQuarter);
    else
        delay = x * x * sampleRate; // x² seconds (x² 1000 ms), without rounding 0.001 twice
    // The line holds 3 s: a longer delay is halved until it fits (a bounded loop: the
    // tempo is clamped, so the delay is finite).
    const float longest = static_cast<float>(std::max(m_delay[v].line.length - 1, 0));
    // Halving keeps a synced delay on a related note length: 4/4 at 60 beats per minute is 4 s and
    // becomes 2 s.
    for (int32_t i = 0; i < 32 && delay > longest; ++i)
        delay *= 0.5f;
    m_delay[v].target = std::min(delay, longest);
    updateTail();
}

void VocalHarmonizer::updateTail()
{
    // The delayed voices run on after the input stops.
    float longest = 0.0f;
    for (const VoiceDelay& d : m_delay)
        longest = std::max({longest, d.target, d.current});
    tailSamples = static_cast<int32_t>(sampleRate * 0.2f + longest);
}

void VocalHarmonizer::designBand(Band& b, bool clearState)
{
    // Below Nyquist whatever the rate: a 20 kHz band at a low rate would design an unstable filter.
    const float f = std::min(b.frequency, sampleRate * 0.45f);
    designPeakingEq(b.left, f, b.gain, sampleRate, clearState);
    designPeakingEq(b.right, f, b.gain, sampleRate, clearState);
}

bool VocalHarmonizer::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // 0.4 s, or 17640 samples at 44100 Hz. The second ring has a quarter of the entries.
    const int32_t fullLength = std::max(static_cast<int32_t>(sampleRate * 0.4f), 64);
    for (int32_t v = 0; v < kVoices; ++v) {
        AutoTuneVoice& voice = m_voices[v];
        voice.setup(sampleRate, true, kModulationPeriods[v]);
        VoiceDelay& d = m_delay[v];
        d.line.resize(static_cast<int32_t>(sampleRate * 3.0f));
        d.line.clear();
        d.write = 0;
        d.crossfade = 0.0f;
        // One crossfade between two delay lengths takes 20 ms.
        d.step = 50.0f / sampleRate;
    }
    m_full.resize(fullLength, 2);
    m_decimated.resize(fullLength / 4, 2);
    m_full.clear();
    m_decimated.clear();
    m_in.lpCoefficient = pitchOnePole(4800.0f, sampleRate);
    m_in.dcCoefficient = pitchOnePole(25.0f, sampleRate);
    // The tempo and the line lengths must be in place before applyAll, because the delay law reads
    // both.
    m_samplesPerQuarter = samplesPerQuarterNote(getStreamInfo(), sampleRate);
    applyAll();
    for (int32_t v = 0; v < kVoices; ++v) {
        AutoTuneVoice& voice = m_voices[v];
        voice.formantMode = true;
        // The period to a fraction of a sample: in formant mode the grains keep their captured
        // speed, so the sung pitch is the grain spacing, and every grain must start one true
        // input period after the last; the search alone knows it only to four samples.
        voice.refine = true;
        voice.detectLow = 0.4f;
        voice.detectHigh = 0.6f;
        voice.voicedRequired = 10;
        voice.voiceIndex = v;
        voice.owner = this;
        // The voices keep plain pointers into the rings, so these have to be set again whenever a
        // ring is resized.
        voice.fullRing = m_full.data;
        voice.fullLength = m_full.length;
        voice.decimatedRing = m_decimated.data;
        voice.decimatedLength = m_decimated.length;
        // The offset starts at the set interval, so the first note does not slide up from unison.
        m_correction[v] = static_cast<float>(m_noteOffset[v]);
        m_voicedTime[v] = 0.0f;
        // Nothing has sounded yet: the delays start where they are set.
        m_delay[v].current = m_delay[v].previous = m_delay[v].target;
    }
    for (Band& b : m_bands) {
        b.gain = b.gainTarget;
        b.frequency = b.frequencyTarget;
        designBand(b, true);
    }
    // A count of 1 makes the first sample check the EQ glides; after that it happens every
    // millisecond, which is 44 samples at 44100 Hz.
    m_eqCountdown = 1;
    m_eqInterval = std::max(static_cast<int32_t>(sampleRate * 0.001f), 1);
    m_in.lp1 = m_in.lp2 = m_in.dc1 = m_in.dc2 = 0.0f;
    m_in.fullWrite = m_in.decimatedWrite = 0;
    for (float& b : m_in.block4)
        b = 0.0f;
    m_in.block4Count = 0;
    // The largest change of a voice's offset, in semitones, for one call of targetFrequency.
    m_maxStep = 2.0f;
    m_lead = m_leadTarget;
    m_harm = m_harmTarget;
    m_eqMix = m_eqMixTarget;
    // setup knows nothing of the voice range, so the first process call has to set it before any
    // voice renders.
    m_rangeChanged = true;
    m_resting = true;
    updateTail();
    return true;
}

// Called for each block after the tail has ended. The voices are rebuilt only on the first of
// them, while the gains, offsets and delays follow the settings each time.
void VocalHarmonizer::settleInSilence()
{
    m_lead = m_leadTarget;
    m_harm = m_harmTarget;
    m_eqMix = m_eqMixTarget;
    if (!m_resting) {
        // The voices start the next sound as after prepare: a skipped silence would otherwise
        // keep the last note's voicing and narrowed period window, which processed silence
        // lets go of, and the first sound would be tracked as that note's continuation.
        m_resting = true;
        for (int32_t v = 0; v < kVoices; ++v) {
            AutoTuneVoice& voice = m_voices[v];
            // The read position is carried across setup, so that the voice goes on from where it
            // stood in the ring.
            const float readPosition = voice.readPosition;
            voice.setup(sampleRate, false, kModulationPeriods[v]);
            voice.readPosition = readPosition;
            m_delay[v].crossfade = 0.0f;
        }
        m_rangeChanged = true; // the base delay and the period window, which setup moved
    }
    // Settings changed in the silence hold from the next sound on, not glide in under it:
    // each voice's interval starts from the one set, as after prepare, and the delays
    // stand at their new lengths. A line read further back than the tail wrote silence
    // still holds the sound before it, so a moved delay starts from a cleared line.
    for (int32_t v = 0; v < kVoices; ++v) {
        m_correction[v] = static_cast<float>(m_noteOffset[v]);
        m_voicedTime[v] = 0.0f;
        VoiceDelay& d = m_delay[v];
        if (d.current != d.target || d.previous != d.target) {
            d.line.clear();
            d.current = d.previous = d.target;
        }
    }
}

// Feeds held keys to the chord finder. Only a note-on answers true; note-offs and the two
// controllers are handled too but answer false.
bool VocalHarmonizer::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    const uint8_t kind = bytes[0] & 0xF0;
    const uint8_t key = bytes[1] & 0x7F;
    bool answer = false;
    // A MIDI note-on with velocity 0 is a note-off by the standard, so it falls through to the
    // next branch.
    if (kind == EventKind::NoteOn || (kind == EventKind::MidiNoteOn && bytes[2] > 0)) {
        m_triad.noteOn(key);
        answer = true;
    } else if (kind == EventKind::MidiNoteOff || kind == EventKind::MidiNoteOn) {
        // Controllers 120 and 123 are the MIDI messages All Sound Off and All Notes Off.
        m_triad.noteOff(key);
    } else if (kind == EventKind::MidiController && (bytes[1] == 120 || bytes[1] == 123)) {
        m_triad.allNotesOff();
    } else {
        return false;
    }
    // When the keys no longer form a chord the index is left alone, so the voices keep following
    // the last one after release.
    if (m_triad.chordType != CurrentOrLastTriad::None) {
        m_chordIndex = std::clamp(m_triad.chordName(nullptr), 0, CurrentOrLastTriad::kNameCount - 1);
        // getData reads this copy, so that it need not touch the chord state the voices use.
        m_chordShown.store(m_chordIndex, std::memory_order_relaxed);
    }
    return answer;
}

// The answers live in members of this object and are overwritten by the next call with the same
// id. With no chord yet the text is empty.
const void* VocalHarmonizer::getData(int32_t id, int32_t* length)
{
    if (id == kTextTag) {
        const int32_t shown = m_chordShown.load(std::memory_order_relaxed);
        std::memset(m_chordText, 0, sizeof m_chordText);
        if (shown >= 0)
            std::strncpy(m_chordText, CurrentOrLastTriad::nameAt(shown), sizeof m_chordText - 1);
        if (length)
            *length = 16;
        return m_chordText;
    }
    if (id == kTuneTag) {
        // 0.5 means that the offset equals the set one; a quarter of a semitone above gives 0.75,
        // and half a semitone either way reaches the ends.
        m_tuneAnswer = std::clamp(m_tuneShown.load(std::memory_order_relaxed) + 0.5f, 0.0f, 1.0f);
        if (length)
            *length = 4;
        return &m_tuneAnswer;
    }
    return Z6Effect::getData(id, length);
}

// Returns how many semitones a voice should lie from the sung note. Only the fixed mode measures
// from f itself; the others count from the nearest note, so the singer's own deviation from it
// remains in the harmony.
float VocalHarmonizer::targetOffset(int32_t v, float f, int32_t nearest) const
{
    const int32_t in = wrap12(nearest);
    // A chord index is three times the root class plus the kind: 10 is root 3 (C) and kind 1, a
    // minor chord.
    const int32_t root = m_chordIndex / 3, kind = m_chordIndex % 3;
    const int32_t o = m_noteOffset[v];
    switch (m_mode[v]) {
    case ScaleMode:
        // Asks whether the class the voice would land on, counted from the key, is in the scale.
        // With key C, a sung C and o = 3, a non-zero answer for class 3 turns the minor third into
        // a major one, 4 semitones.
        return static_cast<float>(o + (AutoTune::scaleOffset(m_scale, wrap12(in + o - m_key)) != 0 ? 1 : 0));
    // The factor 0.125 puts o = 36 on the reference: 1.05946314^36 is about 8. With f an octave
    // below that, the result is 12.
    case Fixed: return 12.0f * std::log2(m_reference * std::pow(1.05946314f, static_cast<float>(o)) * 0.125f / f);
    case Triad: {
        if (o == 0)
            return 0.0f;
        // Kind 0 has a major third, kind 1 a minor one, and the remaining kind a fourth in its
        // place.
        const int32_t third = kind == 0 ? 4 : kind == 1 ? 3 : 5;
        const int32_t classes[3] = {root, wrap12(root + third), wrap12(root + 7)};
        const int32_t direction = o > 0 ? 1 : -1;
        // Walks semitone by semitone until enough chord notes have been passed. For a sung A (0)
        // and C minor (classes 3, 6, 10), o = 2 passes 3 and stops at 6. The starting note itself
        // is not counted, even if it belongs to the chord.
        int32_t found = 0, walked = 0;
        // Three triad classes per octave: |o| <= 3 is found within 12 steps.
        while (found < std::abs(o) && std::abs(walked) < 48) {
            walked += direction;
            const int32_t c = wrap12(in + walked);
            if (c == classes[0] || c == classes[1] || c == classes[2])
                ++found;
        }
        return static_cast<float>(walked);
    }
    case Root:
    case RootScale: {
        // Places the root in the twelve notes from 36 + split upwards, so the split is the class
        // where the octave breaks. With split C (3), root G (10) gives 46 and root B (2) gives 50,
        // not 38.
        const int32_t placed = 36 + m_split + wrap12(root - m_split) + (o - 12);
        int32_t d = placed - nearest;
        if (m_mode[v] == RootScale && AutoTune::scaleOffset(m_scale, wrap12(placed - m_key)) != 0)
            d += 1;
        return static_cast<float>(d);
    }
    case Chroma:
    default: return static_cast<float>(o);
    }
}

// Moves the voice's offset one step towards its target and returns the frequency to sing. periodMs
// is the time the step stands for, so the speed of the correction does not depend on the pitch.
float VocalHarmonizer::targetFrequency(int32_t v, bool voiced, float f, float periodMs)
{
    if (v < 0 || v >= kVoices)
        return f;
    // Without a usable pitch f goes back unchanged. The offset is kept for the next note, but the
    // held time starts again.
    if (!voiced || !(f > 0.0f) || !std::isfinite(f)) {
        m_voicedTime[v] = 0.0f;
        return f;
    }
    // The factor is 12 / ln 2, which makes this a note number with the reference at 60. Since 60
    // is a multiple of 12, class 0 is A, as in the key list.
    const float c = std::log(f / m_reference) * 17.3123264f + 60.0f;
    // Far outside any voice's range the note number is only clamped, never undefined.
    const float cc = std::clamp(c, -1000.0f, 1000.0f);
    int32_t n = static_cast<int32_t>(cc);
    const int32_t nearest = cc - static_cast<float>(n) > 0.5f ? n + 1 : n;
    const float d = targetOffset(v, f, nearest);
    const float t = d - m_correction[v];
    // Over the first 200 ms of a held note the correction time moves from m_smoothStart to
    // m_smoothEnd.
    const float u = std::min(m_voicedTime[v] * 0.005f, 1.0f);
    const float retune = (1.0f - u) * m_smoothStart + u * m_smoothEnd;
    // The step is a share of the remaining distance: 4 semitones away, with 50 ms and a period of
    // 5 ms, it is 0.8. The next line stops it at the target, as a long period or a short time
    // would otherwise overshoot.
    float step = (2.0f / retune) * t * periodMs;
    step = t >= 0.0f ? std::min(step, t) : std::max(step, t);
    step = std::clamp(step, -m_maxStep, m_maxStep);
    m_correction[v] += step;
    m_voicedTime[v] += periodMs;
    // The voices share this value, so the display shows the last one that was worked out.
    m_tuneShown.store(m_correction[v] - static_cast<float>(m_noteOffset[v]), std::memory_order_relaxed);
    return f * std::pow(1.05946314f, m_correction[v]);
}

void VocalHarmonizer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || m_full.length <= 0 || m_decimated.length <= 0)
        return;
    for (const VoiceDelay& d : m_delay)
        if (d.line.length <= 0)
            return;
    if (m_sync) {
        // Tempo changes move the synced delays.
        const double spq = samplesPerQuarterNote(getStreamInfo(), sampleRate);
        if (spq != m_samplesPerQuarter) {
            m_samplesPerQuarter = spq;
            for (int32_t v = 0; v < kVoices; ++v)
                deriveDelay(v);
        }
    }
    // Done before any voice renders, since prepare and the resets call setup and leave the range
    // to this step.
    if (m_rangeChanged) {
        m_rangeChanged = false;
        float low, high;
        PitchDetector::voiceRange(m_rangeIndex, low, high);
        for (AutoTuneVoice& voice : m_voices) {
            voice.setRange(low, high);
            // Two periods of the lowest expected pitch plus a margin: 100 Hz at 44100 Hz gives 892
            // samples.
            voice.baseDelay = 2.0f * sampleRate / low + 10.0f;
        }
    }
    if (tailHasEnded(flags, frames)) {
        settleInSilence();
        return;
    }
    m_resting = false;
    const float leadStep = stepTowards(m_leadTarget, m_lead, rampStep);
    const float harmStep = stepTowards(m_harmTarget, m_harm, rampStep);
    const float eqStep = stepTowards(m_eqMixTarget, m_eqMix, rampStep);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int32_t n = 0; n < frames; ++n) {
        const float left = inL[n], right = inR[n];
        // a. EQ glides, once a millisecond.
        if (--m_eqCountdown <= 0) {
            m_eqCountdown = m_eqInterval;
            for (Band& b : m_bands) {
                bool moved = false;
                auto glide = [&moved](float& value, float target) {
                    // A fifth of the remaining distance each millisecond. A band at rest returns
                    // early, so its filters are not designed again.
                    const float step = (target - value) * 0.2f;
                    if (step == 0.0f)
                        return;
                    moved = true;
                    if (std::fabs(step) < 1e-6f)
                        value = target;
                    else
                        value += step;
                };
                glide(b.gain, b.gainTarget);
                glide(b.frequency, b.frequencyTarget);
                // The filter state is kept, because clearing it in the middle of a sound would
                // click.
                if (moved)
                    designBand(b, false);
            }
        }
        // b. Input conditioning into the rings the voices read.
        const float x = (left + right) * 0.5f;
        // The sample must be in the rings before the voices render, as they are given the write
        // positions this leaves.
        m_in.push(x, m_full, m_decimated);
        // c. Voices through their delays.
        float sumL = 0.0f, sumR = 0.0f;
        for (int32_t v = 0; v < kVoices; ++v) {
            const float s = m_voices[v].render(m_in.fullWrite, m_in.decimatedWrite);
            VoiceDelay& d = m_delay[v];
            d.crossfade += d.step;
            // The crossfade runs all the time; with equal delays both taps match and nothing is
            // heard. A new target is picked up only at the turn, so a change waits up to 20 ms.
            // The finished delay becomes the previous one at full weight, so the output does not
            // jump.
            if (d.crossfade > 1.0f) {
                d.previous = d.current;
                d.current = d.target;
                d.crossfade = 0.0f;
            }
            const int32_t length = d.line.length;
            // Written before the taps are read, so that a delay of 0 returns the current sample.
            d.line.data[d.write] = s;
            auto tap = [&](float delay) {
                // A position before the start wraps to the end of the line: write 10 with delay
                // 100 and length 132300 reads 132210. One addition is enough because deriveDelay
                // keeps delays below the length.
                int32_t i = static_cast<int32_t>(static_cast<float>(d.write) - delay);
                if (i < 0)
                    i += length;
                return d.line.data[std::clamp(i, 0, length - 1)];
            };
            const float delayed = (1.0f - d.crossfade) * tap(d.previous) + d.crossfade * tap(d.current);
            if (++d.write >= length)
                d.write = 0;
            sumL += delayed * m_gainLeft[v];
            sumR += delayed * m_gainRight[v];
        }
        // d. EQ.
        float eqL = sumL, eqR = sumR;
        // The bands run even with the EQ off, so their state already follows the signal when the
        // mix below fades them in.
        for (Band& b : m_bands) {
            eqL = peakingBiquadTick(b.left, eqL);
            eqR = peakingBiquadTick(b.right, eqR);
        }
        // e. Mix.
        outL[n] = ((1.0f - m_eqMix) * sumL + m_eqMix * eqL) * m_harm + left * m_lead;
        outR[n] = ((1.0f - m_eqMix) * sumR + m_eqMix * eqR) * m_harm + right * m_lead;
        m_lead += leadStep;
        m_harm += harmStep;
        m_eqMix += eqStep;
    }
    // A non-finite input must not poison the rings, voices and filters for good.
    bool finite = std::isfinite(m_in.dc2) && std::isfinite(m_in.lp2);
    for (const Band& b : m_bands)
        finite = finite && std::isfinite(b.left.state[0]) && std::isfinite(b.right.state[0]);
    for (int32_t v = 0; v < kVoices && finite; ++v)
        finite = std::isfinite(m_correction[v]) && std::isfinite(m_voices[v].readPosition);
    // Everything that may have stored the bad value is emptied. The offsets return to the set
    // intervals, and the range is marked again because setup has been called.
    if (!finite) {
        m_full.clear();
        m_decimated.clear();
        m_in.dc1 = m_in.dc2 = m_in.lp1 = m_in.lp2 = 0.0f;
        for (int32_t v = 0; v < kVoices; ++v) {
            m_voices[v].readPosition = 0.0f;
            m_voices[v].setup(sampleRate, false, kModulationPeriods[v]);
            m_delay[v].line.clear();
            m_correction[v] = static_cast<float>(m_noteOffset[v]);
            m_voicedTime[v] = 0.0f;
        }
        for (Band& b : m_bands)
            designBand(b, true);
        m_rangeChanged = true;
    }
}

} // namespace Vesk::Z6
