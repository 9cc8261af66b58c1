#include "engine/instruments/models/PhysicalModel.h"

#include "engine/core/content/Content.h"
#include "engine/core/content/audio/Sample.h"
#include "engine/core/content/maps/SampleMap.h"
#include "engine/core/content/Z6ContentItem.h"
#include "engine/core/dsp/VoicedRate.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/Z6Patch.h"
#include "engine/instruments/sampler/SampleReader.h"
#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

float inharmonicity(float x) { return 0.5f * x; }

constexpr float kPi = 3.14159265358979f;

// The string's swing is limited softly past four times full scale, towards six: its loop
// loses next to nothing per period (nothing at all at Damping 100 %), so an excitation
// that lasts, at the string's pitch or with an offset, would build up without bound. A
// pluck swings well below the knee and is not touched.
constexpr float kSwingKnee = 4.0f;
constexpr float kSwingLimit = 6.0f;

inline float limitSwing(float z)
{
    const float m = std::fabs(z);
    if (m <= kSwingKnee)
        return z;
    const float room = kSwingLimit - kSwingKnee;
    return std::copysign(kSwingKnee + room * std::tanh((m - kSwingKnee) / room), z);
}

// The fractional-delay allpass runs away once its coefficient reaches -1 or +1. A long
// inharmonic stretch on a high key takes it towards -1; a period the loop cannot carry takes
// it past +1: a fundamental above half the rate, or a high key at the Damping extremes, where
// the damping filter's own delay outlasts the period (heaviest) or the allpass cannot make up
// the fraction left (none). It stops just short of either, so such a string is out of tune
// but stable, and rings no louder than a playable one.
constexpr float kLowestAllpass = -0.999f;
constexpr float kHighestAllpass = 0.999f;

// A voice's key once released: no key, so that a string on key 0 can be released too.
constexpr int32_t kReleased = -1;

struct StringVoice : Z6Voice {
    int32_t key = kReleased; // the key while held
    int32_t seenChange = 0;
    SampleReader reader;
    RealtimeBufferCache::Buffer* line = nullptr;
    int32_t write = 0, read = 0;
    float filled = 0.0f;
    float allpass = 0.0f, allpassIn = 0.0f, allpassOut = 0.0f;
    float damped = 0.0f, damping = 1.0f;
    float fundamental = 0.0f;
    float noise = 0.0000305f;
    float amplitude = 0.0f, factor = 1.0f;
    const Z6ContentItem* item = nullptr;

    // Lets the string go with the module's release or mute factor.
    void release(float releaseFactor)
    {
        key = kReleased;
        factor = releaseFactor;
    }
};

// The amplitude's factors per sample, as voiced at 44.1 and 48 kHz: while held (half a minute to -60 dB), once
// released (a fifth of a second) and muted (15 ms).
constexpr float kHeldFactor = 0.9999949f;
constexpr float kReleaseFactor = 0.999f;
constexpr float kMuteFactor = 0.99f;

} // namespace

const ModuleDataId PhysicalModel::kDataIds[] = {
    {PhysicalModel::Content, 1, true, "SFZ/bank sample map whose samples excite the string: an .sfz or .fxp path"},
    {0, 0, false, nullptr},
};

const PhysicalModel::Parameters& PhysicalModel::parameters()
{
    static constexpr Parameters kList{
        Param(Formant, "Formant", "Formant", &EffectTypes::percent, 0.5f)
            .help("e.g. Body size")
            .law([](PhysicalModel& m, float x) { m.m_formantShift = 48.0f * x - 24.0f; })
            .ownCurve("plays the exciting sample 48 x - 24 semitones off its pitch (two octaves either way, none at "
                      "50 %), shown as 0 .. 100 %"),
        Param(Damping, "Damping", "Damping", &EffectTypes::percent, 0.95f)
            .help("e.g. String thickness")
            .law([](PhysicalModel& m, float x) { m.m_damping = 0.9f * x + 0.1f; })
            .ownCurve("the loop's low-pass keeps 0.9 x + 0.1 of the new sample (nothing lost at 100 %), shown as 0 "
                      ".. 100 %"),
        Param(Inharmonic, "Inharmonic", "Inharmonic", &EffectTypes::percent, 0.0f)
            .help("Harmonic stretch amount")
            .law([](PhysicalModel& m, float x) { m.m_inharmonic = inharmonicity(x); })
            .applied([](PhysicalModel&, float x) { return 100.0f * inharmonicity(x) / inharmonicity(1.0f); }),
        Param(Content, "Content", nullptr, nullptr, 0.0f)
            .tag(vesk::fourCC("text"))
            .storedOnly("the sample map's path, which data id 3 sets"),
    };
    return kList;
}

PhysicalModel::PhysicalModel(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    if (Z6Patch* p = patch())
        m_manager = dynamic_cast<content*>(p->contentService());
    m_content.setManager(m_manager);
    prepare(streamInfo);
}

PhysicalModel::~PhysicalModel()
{
    releaseAllVoices();
    m_cache.configure(0, 0);
}

int32_t PhysicalModel::delayLength(float sampleRate)
{
    // Key 0 is 8.18 Hz: its period, a little more, is longer than 50 ms below key 19.
    const double lowest = 440.0 * std::pow(2.0, -69.0 / 12.0);
    const auto period = static_cast<int32_t>(std::ceil(1.01 * sampleRate / lowest)) + 8;
    return std::max(static_cast<int32_t>(0.05f * sampleRate), period);
}

void PhysicalModel::takePending()
{
    if (applyPending())
        ++m_changeCount;
}

bool PhysicalModel::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    m_random.restart();
    takeStream(info);
    m_cache.configure(delayLength(m_sampleRate), RealtimeBufferCache::kSpare);
    m_heldFactor = perSampleFactor(kHeldFactor, m_sampleRate);
    m_releaseFactor = perSampleFactor(kReleaseFactor, m_sampleRate);
    m_muteFactor = perSampleFactor(kMuteFactor, m_sampleRate);
    applyAll();
    ++m_changeCount;
    return true;
}

void PhysicalModel::idle()
{
    m_cache.topUp();
    VoiceInstrument::idle();
}

bool PhysicalModel::setData(int32_t id, const void* data, int32_t length)
{
    if (id != Content)
        return VoiceInstrument::setData(id, data, length);
    Z6ContentItem* item = nullptr;
    std::string path;
    if (data && length > 0) {
        const char* text = static_cast<const char*>(data);
        path.assign(text, strnlen(text, static_cast<size_t>(length)));
    }
    if (!path.empty() && m_manager) {
        item = m_manager->load(path.c_str(), true, false);
        if (item && !dynamic_cast<SampleMap*>(item)) {
            Z6ContentItem::release(item);
            item = nullptr;
        }
    }
    m_loadedPath = item ? path : std::string();
    m_content.offer(item);
    return true;
}

const void* PhysicalModel::getData(int32_t id, int32_t* length)
{
    if (id != Content)
        return VoiceInstrument::getData(id, length);
    if (length)
        *length = m_loadedPath.empty() ? 0 : static_cast<int32_t>(m_loadedPath.size()) + 1;
    return m_loadedPath.empty() ? nullptr : m_loadedPath.c_str();
}

void PhysicalModel::takeContent()
{
    if (m_content.take())
        m_map = dynamic_cast<SampleMap*>(m_content.current());
    m_content.releaseRetired([this](const Z6ContentItem* item) {
        for (Z6Voice* v = voices(); v; v = v->nextOfOwner)
            if (static_cast<StringVoice*>(v)->item == item)
                return true;
        return false;
    });
}

void PhysicalModel::releaseVoice(Z6Voice* voice, float* handover)
{
    if (!voice)
        return;
    if (handover)
        handover[0] = handover[1] = 0.0f;
    static_cast<StringVoice*>(voice)->release(m_muteFactor);
}

Z6Voice* PhysicalModel::detachVoice(Z6Voice* voice)
{
    Z6Voice* detached = VoiceInstrument::detachVoice(voice);
    if (detached) {
        auto* v = static_cast<StringVoice*>(detached);
        m_cache.giveBack(v->line);
        v->line = nullptr;
    }
    return detached;
}

void PhysicalModel::releaseAllVoices()
{
    forEachVoice<StringVoice>([this](StringVoice& v) {
        m_cache.giveBack(v.line);
        v.line = nullptr;
    });
    VoiceInstrument::releaseAllVoices();
}

void PhysicalModel::noteOn(int32_t key, float fine, int32_t velocity)
{
    if (!m_map)
        return;
    const SampleZone* zone = m_map->findZone(std::clamp(key, 0, 127), velocity);
    if (!zone || !zone->sample)
        return;
    auto* v = newVoice<StringVoice>();
    if (!v)
        return;
    v->key = key;
    v->item = m_content.current();
    v->seenChange = m_changeCount - 1;
    v->reader.start(zone->sample, m_formantShift + zone->pitchOffset, m_samplePeriod);
    v->line = nullptr;
    v->write = v->read = 0;
    v->filled = 0.0f;
    // The string tunes to the key and the note's fine pitch, within the keys' range.
    const float pitch = std::clamp(static_cast<float>(key) + fine, 0.0f, 127.0f);
    v->fundamental = std::exp((pitch - 69.0f) * 0.0577622f) * 440.0f * m_samplePeriod;
    v->allpassIn = v->allpassOut = v->damped = 0.0f;
    v->noise = 0.0000305f;
    v->factor = m_heldFactor;
    const auto vel = static_cast<float>(velocity);
    v->amplitude = (vel * vel + 127.0f) * zone->gain * 0.00002f;
}

bool PhysicalModel::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    const uint8_t status = bytes[0];
    // All notes off releases every string and all sound off mutes it: a held string rings
    // for half a minute, so one whose note-off a host replaced by either would ring on.
    if (status == EventKind::MidiController && (bytes[1] == 120 || bytes[1] == 123)) {
        const float factor = bytes[1] == 120 ? m_muteFactor : m_releaseFactor;
        forEachVoice<StringVoice>([&](StringVoice& v) { v.release(factor); });
        return true;
    }
    if (status != EventKind::NoteOn && status != EventKind::MidiNoteOn && status != EventKind::MidiNoteOff)
        return false;
    takePending();
    takeContent();
    int32_t key = bytes[1] & 0x7F;
    float fine = 0.0f;
    if (status == EventKind::NoteOn) {
        const Z6NoteEvent e = readNoteEvent(bytes);
        if (e.transpose > -128 && e.transpose < 128)
            key = std::clamp(key + e.transpose, 0, 127);
        fine = e.pitchOffset;
    }
    if (status != EventKind::MidiNoteOff && bytes[2] > 0) {
        m_soundingKeys.press(bytes[1], key);
        noteOn(key, fine, bytes[2]);
        return true;
    }
    key = m_soundingKeys.of(bytes[1]);
    const bool mute = status == EventKind::MidiNoteOff && bytes[2] == 128;
    const float factor = mute ? m_muteFactor : m_releaseFactor;
    forEachVoice<StringVoice>([&](StringVoice& v) {
        if (v.key == key)
            v.release(factor);
    });
    return true;
}

void PhysicalModel::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    takePending();
    takeContent();
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0 || !flags)
        return;
    if (voices())
        *flags &= ~ProcessFlag::OutputSilent;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    renderVoices<StringVoice>([&](StringVoice& v) {
        if (!v.line) {
            v.line = m_cache.take();
            if (!v.line)
                return true; // silent until the idle path brings a line
            v.seenChange = m_changeCount - 1;
        }
        const int32_t length = v.line->length;
        if (v.seenChange != m_changeCount) {
            v.seenChange = m_changeCount;
            const float f = v.fundamental;
            const float d = m_damping;
            v.damping = d;
            const float e = std::floor(m_inharmonic / f);
            const float period = 1.0f / f + (1.0f - 1.0f / d);
            const int32_t h = std::clamp(static_cast<int32_t>(period - 0.5f - e), 1, length - 1);
            int32_t r = v.write - h;
            while (r < 0)
                r += length;
            v.read = r;
            const float t = std::tan((period - static_cast<float>(h) - 1.0f) * kPi * f);
            const float w = 2.0f * kPi * f;
            const float denominator = std::cos(w) * t + std::sin(w);
            v.allpass = denominator != 0.0f ? std::clamp(-(t / denominator), kLowestAllpass, kHighestAllpass) : 0.0f;
        }
        float* line = v.line->data;
        for (int32_t n = 0; n < frames; ++n) {
            float x, x2;
            v.reader.nextFrame(x, x2);
            const float y = line[v.read];
            if (++v.read >= length) {
                v.read = 0;
                v.filled = 1.0f;
            }
            const float s = x * v.noise * static_cast<float>(m_random.next()) + 2.0f * x + y * v.filled;
            const float a = v.allpass * (s - v.allpassOut) + v.allpassIn;
            v.allpassOut = a;
            v.allpassIn = s;
            v.damped = limitSwing(v.damped + (a - v.damped) * v.damping);
            line[v.write] = v.damped;
            if (++v.write >= length)
                v.write = 0;
            const float out = (v.amplitude * x2 + v.damped) * v.amplitude;
            v.amplitude *= v.factor;
            left[n] += out;
            right[n] += out;
        }
        v.level = v.priority + v.amplitude + (v.key != kReleased ? 1.0f : 0.0f);
        if (v.key == kReleased && v.amplitude <= 0.000001f) {
            m_cache.giveBack(v.line);
            v.line = nullptr;
            return false;
        }
        return true;
    });
}

} // namespace Vesk::Z6
