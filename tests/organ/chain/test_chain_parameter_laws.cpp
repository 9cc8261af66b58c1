// The organ's chain modules, the host input, the amplifier and the rotary cabinet: what each
// knob shows and what the DSP takes stand together, as for the module library's types, at
// 44.1 and 96 kHz (the cabinet's two base rates, the second at twice its own).
#include "framework/StreamInfo.h"
#include "organ/chain/AudioInput.h"
#include "organ/chain/Convolver.h"
#include "organ/chain/LeslieAmp.h"

#include "engine/support/ParameterLawCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <memory>

namespace {

using Factory = vqDSP* (*)(vqDSP_Parent*, veskPlugin::vqStreamInfo*);

struct ChainModule {
    const char* type;
    Factory create;
};

const ChainModule kChain[] = {
    {"AudioInput", organ::createAudioInput},
    {"LeslieAmp", organ::createLeslieAmp},
    {"Convolver", organ::createConvolver},
};

TEST(ChainParameterLaws, EveryChainParameterAppliesWhatItShows)
{
    enginetest::LawSummary summary;
    for (float rate : {44100.0f, 96000.0f})
        for (const ChainModule& chain : kChain) {
            veskPlugin::vqStreamInfo stream;
            stream.setSampleRate(rate);
            stream.setMaxBlockSize(512);
            std::unique_ptr<vqDSP> module(chain.create(nullptr, &stream));
            ASSERT_TRUE(module) << chain.type;
            ASSERT_TRUE(module->prepare(&stream)) << chain.type;
            auto* laws = dynamic_cast<Vesk::Z6::DeclaredParameters*>(module.get());
            ASSERT_NE(laws, nullptr) << chain.type << " declares its parameters";
            enginetest::holdDeclaredModule(
                chain.type, *module, *laws, rate, [&] { module->prepare(&stream); }, rate == 44100.0f, summary);
        }
    EXPECT_EQ(summary.declared.size(), std::size(kChain));
    std::printf("%s", enginetest::describeLaws(summary).c_str());
}

} // namespace
