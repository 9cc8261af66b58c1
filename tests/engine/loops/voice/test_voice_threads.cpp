// The voice modules with an editor or a state restore on another thread: phoneme texts set
// and read back while the audio thread plays notes and processes; the harmonizer's chord
// name, the talk box's vowel position and their value records read while MIDI and audio
// run. Run under ThreadSanitizer ("tsan").
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/loops/voice/VocalSynth.h"
#include "framework/StreamInfo.h"
#include "framework/vqDSP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Vesk::Z6;

namespace {

struct Case {
    const char* type;
    int32_t readId;        // what an editor reads while the audio runs
    int32_t watchedRecord; // a record whose value type follows another setting
    int32_t driver;        // that setting
};

} // namespace

TEST(VoiceThreads, TextsDisplaysAndRecordsFromAnotherThreadWhileProcessing)
{
    registerModuleLibrary();
    const Case cases[] = {{"VocalSynth", VocalSynth::kTextTag, 0, 1},
                          {"VocalHarmonizer", 0x67547874 /* 'gTxt' */, 19, 15},
                          {"TalkBox", 12, 3, 2}};
    for (const Case& c : cases) {
        veskPlugin::vqStreamInfo info;
        info.setSampleRate(48000.0f);
        info.setMaxBlockSize(256);
        vqDSP* module = findModuleType(c.type)->factory(nullptr, &info);
        ASSERT_NE(module, nullptr) << c.type;
        module->setStreamInfo(&info);
        std::atomic<bool> stop{false};
        std::thread editor([&] {
            const char* texts[] = {"ah 20 100 ee 20 100", "l 10 80 ah 25 0", "p 0 50 oo 30 200 s 0 10"};
            for (int i = 0; !stop.load(); ++i) {
                if (std::strcmp(c.type, "VocalSynth") == 0) {
                    const char* t = texts[i % 3];
                    module->setData(VocalSynth::kTextTag, t, static_cast<int32_t>(std::strlen(t)) + 1);
                } else {
                    module->setParameter(c.driver, static_cast<float>(i % 7) / 6.0f);
                }
                int32_t length = 0;
                module->getData(c.readId, &length);
                if (!module->getParameterInfo(c.watchedRecord))
                    ADD_FAILURE() << c.type << ": no record " << c.watchedRecord;
            }
        });
        std::vector<float> l(256), r(256);
        float* channels[8] = {l.data(), r.data(), l.data(), r.data(), l.data(), r.data(), l.data(), r.data()};
        for (int b = 0; b < 300; ++b) {
            const uint8_t on[3] = {0x90, static_cast<uint8_t>(60 + b % 5), 100};
            const uint8_t off[3] = {0x80, static_cast<uint8_t>(60 + (b + 2) % 5), 0};
            module->handleMidiEvent(on, 0, false);
            module->handleMidiEvent(off, 0, false);
            for (size_t n = 0; n < l.size(); ++n)
                l[n] = r[n] = static_cast<float>((n * 37 + static_cast<size_t>(b)) % 64) / 64.0f - 0.5f;
            uint32_t flags = 0;
            module->process(channels, channels, 256, &flags, 0);
        }
        stop.store(true);
        editor.join();
        module->release();
    }
}
