// The whole organ between a host's UI thread and its audio thread, as hosts drive it: while
// the audio thread plays notes, automation and controllers through the processor, the UI
// thread writes host parameters through the controller, restores states, loads presets,
// learns, moves and drops MIDI assignments, writes parameters the way the editor's widgets
// do, asks for texts and states, and runs the 40 ms tick. Run under ThreadSanitizer, which
// must find nothing; in every build the organ must keep playing finite sound.
#include "frame/organ/OrganVstRig.h"

#include "frame/organ/FakingRouter.h"
#include "frame/organ/HidingInstanceAssignments.h"
#include "frame/presets/PresetFile.h"
#include "frame/presets/PresetTransfer.h"
#include "frame/router/Router.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

using namespace organrig;

constexpr int32 kBlock = 256;
constexpr int32 kRouterCount = 31;

TEST(OrganThreads, UiEditsWhileTheOrganPlaysShareNothingUnguarded)
{
    OrganRig rig;
    ASSERT_TRUE(rig.start(44100.0, kBlock));
    ZunaDSP* dsp = rig.plugin->dsp();
    ASSERT_NE(dsp->organPart(), nullptr);

    // Two states and two presets to switch between: drawbars, percussion, scanner, rotor.
    const std::vector<char> stateA = rig.processorState();
    for (int32 i = 0; i < kRouterCount; ++i)
        rig.controller->setParamNormalized(static_cast<ParamID>(i), (i % 5) / 4.0);
    const std::vector<char> stateB = rig.processorState();
    const std::vector<char> controllerB = rig.controllerState();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PresetTransfer presets(rig.plugin, dsp,
                           rig.plugin->fakingRouter() ? static_cast<Router*>(rig.plugin->fakingRouter())
                                                      : rig.plugin->router(),
                           veskRsq::InstrumentVersion);
    const QString presetB = folder.filePath("B.rsq");
    ASSERT_TRUE(presets.save(presetB, "B.rsq"));
    ASSERT_EQ(rig.setProcessorState(stateA), kResultOk);
    const QString presetA = folder.filePath("A.rsq");
    ASSERT_TRUE(presets.save(presetA, "A.rsq"));
    HidingInstanceAssignments* assignments = rig.plugin->midiAssignments();
    const QByteArray midiA = assignments->toByteArray();

    std::atomic<bool> done{false};
    std::atomic<bool> sounded{false};
    std::atomic<bool> finite{true};
    std::atomic<int32> blocksPlayed{0};
    std::thread audio([&] {
        auto events = make<zunahost::EventList>();
        auto changes = make<zunahost::ParameterChanges>();
        for (int32 block = 0; block < 1500 || !done.load(std::memory_order_acquire); ++block) {
            events->events.clear();
            changes->clear();
            const auto key = static_cast<int16>(36 + (block * 7) % 48);
            events->events.push_back(zunahost::noteEvent(true, block % kBlock, 0, key, 0.8f));
            events->events.push_back(zunahost::noteEvent(false, (block * 3) % kBlock, 0,
                                                         static_cast<int16>(36 + (block * 7 + 24) % 48), 0.0f));
            // Automation of every host parameter in turn, and the drawbar and rotor
            // controllers, which reach the organ through the MIDI assignments.
            changes->add(static_cast<ParamID>(block % kRouterCount), block % 64, ((block / 7) % 9) / 8.0);
            changes->add(9999 + 74, 32, ((block / 3) % 128) / 127.0);
            changes->add(9999 + 1, 96, (block % 2) ? 1.0 : 0.0);
            if (block % 40 == 0)
                events->events.push_back(zunahost::noteEvent(true, 5, 0, 60, 1.0f / 127.0f));
            rig.process(kBlock, events.get(), changes.get());
            for (int c = 0; c < 2; ++c)
                for (float s : rig.out[c]) {
                    if (!std::isfinite(s))
                        finite = false;
                    if (s != 0.0f)
                        sounded = true;
                }
            blocksPlayed.store(block + 1, std::memory_order_release);
        }
    });

    veskPlugin::IDSPInterface* organ = dsp->organPart();
    veskPlugin::IDSPInterface* cabinet = dsp->cabinet();
    for (int32 round = 0; blocksPlayed.load(std::memory_order_acquire) < 1500 || round < 120; ++round) {
        switch (round % 9) {
        case 0:
            for (int32 i = 0; i < kRouterCount; ++i)
                rig.controller->setParamNormalized(static_cast<ParamID>(i), ((i + round) % 7) / 6.0);
            break;
        case 1:
            rig.setProcessorState((round / 9) % 2 ? stateA : stateB);
            rig.setControllerState(controllerB);
            break;
        case 2: presets.load((round / 9) % 2 ? presetA : presetB, "A.rsq"); break;
        case 3:
            assignments->startLearn(organ, 16 + round % 9);
            assignments->editFirst(organ, 17, [round](CBrightfoldAssignment& a) { a.max = (round % 3) / 2.0f; });
            break;
        case 4:
            assignments->removeFirst(organ, 18);
            assignments->readFromByteArray(midiA);
            break;
        case 5:
            // Widgets write their module's parameters directly on the UI thread.
            organ->setParameter(16 + round % 9, (round % 9) / 8.0f);
            organ->setParameter(25, (round % 5) / 4.0f);   // the tonewheel set
            organ->setParameter(10, (round % 12) / 11.0f); // the wheel's wave, rate and depth
            organ->setParameter(11, (round % 4) / 3.0f);
            organ->setParameter(12, (round % 5) / 4.0f);
            organ->setParameter(36, (round % 3) / 127.0f); // a program
            dsp->setParameter(0, static_cast<float>(round % 2));
            dsp->setParameter(1, (round % 6) / 5.0f);
            if (cabinet)
                cabinet->setParameter(0, static_cast<float>(round % 2));
            break;
        case 6: {
            ParameterInfo info{};
            String128 text{};
            for (int32 i = 0; i < kRouterCount; ++i) {
                rig.controller->getParameterInfo(i, info);
                rig.controller->getParamStringByValue(static_cast<ParamID>(i), 0.5, text);
                (void)rig.controller->getParamNormalized(static_cast<ParamID>(i));
            }
            // The editor's displays: the organ part's live descriptors, program name,
            // knob labels and load count.
            for (int32 i = 0; i < organ->getParameterCount(true); ++i)
                (void)organ->getParameterInfo(i);
            for (int32 id : {0, 5, 36, 38, 39}) {
                int32 length = 0;
                (void)organ->getData(id, &length);
            }
            break;
        }
        case 7:
            (void)rig.processorState();
            (void)rig.controllerState();
            break;
        default: rig.processor->onTick(); break;
        }
        std::this_thread::yield();
    }
    done.store(true, std::memory_order_release);
    audio.join();
    rig.processor->onTick();
    EXPECT_TRUE(sounded.load()) << "the organ played while the UI thread worked";
    EXPECT_TRUE(finite.load());
}

} // namespace
