// zuna-host as a user runs it: what it refuses and says, and what it writes when it renders
// through one module of the library (content, timing, MIDI out, settings, rates), lists the
// library and opens the editor.
#include "tests/tools/ZunaHostRun.h"
#include "tools/zuna-host/MidiFile.h"
#include "tools/zuna-host/WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zuna_host_tool {

using namespace zuna_host_run;

double peak(const Channels& channels)
{
    double p = 0.0;
    for (const auto& c : channels)
        for (float x : c)
            p = std::max(p, static_cast<double>(std::fabs(x)));
    return p;
}

// Notes at 480 ticks a beat and the file's default 120 bpm: each {key, on, off}.
struct Note {
    uint8_t key;
    uint32_t on;
    uint32_t off;
};

std::string notesMidi(const std::string& name, const std::vector<Note>& notes)
{
    zunahost::MidiTrackWriter track(480);
    for (const Note& n : notes) {
        track.message(n.on, 0x90, n.key, 100);
        track.message(n.off, 0x80, n.key, 0);
    }
    const std::string path = output(name);
    return zunahost::writeFile(path, track.file()) ? path : std::string();
}

// The frequency of a steady tone from its rising zero crossings.
double frequencyOf(const std::vector<float>& x, size_t from, size_t to, int rate)
{
    std::vector<double> crossings;
    for (size_t i = from + 1; i < std::min(to, x.size()); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            crossings.push_back(static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
    if (crossings.size() < 2)
        return 0.0;
    return static_cast<double>(crossings.size() - 1) * rate / (crossings.back() - crossings.front());
}

struct ListedType {
    std::string name;
    std::string category;
    std::string use;
    std::string description;
};

// The rows of `zuna-host modules` that name library types.
std::vector<ListedType> listedTypes(const std::string& listing)
{
    std::vector<ListedType> types;
    std::istringstream lines(listing);
    std::string line;
    const std::regex row("^(\\w+) +(instrument|effect|MIDI group|MIDI processor|MIDI effect|other) +(yes|no) +"
                         "(user|tests) +(.*)$");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, row))
            types.push_back({m[1], m[2], m[4], m[5]});
    }
    return types;
}

// Notes written to a MIDI file that no note-off at their key and channel ends.
int unendedNotes(const zunahost::MidiSequence& sequence, int* notes = nullptr)
{
    std::map<int, int> sounding; // channel * 128 + key: notes on
    int count = 0;
    for (const zunahost::MidiMessage& m : sequence.messages) {
        if (m.isSysEx())
            continue;
        const int kind = m.bytes[0] & 0xF0;
        const int at = (m.bytes[0] & 0x0F) * 128 + m.bytes[1];
        if (kind == 0x90 && m.bytes[2] > 0) {
            ++sounding[at];
            ++count;
        } else if ((kind == 0x80 || kind == 0x90) && sounding[at] > 0) {
            --sounding[at];
        }
    }
    if (notes)
        *notes = count;
    int open = 0;
    for (const auto& s : sounding)
        open += s.second;
    return open;
}

} // namespace zuna_host_tool

using namespace zuna_host_tool;

// ---------------------------------------------------------------------------------------
// Content

// Each instrument of the library either plays a note or says that it has no content and how
// to give it, instead of rendering silence.
TEST(ZunaHostContent, AnInstrumentEitherSoundsOrSaysWhichContentItLacks)
{
    const ToolRun list = runTool("modules");
    ASSERT_EQ(list.status, 0) << list.output;
    const std::string in = sineWav("content-in.wav", 44100, 1.0, 330.0, 0.3f);
    const std::string mid = notesMidi("content-note.mid", {{60, 0, 480}});
    // Options the type needs to make a sound at all (its tone is off until switched on).
    const std::map<std::string, std::string> options = {{"TuningReference", " --param Tone=On"}};
    int lacking = 0, sounding = 0;
    for (const ListedType& type : listedTypes(list.output)) {
        if (type.category != "instrument" || type.use != "user")
            continue;
        SCOPED_TRACE(type.name);
        const std::string wav = output("content-out.wav");
        std::remove(wav.c_str());
        const auto extra = options.find(type.name);
        const ToolRun run = runTool("render-module " + type.name + " " + in + " " + mid + " " + wav + " --tail 0.5"
                                    + (extra == options.end() ? "" : extra->second));
        if (run.status == 0) {
            EXPECT_GT(peak(readChannels(wav)), 1e-4) << "a render that exits 0 is heard\n" << run.output;
            ++sounding;
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(type.name + " has no content"), std::string::npos) << run.output;
        EXPECT_TRUE(run.output.find("give it --data ") != std::string::npos
                    || run.output.find("give it --data-file ") != std::string::npos)
            << run.output;
        EXPECT_FALSE(fileExists(wav)) << "nothing is written";
        ++lacking;
    }
    EXPECT_GE(sounding, 8);
    EXPECT_GE(lacking, 8); // the organ, drums, sampler, string model and the four loop players
}

// A data block the module refuses stops the command before anything is written, with the
// id, what was given and what the id wants; the recorder also logs why it refused a path.
TEST(ZunaHostContent, ARefusedDataBlockIsAnErrorNamingTheIdAndWhatItWants)
{
    const std::string in = sineWav("refused-in.wav", 44100, 0.5, 330.0, 0.3f);
    const std::string mid = notesMidi("refused-note.mid", {{48, 0, 480}});
    const std::string records = output("refused-records");
    const std::string environment = "mkdir -p " + records + " && XDG_DATA_HOME=" + records;
    struct Row {
        std::string target;
        std::string data;
        std::vector<std::string> says;
    };
    const Row rows[] = {
        {"DrumSynth " + mid,
         "283=" + output("no-such-drums/"),
         {"DrumSynth refused data 283 \"" + output("no-such-drums/") + "\"", "it wants folder"}},
        {"TonewheelOrgan " + mid,
         "11=" + output("missing.twc"),
         {"TonewheelOrgan refused data 11", "it wants tonewheel content file"}},
        {"AudioRecorder " + in,
         "8=/tmp/outside-the-record-folder.wav",
         {"AudioRecorder refused data 8 \"/tmp/outside-the-record-folder.wav\"",
          "AudioRecorder: nothing saved to \"/tmp/outside-the-record-folder.wav\": a full path must lie inside the "
          "record folder"}},
        {"AudioRecorder " + in,
         "8=../take.wav",
         {"AudioRecorder refused data 8 \"../take.wav\"", "its \"..\" climbs out of the record folder"}},
        {"Delay " + in, "999=x", {"Delay refused data 999 \"x\": it takes no content there"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target + " " + row.data);
        const std::string wav = output("refused-out.wav");
        std::remove(wav.c_str());
        const ToolRun run = runTool("render-module " + row.target + " " + wav + " --data " + row.data, environment);
        EXPECT_EQ(run.status, 1) << run.output;
        for (const std::string& text : row.says)
            EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        EXPECT_FALSE(fileExists(wav)) << "nothing is written";
    }
    // A name inside the folder is taken.
    const ToolRun saved = runTool(
        "render-module AudioRecorder " + in + " " + output("refused-out.wav") + " --data 8=take.wav", environment);
    EXPECT_EQ(saved.status, 0) << saved.output;
}

// The drum synthesizer's content folder plays given with or without its trailing separator.
TEST(ZunaHostContent, TheDrumFolderPlaysWithOrWithoutItsTrailingSeparator)
{
    const std::string mid = notesMidi("drum-folder.mid", {{48, 0, 480}});
    for (const char* end : {"/", ""}) {
        SCOPED_TRACE(end);
        const std::string wav = output("drum-folder.wav");
        std::remove(wav.c_str());
        const ToolRun run = runTool("render-module DrumSynth " + mid + " " + wav
                                    + " --data 283=" + std::string(ZUNA_DRUM_CONTENT) + end);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_GT(peak(readChannels(wav)), 0.02);
    }
}

// ---------------------------------------------------------------------------------------
// Timing and settings

// A key that starts the piano-roll sequencer in the middle of a block: its notes fall on the
// beats of the song, to the sample, however large the blocks are.
TEST(ZunaHostTiming, ASequencerStartedMidBlockPlaysOnTheBeatAtAnyBlockSize)
{
    const std::string pattern = notesMidi("roll-pattern.mid",
                                          {{60, 0, 240}, {62, 480, 720}, {64, 960, 1200}, {65, 1440, 1680}});
    // The key goes down at tick 300 (0.3125 s): the sequencer starts on the next beat, 0.5 s.
    const std::string trigger = notesMidi("roll-trigger.mid", {{60, 300, 300 + 480 * 8}});
    std::vector<double> first;
    for (const int block : {64, 4096}) {
        SCOPED_TRACE(block);
        const std::string sent = output("roll-out.mid");
        const ToolRun run = runTool("render-module MonoPianoRoll " + trigger + " " + output("roll.wav")
                                    + " --rate 44100 --block " + std::to_string(block) + " --data 68=" + pattern
                                    + " --midi-out " + sent);
        ASSERT_EQ(run.status, 0) << run.output;
        std::smatch frames;
        ASSERT_TRUE(std::regex_search(run.output, frames,
                                      std::regex("MIDI out: (\\d+) notes .* \\(frames (\\d+) to (\\d+)\\)")))
            << run.output;
        // The first and the last note on a beat (a beat is 22050 frames at 120 bpm).
        EXPECT_NEAR(std::stod(frames[2]), 22050.0, 2.0);
        EXPECT_NEAR(std::fmod(std::stod(frames[3]), 22050.0), 0.0, 2.0);
        zunahost::MidiSequence notes;
        std::string error;
        ASSERT_TRUE(zunahost::readMidiFile(sent, notes, error)) << error;
        std::vector<double> onsets;
        for (const zunahost::MidiMessage& m : notes.messages)
            if ((m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0)
                onsets.push_back(m.seconds);
        ASSERT_GE(onsets.size(), 6u);
        for (double t : onsets)
            EXPECT_NEAR(std::remainder(t, 0.5), 0.0, 1.0 / 960.0) << t;
        if (first.empty())
            first = onsets;
        else
            EXPECT_EQ(onsets, first) << "the same notes at any block size";
    }
}

// What --param and --data ask for is what sounds at time 0: the kit chosen plays the first
// hit as it plays a later one, a lowered voice count does not cut the chord struck at once,
// and a thru level of -Inf lets nothing through from the start.
TEST(ZunaHostSettings, TheSettingsHoldFromTheFirstSample)
{
    const int rate = 44100;
    const std::vector<Note> hits = {{48, 0, 240}, {48, 960, 1200}}; // at 0 s and 1 s
    std::vector<Note> chords;
    for (const uint8_t key : {48, 52, 55, 60, 64, 67}) {
        chords.push_back({key, 0, 240});
        chords.push_back({key, 960, 1200});
    }
    struct Row {
        std::string module;
        std::vector<Note> notes;
        std::string options;
    };
    const Row rows[] = {
        {"DrumSynth", hits,
         "--data 283=" + std::string(ZUNA_DRUM_CONTENT) + "/ --param Instrument=Snare --param Model=Ninish"},
        {"ElectricPianoModel", chords, "--param Polyphony=2"},
        {"AnaloguePoly", chords, "--param Polyphony=2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.module + " " + row.options);
        const std::string mid = notesMidi("settings.mid", row.notes);
        const std::string wav = output("settings.wav");
        const ToolRun run = runTool("render-module " + row.module + " " + mid + " " + wav + " " + row.options);
        ASSERT_EQ(run.status, 0) << run.output;
        const Channels out = readChannels(wav);
        ASSERT_EQ(out.size(), 2u);
        // The same notes at 0 s and at 1 s: the same sound.
        const double early = rms(out[0], 0, rate / 2), late = rms(out[0], rate, rate + rate / 2);
        ASSERT_GT(late, 1e-3);
        EXPECT_NEAR(early / late, 1.0, 0.05);
    }
    const std::string in = sineWav("thru-in.wav", rate, 1.0, 330.0, 0.5f);
    const ToolRun thru = runTool("render-module AudioInputSynth " + in + " " + output("thru.wav")
                                 + " --param Thru=-Inf --tail 0");
    ASSERT_EQ(thru.status, 0) << thru.output;
    EXPECT_EQ(peak(readChannels(output("thru.wav"))), 0.0);
}

// A setting stands over what the module does on its own before time 0: the preview's
// prepare stops it, yet Play plays the file; the drum kit loaded on the idle path sets its
// kick's pitch, yet the kick sounds at the Kick Freq asked for (key 48 plays it as set).
TEST(ZunaHostSettings, ASettingStandsOverWhatTheModuleSetsWhileItSettles)
{
    const int rate = 44100;
    const std::string sine = sineWav("preview-in.wav", rate, 2.0, 440.0, 0.5f);
    const std::string kick = notesMidi("kick.mid", {{48, 0, 240}});
    ASSERT_FALSE(sine.empty());
    ASSERT_FALSE(kick.empty());
    struct Row {
        std::string module;
        std::string input; // none, or the MIDI file
        std::string options;
        double from, to; // seconds measured
        double frequency;
    };
    const Row rows[] = {
        {"Preview", "", "--data 6=" + sine + " --param Play=Play --bars 2", 0.1, 1.5, 440.0},
        {"DrumSynth", kick, "--data 283=" + std::string(ZUNA_DRUM_CONTENT) + "/ --param KFreq=80", 0.3, 0.9, 80.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.module + " " + row.options);
        const std::string wav = output("standing.wav");
        const ToolRun run = runTool("render-module " + row.module + " " + row.input + " " + wav + " " + row.options);
        ASSERT_EQ(run.status, 0) << run.output;
        const Channels out = readChannels(wav);
        ASSERT_EQ(out.size(), 2u);
        const auto from = static_cast<size_t>(row.from * rate), to = static_cast<size_t>(row.to * rate);
        EXPECT_GT(rms(out[0], from, to), 1e-3);
        EXPECT_NEAR(frequencyOf(out[0], from, to, rate), row.frequency, 0.02 * row.frequency);
    }
}

// What a MIDI module sends on is written with an end to every note: a note-off at the key
// each note was written at, transposed or not, and for notes nothing ends (the one-shot
// triggers of the slice and drum sequencers) one where the next takes over or the render
// ends.
TEST(ZunaHostMidiOut, EveryNoteWrittenHasItsNoteOffAtItsKey)
{
    const ToolRun list = runTool("modules");
    ASSERT_EQ(list.status, 0);
    const std::string key = notesMidi("midi-out-key.mid", {{60, 300, 300 + 480 * 4}});
    int modules = 0;
    for (const ListedType& type : listedTypes(list.output)) {
        if (type.category != "MIDI group" && type.category != "MIDI processor")
            continue;
        SCOPED_TRACE(type.name);
        const std::string sent = output("midi-out.mid");
        const ToolRun run = runTool("render-module " + type.name + " " + key + " " + output("midi-out.wav")
                                    + " --instrument none --midi-out " + sent);
        ASSERT_EQ(run.status, 0) << run.output;
        zunahost::MidiSequence sequence;
        std::string error;
        ASSERT_TRUE(zunahost::readMidiFile(sent, sequence, error)) << error;
        EXPECT_EQ(unendedNotes(sequence), 0);
        ++modules;
    }
    EXPECT_GE(modules, 25);

    // The chord's three notes end at their own keys, when the key played lets go.
    const std::string chord = output("midi-out-chord.mid");
    ASSERT_EQ(runTool("render-module MidiChord " + key + " " + output("midi-out.wav") + " --instrument none"
                      + " --midi-out " + chord)
                  .status,
              0);
    zunahost::MidiSequence sequence;
    std::string error;
    ASSERT_TRUE(zunahost::readMidiFile(chord, sequence, error)) << error;
    std::vector<int> on, off;
    for (const zunahost::MidiMessage& m : sequence.messages) {
        if ((m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0)
            on.push_back(m.bytes[1]);
        if ((m.bytes[0] & 0xF0) == 0x80) {
            off.push_back(m.bytes[1]);
            EXPECT_NEAR(m.seconds, (300.0 + 480 * 4) / 960.0, 1e-3);
        }
    }
    EXPECT_GE(on.size(), 3u);
    std::sort(on.begin(), on.end());
    std::sort(off.begin(), off.end());
    EXPECT_EQ(on, off);

    // The slice sequencer's slices, each one ended.
    const std::string pattern = notesMidi("slice-pattern.mid",
                                          {{60, 0, 240}, {62, 480, 720}, {64, 960, 1200}, {65, 1440, 1680}});
    const std::string slices = output("midi-out-slices.mid");
    const ToolRun run = runTool("render-module SliceSequencer " + key + " " + output("midi-out.wav")
                                + " --instrument none --data 61=" + pattern + " --midi-out " + slices);
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_TRUE(zunahost::readMidiFile(slices, sequence, error)) << error;
    int notes = 0;
    EXPECT_EQ(unendedNotes(sequence, &notes), 0);
    EXPECT_GE(notes, 4);
}

// A WAV file at another rate than --rate asks is converted: it plays at its own pitch and
// lasts as long as it did, through a module and through a plug-in.
TEST(ZunaHostRates, AnInputAtAnotherRatePlaysAtItsOwnPitchAndLength)
{
    const std::string in = sineWav("rate-in.wav", 44100, 1.0, 1000.0, 0.4f);
    const std::string wav = output("rate-out.wav");
    const ToolRun run = runTool("render-module StereoWidth " + in + " " + wav + " --rate 48000 --tail 0");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Resampled " + in + " from 44100 Hz to 48000 Hz"), std::string::npos) << run.output;
    int rate = 0;
    const Channels out = readChannels(wav, &rate);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(rate, 48000);
    EXPECT_NEAR(static_cast<double>(out[0].size()), 48000.0, 1.0);
    EXPECT_NEAR(frequencyOf(out[0], 4800, 43200, rate), 1000.0, 0.5);

    const ToolRun plugin = runTool("render " + std::string(ZUNA_FX_BUNDLE) + " " + in + " " + wav
                                   + " --rate 48000 --tail 0");
    ASSERT_EQ(plugin.status, 0) << plugin.output;
    EXPECT_NE(plugin.output.find("Resampled"), std::string::npos) << plugin.output;
    EXPECT_NEAR(static_cast<double>(readChannels(wav)[0].size()), 48000.0, 1.0);
}

// ---------------------------------------------------------------------------------------
// Listing and parameters

TEST(ZunaHostListing, ModulesHaveHeadsADescriptionEachAndTheTestTypesMarked)
{
    const ToolRun run = runTool("modules");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.rfind("Type ", 0), 0u) << "the first line names the columns";
    for (const char* head : {"Category", "Made", "For", "Description"})
        EXPECT_NE(run.output.substr(0, run.output.find('\n')).find(head), std::string::npos) << head;
    EXPECT_NE(run.output.find("Number  Name"), std::string::npos) << "the insert effects' heads";
    const std::vector<ListedType> types = listedTypes(run.output);
    EXPECT_GE(types.size(), 120u);
    std::vector<std::string> tests;
    for (const ListedType& t : types) {
        EXPECT_GE(t.description.size(), 8u) << t.name;
        if (t.use == "tests")
            tests.push_back(t.name);
    }
    std::sort(tests.begin(), tests.end());
    EXPECT_EQ(tests, (std::vector<std::string>{"SurroundTester", "TestArp", "TestSynth", "Z6Part"}));
}

// A value typed past a parameter's range is set to the range's end, and the tool says so.
TEST(ZunaHostListing, AnOutOfRangeParameterIsClampedWithAWarning)
{
    const std::string in = sineWav("clamp-in.wav", 44100, 0.25, 440.0, 0.3f);
    struct Row {
        std::string target;
        std::string param;
        std::string says; // empty: no warning
    };
    const Row rows[] = {
        {"Delay", "'Feedback=150 %'", "warning: --param Feedback: '150 %' lies outside 0 % .. 100 %; set to 100 %"},
        {"Delay", "'Feedback=-20 %'", "warning: --param Feedback: '-20 %' lies outside 0 % .. 100 %; set to 0 %"},
        {"Delay", "'Feedback=100 %'", ""},
        {"Delay", "'Feedback=40 %'", ""},
        {"AudioInputSynth", "'Thru=+20 dB'", "warning: --param Thru: '+20 dB' lies outside -Inf dB .. +12.0 dB"},
        {"AudioInputSynth", "Thru=-Inf", ""},
        {"fx:10", "'Delay=9 s'", "warning: --param Delay: '9 s' lies outside 0.002 s .. 1.510 s; set to 1.510 s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target + " " + row.param);
        const ToolRun run = runTool("render-module " + row.target + " " + in + " " + output("clamp.wav")
                                    + " --tail 0 --param " + row.param);
        EXPECT_EQ(run.status, 0) << run.output;
        if (row.says.empty())
            EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
        else
            EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
    }
}

// A text typed for an insert effect's slot sets the value that shows it: the top of a range
// and its middle can be typed, not only the lowest value that rounds to the text.
TEST(ZunaHostListing, AnInsertEffectReadsATypedTextAsTheValueThatShowsIt)
{
    const std::string in = sineWav("fx-text-in.wav", 44100, 0.25, 440.0, 0.3f);
    struct Row {
        const char* target;
        const char* param;
        const char* says;
    };
    const Row rows[] = {
        {"fx:0", "'Mix=100 %'", "Set Mix = 100 % (1.0000)"},
        {"fx:0", "'Mix=50 %'", "Set Mix = 50 % (0.5000)"},
        {"fx:80", "'Output=+0.0 dB'", "Set Output = +0.0 dB (0.5000)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.target) + " " + row.param);
        const ToolRun run = runTool("render-module " + std::string(row.target) + " " + in + " " + output("fx-text.wav")
                                    + " --tail 0 --param " + row.param);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
    }
}

// An insert effect's details list the slots and texts a render has: the effect is set up
// with a control link there too (Tuned Resonators' Key/Rel exists only with one, and Grain
// Delay's Grain reads Keytrack at its bottom).
TEST(ZunaHostListing, AnInsertEffectsDetailsShowTheSlotsARenderHas)
{
    struct Row {
        const char* target;
        const char* line;
    };
    const Row rows[] = {
        {"fx:7", " 10 Key/Rel: 100 Fix .. 100 Trk;"},
        {"fx:15", "  4 Grain: Keytrack .. 200.0 ms;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        const ToolRun run = runTool(std::string("modules --details ") + row.target);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(row.line), std::string::npos) << run.output;
    }
}

// ---------------------------------------------------------------------------------------
// The editor

// A page the editor has not is refused with the pages it has, by their buttons' names; input
// aimed outside the window is refused before the user's steps run; a button's name opens
// its page.
TEST(ZunaHostEditor, RefusesAnUnknownPageAndInputOffTheWindow)
{
    const ToolRun page = runTool("editor " + std::string(ZUNA_BUNDLE) + " --page Bogus");
    EXPECT_EQ(page.status, 2);
    EXPECT_NE(page.output.find("no page Bogus; the pages: ORGAN (FirstPage), CABINET (SecondPage), SETUP (SetupPage)"),
              std::string::npos)
        << page.output;
    struct Row {
        const char* step;
        const char* says;
    };
    const Row rows[] = {
        {"--click 5000,10", "the point 5000,10 lies outside the editor's window (0,0 to "},
        {"--drag 10,10,10,-5", "the drag 10,10 to 10,-5 lies outside"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        const ToolRun off = runTool("editor " + std::string(ZUNA_BUNDLE) + " --settle 0 " + row.step);
        EXPECT_EQ(off.status, 2) << off.output;
        EXPECT_NE(off.output.find(row.says), std::string::npos) << off.output;
    }
    const std::string shot = output("editor-cabinet.png");
    std::remove(shot.c_str());
    const ToolRun cabinet = runTool("editor " + std::string(ZUNA_BUNDLE) + " --page cabinet --settle 200"
                                    + " --screenshot " + shot);
    EXPECT_EQ(cabinet.status, 0) << cabinet.output;
    EXPECT_TRUE(fileExists(shot));
}

// ---------------------------------------------------------------------------------------
// Both plug-in formats

// scan takes the VST 2 libraries as well as the VST 3 bundles, and shows what a host sees of
// either once it made an instance: buses or pins, latency and tail, parameters, programs.
TEST(ZunaHostFormats, ScanShowsWhatAHostSeesOfEitherFormat)
{
    struct Row {
        std::string plugin;
        std::vector<std::string> says;
    };
    const Row rows[] = {
        {ZUNA_BUNDLE,
         {"Classes: ", "Instance at 44100 Hz in blocks of 512:", "  bus audio out 0: ", "  bus event in 0: ",
          "  latency: 0 samples", "  tail: ", "Parameters: ", "  3 Drawbar 1 (9 steps): default 8", "Program lists: 1",
          "    0 Default"}},
        {ZUNA_VST2_LIBRARY,
         {"Format: VST 2 (VSTPluginMain)", "  name: Zuna", "  category: instrument",
          "  flags: 0x131 (editor, replacing, state chunks, instrument)", "receiveVstMidiEvent",
          "  audio out: 2 channels", "  latency: 0 samples", "  tail: ", "  3 Drawbar: 8", "Programs: 1",
          "  0 Default"}},
        {ZUNA_FX_VST2_LIBRARY, {"Format: VST 2 (VSTPluginMain)", "  name: ZunaFX", "  audio in: 2 channels"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.plugin);
        const ToolRun run = runTool("scan " + row.plugin);
        EXPECT_EQ(run.status, 0) << run.output;
        for (const std::string& text : row.says)
            EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    }
    const ToolRun neither = runTool("scan " + output("refused-out.wav"));
    EXPECT_EQ(neither.status, 1);
}

// The same MIDI file renders the same sound through the VST 2 library as through the VST 3
// bundle, and a state saved from the VST 2 library restores into it.
TEST(ZunaHostFormats, RendersTheVst2LibraryAsTheVst3Bundle)
{
    const std::string mid = notesMidi("formats.mid", {{60, 0, 480}, {67, 480, 960}});
    const std::string three = output("formats-vst3.wav"), two = output("formats-vst2.wav");
    const std::string state = output("formats-vst2.state");
    const ToolRun bundle = runTool("render " + std::string(ZUNA_BUNDLE) + " " + mid + " " + three);
    ASSERT_EQ(bundle.status, 0) << bundle.output;
    const ToolRun library = runTool("render " + std::string(ZUNA_VST2_LIBRARY) + " " + mid + " " + two
                                    + " --save-state " + state);
    ASSERT_EQ(library.status, 0) << library.output;
    const Channels a = readChannels(three), b = readChannels(two);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    ASSERT_EQ(a[0].size(), b[0].size());
    const int rate = 44100;
    for (size_t c = 0; c < 2; ++c)
        for (size_t half = 0; half < 2; ++half) {
            const size_t from = half * rate / 2 + rate / 20, to = (half + 1) * rate / 2;
            EXPECT_GT(rms(b[c], from, to), 1e-3);
            EXPECT_NEAR(20.0 * std::log10(rms(b[c], from, to) / rms(a[c], from, to)), 0.0, 0.5);
            EXPECT_NEAR(frequencyOf(b[c], from, to, rate), frequencyOf(a[c], from, to, rate), 2.0);
        }
    const ToolRun restored = runTool("render " + std::string(ZUNA_VST2_LIBRARY) + " " + mid + " " + two
                                     + " --load-state " + state);
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_NE(restored.output.find("State restored from " + state), std::string::npos) << restored.output;
    const ToolRun wrong = runTool("render " + std::string(ZUNA_VST2_LIBRARY) + " " + mid + " " + two + " --load-state "
                                  + mid);
    EXPECT_EQ(wrong.status, 1) << wrong.output;
    EXPECT_NE(wrong.output.find("not a zuna-host VST 2 state file"), std::string::npos) << wrong.output;
}

namespace zuna_host_tool {

// A PNG's width and height from its header; 0 and 0 when it is none.
std::pair<int, int> pngSize(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    unsigned char header[24] = {};
    const size_t n = f ? std::fread(header, 1, sizeof header, f) : 0;
    if (f)
        std::fclose(f);
    if (n < 24 || header[1] != 'P' || header[2] != 'N' || header[3] != 'G')
        return {0, 0};
    const auto be32 = [&](int at) {
        return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
    };
    return {be32(16), be32(20)};
}

} // namespace zuna_host_tool

// The VST 2 library's editor opens in zuna-host as the bundle's does: on the page asked for,
// at its size, with a host parameter change taken and input off the window refused.
TEST(ZunaHostFormats, OpensTheVst2LibrarysEditor)
{
    const std::string organ = output("editor-vst2-organ.png"), cabinet = output("editor-vst2-cabinet.png");
    for (const std::string& shot : {organ, cabinet})
        std::remove(shot.c_str());
    const ToolRun run = runTool("editor " + std::string(ZUNA_VST2_LIBRARY) + " --page CABINET --settle 200"
                                + " --param 3=0.25 --print-param 3 --screenshot " + cabinet);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("param 3 0.250000"), std::string::npos) << run.output;
    const std::smatch size = [&] {
        std::smatch m;
        std::regex_search(run.output, m, std::regex("editor (\\d+)x(\\d+)"));
        return m;
    }();
    ASSERT_EQ(size.size(), 3u) << run.output;
    EXPECT_EQ(pngSize(cabinet), std::make_pair(std::stoi(size[1]), std::stoi(size[2])));
    const ToolRun first = runTool("editor " + std::string(ZUNA_VST2_LIBRARY) + " --page organ --settle 200"
                                  + " --screenshot " + organ);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(pngSize(organ), pngSize(cabinet));
    const ToolRun off = runTool("editor " + std::string(ZUNA_VST2_LIBRARY) + " --settle 0 --click -1,5");
    EXPECT_EQ(off.status, 2) << off.output;
    EXPECT_NE(off.output.find("the point -1,5 lies outside the editor's window"), std::string::npos) << off.output;
}
