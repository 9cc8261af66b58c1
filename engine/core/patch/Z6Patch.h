#pragma once
// A patch: the unit of sound the engine instance runs. An ordered list of parts (modules
// built by type name) with mute, solo and bypass crossfades per part, the patch's own
// parameters (level, pan, output and sends, MIDI filter and ranges, tuning, two LFOs,
// Smart Knobs, keyswitches, meta texts), its controller assignments and its state text.
//
// Threads. The user-interface thread edits the part list, sets parameters and data and
// reads and writes the state text; the audio thread runs process, transportChanged and the
// MIDI operations; the idle path (user-interface thread) frees what the audio thread let
// go of. The part list is published lock-free: every edit builds a new array and
// publishes it as pending; the audio thread takes it over at the start of its next call
// and leaves the old one as retired, which the idle path frees. Only replacePart takes a
// lock, never the audio thread. The audio thread allocates, frees and locks nothing.
// Parameters are set on either thread (the audio thread through assignments), so what
// they derive is a relaxed atomic wherever the audio thread reads it; what the audio
// thread alone moves stays plain, and so do the settings prepare makes before processing
// starts. Work that belongs to the audio thread (telling the parts to quiet down, the
// LFO clocks) is handed over as a pending change and done at the start of its next block.

#include "engine/core/base/XmlTree.h"
#include "engine/core/instance/ContentService.h"
#include "engine/core/modules/HeldNotes.h"
#include "engine/core/dsp/Modulator.h"
#include "engine/core/patch/PartArray.h"
#include "engine/core/patch/PartRecord.h"
#include "engine/core/patch/PatchParameters.h"
#include "engine/core/patch/PatchSharedSettings.h"
#include "engine/core/modules/VoiceUser.h"
#include "engine/core/patch/Z6Assignment.h"
#include "engine/core/patch/Z6SendAndOutput.h"
#include "framework/FourCC.h"
#include "framework/vqDSP.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vesk::Z6 {

class Z6StreamManager;
class Z6VoiceManager;

// What a patch asks of the instance that holds it: the Smart Knob controllers of its
// default assignments and the keyswitch start notes of factory patches.
class Z6PatchOwner {
public:
    virtual ~Z6PatchOwner() = default;
    virtual int32_t smartKnobController(int32_t knob) = 0; // knob 0..5
    virtual int32_t keyswitchStartNote(bool drums) = 0;
};

// A key or velocity range with linear fades at both ends. Set with the patch's parameters
// on either thread, read by the audio thread: each bound is a value of its own.
struct RangeFade {
    RelaxedAtomic<int32_t> low{0};
    RelaxedAtomic<int32_t> high{127};
    RelaxedAtomic<float> fadeIn{1.0f}; // 1 / (fade steps + 1)
    RelaxedAtomic<float> fadeOut{1.0f};

    float gainAt(int32_t x) const;
};

// Data tags of the patch.
namespace PatchTag {
constexpr int32_t Chunk = vesk::fourCC("chnk");
constexpr int32_t ChunkAlt = vesk::fourCC("chna");
constexpr int32_t Parameters = vesk::fourCC("para");
constexpr int32_t LoadedContent = vesk::fourCC("Z6ls");
constexpr int32_t MissingContent = vesk::fourCC("Z6ms");
constexpr int32_t ReplacePath = vesk::fourCC("Z6sr");
constexpr int32_t RemovePath = vesk::fourCC("Z6sd");
constexpr int32_t SoloChanged = vesk::fourCC("Z6so");
constexpr int32_t PartTable = 128;
constexpr int32_t UiMidi = 129;
constexpr int32_t MidiCounter = 130;
constexpr int32_t MonoMeter = 131;
constexpr int32_t StereoMeter = 132;
constexpr int32_t HeldKeys = 133;
constexpr int32_t Voices = 134;
constexpr int32_t LastController = 135;
constexpr int32_t SoloActive = 136;
constexpr int32_t Attention = 137;
constexpr int32_t Keyswitches = 138;
} // namespace PatchTag

class Z6Patch : public vqDSP,
                public Z6PartHost {
public:
    // The services are the instance's and are not owned; any may be null in tests.
    Z6Patch(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo, Z6ContentService* content,
            Z6VoiceManager* voiceManager, Z6StreamManager* streamManager);
    ~Z6Patch() override;

    // ---- Module operations ---------------------------------------------------------
    bool prepare(veskPlugin::vqStreamInfo* info) override;
    void transportChanged(uint32_t flags, double offset) override;
    // Runs the parts in place on buffers (the instance's working channels) and mixes the
    // result into the output and send buses; the channels are silent again afterwards.
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;
    void setParameter(int32_t index, float value) override;
    // The slot value (before modulation) for 0..72, the stored value above.
    float getParameter(int32_t index) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    void onChildParameterChanged(vqDSP* child, int32_t index, float value) override;
    void idle() override;
    // bus: the MIDI bus of the message; the patch takes only its own.
    bool midiEvent(const uint8_t* bytes, int32_t bus, bool fromHost) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;

    // ---- What parts reach ----------------------------------------------------------
    void processPart(float** buffers, int32_t frames, uint32_t* flags, int32_t offset, PartEntry* entry) override;
    const bool* soloActiveFlag() override { return &m_soloActive; }
    PatchVoices* patchVoices() override { return &m_voices; }
    Z6StreamManager* streamManager() override { return m_streamManager; }
    // The instance's content service through which parts load files; null when there is none.
    Z6ContentService* contentService() const { return m_content; }

    // ---- Parts (user-interface thread) ----------------------------------------------
    int32_t getPartCount() const { return m_partCount.load(std::memory_order_acquire); }
    const char* getPartTypeName(int32_t index);
    const char* getPartName(int32_t index);
    // Copies the text; tells the observer (kind 131, the index). Null does nothing.
    void setPartName(int32_t index, const char* name);
    int32_t getPartChildCount(int32_t index);
    // Ignored when the group would reach past the last part.
    void setPartChildCount(int32_t index, int32_t count);
    vqDSP* getPartModule(int32_t index);
    int32_t findPart(const vqDSP* module);
    // The index of the part whose module is module; -1 when the patch holds none.
    int32_t indexOfModule(const vqDSP* module) { return findPart(module); }
    // The record of part index in the newest list (for editors), or null.
    const PartRecord* getPartRecord(int32_t index);
    // The part as a "Z6Part" text (all: every parameter); the caller frees it with
    // xmlFreeText. Null for a bad index.
    char* getPartState(int32_t index, int32_t* length, bool all);
    bool setPartState(int32_t index, const char* text, int32_t length, bool setName, bool setIds, bool withAssignments);
    bool applyPartState(int32_t index, const char* text, int32_t length, bool setIds);
    float getPartParameter(int32_t index, int32_t parameter);
    // Stores the value in the part's slot with its Relative modulation and hands the sum
    // to the module; 'mute' and 'solo' set the part's flags.
    bool setPartParameter(PartRecord* record, int32_t parameter, float value);
    void setPartParameterAt(int32_t index, int32_t parameter, float value);
    // Builds a part from a "Z6Part" text; flag: its assignments come in active even on
    // sources already in use.
    bool insertPart(int32_t position, const char* text, int32_t length, bool flag);
    // Builds a part from a "Z6Part" text in the place of part index. The text is checked
    // and the new part built before anything of the old one is touched, so a refused
    // text changes nothing.
    bool replacePart(int32_t index, const char* text, int32_t length, bool flag1, bool flag2);
    bool removePart(int32_t index);

    // ---- State text ------------------------------------------------------------------
    bool setState(const char* text, int32_t length, bool parametersOnly, bool skipAssignments);
    // The patch's state text, kept by the patch until the next call.
    const char* writeState(int32_t* length);
    // Why the last state text or part text was refused, or what it had to leave out.
    const std::string& lastMessage() const { return m_lastMessage; }

    // ---- Assignments -----------------------------------------------------------------
    Z6Assignment* assignments(int32_t kind, int32_t index);
    void addAssignment(int32_t kind, int32_t index, Z6Assignment* assignment);
    void applyAssignments(Z6Assignment* chain, float x);
    PartRecord* ownRecord() { return &m_ownRecord; }

    // ---- MIDI (audio thread) -----------------------------------------------------------
    bool playPartNote(const uint8_t* message, int32_t part);
    bool controllerInput(int32_t source, float value);
    bool selectKeyswitch(int32_t key, int32_t velocity);
    bool applyRpn(int32_t number, int32_t value);
    void sendPitchEvent();

    // ---- Observation -----------------------------------------------------------------
    const PatchSharedSettings& shared() const { return m_shared; }
    // The audio thread's clocks of LFO 1 and LFO 2, which the parts' voices run on. Once one
    // is handed out, the blocks keep the synced phases as well (a part takes its clock before
    // it is published, so it reads none older than its first block).
    ModulatorParams* lfoClock(int32_t lfo)
    {
        if (lfo != 0 && lfo != 1)
            return nullptr;
        m_lfoClockShared.store(true, std::memory_order_relaxed);
        return &m_lfoClock[lfo];
    }
    const Z6SendAndOutput& sendAndOutput() const { return m_sendAndOutput; }
    bool isMuted() const { return m_muted.load(std::memory_order_relaxed); }
    int32_t soundingParts() const { return m_soundingParts.load(std::memory_order_relaxed); }
    const RangeFade& keyRange() const { return m_keyRange; }
    const RangeFade& velocityRange() const { return m_velocityRange; }
    int32_t transposition() const { return m_transposition; }
    float pitchOffset() const { return m_pitchOffset; }
    int32_t midiChannel() const { return m_midiChannel; }
    int32_t midiBus() const { return m_midiBus; }
    int32_t auxMode() const { return m_auxMode; }
    float crossfadeStep() const { return m_crossfadeStep; }
    const HeldNotes& heldNotes() const { return m_heldNotes; }
    const char* controllerName(int32_t index) const;
    const char* knobName(int32_t knob) const;
    const char* keyswitchName(int32_t index) const;
    int32_t knobDisplayMode(int32_t knob) const { return knob >= 0 && knob < 6 ? m_knobDisplay[knob].get() : 1; }
    // Smart Knob display: the current value of what the knob's first assignment drives.
    bool formatKnobDestination(int32_t knob, char* text);

private:
    struct OwnedBlock {
        std::vector<uint8_t> bytes;
        bool set = false;
    };
    struct EditBase {
        PartArray* array = nullptr;
        bool pending = false;
    };

    // Part list publication.
    void takePendingParts();
    PartArray* newestArray() const;
    PartEntry* newestEntry(int32_t index) const;
    void freeRetired();
    EditBase beginEdit();
    void publish(PartArray* fresh);
    void endEdit(EditBase base, PartArray* fresh);
    void freeUnpublished(PartArray* array, PartArray* fresh);
    void retireAssignment(Z6Assignment* assignment, bool wholeChain);
    // A record with its module and slots for a registered type, or null.
    PartRecord* createPart(const char* type);
    // Applies a part element to a new part, prepares it and hands it the shared block.
    void finishPart(PartRecord* record, const XmlNode* element, bool flag, bool setIds);
    void createSlots(PartRecord* record);
    bool silenced(const PartRecord* record);
    // Whether a part runs its module and nothing else this block: no mute, solo or bypass
    // about it and none under way (processPart's plain case, asked without its call).
    bool playsPlainly(const PartRecord& record) const;
    float* const* dryChannels(int32_t depth) const;
    static float mixCrossfade(float** buffers, float* const* dry, int32_t dryCount, int32_t channels, int32_t frames,
                              int32_t offset, float share, float step);

    // Parameters.
    void applyParameter(int32_t index, float value);
    void updateMuted();
    void updateLevelGain();
    void updatePartGains();
    void updateTransposition();
    void updatePitchOffset();
    void updateLfoDepth(int lfo);
    void clearLfoClockValues();
    // The audio thread's: the clocks take over the LFO parameters that changed.
    void updateLfoClocks();
    void updateLfoSource(int lfo);
    void updatePanOffset();
    void setKnob(int32_t knob, float value);
    void setCurrentKeyswitch(float value);
    void countParameterChange();
    void countPitchChange();
    float modulated(const ParameterSlot& slot, float value, bool clamp) const;
    void setDestination(PartRecord* record, int32_t parameter, float value);
    void setThroughParent(int32_t index, float value);
    void makeDefaultAssignments();
    void removeAssignmentsTo(PartRecord* record);
    void linkRelative(Z6Assignment* assignment);
    void unlinkRelative(Z6Assignment* assignment);

    // Pending settings and MIDI.
    void applyPendingSettings();
    void drainUiQueue();
    void releaseHeldKeys();
    void dispatchNote(const uint8_t* event);
    void dispatchPlain(const uint8_t* message);
    void sendToParts(int32_t tag, const void* data, int32_t length);
    bool queueUiMidi(const uint8_t* bytes);
    uint8_t channelStatus(uint8_t status) const;

    // Meters.
    void meterChannel(const float* channel, int32_t frames, int32_t index);
    // meterChannel of the left and right channels (meters 0 and 1) in one pass. Inline in
    // the block's call (its only caller), as the few samples it reads cost less than a call.
    [[gnu::always_inline]] inline void meterPair(const float* left, const float* right, int32_t frames);
    static float meterReading(float peak);

    // State text.
    bool parseStrict(const char* text, int32_t length, XmlNode*& root, const char* what);
    // The Type of a "Z6Part" root (null when it has none), and its Name.
    static const char* findPartElement(const XmlNode* root, const char*& name);
    // A part's text parsed strictly (null when refused, noted), with the Type and Name of its
    // "Z6Part" root (findPartElement).
    XmlTreePtr parsePart(const char* text, int32_t length, const char*& type, const char*& name);
    // The new part a part's text asks for (createPart of its Type), its parsed text in tree
    // and its Name in name; null, noted, when the text is refused or names no module.
    PartRecord* createPartOfText(const char* text, int32_t length, XmlTreePtr& tree, const char*& name);
    // A part's text parsed for the record's part, with its Name in name; null, noted, when
    // it is refused or of another type.
    XmlTreePtr parsePartFor(const PartRecord* record, const char* text, int32_t length, const char*& name);
    // A part's value whose text its parameter's type, as it stands, does not write: another
    // setting read after it may change that type (a time shown as note lengths once its sync
    // is on), so it is read again once the part's other settings are in.
    struct LaterValue {
        int32_t index;
        const XmlNode* element;
    };
    // later: where a value the type does not take yet goes; null reads it as it stands.
    bool readParameterElement(PartRecord* record, const XmlNode* element, int32_t& lastIndex, vqDSP* module,
                              std::vector<LaterValue>* later = nullptr);
    bool readParameterValue(PartRecord* record, const XmlNode* element, int32_t index, vqDSP* module,
                            std::vector<LaterValue>* later);
    void readLaterValues(PartRecord* record, vqDSP* module, const std::vector<LaterValue>& later);
    void readAssignmentElement(const XmlNode* element, PartRecord* destination, bool loadInactive);
    void readSystemElement(const XmlNode* element);
    bool readNameElement(const XmlNode* element);
    void applyPartElement(const XmlNode* element, PartRecord* record, bool flag, bool setIds, bool withAssignments);
    void writePartParameters(PartRecord* record, XmlNode* node, bool all);
    void writeAssignments(PartRecord* record, XmlNode* node);
    void writeNameElements(XmlNode* root);
    void note(const std::string& message);

    // Services.
    Z6ContentService* m_content;
    Z6VoiceManager* m_voiceManager;
    Z6StreamManager* m_streamManager;

    // Solo state: the audio thread's, and prepare's. Parts keep the address of
    // m_soloActive (getData 136) and read it while they process.
    bool m_soloActive = false;
    bool m_soloSeen = false;

    // Part list.
    std::atomic<PartArray*> m_current{nullptr};
    std::atomic<PartArray*> m_pending{nullptr};
    std::atomic<PartArray*> m_retired{nullptr};
    PartArray* m_newest = nullptr; // the list last published (user-interface thread only)
    std::atomic<int32_t> m_partCount{0};
    std::mutex m_replaceMutex;

    PatchSharedSettings m_shared;

    // MIDI state. Filter from the parameters; the registered parameter is the audio thread's.
    RelaxedAtomic<int32_t> m_midiChannel{0}; // 0 omni, 1..16
    RelaxedAtomic<int32_t> m_midiBus{0};
    std::atomic<int32_t> m_midiEventCount{0};
    int32_t m_rpnNumber = 0x3FFF;
    int32_t m_rpnValue = 0;
    struct LastController {
        std::atomic<int32_t> source{-1};
        std::atomic<float> value{0.0f};
        std::atomic<int32_t> counter{0};
    } m_lastController;
    float m_bend = 0.0f;

    // User-interface MIDI ring: one producer (setData 129), the audio thread consuming.
    // A 33rd message before the drain overwrites the oldest.
    static constexpr uint32_t kUiQueueLength = 32;
    std::atomic<uint32_t> m_uiQueue[kUiQueueLength] = {};
    std::atomic<uint32_t> m_uiWrite{0};
    uint32_t m_uiRead = 0;

    // Changes the audio thread applies at its next block.
    std::atomic<bool> m_changed{true};
    std::atomic<int32_t> m_pitchChanges{1};
    int32_t m_pitchApplied = 0;
    std::atomic<int32_t> m_parameterChanges{1};
    int32_t m_parameterApplied = 0;
    std::atomic<bool> m_notesOffPending{false};
    std::atomic<bool> m_soundOffPending{false};
    std::atomic<bool> m_quietPending{false}; // Disabled turned on: 'Z6zz' to the parts

    HeldNotes m_heldNotes;
    AssignmentTables m_assignments;
    std::unique_ptr<std::string> m_controllerNames[AssignSource::kControllers];
    std::unique_ptr<std::string> m_knobNames[AssignSource::kKnobs];
    std::unique_ptr<std::string> m_keyswitchNames[AssignSource::kKeyswitches];
    // Whether a keyswitch has a name, for the audio thread, which must not touch the names.
    RelaxedAtomic<bool> m_keyswitchNamed[AssignSource::kKeyswitches] = {};
    RelaxedAtomic<int32_t> m_knobDisplay[6] = {1, 1, 1, 1, 1, 1};

    RelaxedAtomic<uint8_t> m_sendAllCCsToParts{0};
    RelaxedAtomic<int32_t> m_keyswitchStartNote{24};
    RelaxedAtomic<uint8_t> m_keyswitchMidiEnable{1};
    uint8_t m_applyKnobAssignments = 0; // construction and prepare only
    RelaxedAtomic<int32_t> m_currentKeyswitch{-1};

    std::atomic<bool> m_muted{false};
    RelaxedAtomic<uint8_t> m_midiDisabled{0};

    Z6SendAndOutput m_sendAndOutput;

    std::atomic<float> m_peaks[3] = {};

    RelaxedAtomic<float> m_pitchOffset{0.0f};
    RelaxedAtomic<uint8_t> m_bendUp{2};
    RelaxedAtomic<uint8_t> m_bendDown{2};
    RelaxedAtomic<int32_t> m_transposition{0};
    RangeFade m_keyRange;
    RangeFade m_velocityRange;

    // The LFOs' shapes (setData and getData, user-interface thread), and the audio
    // thread's clocks that run the LFOs: at the start of a block the clocks take over the
    // LFO parameters that changed, and they follow the tempo themselves.
    ModulatorParams m_lfo[2];
    static constexpr int32_t kLfoClockKinds = PatchParam::Mod1Source - PatchParam::Mod1On;
    ModulatorParams m_lfoClock[2];
    float m_lfoApplied[2][kLfoClockKinds] = {}; // the values the clocks run with
    uint8_t m_shapeBlock[2][8 + 8 * ModulatorParams::kMaxPoints] = {};
    double m_lfoIncrement[2] = {};
    // Whether any clock was handed out: until then nothing reads the synced phases, which
    // depend on the block's position alone, so the blocks leave them (and the position) be.
    std::atomic<bool> m_lfoClockShared{false};

    OwnedBlock m_blocks[11]; // data ids 101..111

    PatchVoices m_voices;

    RelaxedAtomic<int32_t> m_auxMode{0};
    RelaxedAtomic<float> m_auxSendTarget{1.0f};
    float m_auxSendCurrent = 1.0f; // the audio thread's
    RelaxedAtomic<uint8_t> m_soloSafeParameter{0};
    RelaxedAtomic<uint8_t> m_soloSafe{0};
    RelaxedAtomic<uint8_t> m_bypassAllFx{0};
    bool m_bypassThisBlock = false;
    std::atomic<bool> m_resetNeeded{false};
    // Counts the changes of anything that decides whether a part plays plainly and that the
    // audio thread does not change itself (a part's mute or solo, prepare, the idle path's
    // reset); the increment releases the change.
    std::atomic<uint32_t> m_partStateChanges{0};
    // The audio thread's: the list whose every part played plainly at m_plainChanges, none of
    // them a MIDI group or processor (whose children may raise the solo during the walk).
    // While both hold and neither solo nor the effects' bypass is on, its parts play plainly
    // without being asked one by one; any walk that was not all plain clears it.
    PartArray* m_plainArray = nullptr;
    uint32_t m_plainChanges = 0;
    // The modules of m_plainArray's walk, in its order (-1: more than the room here, walked
    // through the entries instead). Records keep their module while their list is current.
    static constexpr int32_t kPlainModules = 16;
    vqDSP* m_plainModules[kPlainModules] = {};
    int32_t m_plainModuleCount = -1;
    std::atomic<int32_t> m_soundingParts{0};
    int32_t m_soundingCount = 0;              // this block's, counted on the audio thread
    float m_crossfadeStep = 32.0f / 44100.0f; // prepare's
    // Dry copies for crossfades, one set per nesting level of part groups (level 0 is the
    // stream manager's when there is one).
    static constexpr int32_t kDryLevels = 4;
    std::unique_ptr<float[]> m_dryStorage;
    float* m_dry[kDryLevels][8] = {};
    int32_t m_dryCapacity = 0;
    int32_t m_processDepth = 0;

    PartRecord m_ownRecord;
    vqParameterInfo m_info[PatchParam::Count];
    std::unique_ptr<vqParameterTypeMacroKnobDisplay> m_knobTypes[6];

    char* m_stateText = nullptr;
    std::string m_lastMessage;
    // Assignments unlinked before any part list existed; the next list takes them.
    std::vector<Z6Assignment*> m_orphans;
    int32_t m_answer[AssignSource::kKeyswitches] = {};
    float m_meters[2] = {};
};

} // namespace Vesk::Z6
