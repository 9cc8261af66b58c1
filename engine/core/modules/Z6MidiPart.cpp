/*
 * Runs the parts nested under a MIDI part and hands them its events. The constructor fetches the
 * patch from the parent, and setData later supplies the list entry whose children are walked.
 * Audio needs both of these, while MIDI needs the entry alone.
 */
#include "engine/core/modules/Z6MidiPart.h"

namespace Vesk::Z6 {

Z6MidiPart::Z6MidiPart(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : vqDSP(parent, streamInfo)
{
    if (parent) {
        int32_t length = 0;
        m_patch = static_cast<Z6PartHost*>(const_cast<void*>(parent->getData(PartTag::Patch, &length)));
    }
    if (m_patch)
        m_soloActive = m_patch->soloActiveFlag();
}

bool Z6MidiPart::setData(int32_t id, const void* data, int32_t)
{
    if (id != PartTag::ChildList)
        return false;
    m_childEntry = static_cast<PartEntry*>(const_cast<void*>(data));
    return true;
}

void Z6MidiPart::process(float**, float** outputs, int32_t count, uint32_t* flags, int32_t offset)
{
    if (!m_patch || !m_childEntry)
        return;
    forEachDirectChild(m_childEntry,
                       [&](PartEntry* child) { m_patch->processPart(outputs, count, flags, offset, child); });
}

bool Z6MidiPart::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!m_childEntry)
        return false;
    // The flag is read through the pointer for each event, so a changed solo counts from the next
    // event on. Without a patch no solo is assumed.
    const bool soloActive = m_soloActive && *m_soloActive;
    forEachDirectChild(m_childEntry, [&](PartEntry* child) {
        PartRecord* r = child->record;
        if (!r->receivesMidi)
            return;
        if (!r->mute) {
            // An unsoloed group still gets the event during a solo, because a soloed part may sit
            // beneath it.
            if (!soloActive || r->solo || r->category == PartCategory::MidiGroup)
                r->module->handleMidiEvent(bytes, offset, fromHost);
        } else if (r->category == PartCategory::MidiProcessor) {
            // The muted processor's own handler is skipped, so its children receive the event
            // unchanged, and the solo state no longer matters on this path.
            forwardMidiToChildParts(child, bytes, offset, fromHost);
        }
    });
    return true;
}

void forwardMidiToChildParts(PartEntry* entry, const uint8_t* bytes, int32_t offset, bool fromHost)
{
    forEachDirectChild(entry, [&](PartEntry* child) {
        PartRecord* r = child->record;
        if (!r->receivesMidi)
            return;
        if (!r->mute)
            r->module->handleMidiEvent(bytes, offset, fromHost);
        else if (r->category == PartCategory::MidiProcessor)
            forwardMidiToChildParts(child, bytes, offset, fromHost);
    });
}

} // namespace Vesk::Z6
