// Arbitrary phoneme texts into the vocal synthesizer: as a data block (no terminating zero
// required, any length), then played with a held note and a trigger key and rendered.
// Nothing may read outside the text or the step list, and every step stays in range.
//
// Input: the text block's bytes.
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/loops/voice/VocalSynth.h"
#include "framework/StreamInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace Vesk::Z6;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    // The parser alone, on a terminated copy.
    const std::string text(reinterpret_cast<const char*>(data), size);
    VocalSynth::StepList list;
    VocalSynth::parseSteps(text.c_str(), list);
    bool ended = false;
    for (const auto& step : list.steps)
        ended = ended || step.phoneme == -1;
    if (!ended)
        __builtin_trap(); // the list must always end

    registerModuleLibrary();
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(44100.0f);
    info.setMaxBlockSize(256);
    vqDSP* module = VocalSynth::create(nullptr, &info);
    module->setStreamInfo(&info);
    // The block exactly as given: it need not end in a zero.
    std::vector<uint8_t> block(data, data + size);
    module->setData(VocalSynth::kTextTag, block.empty() ? nullptr : block.data(), static_cast<int32_t>(block.size()));
    int32_t length = 0;
    const auto* back = static_cast<const char*>(module->getData(VocalSynth::kTextTag, &length));
    if (back && (length < 1 || std::strlen(back) + 1 != static_cast<size_t>(length)))
        __builtin_trap();
    const uint8_t on[3] = {0x90, 60, 100}, trigger[3] = {0x90, 100, 64}, off[3] = {0x80, 60, 0};
    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    float* channels[8] = {l.data(), r.data(), l.data(), r.data(), l.data(), r.data(), l.data(), r.data()};
    uint32_t flags = 0;
    module->handleMidiEvent(on, 0, false);
    module->handleMidiEvent(trigger, 0, false);
    for (int b = 0; b < 8; ++b)
        module->process(channels, channels, 256, &flags, 0);
    module->handleMidiEvent(off, 0, false);
    module->process(channels, channels, 256, &flags, 0);
    module->release();
    return 0;
}
