/*
 * Runs the stretching loop player as an instrument: it loads a sample, keeps the parameters and
 * turns note events into StretchVoice notes. Data calls and idle(), under one lock, build a Loop
 * with its analyses and pass it to the audio thread through a hand-over, while region and loop
 * fractions go through a published copy. Parameter laws write the shared StretchSettings and raise
 * its change counter, which tells sounding voices to refresh. Both handleMidiEvent() and process()
 * first take pending parameters, region and loop, so notes and blocks work from current values.
 */
#include "engine/loops/stretch/Stretcher.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/content/Content.h"
#include "engine/core/content/audio/MonoMix.h"
#include "engine/core/content/audio/PitchAnalysis.h"
#include "engine/core/content/audio/Sample.h"
#include "engine/core/instance/ContentService.h"
#include "engine/core/modules/EngineValueTypes.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/Z6Patch.h"
#include "engine/core/modules/EngineEvents.h"
#include "engine/core/analysis/BeatAnalysis.h"
#include "engine/core/analysis/PitchEstimator.h"
#include "engine/core/analysis/WaveformOverview.h"
#include "engine/loops/LoopSample.h"
#include "framework/FourCC.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace Vesk::Z6 {

namespace {

using LoopSample::playable;
using LoopSample::textOf;

const vqParameterTypeInt s_pitch("%+d", "semi", -24, 48, 12);
const vqParameterTypeFloat s_fine("%+.0f", "cent", -100.0f, 100.0f);
const vqParameterTypeInt s_bendRange("%d", "semi", 0, 12, 1);
const vqParameterTypeInt s_polyphony("%d", "voices", 1, 15, 1);
const vqParameterTypeString s_mode("Polyphonic|Monophonic|Vocoder|Cyclic|Varispeed");
const vqParameterTypeFloat s_speed("%.1f", "%", 0.0f, 200.0f);
const vqParameterTypeSquared s_window("%.2f", "ms", 1.0f, 97.0f);
const vqParameterTypeFloat s_formant("%+.2f", "", -12.0f, 12.0f);
const vqParameterTypeString s_filterMode("LP|BP|HP|EQ");
const vqParameterTypeExp s_cutoff(nullptr, "Hz", 20.0f, 40000.0f);
const vqParameterTypeSquared s_milliseconds("%.1f", "ms", 0.0f, 500.0f);
// The envelope's own stage curve, full scale 100 s, for every stage it times.
const Z6EnvelopeTime s_stageTime(100.0f);
const vqParameterTypeString s_keyPan("0|1|2|3|4|5|6|7|8|9|10|Alt|Rnd");
const vqParameterTypeString s_loopMode("One-Shot|Looped");
const vqParameterTypeString s_userMode("Solo/Vocals|Mix/Chords|Drum/Perc|Vocodize|Lo-Fi|Sampler");
const vqParameterTypeFloat s_tempo("%.2f", "bpm", 0.0f, 1000.0f);

constexpr int32_t kText = vesk::fourCC("text");
constexpr int32_t kData = vqParameterInfo::NotAutomatable;
constexpr int32_t kSetting = vqParameterInfo::Setting;
constexpr int32_t kHidden = vqParameterInfo::NotAutomatable | vqParameterInfo::Setting;
constexpr float kSemitone = 0.057762265f; // ln 2 / 12

// The step of a stepped value: min(steps, int(steps x + 0.5)).
int32_t stepOf(float x, int32_t steps)
{
    // The half rounds to the nearest step: 0.6 over 4 steps is 2.4, plus 0.5 is 2.9, cut to 2.
    return std::min(steps, int32_t(float(steps) * std::clamp(x, 0.0f, 1.0f) + 0.5f));
}

// A root key folded by octaves into 52..67 (60 when the sample gives none).
int32_t foldedRoot(int32_t key)
{
    // Folding keeps the note name: 40 becomes 64, 51 becomes 63, 68 becomes 56 and 80 also becomes
    // 56.
    if (key < 1)
        return 60;
    if (key < 52)
        return 64 - ((52 - key) % 12);
    if (key > 67)
        return 56 + ((key - 68) % 12);
    return key;
}

} // namespace

const ModuleDataId Stretcher::kDataIds[] = {
    {Stretcher::Path, 1, true, "WAV/AIFF sample: the path of the audio loop (WAV, AIFF, CAF, RF64 or Wave64)"},
    {0, 0, false, nullptr},
};

// Joins a sample reference to the content made from it, so the data and analysis pointers that
// voices read stay valid as long as the Loop exists. Every Loop with a sample needs a reference of
// its own, since the destructor gives one back.
struct Stretcher::Loop {
    Sample* sample = nullptr; // one reference held
    StretchContent content;
    ~Loop() { Z6ContentItem::release(sample); }
};

// Every law counts a change of the settings the voices read; the envelopes and the voice
// limit take their values in setParameter, at once (their own atomics).
const Stretcher::Parameters& Stretcher::parameters()
{
    using M = Stretcher;
    // For parameters whose value is used elsewhere: raising the counter alone makes sounding
    // voices refresh their envelopes at the next render.
    constexpr auto counted = [](M& m, float) { ++m.m_settings.changeCount; };
    // Coarse and fine tuning form one transposition, so a change of either computes both again.
    // Pitch 0.75 is step 36, or +12, and Fine 0.75 adds half a semitone, giving 12.5.
    constexpr auto pitch = [](M& m, float) {
        m.m_transposition = float(stepOf(m.valueOf(Pitch), 48) - 24) + (2.0f * m.valueOf(Fine) - 1.0f);
        m.m_bendRange = float(stepOf(m.valueOf(BendRange), 12));
        m.recomputePitch();
        ++m.m_settings.changeCount;
    };
    // Shared by Filter Mode and Resonance because the damping depends on both. Full resonance
    // leaves 0.003 in the first three modes, but about 0.187 in EQ, where d stops at 0.35.
    constexpr auto filter = [](M& m, float) {
        StretchSettings& s = m.m_settings;
        s.filterMode = stepOf(m.valueOf(FiltMode), 3);
        const float r = m.valueOf(Reso);
        const float d = s.filterMode == 3 ? 0.8f - 0.45f * r : 1.0f - r;
        s.damping = 1.5f * d * d + 0.003f;
        ++s.changeCount;
    };
    constexpr auto onOff = [](M&, float x) { return x >= 0.5f ? 1.0f : 0.0f; };
    constexpr auto percent = [](M&, float x) { return 100.0f * x; };
    constexpr auto stage = [](M&, float x) { return EnvelopeParams::stageSeconds(x); };
    // Uses the same 0.35356 scale that setParameter passes to the envelopes, so the displayed time
    // matches the one played.
    constexpr auto holdStage = [](M&, float x) { return 1000.0f * EnvelopeParams::stageSeconds(x * 0.35356f); };
    constexpr const char* kVelocity =
        "the envelope's velocity depth, an exponent of -11.05 x^2 (a factor e^(-11.05 x^2), "
        "1.6e-5 at 100 %)";
    static constexpr Parameters kList{
        Param(Pitch, "Pitch", "Pitch", &s_pitch, 0.5f).law(pitch).applied([](M&, float x) {
            return float(stepOf(x, 48) - 24);
        }),
        Param(Fine, "Fine", "Fine", &s_fine, 0.5f).law(pitch).applied([](M&, float x) {
            return 100.0f * (2.0f * x - 1.0f); // cents
        }),
        Param(BendRange, "BendRange", "Pitch Bend Range", &s_bendRange, 1.0f).law(pitch).applied([](M&, float x) {
            return float(stepOf(x, 12));
        }),
        Param(Polyphony, "Polyphony", "Polyphony", &s_polyphony, 0.0f)
            .storedOnly("kept with the patch and read by nothing: the voice limit follows the mode, 8 voices in "
                        "Varispeed, else 1"),
        Param(Mode, "Mode", "Mode", &s_mode, 0.0f)
            .law([](M& m, float x) {
                // The steps are GrainClock's own mode numbers, 0 to 4, and StretchVoice::start
                // passes them on unchanged. The names in s_mode must stay in that order.
                m.m_settings.mode = stepOf(x, 4);
                ++m.m_settings.changeCount;
            })
            .applied([](M&, float x) { return float(stepOf(x, 4)); }),
        Param(TempoSync, "TempoSync", "Tempo Sync", &EffectTypes::onOff, 1.0f)
            .law([](M& m, float x) {
                m.m_tempoSync = x >= 0.5f;
                ++m.m_settings.changeCount;
            })
            .applied(onOff),
        Param(SelfSync, "SelfSync", "Self Sync", &EffectTypes::onOff, 0.0f)
            .law([](M& m, float x) {
                m.m_selfSync = x >= 0.5f;
                ++m.m_settings.changeCount;
            })
            .applied(onOff),
        Param(GrooveDepth, "GrooveDepth", "Groove Depth", &EffectTypes::percent, 1.0f)
            .law(counted)
            .ownCurve("nothing reads it: kept with the patch, the groove always at its full depth"),
        // Read at every block; while synced the speed follows the tempo instead.
        Param(Speed, "Speed", "Speed", &s_speed, 0.5f)
            .law(counted)
            .applied([](M& m, float x) { return m.m_tempoSync ? kOwnCurve : 200.0f * x; })
            .ownCurve("while Tempo Sync is on the speed follows the host's tempo over the loop's"),
        Param(Window, "Window", "Grain Size", &s_window, 0.67f)
            .law([](M& m, float x) {
                // Milliseconds become the reciprocal of a length in output frames. The default
                // 0.67 gives about 44.1 ms, or some 1945 frames at 44100 Hz. The result depends on
                // the sample rate, so prepare() has to apply it again.
                m.m_settings.grainRate = 1.0 / ((1.0 + 96.0 * double(x) * x) * 0.001 * m.m_sampleRate);
                ++m.m_settings.changeCount;
            })
            .applied([](M&, float x) { return float(1.0 + 96.0 * double(x) * x); }), // ms
        Param(Transients, "Transients", "Keep Transients", &EffectTypes::percent, 0.75f)
            .law([](M& m, float x) {
                m.m_settings.keepTransients = x;
                ++m.m_settings.changeCount;
            })
            .applied(percent),
        Param(Random, "Random", "Random", &EffectTypes::percent, 0.0f)
            .law([](M& m, float x) {
                m.m_settings.randomness = 0.3465736f * x * x;
                ++m.m_settings.changeCount;
            })
            .ownCurve("the grains' randomness, 0.3466 x^2 (ln 2 / 2 at 100 %)"),
        Param(Formant, "Formant", "Formant", &s_formant, 0.5f)
            .law([](M& m, float x) {
                // The range is one octave either way in natural-log units: 0.5 gives 0 and 1 gives
                // ln 2, shown as +12 semitones.
                m.m_settings.formant = 1.3862944f * x - 0.6931472f;
                ++m.m_settings.changeCount;
            })
            .applied([](M&, float x) { return (1.3862944f * x - 0.6931472f) / kSemitone; }), // semitones
        Param(KeyFormant, "KeyFormant", "Formant Keyscale", &EffectTypes::biPercent, 1.0f)
            .law([](M& m, float x) {
                // At 1 the formants move fully with the pitch, at 0.5 they stay where they are,
                // and at 0 they move against it by the same amount.
                m.m_settings.keyedFormant = 0.11552453f * x - 0.057762265f;
                ++m.m_settings.changeCount;
            })
            .applied([](M&, float x) { return 100.0f * (0.11552453f * x - 0.057762265f) / kSemitone; }),
        Param(Start, "Start", "Start", &EffectTypes::percent, 0.0f)
            .law([](M& m, float x) {
                m.m_settings.start = x;
                ++m.m_settings.changeCount;
            })
            .applied(percent),
        Param(FiltOn, "FiltOn", "Filter", &EffectTypes::onOff, 1.0f)
            .law([](M& m, float x) {
                m.m_settings.filterOn = x >= 0.5f;
                ++m.m_settings.changeCount;
            })
            .applied(onOff),
        Param(FiltMode, "FiltMode", "Filter Mode", &s_filterMode, 0.0f)
            .kind(kSetting)
            .law(filter)
            .applied([](M&, float x) { return float(stepOf(x, 3)); }),
        Param(Cutoff, "Cutoff", "Cutoff", &s_cutoff, 1.0f)
            .law([](M& m, float x) {
                // The target is the logarithm of the angular frequency per sample. 125.66 is 2 pi
                // times 20 Hz and 7.6009 is ln 2000, so the range runs from 20 Hz to 40 kHz.
                // process() moves the cutoff toward this target gradually.
                m.m_cutoffTarget = std::log(125.66371f / m.m_sampleRate) + 7.6009f * x;
                ++m.m_settings.changeCount;
            })
            .applied([](M& m, float x) {
                return std::exp(std::log(125.66371f / m.m_sampleRate) + 7.6009f * x) * m.m_sampleRate / 6.2831853f;
            }),
        Param(Reso, "Reso", "Resonance", &EffectTypes::percent, 0.1f)
            .law(filter)
            .ownCurve("a damping 1.5 d^2 + 0.003, d = 1 - x (0.8 - 0.45 x in EQ mode)"),
        Param(FiltAttack, "FiltAttack", "Filter Attack", &s_stageTime, 0.0f).law(counted).applied(stage),
        Param(FiltHold, "FiltHold", "Filter Hold", &s_milliseconds, 0.0f).law(counted).applied(holdStage),
        Param(FiltDecay, "FiltDecay", "Filter Decay", &s_stageTime, 0.5f).law(counted).applied(stage),
        Param(FiltSustain, "FiltSustain", "Filter Sustain", &EffectTypes::percent, 0.0f).law(counted).applied(percent),
        Param(FiltRelease, "FiltRelease", "Filter Release", &s_stageTime, 0.5f).law(counted).applied(stage),
        Param(FiltEnvDepth, "FiltEnvDepth", "Filter Env Depth", &EffectTypes::biPercent, 0.5f)
            .law([](M& m, float x) {
                // The squared part gives fine control near the centre and keeps the sign: 0.5
                // gives 0, 1 gives about +9.49 and 0 gives about -9.49.
                m.m_settings.filterEnvDepth = std::fabs(x - 0.5f) * (x - 0.5f) * 24.15f + (x - 0.5f) * 6.9f;
                ++m.m_settings.changeCount;
            })
            .ownCurve("the envelope's reach on the cutoff, 24.15 c |c| + 6.9 c natural-log units, c = x - 0.5"),
        Param(FiltEnvVel, "FiltEnvVel", "Filter Env Vel Sens", &EffectTypes::percent, 0.0f)
            .law(counted)
            .ownCurve(kVelocity),
        Param(FiltKey, "FiltKey", "Filter Keytrack", &EffectTypes::percent, 1.0f)
            .law([](M& m, float x) {
                // At 1 the cutoff rises by one semitone per semitone of pitch.
                m.m_settings.keyTrack = kSemitone * x;
                ++m.m_settings.changeCount;
            })
            .applied(percent), // of a semitone per key
        Param(Attack, "Attack", "Attack", &s_stageTime, 0.0f).law(counted).applied(stage),
        Param(Hold, "Hold", "Hold", &s_milliseconds, 0.0f)
            .law([](M& m, float x) {
                m.m_settings.holdValue = x;
                ++m.m_settings.changeCount;
            })
            .applied(holdStage),
        Param(Decay, "Decay", "Decay", &s_stageTime, 0.5f)
            .law([](M& m, float x) {
                // The normalised value is kept because an extended note's decay is applied as a
                // proportion of it when the voice starts.
                m.m_settings.decayValue = x;
                ++m.m_settings.changeCount;
            })
            .applied(stage),
        Param(Sustain, "Sustain", "Sustain", &EffectTypes::percent, 1.0f).law(counted).applied(percent),
        Param(Release, "Release", "Release", &s_stageTime, 0.1f).law(counted).applied(stage),
        Param(Level, "Level", "Level", &EffectTypes::level12, 0.5f)
            .law([](M& m, float x) {
                // The middle setting is unity gain and the top is 4, about +12 dB.
                m.m_settings.level = 4.0f * x * x;
                ++m.m_settings.changeCount;
            })
            .applied([](M&, float x) { return gainInDecibels(4.0f * x * x); }),
        Param(VelSens, "VelSens", "Vel Sens", &EffectTypes::percent, 0.5f).law(counted).ownCurve(kVelocity),
        Param(KeyPan, "KeyPan", "Key Pan", &s_keyPan, 0.0f)
            .law([](M& m, float x) {
                m.m_settings.keyPan = stepOf(x, 12);
                ++m.m_settings.changeCount;
            })
            .applied([](M&, float x) { return float(stepOf(x, 12)); }),
        Param(Test, "Test", "Test", &EffectTypes::percent, 0.0f)
            .law(counted)
            .ownCurve("nothing reads it: a test value kept with the patch"),
        Param(ContentInfo, "ContentInfo", nullptr, nullptr, 0.0f)
            .tag(kText)
            .kind(kData)
            .storedOnly("a name slot: the loop's description travels through getData"),
        Param(Content, "Content", nullptr, nullptr, 0.0f)
            .tag(kText)
            .kind(kData)
            .storedOnly("a name slot: the loop's path travels through setData and getData"),
        Param(ViewData, "ViewData", nullptr, nullptr, 0.0f)
            .kind(kData)
            .storedOnly("a data slot: the editor's view travels through getData"),
        Param(LevelCurve, "LevelCurve", nullptr, nullptr, 0.0f)
            .kind(kData)
            .storedOnly("a data slot: the level curve travels through setData and getData"),
        Param(PanCurve, "PanCurve", nullptr, nullptr, 0.0f)
            .kind(kData)
            .storedOnly("a data slot: the pan curve travels through setData and getData"),
        Param(LoopMode, "LoopMode", "Play Mode", &s_loopMode, 0.0f)
            .law([](M& m, float x) {
                m.m_settings.looped = stepOf(x, 1) == 1;
                ++m.m_settings.changeCount;
            })
            .applied([](M&, float x) { return float(stepOf(x, 1)); }),
        // A preset choice: setParameter moves the grain size on a change of step.
        Param(UserMode, "UserMode", "Mode", &s_userMode, 0.2f)
            .kind(kHidden)
            .law(counted)
            .ownCurve("a preset choice: a change of step sets the grain size, nothing reads the value itself"),
        Param(Tempo, "Tempo", "Tempo", &s_tempo, 0.12f)
            .kind(kHidden)
            .law([](M& m, float x) {
                // The value is the tempo in thousandths, so 0.12 is 120 bpm and stores 1/120. The
                // test also keeps a zero out of the division.
                if (x > 0.001f)
                    m.m_loopTempoReciprocal = 0.001 / double(x);
                ++m.m_settings.changeCount;
            })
            .applied([](M&, float x) { return x > 0.001f ? 1000.0f * x : kOwnCurve; })
            .ownCurve("at 1 bpm or below the loop keeps the tempo it had"),
    };
    return kList;
}

Stretcher::Stretcher(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    setPriority(1);
    if (Z6Patch* p = patch())
        m_manager = dynamic_cast<content*>(p->contentService());
    // The voices reach the envelopes and curves through these pointers, so they must be set before
    // the first note starts.
    m_settings.filterEnvelope = &m_filterEnvelope;
    m_settings.ampEnvelope = &m_ampEnvelope;
    m_settings.levelCurve = &m_levelCurve;
    m_settings.panCurve = &m_panCurve;
    m_view.frames = 0;
    // Publishing and taking at once fills the audio side's copy with the default region before
    // anything else reads it.
    publishRegion();
    m_region.take();
    prepare(streamInfo);
}

// Voices hold pointers into a Loop's content, so they must go before the loops are freed.
Stretcher::~Stretcher()
{
    releaseAllVoices();
    m_handOver.freeAll(m_loop);
}

void Stretcher::setPreviewLoading(bool preview)
{
    // load() reads this flag under the same lock, so one load sees a single value throughout.
    std::lock_guard<std::mutex> lock(m_dataLock);
    m_preview = preview;
}

void Stretcher::setContentSharing(bool share)
{
    std::lock_guard<std::mutex> lock(m_dataLock);
    m_share = share;
}

void Stretcher::reportToParent(int32_t index, float value)
{
    if (vqDSP_Parent* owner = getOwner())
        owner->childParameterChanged(this, index, value);
}

// ---- parameters ----

void Stretcher::setParameter(int32_t index, float value)
{
    // The name and data slots carry their contents through setData and getData, so a number sent
    // to them is dropped.
    if (index < 0 || index >= kParameterCount || (index >= ContentInfo && index <= PanCurve))
        return;
    storeUnmarked(index, value);
    const float x = unitValue(getParameter(index));
    // The envelope sets and the voice limit are atomic; everything else the audio thread
    // applies at its next block.
    switch (index) {
    case FiltAttack: m_filterEnvelope.setParameter(x, 1); break;
    case FiltHold: m_filterEnvelope.setParameter(x * 0.35356f, 5); break;
    case FiltDecay: m_filterEnvelope.setParameter(x, 9); break;
    case FiltSustain: m_filterEnvelope.setParameter(x, 12); break;
    case FiltRelease: m_filterEnvelope.setParameter(x, 14); break;
    case FiltEnvVel: m_filterEnvelope.setParameter(x, 19); break;
    case Attack:
        m_ampEnvelope.setParameter(x, 1);
        // The attack also moves a second envelope value, from 0.4 at no attack to 0.6 at full.
        m_ampEnvelope.setParameter(0.2f * x + 0.4f, 3);
        break;
    case Hold: m_ampEnvelope.setParameter(x * 0.35356f, 5); break;
    case Decay: m_ampEnvelope.setParameter(x, 9); break;
    case Sustain: m_ampEnvelope.setParameter(x, 12); break;
    case Release: m_ampEnvelope.setParameter(x, 14); break;
    case VelSens: m_ampEnvelope.setParameter(x, 19); break;
    case Mode:
    case Polyphony: {
        // Read from Mode even when Polyphony changed, because the stored voice count has no say in
        // the limit. Outside Varispeed one voice glides between keys.
        const bool varispeed = stepOf(unitValue(getParameter(Mode)), 4) == Varispeed;
        setVoiceLimit(varispeed ? 8 : 1);
        // Only a request is raised here, since building an analysis takes long; idle() does the
        // work and offers the result.
        if (index == Mode && !varispeed && stepOf(x, 4) < Cyclic)
            m_analysesWanted.store(true);
        break;
    }
    case UserMode: {
        // A preset choice: only a change of step sets the grain size, so that restoring a
        // state or preparing again keeps the grain size that was saved with it.
        const int32_t step = stepOf(x, 5);
        const int32_t before = m_userModeStep.exchange(step);
        // A negative earlier step means none was recorded yet, so the first call reports nothing.
        // After that, step 1 asks for grains of about 59 ms and step 2 for about 11 ms.
        if (before >= 0 && before != step) {
            if (step == 1)
                reportToParent(Window, 0.78f);
            else if (step == 2)
                reportToParent(Window, 0.33f);
        }
        break;
    }
    case Tempo:
        if (x > 0.001f) {
            const int32_t frames = m_loadedFrames.load();
            if (frames > 0) {
                // Frames over the rate give seconds, times beats per second: 88200 frames at 44100
                // Hz and 120 bpm are 4 beats, or 16 sixteenths.
                const float beats = float(frames) * (1000.0f * x / 60.0f) / m_loadedRate.load();
                m_beats.store(beats);
                m_sixteenths.store(4.0f * beats);
            }
            m_viewChanges.fetch_add(1);
        }
        break;
    default: break;
    }
    // Queues the parameter's law for applyPending(), after the envelopes and voice limit above
    // have taken the value.
    markPending(index);
    notifyObserver(1, index, getParameter(index));
}

// Adds the sources in semitones: half a bend over a range of 2, with a transposition of 12, gives
// 13.
void Stretcher::recomputePitch() { m_settings.totalPitch = m_bend * m_bendRange + m_transposition + m_eventPitch; }

// While synced, the speed is the host's tempo over the loop's: 150 bpm against a 120 bpm loop
// plays at 1.25. Otherwise the middle of the Speed parameter is 1. The counter rises only on a
// real change, so voices do not refresh at every block for nothing.
void Stretcher::updateSpeed()
{
    const double speed = m_tempoSync ? moduleTempo(getStreamInfo()) * m_loopTempoReciprocal
                                     : 2.0 * double(unitValue(getParameter(Speed)));
    if (speed != m_settings.speed) {
        m_settings.speed = speed;
        ++m_settings.changeCount;
    }
}

bool Stretcher::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    // The generator starts over, so the same notes draw the same seeds after each prepare.
    m_random.restart();
    takeStream(info);
    m_playPosition.store(-1.0);
    m_sustain = false;
    m_held = MonoNoteStack{};
    if (veskPlugin::vqStreamInfo* stream = getStreamInfo())
        m_groove.setBarLength(stream->getBarLength());
    // The buffers are replaced here, so the pointers in the settings are set again below.
    // process() splits longer blocks to fit them.
    for (auto& s : m_scratch)
        s.assign(size_t(std::max(m_maxBlock, 32)), 0.0f);
    m_settings.scratch[0] = m_scratch[0].data();
    m_settings.scratch[1] = m_scratch[1].data();
    m_settings.streamRate = m_sampleRate;
    // The envelopes advance once per 32 output samples, so they are told that lower rate;
    // otherwise their times would come out 32 times too long.
    m_filterEnvelope.sampleRate = m_sampleRate / 32.0f;
    m_ampEnvelope.sampleRate = m_sampleRate / 32.0f;
    m_filterEnvelope.setParameter(0.4f, 20);
    m_ampEnvelope.setParameter(0.6f, 20);
    m_ampEnvelope.setParameter(0.1f, 24);
    m_settings.alternation = 0.5f;
    clearPending();
    // Everything is applied again; the grain-size report of "UserMode" is not repeated.
    if (m_userModeStep.load() < 0)
        m_userModeStep.store(stepOf(unitValue(getParameter(UserMode)), 5));
    // Grain size and cutoff depend on the sample rate, so the values are sent through setParameter
    // again. The data slots are left out because they hold no number to apply.
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (i < ContentInfo || i > PanCurve)
            setParameter(i, getParameter(i));
    applyPending();
    // Starts at the target, so the first block does not sweep up or down to it.
    m_settings.cutoff = m_cutoffTarget;
    // A placeholder that differs from the real speed, which makes updateSpeed() store the new one
    // and raise the counter.
    m_settings.speed = -1.0;
    updateSpeed();
    return true;
}

void Stretcher::transportChanged(uint32_t flags, double offset)
{
    VoiceInstrument::transportChanged(flags, offset);
    // The speed follows the tempo at every block; the groove follows the bar length.
    if ((flags & 0x40u) != 0)
        if (veskPlugin::vqStreamInfo* stream = getStreamInfo())
            m_groove.setBarLength(stream->getBarLength());
}

// ---- content (data thread) ----

void Stretcher::offer(Loop* loop)
{
    // m_edit lets the data side reach the newest sample without touching m_loop, which belongs to
    // the audio thread.
    m_edit = loop;
    m_handOver.offer(loop);
}

// Loops the audio thread has let go of are deleted here, on the data side, because freeing memory
// could stall audio.
void Stretcher::freeReturned() { m_handOver.freeReturned(); }

// The four fractions are published as one set, so the audio thread does not mix a new start with
// an old end.
void Stretcher::publishRegion()
{
    Region& r = m_region.back();
    r.regionStart = m_view.regionStart;
    r.regionEnd = m_view.regionEnd;
    r.loopLength = m_view.loopLength;
    r.loopEnd = m_view.loopEnd;
    m_region.publish();
}

// Takes over the caller's reference to the sample and stores it in the new Loop. Analyses the
// sample already carries are reused, and new ones are attached to it, so a second Loop on that
// sample finds them.
Stretcher::Loop* Stretcher::makeLoop(Sample* sample, bool buildBeats, bool buildPitch)
{
    auto* beats = dynamic_cast<BeatAnalysis*>(sample->findAnalysis(BeatAnalysis::kTag));
    auto* pitch = dynamic_cast<PitchAnalysis*>(sample->findAnalysis(PitchAnalysis::kTag));
    if ((buildBeats && !beats) || (buildPitch && !pitch)) {
        // Built here, off the audio thread, before any voice can see the sample.
        std::unique_ptr<float[]> owned;
        if (const float* mono = monoSignal(*sample, owned)) {
            if (buildBeats && !beats) {
                beats = new BeatAnalysis(mono, *sample, nullptr);
                sample->addAnalysis(beats);
            }
            if (buildPitch && !pitch) {
                pitch = analysePitch(mono, sample->frames, sample->sampleRate, nullptr);
                sample->addAnalysis(pitch);
            }
        }
    }
    auto* loop = new Loop;
    loop->sample = sample;
    StretchContent& c = loop->content;
    c.sample = sample;
    c.channels = sample->channels;
    c.frames = sample->frames;
    // The voices divide by rates derived from this one, so a zero, negative or non-finite value is
    // replaced.
    c.sampleRate = sample->sampleRate > 0.0f && std::isfinite(sample->sampleRate) ? sample->sampleRate : 44100.0f;
    c.fineTune = std::isfinite(sample->fineTune) ? std::clamp(sample->fineTune, -12.0f, 12.0f) : 0.0f;
    c.rootKey = foldedRoot(sample->rootKey);
    // One of the two pointers is set, and StretchVoice::start picks the reader by whether
    // floatData is null.
    if (sample->dataCode == 32)
        c.floatData = reinterpret_cast<const float*>(sample->data);
    else
        c.int16Data = reinterpret_cast<const int16_t*>(sample->data);
    // An analysis that found nothing counts as absent, so a voice falls back to Cyclic instead of
    // placing grains by empty marks.
    c.beats = beats && beats->sliceCount() > 0 ? beats : nullptr;
    c.pitch = pitch && pitch->count > 0 ? pitch : nullptr;
    return loop;
}

// An empty name unloads the sample and succeeds. On failure the current sample keeps playing and
// the name is remembered as missing. On success the view, curves, tempo and loop mode are set from
// the new sample. The caller must hold m_dataLock.
bool Stretcher::load(const char* path, int32_t length)
{
    const std::string name = textOf(path, length);
    if (name.empty()) {
        m_path.clear();
        m_missing.clear();
        m_info.clear();
        m_loadedFrames.store(0);
        m_view.frames = 0;
        offer(new Loop); // an empty one: the audio thread lets go of the sample too
        m_viewChanges.fetch_add(1);
        return true;
    }
    Z6ContentItem* item = m_manager ? m_manager->load(name.c_str(), m_share, m_preview) : nullptr;
    auto* sample = dynamic_cast<Sample*>(item);
    if (!sample || !playable(sample)) {
        // The rejected item's reference is given back here, as no Loop will do it.
        Z6ContentItem::release(item);
        // The first missing name is kept, so a later request to replace that path can still be
        // matched.
        if (m_missing.empty())
            m_missing = name;
        return false;
    }
    m_missing.clear();
    const int32_t mode = stepOf(unitValue(getParameter(Mode)), 4);
    // A preview in varispeed needs no analysis.
    const bool analyse = !(m_preview && mode == Varispeed);
    // The pitch analysis is built just for the grain modes that need it; the slices are also used
    // for the tempo.
    Loop* loop = makeLoop(sample, analyse, analyse && mode < Cyclic);
    const BeatAnalysis* beats = dynamic_cast<BeatAnalysis*>(sample->findAnalysis(BeatAnalysis::kTag));
    m_path = name;
    m_info.clear();
    sample->describe(m_info);

    const float rate = loop->content.sampleRate;
    m_loadedRate.store(rate);
    m_loadedFrames.store(sample->frames);
    // The measured tempo comes first, then the one stored in the sample, then 120 bpm.
    float tempo = beats && beats->tempo() > 0.0f ? beats->tempo() : (sample->tempo > 0.0f ? sample->tempo : 120.0f);
    if (!std::isfinite(tempo))
        tempo = 120.0f;
    // The lower bound sits just above 1 bpm because the Tempo law ignores a value of 0.001 or less
    // and would keep the previous loop's tempo.
    tempo = std::clamp(tempo, 1.01f, 1000.0f);

    const double frames = sample->frames;
    const bool looped = sample->loopLength >= 1;
    // A one-shot gets a loop over its whole length, so switching to Looped later has something to
    // play. Otherwise the frames become fractions: an end at 30000 of 40000 is 0.75.
    if (!looped) {
        m_view.loopLength = 1.0;
        m_view.loopEnd = 1.0;
    } else {
        m_view.loopEnd = sample->loopEnd > 0 ? std::clamp(sample->loopEnd / frames, 0.0, 1.0) : 1.0;
        m_view.loopLength = std::clamp(sample->loopLength / frames, 0.0, 1.0);
    }
    m_view.regionStart = 0.0;
    m_view.regionEnd = 1.0;
    m_view.secondStart = 0.0;
    m_view.secondEnd = 1.0;
    m_view.frames = sample->frames;
    m_playPosition.store(-1.0);
    // The curve points are placed along the old sample, so they go with it.
    m_levelCurve.reset();
    m_panCurve.reset();
    publishRegion();
    offer(loop);
    // Comes after the frame count and rate are stored, since the Tempo case computes the beats
    // from them.
    setParameter(Tempo, tempo * 0.001f);
    // Reported to the parent just when it differs, so loading a sample of the same kind causes no
    // extra parameter change.
    if (stepOf(unitValue(getParameter(LoopMode)), 1) != (looped ? 1 : 0))
        reportToParent(LoopMode, looped ? 1.0f : 0.0f);
    m_viewChanges.fetch_add(1);
    return true;
}

bool Stretcher::setData(int32_t id, const void* data, int32_t length)
{
    std::lock_guard<std::mutex> lock(m_dataLock);
    freeReturned();
    if (length < 0)
        length = 0;
    switch (id) {
    case InfoText: m_info = length < 2 ? std::string() : textOf(data, length); return true;
    case Path: return load(static_cast<const char*>(data), length);
    case View: {
        const StretchView::Read read = m_view.read(data, length);
        // An ignored block still answers true but publishes nothing; only a refused one counts as
        // a failure.
        if (read == StretchView::Read::Refused)
            return false;
        if (read == StretchView::Read::Taken) {
            publishRegion();
            m_viewChanges.fetch_add(1);
        }
        return true;
    }
    case LevelPoints: return m_levelCurve.assign(data, length);
    case PanPoints: return m_panCurve.assign(data, length);
    case ResetSecondRange:
        m_view.secondStart = 0.0;
        m_view.secondEnd = 1.0;
        return true;
    case vesk::fourCC("Z6sr"):
    case vesk::fourCC("Z6sd"): {
        // The data holds two text pointers, the old path and the new, not the text itself, so the
        // length must cover both.
        if (!data || length < int32_t(2 * sizeof(const char*)))
            return false;
        const char* paths[2] = {};
        std::memcpy(paths, data, sizeof paths);
        const std::string oldPath = paths[0] ? paths[0] : "";
        // For the other id the new path stays empty, which makes load() unload the sample.
        const std::string newPath = id == vesk::fourCC("Z6sr") && paths[1] ? paths[1] : "";
        // The request may be meant for another module, so it is taken just when the old path is
        // the one loaded or missing here.
        if (oldPath.empty() || (oldPath != m_missing && oldPath != m_path))
            return false;
        // The region and the loop stay as the user set them.
        const double kept[4] = {m_view.regionStart, m_view.regionEnd, m_view.loopLength, m_view.loopEnd};
        const bool loaded = load(newPath.c_str(), int32_t(newPath.size() + 1));
        // load() has reset these four and published them, so the kept values are written back and
        // published once more.
        m_view.regionStart = kept[0];
        m_view.regionEnd = kept[1];
        m_view.loopLength = kept[2];
        m_view.loopEnd = kept[3];
        publishRegion();
        m_viewChanges.fetch_add(1);
        return loaded;
    }
    default: return false;
    }
}

// Answers point into members, because the caller reads them after this returns. They hold until
// the next call that changes that member, so the caller should copy what it needs. The length is 0
// unless a case sets it.
const void* Stretcher::getData(int32_t id, int32_t* length)
{
    int32_t dummy = 0;
    if (!length)
        length = &dummy;
    *length = 0;
    std::lock_guard<std::mutex> lock(m_dataLock);
    auto answerText = [&](const std::string& s) -> const void* {
        if (s.empty())
            return nullptr;
        *length = int32_t(s.size()) + 1;
        return s.c_str();
    };
    switch (id) {
    case InfoText: return answerText(m_info);
    // A missing path is answered before the loaded one, so the name asked for is not lost when its
    // file cannot be loaded.
    case Path: return answerText(m_missing.empty() ? m_path : m_missing);
    case View:
        // The audio thread stores the position separately, so it is copied into the view just
        // before the block is built.
        m_view.playPosition = m_playPosition.load();
        m_view.changeCount = m_viewChanges.load();
        m_viewBlock = m_view.block(&m_levelCurve, &m_panCurve);
        *length = StretchView::kBlockBytes;
        return m_viewBlock.data();
    case LevelPoints:
    case PanPoints: {
        const auto& points = (id == LevelPoints ? m_levelCurve : m_panCurve).points();
        *length = int32_t(points.size() * sizeof(CurvePoint));
        return points.data();
    }
    case Beats:
        m_beatsAnswer = m_beats.load();
        *length = 4;
        return &m_beatsAnswer;
    case Sixteenths:
        m_sixteenthsAnswer = m_sixteenths.load();
        *length = 4;
        return &m_sixteenthsAnswer;
    case Overview: {
        Sample* s = m_edit ? m_edit->sample : nullptr;
        if (!s)
            return nullptr;
        auto* overview = dynamic_cast<WaveformOverview*>(s->findAnalysis(WaveformOverview::kTag));
        // Built at the first request and attached to the sample, so later requests find it there.
        if (!overview) {
            overview = new WaveformOverview(s, nullptr);
            s->addAnalysis(overview);
        }
        *length = 8;
        return overview;
    }
    case vesk::fourCC("CADi"): *length = int32_t(sizeof kDisplay); return kDisplay;
    case vesk::fourCC("CADs"): {
        const double p = m_playPosition.load();
        // Zero means no voice is playing; otherwise the position becomes 1 to 32. The start gives
        // 1, the middle 16 and the end 32.
        m_playAnswer = p < 0.0 ? 0 : 1 + int32_t(31.9 * std::min(p, 1.0));
        *length = 4;
        return &m_playAnswer;
    }
    case vesk::fourCC("Z6ls"):
    case vesk::fourCC("Z6ms"): {
        const bool loaded = id == vesk::fourCC("Z6ls");
        const std::string& p = loaded ? m_path : m_missing;
        if (p.empty() || (loaded && (!m_edit || !m_edit->sample)))
            return nullptr;
        *length = int32_t(sizeof(ContentListEntry));
        // Nothing here keeps the new entry, so it passes to the caller.
        return new ContentListEntry(p.c_str(), m_info.empty() ? nullptr : m_info.c_str());
    }
    default: return VoiceInstrument::getData(id, length);
    }
}

void Stretcher::idle()
{
    {
        std::lock_guard<std::mutex> lock(m_dataLock);
        freeReturned();
        // A mode that needs an analysis the sample lacks: built here, then offered with it.
        if (m_analysesWanted.exchange(false) && m_edit && m_edit->sample) {
            Sample* s = m_edit->sample;
            if (!s->findAnalysis(BeatAnalysis::kTag) || !s->findAnalysis(PitchAnalysis::kTag)) {
                // The new Loop shares the sample with the old one, and both will release it, so a
                // second reference is taken first.
                ++s->referenceCount;
                offer(makeLoop(s, true, true));
            }
        }
    }
    m_groove.idle(getOwner());
    VoiceInstrument::idle();
}

// ---- audio thread ----

void Stretcher::takeLoop()
{
    // The check tells the hand-over whether a voice still reads the old content. While one does,
    // that Loop must not go back to be freed.
    m_loop = m_handOver.take(m_loop, [this](const Loop* old) {
        bool playing = false;
        forEachVoice<StretchVoice>([&](StretchVoice& v) { playing = playing || v.content == &old->content; });
        return playing;
    });
}

void Stretcher::releaseVoice(Z6Voice* voice, float* handover)
{
    if (!voice)
        return;
    if (handover)
        handover[0] = handover[1] = 0.0f;
    static_cast<StretchVoice*>(voice)->release(true);
}

// A state above 1 means held by a key or by the pedal; released and fading voices do not count.
StretchVoice* Stretcher::soundingVoice()
{
    StretchVoice* found = nullptr;
    forEachVoice<StretchVoice>([&](StretchVoice& v) {
        if (!found && v.state > 1)
            found = &v;
    });
    return found;
}

// Moves the running voice to another key without restarting its clock or envelopes. An offset
// given to the old key is taken back: with +1 on key 60, a move to 64 gives 1 + 4 - 1 = 4
// semitones.
void Stretcher::glide(StretchVoice& v, int32_t key)
{
    v.pitchOffset = clampOffset(v.pitchOffset + float(key - v.key) + v.pendingKeyOffset);
    v.pendingKeyOffset = 0.0f;
    v.key = key;
}

void Stretcher::noteOn(const uint8_t* bytes)
{
    const Z6NoteEvent e = readNoteEvent(bytes);
    const Loop* loop = m_loop;
    if (e.velocity == 0 || !loop || loop->content.frames < 2)
        return;
    const StretchContent& c = loop->content;
    StretchSettings& s = m_settings;
    const double n = c.frames;
    // Start is a fraction of the region: 1000 frames, region 0.25 to 0.75 and Start 0.5 give frame
    // 500. The upper bound keeps it on an existing frame.
    const double s0 = std::clamp((s.regionStart + (s.regionEnd - s.regionStart) * s.start) * n, 0.0, n - 1.0);
    double g = 0.0;
    bool late = false;
    if (bytes[0] == EventKind::ExtendedNoteOn && e.length < 0.0f) {
        // The note began this many quarter notes ago: start where it would be now.
        g = s.speed * double(c.sampleRate) / double(m_sampleRate)
            * (-double(e.length) * samplesPerQuarterNote(getStreamInfo(), m_sampleRate));
        // Varispeed consumes the sample at pitch times speed, so the elapsed distance grows with
        // the pitch as well.
        if (s.mode == Varispeed)
            g *= std::exp(double(std::clamp(float(e.key) + float(e.transpose) - float(c.rootKey) + e.pitchOffset
                                                + c.fineTune + s.totalPitch,
                                            -256.0f, 256.0f))
                          * kSemitone);
        g += s0;
        // Written as a negated comparison so that a NaN position is dropped too.
        if (!(g < n))
            return; // the note would already have ended
        late = g > 0.0;
        if (!late)
            g = 0.0;
    }
    // Looked up before the choke below releases voices, because Self Sync still needs the position
    // of the one that was sounding.
    StretchVoice* sounding = soundingVoice();
    const bool legato = s.mode != Varispeed;
    const bool choke = e.trigger != 0;
    // Outside Varispeed a new key bends the sounding voice instead of starting another. The key is
    // pushed first, so noteOff can return to it. Choke notes skip this and start a voice of their
    // own.
    if (legato && !choke) {
        m_held.push(e);
        if (sounding) {
            glide(*sounding, e.key);
            return;
        }
    }
    if (choke)
        forEachVoice<StretchVoice>([](StretchVoice& v) {
            if (v.state > 1 && v.chokeable)
                v.release(false);
        });
    // Zero means no position was worked out above. With Self Sync the new note joins where the
    // sounding voice is; otherwise it begins at the Start point.
    if (g == 0.0)
        g = m_selfSync && sounding ? sounding->position() : s0;
    StretchVoice* v = newVoice<StretchVoice>();
    if (!v)
        return;
    // The seed comes from the module's generator, so grain variation differs between notes yet
    // repeats after prepare().
    v->start(e, g, late, s, c, m_random.next() * 65537u + 1u);
}

// The key leaves the stack first, and the stack answers which key is still held. Holding 60, then
// pressing and letting go of 64, glides back to 60. Letting go of 60 while 64 sounds changes just
// the stack, since the voice's key does not match. The pedal is tested before the glide, so with
// it down the voice stays on its key at state 2.
void Stretcher::noteOff(uint8_t key, bool fast)
{
    const Z6NoteEvent* now = m_held.release(key);
    const int32_t next = now ? now->key : -1;
    const bool legato = m_settings.mode != Varispeed;
    forEachVoice<StretchVoice>([&](StretchVoice& v) {
        if (v.key != key)
            return;
        if (fast)
            v.release(true);
        else if (v.state <= 1)
            return;
        else if (m_sustain)
            v.state = 2;
        else if (legato && next >= 0)
            glide(v, next);
        else
            v.release(false);
    });
}

void Stretcher::controller(uint8_t number, uint8_t value)
{
    switch (number) {
    case 64: {
        const bool down = value > 63;
        // State 2 marks voices whose key is up but which the pedal holds, so lifting it releases
        // those and leaves held keys sounding.
        if (m_sustain && !down)
            forEachVoice<StretchVoice>([](StretchVoice& v) {
                if (v.state == 2)
                    v.release(false);
            });
        m_sustain = down;
        break;
    }
    // Controller 120 fades at once whatever the pedal does, while 123 acts like lifting the keys
    // and lets the pedal hold on.
    case 120: forEachVoice<StretchVoice>([](StretchVoice& v) { v.release(true); }); break;
    case 123:
        forEachVoice<StretchVoice>([&](StretchVoice& v) {
            if (m_sustain && v.state > 1)
                v.state = 2;
            else
                v.release(false);
        });
        // Without this a later note-off could glide to a key that no longer counts as held.
        m_held = MonoNoteStack{};
        break;
    case 121:
        m_bend = 0.0f;
        recomputePitch();
        ++m_settings.changeCount;
        // A controller reset also lifts the pedal, going through the pedal case so that voices it
        // held are released.
        controller(64, 0);
        break;
    default: break;
    }
}

bool Stretcher::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    // An event can arrive before the block is processed, so the newest parameters, region and
    // sample are taken first and the note starts with them.
    applyPending();
    if (m_region.take()) {
        const Region& r = m_region.front();
        m_settings.regionStart = r.regionStart;
        m_settings.regionEnd = r.regionEnd;
        m_settings.loopLength = r.loopLength;
        m_settings.loopEnd = r.loopEnd;
    }
    takeLoop();
    switch (bytes[0] & 0xF0) {
    case EventKind::MidiNoteOn:
        // By MIDI convention a note-on with velocity 0 is a note-off.
        if (bytes[2] > 0) {
            const Z6NoteEvent e = Z6NoteEvent::noteOn(bytes[1] & 0x7F, bytes[2]);
            noteOn(e.bytes());
            return true;
        }
        noteOff(bytes[1] & 0x7F, false);
        return true;
    // A MIDI velocity ends at 127, so 0x80 cannot come from a keyboard and serves as the mark for
    // a fast release.
    case EventKind::MidiNoteOff: noteOff(bytes[1] & 0x7F, bytes[2] == 0x80); return true;
    case EventKind::NoteOn:
    case EventKind::ExtendedNoteOn: noteOn(bytes); return true;
    case EventKind::KeyPitchOffset: {
        const float t = eventFloat(bytes, 4);
        if (!std::isfinite(t))
            return true;
        const float offset = std::clamp(t, -96.0f, 96.0f);
        const int32_t key = bytes[1] & 0x7F;
        forEachVoice<StretchVoice>([&](StretchVoice& v) {
            // Byte 8 addresses every voice and byte 9 the key in any octave; with both zero the
            // key must match exactly.
            const bool match = bytes[8] != 0 || (bytes[9] != 0 ? v.key % 12 == key % 12 : v.key == key);
            if (match) {
                v.pitchOffset = clampOffset(v.pitchOffset + offset);
                // The opposite amount is remembered so that glide() can cancel the offset when the
                // voice moves to another key.
                v.pendingKeyOffset = clampOffset(v.pendingKeyOffset - offset);
            }
        });
        return true;
    }
    case EventKind::Pitch: {
        const Z6PitchEvent p = readPitchEvent(bytes);
        m_bend = p.bend;
        m_eventPitch = p.pitchOffset;
        recomputePitch();
        ++m_settings.changeCount;
        return true;
    }
    case EventKind::MidiController: controller(bytes[1], bytes[2]); return true;
    default: return false;
    }
}

void Stretcher::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    vqDSP::process(inputs, outputs, frames, flags, offset);
    applyPending();
    StretchSettings& s = m_settings;
    if (m_region.take()) {
        const Region& r = m_region.front();
        s.regionStart = r.regionStart;
        s.regionEnd = r.regionEnd;
        s.loopLength = r.loopLength;
        s.loopEnd = r.loopEnd;
    }
    // Limits how far the cutoff moves per block, in natural-log units: 480 frames at 48 kHz allow
    // 0.32, so a jump of the knob becomes a short sweep.
    const float move = 32.0f * float(std::max(frames, 0)) * m_samplePeriod;
    s.cutoff += std::clamp(m_cutoffTarget - s.cutoff, -move, move);
    updateSpeed();
    m_levelCurve.update();
    m_panCurve.update();
    takeLoop();
    // Comes after the updates above, so changes are taken even when there is nothing to render.
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0 || !flags)
        return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    const int32_t most = int32_t(m_scratch[0].size());
    for (int32_t done = 0; done < frames;) {
        // Voices render in pieces no longer than the scratch buffers.
        const int32_t piece = std::min(frames - done, most);
        // The silence flag is cleared before rendering, as a voice in the list may add sound even
        // if it ends in this piece.
        if (voices())
            *flags &= ~ProcessFlag::OutputSilent;
        // Voices add to the output rather than overwrite it, and one that answers false has ended.
        renderVoices<StretchVoice>([&](StretchVoice& v) { return v.render(left + done, right + done, piece, s); });
        done += piece;
    }
    double position = -1.0;
    // Divides by the voice's own frame count, since it may still be playing an older sample than
    // the one in m_loop. Without a voice the position stays -1.
    if (StretchVoice* v = static_cast<StretchVoice*>(voices()); v && m_loop && m_loop->content.frames > 0)
        position = v->position() / double(v->content ? v->content->frames : m_loop->content.frames);
    m_playPosition.store(position, std::memory_order_relaxed);
}

} // namespace Vesk::Z6
