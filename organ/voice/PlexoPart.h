#pragma once
// The organ part: the engine module that plays the organ, first part of the organ's fixed
// patch. It presents 35 host-visible parameters (performance settings, nine drawbars,
// tonewheel set, percussion, key click, two scanner settings) and 2 hidden ones, maps them
// onto writes into the older multitimbral engine it owns, turns the patch's note, bend and
// controller events into MIDI for that engine, renders the engine's output into the
// patch's stereo buffers and removes DC from the result.
//
// Threads: process and MIDI on the audio thread; idle (the part's idle work: the engine's
// releases, the bank store's memory pass, program and effect loading), getParameterInfo and
// getData on the UI thread. Parameter writes come from either: each is stored and notified
// at once and reaches the engine before the next MIDI event or block, both on the audio
// thread, so the engine is only ever touched by the thread that renders. Loading a program
// reads a bank file, so a program chosen by a write is read on the idle path and applied by
// the block after that.

#include "organ/voice/OrganPartEngine.h"
#include "organ/voice/StereoDcBlock.h"
#include "framework/ParameterType.h"
#include "framework/vqDSP.h"
#include "organ/voice/VQVorta.h"

#include <atomic>
#include <cstdint>
#include <memory>

class IVortaContent;

namespace vorta {

constexpr int32_t kPlexoParameterCount = 37;
constexpr int32_t kPlexoPublicCount = 35;

namespace Plexo {
enum : int32_t {
    Knob1 = 0, // ..Knob6 = 5
    Level = 6,
    Pan = 7,
    Transpose = 8,
    FineTune = 9,
    MwWave = 10,
    MwRate = 11,
    MwDest = 12,
    MwDepth = 13,
    AtDest = 14,
    AtDepth = 15,
    Drawbar1 = 16, // ..Drawbar9 = 24
    Tonewheels = 25,
    PercSwitch = 26,
    PercLevel = 27,
    PercDecay = 28,
    PercHarmonic = 29,
    KeyClick = 30,
    KeyClickLength = 31,
    KeyClickOff = 32,
    ScannerGrit = 33,
    ScannerAmpMod = 34,
    Category = 35,
    Program = 36,
};
}

// A value type that shows a text composed elsewhere, whatever the value. Each organ part
// keeps its own, so instances never write each other's texts.
class vqParameterTypeLiveText : public vqParameterType {
public:
    static constexpr int32_t kCapacity = 32;
    vqParameterTypeLiveText() : vqParameterType(nullptr, nullptr, 0, 0, 1) {}
    void formatValue(char* text, float value) const override;
    void setText(const char* text);

private:
    char m_text[kCapacity] = {};
};

} // namespace vorta

// The registry's factory of "PlexoPart": an organ part over a new bank store.
vqDSP* createPlexoPart(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

class PlexoPart : public vqDSP,
                  public organ::IOrganPartEngine {
public:
    // Takes the bank store; the engine is built over it.
    PlexoPart(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo, std::unique_ptr<IVortaContent> store);
    // Deletes the engine, then the bank store.
    ~PlexoPart() override;

    // The parameter write, from any thread: stores the value (limited to 0..1) and notifies;
    // the engine takes it before the next MIDI event or block, on the audio thread.
    void setParameter(int32_t index, float value) override;
    // The record of index with its live fields brought up to date: knob defaults and
    // labels, the wheel rate text, the depth units, the program name.
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    // 0..5 the knob labels, 36 the program name, 38 the program's second text, 39 the
    // program load count (4 bytes); null and length 0 otherwise.
    const void* getData(int32_t id, int32_t* length) override;
    // PartTag::StopAndClear, on the audio thread while the organ is silent: the insert
    // effects and the DC blocker start again from rest.
    bool setData(int32_t id, const void* data, int32_t length) override;

    bool midiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    // The engine message (status, data 1, data 2, 0) for a patch event, or false for events
    // that reach the engine otherwise (data entry, RPN selection, tuning) or not at all. A
    // pitch event's bend is scaled for the engine's range code of its direction (below).
    static bool engineMessage(const uint8_t* bytes, uint8_t message[4]);
    // The engine's bend range code for a range in semitones: 0..12 as they are; wider ranges
    // (24 at most) take code 15, 24 semitones, with the bend scaled by range / 24.
    static int32_t bendRangeCode(int32_t semitones);
    static float engineBend(float bend, int32_t upSemitones, int32_t downSemitones);
    // The scale/octave tuning message (F0 7F dd 08 08|09 ...), read no further than its
    // first status byte.
    void handleTuningSysEx(const uint8_t* message);

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void transportChanged(uint32_t flags, double offset) override;
    void process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset) override;
    // The part's idle work: the engine's release queue and deferred builds, a requested
    // program, the bank store's memory pass, then the observer's idle.
    void idle() override;

    // Loads program of a patch bank of category into the engine now (reads the bank): only
    // off the audio thread. No such program leaves the engine as it is.
    void loadProgram(int32_t category, int32_t program);
    // Writes the coded destination of step to id 180 (aftertouch) or 175 (wheel) of every
    // part of the engine.
    void applyModulationDestination(bool aftertouch, int32_t step);

    // IOrganPartEngine
    bool loadBankContainer() override;
    bool bankListingEnabled() override;
    void writeBankListing(std::FILE* file) override;
    void setEngineParameter(int32_t part, int32_t id, float value) override;
    void setActiveParts(int32_t count) override;

    VQVorta& engine() { return *m_engine; }
    IVortaContent& bankStore() { return *m_bankStore; }
    int32_t programLoadCount() const { return m_programLoadCount.load(std::memory_order_relaxed); }
    const float* tuningCents() const { return m_tuningCents; }
    float dcState(int32_t channel) const { return m_dcState[channel]; }
    float dcCoefficient() const { return m_dcCoefficient; }

private:
    void applyPendingWrites();
    void applyToEngine(int32_t index, float value);
    void sendToEngine(uint8_t status, uint8_t data1, uint8_t data2);
    // The patch's bend ranges (its pitch event's bytes 1 and 2) into globals 73 and 74.
    void applyBendRanges(int32_t upSemitones, int32_t downSemitones);
    void applyProgram(uint8_t* record, int32_t length, VQVorta::PatchSnapshots* snapshots);
    void renderBlock(VQVorta& e, float** outputs, int32_t count, double position, int32_t offset, bool* sounded);
    // The blocker's coefficient and state where the engine's master mix finds them.
    void setOutputFinishBlocker();

    float m_tuningCents[12] = {};
    std::unique_ptr<IVortaContent> m_bankStore;
    char m_text[128] = {};
    float m_dcState[2] = {};
    float m_dcCoefficient = 250.0f / 44100.0f;
    // The processor's fastest form, chosen once: the audio thread only calls it.
    vorta::StereoDcBlockKernel m_dcKernel = vorta::stereoDcBlockBest();
    int32_t m_program = 0;
    int32_t m_category = 0;
    std::unique_ptr<VQVorta> m_engine;
    std::atomic<int32_t> m_programLoadCount{0};
    int32_t m_loadCountAnswer = 0; // getData's copy
    int32_t m_rpnNumber = 0x3FFF;
    uint8_t m_lastExpression = 127;
    // The current program's knob values (the audio thread's hand-over to the descriptors)
    // and texts (read on the idle path, where the program's record is read).
    std::atomic<float> m_knobValue[6] = {0.6f, 0.5f, 0.35f, 0.32f, 0.5f, 0.3f};
    VQVorta::PatchTexts m_texts;
    int32_t m_maxBlock = 1536;
    bool m_streamReady = false; // the engine renders only once its buffers are sized

    // The instance's own copy of the parameter table, whose live fields getParameterInfo
    // rewrites, and the texts they point to.
    vqParameterInfo m_records[vorta::kPlexoParameterCount];
    char m_displayNames[7][32] = {};
    vorta::vqParameterTypeLiveText m_rateText;

    // Program chosen on the audio thread: (category << 8) | program, -1 none. The idle path
    // reads the record and copies its snapshots into m_prepared, then sets m_preparedReady;
    // the next block applies it and clears the flag.
    struct PreparedProgram {
        uint8_t* record = nullptr;
        int32_t length = 0;
        VQVorta::PatchSnapshots snapshots;
    };
    std::atomic<int32_t> m_programRequest{-1};
    // Parameters stored but not yet taken over by the engine, one bit each.
    std::atomic<uint64_t> m_pendingWrites{0};
    PreparedProgram m_prepared;
    std::atomic<bool> m_preparedReady{false};
};
