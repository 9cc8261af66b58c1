// The instruments with an editor or the patch's thread beside the audio thread: maps and
// content files swapped while notes play, the physical model's buffer cache topped up on
// the idle path, randomizers and modulator shapes set from the editor. What the threads
// share goes through the modules' hand-overs; the ThreadSanitizer stage runs this ("tsan").
#include "engine/instruments/analog/AnaloguePoly.h"
#include "engine/instruments/analog/AnalogueRandomizer.h"
#include "engine/instruments/bassline/VintageBassline.h"
#include "engine/instruments/bassline/VintageBasslineRandomizer.h"
#include "engine/instruments/models/ElectricPianoModel.h"
#include "engine/instruments/models/ElectricPianoRandomizer.h"
#include "engine/instruments/models/PhysicalModel.h"
#include "engine/instruments/organ/TonewheelOrgan.h"
#include "engine/instruments/sampler/Sampler.h"
#include "engine/instruments/synth/Z6Synth.h"
#include "framework/FourCC.h"

#include "engine/instruments/InstrumentMeasure.h"
#include "engine/instruments/SampleMapFixture.h"
#include "engine/instruments/TonewheelFixture.h"
#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using namespace instrumenttest;

namespace {

// Plays notes on the test's thread while side() runs on another until the blocks are done.
void playAlongside(EngineModuleRig& rig, const std::function<void()>& side, int blocks = 200)
{
    // The flag only ends the loop and carries no data, so relaxed order is enough; join() is what
    // makes the side thread's writes visible to the test.
    std::atomic<bool> stop{false};
    // The flag is read only between two calls, so side() must return by itself, and it may run any
    // number of times while the blocks play.
    std::thread editor([&] {
        while (!stop.load(std::memory_order_relaxed))
            side();
    });
    for (int b = 0; b < blocks; ++b) {
        if (b % 10 == 0)
            rig.midi(0x90, static_cast<uint8_t>(48 + b % 24), 100);
        // Releases the key struck five blocks earlier: block 30 strikes 48 + 30 % 24 = 54, and
        // block 35 releases 48 + (35 - 5) % 24 = 54. Without the - 5 the release would name key 59
        // and leave 54 down.
        if (b % 10 == 5)
            rig.midi(0x80, static_cast<uint8_t>(48 + (b - 5) % 24), 0);
        const auto out = rig.processSilence(128, 128);
        ASSERT_TRUE(measure::allFinite(out.left));
    }
    stop.store(true);
    editor.join();
}

// The length passed counts the terminating zero, as c_str() supplies it.
void setText(vqDSP* module, int32_t id, const std::string& text)
{
    module->setData(id, text.c_str(), static_cast<int32_t>(text.size() + 1));
}

} // namespace

TEST(InstrumentThreads, SamplerMapsSwapWhileNotesPlay)
{
    // Declared before the rig, so both maps outlive the instrument that is given their paths.
    SampleMapFixture a("threads-a"), b("threads-b", true, 330.0);
    EngineModuleRig rig("Sampler");
    int n = 0;
    playAlongside(rig, [&] {
        // Odd passes load a and even ones b, so each pass asks for a different map than the one
        // before.
        setText(rig.module(), Sampler::Content, ++n % 2 ? a.map() : b.map());
        int32_t length = 0;
        rig.module()->getData(Sampler::Content, &length);
        rig.instance().idle();
    });
    // The side thread has been joined by now, so the notes end and the count is read with no swap
    // under way.
    rig.midi(0xB0, 123, 0);
    rig.processSilence(48000, 480);
    EXPECT_LE(dynamic_cast<Sampler*>(rig.module())->retiredCount(), 1);
}

TEST(InstrumentThreads, PhysicalModelCacheIsToppedUpOnTheIdlePath)
{
    SampleMapFixture pluck("threads-pluck", false, SampleMapFixture::pluck());
    EngineModuleRig rig("PhysicalModel");
    // The content is set before the side thread starts, so only idle() runs against the audio
    // here.
    setText(rig.module(), PhysicalModel::Content, pluck.map());
    auto* model = dynamic_cast<PhysicalModel*>(rig.module());
    playAlongside(rig, [&] { model->idle(); });
}

TEST(InstrumentThreads, TonewheelContentSwapsWhileItPlays)
{
    // The two files differ in size argument and in samples. For non-negative arguments the
    // remainder keeps the first within -100 to 99 and the second within -150 to 149, so neither
    // cast to 16 bits loses anything.
    const TemporaryFile first = writeTemporary("threads-1.twc", tonewheelFile(441, [](int g, int k, int n) {
                                                   return static_cast<int16_t>((g * 8 + k + n) % 200 - 100);
                                               }));
    const TemporaryFile second = writeTemporary("threads-2.twc", tonewheelFile(300, [](int, int k, int n) {
                                                    return static_cast<int16_t>((k * n) % 300 - 150);
                                                }));
    EngineModuleRig rig("TonewheelOrgan");
    rig.set("Leakage", 1.0f);
    int n = 0;
    playAlongside(rig, [&] {
        setText(rig.module(), TonewheelOrgan::Content, ++n % 2 ? first.path : second.path);
        rig.instance().idle();
    });
}

TEST(InstrumentThreads, RandomizersRunOnTheEditorsThread)
{
    for (const char* type : {"VintageBassline", "ElectricPianoModel", "AnaloguePoly"}) {
        EngineModuleRig rig(type);
        int32_t length = 0;
        // getData() hands out an untyped const pointer, and static_cast checks nothing: the module
        // must answer this id with exactly an AbstractRandomizerModel, or null, which the
        // assertion catches.
        auto* r = static_cast<AbstractRandomizerModel*>(
            const_cast<void*>(rig.module()->getData(vesk::fourCC("rand"), &length)));
        ASSERT_NE(r, nullptr) << type;
        int n = 0;
        playAlongside(
            rig,
            [&] {
                // The first pass (n = 1) calls forward() before anything was randomized; passes 2
                // and 3 randomize, pass 4 steps back and pass 5 forward again.
                switch (++n % 4) {
                case 0: r->back(); break;
                case 1: r->forward(); break;
                default: r->randomize(); break;
                }
                rig.module()->getData(vesk::fourCC("CADs"), &length);
                // All three types are asked for this id, though the constant belongs to
                // AnaloguePoly.
                rig.module()->getData(AnaloguePoly::kEffectiveId, &length);
            },
            100);
    }
}

TEST(InstrumentThreads, SynthShapesNamesAndDescriptorsFromTheEditor)
{
    EngineModuleRig rig("SuperAnalog");
    // Eight bytes are given and the language zeroes the other 24; sizeof in the lambda still
    // yields all 32, as the array is captured by reference.
    const uint8_t shape[8 + 3 * 8] = {1, 0, 33, 3, 0, 2, 0, 0};
    int n = 0;
    playAlongside(rig, [&] {
        rig.module()->setData(Z6Synth::Lfo3ShapeId, shape, sizeof shape);
        setText(rig.module(), Z6Synth::Lfo4NameId, "wobble " + std::to_string(++n));
        int32_t length = 0;
        rig.module()->getData(Z6Synth::Lfo3ShapeId, &length);
        for (int32_t i = 0; i < Z6Synth::kTotal; i += 7)
            rig.module()->getParameterInfo(i);
        // n was already raised in this pass, so the value climbs from 0.01 to 0.99, drops to 0 at
        // n = 100 and starts over, staying below 1.
        rig.module()->setParameter(rig.parameterIndex("Cutoff"), static_cast<float>(n % 100) / 100.0f);
    });
}
