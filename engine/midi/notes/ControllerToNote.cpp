/*
 * Watches four controllers for crossings of the middle of their range and turns each crossing into
 * a note sent on through the base class. handleMidiEvent ends the note of the opposite direction,
 * plays the new one and then forwards the controller. process keeps the sample counter that pedal
 * speed is measured with, acts on the button and silences what sounds after a settings change.
 * Both first apply pending parameters, so m_steps is current when notes are chosen.
 */
#include "engine/midi/notes/ControllerToNote.h"

#include "engine/core/modules/NoteEvent.h"
#include "framework/FourCC.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstdlib>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeNote kNote("%s%d", "", -1, 128, 12); // step -1 shows "-": no note
const vqParameterTypeInt kController("%d", "", 1, 118, 10);
const vqParameterTypeOnOff kOnOff;

constexpr uint8_t kAllNotesOff = 123;
constexpr int32_t kNoNote = -1;

} // namespace

const ControllerToNote::Parameters& ControllerToNote::parameters()
{
    // The note, controller or button step; any change but the button's ends what sounds.
    constexpr auto step = [](ControllerToNote& m, int32_t index, float x) {
        m.m_steps[index] = parameters().records()[index].type->toStep(x);
        // The button is left out because process finds its changes by comparing with
        // m_lastTrigger; marking it here would silence the pedal notes at each press.
        if (index != UserTrigger)
            m.m_settingsChanged = true;
    };
    static constexpr Parameters kList{
        Param(SusDown, "SusDown", "Sus Down", &kNote, 0.28125f).law(step).unclamped().appliedThrough(&kNote),
        Param(SusUp, "SusUp", "Sus Up", &kNote, 0.0f).law(step).unclamped().appliedThrough(&kNote),
        Param(SostDown, "SostDown", "Sost Down", &kNote, 0.296875f).law(step).unclamped().appliedThrough(&kNote),
        Param(SostUp, "SostUp", "Sost Up", &kNote, 0.0f).law(step).unclamped().appliedThrough(&kNote),
        Param(SoftDown, "SoftDown", "Soft Down", &kNote, 0.3125f).law(step).unclamped().appliedThrough(&kNote),
        Param(SoftUp, "SoftUp", "Soft Up", &kNote, 0.0f).law(step).unclamped().appliedThrough(&kNote),
        Param(UserCC, "UserCC", "User CC", &kController, 0.0f).law(step).unclamped().appliedThrough(&kController),
        Param(UserDown, "UserDown", "User On", &kNote, 0.476562f).law(step).unclamped().appliedThrough(&kNote),
        Param(UserUp, "UserUp", "User Off", &kNote, 0.0f).law(step).unclamped().appliedThrough(&kNote),
        Param(UserTrigger, "UserTrigger", "User Trigger", &kOnOff, 0.0f)
            .tag(vesk::fourCC("butn"))
            .help("Trigger the user-defined note(s)")
            .law(step)
            .unclamped()
            .appliedThrough(&kOnOff),
    };
    return kList;
}

ControllerToNote::ControllerToNote(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    // The steps alone: nothing sounds yet that a change would end.
    for (int32_t i = 0; i < ParamCount; ++i)
        m_steps[i] = parameters().records()[i].type->toStep(getParameter(i));
}

bool ControllerToNote::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    const uint8_t allOff[3] = {0xB0, kAllNotesOff, 0};
    Z6MidiPart::handleMidiEvent(allOff, 0, false);
    for (int32_t s = 0; s < SourceCount; ++s)
        m_lastValue[s] = m_lastTime[s] = 0;
    m_sampleCounter = 0;
    applyAll();
    // With 0 as the last state, a button stored as on plays its note in the first block.
    m_lastTrigger = 0;
    // The laws run by applyAll set this flag; left set, it would send a second all-notes-off in
    // the first block.
    m_settingsChanged = false;
    return true;
}

void ControllerToNote::playNote(int32_t key, int32_t velocity, bool up)
{
    if (key == kNoNote)
        return;
    Z6NoteEvent e = Z6NoteEvent::noteOn(static_cast<uint8_t>(key), static_cast<uint8_t>(velocity));
    e.trigger = up ? 1 : 0;
    Z6MidiPart::handleMidiEvent(e.bytes(), 0, false);
}

void ControllerToNote::endNote(int32_t key)
{
    if (key == kNoNote)
        return;
    // In MIDI a note-on with velocity 0 is a release.
    const uint8_t off[3] = {0x90, static_cast<uint8_t>(key), 0};
    Z6MidiPart::handleMidiEvent(off, 0, false);
}

bool ControllerToNote::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    applyPending();
    if ((bytes[0] & 0xF0) == 0xB0) {
        const int32_t number = bytes[1];
        int32_t s = -1;
        // The fixed pedals are tested first, so a User CC of 64 plays the sustain notes, not the
        // user ones.
        if (number == 64)
            s = Sustain;
        else if (number == 66)
            s = Sostenuto;
        else if (number == 67)
            s = Soft;
        else if (number == m_steps[UserCC])
            s = User;
        if (s >= 0) {
            const int32_t value = bytes[2];
            // Unsigned subtraction gives the right distance even when the counter has wrapped in
            // between.
            const int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(m_sampleCounter)
                                                         - static_cast<uint32_t>(m_lastTime[s]));
            m_lastTime[s] = m_sampleCounter;
            const int32_t last = m_lastValue[s];
            // Bit 0x40 splits the range: 0 to 63 is up, 64 to 127 is down. Moves within one half
            // play nothing but still update the last value and time.
            if ((value & 0x40) != (last & 0x40)) {
                const bool down = (value & 0x40) != 0;
                // The pedals' notes lie in pairs in the order of Source: Soft is 2, so steps 4 and
                // 5. User needs its own case, as UserCC sits at step 6.
                const int32_t downNote = s == User ? m_steps[UserDown] : m_steps[2 * s];
                const int32_t upNote = s == User ? m_steps[UserUp] : m_steps[2 * s + 1];
                // Ended before the new note starts, so that using one key for both directions does
                // not cut the new note.
                endNote(down ? upNote : downNote);
                int32_t velocity = 64;
                veskPlugin::vqStreamInfo* info = getStreamInfo();
                // A jump from 0 or 127 is taken as a plain switch and keeps velocity 64, as do two
                // messages with no block between them. Otherwise 50 to 70 within 1024 samples at
                // 48 kHz gives 20 * 0.1 * 48000 / 1024 = 93.75, so velocity 93.
                if (last != 0 && last != 127 && elapsed > 0 && info) {
                    // The faster a continuous pedal moves, the louder its note.
                    const double v = std::abs(last - value) * 0.1 * static_cast<double>(info->getSampleRate())
                                     / elapsed;
                    // At least 1, because velocity 0 would mean a release.
                    velocity = v < 1.0 ? 1 : (v > 127.0 || !std::isfinite(v) ? 127 : static_cast<int32_t>(v));
                }
                playNote(down ? downNote : upNote, velocity, !down);
            }
            m_lastValue[s] = value;
        }
    }
    Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
    return true;
}

void ControllerToNote::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    // m_steps already holds the new keys, so the old notes can no longer be ended one by one. This
    // comes before the button is handled, or it would cut the note just started. Controller 123
    // lies above the User CC range and so triggers nothing itself.
    if (m_settingsChanged) {
        m_settingsChanged = false;
        const uint8_t allOff[3] = {0xB0, kAllNotesOff, 0};
        handleMidiEvent(allOff, 0, false);
    }
    const int32_t trigger = m_steps[UserTrigger];
    if (trigger != m_lastTrigger) {
        m_lastTrigger = trigger;
        if (trigger == 0)
            endNote(m_steps[UserDown]);
        playNote(trigger != 0 ? m_steps[UserDown] : m_steps[UserUp], 64, trigger == 0);
    }
    // The counter only measures distances between controller messages; it may wrap.
    m_sampleCounter = static_cast<int32_t>(static_cast<uint32_t>(m_sampleCounter) + static_cast<uint32_t>(frames));
    Z6MidiPart::process(inputs, outputs, frames, flags, offset);
}

} // namespace Vesk::Z6
