#pragma once
// What zuna-host renders through, whatever it is (a library module in a patch, an insert
// effect of the organ chain): the settings of a render, one render target, and the block loop
// that every target runs, each block cut at the next MIDI message.

#include "tools/zuna-host/MidiCapture.h"
#include "tools/zuna-host/MidiFile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zunahost {

// A parameter given on the command line: by name, with a display text the parameter's
// own parser reads, or with a normalised value.
struct ParameterSetting {
    std::string name;
    std::string text;
    bool normalised = false;
};

struct ModuleRenderSettings {
    double sampleRate = 44100.0;
    int blockSize = 512;
    double tailSeconds = 1.0;
    // The transport's tempo; 0: the MIDI file's first tempo, else 120.
    double tempo = 0.0;
    // The render lasts at least this many bars of the transport (0: the inputs' length).
    double bars = 0.0;
    // Data blocks the module is given after it is made (id, bytes), as an editor would (a
    // content folder, a map path, a pattern block). A text block carries its ending zero.
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> dataBlocks;
    std::vector<ParameterSetting> parameters;
    // The instrument that plays what a MIDI module sends on; empty: none.
    std::string instrument = "FMSynth";
    // Catch what a MIDI module sends on (see Renderer::midiOut).
    bool captureMidi = false;
};

// Receives each rendered block (two channels of n frames); false stops the render.
using BlockSink = std::function<bool(const float* const* channels, int32_t n)>;
using Audio = std::vector<std::vector<float>>;

// Frames a render of this input lasts: the longest of the audio, the MIDI file and the bars
// asked for, plus the tail.
uint64_t moduleRenderFrames(const MidiSequence* midi, const Audio* audio, const ModuleRenderSettings& settings);

// The transport's tempo for these settings and this input.
double renderTempo(const MidiSequence* midi, const ModuleRenderSettings& settings);

// Quarter notes to a bar: the MIDI file's time signature, else 4/4.
double barQuarters(const MidiSequence* midi);

// Runs a render of moduleRenderFrames() frames in blocks of at most the block size, each cut
// at the next MIDI message so that every message lands on its sample: before a block, the
// messages due by its start go to message with that frame (a target moves its song position
// there before it hands the message on, as the plug-in's frame does); block gets the block's
// first frame, its length and the input's two channels for it (silence past the input's end;
// the block may write into them) and answers false to stop the render, which then answers
// false.
using MessageStep = std::function<void(const MidiMessage& message, uint64_t frame)>;
using BlockStep = std::function<bool(uint64_t start, int32_t n, float* left, float* right)>;
bool runBlocks(const MidiSequence* midi, const Audio* audio, const ModuleRenderSettings& settings,
               const MessageStep& message, const BlockStep& block);

// One render target, built and set up before anything is rendered.
class Renderer {
public:
    virtual ~Renderer() = default;
    // Renders moduleRenderFrames() frames block by block into sink: audio (one or two
    // channels at the render rate) reaches the target's input, MIDI its MIDI input at its
    // times with the transport playing. False with error set when the sink refuses a block.
    virtual bool render(const MidiSequence* midi, const Audio* audio, const BlockSink& sink, std::string& error) = 0;
    // The parameter settings as they took effect, one line each ("Feedback = 70 % (0.7000)").
    const std::vector<std::string>& appliedSettings() const { return m_applied; }
    // What the settings did otherwise than asked (a value clamped to its range), one line each.
    const std::vector<std::string>& warnings() const { return m_warnings; }
    // What the module sent on, when the settings asked for it.
    virtual const std::vector<CapturedMessage>* midiOut() const { return nullptr; }
    // A name for messages and the MIDI file's track.
    const std::string& name() const { return m_name; }
    // A line saying what else the render runs (the instrument below a MIDI module), or empty.
    const std::string& chainNote() const { return m_chainNote; }

protected:
    std::vector<std::string> m_applied;
    std::vector<std::string> m_warnings;
    std::string m_name;
    std::string m_chainNote;
};

} // namespace zunahost
