// The scratch player measured: a curve moving one beat per beat plays the sample at its own
// pitch (twice as fast twice as high, "Pitch" and velocity transposing, "Speed" not), a
// scratch lasts its curve's beats at the host tempo, the fader gates the level; curve texts
// read and write as their format says, and replaced curves are freed only once no note
// reads them.
#include "engine/loops/scratch/Scratcher.h"

#include "engine/core/AudioFileFixtures.h"
#include "engine/instruments/InstrumentMeasure.h"
#include "engine/support/EngineModuleRig.h"
#include "engine/loops/LoopSignals.h"
#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace Vesk::Z6;
using enginetest::EngineModuleRig;
using enginetest::RigSettings;

namespace {

using loopsignals::crossingFrequency;

// A 5 s 1 kHz sine at 44.1 kHz, 16-bit mono, on disk.
class ToneFile {
public:
    ToneFile()
    {
        path =
            (std::filesystem::temp_directory_path() / ("zuna-scratch-" + std::to_string(::getpid()) + ".wav")).string();
        std::vector<int16_t> frames(44100 * 5);
        for (size_t n = 0; n < frames.size(); ++n)
            frames[n] = static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * 1000.0 * n / 44100.0)));
        fixtures::Bytes chunks = fixtures::fmtChunk(1, 1, 44100, 16);
        fixtures::append(chunks, fixtures::chunk("data", fixtures::pcm16(frames)));
        const auto bytes = fixtures::riff("RIFF", chunks);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    ~ToneFile() { std::filesystem::remove(path); }
    std::string path;
};

bool setText(vqDSP* m, int32_t id, const std::string& text)
{
    return m->setData(id, text.c_str(), static_cast<int32_t>(text.size() + 1));
}

int32_t movementId(int slot) { return Scratcher::FirstSlot + 3 * slot; }
int32_t faderId(int slot) { return Scratcher::FirstSlot + 3 * slot + 1; }

std::string curveText(vqDSP* m, int32_t id)
{
    int32_t length = 0;
    const char* text = static_cast<const char*>(m->getData(id, &length));
    return text ? std::string(text, static_cast<size_t>(length)) : std::string();
}

struct Player {
    explicit Player(double tempo = 120.0) : rig("Scratcher", settings(tempo))
    {
        EXPECT_TRUE(rig.ok());
        EXPECT_TRUE(setText(rig.module(), Scratcher::Content, tone.path));
    }
    static RigSettings settings(double tempo)
    {
        RigSettings s;
        s.sampleRate = 44100.0f;
        s.tempo = tempo;
        return s;
    }
    std::vector<float> play(uint8_t key, uint8_t velocity, int32_t frames)
    {
        rig.midi(0x90, key, velocity);
        return rig.processSilence(frames, 441).left;
    }
    ToneFile tone;
    EngineModuleRig rig;
};

} // namespace

TEST(ScratchCurveText, ReadsCountsPointsAndFillers)
{
    struct Row {
        const char* text;
        int32_t count; // 0: refused
        ScratchCurve::Point last;
    };
    const Row rows[] = {
        {"0\n", 0, {}},
        {"10001\n0, 0, 0", 0, {}},
        {"-2\n", 0, {}},
        {"nan\n1, 2, 3", 0, {}},
        {"", 0, {}},
        {"1\n0.5, 0.25, 0.125", 1, {0.5f, 0.25f, 0.125f}},
        {"2.6\n1, 2, 3\n4, 5, 6\n7, 8, 9", 3, {7.0f, 8.0f, 9.0f}}, // rounded count
        {"2\n1, 2, 3\n4", 2, {4.0f, 0.0f, 0.0f}},                  // missing numbers read 0
        {"2\nt1,,t2 , 3\n\n4,x,6", 2, {4.0f, 0.0f, 6.0f}},         // fillers skipped, "x" reads 0
        {"1\n1e39, inf, 0.0000000000000000000000000000000001", 1, {0.0f, 0.0f, 0.0f}},
        {"1\n6e31, -2e7, 999999", 1, {1.0e6f, -1.0e6f, 999999.0f}}, // held to ±1e6
        {"10000\n", 10000, {}},
    };
    for (const Row& row : rows) {
        const auto curve = readScratchCurve(row.text, static_cast<int32_t>(std::strlen(row.text)));
        if (row.count == 0) {
            EXPECT_EQ(curve, nullptr) << row.text;
            continue;
        }
        ASSERT_NE(curve, nullptr) << row.text;
        EXPECT_EQ(curve->count(), row.count) << row.text;
        EXPECT_FLOAT_EQ(curve->points.back().time, row.last.time) << row.text;
        EXPECT_FLOAT_EQ(curve->points.back().value, row.last.value) << row.text;
        EXPECT_FLOAT_EQ(curve->points.back().bend, row.last.bend) << row.text;
    }
    // The length bounds the read: a count cut off after its first digit.
    const auto cut = readScratchCurve("25\n", 1);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->count(), 2);
}

TEST(ScratchCurveText, WritesFourDecimalsWithTrailingZerosDropped)
{
    ScratchCurve c;
    c.points = {{0.0f, 1.0f, 0.0f}, {1.9592f, 0.123f, -0.003f}, {12.5f, 0.1f, 100.0f}};
    EXPECT_EQ(writeScratchCurve(c), "3\n0.0, 1.0, 0.0\r\n1.9592, 0.123, -0.003\r\n12.5, 0.1, 100.0");
    const std::string text = writeScratchCurve(c);
    const auto back = readScratchCurve(text.c_str(), static_cast<int32_t>(text.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(writeScratchCurve(*back), text);
}

TEST(Scratcher, FactorySlotsAndTheirTexts)
{
    EngineModuleRig rig("Scratcher");
    ASSERT_TRUE(rig.ok());
    vqDSP* m = rig.module();
    EXPECT_EQ(m->getParameterCount(true), 390);
    EXPECT_EQ(m->getParameterCount(false), 5);
    EXPECT_EQ(m->findParameterIndex("Pos_000", 0), 6);
    EXPECT_EQ(m->findParameterIndex("Fade060", 0), 187);
    EXPECT_EQ(m->findParameterIndex("Name127", 0), 389);
    EXPECT_EQ(curveText(m, faderId(60)), "2\n0.0, 1.0, 0.0\r\n1.9592, 1.0, 0.0");
    EXPECT_EQ(curveText(m, movementId(60)).rfind("22\n0.0, 0.0011, 0.0\r\n0.1575, 0.1383, 0.0074\r\n", 0), 0u);
    EXPECT_EQ(curveText(m, faderId(62)).rfind("43\n0.0, 1.0, 0.0\r\n", 0), 0u);
    const std::string fader64 = curveText(m, faderId(64));
    EXPECT_EQ(fader64.rfind("52\n0.0, 0.0, 0.0\r\n", 0), 0u);
    EXPECT_EQ(fader64.substr(fader64.size() - 15), "\r\n0.0, 0.0, 0.0"); // the point the text lacks
    int32_t length = 0;
    EXPECT_EQ(std::string(static_cast<const char*>(m->getData(Scratcher::FirstSlot + 3 * 62 + 2, &length))),
              "Scratch 2");
    EXPECT_EQ(curveText(m, movementId(61)), "");
    EXPECT_EQ(m->getData(movementId(61), &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_NE(m->getData(Scratcher::CurveTable, &length), nullptr);
    EXPECT_EQ(length, 2048);
    // Refused: a count of 0 (the old curve stays), and any block carrying an address.
    EXPECT_FALSE(setText(m, faderId(60), "0\n"));
    EXPECT_EQ(curveText(m, faderId(60)), "2\n0.0, 1.0, 0.0\r\n1.9592, 1.0, 0.0");
    const struct {
        int32_t slot, which;
        void* curve;
    } install = {60, 0, nullptr};
    EXPECT_FALSE(m->setData(Scratcher::InstallCurve, &install, sizeof install));
}

// A curve rising one beat per beat plays the sample at its own speed, whatever "Speed";
// "Pitch", velocity and the curve's slope scale the rate.
TEST(Scratcher, CurveSlopeAndTranspositionSetThePlaybackRate)
{
    struct Row {
        const char* movement;
        float pitch, speed, velPitch;
        uint8_t velocity;
        double ratio;
    };
    const Row rows[] = {
        {"2\n0, 0, 0\n8, 8, 0", 0.5f, 0.5f, 0.5f, 64, 1.0},
        {"2\n0, 0, 0\n8, 16, 0", 0.5f, 0.5f, 0.5f, 64, 2.0},
        {"2\n0, 0, 0\n8, 8, 0", 0.75f, 0.5f, 0.5f, 64, 2.0}, // +12 semitones
        {"2\n0, 0, 0\n8, 8, 0", 0.25f, 0.5f, 0.5f, 64, 0.5}, // -12
        {"2\n0, 0, 0\n8, 8, 0", 0.5f, 1.0f, 0.5f, 64, 1.0},  // "283 %": faster curve, same pitch
        {"2\n0, 0, 0\n8, 8, 0", 0.5f, 0.0f, 0.5f, 64, 1.0},
        {"2\n0, 0, 0\n8, 8, 0", 0.5f, 0.5f, 1.0f, 127, std::exp(63 * 0.02166085)},
        {"2\n0, 0, 0\n8, 8, 0", 0.5f, 0.5f, 1.0f, 32, std::exp(-32 * 0.02166085)},
    };
    for (const Row& row : rows) {
        Player p;
        vqDSP* m = p.rig.module();
        ASSERT_TRUE(setText(m, movementId(10), row.movement));
        ASSERT_TRUE(setText(m, faderId(10), "1\n0, 1, 0"));
        p.rig.set("Pitch", row.pitch);
        p.rig.set("Speed", row.speed);
        p.rig.set("VelPitch", row.velPitch);
        const auto out = p.play(10, row.velocity, 44100 / 2);
        const double hz = crossingFrequency(out, 2205, 8820, 44100.0);
        EXPECT_NEAR(hz / (1000.0 * row.ratio), 1.0, 0.005)
            << row.movement << " pitch " << row.pitch << " speed " << row.speed << " velocity " << int(row.velocity);
        EXPECT_GT(measure::rms(out, 2205, 8820), 0.1);
    }
}

// A note's tuning as a tuning scale sends it, transposition and fine pitch, moves the rate.
TEST(Scratcher, ANotesTranspositionAndFinePitchMoveThePlaybackRate)
{
    const struct {
        int32_t transpose;
        float fine;
    } rows[] = {{0, -0.5f}, {-1, 0.25f}, {2, 0.0f}};
    for (const auto& row : rows) {
        Player p;
        vqDSP* m = p.rig.module();
        ASSERT_TRUE(setText(m, movementId(10), "2\n0, 0, 0\n8, 8, 0"));
        ASSERT_TRUE(setText(m, faderId(10), "1\n0, 1, 0"));
        const Vesk::Z6::Z6NoteEvent e = instrumenttest::note(10, 64, row.transpose, row.fine);
        m->handleMidiEvent(e.bytes(), 0, false);
        const auto out = p.rig.processSilence(44100 / 2, 441).left;
        const double semitones = row.transpose + static_cast<double>(row.fine);
        EXPECT_NEAR(instrumenttest::cents(crossingFrequency(out, 2205, 8820, 44100.0), 1000.0), 100.0 * semitones, 3.0)
            << row.transpose << " " << row.fine;
    }
}

// Slot 60's scratch at the speed typed in lasts its 1.9592 beats over that speed: 0.49 s at
// 200 %, 1.96 s at 50 % (120 bpm).
TEST(Scratcher, ScratchRunsAtTheSpeedShown)
{
    const struct {
        const char* typed;
        double speed;
    } rows[] = {{"200 %", 2.0}, {"50", 0.5}, {"100 %", 1.0}, {"283 %", 2.828}};
    for (const auto& row : rows) {
        Player p(120.0);
        vqDSP* m = p.rig.module();
        const int32_t index = p.rig.parameterIndex("Speed");
        m->setParameter(index, m->getParameterInfo(index)->type->parseText(row.typed, m->getParameter(index)));
        const auto out = p.play(60, 64, 44100 * 3);
        const size_t end = static_cast<size_t>(1.9592 * 0.5 / row.speed * 44100.0);
        const double moving = measure::rms(out, end * 3 / 4, end * 9 / 10);
        const double after = measure::rms(out, end + 4410, end + 8820);
        EXPECT_GT(moving, 0.02) << row.typed;
        EXPECT_LT(after, moving * 1e-3) << row.typed;
    }
}

// Slot 60's scratch lasts 1.9592 beats: 0.98 s at 120 bpm, 1.96 s at 60; then the platter
// stands and the sound dies away.
TEST(Scratcher, ScratchLastsItsBeatsAtTheHostTempo)
{
    for (const double tempo : {120.0, 60.0}) {
        Player p(tempo);
        const auto out = p.play(60, 64, 44100 * 3);
        const double seconds = 1.9592 * 60.0 / tempo;
        const size_t end = static_cast<size_t>(seconds * 44100.0);
        const double moving = measure::rms(out, 0, end);
        const double after = measure::rms(out, end + 4410, end + 8820);
        EXPECT_GT(moving, 0.02) << tempo;
        EXPECT_LT(after, moving * 1e-3) << tempo;
        // Still moving near the end of the curve.
        EXPECT_GT(measure::rms(out, end - 8820, end - 441), moving * 0.05) << tempo;
    }
}

TEST(Scratcher, FaderGatesAndNotesWithoutSlotOrSampleStaySilent)
{
    Player p;
    vqDSP* m = p.rig.module();
    ASSERT_TRUE(setText(m, movementId(10), "2\n0, 0, 0\n8, 8, 0"));
    ASSERT_TRUE(setText(m, faderId(10), "4\n0, 1, 0\n1, 1, 0\n1.01, 0, 0\n8, 0, 0")); // open for one beat
    const auto out = p.play(10, 64, 44100);
    const double open = measure::rms(out, 2205, 19845);
    EXPECT_NEAR(open, 0.5 * 16000.0 / 32768.0 / std::sqrt(2.0), 0.02); // note gain 0.5 at level 0 dB
    EXPECT_LT(measure::rms(out, 26460, 44100), open * 1e-3);
    // Key 61 has no curves; key 10 after a note-off falls silent.
    EXPECT_EQ(measure::peak(p.play(61, 100, 8820)), 0.0f);
    p.play(10, 64, 4410);
    p.rig.midi(0x80, 10, 0);
    const auto released = p.rig.processSilence(44100, 441).left;
    EXPECT_LT(measure::rms(released, 22050, 44100), 1e-5);
    // Without a sample nothing sounds.
    EngineModuleRig bare("Scratcher", Player::settings(120.0));
    bare.midi(0x90, 60, 100);
    EXPECT_EQ(measure::peak(bare.processSilence(8820, 441).left), 0.0f);
}

// A curve replaced while its note sounds is kept until the note lets go of it.
TEST(Scratcher, ReplacedCurvesWaitForTheNoteThatReadsThem)
{
    Player p;
    auto* s = static_cast<Scratcher*>(p.rig.module());
    ASSERT_TRUE(setText(s, movementId(10), "2\n0, 0, 0\n8, 8, 0"));
    ASSERT_TRUE(setText(s, faderId(10), "1\n0, 1, 0"));
    p.play(10, 64, 4410);
    ASSERT_TRUE(setText(s, movementId(10), "2\n0, 0, 0\n8, 16, 0"));
    ASSERT_TRUE(setText(s, faderId(10), "1\n0, 0.5, 0"));
    s->idle();
    EXPECT_EQ(s->retiredCurveCount(), 2);
    // The sounding note still plays its own curves: 1 kHz at full fader.
    const auto before = p.rig.processSilence(8820, 441).left;
    EXPECT_NEAR(crossingFrequency(before, 0, 8820, 44100.0), 1000.0, 5.0);
    // The next note takes the new curves; the old ones go at the next idle.
    const auto after = p.play(10, 64, 8820);
    s->idle();
    EXPECT_EQ(s->retiredCurveCount(), 0);
    EXPECT_NEAR(crossingFrequency(after, 2205, 8820, 44100.0), 2000.0, 10.0);
}
