#include "engine/loops/slices/SlicePlayer.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/content/Content.h"
#include "engine/core/content/audio/MonoMix.h"
#include "engine/core/content/audio/Sample.h"
#include "engine/core/instance/ContentService.h"
#include "engine/core/modules/EngineValueTypes.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/Z6Patch.h"
#include "engine/core/modules/EngineEvents.h"
#include "engine/loops/LoopReader.h"
#include "engine/loops/LoopSample.h"
#include "engine/core/analysis/BeatAnalysis.h"
#include "engine/core/analysis/WaveformOverview.h"
#include "framework/FourCC.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

using LoopSample::playable;
using LoopSample::textOf;

const vqParameterTypeInt s_pitch("%+d", "semi", -24, 48, 12);
const vqParameterTypeFloat s_fine("%+.0f", "cent", -100.0f, 100.0f);
const vqParameterTypeInt s_bendRange("%d", "semi", 0, 12, 1);
const vqParameterTypeBiSquared s_pitchEnv("%+.2f", "semi", -60.0f, 60.0f);
const vqParameterTypeInt s_polyphony("%d", "voices", 1, 15, 1);
const vqParameterTypeFloat s_length("%.0f", "%", 67.0f, 133.0f);
const vqParameterTypeString s_filterMode("LP|BP|HP|EQ");
const vqParameterTypeExp s_cutoff("%.0f", "Hz", 20.0f, 40000.0f);
const vqParameterTypeSquared s_milliseconds("%.1f", "ms", 0.0f, 500.0f);
// The envelope's own stage curve: its full scale is 100 s.
const Z6EnvelopeTime s_envelopeTime(100.0f);
const vqParameterTypeString s_snap("Off|4|8|16|32");
const vqParameterTypeFloat s_tempo("%.2f", "bpm", 0.0f, 1000.0f);
// The module's share of the voice gain, 2 x^2: 0 dB at 71 %, +6.0 dB at the top.
const vqParameterTypedB s_level("%+.1f", "dB", -100.0f, 6.0206f, "-Inf");

constexpr int32_t kText = vesk::fourCC("text");
constexpr int32_t kHidden = vqParameterInfo::NotAutomatable | vqParameterInfo::Setting;
constexpr float kSemitone = 0.057762265f; // ln 2 / 12
// Envelopes, filter coefficients and gain ramps are set up once per this many samples.
constexpr int32_t kControlPeriod = 32;

int32_t steps(float x, int32_t first, int32_t count)
{
    return first + static_cast<int32_t>(std::lround(std::clamp(x, 0.0f, 1.0f) * static_cast<float>(count)));
}

} // namespace

const ModuleDataId SlicePlayer::kDataIds[] = {
    {SlicePlayer::Path, 1, true, "WAV/AIFF sample or REX loop: the path of the loop to cut into slices"},
    {0, 0, false, nullptr},
};

struct SlicePlayer::Loop {
    std::unique_ptr<SliceList> list;
    Sample* sample = nullptr; // one reference held, or null
    double samplesPerBeat = 22050.0;
    int32_t tailWindow = 44; // about a millisecond of the sample
    ~Loop() { Z6ContentItem::release(sample); }
};

struct SlicePlayer::Voice : Z6Voice {
    const Loop* loop = nullptr;
    int32_t key = 0;
    int32_t chokeCountdown = 0;
    bool chokeable = false;
    bool sounding = true;
    float rateRatio = 1.0f;
    int32_t startDelay = 0;
    int32_t extension = 0;
    int32_t tailWindow = 44;
    LoopReader reader;
    float cutoffOffset = 0.0f, resonanceShare = 0.0f;
    float low[2] = {}, band[2] = {}, previous[2] = {}, smooth[2] = {}, dc[2] = {};
    float pan = 0.5f, gainBase = 0.0f, gainLeft = 0.0f, gainRight = 0.0f;
    EnvelopeState filterEnvelope, ampEnvelope;
    int32_t seenChange = 0;
    float eventGain = 1.0f, lev = 0.5f;
    // The control period in progress, which runs on across process calls: the frames it has
    // left and what its start set up.
    int32_t periodLeft = 0;
    float readRate = 1.0f, damping = 0.0f, cutoffGain = 0.0f, hpCorrection = 0.0f, coefficient = 1.35f;
    float stepLeft = 0.0f, stepRight = 0.0f;
};

// Every law counts a change of the settings the voices read; the envelopes and the voice
// limit take their values in setParameter, at once (their own atomics).
const SlicePlayer::Parameters& SlicePlayer::parameters()
{
    using M = SlicePlayer;
    constexpr auto counted = [](M& m, float) { ++m.m_derived.changeCount; };
    constexpr auto pitch = [](M& m, float) {
        Derived& d = m.m_derived;
        d.pitch = static_cast<float>(steps(m.valueOf(Pitch), -24, 48)) + 2.0f * m.valueOf(Fine) - 1.0f;
        d.bendRange = static_cast<float>(steps(m.valueOf(BendRange), 0, 12));
        d.pitchRatio = std::exp((m.m_bend * d.bendRange + d.pitch + m.m_pitchOffset) * kSemitone);
        ++d.changeCount;
    };
    constexpr auto filter = [](M& m, float) {
        Derived& d = m.m_derived;
        d.filterMode = steps(m.valueOf(FiltMode), 0, 3);
        const float r = m.valueOf(Reso);
        const float q = d.filterMode < 3 ? 1.0f - r : 0.8f - 0.45f * r;
        d.damping = q * q * 1.5f + 0.003f;
        ++d.changeCount;
    };
    constexpr auto band = [](M& m, int32_t index, float x) {
        m.m_derived.bands[index - Low] = x >= 0.5f;
        ++m.m_derived.changeCount;
    };
    constexpr auto onOff = [](M&, float x) { return x >= 0.5f ? 1.0f : 0.0f; };
    constexpr auto percent = [](M&, float x) { return 100.0f * x; };
    constexpr auto shortStage = [](M&, float x) { return 1000.0f * EnvelopeParams::stageSeconds(x * 0.35356f); }; // ms
    constexpr auto stage = [](M&, float x) { return EnvelopeParams::stageSeconds(x); };
    constexpr const char* kVelocity =
        "the envelope's velocity depth, an exponent of -11.05 x^2 (a factor e^(-11.05 x^2), 1.6e-5 at 100 %)";
    static constexpr Parameters kList{
        Param(Pitch, "Pitch", "Pitch", &s_pitch, 0.5f).law(pitch).applied([](M&, float x) {
            return static_cast<float>(steps(x, -24, 48));
        }),
        Param(Fine, "Fine", "Fine Tune", &s_fine, 0.5f).law(pitch).applied([](M&, float x) {
            return 100.0f * (2.0f * x - 1.0f); // cents
        }),
        Param(BendRange, "BendRange", "Pitch Bend Range", &s_bendRange, 1.0f).law(pitch).applied([](M&, float x) {
            return static_cast<float>(steps(x, 0, 12));
        }),
        Param(PitchEnvDepth, "PitchEnvDepth", "Pitch Env Depth", &s_pitchEnv, 0.5f)
            .law([](M& m, float x) {
                m.m_derived.pitchEnvDepth = (x - 0.5f) * std::fabs(x - 0.5f) * 13.8629f;
                ++m.m_derived.changeCount;
            })
            .applied([](M&, float x) { return (x - 0.5f) * std::fabs(x - 0.5f) * 13.8629f / kSemitone; }),
        Param(Polyphony, "Polyphony", "Polyphony", &s_polyphony, 0.5f).law(counted).applied([](M&, float x) {
            return static_cast<float>(steps(x, 1, 15)); // the voice limit setParameter sets
        }),
        Param(Start, "Start", "Start", &EffectTypes::percent, 0.0f)
            .law([](M& m, float x) {
                m.m_derived.start = x;
                ++m.m_derived.changeCount;
            })
            .applied(percent),
        Param(Extension, "Extension", "Length", &s_length, 1.0f)
            .law([](M& m, float x) {
                m.m_derived.extension = x;
                ++m.m_derived.changeCount;
            })
            .ownCurve("a slice's end, h = 2x - 1: above the middle its tail runs on by h of the slice's tail share, "
                      "below it the slice fades out over (0.66 h + 1.33) of its length"),
        Param(FiltOn, "FiltOn", "Filter", &EffectTypes::onOff, 1.0f)
            .law([](M& m, float x) {
                m.m_derived.filterOn = x > 0.5f;
                ++m.m_derived.changeCount;
            })
            .applied([](M&, float x) { return x > 0.5f ? 1.0f : 0.0f; }),
        Param(FiltMode, "FiltMode", "Filter Mode", &s_filterMode, 0.0f)
            .kind(vqParameterInfo::Setting)
            .law(filter)
            .applied([](M&, float x) { return static_cast<float>(steps(x, 0, 3)); }),
        Param(Cutoff, "Cutoff", "Cutoff", &s_cutoff, 1.0f)
            .law([](M& m, float x) {
                Derived& d = m.m_derived;
                d.cutoffTarget = std::log(2.0f * 3.14159265f * 20.0f / m.m_sampleRate) + x * 7.6009f;
                if (!d.cutoffSet)
                    d.cutoff = d.cutoffTarget;
                d.cutoffSet = true;
                ++d.changeCount;
            })
            .applied([](M& m, float x) {
                return std::exp(std::log(2.0f * 3.14159265f * 20.0f / m.m_sampleRate) + x * 7.6009f) * m.m_sampleRate
                       / (2.0f * 3.14159265f);
            }),
        Param(Reso, "Reso", "Reso", &EffectTypes::percent, 0.2f)
            .law(filter)
            .ownCurve("a damping 1.5 q^2 + 0.003, q = 1 - x (0.8 - 0.45 x in EQ mode)"),
        Param(FiltAttack, "FiltAttack", "Filter Attack", &s_milliseconds, 0.0f).law(counted).applied(shortStage),
        Param(FiltHold, "FiltHold", "Filter Hold", &s_milliseconds, 0.0f).law(counted).applied(shortStage),
        Param(FiltDecay, "FiltDecay", "Filter Decay", &s_envelopeTime, 0.25f).law(counted).applied(stage),
        Param(FiltSustain, "FiltSustain", "Filter Sustain", &EffectTypes::percent, 0.0f).law(counted).applied(percent),
        Param(FiltRelease, "FiltRelease", "Filter Release", &s_envelopeTime, 0.25f).law(counted).applied(stage),
        Param(FiltEnvDepth, "FiltEnvDepth", "Filter Env Depth", &EffectTypes::biPercent, 0.5f)
            .law([](M& m, float x) {
                const float c = x - 0.5f;
                m.m_derived.filterEnvDepth = c * std::fabs(c) * 24.15f + c * 6.9f;
                ++m.m_derived.changeCount;
            })
            .ownCurve("the envelope's reach on the cutoff, 24.15 c |c| + 6.9 c natural-log units, c = x - 0.5"),
        Param(FiltEnvVel, "FiltEnvVel", "Filter Env Vel Sens", &EffectTypes::percent, 0.0f)
            .law(counted)
            .ownCurve(kVelocity),
        Param(Attack, "Attack", "Attack", &s_milliseconds, 0.03f).law(counted).applied(shortStage),
        Param(Hold, "Hold", "Hold", &s_milliseconds, 0.1f).law(counted).applied(shortStage),
        Param(Decay, "Decay", "Decay", &s_envelopeTime, 1.0f)
            .law([](M& m, float x) {
                m.m_derived.decayValue = x;
                ++m.m_derived.changeCount;
            })
            .applied(stage),
        Param(Sustain, "Sustain", "Sustain", &EffectTypes::percent, 0.0f).law(counted).applied(percent),
        Param(Release, "Release", "Release", &s_envelopeTime, 0.2f).law(counted).applied(stage),
        Param(Level, "Level", "Level", &s_level, 0.5f)
            .law([](M& m, float x) {
                m.m_derived.level = 2.0f * x * x;
                ++m.m_derived.changeCount;
            })
            .applied([](M&, float x) { return gainInDecibels(2.0f * x * x); }), // times 4 lev^2 of the slice
        Param(VelSens, "VelSens", "Vel Sens", &EffectTypes::percent, 0.5f).law(counted).ownCurve(kVelocity),
        Param(Low, "Low", "Low", &EffectTypes::onOff, 1.0f).law(band).applied(onOff),
        Param(Mid, "Mid", "Mid", &EffectTypes::onOff, 1.0f).law(band).applied(onOff),
        Param(High, "High", "High", &EffectTypes::onOff, 1.0f).law(band).applied(onOff),
        Param(Snap, "Snap", "Snap", &s_snap, 0.0f)
            .kind(vqParameterInfo::Setting)
            .law(counted)
            .ownCurve("nothing in the player reads it: kept with the patch"),
        Param(ContentInfo, "ContentInfo", nullptr, nullptr, 0.0f)
            .tag(kText)
            .kind(vqParameterInfo::NotAutomatable)
            .storedOnly("a name slot: the loop's description travels through getData"),
        Param(Content, "Content", nullptr, nullptr, 0.0f)
            .tag(kText)
            .kind(vqParameterInfo::NotAutomatable)
            .storedOnly("a name slot: the loop's path travels through setData and getData"),
        Param(SliceInfo, "SliceInfo", nullptr, nullptr, 0.0f)
            .tag(kText)
            .kind(vqParameterInfo::NotAutomatable)
            .storedOnly("a name slot: the slices travel through setData and getData"),
        // Read by the tempo command (ApplyTempo), which moves the slices to it.
        Param(OriginalTempo, "OriginalTempo", "Original Tempo", &s_tempo, 0.12f)
            .kind(kHidden)
            .law(counted)
            .applied([](M&, float x) { return x * 1000.0f; }),
        Param(PreviewInSync, "PreviewInSync", "Preview Sync", &EffectTypes::onOff, 1.0f)
            .law([](M& m, float x) {
                m.m_derived.previewSync = x >= 0.5f;
                ++m.m_derived.changeCount;
            })
            .applied(onOff),
        Param(PreviewLooped, "PreviewLooped", "Preview Looped", &EffectTypes::onOff, 1.0f)
            .law([](M& m, float x) {
                m.m_derived.previewLooped = x >= 0.5f;
                ++m.m_derived.changeCount;
            })
            .applied(onOff),
        Param(UseRootNote, "UseRootNote", "Use Root Note", &EffectTypes::onOff, 0.0f)
            .law([](M& m, float x) {
                m.m_derived.useRootNote = x >= 0.5f;
                ++m.m_derived.changeCount;
            })
            .applied(onOff),
    };
    return kList;
}

SlicePlayer::SlicePlayer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    if (Z6Patch* p = patch())
        m_manager = dynamic_cast<content*>(p->contentService());
    prepare(streamInfo);
}

SlicePlayer::~SlicePlayer()
{
    releaseAllVoices();
    m_handOver.freeAll(m_loop);
}

void SlicePlayer::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount || index == ContentInfo || index == Content || index == SliceInfo)
        return;
    storeUnmarked(index, value);
    const float x = unitValue(getParameter(index));
    // The envelope sets are atomic: voices pick them up through their change counters.
    switch (index) {
    case FiltAttack: m_filterEnvelope.setParameter(x * 0.35356f, 1); break;
    case FiltHold: m_filterEnvelope.setParameter(x * 0.35356f, 5); break;
    case FiltDecay: m_filterEnvelope.setParameter(x, 9); break;
    case FiltSustain: m_filterEnvelope.setParameter(x, 12); break;
    case FiltRelease: m_filterEnvelope.setParameter(x, 14); break;
    case FiltEnvVel: m_filterEnvelope.setParameter(x, 19); break;
    case Attack: m_ampEnvelope.setParameter(x * 0.35356f, 1); break;
    case Hold: m_ampEnvelope.setParameter(x * 0.35356f, 5); break;
    case Decay: m_ampEnvelope.setParameter(x, 9); break;
    case Sustain: m_ampEnvelope.setParameter(x, 12); break;
    case Release: m_ampEnvelope.setParameter(x, 14); break;
    case VelSens: m_ampEnvelope.setParameter(x, 19); break;
    case Polyphony: setVoiceLimit(steps(x, 1, 15)); break;
    default: break;
    }
    markPending(index);
    notifyObserver(1, index, getParameter(index));
}

bool SlicePlayer::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    takeStream(info);
    m_filterEnvelope.sampleRate = m_sampleRate / static_cast<float>(kControlPeriod);
    m_ampEnvelope.sampleRate = m_sampleRate / static_cast<float>(kControlPeriod);
    m_filterEnvelope.setParameter(0.4f, 20);
    m_ampEnvelope.setParameter(0.6f, 20);
    m_ampEnvelope.setParameter(0.1f, 24);
    for (auto& s : m_scratch)
        s.assign(static_cast<size_t>(std::max(m_maxBlock, 32)), 0.0f);
    m_previewSlice = -1;
    m_previewCountdown = -1;
    m_auditionRequest.store(-1);
    m_previewRequest.store(-2);
    m_reverse = false;
    m_nrpn = -1;
    std::fill(std::begin(m_nrpnValues), std::end(m_nrpnValues), 255);
    m_derived.cutoffSet = false;
    clearPending();
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (i != ContentInfo && i != Content && i != SliceInfo)
            setParameter(i, getParameter(i));
    applyPending();
    for (auto& cell : m_activity)
        cell.store(0, std::memory_order_relaxed);
    return true;
}

// ---- the loop and its slices (data thread) ----

void SlicePlayer::offer(Loop* loop)
{
    m_edit = loop;
    m_handOver.offer(loop);
    ++m_changeCount;
}

void SlicePlayer::freeReturned() { m_handOver.freeReturned(); }

void SlicePlayer::idle()
{
    {
        std::lock_guard<std::mutex> lock(m_dataLock);
        freeReturned();
    }
    VoiceInstrument::idle();
}

void SlicePlayer::install(std::unique_ptr<SliceList> list, Sample* sample, bool holdsSample)
{
    auto* loop = new Loop;
    loop->list = std::move(list);
    loop->samplesPerBeat = 60.0 / std::max(static_cast<double>(m_loopTempo), 1.0) * m_sampleRate;
    loop->sample = sample;
    loop->tailWindow = m_tailWindow;
    if (sample && !holdsSample)
        ++sample->referenceCount; // the new list shares the sample of the one it replaces
    offer(loop);
}

bool SlicePlayer::load(const char* path, int32_t length)
{
    setParameter(UseRootNote, 0.0f);
    const std::string name = textOf(path, length);
    if (name.empty()) {
        m_path.clear();
        m_missing.clear();
        m_info.clear();
        install(std::make_unique<SliceList>(), nullptr, true);
        return true;
    }
    Z6ContentItem* item = m_manager ? m_manager->load(name.c_str(), true, m_previewLoading) : nullptr;
    auto* sample = dynamic_cast<Sample*>(item);
    if (!sample || !playable(sample)) {
        Z6ContentItem::release(item);
        if (m_missing.empty())
            m_missing = name;
        return false;
    }
    m_missing.clear();
    m_tailWindow = 2 * static_cast<int32_t>(sample->sampleRate * 0.0005f);
    std::unique_ptr<float[]> owned;
    const float* mono = monoSignal(*sample, owned);
    auto* analysis = dynamic_cast<BeatAnalysis*>(sample->findAnalysis(BeatAnalysis::kTag));
    if (!analysis && mono) {
        analysis = new BeatAnalysis(mono, *sample, nullptr);
        sample->addAnalysis(analysis);
    }
    if (!analysis || analysis->sliceCount() < 1 || !(analysis->tempo() > 0.0f)) {
        Z6ContentItem::release(sample);
        if (m_missing.empty())
            m_missing = name;
        return false;
    }
    m_loopTempo = std::clamp(analysis->tempo(), 1.0f, 1000.0f);
    setParameter(OriginalTempo, m_loopTempo * 0.001f);
    const double b = m_loopTempo / 60.0 / std::max(sample->sampleRate, 1.0f);
    const int32_t frames = sample->frames;
    const int32_t n = analysis->sliceCount();
    auto list = std::make_unique<SliceList>();
    list->records.resize(static_cast<size_t>(n) + 1);
    for (int32_t k = 0; k < n; ++k) {
        const BeatAnalysis::Slice& a = analysis->slice(k);
        const BeatAnalysis::Slice& next = analysis->slice(k + 1);
        SliceRecord& r = list->records[static_cast<size_t>(k)];
        r.cue = r.start = std::clamp(a.start, 0, frames - 1);
        r.position = a.beat >= 0.0f ? a.beat : static_cast<float>(r.start * b);
        r.end = std::clamp(next.start, r.start, frames);
        r.rev = std::clamp(next.onset, r.start, frames);
        r.tail = std::clamp(
            BeatAnalysis::refineSliceEnd(mono, sample, sample->sampleRate, r.start, r.rev, m_tailWindow), 0.0f, 0.35f);
        r.rev = std::clamp(r.rev, r.start, frames);
        r.tag = (a.flags & BeatAnalysis::Mid) ? 1 : (a.flags & BeatAnalysis::Low) ? 0 : 2;
        r.content = sample;
    }
    SliceRecord& marker = list->records.back();
    const BeatAnalysis::Slice& closing = analysis->slice(n);
    marker.position = closing.beat >= 0.0f ? closing.beat : static_cast<float>(frames * b);
    marker.cue = marker.start = marker.end = marker.rev = frames;
    marker.content = sample;
    m_sixteenths = static_cast<float>(frames * 4.0 * b);
    m_path = name;
    m_info.clear();
    sample->describe(m_info);
    install(std::move(list), sample, true);
    return true;
}

bool SlicePlayer::readText(const char* text, int32_t length)
{
    if (!m_edit || !m_edit->sample)
        return false;
    auto list = readSliceText(text, length, m_edit->sample, m_edit->sample->frames);
    if (!list)
        return false;
    m_sixteenths = list->length() * 4.0f;
    install(std::move(list), m_edit->sample, false);
    return true;
}

void SlicePlayer::recomputeTail(SliceList& list, int32_t i) const
{
    if (i < 0 || i >= list.count())
        return;
    SliceRecord& r = list.records[static_cast<size_t>(i)];
    if (!r.content)
        return;
    r.rev = r.end;
    r.tail = std::clamp(
        BeatAnalysis::refineSliceEnd(nullptr, r.content, r.content->sampleRate, r.start, r.rev, m_tailWindow), 0.0f,
        0.35f);
    r.rev = std::clamp(r.rev, r.start, std::max(r.start, r.content->frames));
}

std::vector<int32_t> SlicePlayer::exportClasses() const
{
    std::vector<int32_t> classes;
    if (!m_edit || !m_edit->list)
        return classes;
    const SliceList& list = *m_edit->list;
    const BeatAnalysis* analysis = m_edit->sample ? dynamic_cast<const BeatAnalysis*>(
                                       m_edit->sample->findAnalysis(BeatAnalysis::kTag))
                                                  : nullptr;
    int32_t match = 0;
    for (int32_t j = 0; j < list.count(); ++j) {
        int32_t c = 0;
        if (analysis) {
            const int32_t start = list.records[static_cast<size_t>(j)].start;
            while (match < analysis->sliceCount() && analysis->slice(match).start < start)
                ++match;
            if (match < analysis->sliceCount() && analysis->slice(match).start == start) {
                const int32_t flags = analysis->slice(match).flags;
                c = flags ? flags : -1;
            }
        }
        classes.push_back(c);
    }
    return classes;
}

void SlicePlayer::tellPatch(int32_t id, const void* data, int32_t length)
{
    if (Z6Patch* p = patch())
        p->setData(id, data, length); // the answer changes nothing here
}

bool SlicePlayer::fillOverview(void* data, int32_t length)
{
    auto* columns = static_cast<WaveformOverview::MinMaxPair*>(data);
    // The caller's buffer bounds the columns, whatever the view says.
    const int32_t n = std::min(m_view.columns, length / static_cast<int32_t>(sizeof(WaveformOverview::MinMaxPair)));
    if (!columns || n <= 0)
        return false;
    std::memset(columns, 0, sizeof(WaveformOverview::MinMaxPair) * static_cast<size_t>(n));
    const SliceList* list = m_edit ? m_edit->list.get() : nullptr;
    const int32_t count = list ? list->count() : 0;
    const double whole = list ? list->length() : 0.0;
    const double a = m_view.viewStart, e = a + m_view.viewLength;
    if (count <= 0 || !(whole > 0.0) || !(e > a) || !std::isfinite(e))
        return true;
    for (int32_t k = 0; k < count; ++k) {
        const SliceRecord& r = list->records[static_cast<size_t>(k)];
        Sample* s = const_cast<Sample*>(r.content);
        if (!s || s->frames <= 0)
            continue;
        const double g = r.position / whole, h = list->records[static_cast<size_t>(k) + 1].position / whole;
        if (!(g < e && h > a) || !(h > g))
            continue;
        double m = double(r.start) / s->frames, o = double(r.end) / s->frames;
        int32_t t = 0, v = n;
        if (g >= a)
            t = static_cast<int32_t>((g - a) * n / (e - a));
        else
            m += (a - g) * (o - m) / (h - g);
        if (h <= e)
            v = static_cast<int32_t>((h - a) * n / (e - a));
        else
            o = m + (e - g) * (o - m) / (h - g);
        t = std::clamp(t, 0, n);
        v = std::clamp(v, 0, n);
        auto* overview = dynamic_cast<WaveformOverview*>(s->findAnalysis(WaveformOverview::kTag));
        if (!overview) {
            overview = new WaveformOverview(s, nullptr);
            s->addAnalysis(overview);
        }
        if (m < o && t < v)
            overview->getColumns(static_cast<float>(m), static_cast<float>(o - m), m_view.height, v - t, columns + t);
    }
    return true;
}

void SlicePlayer::crop(double from, double to)
{
    const SliceList* list = m_edit ? m_edit->list.get() : nullptr;
    const int32_t count = list ? list->count() : 0;
    const SliceRecord* first = count > 0 ? &list->records.front() : nullptr;
    const double whole = list ? list->length() : 0.0;
    if (count <= 0 || !first->content || !(whole > 0.0) || list->records.back().end <= 0)
        return;
    const auto& r = list->records;
    const double margin = 0.005 * first->content->sampleRate / r.back().end;
    const double a = from * whole + margin, b = to * whole - margin;
    if (!(a < b))
        return;
    std::vector<SliceRecord> kept;
    int32_t after = -1;
    for (int32_t k = 0; k < count; ++k) {
        const double p = r[static_cast<size_t>(k)].position, q = r[static_cast<size_t>(k) + 1].position;
        if (p > b)
            break;
        if ((a >= p && a < q) || (b > p && b <= q) || (p >= a && q <= b)) {
            kept.push_back(r[static_cast<size_t>(k)]);
            after = k + 1;
        }
    }
    if (kept.empty())
        return;
    auto copy = std::make_unique<SliceList>();
    copy->records = kept;
    copy->records.push_back(r[static_cast<size_t>(after)]);
    SliceRecord& head = copy->records.front();
    if (head.content) {
        head.position = static_cast<float>(a);
        head.cue = head.start = static_cast<int32_t>(a / whole * head.content->frames);
        holdSliceInside(head, head.content->frames);
    }
    SliceRecord& tail = copy->records[copy->records.size() - 2];
    if (tail.content) {
        tail.end = static_cast<int32_t>(b / whole * tail.content->frames);
        holdSliceInside(tail, tail.content->frames);
    }
    copy->records.back().position = static_cast<float>(b);
    copy->records.back().start = tail.end;
    for (SliceRecord& rec : copy->records)
        rec.position = std::max(0.0f, rec.position - static_cast<float>(a));
    // The slice whose end moved gets its tail anew.
    recomputeTail(*copy, copy->count() - 1);
    m_sixteenths = copy->length() * 4.0f;
    install(std::move(copy), m_edit->sample, false);
}

bool SlicePlayer::setData(int32_t id, const void* data, int32_t length)
{
    std::lock_guard<std::mutex> lock(m_dataLock);
    freeReturned();
    if (length < 0)
        length = 0;
    const SliceList* list = m_edit ? m_edit->list.get() : nullptr;
    const int32_t count = list ? list->count() : 0;
    switch (id) {
    case InfoText: m_info = length < 2 ? std::string() : textOf(data, length); return true;
    case Path: return load(static_cast<const char*>(data), length);
    case SliceText:
        if (length <= 7 || !data)
            return false;
        if (!m_missing.empty()) {
            m_pendingText = textOf(data, length);
            return true;
        }
        return readText(static_cast<const char*>(data), length);
    case Audition:
    case Preview: {
        int32_t k = 0;
        if (!data || length < 4)
            return true;
        std::memcpy(&k, data, 4);
        if (id == Audition)
            m_auditionRequest.store(std::max(k, -1));
        else
            m_previewRequest.store(k < 0 ? -1 : k);
        return true;
    }
    case ApplyTempo: {
        const float t = unitValue(getParameter(OriginalTempo)) * 1000.0f;
        if (count > 0 && t > 1.0f && std::fabs(t - m_loopTempo) > 0.001f) {
            auto copy = std::make_unique<SliceList>(*list);
            for (SliceRecord& r : copy->records)
                r.position *= t / m_loopTempo;
            m_loopTempo = t;
            m_sixteenths = copy->length() * 4.0f;
            install(std::move(copy), m_edit->sample, false);
        }
        return false;
    }
    case RecomputeTail: {
        int32_t i = -1;
        if (data && length >= 4)
            std::memcpy(&i, data, 4);
        if (i >= 0 && i < count) {
            auto copy = std::make_unique<SliceList>(*list);
            recomputeTail(*copy, i);
            install(std::move(copy), m_edit->sample, false);
        }
        return true;
    }
    case Split:
    case RemoveBoundary: {
        double f = 0.0;
        if (!data || length < 8)
            return false;
        std::memcpy(&f, data, 8);
        if (count <= 0 || !std::isfinite(f))
            return true;
        const float whole = list->length();
        const float at = static_cast<float>(f) * whole;
        if (!(at < whole))
            return false;
        const auto& r = list->records;
        if (id == Split) {
            // A point at or before the first slice has no slice to cut from.
            if (!(at > r[0].position))
                return true;
            auto copy = std::make_unique<SliceList>();
            int32_t k = 0;
            while (k < count && r[static_cast<size_t>(k)].position < at)
                ++k;
            copy->records.assign(r.begin(), r.begin() + k);
            SliceRecord cut = r[static_cast<size_t>(k - 1)];
            const double first = r[0].start, last = r[static_cast<size_t>(count - 1)].end;
            cut.position = at;
            cut.cue = cut.start = static_cast<int32_t>(first + (last - first) * f);
            cut.start = std::clamp(cut.start, r[static_cast<size_t>(k - 1)].start,
                                   std::max(cut.end, r[static_cast<size_t>(k - 1)].start));
            cut.cue = cut.start;
            copy->records.back().rev = copy->records.back().end = cut.start;
            copy->records.push_back(cut);
            copy->records.insert(copy->records.end(), r.begin() + k, r.end());
            recomputeTail(*copy, k - 1);
            install(std::move(copy), m_edit->sample, false);
            return true;
        }
        if (!(at > 0.0f) || count < 2)
            return true;
        int32_t k = 0;
        while (k + 1 < count && r[static_cast<size_t>(k) + 1].position < at)
            ++k;
        auto copy = std::make_unique<SliceList>(*list);
        if (k >= 1 && r[static_cast<size_t>(k)].content == r[static_cast<size_t>(k) - 1].content) {
            copy->records[static_cast<size_t>(k) - 1].end = r[static_cast<size_t>(k)].end;
            copy->records[static_cast<size_t>(k) - 1].rev = r[static_cast<size_t>(k)].rev;
        }
        copy->records.erase(copy->records.begin() + k);
        tellPatch(vesk::fourCC("dels"), &k, 4);
        install(std::move(copy), m_edit->sample, false);
        return true;
    }
    case Overview: return fillOverview(const_cast<void*>(data), length), true;
    case ReplacePlayed: {
        const int32_t played = m_lastPlayed.load(std::memory_order_relaxed);
        // Nothing played yet: there is no slice to replace.
        if (!data || length < static_cast<int32_t>(sizeof(SliceRecord)) || played < 0 || played >= count)
            return true;
        SliceRecord given;
        std::memcpy(static_cast<void*>(&given), data, sizeof given);
        const SliceRecord old = list->records[static_cast<size_t>(played)];
        auto copy = std::make_unique<SliceList>(*list);
        for (int32_t k = 0; k < count; ++k) {
            SliceRecord& r = copy->records[static_cast<size_t>(k)];
            if (std::fabs(r.position - old.position) > 0.001f)
                continue;
            SliceRecord next = given;
            // The record's address fields are not taken: the slice keeps its sample.
            next.content = r.content;
            next.position = r.position;
            next.cue = next.start = old.cue;
            holdSliceInside(next, r.content ? r.content->frames : 0);
            r = next;
        }
        install(std::move(copy), m_edit->sample, false);
        return true;
    }
    case ResetSlices:
        if (m_edit && m_edit->sample)
            tellPatch(vesk::fourCC("ress"), nullptr, 0);
        return true;
    case Reload: {
        const std::string path = m_path;
        load(path.c_str(), static_cast<int32_t>(path.size() + 1));
        return true;
    }
    case Crop: {
        double range[2] = {};
        if (data && length >= 16) {
            std::memcpy(range, data, 16);
            if (std::isfinite(range[0]) && std::isfinite(range[1]))
                crop(range[0], range[1]);
        }
        return true;
    }
    case vesk::fourCC("Z6sr"):
    case vesk::fourCC("Z6sd"): {
        if (!data || length < static_cast<int32_t>(2 * sizeof(const char*)))
            return false;
        const char* paths[2] = {};
        std::memcpy(paths, data, sizeof paths);
        const std::string oldPath = paths[0] ? paths[0] : "";
        const std::string newPath = id == vesk::fourCC("Z6sr") && paths[1] ? paths[1] : "";
        if (oldPath.empty())
            return false;
        if (!m_missing.empty() && m_missing == oldPath) {
            m_missing.clear();
            const bool loaded = load(newPath.c_str(), static_cast<int32_t>(newPath.size() + 1));
            if (loaded && m_edit && m_edit->sample && !m_pendingText.empty())
                readText(m_pendingText.c_str(), static_cast<int32_t>(m_pendingText.size() + 1));
            m_pendingText.clear();
            return true;
        }
        if (!m_path.empty() && m_path == oldPath) {
            if (newPath.empty())
                return load(nullptr, 0);
            // The slices are built anew from the replacement: none of them names the old sample.
            const std::string missing = m_missing;
            if (!load(newPath.c_str(), static_cast<int32_t>(newPath.size() + 1))) {
                m_missing = missing;
                return false;
            }
            return true;
        }
        return false;
    }
    default: return false;
    }
}

const void* SlicePlayer::getData(int32_t id, int32_t* length)
{
    int32_t dummy = 0;
    if (!length)
        length = &dummy;
    *length = 0;
    std::lock_guard<std::mutex> lock(m_dataLock);
    const SliceList* list = m_edit ? m_edit->list.get() : nullptr;
    const int32_t count = list ? list->count() : 0;
    auto answerText = [&](const std::string& s) -> const void* {
        if (s.empty())
            return nullptr;
        *length = static_cast<int32_t>(s.size()) + 1;
        return s.c_str();
    };
    switch (id) {
    case InfoText: return answerText(m_info);
    case Path: return answerText(m_missing.empty() ? m_path : m_missing);
    case SliceText:
        if (!m_pendingText.empty())
            return answerText(m_pendingText);
        if (count <= 0)
            return nullptr;
        m_textAnswer = writeSliceText(*list, m_path.c_str());
        return answerText(m_textAnswer);
    case LengthInSixteenths: *length = 4; return &m_sixteenths;
    case ExportFirst80:
    case ExportAll:
    case vesk::fourCC("dmf2"):
        if (count <= 0)
            return nullptr;
        m_export = exportSlices(*list, exportClasses(), id == ExportFirst80);
        *length = static_cast<int32_t>(m_export.size());
        return m_export.empty() ? nullptr : m_export.data();
    case View:
    case vesk::fourCC("slvw"):
        m_view.slices = list ? list->records.data() : nullptr;
        m_view.count = count;
        m_view.lastPlayed = m_lastPlayed.load(std::memory_order_relaxed);
        m_view.changeCount = m_changeCount;
        m_view.regionStart = 0.0;
        m_view.regionEnd = 1.0;
        if (count > 0 && m_edit->sample && m_edit->sample->frames > 0) {
            const double frames = m_edit->sample->frames;
            m_view.regionStart = list->records.front().start / frames;
            m_view.regionEnd = list->records[static_cast<size_t>(count - 1)].end / frames;
        }
        *length = static_cast<int32_t>(sizeof m_view);
        return &m_view;
    case vesk::fourCC("CADi"): *length = static_cast<int32_t>(sizeof m_display); return m_display;
    case vesk::fourCC("CADs"): {
        const int32_t floor = count >= 14 ? 1 : 10;
        for (int32_t c = 0; c < 14; ++c) {
            const int32_t v = m_activity[c].load(std::memory_order_relaxed);
            m_cells[c] = count <= 0 ? 0 : (v > floor ? v - 1 : floor);
            if (count > 0)
                m_activity[c].store(m_cells[c], std::memory_order_relaxed);
        }
        *length = static_cast<int32_t>(sizeof m_cells);
        return m_cells;
    }
    case vesk::fourCC("Z6ls"):
    case vesk::fourCC("Z6ms"): {
        const std::string& p = id == vesk::fourCC("Z6ls") ? m_path : m_missing;
        if (p.empty() || (id == vesk::fourCC("Z6ls") && (!m_edit || !m_edit->sample)))
            return nullptr;
        *length = static_cast<int32_t>(sizeof(ContentListEntry));
        return new ContentListEntry(p.c_str(), m_info.empty() ? nullptr : m_info.c_str());
    }
    case vesk::fourCC("keyr"):
        m_keyRange = count;
        *length = 4;
        return &m_keyRange;
    default: return VoiceInstrument::getData(id, length);
    }
}

// ---- audio thread ----

void SlicePlayer::takeLoop()
{
    m_loop = m_handOver.take(m_loop, [this](const Loop* old) {
        bool playing = false;
        forEachVoice<Voice>([&](Voice& v) { playing = playing || v.loop == old; });
        return playing;
    });
}

void SlicePlayer::light(int32_t slice, int32_t velocity)
{
    const int32_t n = m_loop && m_loop->list ? m_loop->list->count() : 0;
    if (n <= 0 || slice < 0 || slice >= n)
        return;
    if (n >= 14) {
        m_activity[slice * 14 / n].store(velocity / 16 + 2, std::memory_order_relaxed);
    } else {
        const int32_t k = slice * 7 / n;
        m_activity[2 * k].store(velocity / 16 + 12, std::memory_order_relaxed);
        m_activity[2 * k + 1].store(velocity / 16 + 12, std::memory_order_relaxed);
    }
}

void SlicePlayer::sendSelf(uint8_t key, uint8_t velocity, int32_t slice)
{
    Z6NoteEvent e = Z6NoteEvent::noteOn(key, velocity);
    e.trigger = 1;
    e.sliceIndex = slice + 1;
    handleMidiEvent(e.bytes(), 0, false);
}

void SlicePlayer::previewStep()
{
    const SliceList* list = m_loop ? m_loop->list.get() : nullptr;
    const int32_t n = list ? list->count() : 0;
    if (n <= 0) {
        m_previewSlice = -1;
        m_previewCountdown = -1;
        return;
    }
    const int32_t i = m_previewSlice >= 0 && m_previewSlice < n ? m_previewSlice : 0;
    m_previewSlice = i + 1 < n ? i + 1 : 0;
    const double s = m_derived.previewSync ? samplesPerQuarterNote(getStreamInfo(), m_sampleRate)
                                           : m_loop->samplesPerBeat;
    const double beats = list->records[static_cast<size_t>(i) + 1].position
                         - list->records[static_cast<size_t>(i)].position;
    // At least one sample, at most a minute: the countdown always moves on.
    m_previewCountdown = static_cast<int32_t>(std::clamp(beats * s + 0.5, 1.0, 60.0 * m_sampleRate));
    if (!m_derived.previewLooped && m_previewSlice == 0)
        m_previewSlice = -2; // stops after this slice
    sendSelf(255, static_cast<uint8_t>(m_previewVelocity), i);
}

void SlicePlayer::releaseVoice(Z6Voice* voice, float* handover)
{
    if (!voice)
        return;
    if (handover)
        handover[0] = handover[1] = 0.0f;
    auto* v = static_cast<Voice*>(voice);
    v->state = 0;
    v->filterEnvelope.enterStage(EnvelopeState::Release);
    v->ampEnvelope.enterStage(EnvelopeState::FadeOut);
}

void SlicePlayer::releaseAll(bool fast)
{
    forEachVoice<Voice>([&](Voice& v) {
        v.state = fast ? 0 : 1;
        v.filterEnvelope.enterStage(EnvelopeState::Release);
        v.ampEnvelope.enterStage(fast ? EnvelopeState::FadeOut : EnvelopeState::Release);
    });
}

void SlicePlayer::startSlice(const uint8_t* bytes, const Z6NoteEvent& e, bool extended)
{
    if (e.trigger)
        forEachVoice<Voice>([](Voice& v) {
            if (v.state > 1 && v.chokeable) {
                v.state = 1;
                v.filterEnvelope.enterStage(EnvelopeState::Release);
                v.ampEnvelope.enterStage(EnvelopeState::Release);
            }
        });
    const SliceList* list = m_loop ? m_loop->list.get() : nullptr;
    const int32_t n = list ? list->count() : 0;
    const int64_t index = e.sliceIndex != 0 ? int64_t{e.sliceIndex} - 1 : int64_t{e.key} - 48 + e.transpose;
    if (index < 0 || index >= n)
        return;
    const int32_t k = static_cast<int32_t>(index);
    m_lastPlayed.store(k, std::memory_order_relaxed);
    const SliceRecord r = list->records[static_cast<size_t>(k)];
    const Sample* s = r.content;
    if (r.mute || !m_derived.bands[std::clamp(r.tag, 0, 2)] || !playable(s))
        return;
    Voice* v = newVoice<Voice>();
    if (!v)
        return;
    const Derived& d = m_derived;
    v->loop = m_loop;
    v->key = e.key;
    v->chokeCountdown = e.trigger ? static_cast<int32_t>(0.03f * m_sampleRate) : 0;
    v->chokeable = false;
    v->tailWindow = std::max(m_loop->tailWindow, 2);
    v->seenChange = d.changeCount;
    float rate = s->sampleRate * m_samplePeriod;
    if (r.pitch != 0.5f)
        rate *= std::exp(std::fabs(r.pitch - 0.5f) * (r.pitch - 0.5f) * 5.5451775f);
    if (d.useRootNote && s->rootKey > 0) {
        int32_t key = s->rootKey;
        if (key < 52)
            key = 64 - ((52 - key) % 12);
        else if (key > 67)
            key = ((key - 68) % 12) + 56;
        rate *= std::exp(static_cast<float>(60 - key) * kSemitone);
    }
    // Frames are held inside the sample whatever the list says.
    const int32_t frames = s->frames;
    const int32_t start = std::clamp(r.start, 0, frames - 1);
    const int32_t end = std::clamp(r.end, start, frames);
    const int32_t rev = std::clamp(r.rev, start, frames);
    const float tail = std::clamp(r.tail, 0.0f, 0.35f);
    const float h = 2.0f * d.extension - 1.0f;
    int32_t g = end - start;
    float fadeSlope = 0.0f;
    v->extension = 0;
    if (h > 0.01f) {
        v->extension = static_cast<int32_t>(h * tail * static_cast<float>(g));
        if (v->extension >= 1)
            g = rev - start - v->tailWindow;
    } else if (h < -0.01f) {
        fadeSlope = 1.0f / ((0.66f * h + 1.33f) * static_cast<float>(std::max(g, 1)));
    }
    int32_t u = std::max(g, 1);
    if (int64_t{start} + u > frames)
        u = frames - v->extension - start;
    u = std::clamp(u, 1, frames - start);

    LoopReader& rd = v->reader;
    rd = LoopReader{};
    rd.channels = s->channels;
    const int64_t at = int64_t{start} * s->channels;
    const bool isFloat = s->dataCode == 32;
    if (isFloat)
        rd.floatData = reinterpret_cast<const float*>(s->data) + at;
    else
        rd.int16Data = reinterpret_cast<const int16_t*>(s->data) + at;
    rd.dataLength = int64_t{frames - start} * s->channels;
    rd.frameCount = u;
    rd.loopLength = 0;
    rd.phase = -0.5f;
    const float A = isFloat ? 0.5f : 1.0f / 65536.0f;
    rd.fadeEven0 = A * 0.5f;
    rd.fadeOdd1 = A;
    rd.fadeEven2 = rd.fadeOdd3 = 0.0f;
    rd.soloGain = A;
    std::fill(std::begin(v->ampEnvelope.offsets), std::end(v->ampEnvelope.offsets), 0.0f);
    std::fill(std::begin(v->filterEnvelope.offsets), std::end(v->filterEnvelope.offsets), 0.0f);
    v->ampEnvelope.offsets[0] = d.start != 0.0f ? 0.025f : 0.0f;
    v->startDelay = 0;

    const bool extendedReverse = extended && e.length > 0.0f;
    if (m_reverse || extendedReverse) {
        v->ampEnvelope.offsets[0] = 0.2f;
        v->extension = 0;
        const double beats = extendedReverse ? e.length
                                             : list->records[static_cast<size_t>(k) + 1].position - r.position;
        const double ratio = static_cast<double>(d.pitchRatio) * rate
                             * (extended ? std::exp(e.pitchOffset * kSemitone) : 1.0);
        const double natural = u / std::max(ratio, 1e-6);
        const double target = std::clamp(beats * samplesPerQuarterNote(getStreamInfo(), m_sampleRate), 0.0,
                                         600.0 * m_sampleRate);
        if (natural < target)
            v->startDelay = static_cast<int32_t>(target - natural);
        else
            u = std::clamp(static_cast<int32_t>(target * ratio), std::min(8, frames - start), u);
        rd.frameCount = std::max(u, 2);
        rd.indexA = rd.indexB = rd.indexC = rd.indexD = (rd.frameCount - 1) * s->channels;
        rd.stepAB = rd.stepCD = -s->channels;
        rd.gainA = rd.gainC = 1.0f;
        rd.phaseRate = 0.0f;
    } else {
        const double position = static_cast<double>(d.start) * d.start * d.start * u;
        const int32_t whole = std::clamp(static_cast<int32_t>(position), 0, u - 1);
        rd.indexA = rd.indexB = rd.indexC = rd.indexD = whole * s->channels;
        rd.fractionA = rd.fractionB = rd.fractionC = rd.fractionD = static_cast<float>(position - whole);
        rd.stepAB = rd.stepCD = s->channels;
        rd.gainA = rd.gainC = 1.0f;
        rd.phaseRate = fadeSlope;
        if (fadeSlope != 0.0f) {
            rd.fadeEven0 = 0.7071f * A;
            rd.fadeOdd1 = A;
            rd.fadeEven2 = -0.8284f * A;
            rd.fadeOdd3 = 0.0f;
            rd.gainC = 0.0f;
        }
    }
    v->pan = r.pan;
    v->ampEnvelope.offsets[2] = (r.decay - 1.0f) * d.decayValue;
    v->cutoffOffset = 0.0f;
    if (extended) {
        v->pan = std::clamp(v->pan + e.pan - 0.5f, 0.0f, 1.0f);
        v->cutoffOffset = (e.brightness - 1.0f) * 6.9f;
        v->ampEnvelope.offsets[2] += (e.decay - 1.0f) * d.decayValue;
        rate *= std::exp(e.pitchOffset * kSemitone);
    }
    v->rateRatio = rate;
    v->cutoffOffset += (r.cutoff - 1.0f) * 6.9f;
    v->resonanceShare = std::clamp(r.resonance, 0.0f, 1.0f);
    const float velocity = static_cast<float>(e.velocity) / 127.0f;
    v->filterEnvelope.start(&m_filterEnvelope, velocity, 0.0f);
    v->eventGain = e.gain;
    v->lev = std::clamp(r.lev, 0.0f, 1.0f);
    v->gainBase = 4.0f * e.gain * v->lev * v->lev * d.level;
    const float a = v->ampEnvelope.start(&m_ampEnvelope, velocity, 0.0f);
    const float g0 = v->gainBase * a;
    v->gainRight = g0 * v->pan;
    v->gainLeft = g0 - v->gainRight;
    for (int c = 0; c < 2; ++c)
        v->low[c] = v->band[c] = v->previous[c] = v->smooth[c] = v->dc[c] = 0.0f;
    v->sounding = true;
    v->periodLeft = 0; // the first period starts with the voice's first sample
    v->level = Z6Voice::kFreshLevel;
    light(k, e.velocity);
    (void)bytes;
}

bool SlicePlayer::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    applyPending();
    takeLoop();
    const uint8_t kind = bytes[0] & 0xF0;
    switch (kind) {
    case EventKind::MidiNoteOn:
        if (bytes[2] > 0) {
            const Z6NoteEvent e = Z6NoteEvent::noteOn(bytes[1] & 0x7F, bytes[2]);
            return handleMidiEvent(e.bytes(), 0, false);
        }
        [[fallthrough]];
    case EventKind::MidiNoteOff: {
        const uint8_t key = bytes[1] & 0x7F;
        if (key == 46) {
            m_previewSlice = -1;
            m_previewCountdown = -1;
            const uint8_t off[3] = {EventKind::MidiNoteOff, 255, 0};
            forEachVoice<Voice>([&](Voice& v) {
                if (v.key == 255) {
                    v.state = 1;
                    v.filterEnvelope.enterStage(EnvelopeState::Release);
                    v.ampEnvelope.enterStage(EnvelopeState::Release);
                }
            });
            (void)off;
            return true;
        }
        if (key == 47) {
            m_reverse = false;
            return true;
        }
        const bool fast = kind == EventKind::MidiNoteOff && bytes[2] == 0x80;
        forEachVoice<Voice>([&](Voice& v) {
            if (v.key == key) {
                v.state = fast ? 0 : 1;
                v.filterEnvelope.enterStage(EnvelopeState::Release);
                v.ampEnvelope.enterStage(fast ? EnvelopeState::FadeOut : EnvelopeState::Release);
            }
        });
        return true;
    }
    case EventKind::NoteOn:
    case EventKind::ExtendedNoteOn: {
        const bool extended = kind == EventKind::ExtendedNoteOn;
        const Z6NoteEvent e = readNoteEvent(bytes);
        if (extended && e.length < 0.0f)
            return false;
        if (e.key == 46) {
            m_previewVelocity = e.velocity;
            m_previewSlice = 0;
            m_previewCountdown = 0;
            return true;
        }
        if (e.key == 47) {
            m_reverse = true;
            return true;
        }
        startSlice(bytes, e, extended);
        return true;
    }
    case EventKind::Pitch: {
        const Z6PitchEvent p = readPitchEvent(bytes);
        m_bend = p.bend;
        m_pitchOffset = p.pitchOffset;
        apply(Pitch);
        return true;
    }
    case EventKind::MidiController:
        switch (bytes[1]) {
        case 6: {
            const int32_t group = m_nrpn >= 0 ? m_nrpn / 12 : 0;
            if (group >= 1 && group <= 5) {
                m_nrpnValues[group] = bytes[2];
                m_nrpnValues[0] = 1;
            }
            return true;
        }
        case 98: m_nrpn = bytes[2]; return true;
        case 100:
        case 101: m_nrpn = -1; return true;
        case 120:
        case 123:
            m_reverse = false;
            releaseAll(false);
            return true;
        case 121:
            m_bend = 0.0f;
            apply(Pitch);
            return true;
        default: return true;
        }
    default: return false;
    }
}

namespace {

// The start of a control period: the envelopes take their step, and the read rate, the
// filter's coefficients and the gain ramps are set up for the period's samples.
void beginPeriod(SlicePlayer::Voice& v, const SlicePlayer::Derived& d)
{
    v.periodLeft = kControlPeriod;
    float e = v.filterEnvelope.isOff() ? v.filterEnvelope.value() : v.filterEnvelope.advance();
    if (!std::isfinite(e))
        e = 0.0f;
    const float readRate = std::min(std::exp(e * d.pitchEnvDepth) * d.pitchRatio * v.rateRatio,
                                    LoopReader::kMaximumRate);
    float damping = d.damping + (0.003f - d.damping) * v.resonanceShare;
    float g = std::exp(std::clamp(d.cutoff + v.cutoffOffset + e * d.filterEnvDepth, -30.0f, 10.0f));
    g -= g >= 2.5f ? 0.65f : 0.0416f * g * g * g;
    g = std::max(g, 0.0f);
    float compensation = 1.0f;
    const float w = 1.9f - 0.8f * damping;
    if (g > w) {
        const float excess = g - w;
        if (d.filterOn && (d.filterMode == 1 || d.filterMode == 2))
            compensation = 1.0f / (excess + 1.0f);
        const float k = (!d.filterOn || d.filterMode == 0) ? 0.74f : 0.48f;
        damping += (k - damping) * std::min(excess, 1.0f);
        g = std::min(g, 1.9f - 0.8f * damping);
    }
    const float coefficient = d.filterOn && d.filterMode <= 1 ? 1.35f * std::min(g, 1.0f) : 1.35f;
    v.readRate = readRate;
    v.damping = damping;
    v.cutoffGain = g;
    v.hpCorrection = 4.0f - 4.0f * std::min(g, 1.0f);
    v.coefficient = std::min(coefficient, 2.0f * readRate);
    const float a = v.ampEnvelope.isOff() ? 0.0f : v.ampEnvelope.advance();
    const float target = v.gainBase * a * compensation;
    v.stepRight = (v.pan * target - v.gainRight) / static_cast<float>(kControlPeriod);
    v.stepLeft = ((1.0f - v.pan) * target - v.gainLeft) / static_cast<float>(kControlPeriod);
}

// One voice over n samples into L and R; false when it has ended.
bool renderVoice(SlicePlayer::Voice& v, const SlicePlayer::Derived& d, float* L, float* R, int32_t n, float* bufferL,
                 float* bufferR, float sampleRate)
{
    int32_t from = 0;
    if (v.startDelay > 0) {
        if (v.startDelay >= n) {
            v.startDelay -= n;
            return true;
        }
        from = v.startDelay;
        v.startDelay = 0;
    }
    if (v.seenChange != d.changeCount) {
        v.seenChange = d.changeCount;
        v.gainBase = 4.0f * v.eventGain * v.lev * v.lev * d.level;
        v.filterEnvelope.refresh();
        v.ampEnvelope.refresh();
    }
    LoopReader& rd = v.reader;
    const bool stereo = rd.channels == 2;
    const float blocker = 190.0f / sampleRate;
    float energy = 0.0f;
    for (int32_t at = from; at < n;) {
        if (v.periodLeft <= 0)
            beginPeriod(v, d);
        const int32_t m = std::min(v.periodLeft, n - at);
        v.periodLeft -= m;
        const float damping = v.damping, g = v.cutoffGain, hpCorrection = v.hpCorrection;
        const float coefficient = v.coefficient, stepLeft = v.stepLeft, stepRight = v.stepRight;
        const float readRate = v.readRate;

        // The period's samples from the reader; it stops early at a slice's turn or end.
        int32_t got = 0;
        while (v.sounding && got < m) {
            const int32_t r = rd.read(bufferL + got, bufferR + got, m - got, readRate);
            got += r;
            if (got >= m)
                break;
            if (v.extension > 0 && rd.stepAB > 0 && rd.phaseRate == 0.0f) {
                // The forward part ends: a turn of one tail window into backward play.
                rd.finished = 0;
                rd.frameCount += v.tailWindow;
                rd.indexC = rd.indexD = std::max(rd.frameCount - 2, 0) * rd.channels;
                rd.fractionC = rd.fractionD = 0.0f;
                rd.stepCD = -rd.channels;
                rd.gainC = 1.0f;
                rd.phase = -0.5f;
                rd.phaseRate = 1.0f / static_cast<float>(std::max(v.tailWindow - 1, 1));
            } else if (v.extension > 0 && rd.stepAB < 0 && rd.gainC == 1.0f && !rd.finished) {
                // Turned: the backward play fades out over the extension.
                rd.gainC = 0.0f;
                rd.phaseRate = 1.0f / static_cast<float>(v.extension);
                v.extension = 0;
            } else if (r == 0 || rd.finished || v.extension == 0) {
                v.sounding = false;
            }
        }
        if (got < m) {
            std::fill(bufferL + got, bufferL + m, 0.0f);
            std::fill(bufferR + got, bufferR + m, 0.0f);
        }
        const int channels = stereo ? 2 : 1;
        for (int32_t i = 0; i < m; ++i) {
            float y[2] = {0.0f, 0.0f};
            for (int c = 0; c < channels; ++c) {
                const float x = c == 0 ? bufferL[i] : bufferR[i];
                float& s = v.smooth[c];
                if (d.filterOn) {
                    const float before = s;
                    s += (x + 1e-8f - s) * coefficient;
                    const float hp = s + before - damping * v.band[c] - v.low[c];
                    const float bandNext = v.band[c] + g * hp;
                    const float saturated = bandNext - 0.001f * bandNext * bandNext * bandNext;
                    v.low[c] += g * (stereo ? bandNext : saturated);
                    v.band[c] = saturated;
                    float out;
                    switch (d.filterMode) {
                    case 1: out = v.band[c]; break;
                    case 2: out = hp + (s - x) * hpCorrection; break;
                    case 3: out = 2.0f * s - v.band[c]; break;
                    default: out = v.low[c]; break;
                    }
                    y[c] = out + 1e-8f - v.dc[c];
                } else {
                    s += (2.0f * x + 1e-8f - s) * coefficient;
                    y[c] = s - v.dc[c];
                }
                v.dc[c] += y[c] * blocker;
            }
            if (!stereo)
                y[1] = y[0];
            v.gainLeft += stepLeft;
            v.gainRight += stepRight;
            L[at + i] += y[0] * v.gainLeft;
            R[at + i] += y[1] * v.gainRight;
        }
        // A filter that blew up is reset rather than left ringing.
        for (int c = 0; c < 2; ++c)
            if (!std::isfinite(v.low[c] + v.band[c] + v.smooth[c] + v.dc[c]))
                v.low[c] = v.band[c] = v.smooth[c] = v.dc[c] = 0.0f;
        at += m;
    }
    v.chokeCountdown -= n;
    if (v.chokeCountdown < 0)
        v.chokeable = true;
    for (int c = 0; c < 2; ++c)
        energy += v.low[c] * v.low[c] + v.band[c] * v.band[c] + v.dc[c] * v.dc[c];
    v.level = static_cast<float>(v.state) + v.gainLeft + v.gainRight;
    // A voice ends only where a control period does, so that its last ramp plays out
    // whatever blocks the host hands over.
    if (v.periodLeft > 0)
        return true;
    if (!v.sounding && energy < 1e-8f)
        return false;
    if (!v.sounding && v.ampEnvelope.stage >= EnvelopeState::Off)
        return false;
    return v.ampEnvelope.stage <= EnvelopeState::FadeOut;
}

} // namespace

void SlicePlayer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    vqDSP::process(inputs, outputs, frames, flags, offset);
    applyPending();
    Derived& d = m_derived;
    const float move = 32.0f * static_cast<float>(std::max(frames, 0)) * m_samplePeriod;
    d.cutoff += std::clamp(d.cutoffTarget - d.cutoff, -move, move);
    takeLoop();

    const int32_t audition = m_auditionRequest.exchange(-1);
    const int32_t preview = m_previewRequest.exchange(-2);
    const int32_t count = m_loop && m_loop->list ? m_loop->list->count() : 0;
    if (audition >= 0) {
        sendSelf(48, 100, audition);
    } else if (preview == -1) {
        m_previewSlice = -1;
        m_previewCountdown = -1;
    } else if (preview >= 0 && preview + 1 <= count) {
        m_previewVelocity = 100;
        m_previewSlice = preview;
        m_previewCountdown = 0;
    }
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0 || !flags)
        return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    int32_t done = 0;
    while (done < frames) {
        if (m_previewCountdown == 0) {
            if (m_previewSlice == -2) {
                m_previewSlice = -1;
                m_previewCountdown = -1;
            } else {
                previewStep();
            }
        }
        int32_t piece = frames - done;
        if (m_previewCountdown > 0)
            piece = std::min(piece, m_previewCountdown);
        // Voices render in pieces no longer than the scratch buffers.
        piece = std::min<int32_t>(piece, static_cast<int32_t>(m_scratch[0].size()));
        if (voices())
            *flags &= ~ProcessFlag::OutputSilent;
        renderVoices<Voice>([&](Voice& v) {
            return renderVoice(v, d, left + done, right + done, piece, m_scratch[0].data(), m_scratch[1].data(),
                               m_sampleRate);
        });
        if (m_previewCountdown > 0)
            m_previewCountdown -= piece;
        done += piece;
    }
}

} // namespace Vesk::Z6
