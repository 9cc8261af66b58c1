#pragma once
// The base of the MIDI parts: a part that runs the parts nested under it in the patch's
// list and passes MIDI on to them under the patch's mute and solo rules.

#include "engine/core/patch/PartRecord.h"
#include "framework/vqDSP.h"

namespace Vesk::Z6 {

class Z6MidiPart : public vqDSP {
public:
    // Finds the patch through the parent ('Z6pp') and keeps its solo-active flag.
    Z6MidiPart(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);

    // 'Z6pc': the part's own entry in the patch's newest part list. Any other id: false.
    bool setData(int32_t id, const void* data, int32_t length) override;
    // Runs the patch's per-part step on each direct child, in place on the outputs.
    void process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset) override;
    // Passes the event to the children that take MIDI: not muted, and while a solo is
    // active only soloed ones and MIDI groups (category 0); a muted MIDI processor
    // (category 1) passes it on to its own children. False before a child list arrived.
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;

    Z6PartHost* patch() const { return m_patch; }
    PartEntry* childEntry() const { return m_childEntry; }

protected:
    Z6PartHost* m_patch = nullptr;
    PartEntry* m_childEntry = nullptr;
    const bool* m_soloActive = nullptr;
};

// Gives an event to every direct child of the entry that takes MIDI and is not muted; a
// muted MIDI processor passes it on to its own children. No solo test here.
void forwardMidiToChildParts(PartEntry* entry, const uint8_t* bytes, int32_t offset, bool fromHost);

} // namespace Vesk::Z6
