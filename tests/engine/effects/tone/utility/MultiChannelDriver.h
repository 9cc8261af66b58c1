#pragma once
// Runs one multi-channel module directly on eight channel buffers (the engine's internal
// order L R Ls Rs C LFE Lc Rc), block by block, with the layout bits of the caller's choice.

#include "engine/core/modules/ModuleRegistry.h"
#include "framework/vqDSP.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <vector>

namespace enginetest {

class MultiChannelDriver {
public:
    explicit MultiChannelDriver(const char* type, float rate = 48000.0f)
    {
        Vesk::Z6::registerModuleLibrary();
        info.setSampleRate(rate);
        info.setMaxBlockSize(1536);
        const Vesk::Z6::ModuleTypeEntry* e = Vesk::Z6::findModuleType(type);
        if (e && e->factory)
            module = e->factory(nullptr, &info);
        if (module)
            module->setStreamInfo(&info);
    }
    ~MultiChannelDriver()
    {
        if (module)
            module->release();
    }
    MultiChannelDriver(const MultiChannelDriver&) = delete;
    MultiChannelDriver& operator=(const MultiChannelDriver&) = delete;

    void set(const char* name, float v) { module->setParameter(module->findParameterIndex(name, 0), v); }
    void prepare() { module->setStreamInfo(&info); }

    // In place over channels (up to eight, all of one length, missing ones silent); answers
    // the flags after the last block.
    uint32_t run(std::vector<std::vector<float>>& channels, int32_t block, uint32_t flags = 0)
    {
        channels.resize(8);
        size_t frames = 0;
        for (auto& c : channels)
            frames = std::max(frames, c.size());
        for (auto& c : channels)
            c.resize(frames, 0.0f);
        uint32_t last = flags;
        for (size_t done = 0; done < frames; done += static_cast<size_t>(block)) {
            const auto n = static_cast<int32_t>(std::min(frames - done, static_cast<size_t>(block)));
            float* p[8];
            for (size_t c = 0; c < 8; ++c)
                p[c] = channels[c].data() + done;
            last = flags;
            module->process(p, p, n, &last, 0);
        }
        return last;
    }

    veskPlugin::vqStreamInfo info;
    vqDSP* module = nullptr;
};

} // namespace enginetest
