/*
 * Turns notes into voices that read one zone of the current sample map, filter each channel and
 * add the result to the outputs. A path arriving in setData() is loaded there and offered to the
 * hand-over; takeContent(), run ahead of MIDI events and of rendering, makes it current and
 * refreshes the map that startNote() searches. A voice remembers the item it started from, so
 * playing() can hold a replaced item back until no voice reads it. Modulation and filter settings
 * move once per kBlock frames, while the gains ramp with every frame.
 */
#include "engine/instruments/sampler/Sampler.h"

#include "engine/core/content/Content.h"
#include "engine/core/content/audio/Sample.h"
#include "engine/core/content/maps/SampleMap.h"
#include "engine/core/content/Z6ContentItem.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/instruments/sampler/SampleReader.h"
#include "engine/instruments/synth/SynthFilter.h"
#include "engine/instruments/synth/Z6SynthParameters.h"
#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

// A null item means that no zone was found for the note; render() then ends the voice at once.
struct SamplerVoice : SynthVoice {
    Z6ContentItem* item = nullptr;
    SampleReader reader;
    SynthFilter filter[2];
    float zoneGain = 1.0f; // the zone's level ("volume=" of a region)
    float last[2] = {};
};

// Renders one voice from offset for frames; false when it has ended.
bool render(SamplerVoice& v, float detuneBase, float* left, float* right, int32_t frames)
{
    if (!v.item)
        return false;
    int32_t start = 0;
    // The delay counts down in whole blocks until it runs out inside one. With 100 frames of delay
    // and blocks of 64, the first block leaves 36 and plays nothing; the second gives -28, so the
    // sound starts at frame 36.
    if (v.delay > 0) {
        v.delay -= frames;
        if (v.delay >= 0)
            return true;
        start = frames + v.delay;
        v.delay = 0;
    }
    for (int32_t n = start; n < frames; ++n) {
        if (--v.countdown <= 0) {
            v.countdown = Z6Synth::kBlock;
            // Put back to the base before the modulation step, because extraDestination() hands
            // this field out as a matrix destination.
            v.detuneSink = detuneBase;
            v.advanceModulation();
            v.filter[0].setCoefficients(v.cutoff, v.resonance);
            // Both channels share one set of coefficients, computed once, but keep their own
            // filter state.
            v.filter[1].g = v.filter[0].g;
            v.filter[1].k = v.filter[0].k;
        }
        float l, r;
        v.reader.nextFrame(l, r);
        const float yl = v.filter[0].process(l);
        const float yr = v.filter[1].process(r);
        v.last[0] = yl * v.leftGain * v.zoneGain;
        v.last[1] = yr * v.rightGain * v.zoneGain;
        left[n] += v.last[0];
        right[n] += v.last[1];
        v.leftGain += v.leftStep;
        v.rightGain += v.rightStep;
    }
    v.level = static_cast<float>(v.state) + v.priority + v.amplitude;
    // After the sample's end the filter may still ring, so the voice lives on until its last
    // output frame has faded below the threshold.
    if (v.reader.ended() && std::fabs(v.last[0]) + std::fabs(v.last[1]) < 0.000001f)
        return false;
    return !v.ampOff();
}

} // namespace

const ModuleDataId Sampler::kDataIds[] = {
    {Sampler::Content, 1, true, "SFZ/bank sample map: the path of an .sfz or .fxp map"},
    {0, 0, false, nullptr},
};

const Sampler::Parameters& Sampler::parameters()
{
    constexpr const char* kNoOscillator =
        "shown and kept in states, but the sample player has no oscillator to shape or to add a sub octave to";
    static constexpr Parameters kList{
        Param(Detune, "Detune", "Detune", &EffectTypes::percent, 0.5f)
            .help("Oscillator detune")
            .law([](Sampler& m, float x) { m.m_detune = x; })
            .ownCurve("shown and kept, and handed to the voices' Detune (a matrix destination too), which the sample "
                      "player does not play: the samples play at their pitch whatever it says"),
        Param(Shape, "Shape", "Shape", &EffectTypes::percent, 0.0f)
            .help("Saw to Square wave")
            .storedOnly(kNoOscillator),
        Param(Sub, "Sub", "Sub", &EffectTypes::percent, 0.0f).help("Sub-oscillator mix").storedOnly(kNoOscillator),
        Z6Synth::sharedParameters(),
        Param(Content, "Content", nullptr, nullptr, 0.0f)
            .tag(vesk::fourCC("text"))
            .storedOnly("the sample map's path, which data id 195 sets"),
    };
    return kList;
}

Sampler::Sampler(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    if (Z6Patch* p = patch())
        m_manager = dynamic_cast<content*>(p->contentService());
    m_content.setManager(m_manager);
    prepare(streamInfo);
}

// Voices hold plain pointers to items kept by m_content, so they are let go while the members
// still exist.
Sampler::~Sampler() { releaseAllVoices(); }

const vqParameterType* Sampler::destinationList() const { return &MatrixTypes::samplerDestinations; }

float* Sampler::extraDestination(SynthVoice& voice, int32_t) { return &voice.detuneSink; }

bool Sampler::setData(int32_t id, const void* data, int32_t length)
{
    if (id != Content)
        return Z6Synth::setData(id, data, length);
    if (!data || length <= 0)
        return false;
    const char* text = static_cast<const char*>(data);
    // The text need not end with a zero: at most length bytes are looked at, and a zero before
    // that ends the path.
    const std::string path(text, strnlen(text, static_cast<size_t>(length)));
    if (path.empty())
        return false;
    if (path == m_path)
        return true;
    m_path = path;
    if (!m_manager)
        return false;
    ++m_loads;
    Z6ContentItem* item = m_manager->load(path.c_str(), true, false);
    // An item of another kind than a sample map is given back here, since it never reaches the
    // hand-over.
    if (!item || !dynamic_cast<SampleMap*>(item)) {
        Z6ContentItem::release(item);
        return false;
    }
    m_loadedPath = path;
    m_content.offer(item);
    return true;
}

const void* Sampler::getData(int32_t id, int32_t* length)
{
    if (id != Content)
        return Z6Synth::getData(id, length);
    // The length counts the terminating zero, so a path of 9 characters reports 10. The pointer
    // leads into m_loadedPath and holds only until another path is loaded.
    if (length)
        *length = m_loadedPath.empty() ? 0 : static_cast<int32_t>(m_loadedPath.size()) + 1;
    return m_loadedPath.empty() ? nullptr : m_loadedPath.c_str();
}

bool Sampler::playing(const Z6ContentItem* item) const
{
    for (Z6Voice* v = voices(); v; v = v->nextOfOwner)
        if (static_cast<SamplerVoice*>(v)->item == item)
            return true;
    return false;
}

void Sampler::takeContent()
{
    if (m_content.take())
        m_map = dynamic_cast<SampleMap*>(m_content.current());
    // Runs even when nothing new arrived, as voices may have ended since the last call and freed a
    // retired item.
    m_content.releaseRetired([this](const Z6ContentItem* item) { return playing(item); });
}

void Sampler::startNote(const Z6NoteEvent& event, bool glide)
{
    if (!m_map)
        return;
    auto* v = newVoice<SamplerVoice>();
    if (!v)
        return;
    startVoice(*v, event, glide);
    v->item = m_content.current();
    v->detuneBase = m_detune;
    // Only the zone search uses the clamped key. Key 120 with a transposition of 12 looks up key
    // 127, yet the pitch below is still taken from 132.
    const int32_t key = std::clamp(static_cast<int32_t>(event.key) + event.transpose, 0, 127);
    const SampleZone* zone = m_map->findZone(key, event.velocity);
    if (!zone || !zone->sample) {
        v->item = nullptr;
        return;
    }
    const int32_t root = zone->rootKey > 0 ? zone->rootKey : 60;
    const float transposition = static_cast<float>(static_cast<int32_t>(event.key) + event.transpose - root)
                                + event.pitchOffset + zone->pitchOffset;
    v->reader.start(zone->sample, transposition, m_samplePeriod);
    // A negative, infinite or NaN level would spoil the mix, so the zone is silenced instead.
    v->zoneGain = std::isfinite(zone->gain) && zone->gain > 0.0f ? zone->gain : 0.0f;
    v->filter[0].clear();
    v->filter[1].clear();
}

bool Sampler::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    takeContent(); // a map set just before the note plays it
    return Z6Synth::handleMidiEvent(bytes, offset, fromHost);
}

void Sampler::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (frames <= 0 || offset < 0 || !flags)
        return;
    // Taken before the output check, so a new map becomes current even in a block that has nowhere
    // to play.
    takeContent();
    beginBlock(frames);
    if (!outputs || !outputs[0] || !outputs[1])
        return;
    if (voices())
        *flags &= ~ProcessFlag::OutputSilent;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    const float detune = m_detune;
    renderVoices<SamplerVoice>([&](SamplerVoice& v) {
        if (v.item && v.seenChange != changeCount()) {
            v.refreshRouting();
            v.detuneBase = detune;
        }
        return render(v, v.detuneBase, left, right, frames);
    });
}

} // namespace Vesk::Z6
