#pragma once
// One VST 2 plug-in hosted by zuna-host the way a Linux VST 2 host drives it: the library
// loaded with dlopen, the effect made by VSTPluginMain with this host's callback, opened,
// given the rate and the block size and switched on. MIDI messages reach it as VST events at
// their sample offsets (controllers, program changes and bend too: a VST 2 plug-in takes them
// as MIDI), system-exclusive messages as system-exclusive events; the transport comes from
// the host's time information at each block. The library stays loaded until the process
// ends, as hosts keep it (its toolkit holds references into it).

#include "tools/zuna-host/MidiFile.h"

#include "platform/vst2/abi.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zunahost {

// What a shared object is: a VST 3 module (a bundle, or a library with GetPluginFactory), a
// VST 2 library (VSTPluginMain), or neither (with why).
enum class ModuleFormat { Vst3, Vst2, Unknown };
ModuleFormat moduleFormat(const std::string& path, std::string& why);

class Vst2Session {
public:
    // What the plug-in told its host, for the editor's --print-edits.
    struct Edit {
        int32_t opcode; // audioMasterBeginEdit, audioMasterAutomate or audioMasterEndEdit
        int32_t index;
        float value;
    };

    Vst2Session() = default;
    Vst2Session(const Vst2Session&) = delete;
    Vst2Session& operator=(const Vst2Session&) = delete;
    ~Vst2Session() { stop(); }

    // False with error() set when the library or the effect cannot be had. One session a
    // process: the host callback answers for the latest.
    bool start(const std::string& path, double sampleRate, int blockSize);
    void stop();

    using BlockSink = std::function<bool(const float* const* channels, int32_t frames)>;
    // As PluginSession: the frames a render lasts, and the render in blocks into sink.
    int64_t framesFor(const MidiSequence& sequence, double tailSeconds, int64_t audioFrames = 0) const;
    bool render(const MidiSequence& sequence, double tailSeconds, const BlockSink& sink,
                const std::vector<std::vector<float>>* audio = nullptr);
    // One block of frames with these events (sample offsets inside it) and the transport at
    // position (frames since the start) playing at tempo; inputs may be null for silence.
    void process(const std::vector<VstEvent*>& events, float** inputs, float** outputs, int32_t frames,
                 int64_t position, double tempo, double quarters, double barStart, int numerator, int denominator);

    // The plug-in's bank chunk, after "ZHV2" and its length; false when it gives none.
    bool saveState(std::vector<char>& out);
    bool loadState(const std::vector<char>& in);

    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f);
    // A text the dispatcher writes into a buffer of capacity characters.
    std::string text(int32_t opcode, int32_t index, std::size_t capacity);

    AEffect* effect() const { return m_effect; }
    const std::string& path() const { return m_path; }
    const std::string& error() const { return m_error; }
    double sampleRate() const { return m_sampleRate; }
    int blockSize() const { return m_blockSize; }
    // The size the editor asked its window to take (audioMasterSizeWindow), 0 when none.
    int requestedWidth() const { return m_requestedWidth; }
    int requestedHeight() const { return m_requestedHeight; }
    // The edits so far (the plug-in may report them from any thread).
    std::vector<Edit> edits() const;

    // The host callback's answer (public for the callback, which finds the session itself).
    intptr_t answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

private:
    bool fail(std::string message);

    void* m_library = nullptr;
    AEffect* m_effect = nullptr;
    bool m_open = false;
    bool m_on = false;
    std::string m_path;
    std::string m_error;
    double m_sampleRate = 44100.0;
    int m_blockSize = 512;
    VstTimeInfo m_time{};
    int m_requestedWidth = 0;
    int m_requestedHeight = 0;
    mutable std::mutex m_editLock;
    std::vector<Edit> m_edits;
};

} // namespace zunahost
