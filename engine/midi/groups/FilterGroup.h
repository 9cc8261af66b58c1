#pragma once
// A group of child parts with its own MIDI filter, pitch settings and mixer strip. Three
// conditions decide which notes reach the children and at what level. Instead of passing
// note-ons it can play notes of its own when a key is released ("Note Off", "Key Up"), for
// release sounds, or play every held key again when condition A becomes true; such notes
// lose velocity and level the longer the key was held. It transposes and fine-tunes what it
// passes and mixes the children's audio into the patch through its own level, pan, output
// bus and sends. It can take over a patch's settings (import).
//
// Threads: setParameter from any thread stores and marks (the strip's own setters are
// atomic and apply at once); the audio thread derives the rest when it next handles an event
// or a block. The conditions' displays reach the editor as atomics.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/HeldNotes.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/Z6MidiPart.h"
#include "engine/core/patch/Z6SendAndOutput.h"
#include "engine/midi/groups/FilterConditions.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Vesk::Z6 {

class FilterGroup : public DeclaredModule<FilterGroup, Z6MidiPart> {
public:
    enum Parameter : int32_t {
        Filtering = 0,
        Condition1 = 1, // then RangeLow, RangeHigh, FadeLow, FadeHigh, Active, CustomCC; 7 per condition
        SendNoteOn = 22,
        NoteOnVelocity,
        HoldTimeToLevel,
        HoldTimeToVelocity,
        HoldTimeKeytrack,
        Octave,
        Transpose,
        FineTune,
        BendRangeUp,
        BendRangeDown,
        Level,
        Pan,
        OutputBus,
        Send1On,
        ParamCount = 47
    };
    static constexpr int32_t kParameterCount = ParamCount;
    enum ConditionField : int32_t { Type, RangeLow, RangeHigh, FadeLow, FadeHigh, Active, CustomCC, FieldCount };
    static constexpr int32_t kDisplayId = 48;
    static constexpr int32_t kImportId = 49;
    static constexpr int32_t kChannels = 8;
    static constexpr int32_t kTableSize = 128;

    static constexpr int32_t parameterOf(int32_t condition, int32_t field)
    {
        return Condition1 + 7 * condition + field;
    }

    // One held note: key, velocity, hold time, the conditions' product at note-on and the
    // engine note-on that started it (first byte 0 when it came as raw MIDI).
    struct HeldEntry {
        uint8_t key = 0;
        uint8_t velocity = 0;
        float holdTime = 0.0f;
        float gain = 1.0f;
        uint8_t note[32] = {};
    };

    FilterGroup(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    void setParameter(int32_t index, float value) override;
    const vqParameterInfo* getParameterInfo(int32_t index) override;
    bool prepare(veskPlugin::vqStreamInfo* info) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    const FilterCondition& condition(int32_t i) const { return m_conditions[i]; }
    int32_t heldCount() const { return m_heldCount; }
    const HeldEntry& held(int32_t i) const { return m_held[i]; }
    int32_t transposition() const { return m_transposition; }

private:
    void publishDisplays();
    bool handleEvent(const uint8_t* bytes, bool fromHost);
    void applyCondition(int32_t condition, int32_t field, float value);
    void markController(int32_t type);
    void updateSpeedFlag();
    void passOn(const uint8_t* bytes, bool fromHost);
    void trackNotes(const uint8_t* bytes, float product);
    void addHeldNote(uint8_t key, uint8_t velocity, float gain, const uint8_t* note);
    int32_t findHeld(uint8_t key) const;
    int32_t makeTriggerNote(const ClassifiedEvent& event, int32_t index);
    void makeHeldNote(int32_t index);
    void decayForHold(uint8_t key, bool lookUp, uint8_t releaseVelocity, uint8_t& velocity, float& gain);
    ConditionContext context();
    void evaluateAll(const ClassifiedEvent& event, float& product);
    void applyImport();
    void modifyBend(uint8_t* bend) const;
    void sendOutputNote();

    FilterCondition m_conditions[3];
    vqParameterInfo m_rangeRecords[6]; // per-instance records of the range ends
    bool m_filtering = false;
    int32_t m_triggerMode = TriggerMode::NoteOn;
    int32_t m_velocitySource = 0;
    float m_levelDecay = 100.0f;
    float m_velocityDecay = 100.0f;
    int32_t m_transposition = 0;
    float m_fineTune = 0.0f;
    int32_t m_bendUp = 0;
    int32_t m_bendDown = 0;
    uint8_t m_storedBend[12] = {};
    bool m_resendBend = false;
    bool m_resendController[3] = {}; // controllers 1, 64, 67
    uint8_t m_lastControllers[3] = {};
    bool m_outputIsPatch = true;
    HeldEntry m_held[kTableSize];
    int32_t m_heldCount = 0;
    HeldEntry m_lastReleased;
    int32_t m_previousKey = -1;
    double m_keyTimes[128];
    uint8_t m_speedKey = 0;
    int32_t m_speedMask = 0;
    bool m_speedTiming = false;
    bool m_speedInUse = false;
    HeldNotes m_heldKeys;
    HeldNotes m_sustainedReleases;
    bool m_sustainDown = false;
    int32_t m_knobCount = 0;
    int32_t m_keyswitch = 0;
    float m_previousGainA = 0.0f;
    Z6NoteEvent m_outputNote;
    const PatchSharedSettings* m_shared = nullptr;
    Z6SendAndOutput m_output;
    uint8_t m_outputActive = 0;
    std::vector<std::vector<float>> m_channelStore;
    float* m_channels[kChannels] = {};
    int32_t m_capacity = 0;
    float m_secondsPerSample = 1.0f / 44100.0f;
    float m_import[29] = {};
    bool m_importPending = false;
    std::atomic<float> m_shownDisplays[3] = {-1.0f, -1.0f, -1.0f}; // audio thread to editor
    float m_displays[3] = {-1.0f, -1.0f, -1.0f};                   // the editor's answer
    Random15 m_random{Random15::seedFor(0x46475250u)};             // 'FGRP'; restarted at prepare
};

} // namespace Vesk::Z6
