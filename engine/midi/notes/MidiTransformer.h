#pragma once
// Maps one kind of MIDI value (note pitch or velocity, pitch bend, aftertouch, a
// controller) through a curve of four points, with optional randomness and smoothing. The
// mapped value replaces the value in the event itself, is sent as another kind of event,
// or replaces or offsets the value of events of another kind. The last input is kept for a
// display.
//
// Threads: setParameter from any thread stores and marks; the audio thread derives its
// settings when it next handles an event or a block, and hands the display to the editor
// whole.

#include "engine/core/base/Random15.h"
#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/Z6MidiPart.h"
#include "engine/core/base/LatestValue.h"

namespace Vesk::Z6 {

class MidiTransformer : public DeclaredModule<MidiTransformer, Z6MidiPart> {
public:
    enum Parameter : int32_t { Input, Random, Smooth, Convert, Output, X0, Y0, X1, Y1, X2, Y2, X3, Y3, ParamCount };
    static constexpr int32_t kParameterCount = ParamCount;
    enum ConvertMode : int32_t { Off, On, Replace, Offset };
    enum Code : int32_t { NotePitch = 200, NoteVelocity = 201, PitchBend = 202, Aftertouch = 203 };
    static constexpr int32_t kValuesId = 14;
    static constexpr int32_t kTextId = 15;

    MidiTransformer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    const void* getData(int32_t id, int32_t* length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;
    void process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override;

    float currentValue() const { return m_current; }

private:
    // What the display shows: the last input and output, and the last event.
    struct Display {
        float values[2] = {};
        int32_t kind = -1;
        int32_t data1 = 0;
        int32_t data2 = 0;
        float bendValue = 0.5f; // 0..1
    };

    bool handleEvent(const uint8_t* bytes, int32_t offset, bool fromHost);
    // Sends the current value as an event of the code's kind.
    void sendOutput(int32_t code);
    // Writes value e into a copy of the event as the code's kind and passes it on.
    void rewrite(const uint8_t* bytes, int32_t code, float f, bool fromHost);
    void describeLastEvent(const Display& d);

    int32_t m_inputCode = NoteVelocity;
    int32_t m_outputCode = 1;
    int32_t m_mode = Off;
    float m_random = 0.0f;
    bool m_smoothing = false;
    float m_smoothStep = 1.0f;
    float m_x[4] = {0.0f, 0.3f, 0.7f, 1.0f};
    float m_y[4] = {0.0f, 0.3f, 0.7f, 1.0f};
    float m_target = 0.0f;
    float m_current = 0.0f;
    Display m_display; // the audio thread's
    Z6PitchEvent m_lastBend;
    LatestValue<Display> m_shown; // audio thread to editor
    // The editor's answers.
    float m_values[2] = {};
    char m_text[64] = {};
    Random15 m_generator{Random15::seedFor(0x4D545246u)}; // 'MTRF'; restarted at prepare
};

} // namespace Vesk::Z6
