// zuna-host's module commands: listing the library and rendering through one module.
#include "engine/library/LibraryTypes.h"
#include "tools/zuna-host/MidiFile.h"
#include "tools/zuna-host/WavFile.h"
#include "tests/tools/ZunaHostRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace host_modules_unit {

using namespace zuna_host_run;

double peak(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    double p = 0.0;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        p = std::max(p, static_cast<double>(std::fabs(x[i])));
    return p;
}

// A stereo WAV of one impulse of 0.5 at frame at, length frames long.
std::string impulseWav(const std::string& name, int rate, size_t length, size_t at)
{
    Channels in(2, std::vector<float>(length, 0.0f));
    in[0][at] = in[1][at] = 0.5f;
    const std::string path = output(name);
    return zunahost::writeFloatWav(path, in, rate) ? path : std::string();
}

// One key held from tick on to tick off, at 480 ticks a beat and the file's default 120 bpm.
std::string heldKeyMidi(const std::string& name, uint8_t key, uint32_t on, uint32_t off)
{
    zunahost::MidiTrackWriter track(480);
    track.message(on, 0x90, key, 100);
    track.message(off, 0x80, key, 0);
    const std::string path = output(name);
    return zunahost::writeFile(path, track.file()) ? path : std::string();
}

// The frame of the largest sample after from.
size_t loudestAfter(const std::vector<float>& x, size_t from)
{
    size_t at = from;
    for (size_t i = from; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[at]))
            at = i;
    return at;
}

} // namespace host_modules_unit

using namespace host_modules_unit;

TEST(HostModules, ListsEveryLibraryTypeWithItsCategory)
{
    const ToolRun run = runTool("modules");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(std::to_string(Vesk::Z6::kLibraryTypeCount) + " types"), std::string::npos) << run.output;
    for (const char* line :
         {"Delay                    effect          yes", "FMSynth                  instrument      yes",
          "DrumSynth                instrument      yes", "Preview                  instrument      yes",
          "Arpeggiator              MIDI processor  yes"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line;
}

TEST(HostModules, RendersAWaveThroughADelay)
{
    const int rate = 44100;
    std::vector<std::vector<float>> in(2, std::vector<float>(rate, 0.0f));
    in[0][4410] = in[1][4410] = 0.5f;
    const std::string wav = output("impulse.wav"), out = output("impulse-delayed.wav");
    ASSERT_TRUE(zunahost::writeFloatWav(wav, in, rate));
    const ToolRun run = runTool("render-module Delay " + wav + " " + out + " --tail 1");
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::vector<float>> rendered;
    int readRate = 0;
    ASSERT_TRUE(zunahost::readWav(out, rendered, readRate));
    EXPECT_EQ(readRate, rate);
    ASSERT_EQ(rendered[0].size(), static_cast<size_t>(2 * rate));
    // The default delay: a quarter note at 120 bpm, half wet.
    size_t echo = 4410 + 1000;
    for (size_t i = echo; i < rendered[0].size(); ++i)
        if (std::fabs(rendered[0][i]) > std::fabs(rendered[0][echo]))
            echo = i;
    EXPECT_NEAR(static_cast<double>(echo), 4410.0 + 22050.0, 2.0);
}

TEST(HostModules, RefusesTypesItCannotBuild)
{
    zunahost::MidiTrackWriter track(480);
    track.message(0, 0x90, 60, 100);
    track.message(480, 0x80, 60, 0);
    const std::string mid = output("one-note.mid");
    ASSERT_TRUE(zunahost::writeFile(mid, track.file()));
    const ToolRun unknown = runTool("render-module NoSuchModule " + mid + " " + output("x.wav"));
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("no module type named NoSuchModule"), std::string::npos) << unknown.output;
    const ToolRun wrongCase = runTool("render-module preview " + mid + " " + output("x.wav"));
    EXPECT_EQ(wrongCase.status, 1) << "type names compare with their case";
    EXPECT_NE(wrongCase.output.find("no module type named preview"), std::string::npos) << wrongCase.output;
    const ToolRun midiThroughEffect = runTool("render-module Chorus " + mid + " " + output("chorus.wav"));
    EXPECT_EQ(midiThroughEffect.status, 0) << midiThroughEffect.output;
    EXPECT_EQ(runTool("render-module Delay").status, 2);
}

// A module given its content folder as a data block, as an editor would, plays what it
// loads on the idle path between blocks: the drum synthesizer's kits.
TEST(HostModules, GivesTheModuleItsDataAndRunsTheIdleWork)
{
    zunahost::MidiTrackWriter track(480);
    track.message(0, 0x90, 48, 110);
    track.message(480, 0x80, 48, 0);
    const std::string mid = output("drum-hit.mid");
    ASSERT_TRUE(zunahost::writeFile(mid, track.file()));
    const auto peakOf = [](const std::string& wav) {
        std::vector<std::vector<float>> rendered;
        int rate = 0;
        double peak = -1.0;
        if (zunahost::readWav(wav, rendered, rate))
            for (const auto& channel : rendered)
                for (float x : channel)
                    peak = std::max(peak, static_cast<double>(std::fabs(x)));
        return peak;
    };
    const std::string root = std::string(ZUNA_DRUM_CONTENT) + "/";
    const ToolRun withContent = runTool("render-module DrumSynth " + mid + " " + output("drum-hit.wav")
                                        + " --data 283=" + root);
    ASSERT_EQ(withContent.status, 0) << withContent.output;
    EXPECT_GT(peakOf(output("drum-hit.wav")), 0.02);
    // Without its content it would only render silence: refused, with the id it wants.
    std::remove(output("drum-none.wav").c_str());
    const ToolRun without = runTool("render-module DrumSynth " + mid + " " + output("drum-none.wav"));
    EXPECT_EQ(without.status, 1) << without.output;
    EXPECT_NE(without.output.find("DrumSynth has no content"), std::string::npos) << without.output;
    EXPECT_NE(without.output.find("--data 283="), std::string::npos) << without.output;
    EXPECT_FALSE(fileExists(output("drum-none.wav")));
    for (const char* bad : {" --data 283", " --data x=1", " --data -1=a"})
        EXPECT_EQ(runTool("render-module DrumSynth " + mid + " " + output("x.wav") + bad).status, 2) << bad;
    EXPECT_EQ(runTool("render bundle.vst3 " + mid + " " + output("x.wav") + " --data 283=" + root).status, 2);
}

// A MIDI file whose one delta time spans days is refused before anything is rendered or
// held in memory, and the tool exits normally.
TEST(HostModules, RefusesARenderLongerThanItsLimit)
{
    zunahost::MidiTrackWriter track(480);
    track.message(0, 0x90, 60, 100);
    track.message(0x0FFFFFFF, 0x80, 60, 0);
    const std::string mid = output("huge-delta.mid"), wav = output("huge-delta-module.wav");
    ASSERT_TRUE(zunahost::writeFile(mid, track.file()));
    std::remove(wav.c_str());
    const ToolRun run = runTool("render-module Delay " + mid + " " + wav);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("renders at most 3600 s"), std::string::npos) << run.output;
    FILE* left = std::fopen(wav.c_str(), "rb");
    EXPECT_EQ(left, nullptr) << "nothing was written";
    if (left)
        std::fclose(left);
}

// A sequencer starts as a host's transport starts it: its notes fall on the sample the tempo
// gives, whatever tempo the host plays at, both in what it sends on and in what the
// instrument below it plays.
TEST(HostModules, PlaysASequencerOnTheSamplesItsTempoGives)
{
    const int rate = 48000;
    const std::string mid = heldKeyMidi("phrase-key.mid", 36, 0, 480 * 16); // 8 s at 120 bpm
    for (const double tempo : {100.0, 150.0}) {
        SCOPED_TRACE(tempo);
        const std::string wav = output("phrase.wav"), sent = output("phrase-out.mid");
        std::remove(sent.c_str());
        const ToolRun run = runTool("render-module PolyPhraseSeq " + mid + " " + wav + " --rate 48000 --block 100"
                                    + " --tempo " + std::to_string(static_cast<int>(tempo)) + " --midi-out " + sent);
        ASSERT_EQ(run.status, 0) << run.output;

        // Every note on the quarter-note grid of the tempo, to the tick of the written file.
        zunahost::MidiSequence notes;
        std::string error;
        ASSERT_TRUE(zunahost::readMidiFile(sent, notes, error)) << error;
        EXPECT_NEAR(notes.firstTempo, tempo, 0.01);
        const double quarter = 60.0 / tempo;
        std::vector<double> onsets;
        for (const zunahost::MidiMessage& m : notes.messages)
            if ((m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0)
                onsets.push_back(m.seconds);
        ASSERT_GE(onsets.size(), 8u);
        for (size_t i = 0; i < onsets.size(); ++i)
            EXPECT_NEAR(onsets[i], static_cast<double>(i) * quarter, quarter / 480.0) << "note " << i;

        // The summary names the frames: the last note exactly where the tempo puts it.
        const std::smatch frames = [&] {
            std::smatch m;
            std::regex_search(run.output, m, std::regex("MIDI out: (\\d+) notes .* \\(frames (\\d+) to (\\d+)\\)"));
            return m;
        }();
        ASSERT_EQ(frames.size(), 4u) << run.output;
        EXPECT_EQ(std::stoul(frames[1]), onsets.size());
        EXPECT_EQ(std::stoull(frames[2]), 0u);
        const auto quarterFrames = static_cast<unsigned long long>(quarter * rate + 0.5);
        EXPECT_EQ(std::stoull(frames[3]), (onsets.size() - 1) * quarterFrames);

        // The instrument below plays every quarter note.
        const Channels out = readChannels(wav);
        ASSERT_EQ(out.size(), 2u);
        for (size_t i = 0; i < 8; ++i)
            EXPECT_GT(rms(out[0], i * quarterFrames, (i + 1) * quarterFrames), 1e-3) << "quarter " << i;
    }

    // Without an instrument the module is only seen: silence, the same notes sent on.
    const std::string sent = output("phrase-only.mid");
    const ToolRun silent = runTool("render-module PolyPhraseSeq " + mid + " " + output("phrase-silent.wav")
                                   + " --instrument none --midi-out " + sent);
    ASSERT_EQ(silent.status, 0) << silent.output;
    EXPECT_NE(silent.output.find("Peak: 0 (silent)"), std::string::npos) << silent.output;
    EXPECT_NE(silent.output.find("MIDI out: 16 notes"), std::string::npos) << silent.output;
}

// A parameter set from its display text changes the output as the text says: the delay's
// time moves its echo, its feedback scales the echo of the echo.
TEST(HostModules, SetsAnEffectParameterFromItsDisplayText)
{
    const int rate = 44100;
    const std::string in = impulseWav("impulse-param.wav", rate, rate, 4410);
    struct Row {
        const char* options;
        size_t echo;     // frames after the impulse
        double feedback; // second echo over the first
    };
    const Row rows[] = {
        {"", 22050, 0.5},                // a quarter note at 120 bpm, half fed back
        {" --param Time=8", 11025, 0.5}, // an eighth
        {" --param Time=8 --param 'Feedback=25 %'", 11025, 0.25},
        {" --param 'Feedback=0 %' --param Time=16", 5512, 0.0},
        {" --param-norm Feedback=0.25 --param Time=8", 11025, 0.25},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options);
        const std::string wav = output("impulse-param-out.wav");
        const ToolRun run = runTool("render-module Delay " + in + " " + wav + " --tail 1" + row.options);
        ASSERT_EQ(run.status, 0) << run.output;
        const Channels out = readChannels(wav);
        ASSERT_EQ(out.size(), 2u);
        const size_t first = loudestAfter(out[0], 4410 + 1000);
        EXPECT_NEAR(static_cast<double>(first), 4410.0 + static_cast<double>(row.echo), 2.0);
        const size_t second = first + row.echo;
        const double ratio = peak(out[0], second - 200, second + 200) / peak(out[0], first - 200, first + 200);
        // The delay's filters take a little off each pass.
        EXPECT_LE(ratio, row.feedback + 0.01);
        EXPECT_GE(ratio, row.feedback * 0.85);
    }
}

// Whatever cannot be set is refused before anything is written, with the module's names.
TEST(HostModules, RefusesAParameterItCannotSet)
{
    const std::string in = impulseWav("impulse-bad.wav", 44100, 4410, 10);
    struct Row {
        const char* options;
        int status;
        const char* says;
    };
    const Row rows[] = {
        {"--param Tme=8", 1,
         "unknown parameter 'Tme' of Delay; its parameters: Mode, Sync, Time, Feedback, Ratio, Width, LowCut, "
         "HighCut, Mix"},
        {"--param Time=banana", 1, "--param Time: 'banana' cannot be read as a value of Time (16|8T|16D|8|"},
        {"--param Sync=maybe", 1, "--param Sync: 'maybe' cannot be read as a value of Sync"},
        {"--param 'Feedback=lots'", 1, "cannot be read as a value of Feedback (0 % .. 100 %)"},
        {"--param Feedback=", 1, "cannot be read as a value of Feedback"},
        {"--param-norm Mix=1.5", 1, "--param-norm Mix: '1.5' is not a value from 0 to 1"},
        {"--param-norm Mix=half", 1, "is not a value from 0 to 1"},
        {"--param Mix", 2, "--param takes NAME=TEXT"},
        {"--param =50", 2, "--param takes NAME=TEXT"},
        {"--midi-out x.mid", 1, "Delay sends no MIDI on: it is an effect"},
        {"--instrument NoSynth --midi-out x.mid", 1, "Delay sends no MIDI on"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options);
        const std::string wav = output("refused.wav");
        std::remove(wav.c_str());
        const ToolRun run = runTool("render-module Delay " + in + " " + wav + " " + row.options);
        EXPECT_EQ(run.status, row.status) << run.output;
        EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
        EXPECT_FALSE(fileExists(wav)) << "nothing is written";
    }
    const ToolRun noSynth = runTool("render-module Arpeggiator " + heldKeyMidi("arp-key.mid", 60, 0, 480) + " "
                                    + output("refused.wav") + " --instrument NoSynth");
    EXPECT_EQ(noSynth.status, 1);
    EXPECT_NE(noSynth.output.find("no module type named NoSynth"), std::string::npos) << noSynth.output;
}

// Audio and MIDI together: the audio input instrument lets its input through while a note
// is held and closes after it. (Its Thru level glides down from its default over the first
// few tenths of a second.)
TEST(HostModules, TakesAudioAndMidiTogether)
{
    const int rate = 44100;
    const std::string in = sineWav("gate-in.wav", rate, 2.0, 330.0, 0.5f);
    const std::string mid = heldKeyMidi("gate-key.mid", 60, 480, 960); // 0.5 s to 1.0 s
    const std::string wav = output("gate-out.wav");
    const ToolRun run = runTool("render-module AudioInputSynth " + in + " " + mid + " " + wav
                                + " --param-norm Thru=0 --tail 0");
    ASSERT_EQ(run.status, 0) << run.output;
    const Channels out = readChannels(wav);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].size(), static_cast<size_t>(2 * rate));
    const double held = rms(out[0], static_cast<size_t>(0.6 * rate), static_cast<size_t>(0.95 * rate));
    EXPECT_GT(held, 0.05);
    EXPECT_LT(rms(out[0], static_cast<size_t>(0.35 * rate), static_cast<size_t>(0.49 * rate)), held * 0.01);
    EXPECT_LT(rms(out[0], static_cast<size_t>(1.5 * rate), static_cast<size_t>(1.95 * rate)), held * 0.01);
}

// Each of the organ chain's insert effects renders by its number, and answers to its own
// name and class name as well.
TEST(HostModules, RendersEveryInsertEffect)
{
    const ToolRun list = runTool("modules");
    ASSERT_EQ(list.status, 0);
    EXPECT_NE(list.output.find("55 insert effects"), std::string::npos) << list.output;
    const std::string in = sineWav("fx-in.wav", 44100, 0.25, 440.0, 0.3f);
    std::istringstream lines(list.output);
    std::string line;
    int rendered = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("fx:", 0) != 0)
            continue;
        const std::string number = line.substr(0, line.find(' '));
        SCOPED_TRACE(line);
        const std::string wav = output("fx-out.wav");
        const ToolRun run = runTool("render-module " + number + " " + in + " " + wav + " --tail 0.1");
        ASSERT_EQ(run.status, 0) << run.output;
        const Channels out = readChannels(wav);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_GT(std::max(rms(out[0], 0, out[0].size()), rms(out[1], 0, out[1].size())), 1e-3);
        ++rendered;
    }
    EXPECT_EQ(rendered, 55);

    // The delay (type 10) by number, by name and by class: one effect, one output; its echo
    // where its time says.
    const std::string impulse = impulseWav("fx-impulse.wav", 44100, 44100, 441);
    Channels first;
    for (const char* name : {"fx:10", "10", "fx:delay", "FX_Delay"}) {
        SCOPED_TRACE(name);
        const std::string wav = output("fx-delay.wav");
        const ToolRun run = runTool(std::string("render-module ") + name + " " + impulse + " " + wav
                                    + " --param 'Delay=0.1 s' --param 'Feedback=0 %' --tail 0");
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("Set Delay = 0.100 s"), std::string::npos) << run.output;
        const Channels out = readChannels(wav);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_NEAR(static_cast<double>(loudestAfter(out[0], 441 + 100)), 441.0 + 4410.0, 45.0);
        if (first.empty())
            first = out;
        else
            EXPECT_EQ(out, first);
    }
    for (const char* bad : {"fx:17", "fx:NoSuchEffect", "FX_NoSuch", "111"}) {
        const ToolRun run = runTool(std::string("render-module ") + bad + " " + impulse + " " + output("x.wav"));
        EXPECT_EQ(run.status, 1) << bad;
        EXPECT_NE(run.output.find(std::string("no insert effect ") + bad), std::string::npos) << run.output;
    }
    const ToolRun noMidi = runTool("render-module fx:10 " + impulse + " " + output("x.wav") + " --midi-out x.mid");
    EXPECT_EQ(noMidi.status, 1);
    EXPECT_NE(noMidi.output.find("fx:10 Delay is an insert effect: it sends no MIDI on"), std::string::npos)
        << noMidi.output;
    const ToolRun badSlot = runTool("render-module fx:10 " + impulse + " " + output("x.wav") + " --param Dly=1");
    EXPECT_EQ(badSlot.status, 1);
    EXPECT_NE(badSlot.output.find("unknown parameter 'Dly' of fx:10 Delay; its parameters: Mix, Sync, Delay, Feedback"),
              std::string::npos)
        << badSlot.output;
}

// A loud burst, then silence: the tails of recursive filters flush to zero as they do in the
// plug-ins, instead of decaying through denormal numbers (each costs the processor an assist).
TEST(HostModules, DecayingTailsFlushToZeroInsteadOfTurningDenormal)
{
    struct Row {
        const char* target;
        int rate;
    };
    const Row rows[] = {
        {"fx:40", 44100},             // phaser: allpass chain with feedback
        {"fx:42", 44100},             // bi-phaser
        {"fx:82", 44100},             // high and low filters
        {"SaturationFilter", 192000}, // a library effect
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        Channels in(2, std::vector<float>(static_cast<size_t>(row.rate / 2)));
        uint32_t seed = 1;
        for (size_t i = 0; i < in[0].size(); ++i)
            for (auto& channel : in) {
                seed = seed * 1664525u + 1013904223u;
                channel[i] = 0.6f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            }
        const std::string wav = output("burst.wav"), out = output("burst-tail.wav");
        ASSERT_TRUE(zunahost::writeFloatWav(wav, in, row.rate));
        const ToolRun run = runTool(std::string("render-module ") + row.target + " " + wav + " " + out + " --rate "
                                    + std::to_string(row.rate) + " --tail 2");
        ASSERT_EQ(run.status, 0) << run.output;
        const Channels rendered = readChannels(out);
        ASSERT_EQ(rendered.size(), 2u);
        EXPECT_GT(peak(rendered[0], 0, in[0].size()), 0.05);
        size_t denormal = 0;
        for (const auto& channel : rendered)
            for (float x : channel)
                denormal += std::fpclassify(x) == FP_SUBNORMAL ? 1 : 0;
        EXPECT_EQ(denormal, 0u);
    }
}

// Modules that pass their input through fall to exact zeros once it stops, however long the
// host input's DC blocker takes to settle: the silence reaches the patch's output.
TEST(HostModules, PassThroughModulesFallToExactSilenceWhenTheirInputStops)
{
    const int rate = 44100;
    const std::string in = sineWav("pass-in.wav", rate, 0.5, 220.0, 0.5f);
    for (const char* type : {"PitchDetector", "ChordDisplay", "Oscilloscope"}) {
        SCOPED_TRACE(type);
        const std::string out = output("pass-out.wav");
        const ToolRun run = runTool(std::string("render-module ") + type + " " + in + " " + out + " --tail 2");
        ASSERT_EQ(run.status, 0) << run.output;
        const Channels rendered = readChannels(out);
        ASSERT_EQ(rendered.size(), 2u);
        EXPECT_GT(peak(rendered[0], 0, rate / 2), 0.4);
        // A quarter second after the input ends, nothing but zeros.
        for (const auto& channel : rendered)
            EXPECT_EQ(peak(channel, static_cast<size_t>(rate * 3 / 4)), 0.0);
    }
}

// The details come from the modules: parameters with their ranges and defaults, and the
// data ids each reads with the content it wants.
TEST(HostModules, DetailsNameParametersAndTheContentEachDataIdWants)
{
    struct Row {
        const char* type;
        const char* says;
    };
    const Row rows[] = {
        {"Delay", "3 Feedback: 0 % .. 100 %; default 50 % (0.5000)"},
        {"Delay", "Data ids: none that take content"},
        {"DrumSynth", "283 (text): folder"},
        {"Sampler", "195 (text): SFZ/bank sample map"},
        {"PolyPhraseSeq", "19..30 (bytes): pattern block"},
        {"PolyPhraseSeq", "'imai' (1768776041) (bytes): Standard MIDI File image"},
        {"fx:54", "fx:54 Scanner Vibrato (FX_ScannerVib)"},
        {"fx:10", "2 Delay: 0.002 s .. 1.510 s"},
    };
    for (const Row& row : rows) {
        const ToolRun run = runTool(std::string("modules --details ") + row.type);
        ASSERT_EQ(run.status, 0) << row.type << run.output;
        EXPECT_NE(run.output.find(row.says), std::string::npos) << row.type << "\n" << run.output;
    }
    const ToolRun unknown = runTool("modules --details NoSuchModule");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("no module type named NoSuchModule"), std::string::npos) << unknown.output;
}
