#include "engine/loops/preview/Preview.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/instance/StreamManager.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/PartRecord.h"
#include "engine/core/modules/VoiceInstrument.h"
#include "engine/loops/slices/SlicePlayer.h"
#include "engine/loops/stretch/Stretcher.h"
#include "framework/FourCC.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_play("Stop|Play");
const vqParameterTypeInt s_pitch("%+d", "Semi", -12, 24, 12);
const vqParameterTypeInt s_output("%d", nullptr, 1, 31, 1);

constexpr int32_t kText = vesk::fourCC("text");

constexpr float kDuckFloor = 1e-6f; // -120 dB
constexpr float kDuckRate = 32.0f;  // per second: a time constant of 1/32 s

} // namespace

const ModuleDataId Preview::kDataIds[] = {
    {Preview::Path, 1, true, "WAV/AIFF sample or REX loop: the path to preview (.rx2/.rex through the slice player)"},
    {0, 0, false, nullptr},
};

// The laws store atomics and hand values on to the players' own parameters (their own
// hand-over), so they run where the value is set: a load stops and restarts through Play,
// and a Play applied a block later would undo the restart it asked for.
const Preview::Parameters& Preview::parameters()
{
    constexpr auto onOff = [](Preview&, float x) { return x >= 0.5f ? 1.0f : 0.0f; };
    static constexpr Parameters kList{
        Param(Play, "Play", "Play", &s_play, 0.0f)
            .law([](Preview& m, float x) {
                m.m_restart.store(false);
                m.m_play.store(x >= 0.5f);
            })
            .applied(onOff),
        // The players span -24..+24 semitones: the preview's -12..+12 keep their meaning.
        Param(Pitch, "Pitch", "Pitch", &s_pitch, 0.5f)
            .law([](Preview& m, float x) {
                m.m_stretcher->setParameter(Stretcher::Pitch, 0.5f * x + 0.25f);
                m.m_slices->setParameter(SlicePlayer::Pitch, 0.5f * x + 0.25f);
            })
            .applied([](Preview&, float x) { return std::floor(48.0f * (0.5f * x + 0.25f) + 0.5f) - 24.0f; }),
        // The players' own Level, on the same type, takes the value as it stands.
        Param(Level, "Level", "Level", &EffectTypes::level12, 0.5f)
            .law([](Preview& m, float x) {
                m.m_stretcher->setParameter(Stretcher::Level, x);
                m.m_slices->setParameter(SlicePlayer::Level, x);
            })
            .appliedThrough(&EffectTypes::level12),
        Param(Sync, "Sync", "Sync", &EffectTypes::onOff, 1.0f)
            .law([](Preview& m, float x) {
                const bool sync = x >= 0.5f;
                m.m_sync.store(sync);
                m.m_stretcher->setParameter(Stretcher::TempoSync, sync ? 1.0f : 0.0f);
                m.m_stretcher->setParameter(Stretcher::Mode, sync ? 0.0f : 1.0f); // "Polyphonic" or "Varispeed"
                m.m_slices->setParameter(SlicePlayer::PreviewInSync, sync ? 1.0f : 0.0f);
            })
            .applied(onOff),
        Param(Duck, "Duck", "Duck", &EffectTypes::onOff, 0.0f)
            .law([](Preview& m, float x) { m.m_duck.store(x >= 0.5f); })
            .applied(onOff),
        // 1 is bus 0, the main bus.
        Param(Out, "Out", "Output", &s_output, 0.0f)
            .law([](Preview& m, float x) { m.m_bus.store(std::min(31, static_cast<int32_t>(31.0f * x + 0.5f))); })
            .applied([](Preview&, float x) {
                return static_cast<float>(std::min(31, static_cast<int32_t>(31.0f * x + 0.5f)) + 1);
            }),
        Param(Content, "Content", nullptr, nullptr, 0.0f)
            .tag(kText)
            .kind(vqParameterInfo::NotAutomatable)
            .storedOnly("a name slot: the path travels through setData; setParameter leaves it alone"),
    };
    return kList;
}

Preview::Preview(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    if (Z6PartHost* host = findPartHost(parent))
        m_streams = host->streamManager();
    // Built with this module's parent: they find the patch's voices and content manager as
    // its parts do.
    m_stretcher = new Stretcher(parent, streamInfo);
    m_slices = new SlicePlayer(parent, streamInfo);
    m_stretcher->setPreviewLoading(true);
    m_slices->setPreviewLoading(true);
    prepare(streamInfo);
}

Preview::~Preview()
{
    m_stretcher->release();
    m_slices->release();
}

bool Preview::isRexPath(const char* path, size_t length)
{
    if (!path || length < 5)
        return false;
    const char* end = path + length - 4;
    for (const char* extension : {".rx2", ".rex", ".REX", ".RX2"})
        if (std::memcmp(end, extension, 4) == 0)
            return true;
    return false;
}

bool Preview::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    if (veskPlugin::vqStreamInfo* stream = getStreamInfo())
        m_sampleRate = static_cast<float>(safeSampleRate(stream->getSampleRate()));
    m_stretcher->setStreamInfo(info);
    m_slices->setStreamInfo(info);
    setParameter(Play, 0.0f);
    m_duckGain = 1.0f;
    for (int32_t i = 0; i < kPublicCount; ++i)
        setParameter(i, getParameter(i));
    return true;
}

void Preview::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kPublicCount)
        return;
    storeUnmarked(index, value);
    apply(index);
}

void Preview::transportChanged(uint32_t flags, double offset)
{
    vqDSP::transportChanged(flags, offset);
    m_stretcher->transportChanged(flags, offset);
    m_slices->transportChanged(flags, offset);
}

void Preview::idle()
{
    vqDSP::idle();
    // The players are no parts of the patch: their data-thread housekeeping runs from here.
    m_stretcher->idle();
    m_slices->idle();
}

// ---- paths (browser side) ----

bool Preview::load(const char* path, int32_t length)
{
    // Only a path that ends within its block is taken.
    const size_t n = strnlen(path, static_cast<size_t>(length));
    if (n >= static_cast<size_t>(length))
        return false;
    setParameter(Play, 0.0f);
    const bool rex = isRexPath(path, n);
    m_rex.store(rex);
    if (!m_hasKeptPath || m_keptPath.compare(0, std::string::npos, path, n) != 0) {
        m_keptPath.assign(path, n);
        m_hasKeptPath = true;
        bool loaded = false;
        if (rex) {
            loaded = m_slices->setData(SlicePlayer::Path, path, static_cast<int32_t>(n + 1));
            if (loaded)
                m_slices->setParameter(SlicePlayer::UseRootNote, 1.0f);
        } else {
            loaded = m_stretcher->setData(Stretcher::Path, path, static_cast<int32_t>(n + 1));
        }
        if (!loaded) {
            // Forgotten, so that picking the file again tries it again rather than playing
            // whatever the player still holds.
            m_keptPath.clear();
            m_hasKeptPath = false;
            return false;
        }
    }
    setParameter(Play, 1.0f);
    m_restart.store(true);
    return true;
}

bool Preview::setData(int32_t id, const void* data, int32_t length)
{
    switch (id) {
    case Path:
        if (!data || length < 1)
            return false;
        return load(static_cast<const char*>(data), length);
    case Unshared: m_stretcher->setContentSharing(false); return true;
    case OwnOutputs: m_ownOutputs.store(true); return true;
    default: return false;
    }
}

const void* Preview::getData(int32_t id, int32_t* length)
{
    int32_t unused = 0;
    if (!length)
        length = &unused;
    *length = 0;
    const bool rex = m_rex.load();
    switch (id) {
    case InfoText:
        return rex ? m_slices->getData(SlicePlayer::InfoText, length)
                   : m_stretcher->getData(Stretcher::InfoText, length);
    case Playing: {
        bool playing = false;
        int32_t n = 0;
        if (rex) {
            // The slice player keeps its last played slice after its preview stopped: it
            // only plays while this module has it started.
            const auto* view = static_cast<const uint8_t*>(m_slices->getData(SlicePlayer::View, &n));
            int32_t last = -1;
            if (view && n >= static_cast<int32_t>(kSliceLastPlayed + 4))
                std::memcpy(&last, view + kSliceLastPlayed, 4);
            playing = last >= 0 && m_lastPlay.load(std::memory_order_relaxed);
        } else {
            const auto* view = static_cast<const uint8_t*>(m_stretcher->getData(Stretcher::View, &n));
            double position = -1.0;
            if (view && n >= static_cast<int32_t>(kStretcherPlayPosition + 8))
                std::memcpy(&position, view + kStretcherPlayPosition, 8);
            playing = position >= 0.0;
        }
        m_playingAnswer = playing ? 1 : 0;
        *length = 1;
        return &m_playingAnswer;
    }
    default: return nullptr;
    }
}

// ---- audio thread ----

int32_t Preview::barNumber()
{
    const int32_t next = m_lastBar == std::numeric_limits<int32_t>::max() ? 0 : m_lastBar + 1; // always differs
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    if (!info || !info->isPlaying())
        return next;
    const double length = info->getBarLength();
    if (!(length > 0.0) || !std::isfinite(length))
        return next;
    // The bar start counts as the grid's offset within one bar, whether the host gives the
    // offset itself or the start of the current bar.
    double grid = std::fmod(info->getBarStart(), length);
    if (!std::isfinite(grid))
        grid = 0.0;
    const double bars = std::floor((info->getPosition() - grid) / length);
    if (!std::isfinite(bars) || std::fabs(bars) > 1e9)
        return next;
    return static_cast<int32_t>(bars);
}

void Preview::startOrStop(bool play)
{
    m_lastPlay.store(play, std::memory_order_relaxed);
    const uint8_t sliceOff[3] = {EventKind::MidiNoteOff, kSliceKey, 64};
    const uint8_t stretchOff[3] = {EventKind::MidiNoteOff, kStretcherKey, 64};
    m_slices->midiEvent(sliceOff, 0, false);
    m_stretcher->midiEvent(stretchOff, 0, false);
    if (!play)
        return;
    if (m_rex.load(std::memory_order_acquire))
        m_slices->midiEvent(Z6NoteEvent::noteOn(kSliceKey, 100).bytes(), 0, false);
    else
        m_stretcher->midiEvent(Z6NoteEvent::noteOn(kStretcherKey, 100).bytes(), 0, false);
}

void Preview::duck(float** outputs, int32_t frames, int32_t offset)
{
    float target = 1.0f;
    if (m_duck.load(std::memory_order_relaxed) && m_lastPlay.load(std::memory_order_relaxed))
        target = kDuckFloor;
    else if (m_duckGain >= 1.0f)
        return; // nothing ducked, nothing to give back
    // With "Duck" switched off while the mix is down, it still comes back smoothly.
    const float k = kDuckRate / m_sampleRate;
    float g = m_duckGain;
    float* left = outputs && outputs[0] ? outputs[0] + offset : nullptr;
    float* right = outputs && outputs[1] ? outputs[1] + offset : nullptr;
    for (int32_t n = 0; n < frames; ++n) {
        g += (target - g) * k;
        if (left)
            left[n] *= g;
        if (right)
            right[n] *= g;
    }
    if (target == 1.0f && g > 0.99f)
        g = 1.0f;
    m_duckGain = g;
}

void Preview::render(float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    float** target = outputs;
    const bool own = m_ownOutputs.load(std::memory_order_relaxed) || !m_streams;
    if (!own) {
        float* const* bus = m_streams->busChannels(m_bus.load(std::memory_order_relaxed), 2);
        if (!bus || !bus[0] || !bus[1])
            return;
        target = const_cast<float**>(bus);
    }
    if (!target || !target[0] || !target[1])
        return;
    bool sounded = false;
    vqDSP* const players[2] = {m_stretcher, m_slices};
    for (vqDSP* player : players) {
        // Each player starts from a fresh word; it clears the silent bit when it sounds.
        uint32_t word = ProcessFlag::OutputSilent;
        player->process(target, target, frames, &word, offset);
        sounded = sounded || !(word & ProcessFlag::OutputSilent);
    }
    if (own && sounded)
        *flags &= ~ProcessFlag::OutputSilent;
}

void Preview::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (!flags || frames <= 0 || offset < 0)
        return;
    if (m_restart.exchange(false) && m_play.load())
        m_lastPlay.store(false, std::memory_order_relaxed); // a new path: start afresh
    const int32_t bar = barNumber();
    const bool play = m_play.load();
    // With "Sync", a start while the host plays waits for the next change of bar.
    if (play != m_lastPlay.load(std::memory_order_relaxed)
        && (!m_sync.load(std::memory_order_relaxed) || !play || bar != m_lastBar))
        startOrStop(play);
    m_lastBar = bar;
    duck(outputs, frames, offset);
    render(outputs, frames, flags, offset);
}

} // namespace Vesk::Z6
