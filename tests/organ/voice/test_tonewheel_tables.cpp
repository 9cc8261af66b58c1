// The embedded tonewheel sets, measured as the drawbar voice reads them: the item layout,
// the pitch of every wheel (all 96 the readers ask for), the used sets' leakage at the wheels
// it comes from, seamless loops and sample levels.

#include "organ/voice/bank/VQVortaContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCentsPerRatio = 1200.0 / 0.69314718055994531;

struct SetFacts {
    const char* name;
    float pitchOffset;
    double fundamentalShare; // least share of a wheel's power at its fundamental
};

// The five sets in item order, with the pitch offsets their headers carry.
const SetFacts kSets[] = {
    {"Dirty", -0.00057762f, 0.9},   {"Used", 0.0f, 0.9}, {"New", 0.0049098f, 0.99}, {"Soft", -0.40202537f, 0.95},
    {"Square", -0.40202537f, 0.75},
};

int16_t unit(const uint8_t* item, int64_t index)
{
    int16_t v;
    std::memcpy(&v, item + 2 * index, 2);
    return v;
}

// One octave slot of one table.
std::vector<double> slotSamples(const uint8_t* item, int32_t start, int32_t frames, int32_t slot)
{
    std::vector<double> s(static_cast<size_t>(frames));
    for (int32_t n = 0; n < frames; ++n)
        s[static_cast<size_t>(n)] = unit(item, start + 8 * static_cast<int64_t>(n) + slot);
    return s;
}

// Rising zero crossings over the loop, the wrap included.
int32_t risingCrossings(const std::vector<double>& s)
{
    int32_t count = 0;
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i)
        if (s[i] < 0.0 && s[(i + 1) % n] >= 0.0)
            ++count;
    return count;
}

// Share of the signal's power in DFT bin k (the loop is one period).
double binShare(const std::vector<double>& s, int32_t k)
{
    const double w = 2.0 * kPi * k / static_cast<double>(s.size());
    double re = 0.0, im = 0.0, power = 0.0;
    for (size_t n = 0; n < s.size(); ++n) {
        re += s[n] * std::cos(w * static_cast<double>(n));
        im -= s[n] * std::sin(w * static_cast<double>(n));
        power += s[n] * s[n];
    }
    const double bin = 2.0 * (re * re + im * im) / static_cast<double>(s.size());
    return power > 0.0 ? bin / power : 0.0;
}

class TonewheelTables : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_store = new VQVortaContent();
        s_loaded = s_store->loadEmbeddedContainer();
    }
    static void TearDownTestSuite()
    {
        delete s_store;
        s_store = nullptr;
    }
    const VQVortaBank* bank() const { return s_store->getBank(0, VQVortaKind::Drawbar); }

    static VQVortaContent* s_store;
    static bool s_loaded;
};
VQVortaContent* TonewheelTables::s_store = nullptr;
bool TonewheelTables::s_loaded = false;

} // namespace

TEST_F(TonewheelTables, EveryItemHasTheLayoutTheVoiceReads)
{
    ASSERT_TRUE(s_loaded);
    ASSERT_NE(bank(), nullptr);
    ASSERT_EQ(bank()->itemCount(), 5);
    for (int32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(kSets[i].name);
        EXPECT_STREQ(bank()->itemNameText(i), kSets[i].name);
        const VQVortaItemPart& part = bank()->item(i)->data;
        const uint8_t* item = part.data();
        ASSERT_NE(item, nullptr);
        const int32_t size = part.loadedSize;
        EXPECT_TRUE(VQVortaDrawbar::valid(item, size));
        EXPECT_EQ(VQVortaDrawbar::headerValue(item, 0), 0);
        EXPECT_EQ(VQVortaDrawbar::headerValue(item, 2), 0);
        EXPECT_EQ(VQVortaDrawbar::headerValue(item, 3), 0);
        // A table plays one frame per sample at 44.1 kHz times e^(the set's detuning).
        EXPECT_EQ(VQVortaDrawbar::pitchOffset(item), kSets[i].pitchOffset);
        int64_t next = VQVortaDrawbar::HeaderUnits;
        for (int32_t p = 0; p < 12; ++p) {
            const int32_t start = VQVortaDrawbar::tableStart(item, p);
            const int32_t length = VQVortaDrawbar::tableLength(item, p);
            EXPECT_EQ(start, next) << "class " << p << ": one empty frame after the table before";
            EXPECT_EQ(length % 8, 0);
            // The frame after the table repeats its first, so the interpolation wraps cleanly.
            for (int32_t slot = 0; slot < 8; ++slot)
                EXPECT_EQ(unit(item, start + length + slot), unit(item, start + slot)) << "class " << p;
            next = start + length + 8;
        }
        EXPECT_EQ(next + 8, size / 2) << "one frame of padding after the last table";
    }
    // The used sets loop for about a second (within a cycle of the class's lowest wheel), the
    // others over sixteen cycles of it.
    for (int32_t i = 0; i < 5; ++i) {
        const uint8_t* item = bank()->item(i)->data.data();
        for (int32_t p : {0, 11}) {
            const double lowest = 32.703195662574829 * std::pow(2.0, p / 12.0) * std::exp(-kSets[i].pitchOffset);
            const double frames = VQVortaDrawbar::tableLength(item, p) / 8;
            if (i <= 1)
                EXPECT_NEAR(frames, 44100.0, 44100.0 / lowest) << kSets[i].name << " class " << p;
            else
                EXPECT_NEAR(frames, 16.0 * 44100.0 / lowest, 0.5) << kSets[i].name << " class " << p;
        }
    }
}

TEST_F(TonewheelTables, EveryWheelSoundsAtItsNoteWithinTheLoopsTuningError)
{
    ASSERT_TRUE(s_loaded);
    for (int32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(kSets[i].name);
        const uint8_t* item = bank()->item(i)->data.data();
        ASSERT_NE(item, nullptr);
        const double offset = VQVortaDrawbar::pitchOffset(item);
        for (int32_t p = 0; p < 12; ++p) {
            const int32_t start = VQVortaDrawbar::tableStart(item, p);
            const int32_t frames = VQVortaDrawbar::tableLength(item, p) / 8;
            for (int32_t j = 0; j < 8; ++j) {
                const std::vector<double> s = slotSamples(item, start, frames, j);
                const int32_t cycles = risingCrossings(s);
                ASSERT_GT(cycles, 0) << "class " << p << " octave " << j;
                const double played = cycles * 44100.0 / frames * std::exp(offset);
                // Every slot holds its own wheel, up to the B of octave 7 (MIDI 119).
                const double note = 440.0 * std::pow(2.0, (24 + 12 * j + p - 69) / 12.0);
                const double cents = kCentsPerRatio * std::log(played / note);
                // A loop of L frames holding whole cycles errs by at most half a frame.
                EXPECT_LE(std::fabs(cents), kCentsPerRatio * 0.5 / frames + 0.01)
                    << "class " << p << " octave " << j << ": " << played << " Hz for " << note;
                EXPECT_GE(binShare(s, cycles), kSets[i].fundamentalShare)
                    << "class " << p << " octave " << j << ": the crossings count the fundamental";
            }
        }
    }
}

// "Dirty" and "Used" carry leakage from the wheels a fifth and an octave away: each leakage
// line lies within about half a hertz of the wheel it comes from (half the spacing of a
// second's loop): the loops hold whole cycles of every line and are long enough for that,
// whatever the class and octave.
TEST_F(TonewheelTables, TheUsedSetsLeakageSoundsAtTheWheelsItComesFrom)
{
    ASSERT_TRUE(s_loaded);
    for (int32_t i : {0, 1}) {
        SCOPED_TRACE(kSets[i].name);
        const uint8_t* item = bank()->item(i)->data.data();
        ASSERT_NE(item, nullptr);
        const double rate = 44100.0 * std::exp(static_cast<double>(VQVortaDrawbar::pitchOffset(item)));
        for (int32_t p = 0; p < 12; ++p) {
            const int32_t start = VQVortaDrawbar::tableStart(item, p);
            const int32_t frames = VQVortaDrawbar::tableLength(item, p) / 8;
            const double binHz = rate / frames;
            for (int32_t j : {3, 5}) {
                const std::vector<double> s = slotSamples(item, start, frames, j);
                const double own = std::sqrt(binShare(s, risingCrossings(s)));
                for (int32_t away : {-12, -7, 7}) {
                    const int32_t note = 24 + 12 * j + p + away;
                    const double wheel = 440.0 * std::pow(2.0, (note - 69) / 12.0);
                    // The strongest bin within 6 Hz of the wheel.
                    double best = 0.0, at = 0.0;
                    for (int32_t k = static_cast<int32_t>((wheel - 6.0) / binHz); k * binHz <= wheel + 6.0; ++k) {
                        const double share = binShare(s, k);
                        if (share > best) {
                            best = share;
                            at = k * binHz;
                        }
                    }
                    EXPECT_LE(std::fabs(at - wheel), 0.52)
                        << "class " << p << " octave " << j << ": the leakage of MIDI " << note << " at " << at
                        << " Hz for " << wheel;
                    const double dB = 20.0 * std::log10(std::sqrt(best) / own);
                    EXPECT_GT(dB, -50.0) << "class " << p << " octave " << j << ", MIDI " << note;
                    EXPECT_LT(dB, -30.0) << "class " << p << " octave " << j << ", MIDI " << note;
                }
            }
        }
    }
}

TEST_F(TonewheelTables, LoopsAreSeamlessAndLevelsStayInBounds)
{
    ASSERT_TRUE(s_loaded);
    double otherPower[5] = {};
    for (int32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(kSets[i].name);
        const uint8_t* item = bank()->item(i)->data.data();
        ASSERT_NE(item, nullptr);
        double peakAll = 0.0;
        for (int32_t p = 0; p < 12; ++p) {
            const int32_t start = VQVortaDrawbar::tableStart(item, p);
            const int32_t frames = VQVortaDrawbar::tableLength(item, p) / 8;
            for (int32_t j = 0; j < 8; ++j) {
                const std::vector<double> s = slotSamples(item, start, frames, j);
                double peak = 0.0;
                double step = 0.0;
                for (int32_t n = 0; n + 1 < frames; ++n) {
                    peak = std::max(peak, std::fabs(s[static_cast<size_t>(n)]));
                    step = std::max(step, std::fabs(s[static_cast<size_t>(n + 1)] - s[static_cast<size_t>(n)]));
                }
                peak = std::max(peak, std::fabs(s.back()));
                const double wrap = std::fabs(s.front() - s.back());
                // The wrap is one more step of the periodic wave: no larger than the steps
                // inside (give or take where the samples fall on the steepest slope).
                EXPECT_LE(wrap, 1.1 * step + 1.0) << "class " << p << " octave " << j << ": a step at the loop point";
                EXPECT_LE(peak, VQVortaDrawbar::SampleLimit) << "class " << p << " octave " << j;
                EXPECT_GE(peak, 4000.0) << "class " << p << " octave " << j;
                peakAll = std::max(peakAll, peak);
                otherPower[i] += 1.0 - binShare(s, risingCrossings(s));
            }
        }
        // The whole table: zero-weighted slots, gaps and padding stay in bounds too.
        const int32_t units = bank()->item(i)->data.loadedSize / 2;
        for (int32_t u = VQVortaDrawbar::HeaderUnits; u < units; ++u)
            ASSERT_LE(std::abs(unit(item, u)), VQVortaDrawbar::SampleLimit) << "unit " << u;
        EXPECT_LE(peakAll, 12000.0);
    }
    // Character: the used sets carry more than the fundamental, the dirty one the most.
    EXPECT_GT(otherPower[0], 1.5 * otherPower[1]) << "Dirty over Used";
    EXPECT_GT(otherPower[1], 2.0 * otherPower[2]) << "Used over New";
}
