#include "engine/instruments/drums/DrumSynth.h"

#include "engine/core/content/Content.h"
#include "engine/core/content/audio/Sample.h"
#include "engine/core/content/Z6ContentItem.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/patch/Z6Patch.h"
#include "engine/core/modules/EngineEvents.h"
#include "framework/FourCC.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace Vesk::Z6 {

using namespace Drums;

namespace {

constexpr size_t kRootCapacity = 1023;
constexpr size_t kNameCapacity = 511;
constexpr long kFileLimit = 1L << 20; // kit and macro files are a few kilobytes

// The whole of a small text file, or false when it does not open or is absurdly large.
bool readTextFile(const std::string& path, std::string& out)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out.clear();
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        out.append(buffer, n);
        if (out.size() > static_cast<size_t>(kFileLimit))
            break;
    }
    std::fclose(f);
    return out.size() <= static_cast<size_t>(kFileLimit);
}

int32_t stepOf(float a, int32_t count) { return listIndex(a, count); }

constexpr int32_t kSwitches[kComponentCount] = {KOn,    MK9On,  MKtOn,  MGnOn,  MKt2On,
                                                MGn2On, MSm1On, MSm2On, MSm3On, MRmOn};

} // namespace

const ModuleDataId DrumSynth::kDataIds[] = {
    {DrumSynth::kContentRootId, 1, true, "folder: the content root that holds the kits (Content/) and Noises/"},
    {0, 0, false, nullptr},
};

struct DrumSynth::Record : Z6Voice {
    int32_t slot = -1;
    DrumVoice* voice = nullptr;
};

DrumSynth::DrumSynth(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : VoiceInstrument(parent, streamInfo)
{
    if (Z6Patch* p = patch())
        m_manager = dynamic_cast<content*>(p->contentService());
    setupParameters(drumParameterTable(), kPublicCount, kParameterCount);
    setVoiceLimit(kLiveVoices);
    const char defaultPath[] = "Default";
    setData(kPathId, defaultPath, sizeof defaultPath);
    prepare(streamInfo);
}

DrumSynth::~DrumSynth()
{
    releaseAllVoices();
    stopTail();
    releaseContent();
}

vqDSP* DrumSynth::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new DrumSynth(parent, streamInfo);
}

void DrumSynth::stopTail()
{
    // The idle path may be rendering the tail right now; it hands it back within one call.
    for (;;) {
        int expected = TailHanded;
        if (m_tailState.compare_exchange_strong(expected, TailFree, std::memory_order_acq_rel) || expected == TailFree)
            return;
        std::this_thread::yield();
    }
}

bool DrumSynth::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    releaseAllVoices();
    stopTail();
    takeStream(info);
    m_settings.sampleRate = m_sampleRate;
    m_settings.fastFade = std::exp(-328.98996f / m_sampleRate);
    m_cacheSize = static_cast<int32_t>(10.0f * m_sampleRate);
    m_cacheLeft.assign(static_cast<size_t>(m_cacheSize), 0.0f);
    m_cacheRight.assign(static_cast<size_t>(m_cacheSize), 0.0f);
    m_scratch.assign(static_cast<size_t>(std::max(m_maxBlock, 1)), 0.0f);
    m_cacheLength.store(0, std::memory_order_relaxed);
    m_cacheValid = m_recording = false;
    m_recorderIsLive = true;
    m_lastPitch = -1.0f;
    m_glideNote = -1;
    m_macros.take();
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    takePending();
    m_needsNewRecording = true;
    return true;
}

void DrumSynth::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    vqDSP::setParameter(index, value);
    if (index == Instrument || index == Model)
        (index == Instrument ? m_instrumentSetAt : m_modelSetAt)
            .store(m_setOrder.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (index == MKtFreqX10 || index == MKt2FreqX10)
        m_kettleRange10[index == MKtFreqX10 ? 0 : 1].store(unitValue(value) > 0.5f, std::memory_order_relaxed);
    if (index == Instrument && !m_restoring.load(std::memory_order_relaxed))
        m_kitChanged.store(true, std::memory_order_relaxed);
    if (index == m_pitchParameter.load(std::memory_order_relaxed))
        m_pitchTextDirty.store(true, std::memory_order_release);
    m_pending.mark(index);
}

const vqParameterInfo* DrumSynth::getParameterInfo(int32_t index)
{
    // The list of the instrument last set, taken or not: a song's text names its model
    // right after its instrument, before the next block takes either.
    if (index == Model)
        return drumModelRecord(stepOf(parameter(Instrument), kInstrumentCount));
    if (index == MKtFreq || index == MKt2Freq) {
        const int k = index == MKtFreq ? 0 : 1;
        return drumKettleFrequencyRecord(k, m_kettleRange10[k].load(std::memory_order_relaxed));
    }
    return VoiceInstrument::getParameterInfo(index);
}

void DrumSynth::takePending()
{
    m_macros.take();
    // Macros set their targets while they apply; take those in the same call.
    for (int pass = 0; pass < 4; ++pass)
        if (!m_pending.take([this](int32_t i) { derive(i); }))
            break;
}

void DrumSynth::derive(int32_t index)
{
    const float a = parameter(index);
    const float sr = m_sampleRate;
    m_needsNewRecording = true;
    if (index >= Macro1 && index < Macro1 + kMacroCount) {
        applyMacro(index - Macro1, a);
        return;
    }
    switch (index) {
    case Instrument: {
        const int32_t i = stepOf(a, kInstrumentCount);
        if (i != m_instrument.load(std::memory_order_relaxed)) {
            m_instrument.store(i, std::memory_order_relaxed);
            if (!m_restoring.load(std::memory_order_relaxed)) {
                if (m_modelSetAt.load(std::memory_order_relaxed) <= m_instrumentSetAt.load(std::memory_order_relaxed))
                    vqDSP::setParameter(Model, 0.0f);
                m_instrumentChanging = true;
                derive(Model);
                m_instrumentChanging = false;
            }
        }
        m_kitChanged.store(true, std::memory_order_relaxed);
        return;
    }
    case Model: {
        const int32_t i = stepOf(a, drumModelCount(std::max(m_instrument.load(std::memory_order_relaxed), 0)));
        if (i != m_model || m_instrumentChanging) {
            m_model = i;
            m_kitLoadRequested.store(true, std::memory_order_release);
        }
        return;
    }
    case Volume: m_moduleGain = 2.0f * a * a; return;
    case Velo: m_velocitySensitivity = a; return;
    case Velo2: m_velo2Amount = 2.0f * a - 1.0f; return;
    case Velo2Target: {
        const int32_t n = stepOf(a, 9);
        if (n != m_velo2Target) {
            for (int32_t m = 0; m < kMacroCount; ++m)
                applyMacro(m, parameter(Macro1 + m));
            m_velo2Target = n;
        }
        return;
    }
    case Oneshot: m_oneshot = a > 0.5f; return;
    case GlideTime:
        m_glideOn = a >= 0.001f;
        m_glide = 1.0f - std::exp(-std::exp(8.16f - 0.8f * 9.21f * a) / sr);
        return;
    default: break;
    }
    for (int c = 0; c < kComponentCount; ++c)
        if (index == kSwitches[c]) {
            m_settings.on[c] = a > 0.5f;
            return;
        }
    DrumSettings& s = m_settings;
    if (index >= 17 && index <= 43)
        s.kick.set(index - KOn, a, sr);
    else if (index >= 254 && index <= 280)
        s.secondKick.set(index - MK9On, a, sr);
    else if (index >= 45 && index <= 78)
        s.kettle[0].set(index - MKtOn, a, sr);
    else if (index >= 110 && index <= 143)
        s.kettle[1].set(index - MKt2On, a, sr);
    else if (index >= 80 && index <= 108)
        s.noise[0].set(index - MGnOn, a, sr);
    else if (index >= 145 && index <= 173)
        s.noise[1].set(index - MGn2On, a, sr);
    else if (index >= 175 && index <= 192)
        s.sample[0].set(index - MSm1On, a, sr);
    else if (index >= 194 && index <= 211)
        s.sample[1].set(index - MSm2On, a, sr);
    else if (index >= 213 && index <= 230)
        s.sample[2].set(index - MSm3On, a, sr);
    else if (index >= 232 && index <= 252)
        s.metal.set(index - MRmOn, a, sr);
}

void DrumSynth::applyMacro(int32_t macro, float v)
{
    if (macro < 0 || macro >= kMacroCount)
        return;
    const Macro& m = m_macros.front().macros[macro];
    for (int32_t i = 0; i < m.count && i < kMacroEntries; ++i) {
        const MacroEntry& e = m.entries[i];
        float value;
        switch (e.curve) {
        case 0: value = e.minimum + (e.maximum - e.minimum) * v; break;
        case 1: value = v <= 0.5f ? e.minimum + (e.maximum - e.minimum) * 2.0f * v : e.maximum; break;
        case 2: value = v < 0.5f ? e.minimum : e.minimum + (e.maximum - e.minimum) * (2.0f * v - 1.0f); break;
        case 3: value = e.minimum + (e.maximum - e.minimum) * (1.0f - (1.0f - v) * (1.0f - v)); break;
        default: value = 0.0f; break;
        }
        setParameter(e.target, value);
    }
    m_kitChanged.store(true, std::memory_order_relaxed);
}

// ---- voices ----

DrumVoice* DrumSynth::takeSlot(int32_t& slot)
{
    for (int32_t i = 0; i < kLiveVoices; ++i)
        if (!m_slotUsed[i]) {
            m_slotUsed[i] = true;
            slot = i;
            return &m_slots[i];
        }
    return nullptr;
}

void DrumSynth::startVoice(int mode, int32_t key, int32_t velocity, float eventGain, float ratio)
{
    // Two voices sound at most: the quieter of two gives way.
    Record* quietest = nullptr;
    int32_t sounding = 0;
    forEachVoice<Record>([&](Record& r) {
        if (!r.voice || r.voice->poolState == 0)
            return;
        ++sounding;
        if (!quietest || r.voice->loudness() < quietest->voice->loudness())
            quietest = &r;
    });
    if (sounding >= 2 && quietest) {
        quietest->voice->cut();
        quietest->state = 0;
    }
    int32_t slot = -1;
    DrumVoice* v = takeSlot(slot);
    if (!v)
        return; // nothing to play it on
    Record* record = newVoice<Record>();
    if (!record) {
        m_slotUsed[slot] = false;
        return;
    }
    record->slot = slot;
    record->voice = v;
    const bool loaded = m_contentLoaded.load(std::memory_order_acquire);
    v->start(m_settings, m_content, loaded, m_rng, mode, key, static_cast<float>(velocity), eventGain, m_moduleGain,
             m_velocitySensitivity, ratio);
    record->state = v->poolState;
    record->level = 1.0f;
}

void DrumSynth::noteOn(int32_t key, float fine, int32_t velocity, float eventGain)
{
    const bool secondKickOn = m_settings.on[SecondKick];
    const bool tail = tailRuns();
    // 1. Sounding voices end; an unfinished recording moves to the tail voice.
    forEachVoice<Record>([&](Record& r) {
        DrumVoice* v = r.voice;
        if (!v)
            return;
        if (v->mode == DrumVoice::Record && !tailRuns() && !m_cacheValid) {
            m_tail = *v;
            m_tail.mode = DrumVoice::Tail;
            m_recorderIsLive = false;
            m_tailState.store(TailHanded, std::memory_order_release);
        }
        if (!(secondKickOn && v->glideFlag && m_glideOn && m_instrument.load(std::memory_order_relaxed) == 0)) {
            v->release(true);
            r.state = v->poolState;
        }
    });
    (void)tail;
    // 2. Velocity moves a macro.
    if (m_velo2Target > 0) {
        const float x = static_cast<float>(velocity) / 127.0f;
        const float d = x >= 0.8f ? (x - 0.8f) * 5.0f : (0.8f - x) * -1.25f;
        const float value = std::clamp(d * m_velo2Amount + parameter(Macro1 + m_velo2Target - 1), 0.0f, 1.0f);
        applyMacro(m_velo2Target - 1, value);
        takePending();
    }
    // 3. Whether the hit can be replayed.
    const bool cacheable = !(m_settings.on[Noise1] && m_settings.noise[0].grainMode == NoiseCoefficients::EnvRandom)
                           && !secondKickOn
                           && !(m_settings.on[Noise2] && m_settings.noise[1].grainMode == NoiseCoefficients::EnvRandom)
                           && m_velo2Target == 0;
    // 4./5. Pitch: semitones from key 48, the note's fine pitch (a tuning's offset) included.
    const float p = std::clamp(static_cast<float>(key - 48) + fine, -24.0f, 24.0f);
    const float ratio = std::pow(1.0594631f, p);
    const bool pitched = m_settings.on[Kick] || secondKickOn || m_settings.on[Kettle1] || m_settings.on[Kettle2]
                         || m_settings.on[Metal];
    if (pitched && p != m_lastPitch)
        m_needsNewRecording = true;
    // 6./7. Glide of the second kick instead of a new hit.
    if (voiceCount() > 0 && secondKickOn && m_glideOn) {
        Record* glider = nullptr;
        forEachVoice<Record>([&](Record& r) {
            if (r.voice && r.voice->mode == DrumVoice::Live && r.voice->glideFlag)
                glider = &r; // the list runs newest first: the last one found is the first started
        });
        if (glider) {
            DrumVoice& v = *glider->voice;
            v.glideKey = key;
            v.secondKick().glideTo(ratio * v.secondKick().startedFrequency(), m_glide);
            m_glideNote = key;
            return;
        }
    }
    // A glide needs a sounding voice: once every voice has ended (a cut, or no note-off ever
    // came) the held glide note no longer blocks new hits.
    if (voiceCount() == 0)
        m_glideNote = -1;
    if (m_glideNote >= 0 && secondKickOn && m_glideOn)
        return;
    if (secondKickOn)
        m_glideNote = key;
    m_lastPitch = p;
    // 9./10. Replay, or play and perhaps record.
    if (m_cacheLength.load(std::memory_order_acquire) > 0 && !m_needsNewRecording && m_cacheValid) {
        startVoice(DrumVoice::Replay, key, velocity, eventGain, ratio);
        return;
    }
    forEachVoice<Record>([](Record& r) {
        if (r.voice && r.voice->mode == DrumVoice::Record)
            r.voice->mode = DrumVoice::Live;
    });
    if (cacheable && !tailRuns()) {
        m_cacheLength.store(0, std::memory_order_relaxed);
        startVoice(DrumVoice::Record, key, velocity, eventGain, ratio);
        m_needsNewRecording = false;
        m_cacheValid = false;
        m_recording = true;
        m_recorderIsLive = true;
    } else {
        startVoice(DrumVoice::Live, key, velocity, eventGain, ratio);
    }
}

void DrumSynth::noteOff(int32_t key)
{
    if (voiceCount() == 0) {
        if (key == m_glideNote)
            m_glideNote = -1;
        return;
    }
    forEachVoice<Record>([&](Record& r) {
        DrumVoice* v = r.voice;
        if (!v)
            return;
        if (!m_oneshot && key == v->key) {
            if (v->mode == DrumVoice::Record && !tailRuns() && !m_cacheValid) {
                m_tail = *v;
                m_tail.mode = DrumVoice::Tail;
                m_recorderIsLive = false;
                m_tailState.store(TailHanded, std::memory_order_release);
            }
            v->release(false);
            r.state = v->poolState;
            m_glideNote = -1;
        }
        if (key == v->key || key == v->glideKey) {
            v->glideFlag = false;
            m_glideNote = -1;
        }
    });
}

void DrumSynth::cutAll()
{
    forEachVoice<Record>([](Record& r) {
        if (r.voice) {
            r.voice->cut();
            r.state = 0;
        }
    });
}

void DrumSynth::releaseVoice(Z6Voice* voice, float* handover)
{
    if (!voice)
        return;
    if (handover)
        handover[0] = handover[1] = 0.0f;
    auto* record = static_cast<Record*>(voice);
    record->state = 0;
    if (record->voice)
        record->voice->cut();
}

void DrumSynth::releaseAllVoices()
{
    forEachVoice<Record>([this](Record& r) {
        if (r.slot >= 0 && r.slot < kLiveVoices)
            m_slotUsed[r.slot] = false;
        r.slot = -1;
        r.voice = nullptr;
    });
    VoiceInstrument::releaseAllVoices();
    for (bool& used : m_slotUsed)
        used = false;
}

bool DrumSynth::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return true;
    takePending();
    switch (bytes[0]) {
    case EventKind::NoteOn:
    case EventKind::ExtendedNoteOn: {
        const Z6NoteEvent e = readNoteEvent(bytes);
        const int32_t key = std::clamp(static_cast<int32_t>(e.key & 0x7F) + std::clamp(e.transpose, -127, 127), 0, 127);
        if (e.velocity == 0)
            noteOff(key);
        else
            noteOn(key, e.pitchOffset, e.velocity & 0x7F, e.gain);
        break;
    }
    case EventKind::MidiNoteOn:
        if ((bytes[2] & 0x7F) == 0)
            noteOff(bytes[1] & 0x7F);
        else
            noteOn(bytes[1] & 0x7F, 0.0f, bytes[2] & 0x7F, 1.0f);
        break;
    case EventKind::MidiNoteOff: noteOff(bytes[1] & 0x7F); break;
    case EventKind::MidiController:
        if (bytes[1] == 120 || bytes[1] == 123)
            cutAll();
        break;
    default: break;
    }
    return true;
}

void DrumSynth::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    takePending();
    vqDSP::process(inputs, outputs, frames, flags, offset);
    // The recording ends with its recorder.
    if (m_recording) {
        const bool gone = m_recorderIsLive ? voiceCount() == 0 : !tailRuns();
        if (gone) {
            m_recording = false;
            m_cacheValid = m_cacheLength.load(std::memory_order_acquire) > 0;
        }
    }
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    std::memset(left, 0, sizeof(float) * static_cast<size_t>(frames));
    std::memset(right, 0, sizeof(float) * static_cast<size_t>(frames));
    if (voiceCount() == 0)
        return;
    if (flags)
        *flags &= ~ProcessFlag::OutputSilent;
    const DrumCacheView cache{m_cacheLeft.data(), m_cacheRight.data(), m_cacheSize};
    // A tail voice still recording owns the cache length; replay reads only a finished cache.
    const int32_t valid = m_cacheValid ? m_cacheLength.load(std::memory_order_acquire) : 0;
    renderVoices<Record>([&](Record& r) {
        DrumVoice* v = r.voice;
        if (!v)
            return false;
        int32_t length = m_cacheLength.load(std::memory_order_relaxed);
        const bool records = v->mode == DrumVoice::Record;
        const bool sounds = v->render(left, right, frames, cache, length, valid);
        if (records)
            m_cacheLength.store(length, std::memory_order_release);
        r.state = v->poolState;
        if (!sounds && r.slot >= 0 && r.slot < kLiveVoices) {
            m_slotUsed[r.slot] = false;
            r.voice = nullptr;
        }
        return sounds;
    });
}

void DrumSynth::idle()
{
    vqDSP::idle();
    if (m_pitchTextDirty.exchange(false, std::memory_order_acquire))
        updatePitchText();
    if (m_pitchTextChanged.exchange(false, std::memory_order_acq_rel))
        notifyObserver(5, kPitchTextId, 0.0f);
    if (m_kitLoadRequested.exchange(false, std::memory_order_acq_rel)) {
        loadKit();
        m_restoring.store(false, std::memory_order_relaxed);
    }
    // The tail voice finishes an interrupted recording, a few blocks at a time.
    for (int32_t n = 0; n < kTailBlocks; ++n) {
        int expected = TailHanded;
        if (!m_tailState.compare_exchange_strong(expected, TailRendering, std::memory_order_acq_rel))
            return;
        int32_t length = m_cacheLength.load(std::memory_order_relaxed);
        float scratch[kTailFrames];
        const DrumCacheView cache{m_cacheLeft.data(), m_cacheRight.data(), m_cacheSize};
        const bool sounds = m_tail.render(scratch, scratch, kTailFrames, cache, length, 0);
        m_cacheLength.store(length, std::memory_order_relaxed);
        m_tailState.store(sounds ? TailHanded : TailFree, std::memory_order_release);
        if (!sounds)
            return;
    }
}

// ---- kits, macros, pitch text ----

void DrumSynth::loadKit()
{
    MacroTable& table = m_macros.back();
    table = MacroTable{};
    std::memset(m_macroNames, 0, sizeof m_macroNames);
    const int32_t instrument = std::max(m_instrument.load(std::memory_order_relaxed), 0);
    const char* instrumentName = drumInstrumentName(instrument);
    const char* modelName = drumModelName(instrument, stepOf(parameter(Model), drumModelCount(instrument)));
    std::string kit;
    if (instrumentName && modelName && !m_root.empty()
        && readTextFile(m_root + "Content/" + instrumentName + "/" + modelName + ".adss", kit)) {
        for (int c = 0; c < kComponentCount; ++c)
            setParameter(kSwitches[c], 0.0f);
        setParameter(Velo, 1.0f);
        setParameter(Velo2, 0.5f);
        setParameter(Velo2Target, 0.0f);
        m_pitchParameter.store(0, std::memory_order_relaxed);
        forEachLine(kit.data(), kit.size(), [this](const char* line, size_t n) {
            KitSetting s{};
            if (parseKitLine(line, n, s))
                setParameter(s.index, s.value);
        });
        std::string macros;
        struct Knob {
            bool set = false;
            float value = 0.5f;
        } knobs[kMacroCount];
        if (readTextFile(m_root + "Content/" + instrumentName + "/" + modelName + ".adsm", macros)) {
            MacroFileReader reader;
            forEachLine(macros.data(), macros.size(), [&](const char* line, size_t n) {
                MacroFileEntry e{};
                int32_t pitch = 0;
                switch (reader.readLine(line, n, e, pitch)) {
                case MacroFileReader::Macro: {
                    Macro& m = table.macros[e.macro];
                    if (m.count >= kMacroEntries)
                        break;
                    m.entries[m.count++] = {e.target, e.minimum, e.maximum, e.curve};
                    if (m.count == 1)
                        std::memcpy(m_macroNames[e.macro], e.name, kMacroNameCapacity);
                    knobs[e.macro].set = true;
                    knobs[e.macro].value = e.knob;
                    break;
                }
                case MacroFileReader::Pitch: m_pitchParameter.store(pitch, std::memory_order_relaxed); break;
                default: break;
                }
            });
        }
        m_macros.publish();
        const bool restoring = m_restoring.load(std::memory_order_relaxed);
        for (int32_t m = 0; m < kMacroCount; ++m)
            if (knobs[m].set)
                setParameter(Macro1 + m, restoring ? getParameter(Macro1 + m) : knobs[m].value);
    } else {
        m_macros.publish();
    }
    updatePitchText();
    m_kitChanged.store(true, std::memory_order_relaxed);
}

void DrumSynth::updatePitchText()
{
    const int32_t p = m_pitchParameter.load(std::memory_order_relaxed);
    if (p <= 0 || p >= kParameterCount)
        return;
    const vqParameterInfo* info = getParameterInfo(p);
    const float a = parameter(p);
    if (!info || !info->type)
        return;
    if (p == KFreq || p == MKtFreq || p == MKt2Freq || p == MRmFreq1 || p == MK9Freq) {
        m_pitchText = pitchText(info->type->toDisplayValue(a));
    } else {
        char text[vqParameterType::TextCapacity * 2 + 2] = {};
        info->type->formatValueWithUnit(text, a);
        m_pitchText = text;
    }
    m_pitchTextChanged.store(true, std::memory_order_release);
}

// ---- content ----

void DrumSynth::releaseContent()
{
    for (Z6ContentItem* item : m_items)
        Z6ContentItem::release(item);
    m_items.clear();
}

bool DrumSynth::loadNoiseContent()
{
    // Loaded once: voices may be reading the first set, which is never replaced under them.
    if (m_contentLoaded.load(std::memory_order_acquire) || !m_manager)
        return false;
    releaseContent();
    DrumNoiseContent c;
    auto load = [&](const std::string& name, DrumSampleView& view, bool mono) {
        Z6ContentItem* item = m_manager->load((m_root + "Noises/" + name).c_str(), true, false);
        auto* s = dynamic_cast<Sample*>(item);
        if (!s) {
            Z6ContentItem::release(item);
            return false;
        }
        m_items.push_back(item);
        const int64_t bytes = static_cast<int64_t>(s->frames) * s->channels * 2;
        if (!s->data || s->dataCode != 16 || s->frames <= 0 || (s->channels != 1 && s->channels != 2)
            || bytes > static_cast<int64_t>(s->size) || (mono && s->channels != 1))
            return false;
        view.data = reinterpret_cast<const int16_t*>(s->data);
        view.frames = s->frames;
        view.channels = s->channels;
        return true;
    };
    if (!load("NoiseBand100Hz.wav", c.band100, true))
        return false;
    static const char* const kSets[kBandSetCount] = {"NoiseBand", "OP", "RD"};
    char name[32];
    for (int set = 0; set < kBandSetCount; ++set)
        for (int j = 0; j < kBandsPerSet; ++j) {
            std::snprintf(name, sizeof name, "%s%02d.wav", kSets[set], j);
            if (!load(name, c.bands[set][j], false))
                return false;
        }
    for (int j = 0; j < kCymbalCount; ++j) {
        std::snprintf(name, sizeof name, "CY%02d.wav", j);
        if (!load(name, c.cymbals[j], false))
            return false;
    }
    c.loaded = true;
    m_content = c;
    m_contentLoaded.store(true, std::memory_order_release);
    return true;
}

bool DrumSynth::setData(int32_t id, const void* data, int32_t length)
{
    const char* text = static_cast<const char*>(data);
    switch (id) {
    case kContentRootId:
        if (text && length > 0 && text[0] != 0) {
            const size_t n = strnlen(text, static_cast<size_t>(length));
            if (n <= kRootCapacity) {
                // The kits and noises are found below the root whether or not it ends
                // with its separator.
                m_root.assign(text, n);
                if (m_root.back() != '/')
                    m_root += '/';
                loadNoiseContent();
            }
        }
        // Taken when the noises loaded from it (or from an earlier root).
        return noiseContentLoaded();
    case kNameId:
        if (!text || length < 2)
            m_name.clear();
        else
            m_name.assign(text, std::min(strnlen(text, static_cast<size_t>(length)), kNameCapacity));
        notifyObserver(5, kNameId, 0.0f);
        return true;
    case kPathId: {
        if (!text || length < 2)
            m_path.clear();
        else
            m_path.assign(text, strnlen(text, static_cast<size_t>(length)));
        const size_t slash = m_path.find_last_of("/\\");
        const std::string name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
        setData(kNameId, name.c_str(), static_cast<int32_t>(name.size() + 1));
        notifyObserver(5, kPathId, 0.0f);
        return true;
    }
    default:
        if (id == vesk::fourCC("chna") || id == vesk::fourCC("chnk")) {
            int32_t marker = 0;
            if (data && length == kChunkBytes)
                std::memcpy(&marker, data, 4);
            if (marker == kChunkMarker) {
                const std::string copy(text + 4, strnlen(text + 4, kChunkBytes - 4));
                setData(kPathId, copy.c_str(), static_cast<int32_t>(copy.size() + 1));
                m_restoring.store(true, std::memory_order_relaxed);
            }
            return true;
        }
        return vqDSP::setData(id, data, length);
    }
}

const void* DrumSynth::getData(int32_t id, int32_t* length)
{
    int32_t unused = 0;
    if (!length)
        length = &unused;
    *length = 0;
    if (id == kKitChangedId) {
        m_kitChangedAnswer = m_kitChanged.exchange(false, std::memory_order_relaxed) ? 1 : 0;
        *length = 1;
        return &m_kitChangedAnswer;
    }
    if (id == kNameId) {
        const size_t n = std::min(m_name.size(), sizeof m_nameBuffer - 1);
        std::memcpy(m_nameBuffer, m_name.data(), n);
        m_nameBuffer[n] = 0;
        *length = static_cast<int32_t>(n + 1);
        return m_nameBuffer;
    }
    if (id == kPathId) {
        if (m_path.empty())
            return nullptr;
        *length = static_cast<int32_t>(m_path.size() + 1);
        return m_path.c_str();
    }
    if (id >= kMacroNameId && id < kMacroNameId + kMacroCount) {
        const char* name = m_macroNames[id - kMacroNameId];
        *length = static_cast<int32_t>(strnlen(name, kMacroNameCapacity - 1) + 1);
        return name;
    }
    if (id == kPitchTextId) {
        *length = static_cast<int32_t>(m_pitchText.size() + 1);
        return m_pitchText.c_str();
    }
    if (id == vesk::fourCC("chna") || id == vesk::fourCC("chnk")) {
        std::memset(m_chunk, 0, sizeof m_chunk);
        const int32_t marker = kChunkMarker;
        std::memcpy(m_chunk, &marker, 4);
        std::memcpy(m_chunk + 4, m_path.data(), std::min(m_path.size(), static_cast<size_t>(kChunkBytes - 5)));
        *length = kChunkBytes;
        return m_chunk;
    }
    return vqDSP::getData(id, length);
}

} // namespace Vesk::Z6
