#pragma once
// Runs one module directly, block by block, for tests that need exact control of blocks and
// flags: a module built by its registry type name with a stream information of its own.

#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/modules/ProcessFlags.h"
#include "framework/Observer.h"
#include "framework/ParameterType.h"
#include "framework/vqDSP.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace enginetest {

class ModuleDriver {
public:
    explicit ModuleDriver(const char* type, float rate = 48000.0f, int32_t maxBlock = 1536, double tempo = 120.0)
    {
        Vesk::Z6::registerModuleLibrary();
        info.setSampleRate(rate);
        info.setMaxBlockSize(maxBlock);
        info.setTempo(tempo);
        const Vesk::Z6::ModuleTypeEntry* e = Vesk::Z6::findModuleType(type);
        if (e && e->factory)
            module = e->factory(nullptr, &info);
        if (module)
            module->setStreamInfo(&info);
    }
    ~ModuleDriver()
    {
        if (module)
            module->release();
    }
    ModuleDriver(const ModuleDriver&) = delete;
    ModuleDriver& operator=(const ModuleDriver&) = delete;

    int32_t index(const char* name) const { return module->findParameterIndex(name, 0); }
    void set(const char* name, float v) { module->setParameter(index(name), v); }
    // Sets a parameter to the value its type reads from a typed text ("50 ms", "-12 dB").
    void setText(const char* name, const char* text)
    {
        const int32_t i = index(name);
        module->setParameter(i, module->getParameterInfo(i)->type->parseText(text, module->getParameter(i)));
    }
    void prepare() { module->setStreamInfo(&info); }

    // One block in place: left and right are read and overwritten; answers the flags.
    uint32_t block(float* left, float* right, int32_t frames, uint32_t flags = 0)
    {
        float* channels[2] = {left, right};
        module->process(channels, channels, frames, &flags, 0);
        return flags;
    }

    // A steady level on both inputs for blocks blocks of blockLength frames; read() after
    // each block gives the readings (what a block moved: an envelope, a position).
    template <class Read>
    std::vector<double> readings(float level, int32_t blockLength, size_t blocks, Read read)
    {
        std::vector<double> out;
        std::vector<float> left(static_cast<size_t>(blockLength)), right(left.size());
        for (size_t k = 0; k < blocks; ++k) {
            std::fill(left.begin(), left.end(), level);
            std::fill(right.begin(), right.end(), level);
            block(left.data(), right.data(), blockLength);
            out.push_back(read());
        }
        return out;
    }

    // The whole input in blocks of block frames; out holds the result (in place).
    uint32_t run(std::vector<float>& left, std::vector<float>& right, int32_t blockLength, uint32_t flags = 0)
    {
        uint32_t last = 0;
        for (size_t done = 0; done < left.size(); done += static_cast<size_t>(blockLength)) {
            const int32_t n = static_cast<int32_t>(
                std::min<size_t>(static_cast<size_t>(blockLength), left.size() - done));
            last = block(left.data() + done, right.data() + done, n, flags);
        }
        return last;
    }

    // frames of digital silence in blocks, marked InputSilent as the engine marks it or left
    // for the module to process: the two must sound alike. Answers the last block's flags.
    uint32_t silence(size_t frames, int32_t blockLength, bool marked)
    {
        std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
        return run(left, right, blockLength, marked ? Vesk::Z6::ProcessFlag::InputSilent : 0u);
    }

    // A steady sine of `period` samples, second by second, until the last second listed in
    // `atSeconds`; answers `window` frames of the output (right or left) from the start of each
    // listed second. A long run's modulation shows as change between windows a whole number
    // of the sine's periods apart.
    std::vector<std::vector<float>> sineWindows(int32_t period, const std::vector<size_t>& atSeconds, size_t window,
                                                int32_t blockLength, bool right)
    {
        const auto second = static_cast<size_t>(info.getSampleRate());
        const size_t last = *std::max_element(atSeconds.begin(), atSeconds.end());
        std::vector<std::vector<float>> taken(atSeconds.size());
        std::vector<float> l(second), r(second);
        for (size_t at = 0; at <= last; ++at) {
            for (size_t i = 0; i < second; ++i)
                l[i] = r[i] = 0.5f
                              * static_cast<float>(std::sin(
                                  6.283185307179586
                                  * static_cast<double>((at * second + i) % static_cast<size_t>(period)) / period));
            run(l, r, blockLength);
            for (size_t w = 0; w < atSeconds.size(); ++w)
                if (atSeconds[w] == at)
                    taken[w].assign((right ? r : l).begin(),
                                    (right ? r : l).begin() + static_cast<std::ptrdiff_t>(window));
        }
        return taken;
    }

    veskPlugin::vqStreamInfo info;
    vqDSP* module = nullptr;
};

// Records what a module tells its observer.
class RecordingObserver : public vqObserver {
public:
    void notify(vqDSP*, int32_t kind, int32_t index, float value, void*, int32_t) override
    {
        if (kind == KindParameter)
            changes.push_back({index, value});
    }
    bool wantsImmediate() override { return true; }
    struct Change {
        int32_t index;
        float value;
    };
    std::vector<Change> changes;
};

} // namespace enginetest
