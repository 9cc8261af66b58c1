/*
 * Builds a three-part patch around one library module, pushes audio through a whole engine
 * instance and collects what comes out after the module and at the host. The constructor registers
 * the two helper parts, loads the patch and runs a short silence; after that, process and
 * processSilence both go through run. There the source is lent the input and the recorder the
 * output, for that one run. A rig whose setup failed has a null module, and its runs return empty
 * channels.
 */
#include "SurroundModuleRig.h"

#include "engine/core/instance/StreamManager.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/patch/Z6Patch.h"

#include <algorithm>
#include <cstring>

namespace enginetest {

using namespace Vesk::Z6;

class RigSurroundSource : public vqDSP {
public:
    using vqDSP::vqDSP;
    void feed(const std::vector<std::vector<float>>* input, int32_t at)
    {
        m_input = input;
        m_at = at;
    }
    void process(float**, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        // Without input the block is only flagged silent; the output buffers are left unwritten.
        if (!m_input || !outputs) {
            *flags |= ProcessFlag::InputSilent;
            return;
        }
        const int count = static_cast<int>(std::min<size_t>(m_input->size(), 6));
        // The copy has no bounds check: every channel must be as long as the first, whose size
        // sets the run's length.
        for (int c = 0; c < count; ++c)
            std::memcpy(outputs[c] + offset, (*m_input)[static_cast<size_t>(c)].data() + m_at,
                        sizeof(float) * static_cast<size_t>(frames));
        // The position carries over between calls, so consecutive blocks read the input without a
        // gap or repeat.
        m_at += frames;
        *flags &= ~(ProcessFlag::InputSilent | ProcessFlag::OutputSilent | ProcessFlag::ClearOutputs
                    | ProcessFlag::LayoutMask);
        *flags |= layoutForChannelCount(count);
    }

private:
    const std::vector<std::vector<float>>* m_input = nullptr;
    int32_t m_at = 0;
};

class RigSurroundRecorder : public vqDSP {
public:
    using vqDSP::vqDSP;
    void process(float**, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        if (!target)
            return;
        for (int c = 0; c < 8; ++c)
            target->bus[static_cast<size_t>(c)].insert(target->bus[static_cast<size_t>(c)].end(), outputs[c] + offset,
                                                       outputs[c] + offset + frames);
        // Kept for run, which reads it after the instance returns; if several calls make up one
        // block, the last one's flags stand.
        lastFlags = *flags;
    }
    SurroundModuleRig::Output* target = nullptr;
    uint32_t lastFlags = 0;
};

namespace {

template <class T>
vqDSP* make(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* info)
{
    return new T(parent, info);
}

} // namespace

int SurroundModuleRig::hostIndex(int32_t hostChannels, int channel)
{
    // On a stereo host each surround counts with its own side, Ls as 0 and Rs as 1; channels of
    // neither side, such as C and LFE, give -1.
    if (hostChannels <= 2)
        return channel == Channel::L || channel == Channel::Ls   ? 0
               : channel == Channel::R || channel == Channel::Rs ? 1
                                                                 : -1;
    return Z6StreamManager::channelMap(hostChannels, channel);
}

SurroundModuleRig::SurroundModuleRig(const std::string& typeName, const SurroundRigSettings& settings)
    : m_hostChannels(settings.hostChannels)
{
    registerModuleType("RigSurroundSource", make<RigSurroundSource>, PartCategory::Instrument);
    registerModuleType("RigSurroundRecorder", make<RigSurroundRecorder>, PartCategory::Instrument);
    m_info.setSampleRate(settings.sampleRate);
    m_info.setMaxBlockSize(settings.maxBlock);
    m_info.setInputCount(settings.hostChannels);
    m_info.setOutputCount(settings.hostChannels);
    m_info.setTempo(120.0);
    // The instance gets the address of m_info, which is declared before m_instance and so is
    // destroyed after it.
    m_instance = std::make_unique<Z6Instance>(nullptr, &m_info);
    m_instance->prepare(&m_info);
    // Skipped when the library's types are already registered, as for a second rig in the same
    // process.
    if (!findModuleType("Z6Part"))
        registerModuleLibrary();
    const ModuleTypeEntry* entry = findModuleType(typeName.c_str());
    if (!entry || !entry->factory)
        return;
    // The order of the parts here fixes the indices 0, 1 and 2 read back below.
    const std::string text = "<Z6Patch Version=\"1.0\">"
                             "<Z6Part Type=\"RigSurroundSource\" id=\"source\" Name=\"source\"/>"
                             "<Z6Part Type=\""
                             + typeName
                             + "\" id=\"module\" Name=\"module\"/>"
                               "<Z6Part Type=\"RigSurroundRecorder\" id=\"recorder\" Name=\"recorder\"/>"
                               "</Z6Patch>";
    m_patch = m_instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
    if (!m_patch)
        return;
    m_instance->setPatch(0, m_patch);
    m_source = dynamic_cast<RigSurroundSource*>(m_patch->getPartModule(0));
    m_module = m_patch->getPartModule(1);
    m_recorder = dynamic_cast<RigSurroundRecorder*>(m_patch->getPartModule(2));
    if (!m_source || !m_recorder) {
        // Makes ok() false and run return early, so neither helper pointer is used while null.
        m_module = nullptr;
        return;
    }
    // At 48000 Hz this is 4800 frames: 18 blocks of 256 and one of 192.
    processSilence(static_cast<int32_t>(0.1f * settings.sampleRate), 256); // the new part's fade-in
}

SurroundModuleRig::~SurroundModuleRig() = default;

bool SurroundModuleRig::set(const char* name, float normalised)
{
    const int32_t i = m_module ? m_module->findParameterIndex(name, 0) : -1;
    if (i < 0)
        return false;
    m_module->setParameter(i, normalised);
    return true;
}

SurroundModuleRig::Output SurroundModuleRig::process(const std::vector<std::vector<float>>& input, int32_t block)
{
    return run(&input, input.empty() ? 0 : static_cast<int32_t>(input[0].size()), block);
}

SurroundModuleRig::Output SurroundModuleRig::processSilence(int32_t frames, int32_t block)
{
    return run(nullptr, frames, block);
}

SurroundModuleRig::Output SurroundModuleRig::run(const std::vector<std::vector<float>>* input, int32_t frames,
                                                 int32_t block)
{
    Output out;
    out.bus.resize(8);
    out.host.resize(static_cast<size_t>(m_hostChannels));
    // The channel vectors are sized already, so callers can index them even now; a block of 0
    // would never advance the loop.
    if (!m_module || block < 1)
        return out;
    m_source->feed(input, 0);
    m_recorder->target = &out;
    for (int32_t done = 0; done < frames; done += block) {
        // The last block may be short: 1000 frames in blocks of 480 run as 480, 480 and 40, giving
        // three flags entries.
        const int32_t n = std::min(block, frames - done);
        std::vector<std::vector<float>> hostIn(static_cast<size_t>(m_hostChannels),
                                               std::vector<float>(static_cast<size_t>(n), 0.0f));
        std::vector<std::vector<float>> hostOut = hostIn;
        std::vector<float*> ins, outs;
        for (auto& c : hostIn)
            ins.push_back(c.data());
        for (auto& c : hostOut)
            outs.push_back(c.data());
        uint32_t flags = 0;
        m_instance->process(ins.data(), outs.data(), n, &flags, 0);
        out.flags.push_back(m_recorder->lastFlags);
        for (size_t c = 0; c < hostOut.size(); ++c)
            out.host[c].insert(out.host[c].end(), hostOut[c].begin(), hostOut[c].end());
    }
    // Both pointers must go before returning: they refer to this call's result and the caller's
    // input, which the helper parts outlive.
    m_recorder->target = nullptr;
    m_source->feed(nullptr, 0);
    return out;
}

} // namespace enginetest
