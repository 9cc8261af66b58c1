// The lock-free part lists and patch list under load: the user-interface thread edits
// while an audio thread renders and plays notes. Run under ThreadSanitizer ("tsan").
#include "engine/core/PatchTestParts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace patchtest;

TEST(PatchThreads, PartEditsAndPatchSwapsWhileTheAudioThreadRuns)
{
    journal().clear();
    journal().quiet = true;
    const int aliveBefore = journal().alive;
    {
        Rig rig(48000.0f, 256);
        Z6Patch* patch = rig.load(patchText(part("TestTone", "t") + part("TestGain", "g") + part("TestSmooth", "s")));
        ASSERT_NE(patch, nullptr);

        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        std::thread audio([&] {
            std::vector<float> l(256), r(256);
            float* outs[2] = {l.data(), r.data()};
            uint32_t flags = 0;
            for (uint8_t key = 40; !stop.load(); key = static_cast<uint8_t>(40 + (key - 39) % 40)) {
                const uint8_t on[3] = {0x90, key, 90};
                const uint8_t off[3] = {0x80, static_cast<uint8_t>(key ^ 1), 0};
                rig.instance->midiEvent(on, 0, true);
                rig.instance->midiEvent(off, 0, true);
                rig.instance->process(outs, outs, 64 + blocks.load() % 192, &flags, 0);
                blocks.fetch_add(1);
            }
        });

        const std::string texts[] = {part("TestTone", "x"), part("TestGain", "y", "", "<Level>0.4</Level>"),
                                     part("TestSmooth", "z")};
        std::vector<Z6Patch*> extra;
        for (int i = 0; i < 600; ++i) {
            const std::string& text = texts[i % 3];
            const int32_t length = static_cast<int32_t>(text.size());
            const int32_t count = patch->getPartCount();
            switch (i % 4) {
            case 0: EXPECT_TRUE(patch->insertPart(i % (count + 1), text.data(), length, false)); break;
            case 1: EXPECT_TRUE(patch->replacePart(i % count, text.data(), length, false, true)); break;
            case 2:
                if (count > 2) {
                    EXPECT_TRUE(patch->removePart(i % count));
                }
                break;
            default: rig.instance->idle(); break;
            }
            // Patches come and go all the time: pushes at the head of the patch list race the
            // audio thread's unlinking of the head.
            if (i % 3 == 0) {
                const std::string p = patchText(text);
                Z6Patch* added = rig.instance->loadPatchFromState(p.data(), static_cast<int32_t>(p.size()));
                rig.instance->addPatch(added);
                extra.push_back(added);
            }
            if (i % 3 == 1 && extra.size() > 2) {
                const size_t pick = (i / 3) % 2 ? extra.size() - 1 : 0; // the newest or the oldest
                rig.instance->removePatch(extra[pick], true);
                extra.erase(extra.begin() + static_cast<long>(pick));
            }
            // Let the audio thread take some of the lists over, but not all of them.
            if (i % 7 == 0) {
                const int seen = blocks.load();
                while (blocks.load() == seen)
                    std::this_thread::yield();
            }
        }
        stop.store(true);
        audio.join();
        rig.render(64, 64);
        for (int i = 0; i < 1000 && rig.instance->retiredPatchCount() > 0; ++i)
            rig.instance->idle(); // one released patch per call
        EXPECT_GE(patch->getPartCount(), 2);
        EXPECT_EQ(rig.instance->retiredPatchCount(), 0u);
    }
    EXPECT_EQ(journal().alive, aliveBefore) << "every part was released exactly once";
    journal().quiet = false;
}
