// The render loop: output independent of how the host splits its blocks, any block size,
// sleep and wake, the master pan and its ramped gains, effect parts that take their signal
// out of the chain, the global LFO buffer, and no allocation while notes play and render.
#include "AllocationCounter.h"
#include "tests/support/organ/OrganEngineSetUp.h"
#include "tests/support/organ/VortaDoubles.h"
#include "VortaOrganRig.h"

#include "framework/StreamInfo.h"
#include "organ/voice/PlexoPart.h"

#include "organ/voice/VortaMix.h"
#include "organ/voice/VortaPartIds.h"
#include "organ/voice/VortaGlobalIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using rig::Organ;
namespace EffectPartId = vorta::EffectPartId;
namespace Global = vorta::Global;
namespace PartId = vorta::PartId;
constexpr double kRate = 44100.0;

// A performance with chords, overlapping keys, the pedal, percussion and click, and notes
// released at odd sample positions.
std::vector<rig::Event> performance()
{
    std::vector<rig::Event> ev;
    for (int k : {48, 55, 60, 64, 67})
        ev.push_back(rig::noteOnAt(0, k));
    ev.push_back(rig::noteOnAt(777, 72));
    ev.push_back(rig::noteOffAt(5000, 55));
    ev.push_back(rig::controllerAt(6001, 64, 127));
    ev.push_back(rig::noteOffAt(7003, 60));
    ev.push_back(rig::noteOnAt(9000, 79));
    ev.push_back(rig::noteOnAt(9001, 84));
    ev.push_back(rig::controllerAt(12345, 64, 0));
    ev.push_back(rig::noteOffAt(15000, 48));
    ev.push_back(rig::noteOnAt(15000, 36, 5));
    ev.push_back(rig::noteOffAt(20000, 36));
    return ev;
}

std::array<std::vector<float>, 2> play(int32_t block, int64_t frames = 26000)
{
    Organ organ;
    organ.setDrawbars({8, 8, 6, 0, 0, 3, 0, 0, 4});
    organ.setPercussion(true, true, true, false);
    organ.setClick(0.655f);
    return organ.render(frames, block, performance());
}

float maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float d = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

TEST(RenderLoop, TheOutputDoesNotDependOnTheHostsBlockSplit)
{
    const auto reference = play(64);
    const float level = rig::peak(reference[0]);
    ASSERT_GT(level, 0.05f);
    for (int32_t block : {333, 1536}) {
        const auto other = play(block);
        EXPECT_LT(maxDifference(reference[0], other[0]), 1e-5f * level) << block;
        EXPECT_LT(maxDifference(reference[1], other[1]), 1e-5f * level) << block;
    }
}

TEST(RenderLoop, AnyBlockSizeRendersTheSameSound)
{
    const auto reference = play(64, 6000);
    for (int32_t block : {1, 7, 15, 16, 17, 31, 32, 33, 100, 1000, 1535, 1536, 4000}) {
        const auto other = play(block, 6000);
        EXPECT_LT(maxDifference(reference[0], other[0]), 1e-5f * rig::peak(reference[0])) << block;
    }
}

// The loop keeps how it walks the active list from call to call, and the lanes their quiet run
// of one part's voices: in small host blocks, every voice that starts, is released or leaves is
// heard to do so, on one drawbar part (an eight foot) and on two (a one foot on part 3 besides)
// with an effect part between them.
TEST(RenderLoop, TheVoicesHeardFollowTheActiveListInSmallBlocks)
{
    constexpr int32_t kAdded = 60;
    constexpr int32_t kReleased = 52;
    for (bool layered : {false, true}) {
        for (int32_t block : {32, 17}) {
            const std::string name = std::string(layered ? "two parts" : "one part") + " in " + std::to_string(block);
            Organ organ;
            organ.setDrawbars({0, 0, 8, 0, 0, 0, 0, 0, 0});
            VQVorta& e = organ.e();
            if (layered) {
                e.setParameter(2, PartId::PartType, 0.0f);
                e.setParameter(2, EffectPartId::InsertType, 1.0f); // an insert without an effect
                e.setParameter(2, PartId::Muted, 0.0f);
                organ.addDrawbarPart(3, {0, 0, 0, 0, 0, 0, 0, 0, 8});
            }
            std::vector<rig::Event> events;
            for (int32_t k : {48, kReleased, 55})
                events.push_back(rig::noteOnAt(0, k));
            events.push_back(rig::noteOnAt(8003, kAdded));
            events.push_back(rig::noteOffAt(16001, kReleased));
            int32_t mostActive = 0;
            for (int64_t at = 0; at < 24576; at += 4096)
                events.push_back(
                    {at, [&mostActive](VQVorta& engine) { mostActive = std::max(mostActive, engine.activeCount); }});
            const std::vector<float> out = organ.renderLeft(24576, block, std::move(events));
            const int32_t voicesPerKey = layered ? 2 : 1;
            EXPECT_EQ(mostActive, 4 * voicesPerKey) << name;
            EXPECT_EQ(organ.active(), 3 * voicesPerKey) << name << ": the released key's voices left the list";
            // Windows before the added key, between it and the release, and after the release.
            const size_t windows[3] = {4000, 12000, 20000};
            auto level = [&](int32_t key, int32_t feet, size_t window) {
                return rig::toneAmplitude(out, windows[window], 4096, rig::keyHz(key + (feet == 1 ? 36 : 0)), kRate);
            };
            ASSERT_GT(level(48, 8, 0), 0.005) << name;
            for (int32_t feet : layered ? std::vector<int32_t>{8, 1} : std::vector<int32_t>{8}) {
                const std::string at = name + ", " + std::to_string(feet) + "'";
                for (size_t w = 0; w < 3; ++w) {
                    EXPECT_NEAR(level(48, feet, w) / level(48, feet, 0), 1.0, 0.02) << at << ", window " << w;
                    EXPECT_NEAR(level(55, feet, w) / level(48, feet, 0), 1.0, 0.1) << at << ", window " << w;
                }
                EXPECT_LT(level(kAdded, feet, 0), 0.01 * level(48, feet, 0)) << at;
                EXPECT_GT(level(kAdded, feet, 1), 0.9 * level(48, feet, 1)) << at;
                EXPECT_GT(level(kAdded, feet, 2), 0.9 * level(48, feet, 2)) << at;
                EXPECT_GT(level(kReleased, feet, 1), 0.9 * level(48, feet, 1)) << at;
                EXPECT_LT(level(kReleased, feet, 2), 0.01 * level(48, feet, 2)) << at;
            }
        }
    }
}

TEST(RenderLoop, AnEngineWithNothingSoundingSleepsAndLeavesTheOutputAlone)
{
    Organ organ;
    organ.setDrawbars({0, 0, 8, 0, 0, 0, 0, 0, 0});
    organ.noteOn(60);
    (void)organ.renderLeft(1024);
    organ.noteOff(60);
    (void)organ.renderLeft(256);
    ASSERT_EQ(organ.active(), 0);
    VQVorta& e = organ.e();
    float left[64], right[64];
    std::fill(left, left + 64, 7.0f);
    std::fill(right, right + 64, 7.0f);
    float* out[2] = {left, right};
    EXPECT_TRUE(e.render(out, 64, 0.0, 0)) << "the block after the last voice is silent";
    EXPECT_EQ(e.engineSilent, 1);
    EXPECT_TRUE(e.render(out, 64, 0.0, 0));
    EXPECT_EQ(left[0], 7.0f) << "a sleeping engine does not touch the outputs";
    EXPECT_EQ(right[63], 7.0f);
    EXPECT_EQ(e.refreshFlag, 1);
    organ.noteOn(64); // an event wakes it
    EXPECT_EQ(e.engineSilent, 0);
    EXPECT_FALSE(e.render(out, 64, 0.0, 0));
}

// The organ with its scanner part after the drawbar part, the scanner in mode (0 V3 .. 1 C3).
// Its first note and the rest after it put the engine to sleep; second is the mode the
// scanner is set to during the rest. Answers the second note (both channels) as played in
// host blocks of block frames.
std::vector<float> scannerSecondNote(int32_t block, float first, float second)
{
    constexpr int64_t kFirst = 4410, kRest = kFirst + 22050, kSecond = kRest + 26460, kEnd = kSecond + 17640;
    Organ organ(rig::makeDrawbarItem(), static_cast<float>(kRate), 4096);
    VQVorta& e = organ.e();
    for (const rig::EngineWrite& w : rig::kOrganSetUp)
        if (w.part == rig::kScannerPart)
            e.setParameter(w.part, w.id, w.value);
    e.partCount = rig::kOrganPartCount;
    e.setParameter(rig::kScannerPart, EffectPartId::ScannerMode, first);
    organ.setDrawbars({0, 0, 8, 0, 0, 0, 0, 0, 0});
    const auto out = organ.render(kEnd, block,
                                  {rig::noteOnAt(kFirst, 69),
                                   rig::noteOffAt(kRest, 69),
                                   {kSecond - 4410,
                                    [second](VQVorta& v) {
                                        EXPECT_EQ(v.engineSilent, 1) << "asleep in the rest";
                                        v.setParameter(rig::kScannerPart, EffectPartId::ScannerMode, second);
                                    }},
                                   rig::noteOnAt(kSecond, 69)});
    std::vector<float> note(out[0].begin() + kSecond, out[0].end());
    note.insert(note.end(), out[1].begin() + kSecond, out[1].end());
    return note;
}

double differenceDb(const std::vector<float>& a, const std::vector<float>& b)
{
    double difference = 0.0, level = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
        level += static_cast<double>(a[i]) * a[i];
    }
    return 10.0 * std::log10(std::max(difference, 1e-30) / std::max(level, 1e-30));
}

// While the engine sleeps the scanner's scan runs on, as it would through silence it heard,
// and a mode set then is the mode the next note starts in: a note after a rest sounds the
// same in any host blocks, and as if the mode had been set all along.
TEST(RenderLoop, TheScannerAfterARestDoesNotDependOnTheHostsBlocks)
{
    struct Case {
        const char* name;
        float first, second;
    } cases[] = {{"C3", 1.0f, 1.0f}, {"V3", 0.0f, 0.0f}, {"V1 to C3", 0.333f, 1.0f}, {"C3 to off", 1.0f, 0.5f}};
    for (const Case& c : cases) {
        const std::vector<float> reference = scannerSecondNote(512, c.second, c.second);
        ASSERT_GT(rig::peak(reference), 0.05f) << c.name;
        for (int32_t block : {37, 512, 4096})
            EXPECT_LT(differenceDb(scannerSecondNote(block, c.first, c.second), reference), -80.0)
                << c.name << ", blocks of " << block;
    }
    EXPECT_GT(differenceDb(scannerSecondNote(512, 1.0f, 1.0f), scannerSecondNote(512, 0.5f, 0.5f)), -20.0)
        << "the scanner is heard";
}

TEST(RenderLoop, TheMasterPanKeepsBothSidesAtTheCentre)
{
    Organ organ;
    organ.setDrawbars({0, 0, 8, 0, 0, 0, 0, 0, 0});
    organ.noteOn(60);
    const auto out = organ.render(4096, 256);
    const VQVorta& e = organ.e();
    EXPECT_NEAR(e.masterRampLeft, 0.7075f * e.masterGain, 1e-5f);
    EXPECT_NEAR(e.masterRampRight, 0.7075f * e.masterGain, 1e-5f);
    EXPECT_NEAR(rig::peak(out[0], 2048) / rig::peak(out[1], 2048), 1.0, 1e-4);

    Organ hard;
    hard.e().setParameter(0, Global::MasterPan, 0.0f); // all the way left
    hard.setDrawbars({0, 0, 8, 0, 0, 0, 0, 0, 0});
    hard.noteOn(60);
    const auto left = hard.render(4096, 256);
    EXPECT_LT(rig::peak(left[1], 2048), 1e-5f);
    EXPECT_NEAR(hard.e().masterRampLeft, hard.e().masterGain, 1e-5f);
}

TEST(Mixing, RampedGainsApproachTheirTargetsByBlockLength)
{
    std::vector<float> source(2 * 2048, 1.0f), left(2048), right(2048);
    float gl = 0.0f, gr = 0.0f;
    mixBufferRamped(source.data(), 256, left.data(), right.data(), 1.0f, 1.0f, &gl, &gr);
    EXPECT_NEAR(gl, 0.256f, 1e-5f);
    EXPECT_EQ(left[0], 0.0f) << "each frame uses the gain before its step";
    EXPECT_NEAR(left[255], 0.255f, 1e-5f);
    mixBufferRamped(source.data(), 256, left.data(), right.data(), 1.0f, 1.0f, &gl, &gr);
    EXPECT_NEAR(gl, 0.256f + 0.256f * 0.744f, 1e-4f);
    int blocks = 2;
    while (gl != 1.0f && blocks < 100) {
        mixBufferRamped(source.data(), 256, left.data(), right.data(), 1.0f, 1.0f, &gl, &gr);
        ++blocks;
    }
    EXPECT_EQ(gl, 1.0f) << "snaps within 0.003";
    EXPECT_LT(blocks, 25);

    float g = 0.0f, h = 0.0f;
    mixBufferRamped(source.data(), 1024, left.data(), right.data(), 1.0f, 0.5f, &g, &h);
    EXPECT_EQ(g, 1.0f) << "a long block reaches the target";
    EXPECT_EQ(h, 0.5f);

    // Interleaved destination.
    std::vector<float> stereo(8, 1.0f);
    const float src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    mixBuffer(src, 4, stereo.data(), nullptr, false, 2.0f, 0.5f);
    EXPECT_EQ(stereo, (std::vector<float>{2, 1, 6, 2, 10, 3, 14, 4}));
    mixBuffer(src, 4, stereo.data(), nullptr, true, 1.0f, 1.0f);
    EXPECT_EQ(stereo[1], 3.0f);
}

TEST(Mixing, AddingIntoTwoBuffersGivesEachSampleItsOwnProductAndSum)
{
    // Every length and starting point that leaves partial eights and fours: each output is
    // the destination plus the source sample times its side's gain, bit for bit.
    std::vector<float> source(2 * 300), destination(600);
    uint32_t state = 7;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) * (1.0f / 8388608.0f) - 1.0f;
    };
    for (float& v : source)
        v = next();
    for (float& v : destination)
        v = next();
    const float gl = 0.7071f, gr = -1.37f;
    for (int32_t start : {0, 1, 3}) {
        for (int32_t frames : {1, 3, 4, 7, 8, 9, 12, 15, 16, 17, 31, 256, 257}) {
            std::vector<float> left(destination.begin() + start, destination.begin() + start + frames);
            std::vector<float> right(destination.begin() + 300 + start, destination.begin() + 300 + start + frames);
            const float* src = source.data() + 2 * start;
            mixBuffer(src, frames, left.data(), right.data(), true, gl, gr);
            for (int32_t i = 0; i < frames; ++i) {
                const float l = destination[static_cast<size_t>(start + i)] + src[2 * i] * gl;
                const float r = destination[static_cast<size_t>(300 + start + i)] + src[2 * i + 1] * gr;
                ASSERT_EQ(left[static_cast<size_t>(i)], l) << start << " " << frames << " " << i;
                ASSERT_EQ(right[static_cast<size_t>(i)], r) << start << " " << frames << " " << i;
            }
        }
    }
}

TEST(RenderLoop, ShortBlocksDoNotMoveTheGlobalLfos)
{
    Organ organ;
    organ.setDrawbars({0, 0, 8, 0, 0, 0, 0, 0, 0});
    organ.e().setParameter(0, Global::LfoARate, 0.9f); // a fast LFO A
    organ.noteOn(60);
    (void)organ.renderLeft(64, 64);
    const float phase = organ.e().globalLfo[0].phase;
    (void)organ.renderLeft(10, 10);
    EXPECT_EQ(organ.e().globalLfo[0].phase, phase);
    (void)organ.renderLeft(64, 64);
    EXPECT_NE(organ.e().globalLfo[0].phase, phase);
}

TEST(RenderLoop, AnEffectPartWithItsOwnOutputTakesTheSignalBeforeItOutOfTheChain)
{
    // Part 1 (16') -> part 2, an effect part with output select 2 -> part 3 (1').
    auto levels = [](float effectPartLevel) {
        Organ organ;
        organ.setDrawbars({8, 0, 0, 0, 0, 0, 0, 0, 0});
        VQVorta& e = organ.e();
        e.setParameter(2, PartId::PartType, 0.0f);
        e.setParameter(2, EffectPartId::InsertType, 1.0f); // no insert effect
        e.setParameter(2, EffectPartId::OutputSelect, 2.0f / 15.0f);
        e.setParameter(2, PartId::Level, effectPartLevel);
        e.setParameter(2, PartId::Muted, 0.0f);
        organ.addDrawbarPart(3, {0, 0, 0, 0, 0, 0, 0, 0, 8});
        EXPECT_EQ(e.part(2)->outputSelect, 2);
        organ.noteOn(60);
        const std::vector<float> out = organ.renderLeft(8192);
        return std::make_pair(rig::toneAmplitude(out, 4096, 4096, rig::keyHz(48), kRate),
                              rig::toneAmplitude(out, 4096, 4096, rig::keyHz(96), kRate));
    };
    const auto through = levels(0.5f);
    const auto closed = levels(0.0f);
    EXPECT_GT(through.first, 0.01);
    EXPECT_LT(closed.first, 1e-4 * through.first) << "part 1 reaches the output only through part 2";
    EXPECT_NEAR(closed.second / through.second, 1.0, 1e-3) << "part 3 goes straight to the master output";
}

TEST(RenderLoop, NothingIsAllocatedWhilePlayingAndRendering)
{
    Organ organ;
    organ.setDrawbars({8, 8, 8, 8, 8, 8, 8, 8, 8});
    organ.setPercussion(true, true, true, false);
    organ.setClick(0.655f);
    std::vector<float> left(1536), right(1536);
    float* out[2] = {left.data(), right.data()};
    VQVorta& e = organ.e();
    auto send = [&](uint8_t s, int d1, int d2) {
        const uint8_t ev[4] = {s, static_cast<uint8_t>(d1), static_cast<uint8_t>(d2), 0};
        e.handleEvent(ev, false);
    };
    alloccount::allocations = 0;
    alloccount::counting = true;
    for (int round = 0; round < 4; ++round) {
        for (int k = 0; k < 45; ++k)
            send(0x90, 30 + k, 100);
        e.render(out, 1536, 0.0, 0);
        send(0xB0, 64, 127);
        send(0xE0, 0, 100);
        send(0xB0, 11, 90);
        for (int k = 0; k < 45; k += 2)
            send(0x80, 30 + k, 0);
        e.render(out, 333, 0.0, 0);
        send(0xB0, 64, 0);
        send(0xB0, 120, 0);
        e.render(out, 1536, 0.0, 0);
        send(0xB0, 123, 0);
        e.render(out, 7, 0.0, 0);
    }
    alloccount::counting = false;
    EXPECT_EQ(alloccount::allocations.load(), 0);
}

TEST(RenderLoop, TheOrganPartTakesOverEveryKindOfWriteWithoutAllocating)
{
    // Writes arrive from the UI thread and from the audio thread (automation); the audio
    // thread takes them over at its next block: drawbars, tonewheel sets (item swaps and
    // their releases), percussion, the scanner, the wheel and a program prepared by the idle
    // path. Only the UI thread may allocate.
    auto owned = std::make_unique<doubles::FakeContent>();
    doubles::FakeContent& store = *owned;
    for (int32_t item = 0; item < 5; ++item)
        store.add(vorta::BankKind::Drawbar, 0, item, rig::makeDrawbarItem());
    store.add(vorta::BankKind::Patch, 0, 3, doubles::patchRecord());
    store.reserve(1 << 16);
    veskPlugin::vqStreamInfo stream;
    stream.setSampleRate(44100.0f);
    stream.setMaxBlockSize(512);
    PlexoPart part(nullptr, &stream, std::move(owned));
    rig::setUpOrganPart(part, rig::kTwoPartSetUp);
    part.prepare(&stream);

    using namespace vorta::Plexo;
    std::vector<float> left(512), right(512);
    float* out[2] = {left.data(), right.data()};
    int64_t audioAllocations = 0;
    for (int round = 0; round < 40; ++round) {
        // The UI thread: the editor, a state or a preset.
        part.setParameter(Drawbar1 + round % 9, (round % 9) / 8.0f);
        part.setParameter(Tonewheels, (round % 5) / 4.0f);
        part.setParameter(PercSwitch, static_cast<float>(round % 2));
        part.setParameter(ScannerGrit, (round % 4) / 3.0f);
        part.setParameter(MwWave, (round % 12) / 11.0f);
        if (round % 10 == 3)
            part.setParameter(Program, 3.0f / 127.0f);
        std::thread audio([&] {
            alloccount::allocations = 0;
            alloccount::counting = true;
            for (int block = 0; block < 3; ++block) {
                part.setParameter(Drawbar1 + 8, (block % 2) ? 1.0f : 0.0f); // automation
                const uint8_t on[4] = {0x10, static_cast<uint8_t>(40 + (round + block) % 40), 100, 0};
                part.handleMidiEvent(on, 0, true);
                uint32_t flags = 0;
                part.process(out, out, 512, &flags, 0);
            }
            alloccount::counting = false;
            audioAllocations += alloccount::allocations.load();
        });
        audio.join();
        part.idle(); // releases, program reads, effect builds
    }
    EXPECT_EQ(audioAllocations, 0);
    EXPECT_GT(part.programLoadCount(), 0);
}

} // namespace
