// A phrase sequencer built on the buffers another one left behind (as the fuzz target builds
// one for every run) must be a new sequencer: after any use of the one before, it holds,
// answers and plays exactly what a sequencer built from nothing does.
#include "SequencerBlocks.h"
#include "engine/midi/MidiModuleRig.h"

#include "engine/core/modules/ModuleRegistry.h"
#include "engine/sequencers/phrase/PolyPhraseSeq.h"
#include "engine/sequencers/phrase/PolyPhraseSeqModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace phrase_kept_buffers_unit {

using namespace miditest;
using namespace seqtest;

namespace {

PolyPhraseSeq::Buffers& keeper()
{
    static PolyPhraseSeq::Buffers buffers;
    return buffers;
}

// Every sequencer of this type takes the buffers the last one left and leaves its own.
vqDSP* makeOnKeptBuffers(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* info)
{
    auto* seq = new PolyPhraseSeq(parent, info, std::move(keeper()));
    seq->leaveBuffersTo(&keeper());
    return seq;
}

const char* const kKeptType = "PolyPhraseSeqOnKeptBuffers";

struct Observed {
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<std::string> names;
    std::vector<uint8_t> exported;
    std::vector<std::tuple<int64_t, int32_t, int32_t>> noteOns;
    size_t events = 0;
};

// Any use: every phrase and name rewritten, the playing settings moved, phrases played,
// recorded into, copied and pasted, and edits left for the audio side.
void dirty(MidiRig& rig, PolyPhraseSeq& seq, uint32_t seed)
{
    std::mt19937 random(seed);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    auto pick = [&](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
    for (int32_t i = 0; i < PolyPhraseSeq::kPatterns; ++i) {
        const float loopEnd = static_cast<float>(2 << pick(4));
        std::vector<PhraseEvent> events;
        for (int32_t n = 1 + pick(40); n > 0; --n) {
            PhraseEvent e;
            e.start = uniform(0.0f, loopEnd - 0.1f);
            e.length = uniform(0.05f, 1.0f);
            e.note = pick(80);
            e.level = uniform(0.1f, 1.0f);
            e.pan = uniform(0.0f, 1.0f);
            e.cutoff = uniform(0.0f, 1.0f);
            e.decay = uniform(0.0f, 1.0f);
            e.flags = static_cast<uint32_t>(pick(3));
            events.push_back(e);
        }
        std::sort(events.begin(), events.end(),
                  [](const PhraseEvent& a, const PhraseEvent& b) { return a.start < b.start; });
        const std::vector<uint8_t> b = block(loopEnd, 0.0f, events);
        ASSERT_TRUE(seq.setData(PolyPhraseSeq::Phrase1 + i, b.data(), static_cast<int32_t>(b.size()))) << i;
        const std::string name = "dirt " + std::to_string(seed) + "/" + std::to_string(i);
        seq.setData(PolyPhraseSeq::PhraseName1 + i, name.c_str(), static_cast<int32_t>(name.size() + 1));
    }
    const int32_t moved[] = {PolyPhraseSeq::Latch,         PolyPhraseSeq::Speed,         PolyPhraseSeq::Scale,
                             PolyPhraseSeq::NoteRange,     PolyPhraseSeq::GrooveMode,    PolyPhraseSeq::HumanizeVelo,
                             PolyPhraseSeq::FillMode1 + 1, PolyPhraseSeq::MaxNoteLength, PolyPhraseSeq::NoteRepeat,
                             PolyPhraseSeq::VeloOffset,    PolyPhraseSeq::Dynamics,      PolyPhraseSeq::Accentuate};
    for (int32_t index : moved)
        seq.setParameter(index, uniform(0.0f, 1.0f));
    const uint8_t on = 1;
    seq.setData(PolyPhraseSeq::RecordId, &on, 1);
    for (int32_t k = 0; k < 6; ++k) {
        const int64_t t = rig.nowSample();
        rig.noteOn(t, static_cast<uint8_t>(36 + pick(12)));
        rig.noteOn(t + 500, static_cast<uint8_t>(48 + pick(40)));
        rig.noteOff(t + 9000, static_cast<uint8_t>(48 + pick(40)));
        rig.run(20000, 1 + pick(600));
        seq.idle();
    }
    seq.bank().copyPattern(pick(12));
    seq.bank().pastePattern(pick(12));
    seq.patternModel().performMacro(pick(8), 0.0f);
    rig.run(5000, 256);
    seq.idle();
    // Last, edits of the default phrase's place the audio side has not taken yet.
    for (int32_t i : {0, 1}) {
        const std::vector<uint8_t> b = block(4.0f, 0.0f, std::vector<PhraseEvent>(3));
        ASSERT_TRUE(seq.setData(PolyPhraseSeq::Phrase1 + i, b.data(), static_cast<int32_t>(b.size())));
    }
}

// The same questions and the same playing for both.
Observed probe(MidiRig& rig, PolyPhraseSeq& seq)
{
    Observed o;
    for (int32_t i = 0; i < PolyPhraseSeq::kPatterns; ++i) {
        int32_t length = 0;
        const auto* p = static_cast<const uint8_t*>(seq.getData(PolyPhraseSeq::Phrase1 + i, &length));
        o.blocks.emplace_back(p, p + (p ? length : 0));
        o.names.emplace_back(seq.patternName(i));
    }
    int32_t length = 0;
    const uint8_t* file = seq.bank().exportMidi(0, &length);
    o.exported.assign(file, file + (file ? length : 0));
    rig.noteOn(0, 36);
    rig.noteOff(200000, 36);
    rig.noteOn(210000, 41); // an empty phrase in a new sequencer
    rig.noteOff(230000, 41);
    rig.noteOn(240000, 36);
    rig.noteOn(250000, 62); // transposed while it plays
    rig.run(400000, 256);
    for (const Received& r : recording().noteOns())
        o.noteOns.emplace_back(r.time, r.key(), r.velocity());
    o.events = recording().events.size();
    return o;
}

TEST(PhraseSeqKeptBuffers, BuiltOnLeftBuffersIsANewSequencer)
{
    registerModuleType(kKeptType, makeOnKeptBuffers, PartCategory::MidiProcessor);
    Observed fresh;
    {
        MidiRig rig(48000.0f);
        ASSERT_NE(rig.load("PolyPhraseSeq"), nullptr);
        fresh = probe(rig, *rig.moduleAs<PolyPhraseSeq>());
    }
    // What a new sequencer plays: the default phrase from key 36, a quarter note apart,
    // nothing from the empty phrase of key 41, then the default phrase again, transposed.
    ASSERT_GE(fresh.noteOns.size(), 12u);
    EXPECT_EQ(std::get<0>(fresh.noteOns[1]) - std::get<0>(fresh.noteOns[0]), 24000);
    std::vector<int32_t> keys;
    for (const auto& [time, key, velocity] : fresh.noteOns)
        if (time >= 250000)
            keys.push_back(key);
    ASSERT_FALSE(keys.empty());
    EXPECT_NE(keys.back(), std::get<1>(fresh.noteOns[0])) << "transposed";
    EXPECT_EQ(fresh.blocks[1].size(), 12u) << "an empty phrase: the header alone";

    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        {
            MidiRig rig(48000.0f);
            ASSERT_NE(rig.load(kKeptType), nullptr);
            dirty(rig, *rig.moduleAs<PolyPhraseSeq>(), seed);
        }
        // The buffers left behind hold what the last sequencer was given.
        ASSERT_TRUE(keeper().patterns && keeper().imported && keeper().play && keeper().toAudio);
        int32_t dirtyPhrases = 0;
        for (int32_t i = 1; i < PolyPhraseSeq::kPatterns; ++i)
            dirtyPhrases += keeper().patterns[i].count > 0;
        EXPECT_GE(dirtyPhrases, 8);
        const PhrasePattern* left = keeper().patterns.get();

        MidiRig rig(48000.0f);
        ASSERT_NE(rig.load(kKeptType), nullptr);
        auto* seq = rig.moduleAs<PolyPhraseSeq>();
        ASSERT_EQ(&seq->pattern(0), left) << "built on the buffers left";
        const Observed kept = probe(rig, *seq);
        EXPECT_EQ(kept.blocks, fresh.blocks);
        EXPECT_EQ(kept.names, fresh.names);
        EXPECT_EQ(kept.exported, fresh.exported);
        EXPECT_EQ(kept.noteOns, fresh.noteOns);
        EXPECT_EQ(kept.events, fresh.events);
        EXPECT_FALSE(seq->patternModel().canUndo());
    }
}

} // namespace

} // namespace phrase_kept_buffers_unit
