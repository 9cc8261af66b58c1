#pragma once
// Many randomizes of one series, as the statistics of a sound randomizer's draws: every
// randomize of a series varies the sound the series started from, so the draws of each
// parameter are independent samples of the randomizer's law for that starting value.

#include "engine/instruments/randomizer/AbstractRandomizerModel.h"
#include "framework/FourCC.h"
#include "framework/vqDSP.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace instrumenttest {

class RandomizerDraws {
public:
    // The randomizer an instrument hands out through its data id 'rand', or null.
    static Vesk::Z6::AbstractRandomizerModel* of(vqDSP& owner)
    {
        int32_t length = 0;
        return static_cast<Vesk::Z6::AbstractRandomizerModel*>(
            const_cast<void*>(owner.getData(vesk::fourCC("rand"), &length)));
    }

    // count randomizes; values[i][k] is parameter i after the k-th.
    RandomizerDraws(vqDSP& owner, Vesk::Z6::AbstractRandomizerModel& randomizer, int count)
        : start(static_cast<size_t>(owner.getParameterCount(true))), values(start.size())
    {
        for (size_t i = 0; i < start.size(); ++i)
            start[i] = owner.getParameter(static_cast<int32_t>(i));
        for (int k = 0; k < count; ++k) {
            randomizer.randomize();
            for (size_t i = 0; i < start.size(); ++i)
                values[i].push_back(owner.getParameter(static_cast<int32_t>(i)));
        }
    }

    // The share of parameter i's draws for which test holds.
    double share(int32_t i, const std::function<bool(float)>& test) const
    {
        const auto& v = values[static_cast<size_t>(i)];
        double n = 0.0;
        for (float x : v)
            n += test(x) ? 1.0 : 0.0;
        return n / static_cast<double>(v.size());
    }

    // The mean distance of parameter i's draws from its starting value.
    double meanChange(int32_t i) const
    {
        const auto& v = values[static_cast<size_t>(i)];
        double sum = 0.0;
        for (float x : v)
            sum += std::fabs(static_cast<double>(x) - start[static_cast<size_t>(i)]);
        return sum / static_cast<double>(v.size());
    }

    std::vector<float> start;
    std::vector<std::vector<float>> values;
};

} // namespace instrumenttest
