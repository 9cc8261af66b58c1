// The oscilloscope's ring read by editor requests while the audio thread writes it and
// while prepare restarts it.
#include "engine/effects/tone/reference/Oscilloscope.h"

#include "../../ModuleDriver.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Vesk::Z6;
using namespace enginetest;

// Only the raw pointer goes into the request, so points must already be large enough for count;
// nothing here resizes it.
static bool request(ModuleDriver& d, int32_t count, std::vector<int16_t>& points)
{
    ScopeRequest r;
    r.count = count;
    r.points = points.data();
    return d.module->setData(0, &r, sizeof r);
}

// The editor thread keeps requesting until done is set after the second run, so its requests can
// overlap both runs and the prepare between them. It borrows d and done by reference, so it must
// be joined before they go out of scope.
TEST(OscilloscopeThreads, RequestsWhileTheAudioThreadWrites)
{
    ModuleDriver d("Oscilloscope", 48000.0f);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        std::vector<int16_t> points(2000);
        while (!done.load())
            for (int32_t n : {1, 100, 1000})
                EXPECT_TRUE(request(d, n, points));
    });
    // Two seconds of sound, 1500 blocks of 64 in each run.
    auto l = measure::sine(480.0, 48000.0, 96000, 0.5), r = l;
    d.run(l, r, 64);
    d.prepare();
    d.run(l, r, 64);
    done = true;
    editor.join();
}
