#pragma once
// SurroundModuleRig: runs one module of the engine's library in an engine instance whose
// host has a stereo or a 5.1 output, for the surround and multi-channel modules. The patch
// holds "RigSurroundSource" (writes up to six channels in the engine's internal order L R Ls
// Rs C LFE and announces their layout), the module built by its type name, and
// "RigSurroundRecorder", which records all eight bus channels and the process flags after
// the module. What reaches the host goes through the patch's output and the stream
// manager's buses, with their fold-down for a stereo host.
//
//   SurroundModuleRig rig("SurroundPan", {48000.0f, 6});
//   auto out = rig.process(channels, 480);  // out.bus[c], out.host[h], out.flags
//   out.host[SurroundModuleRig::hostIndex(6, Channel::C)]

#include "engine/core/instance/Z6Instance.h"
#include "framework/StreamInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace enginetest {

class RigSurroundSource;
class RigSurroundRecorder;

struct SurroundRigSettings {
    float sampleRate = 48000.0f;
    int32_t hostChannels = 6; // 2 (stereo host) or 6 (5.1)
    int32_t maxBlock = 1536;
};

class SurroundModuleRig {
public:
    struct Output {
        std::vector<std::vector<float>> bus;  // 8 channels in the internal order, after the module
        std::vector<std::vector<float>> host; // the host's outputs
        std::vector<uint32_t> flags;          // the flags after the module, one per block
    };

    explicit SurroundModuleRig(const std::string& typeName, const SurroundRigSettings& settings = {});
    ~SurroundModuleRig();
    SurroundModuleRig(const SurroundModuleRig&) = delete;
    SurroundModuleRig& operator=(const SurroundModuleRig&) = delete;

    bool ok() const { return m_module != nullptr; }
    vqDSP* module() const { return m_module; }
    bool set(const char* name, float normalised);

    // input: up to six channels in the internal order, all of one length; the source
    // announces the layout of their count (two: stereo). Runs in blocks of block frames.
    Output process(const std::vector<std::vector<float>>& input, int32_t block);
    // Silence with the input-silent flag.
    Output processSilence(int32_t frames, int32_t block);

    // The host output that carries an internal channel (-1 when the host has none).
    static int hostIndex(int32_t hostChannels, int channel);

private:
    Output run(const std::vector<std::vector<float>>* input, int32_t frames, int32_t block);

    veskPlugin::vqStreamInfo m_info;
    std::unique_ptr<Vesk::Z6::Z6Instance> m_instance;
    Vesk::Z6::Z6Patch* m_patch = nullptr;
    vqDSP* m_module = nullptr;
    RigSurroundSource* m_source = nullptr;
    RigSurroundRecorder* m_recorder = nullptr;
    int32_t m_hostChannels = 2;
};

} // namespace enginetest
