// The pattern players of the loop and chord package on the audio thread: the chord
// sequencer strumming and arpeggiating a dense pattern of 256 chords over a nine-voice
// chord, and the slice sequencer playing a full variation of 208 slice triggers with
// groove and quantize; and on the editing thread the chord pattern randomizer.
#include "engine/sequencers/chords/ChordProcessor.h"
#include "engine/sequencers/slices/SliceSequencer.h"

#include <benchmark/benchmark.h>

#include <cstring>

#include <memory>
#include <vector>

using namespace Vesk::Z6;

namespace {

// Builds the pattern as the raw bytes that setData takes: 256 on/off pairs spread evenly over a
// loop of length 16, which makes 512 events.
std::vector<uint8_t> densePattern()
{
    ChordPatternBlock p;
    ChordPattern::clear(p);
    p.loopEnd = 16.0f;
    const uint8_t commands[4] = {14, 10, 74, 5};
    for (int32_t i = 0; i < 256; ++i) {
        // The step is 16 / 256 = 0.0625, so an off event 0.05 after its on still comes before the
        // next on: the first pair sits at 0 and 0.05, the second starts at 0.0625.
        const float t = 16.0f * static_cast<float>(i) / 256.0f;
        const uint8_t key = commands[i % 4];
        p.events[p.count++] = {0x90, key, 100, static_cast<uint8_t>(i % 3), t, 0};
        p.events[p.count++] = {0x80, key, 0, 0, t + 0.05f, 0};
    }
    ChordPattern::sort(p);
    // The length is asked for once the events are in, and only that many bytes of the structure
    // are copied.
    std::vector<uint8_t> block(static_cast<size_t>(p.blockLength()));
    std::memcpy(block.data(), &p, block.size());
    return block;
}

void BM_ChordProcessorDensePattern(benchmark::State& state)
{
    auto chords = std::make_unique<ChordProcessor>(nullptr, nullptr);
    chords->prepare(nullptr);
    chords->setParameter(ChordProcessor::Sync, 1.0f);
    chords->setParameter(ChordProcessor::ChordLayout, 0.0f); // "Wide": the most voices
    const std::vector<uint8_t> block = densePattern();
    chords->setData(ChordProcessor::Phrase1, block.data(), static_cast<int32_t>(block.size()));
    // The five keys are sent once and never released, so the chord is held through all the timed
    // blocks.
    for (uint8_t key : {60, 62, 64, 67, 70}) { // C9
        const uint8_t on[3] = {0x90, key, 100};
        chords->handleMidiEvent(on, 0, false);
    }
    const auto frames = static_cast<int32_t>(state.range(0));
    // No audio buffers are passed; the time measured is that of the event work alone.
    for (auto _ : state)
        chords->process(nullptr, nullptr, frames, nullptr, 0);
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_ChordProcessorDensePattern)->Arg(32)->Arg(256)->Arg(4096);

void BM_ChordPatternRandomize(benchmark::State& state)
{
    auto chords = std::make_unique<ChordProcessor>(nullptr, nullptr);
    chords->prepare(nullptr);
    const std::vector<uint8_t> block = densePattern();
    chords->setData(ChordProcessor::Phrase1, block.data(), static_cast<int32_t>(block.size()));
    ChordSeqPatternModel& model = chords->patternModel();
    // The pattern is not reloaded between iterations, so each call starts from whatever the one
    // before it left.
    for (auto _ : state)
        model.randomize();
}
BENCHMARK(BM_ChordPatternRandomize);

void BM_SliceSequencerFullVariation(benchmark::State& state)
{
    auto seq = std::make_unique<SliceSequencer>(nullptr, nullptr);
    seq->prepare(nullptr);
    SliceVariation v;
    v.count = SliceVariation::kEvents;
    v.loopEnd = 16.0f;
    for (int32_t i = 0; i < v.count; ++i)
        v.events[i] = SlicePattern::defaultEvent(16.0f * static_cast<float>(i) / 208.0f, i % 32, 0.8f);
    // The count is set before this, because the buffer that writeBlock fills is sized from
    // blockLength.
    std::vector<uint8_t> b(static_cast<size_t>(v.blockLength()));
    v.writeBlock(b.data());
    seq->setData(SliceSequencer::Variation1, b.data(), static_cast<int32_t>(b.size()));
    seq->setParameter(SliceSequencer::Sync, 1.0f);
    seq->setParameter(SliceSequencer::GrooveMode, 2.0f / 7.0f);
    seq->setParameter(SliceSequencer::HQDepth, 0.5f);
    // One note-on before the loop and no note-off: the key stays down while the blocks are timed.
    const uint8_t on[3] = {0x90, 36, 100};
    seq->handleMidiEvent(on, 0, false);
    const auto frames = static_cast<int32_t>(state.range(0));
    for (auto _ : state)
        seq->process(nullptr, nullptr, frames, nullptr, 0);
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_SliceSequencerFullVariation)->Arg(32)->Arg(256)->Arg(4096);

} // namespace
