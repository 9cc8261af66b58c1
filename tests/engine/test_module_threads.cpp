// Every module of the library with a host or an editor on another thread: parameters set,
// descriptors, meters and displays read while the audio thread handles MIDI and processes.
// What the two threads share must be atomic or handed over: run under ThreadSanitizer
// ("tsan").
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/modules/NoteEvent.h"
#include "framework/StreamInfo.h"
#include "framework/ParameterType.h"
#include "framework/vqDSP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Vesk::Z6;

namespace {

// Data ids an editor reads from the library's modules.
constexpr int32_t kDisplayIds[] = {0x6D657472 /* 'metr' */,
                                   0x4B4E4545 /* 'KNEE' */,
                                   0x6C666F20 /* 'lfo ' */,
                                   13,
                                   10,
                                   11,
                                   26,
                                   27,
                                   28,
                                   0x6F6D746C /* 'omtl' */,
                                   0x6F6D7472 /* 'omtr' */};

} // namespace

TEST(ModuleThreads, ParametersAndDisplaysFromAnotherThreadWhileProcessing)
{
    registerModuleLibrary();
    for (int32_t t = 0; t < moduleRegistrySize(); ++t) {
        const ModuleTypeEntry* entry = moduleRegistryEntry(t);
        if (!entry->factory)
            continue;
        veskPlugin::vqStreamInfo info;
        info.setSampleRate(48000.0f);
        info.setMaxBlockSize(256);
        vqDSP* module = entry->factory(nullptr, &info);
        ASSERT_NE(module, nullptr) << entry->name;
        module->setStreamInfo(&info);
        const int32_t count = module->getParameterCount(true);

        std::atomic<bool> stop{false};
        std::thread editor([&] {
            uint32_t seed = 99;
            char text[vqParameterType::TextCapacity];
            while (!stop.load(std::memory_order_relaxed)) {
                seed = seed * 1664525u + 1013904223u;
                if (count > 0) {
                    const int32_t index = static_cast<int32_t>(seed % static_cast<uint32_t>(count));
                    module->setParameter(index, static_cast<float>(seed >> 8) / 16777216.0f);
                    if (const vqParameterInfo* record = module->getParameterInfo(index))
                        if (record->type)
                            record->type->formatValue(text, module->getParameter(index));
                }
                for (int32_t id : kDisplayIds) {
                    int32_t length = 0;
                    module->getData(id, &length);
                }
            }
        });
        // Eight channels, as a patch hands its parts: the surround modules use more than two.
        std::vector<std::vector<float>> buffers(8, std::vector<float>(256));
        float* channels[8];
        for (size_t c = 0; c < 8; ++c)
            channels[c] = buffers[c].data();
        for (int block = 0; block < 400; ++block) {
            for (auto& b : buffers)
                for (size_t i = 0; i < b.size(); ++i)
                    b[i] = (i % 50 < 25) ? 0.3f : -0.3f;
            // Notes and a controller on the audio thread, as a host's MIDI arrives: MIDI
            // modules read their settings there too.
            const uint8_t key = static_cast<uint8_t>(48 + block % 24);
            const uint8_t on[32] = {0x90, key, 100};
            const uint8_t off[32] = {0x80, static_cast<uint8_t>(48 + (block + 12) % 24), 0};
            const uint8_t controller[32] = {0xB0, static_cast<uint8_t>(block % 3 == 0 ? 64 : 1),
                                            static_cast<uint8_t>(block % 128)};
            module->handleMidiEvent(on, 0, true);
            const Z6NoteEvent engineNote = Z6NoteEvent::noteOn(static_cast<uint8_t>(key + 7), 90);
            module->handleMidiEvent(engineNote.bytes(), 0, false);
            module->handleMidiEvent(controller, 0, true);
            module->handleMidiEvent(off, 0, true);
            uint32_t flags = block % 7 == 6 ? 1u : 0u;
            module->process(channels, channels, 256, &flags, 0);
            if (block % 50 == 0)
                module->transportChanged(0x20, 0.0);
        }
        stop.store(true);
        editor.join();
        module->release();
    }
}
