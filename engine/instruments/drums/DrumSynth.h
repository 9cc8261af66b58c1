#pragma once
// The drum synthesizer ("DrumSynth"): one module plays one drum sound, an instrument and a
// model of it, built from up to ten components (two kicks, two kettles, two noise
// generators, three sample players, metal partials). A model is a kit file of component
// values and a macro file that maps eight macro knobs onto them; only the first sixteen
// parameters are public. Hits whose sound does not depend on the note are recorded once
// into a ten-second hit cache and replayed; a recording that a new note or a note-off
// interrupts is finished by a hidden tail voice on the idle path.
//
// Threads: MIDI and process on the audio thread. setParameter from any thread stores and
// marks; the audio thread runs the laws at its next event or block. Kit loads and the tail voice
// run in idle (the UI thread); the noise content loads on the thread that sends its folder.
// The tail voice and the cache change hands through one atomic state; kit macro tables
// through a triple buffer; nothing takes a lock.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/modules/PresetPathBlock.h"
#include "engine/core/modules/VoiceInstrument.h"
#include "engine/instruments/drums/DrumKitFiles.h"
#include "engine/instruments/drums/DrumSynthParameters.h"
#include "engine/instruments/drums/DrumVoice.h"
#include "engine/core/base/LatestValue.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Vesk::Z6 {

class content;
class Z6ContentItem;

class DrumSynth : public DeclaredModule<DrumSynth, VoiceInstrument> {
public:
    static constexpr int32_t kParameterCount = Drums::kDrumParameters;
    static constexpr int32_t kPublicCount = 16;
    static constexpr int32_t kKitChangedId = 282;
    static constexpr int32_t kContentRootId = 283;
    static constexpr int32_t kNameId = 1030;
    static constexpr int32_t kPathId = 1031;
    static constexpr int32_t kMacroNameId = 1040;
    static constexpr int32_t kPitchTextId = 1050;
    static constexpr int32_t kChunkBytes = presetPath::kBytes;
    static constexpr int32_t kChunkMarker = presetPath::kMarker;
    static constexpr int32_t kLiveVoices = 3; // two sounding plus one being cut
    static constexpr int32_t kTailBlocks = 8;
    static constexpr int32_t kTailFrames = 256;

    DrumSynth(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    ~DrumSynth() override;
    // The declarations stand at the top of DrumSynth.cpp.
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // Counts the order of Instrument and Model, notes the kettles' range and a pitch change
    // for the editor, then stores and marks.
    void setParameter(int32_t index, float value) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool waitsForContent() override { return !noiseContentLoaded(); }
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    void idle() override;
    void releaseVoice(Z6Voice* voice, float* handover) override;
    void releaseAllVoices() override;

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

    // For tests and the editor: what the module holds now.
    bool cacheValid() const { return m_cacheValid; }
    bool tailRunning() const { return m_tailState.load(std::memory_order_acquire) != TailFree; }
    int32_t cacheLength() const { return m_cacheLength.load(std::memory_order_acquire); }
    bool noiseContentLoaded() const { return m_contentLoaded.load(std::memory_order_acquire); }
    int32_t activeVoices() const { return voiceCount(); }
    // Loads the current model's kit at once (the idle path does it after a model change).
    void loadKit();
    // Applies the marked parameter changes now (the audio thread does it at every block).
    void takePending();

    struct MacroEntry {
        int32_t target;
        float minimum, maximum;
        int32_t curve;
    };
    struct Macro {
        int32_t count = 0;
        MacroEntry entries[Drums::kMacroEntries] = {};
    };
    struct MacroTable {
        Macro macros[Drums::kMacroCount];
    };
    const MacroTable& macroTable() const { return m_macros.front(); }

private:
    struct Record;
    enum TailState : int { TailFree = 0, TailHanded, TailRendering };

    // The law of "Instrument": a new instrument starts at its first model unless the
    // caller chose a model after it.
    void applyInstrument(float x);
    void applyMacro(int32_t macro, float value);
    void noteOn(int32_t key, float fine, int32_t velocity, float eventGain);
    void noteOff(int32_t key);
    void cutAll();
    Drums::DrumVoice* takeSlot(int32_t& slot);
    void startVoice(int mode, int32_t key, int32_t velocity, float eventGain, float ratio);
    bool loadNoiseContent();
    void releaseContent();
    void updatePitchText();
    float parameter(int32_t index) { return unitValue(getParameter(index)); }
    bool tailRuns() const { return m_tailState.load(std::memory_order_acquire) != TailFree; }
    void stopTail();

    // The order in which "Instrument" and "Model" were last set, counted where they arrive:
    // both are taken at the next block, where an instrument change starts at the first
    // model unless the caller chose a model after it.
    std::atomic<uint32_t> m_setOrder{0}, m_instrumentSetAt{0}, m_modelSetAt{0};
    Drums::DrumSettings m_settings;
    Drums::DrumVoice m_slots[kLiveVoices];
    bool m_slotUsed[kLiveVoices] = {};
    Drums::DrumVoice m_tail;
    std::atomic<int> m_tailState{TailFree};
    Random15 m_rng{Random15::seedFor(9115)};
    Random15 m_tailRng{Random15::seedFor(9116)};

    // Hit cache.
    std::vector<float> m_cacheLeft, m_cacheRight;
    int32_t m_cacheSize = 0;
    std::atomic<int32_t> m_cacheLength{0};
    bool m_cacheValid = false, m_recording = false, m_recorderIsLive = true, m_needsNewRecording = true;
    float m_lastPitch = -1.0f; // semitones from key 48 of the last hit
    int32_t m_glideNote = -1;
    std::vector<float> m_scratch;

    // Derived on the audio thread.
    float m_moduleGain = 0.98f, m_velocitySensitivity = 1.0f, m_velo2Amount = 0.0f;
    int32_t m_velo2Target = 0;
    bool m_oneshot = true, m_glideOn = true;
    float m_glide = 1.0f;
    std::atomic<int32_t> m_instrument{-1};
    int32_t m_model = -1;
    bool m_instrumentChanging = false;
    std::atomic<bool> m_kitLoadRequested{false}, m_kitChanged{false}, m_restoring{false};
    std::atomic<bool> m_pitchTextChanged{false}, m_pitchTextDirty{false};
    std::atomic<int32_t> m_pitchParameter{0};
    std::atomic<bool> m_kettleRange10[2] = {};
    LatestValue<MacroTable> m_macros;

    // UI side.
    std::string m_root;
    std::string m_pitchText;
    char m_macroNames[Drums::kMacroCount][Drums::kMacroNameCapacity] = {};
    std::string m_name = "Default", m_path = "Default";
    char m_nameBuffer[512] = {};
    uint8_t m_chunk[kChunkBytes] = {};
    uint8_t m_kitChangedAnswer = 0;

    // Noise content.
    content* m_manager = nullptr;
    std::vector<Z6ContentItem*> m_items;
    Drums::DrumNoiseContent m_content;
    std::atomic<bool> m_contentLoaded{false};
};

} // namespace Vesk::Z6
