// The chord display heard as sound: chords of sine tones are recognised and logged, the
// audio passes untouched, silence logs nothing; the template match on given chromagrams.
#include "engine/effects/tone/reference/ChordDisplay.h"

#include "../../ModuleDriver.h"
#include "engine/core/base/EngineLog.h"
#include "engine/support/Measure.h"
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Vesk::Z6;
using namespace enginetest;

namespace {

// Equal temperament around A4, note 69 at 440 Hz. The divisor is 12.0 because an integer division
// would drop the semitones: note 60 gives 2^(-9/12), about 261.6 Hz.
double midiHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// Collects the engine log lines (queued ones too) while alive.
class LogCapture {
public:
    LogCapture()
    {
        // Lines still queued from earlier work go to the previous sink here, so they are not
        // counted as this capture's.
        engineLogFlush();
        m_previous = platform::setDebugSink([this](const std::string& text) { m_lines.push_back(text); });
        setEngineLogLevel(0);
    }
    // The sink's lambda holds this object's address, so the earlier sink must be back before the
    // object is gone.
    ~LogCapture() { platform::setDebugSink(m_previous); }
    std::vector<std::string> lines()
    {
        engineLogFlush();
        return m_lines;
    }

private:
    std::vector<std::string> m_lines;
    platform::DebugSink m_previous;
};

// The chord line of a log line "[Z6] 900090090000 C\n".
std::string chordOf(const std::string& line)
{
    // With no newline, find gives npos and the length becomes huge, which substr cuts to the end
    // of the line.
    const size_t space = line.rfind(' ');
    return space == std::string::npos ? std::string() : line.substr(space + 1, line.find('\n') - space - 1);
}

// Each tone has amplitude 0.2, so a triad peaks at 0.6 at most and stays inside full scale.
std::vector<float> chord(std::initializer_list<int> notes, double rate, size_t frames)
{
    std::vector<float> sum(frames, 0.0f);
    for (int note : notes) {
        const auto s = measure::sine(midiHz(note), rate, frames, 0.2);
        for (size_t i = 0; i < frames; ++i)
            sum[i] += s[i];
    }
    return sum;
}

} // namespace

TEST(ChordDisplay, TemplatesNameGivenChromagrams)
{
    // Each entry of ones is a pitch class with C as 0, and also the position of its digit in the
    // line: 0, 4 and 7 put a 9 at those places.
    const struct {
        std::vector<int> ones;
        const char* line;
    } cases[] = {
        {{0, 4, 7}, "900090090000 C"},
        {{9, 0, 4}, "900090000900 Am"}, // equal maxima: C is the strongest bin, the minor template wins
        {{2, 6, 9}, "009000900900 D"},
        {{7, 10, 2}, "009000090090 Gm"},
        {{}, "000000000000 C"}, // nothing at all: template 0 on bin 0
    };
    for (const auto& c : cases) {
        Chromagram g;
        for (int i : c.ones)
            g.chroma[i] = 1.0f;
        char text[64];
        ChordDisplay::formatChord(g, text, sizeof(text));
        EXPECT_STREQ(text, c.line);
    }
    // Digits are relative to the strongest bin: 0.5 shows as 9, and 0.125 / 0.5 = 0.25 is exact in
    // binary, so the tie at 4.5 is a true one.
    Chromagram weak;
    weak.chroma[0] = 0.5f;
    weak.chroma[4] = 0.125f;
    char text[64];
    ChordDisplay::formatChord(weak, text, sizeof(text));
    EXPECT_STREQ(text, "900040000000 C") << "9 x sqrt(0.25) = 4.5 rounds to even, as printf does";
}

TEST(ChordDisplay, RecognisesPlayedChordsAndPassesTheAudio)
{
    const struct {
        std::initializer_list<int> notes;
        float rate;
        const char* name;
    } cases[] = {
        {{60, 64, 67}, 44100.0f, "C"},
        {{57, 60, 64}, 44100.0f, "Am"},
        {{55, 59, 62}, 48000.0f, "G"},
        {{62, 65, 69}, 96000.0f, "Dm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the line counts apart. Declared before the driver, it
        // is destroyed after it.
        LogCapture log;
        ModuleDriver d("ChordDisplay", c.rate);
        ASSERT_NE(d.module, nullptr);
        const auto in = chord(c.notes, c.rate, static_cast<size_t>(c.rate * 1.2f));
        auto l = in, r = in;
        d.run(l, r, 441);
        EXPECT_EQ(l, in);
        EXPECT_EQ(r, in);
        const auto lines = log.lines();
        // One analysis per 1024 decimated samples, the first frame after 1024 of them.
        const double decimated = c.rate / std::round(c.rate * 0.000125);
        // At 44.1 kHz the factor 5.5125 rounds to 6: 52920 / 6 = 8820 samples, 8 whole frames,
        // less one gives 7.
        const int expected = static_cast<int>(in.size() / std::round(c.rate * 0.000125)) / 1024 - 1;
        EXPECT_NEAR(static_cast<double>(lines.size()), expected, 1.0) << decimated;
        ASSERT_FALSE(lines.empty());
        for (size_t i = 1; i < lines.size(); ++i) // the first frame starts half-filled with silence
            EXPECT_EQ(chordOf(lines[i]), c.name) << lines[i];
    }
}

TEST(ChordDisplay, SilenceLogsNothingAndRatesSetTheAnalysisRange)
{
    LogCapture log;
    ModuleDriver d("ChordDisplay", 48000.0f);
    // Two seconds make 16000 decimated samples, enough for 15 frames, so the empty log is not for
    // want of input.
    std::vector<float> l(96000, 0.0f), r = l;
    d.run(l, r, 512);
    EXPECT_TRUE(log.lines().empty());
    auto* display = static_cast<ChordDisplay*>(d.module);
    EXPECT_EQ(display->analyses(), 0);
    EXPECT_EQ(display->decimation(), 6);
    EXPECT_FLOAT_EQ(display->decimatedRate(), 8000.0f);
    EXPECT_EQ(display->lowestBin(), 18);

    ModuleDriver high("ChordDisplay", 96000.0f);
    EXPECT_EQ(static_cast<ChordDisplay*>(high.module)->decimation(), 12);
    ModuleDriver low("ChordDisplay", 44100.0f);
    EXPECT_EQ(static_cast<ChordDisplay*>(low.module)->decimation(), 6);
}
