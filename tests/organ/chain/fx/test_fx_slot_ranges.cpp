// Every member of the insert-effect family, every slot set outside 0 .. 1 (a corrupt state,
// a careless caller): the value reads as its nearest end, a value that is not a number as 0,
// both when it is stored before the rate is set and while the member runs, and what comes
// out stays finite.
#include "FxRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using namespace fxrig;

struct OutOfRange {
    float value;
    float reads; // the end it reads as
};

const OutOfRange kValues[] = {
    {-0.2f, 0.0f},
    {1.4f, 1.0f},
    {std::numeric_limits<float>::quiet_NaN(), 0.0f},
    {std::numeric_limits<float>::infinity(), 1.0f},
    {-std::numeric_limits<float>::infinity(), 0.0f},
};

std::string textOf(FX& fx, int32_t slot)
{
    char text[FX::kTextCapacity] = {};
    fx.getParameterDisplay(slot, text);
    return text;
}

// Noise through the member in blocks of 64; false at the first sample that is not finite.
bool staysFinite(FX& fx)
{
    uint32_t seed = 12345u;
    Stereo block(64);
    for (int32_t b = 0; b < 64; ++b) {
        for (float& x : block.data) {
            seed = seed * 1664525u + 1013904223u;
            x = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / static_cast<float>(1 << 23) * 0.5f;
        }
        bool silent = false;
        fx.process(block.data.data(), static_cast<int32_t>(block.frames()), 0.0, &silent);
        for (float x : block.data)
            if (!std::isfinite(x))
                return false;
    }
    return true;
}

TEST(FxSlotRanges, AValueOutsideTheRangeReadsAsItsNearestEndAndTheOutputStaysFinite)
{
    constexpr float kRate = 44100.0f;
    int32_t members = 0;
    for (int32_t type = 0; type < 128; ++type) {
        if (!make(type, kRate))
            continue;
        ++members;
        for (int32_t slot = 0; slot < FX::kParameterCount; ++slot)
            for (const OutOfRange& v : kValues) {
                SCOPED_TRACE("type " + std::to_string(type) + " slot " + std::to_string(slot) + " value "
                             + std::to_string(v.value));
                const auto atEnd = make(type, kRate, {{slot, v.reads}});
                const std::string endText = textOf(*atEnd, slot);

                // Stored before the rate, as a restored part does.
                const auto stored = make(type, kRate, {{slot, v.value}});
                EXPECT_EQ(stored->getParameter(slot), v.reads);
                EXPECT_EQ(textOf(*stored, slot), endText);
                EXPECT_TRUE(staysFinite(*stored));

                // Set while it runs, as an engine part does.
                const auto running = make(type, kRate);
                EXPECT_TRUE(staysFinite(*running));
                running->setParameter(slot, v.value);
                EXPECT_EQ(running->getParameter(slot), v.reads);
                EXPECT_TRUE(staysFinite(*running));
            }
    }
    EXPECT_GE(members, 50);
}

} // namespace
