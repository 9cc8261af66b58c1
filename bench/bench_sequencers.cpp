// The pattern sequencers on the audio thread: the phrase sequencer playing its densest
// phrase (1024 notes, with and without the note-repeat playback copy), the piano roll, and
// the phrase randomizer's editing-thread cost on a busy phrase.
#include "engine/core/base/Random15.h"
#include "engine/sequencers/phrase/PolyPhraseSeq.h"
#include "engine/sequencers/phrase/PolyPhraseSeqModels.h"
#include "engine/sequencers/pianoroll/MonoPianoRoll.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Vesk::Z6;

namespace {

// Loads a synthetic phrase into a sequencer and times it: three benchmarks start the sequencer
// with one note-on and then call process on 256-sample blocks, while the randomizer's calls the
// pattern model directly. The byte block built here feeds the phrase sequencer; the piano roll's
// benchmark writes its own, with the same header but longer events. Loading and the note-on come
// before the timed loop, so they stay out of the figures.
std::vector<uint8_t> densePhrase(int32_t count)
{
    // The block is a 12-byte header (count at 0, loop end at 4, loop start at 8) and one 32-byte
    // record per event, so 1024 events take 12 + 32768 = 32780 bytes.
    std::vector<uint8_t> block(12 + 32 * static_cast<size_t>(count));
    const float loopEnd = 16.0f, loopStart = 0.0f;
    std::memcpy(block.data(), &count, 4);
    std::memcpy(block.data() + 4, &loopEnd, 4);
    std::memcpy(block.data() + 8, &loopStart, 4);
    for (int32_t i = 0; i < count; ++i) {
        PhraseEvent e;
        // Starts are spread evenly over the 16-long loop: 1024 events lie 1/64 apart, and with a
        // length of 0.5 about 32 of them overlap at a time; 64 events lie 0.25 apart and overlap
        // by two.
        e.start = 16.0f * static_cast<float>(i) / static_cast<float>(count);
        e.length = 0.5f;
        // As 7 and 80 share no factor, 80 events in a row get 80 different notes: 0, 7, 14 up to
        // 77, then 4.
        e.note = (i * 7) % 80;
        e.level = 0.8f;
        std::memcpy(block.data() + 12 + 32 * static_cast<size_t>(i), &e, sizeof e);
    }
    return block;
}

void phrasePlayback(benchmark::State& state, bool repeat)
{
    auto seq = std::make_unique<PolyPhraseSeq>(nullptr, nullptr);
    seq->prepare(nullptr);
    const std::vector<uint8_t> block = densePhrase(static_cast<int32_t>(state.range(0)));
    seq->setData(PolyPhraseSeq::Phrase1, block.data(), static_cast<int32_t>(block.size()));
    seq->setParameter(PolyPhraseSeq::Speed, 0.0f);
    if (repeat)
        seq->setParameter(PolyPhraseSeq::NoteRepeat, 0.0f); // 1/32T: every note repeated
    // The key is pressed once and not released, so the phrase keeps running through the timed
    // loop.
    const uint8_t on[3] = {0x90, 36, 100};
    seq->handleMidiEvent(on, 0, false);
    for (auto _ : state)
        seq->process(nullptr, nullptr, 256, nullptr, 0);
    state.SetItemsProcessed(state.iterations() * 256);
}

void BM_PhraseSeqDensePhrase(benchmark::State& state) { phrasePlayback(state, false); }
void BM_PhraseSeqDensePhraseNoteRepeat(benchmark::State& state) { phrasePlayback(state, true); }

void BM_PhraseSeqRebuildPlaybackCopy(benchmark::State& state)
{
    auto seq = std::make_unique<PolyPhraseSeq>(nullptr, nullptr);
    seq->prepare(nullptr);
    const std::vector<uint8_t> block = densePhrase(1024);
    seq->setData(PolyPhraseSeq::Phrase1, block.data(), static_cast<int32_t>(block.size()));
    const uint8_t on[3] = {0x90, 36, 100};
    seq->handleMidiEvent(on, 0, false);
    // Its parity alternates the length between 0.625 and 0.5, so a pass does not repeat the value
    // of the pass before.
    int i = 0;
    for (auto _ : state) {
        // Each change asks for a new playback copy at the next block.
        seq->setParameter(PolyPhraseSeq::MaxNoteLength, (i++ % 2) ? 0.5f : 0.625f);
        seq->process(nullptr, nullptr, 256, nullptr, 0);
    }
}

void BM_PianoRollPattern(benchmark::State& state)
{
    auto roll = std::make_unique<MonoPianoRoll>(nullptr, nullptr);
    roll->prepare(nullptr);
    std::vector<uint8_t> block(12 + 36 * 64);
    const int32_t count = 64;
    const float loopEnd = 16.0f, loopStart = 0.0f;
    std::memcpy(block.data(), &count, 4);
    std::memcpy(block.data() + 4, &loopEnd, 4);
    std::memcpy(block.data() + 8, &loopStart, 4);
    for (int32_t i = 0; i < 64; ++i) {
        PianoRollEvent e;
        // Starts run from 0 to 15.75 and fill the loop; a length of 0.2 in steps of 0.25 keeps
        // notes from overlapping.
        e.start = 0.25f * static_cast<float>(i);
        e.length = 0.2f;
        e.note = i % 24;
        std::memcpy(block.data() + 12 + 36 * i, &e, sizeof e);
    }
    roll->setData(MonoPianoRoll::Phrase1, block.data(), static_cast<int32_t>(block.size()));
    roll->setParameter(MonoPianoRoll::Speed, 0.0f);
    const uint8_t on[3] = {0x90, 36, 100};
    roll->handleMidiEvent(on, 0, false);
    for (auto _ : state)
        roll->process(nullptr, nullptr, 256, nullptr, 0);
    state.SetItemsProcessed(state.iterations() * 256);
}

void BM_PhraseRandomize(benchmark::State& state)
{
    auto seq = std::make_unique<PolyPhraseSeq>(nullptr, nullptr);
    const std::vector<uint8_t> block = densePhrase(static_cast<int32_t>(state.range(0)));
    seq->setData(PolyPhraseSeq::Phrase1, block.data(), static_cast<int32_t>(block.size()));
    // The model is reached through the sequencer, which must outlive this reference. The phrase is
    // not reloaded between passes.
    PolyPhraseSeqPatternModel& model = seq->patternModel();
    for (auto _ : state)
        model.randomize();
}

} // namespace

BENCHMARK(BM_PhraseSeqDensePhrase)->Arg(64)->Arg(1024);
BENCHMARK(BM_PhraseSeqDensePhraseNoteRepeat)->Arg(1024);
BENCHMARK(BM_PhraseSeqRebuildPlaybackCopy);
BENCHMARK(BM_PianoRollPattern);
BENCHMARK(BM_PhraseRandomize)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);
