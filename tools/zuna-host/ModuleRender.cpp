#include "tools/zuna-host/ModuleRender.h"

#include "engine/core/instance/Z6Instance.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "frame/plugin/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace zunahost {

using namespace Vesk::Z6;

namespace {

const char* categoryName(int32_t category)
{
    switch (category) {
    case PartCategory::MidiGroup: return "MIDI group";
    case PartCategory::MidiProcessor: return "MIDI processor";
    case PartCategory::Instrument: return "instrument";
    case PartCategory::MidiEffect: return "MIDI effect";
    case PartCategory::Effect: return "effect";
    default: return "other";
    }
}

} // namespace

int listModules(std::FILE* out)
{
    registerModuleLibrary();
    int creatable = 0;
    for (int32_t i = 0; i < moduleRegistrySize(); ++i) {
        const ModuleTypeEntry* e = moduleRegistryEntry(i);
        const bool can = e->factory != nullptr;
        creatable += can ? 1 : 0;
        std::fprintf(out, "%-24s %-15s %s\n", e->name, categoryName(e->category), can ? "yes" : "no");
    }
    std::fprintf(out, "%d types, %d can be created\n", moduleRegistrySize(), creatable);
    return creatable;
}

uint64_t moduleRenderFrames(const MidiSequence* midi, const std::vector<std::vector<float>>* audio,
                            const ModuleRenderSettings& settings)
{
    double frames = 0.0;
    if (audio && !audio->empty())
        frames = static_cast<double>((*audio)[0].size());
    if (midi)
        frames = std::max(frames, std::ceil(midi->lengthSeconds() * settings.sampleRate));
    frames += std::max(settings.tailSeconds, 0.0) * settings.sampleRate;
    // A file's times may be absurd: the caller compares the answer with its limit.
    return std::isfinite(frames) && frames < 1.8e19 ? static_cast<uint64_t>(frames) : UINT64_MAX;
}

bool renderThroughModule(const std::string& typeName, const MidiSequence* midi,
                         const std::vector<std::vector<float>>* audio, const ModuleRenderSettings& settings,
                         const BlockSink& sink, std::string& error)
{
    registerModuleLibrary();
    const ModuleTypeEntry* entry = findModuleType(typeName.c_str());
    if (!entry || !entry->factory) {
        error = entry ? "the type " + typeName + " has no module yet" : "no module type named " + typeName;
        return false;
    }
    const int block = std::max(settings.blockSize, 1);
    const double rate = settings.sampleRate;
    const double tempo = midi && midi->firstTempo > 0.0 ? midi->firstTempo : 120.0;

    veskPlugin::vqStreamInfo info;
    info.setSampleRate(static_cast<float>(rate));
    info.setMaxBlockSize(block);
    info.setInputCount(2);
    info.setOutputCount(2);
    info.setTempo(tempo);
    info.setBarLength(midi ? 4.0 * midi->numerator / std::max(midi->denominator, 1) : 4.0);
    info.setPlaying(true);
    auto instance = std::make_unique<Z6Instance>(nullptr, &info);
    instance->prepare(&info);

    std::string text = "<Z6Patch Version=\"1.0\">";
    if (audio)
        text += "<Z6Part Type=\"AudioInput\" id=\"input\" Name=\"input\"/>";
    text += "<Z6Part Type=\"" + typeName + "\" id=\"module\" Name=\"module\"/></Z6Patch>";
    Z6Patch* patch = instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
    if (!patch) {
        error = "the patch was refused: " + instance->lastPatchMessage();
        return false;
    }
    instance->setPatch(0, patch);
    for (int32_t i = 0; i < patch->getPartCount(); ++i) {
        const char* name = patch->getPartName(i);
        vqDSP* module = name && std::string(name) == "module" ? patch->getPartModule(i) : nullptr;
        for (const auto& data : settings.dataTexts)
            if (module)
                module->setData(data.first, data.second.c_str(), static_cast<int32_t>(data.second.size() + 1));
    }

    const auto total = static_cast<size_t>(moduleRenderFrames(midi, audio, settings));
    std::vector<float> silence(static_cast<size_t>(block), 0.0f);
    std::vector<float> outL(static_cast<size_t>(block)), outR(static_cast<size_t>(block));
    const std::vector<float>* left = audio && !audio->empty() ? &(*audio)[0] : nullptr;
    const std::vector<float>* right = audio && audio->size() > 1 ? &(*audio)[1] : left;

    size_t next = 0; // next MIDI message
    instance->transportChanged(veskPlugin::TransportFlag::Started | veskPlugin::TransportFlag::TempoChanged, 0.0);
    for (size_t done = 0; done < total;) {
        // A block ends at the next message, so that every message lands on its sample.
        size_t end = std::min(total, done + static_cast<size_t>(block));
        while (midi && next < midi->messages.size() &&
               static_cast<size_t>(midi->messages[next].seconds * rate) <= done) {
            const MidiMessage& m = midi->messages[next++];
            uint8_t bytes[8] = {m.bytes[0], m.bytes[1], m.bytes[2], 0xF7, 0xF7, 0xF7, 0xF7, 0xF7};
            if (m.length < 3)
                bytes[2] = 0;
            instance->midiEvent(bytes, 0, true);
        }
        if (midi && next < midi->messages.size())
            end = std::min(end, std::max(done + 1, static_cast<size_t>(midi->messages[next].seconds * rate)));
        const int32_t n = static_cast<int32_t>(end - done);
        std::vector<float> inL(silence.begin(), silence.begin() + n), inR = inL;
        for (int32_t i = 0; i < n; ++i) {
            const size_t at = done + static_cast<size_t>(i);
            if (left && at < left->size())
                inL[static_cast<size_t>(i)] = (*left)[at];
            if (right && at < right->size())
                inR[static_cast<size_t>(i)] = (*right)[at];
        }
        float* ins[2] = {inL.data(), inR.data()};
        std::fill(outL.begin(), outL.end(), 0.0f);
        std::fill(outR.begin(), outR.end(), 0.0f);
        float* outs[2] = {outL.data(), outR.data()};
        uint32_t flags = 0;
        info.setPosition(static_cast<double>(done) * tempo / 60.0 / rate);
        const double bar = info.getBarLength() > 0.0 ? info.getBarLength() : 4.0;
        info.setBarStart(std::floor(info.getPosition() / bar) * bar);
        instance->process(ins, outs, n, &flags, 0);
        // The idle work an editor's timer would run between blocks (content a module loads).
        instance->idle();
        if (!sink(outs, n)) {
            error = "the rendered audio could not be written";
            return false;
        }
        done = end;
    }
    return true;
}

} // namespace zunahost
