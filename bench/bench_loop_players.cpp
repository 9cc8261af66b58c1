// The REX loop player on the audio thread: a full 92-slice variation played at double speed
// with swing and quantize, in small and large host blocks; and on the editing thread the
// randomizer on that variation, the heaviest command it takes.
#include "engine/midi/players/RexPlayer.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace Vesk::Z6;

namespace {

RexVariation fullVariation()
{
    RexVariation v;
    v.count = RexVariation::kEvents;
    v.loopEnd = 24.0f;
    for (int32_t i = 0; i < v.count; ++i)
        v.events[i] = RexPattern::sliceEvent(i, 0.25f * static_cast<float>(i));
    return v;
}

void BM_RexPlayerFullVariation(benchmark::State& state)
{
    auto rex = std::make_unique<RexPlayer>(nullptr, nullptr);
    rex->prepare(nullptr);
    const RexVariation v = fullVariation();
    rex->setData(RexPlayer::Variation1, &v, RexVariation::kBytes);
    rex->setParameter(RexPlayer::Length, 0.0f);
    rex->setParameter(RexPlayer::Speed, 1.0f);
    rex->setParameter(RexPlayer::SwingDepth, 0.6f);
    rex->setParameter(RexPlayer::HQDepth, 0.5f);
    const uint8_t on[3] = {0x90, 60, 100};
    rex->handleMidiEvent(on, 0, false);
    const auto frames = static_cast<int32_t>(state.range(0));
    for (auto _ : state)
        rex->process(nullptr, nullptr, frames, nullptr, 0);
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_RexPlayerFullVariation)->Arg(32)->Arg(256)->Arg(4096);

void BM_RexPlayerRandomize(benchmark::State& state)
{
    auto rex = std::make_unique<RexPlayer>(nullptr, nullptr);
    rex->prepare(nullptr);
    const RexVariation v = fullVariation();
    rex->setData(RexPlayer::Variation1, &v, RexVariation::kBytes);
    rex->setParameter(RexPlayer::Length, 0.0f);
    for (auto _ : state)
        rex->setData(RexPlayer::Randomize, nullptr, 0);
}
BENCHMARK(BM_RexPlayerRandomize);

} // namespace
