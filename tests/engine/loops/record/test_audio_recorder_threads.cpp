// The loop recorder saved and read by an editor while the audio thread records, switches
// takes and replays.
#include "engine/loops/record/AudioRecorder.h"

#include "../../effects/ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

using namespace Vesk::Z6;
using namespace enginetest;

TEST(AudioRecorderThreads, SavesAndOverviewReadsWhileTheAudioThreadRecords)
{
    char pattern[] = "/tmp/zuna-recorder-threads-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    ModuleDriver d("AudioRecorder", 8000.0f, 256, 240.0);
    ASSERT_TRUE(static_cast<AudioRecorder*>(d.module)->setRecordFolder(folder.c_str()));
    d.set("Bars", 0.0f);
    d.prepare();
    d.info.setPlaying(true);
    std::atomic<bool> done{false};
    std::atomic<int> saved{0};
    std::thread editor([&] {
        for (int n = 0; !done.load(); ++n) {
            const std::string name = "take" + std::to_string(n) + ".wav";
            if (d.module->setData(AudioRecorder::SaveWav, name.c_str(), static_cast<int32_t>(name.size() + 1)))
                saved.fetch_add(1);
            const int32_t k = 40 + n % 200;
            d.module->setData(AudioRecorder::ColumnCount, &k, 4);
            for (int32_t id = 5; id <= 7; ++id) {
                int32_t length = 0;
                d.module->getData(id, &length);
            }
            d.module->setParameter(AudioRecorder::Mode, static_cast<float>(n % 3) * 0.5f);
        }
    });
    auto l = measure::noise(256, 1, 0.5f), r = l;
    // Until the editor has saved a few takes meanwhile (a loaded machine may start it late).
    for (int b = 0; b < 2000 || (saved.load() < 3 && b < 2000000); ++b) {
        auto bl = l, br = r;
        d.block(bl.data(), br.data(), 256);
        d.info.advance(256);
    }
    done.store(true);
    editor.join();
    EXPECT_GE(saved.load(), 3);
    std::system(("rm -rf '" + folder + "'").c_str());
}
