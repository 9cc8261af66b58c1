// The MIDI part's event queue, the base of every player and sequencer: the cost of posting
// events into a queue that already holds many (in time order, against it, or scattered)
// and of cutting blocks at their times. A parameter-automation sequencer with 12 lanes in
// glides posts 16 events per quarter note per lane, so queues of a few hundred are real.
#include "engine/core/modules/Z6MidiPartArp.h"
#include "framework/StreamInfo.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Vesk::Z6;

namespace {

class BenchQueue : public Z6MidiPartArp {
public:
    using Z6MidiPartArp::Z6MidiPartArp;
    bool post(const QueuedEvent& e) { return postEvent(e); }
    int64_t handled = 0;

protected:
    void handleQueuedEvent(int32_t) override
    {
        QueuedEvent e;
        if (popHead(e))
            ++handled;
    }
};

enum class Order { Ascending, Descending, Scattered };

void postMany(BenchQueue& q, int32_t count, Order order, int32_t span)
{
    uint32_t seed = 12345;
    for (int32_t i = 0; i < count; ++i) {
        int32_t t;
        switch (order) {
        case Order::Ascending: t = i * span / count; break;
        case Order::Descending: t = (count - 1 - i) * span / count; break;
        default:
            seed = seed * 1664525u + 1013904223u;
            t = static_cast<int32_t>(seed >> 8) % span;
            break;
        }
        q.post(QueuedEvent::ownNoteOff(static_cast<uint8_t>(i & 127), 0, t, i));
    }
}

template <Order order>
void BM_PostIntoQueue(benchmark::State& state)
{
    veskPlugin::vqStreamInfo info;
    BenchQueue q(nullptr, &info);
    const int32_t count = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        q.post(QueuedEvent::command(QueueCommand::Clear));
        postMany(q, count, order, 48000);
        benchmark::DoNotOptimize(q.nextEventTime());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK_TEMPLATE(BM_PostIntoQueue, Order::Ascending)->RangeMultiplier(4)->Range(8, 512);
BENCHMARK_TEMPLATE(BM_PostIntoQueue, Order::Descending)->RangeMultiplier(4)->Range(8, 512);
BENCHMARK_TEMPLATE(BM_PostIntoQueue, Order::Scattered)->RangeMultiplier(4)->Range(8, 512);

// A second's worth of events played out in host blocks of the given size.
void BM_PlayOutInBlocks(benchmark::State& state)
{
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setTempo(120.0);
    BenchQueue q(nullptr, &info);
    const int32_t block = static_cast<int32_t>(state.range(0));
    std::vector<float> channel(static_cast<size_t>(block), 0.0f);
    float* channels[2] = {channel.data(), channel.data()};
    const int64_t before = q.handled;
    for (auto _ : state) {
        postMany(q, 500, Order::Scattered, 48000);
        for (int32_t done = 0; done < 48000; done += block) {
            uint32_t flags = 0;
            q.process(channels, channels, block, &flags, 0);
        }
    }
    state.SetItemsProcessed(q.handled - before);
}
BENCHMARK(BM_PlayOutInBlocks)->Arg(32)->Arg(441)->Arg(1536);

} // namespace
