#pragma once
// The arpeggiator: plays the held notes one at a time (or all together) in a repeating
// pattern over one to four octaves, at a rate in note values of the host tempo. Switched
// off it passes everything through and keeps following the held notes, so that switching
// it on arpeggiates the chord already held.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives its
// settings when it next handles an event or a block. The step display is published as
// atomics for the editor.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6MidiPart.h"
#include "engine/midi/arp/ArpNoteList.h"

#include <atomic>

namespace Vesk::Z6 {

class Arpeggiator : public DeclaredModule<Arpeggiator, Z6MidiPart> {
public:
    enum Parameter : int32_t { Active, Rate, Latch, Retrig, Mode, Octaves, ParamCount };
    static constexpr int32_t kParameterCount = ParamCount;
    enum ModeKind : int32_t { Up, Down, UpAndDown, UpThenDown, PlayOrder, Random, Chord };
    enum State : int32_t { Idle, Running, Stopping };
    static constexpr int32_t kStepDataId = 17;

    Arpeggiator(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    State state() const { return m_state; }
    const ArpNoteList& notes() const { return m_notes; }
    double stepLength() const { return m_stepLength; }

private:
    void publishDisplay();
    void start();
    void step();
    void playKey(const ArpNoteList::Entry& entry, int32_t key);
    void passOn(const uint8_t* bytes, bool fromHost) { Z6MidiPart::handleMidiEvent(bytes, 0, fromHost); }
    void sendController(uint8_t number, uint8_t value);
    void handleEvent(const uint8_t* bytes, bool fromHost);
    void noteOnIn(const uint8_t* note, bool fromHost);
    void noteOffIn(const uint8_t* bytes, bool fromHost);
    void stopAtNextStep();

    ArpNoteList m_notes;
    bool m_active = true;
    double m_stepLength = 0.25;
    bool m_latch = false;
    int32_t m_retrigger = 1;
    int32_t m_mode = Up;
    int32_t m_octaves = 1;
    bool m_lastActive = true;
    bool m_lastLatch = false;
    bool m_pedalLatch = false;
    bool m_restartPending = false;
    State m_state = Idle;
    int32_t m_stepsPerCycle = 16;
    int32_t m_stepCounter = -1;
    int32_t m_position = 0;
    int32_t m_direction = 1;
    int32_t m_octave = 0;
    int32_t m_samplesToStep = 0;
    double m_fraction = 0.0;
    int32_t m_sounding[ArpNoteList::kCapacity] = {};
    int32_t m_soundingCount = 0;
    // Written by the audio thread, read by the editor.
    std::atomic<bool> m_stepFlag{false};
    std::atomic<bool> m_shownHolding{false};
    std::atomic<int32_t> m_shownStep{-1};
    // The editor's own.
    float m_stepLight = 0.0f;
    int32_t m_stepAnswer = -1;
    Random15 m_random{Random15::seedFor(0x41525047u)}; // 'ARPG'; restarted at prepare
};

} // namespace Vesk::Z6
