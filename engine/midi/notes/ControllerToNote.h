#pragma once
// Plays notes when a pedal or a chosen controller goes down or up: sustain, sostenuto, soft
// and one user controller each have a "down" and an "up" note (for pedal noise samples in
// the instrument below); a button plays the user notes by hand. A continuous pedal that
// moves fast plays louder. The controller messages always pass on.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives its
// settings when it next handles an event or a block.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6MidiPart.h"

namespace Vesk::Z6 {

class ControllerToNote : public DeclaredModule<ControllerToNote, Z6MidiPart> {
public:
    enum Parameter : int32_t {
        SusDown,
        SusUp,
        SostDown,
        SostUp,
        SoftDown,
        SoftUp,
        UserCC,
        UserDown,
        UserUp,
        UserTrigger,
        ParamCount
    };
    static constexpr int32_t kParameterCount = ParamCount;

    ControllerToNote(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

private:
    enum Source : int32_t { Sustain, Sostenuto, Soft, User, SourceCount };

    void playNote(int32_t key, int32_t velocity, bool up);
    void endNote(int32_t key);

    int32_t m_steps[ParamCount] = {};
    int32_t m_lastValue[SourceCount] = {};
    int32_t m_lastTime[SourceCount] = {};
    int32_t m_sampleCounter = 0;
    int32_t m_lastTrigger = 0;
    bool m_settingsChanged = false;
};

} // namespace Vesk::Z6
