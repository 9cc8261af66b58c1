#pragma once
// Small part modules for the patch and instance tests, registered under their own type
// names, and a rig that runs an engine instance between host buffers.
//
//   "TestTone"    instrument: a sine per held key (deterministic phase), gain 0.25 x the
//                 event gain; parameters Level (x 2), Time (continuous, unused), Blob
//                 (a data parameter that keeps its bytes)
//   "TestConst"   instrument: adds Level (default 0.5 -> 1.0) to channels 0 and 1
//   "TestGain"    effect: multiplies channels 0..1 by 2 x Gain
//   "TestSmooth"  effect: one-pole low-pass with state, coefficient Amount
//   "TestRecInst", "TestRecFx", "TestRecMidiFx": recorders of categories 2, 4, 3
//   "TestGroup"   category 0 MIDI group that records and runs its children
// Every test module counts its constructions and destructions and logs process calls
// and MIDI by its node name (the part's id).

#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/patch/PatchSharedSettings.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/instance/Z6Instance.h"
#include "engine/core/modules/Z6MidiPart.h"
#include "engine/core/patch/Z6Patch.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace patchtest {

using namespace Vesk::Z6;

// The first 16 bytes of an engine note event, as a receiver reads them.
struct NoteView {
    uint8_t kind, key, velocity, flags;
    int32_t transpose;
    int32_t time;
    float gain;
};
static_assert(sizeof(NoteView) == 16);

inline NoteView noteView(const uint8_t* bytes)
{
    NoteView v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

struct Journal {
    std::vector<std::string> processed;
    struct Midi {
        std::string part;
        std::vector<uint8_t> bytes; // what arrived (recordedLength)
    };
    std::vector<Midi> midi;
    std::map<std::string, std::vector<int32_t>> data; // data ids each part received
    int alive = 0;
    int destroyed = 0;
    bool quiet = false; // set before threads start: the modules keep no journal
    void clear()
    {
        processed.clear();
        midi.clear();
        data.clear();
    }
};

inline Journal& journal()
{
    static Journal j;
    return j;
}

inline const vqParameterTypeFloat& unitType()
{
    static const vqParameterTypeFloat t("%.3f", "", 0.0f, 1.0f);
    return t;
}

inline const vqParameterInfo* toneTable()
{
    static const vqParameterInfo table[] = {
        {0, "Level", 0, 0.5f, "Level", &unitType(), nullptr, 0, nullptr},
        {1, "Time", 0, 0.5f, "Time", &unitType(), nullptr, 0, nullptr},
        {2, "Blob", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    };
    return table;
}

// How much of an arriving message the journal keeps: a system-exclusive message through
// its F7, the first 16 bytes of an engine event, the three bytes of any other message.
inline size_t recordedLength(const uint8_t* bytes)
{
    if (bytes[0] == 0xF0) {
        size_t n = 1;
        while (n < 128 && !(bytes[n] & 0x80))
            ++n;
        return n + 1;
    }
    return bytes[0] == EventKind::Pitch ? 12 : bytes[0] < 0x80 ? 16 : 3;
}

// The common part: journal entries and counters.
class TestModule : public vqDSP {
public:
    TestModule(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* info) : vqDSP(parent, info)
    {
        ++journal().alive;
        setupParameters(toneTable(), 2, 3);
    }
    ~TestModule() override
    {
        --journal().alive;
        ++journal().destroyed;
    }
    bool setData(int32_t id, const void* data, int32_t length) override
    {
        if (!journal().quiet)
            journal().data[getName()].push_back(id);
        if (id == PartTag::SharedSettings)
            shared = static_cast<const PatchSharedSettings*>(data);
        if (id == 2) {
            const auto* b = static_cast<const uint8_t*>(data);
            blob.assign(b, b + (length > 0 ? length : 0));
            return true;
        }
        return id == PartTag::SharedSettings || id == PartTag::ChildList || id == PartTag::StopAndClear;
    }
    const void* getData(int32_t id, int32_t* length) override
    {
        if (id == 2 && !blob.empty()) {
            *length = static_cast<int32_t>(blob.size());
            return blob.data();
        }
        return vqDSP::getData(id, length);
    }
    bool handleMidiEvent(const uint8_t* bytes, int32_t, bool) override
    {
        const size_t n = recordedLength(bytes);
        if (!journal().quiet)
            journal().midi.push_back({getName(), std::vector<uint8_t>(bytes, bytes + n)});
        return true;
    }
    void log() const
    {
        if (!journal().quiet)
            journal().processed.push_back(const_cast<TestModule*>(this)->getName());
    }

    const PatchSharedSettings* shared = nullptr;
    std::vector<uint8_t> blob;
};

class TestTone : public TestModule {
public:
    using TestModule::TestModule;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override
    {
        TestModule::handleMidiEvent(bytes, offset, fromHost);
        if (bytes[0] == EventKind::NoteOn) {
            const NoteView e = noteView(bytes);
            voices[e.key] = Voice{0.0, 110.0 * std::pow(2.0, (e.key + e.transpose - 45) / 12.0), e.gain};
        } else if ((bytes[0] & 0xF0) == 0x80 || ((bytes[0] & 0xF0) == 0x90 && bytes[2] == 0)) {
            voices.erase(bytes[1]);
        }
        return true;
    }
    void process(float**, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        log();
        if (voices.empty())
            return;
        const double rate = getStreamInfo() ? getStreamInfo()->getSampleRate() : 44100.0;
        const float level = 2.0f * getParameter(0);
        for (auto& v : voices) {
            Voice& voice = v.second;
            for (int32_t k = 0; k < frames; ++k) {
                const float x = 0.25f * level * voice.gain * static_cast<float>(std::sin(voice.phase));
                outputs[0][offset + k] += x;
                outputs[1][offset + k] += x;
                voice.phase += 2.0 * 3.14159265358979323846 * voice.frequency / rate;
                if (voice.phase > 2.0 * 3.14159265358979323846)
                    voice.phase -= 2.0 * 3.14159265358979323846;
            }
        }
        *flags &= ~ProcessFlag::OutputSilent;
    }
    struct Voice {
        double phase;
        double frequency;
        float gain;
    };
    std::map<int, Voice> voices;
};

class TestConst : public TestModule {
public:
    using TestModule::TestModule;
    void process(float**, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        log();
        const float level = 2.0f * getParameter(0);
        for (int c = 0; c < 2; ++c)
            for (int32_t k = 0; k < frames; ++k)
                outputs[c][offset + k] += level;
        *flags &= ~ProcessFlag::OutputSilent;
    }
};

class TestGain : public TestModule {
public:
    using TestModule::TestModule;
    void process(float**, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        log();
        const float gain = 2.0f * getParameter(0);
        for (int c = 0; c < 2; ++c)
            for (int32_t k = 0; k < frames; ++k)
                outputs[c][offset + k] *= gain;
        if (!(*flags & ProcessFlag::InputSilent))
            *flags &= ~ProcessFlag::OutputSilent;
    }
};

class TestSmooth : public TestModule {
public:
    using TestModule::TestModule;
    void process(float**, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        log();
        const float a = 0.05f + 0.9f * getParameter(0);
        for (int c = 0; c < 2; ++c)
            for (int32_t k = 0; k < frames; ++k) {
                state[c] += a * (outputs[c][offset + k] - state[c]);
                outputs[c][offset + k] = state[c];
            }
        if (!(*flags & ProcessFlag::InputSilent))
            *flags &= ~ProcessFlag::OutputSilent;
    }
    bool prepare(veskPlugin::vqStreamInfo* info) override
    {
        state[0] = state[1] = 0.0f;
        return vqDSP::prepare(info);
    }
    float state[2] = {};
};

// Records and passes the input on (effects) or stays silent (instruments).
class TestRecorder : public TestModule {
public:
    using TestModule::TestModule;
    void process(float**, float**, int32_t, uint32_t* flags, int32_t) override
    {
        log();
        if (!(*flags & ProcessFlag::InputSilent))
            *flags &= ~ProcessFlag::OutputSilent;
    }
};

class TestGroup : public Z6MidiPart {
public:
    TestGroup(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* info) : Z6MidiPart(parent, info) { ++journal().alive; }
    ~TestGroup() override
    {
        --journal().alive;
        ++journal().destroyed;
    }
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        if (!journal().quiet)
            journal().processed.push_back(getName());
        Z6MidiPart::process(inputs, outputs, frames, flags, offset);
    }
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override
    {
        const size_t n = recordedLength(bytes);
        if (!journal().quiet)
            journal().midi.push_back({getName(), std::vector<uint8_t>(bytes, bytes + n)});
        return Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
    }
};

template <class T>
vqDSP* make(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* info)
{
    return new T(parent, info);
}

inline void registerTestParts()
{
    registerModuleType("TestTone", make<TestTone>, PartCategory::Instrument);
    registerModuleType("TestConst", make<TestConst>, PartCategory::Instrument);
    registerModuleType("TestGain", make<TestGain>, PartCategory::Effect);
    registerModuleType("TestSmooth", make<TestSmooth>, PartCategory::Effect);
    registerModuleType("TestRecInst", make<TestRecorder>, PartCategory::Instrument);
    registerModuleType("TestRecFx", make<TestRecorder>, PartCategory::Effect);
    registerModuleType("TestRecMidiFx", make<TestRecorder>, PartCategory::MidiEffect);
    registerModuleType("TestGroup", make<TestGroup>, PartCategory::MidiGroup);
}

// An engine instance between stereo host buffers.
class Rig {
public:
    explicit Rig(float rate = 44100.0f, int32_t maximumBlock = 512)
    {
        registerTestParts();
        info.setSampleRate(rate);
        info.setMaxBlockSize(maximumBlock);
        info.setInputCount(2);
        info.setOutputCount(2);
        instance = std::make_unique<Z6Instance>(nullptr, &info);
        instance->prepare(&info);
    }

    // Loads a patch text and makes it the instance's patch; null when refused.
    Z6Patch* load(const std::string& text)
    {
        Z6Patch* patch = instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
        if (patch)
            instance->setPatch(0, patch);
        return patch;
    }

    // Renders frames samples in blocks of block; answers the left channel (and keeps the
    // right one).
    std::vector<float> render(int32_t frames, int32_t block)
    {
        std::vector<float> out;
        right.clear();
        for (int32_t done = 0; done < frames; done += block) {
            const int32_t n = std::min(block, frames - done);
            std::vector<float> inL(n, 0.0f), inR(n, 0.0f), outL(n, 7.0f), outR(n, 7.0f);
            float* ins[2] = {inL.data(), inR.data()};
            float* outs[2] = {outL.data(), outR.data()};
            uint32_t flags = 0;
            instance->process(ins, outs, n, &flags, 0);
            out.insert(out.end(), outL.begin(), outL.end());
            right.insert(right.end(), outR.begin(), outR.end());
        }
        return out;
    }

    bool midi(std::initializer_list<uint8_t> bytes)
    {
        std::vector<uint8_t> b(bytes);
        b.resize(std::max<size_t>(b.size(), 8), 0xF7);
        return instance->midiEvent(b.data(), 0, true);
    }

    veskPlugin::vqStreamInfo info;
    std::unique_ptr<Z6Instance> instance;
    std::vector<float> right;
};

inline std::string patchText(const std::string& body, const std::string& attributes = "")
{
    return "<Z6Patch Version=\"1.0\"" + attributes + ">" + body + "</Z6Patch>";
}

inline std::string part(const std::string& type, const std::string& id, const std::string& attributes = "",
                        const std::string& body = "")
{
    return "<Z6Part Type=\"" + type + "\" id=\"" + id + "\" Name=\"" + id + "\"" + attributes
           + (body.empty() ? "/>" : ">" + body + "</Z6Part>");
}

} // namespace patchtest
