// Curves replaced on the data thread while voices read them on the audio thread.
#include "engine/loops/stretch/BreakpointCurve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace Vesk::Z6;

TEST(BreakpointCurveThreads, ReplacedWhileVoicesRead)
{
    BreakpointCurve curve(0.5f);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (int32_t i = 0; i < 20000; ++i) {
            // Flat curves of 1..40 points, all at one value in 0.1..0.9.
            const int32_t n = 1 + i % 40;
            const float v = 0.1f + 0.1f * float(i % 9);
            std::vector<CurvePoint> p(size_t(n), CurvePoint{0, v});
            p[0].position = n;
            for (int32_t k = 1; k < n; ++k)
                p[size_t(k)].position = k * 100;
            std::vector<uint8_t> bytes(size_t(n) * 8);
            std::memcpy(bytes.data(), p.data(), bytes.size());
            ASSERT_TRUE(curve.assign(bytes.data(), int32_t(bytes.size())));
            if (i % 97 == 0)
                curve.reset();
        }
        done = true;
    });
    CurveCursor cursors[4];
    for (auto& c : cursors)
        c.start(curve);
    int64_t blocks = 0;
    bool inRange = true;
    while (!done.load() || blocks < 1000) {
        curve.update();
        for (int32_t k = 0; k < 4; ++k) {
            const float v = cursors[k].valueAt(double((blocks * 37 + k * 1000) % 5000));
            inRange = inRange && v >= 0.1f - 1e-6f && v <= 0.9f + 1e-6f;
        }
        ++blocks;
    }
    editor.join();
    EXPECT_TRUE(inRange);
    curve.update();
    EXPECT_EQ(curve.active().size(), curve.points().size());
}
