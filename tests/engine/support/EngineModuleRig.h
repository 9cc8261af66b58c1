#pragma once
// EngineModuleRig: runs one module of the engine's library inside a real engine instance and
// patch, the way the plug-in does, for the library's tests.
//
// The patch holds three parts: "RigSource" (feeds the rig's input into the channel buffers,
// or leaves them silent with the input-silent flag), the module under test built by its
// registry type name, and "RigRecorder", which records the audio, the process flags and
// every MIDI event that reaches it. A MIDI processor (category 1) gets the recorder as its
// child part, so its output events are recorded too. The rig owns the stream information:
// sample rate, maximum block, tempo, bar length and the transport; it advances the song
// position by every block while playing and tells the instance about transport changes
// before the next block, as the host layer does. Its bar start is, as the plug-ins report
// it, where the host's bar grid begins (0 unless a test sets another through info()), not
// the start of the bar that holds the position: a count-in lies before it.
//
//   EngineModuleRig rig("Delay", {48000.0f});
//   rig.set("Feedback", 0.0f);
//   auto out = rig.process(impulse, impulse, 441);   // out.left, out.right, out.flags
//
// The constructor runs the module through a short stretch of silence so that the patch's
// fade-in of a new part is over before a test starts measuring; the position is then back
// at 0.

#include "engine/core/instance/Z6Instance.h"
#include "framework/StreamInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace enginetest {

class RigRecorder;
class RigSource;

struct RigSettings {
    float sampleRate = 48000.0f;
    int32_t maxBlock = 1536;
    double tempo = 120.0;
    double barLength = 4.0;
    bool playing = false;
    int32_t auxPairs = 0; // host output pairs after the main two, mapped to aux buses 1, 2, …
};

struct RecordedEvent {
    int64_t frame = 0;          // samples since the rig started measuring (block start + offset)
    std::vector<uint8_t> bytes; // as received (up to 48 bytes of an engine event, 3 of MIDI)
};

class EngineModuleRig {
public:
    struct Output {
        std::vector<float> left;
        std::vector<float> right;
        std::vector<uint32_t> flags;          // the flags after the module, one per block
        std::vector<std::vector<float>> host; // what reached the host's outputs: main pair, then aux pairs
    };

    explicit EngineModuleRig(const std::string& typeName, const RigSettings& settings = RigSettings());
    ~EngineModuleRig();
    EngineModuleRig(const EngineModuleRig&) = delete;
    EngineModuleRig& operator=(const EngineModuleRig&) = delete;

    // False when the type has no factory (the rig is then unusable).
    bool ok() const { return m_module != nullptr; }
    vqDSP* module() const { return m_module; }
    Vesk::Z6::Z6Patch* patch() const { return m_patch; }
    Vesk::Z6::Z6Instance& instance() { return *m_instance; }
    veskPlugin::vqStreamInfo& info() { return m_info; }
    int32_t category() const { return m_category; }

    // The module's parameter by name, as the host sets it; -1 / false for an unknown name.
    int32_t parameterIndex(const char* name) const;
    bool set(const char* name, float normalised);
    float get(const char* name) const;

    // Runs the input (two channels of one length) in blocks of block frames.
    Output process(const std::vector<float>& left, const std::vector<float>& right, int32_t block);
    // Runs frames of silence with the input-silent flag set.
    Output processSilence(int32_t frames, int32_t block);

    // Transport, applied before the next block with the flags a host would report.
    void setTempo(double bpm);
    void setBarLength(double quarterNotes);
    void setPlaying(bool playing);
    void setPosition(double quarterNotes); // a jump while playing
    double position() { return m_info.getPosition(); }

    // A MIDI message into the patch at the start of the next block.
    void midi(uint8_t status, uint8_t data1, uint8_t data2);
    const std::vector<RecordedEvent>& events() const;
    void clearEvents();
    int64_t framesProcessed() const { return m_frames; }

private:
    Output run(const std::vector<float>* left, const std::vector<float>* right, int32_t frames, int32_t block);
    void block(const float* left, const float* right, int32_t frames, Output& out);

    veskPlugin::vqStreamInfo m_info;
    std::unique_ptr<Vesk::Z6::Z6Instance> m_instance;
    Vesk::Z6::Z6Patch* m_patch = nullptr;
    vqDSP* m_module = nullptr;
    RigSource* m_source = nullptr;
    RigRecorder* m_recorder = nullptr;
    int32_t m_category = -1;
    uint32_t m_pendingTransport = 0;
    double m_pendingJump = 0.0;
    std::vector<std::vector<uint8_t>> m_pendingMidi;
    int64_t m_frames = 0;
};

// Registers the rig's own part types (done by the rig; open for other harnesses).
void registerRigParts();

} // namespace enginetest
