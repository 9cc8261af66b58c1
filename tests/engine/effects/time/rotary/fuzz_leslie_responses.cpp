// Serves arbitrary bytes as the convolution cabinet's response file and runs the cabinet:
// whatever the file claims (channels, format, loop length, frame count), the module either
// refuses it and passes its input through, or convolves within its history and the data.
#include "engine/core/content/Content.h"
#include "engine/core/content/files/DefaultZ6PathHandler.h"
#include "engine/core/content/files/Z6MemoryFile.h"
#include "engine/core/instance/Z6Instance.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/patch/Z6Patch.h"
#include "engine/effects/time/rotary/ConvolutionLeslie.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace Vesk::Z6;

namespace {

// Stands in for the content files: the fuzzer's bytes answer to the cabinet's response path and
// any other path reads as missing.
class Bytes : public DefaultZ6PathHandler {
public:
    explicit Bytes(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    Z6File* openFile(const char* path) override
    {
        if (std::string(path) != ConvolutionLeslie::kContentPath)
            return nullptr;
        // The cast cannot overflow, since the entry point drops inputs above 1 MiB.
        return new Z6MemoryFile(m_bytes.data(), static_cast<int32_t>(m_bytes.size()));
    }

private:
    std::vector<uint8_t> m_bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    registerModuleLibrary();
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(44100.0f);
    info.setMaxBlockSize(256);
    // The handler gets its own copy of the input, which the memory files it opens then point into.
    auto instance = std::make_unique<Z6Instance>(nullptr, &info, new content(new Bytes({data, data + size})));
    instance->prepare(&info);
    const std::string text = "<Z6Patch Version=\"1.0\"/>";
    Z6Patch* patch = instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
    if (!patch)
        return 0;
    instance->setPatch(0, patch);
    // The module is made with the patch because it reaches the content manager, and so the file,
    // through it.
    vqDSP* module = findModuleType("ConvolutionLeslie")->factory(patch, &info);
    module->setStreamInfo(&info);
    module->setParameter(0, 1.0f);
    auto* cabinet = dynamic_cast<ConvolutionLeslie*>(module);
    // A refused file skips these checks; an accepted one must give a played length from 1 to the
    // maximum and at least one response, or the trap reports a crash.
    if (cabinet->hasResponses()
        && (cabinet->responseLength() < 1 || cabinet->responseLength() > ConvolutionLeslie::kMaximumPlayedLength
            || cabinet->responseCount() < 1))
        __builtin_trap();
    std::vector<float> l(256), r(256);
    for (int block = 0; block < 8; ++block) {
        // Refilled each block because processing is in place; 256 samples hold eight whole
        // 32-sample periods, so the square wave runs on unbroken across blocks.
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = r[i] = (i % 32 < 16) ? 0.25f : -0.25f;
        float* channels[2] = {l.data(), r.data()};
        uint32_t flags = 0;
        module->process(channels, channels, 256, &flags, 0);
    }
    // Released by hand while the instance, destroyed on return, is still alive.
    module->release();
    return 0;
}
