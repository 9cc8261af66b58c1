/*
 * Forwards events unchanged while running a frame counter for a display. An event starts the
 * counter, but only reads of the frame through getData advance it.
 */
#include "engine/midi/notes/Thru.h"

#include "framework/FourCC.h"

namespace Vesk::Z6 {

namespace {
constexpr int32_t kDisplayInfoTag = vesk::fourCC("CADi");
constexpr int32_t kDisplayFrameTag = vesk::fourCC("CADs");
const int32_t kDisplayInfo[5] = {0, 0, 1, 1, 3};
} // namespace

const Thru::Parameters& Thru::parameters()
{
    static constexpr Parameters kList{};
    return kList;
}

bool Thru::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    m_counter = 0;
    return true;
}

const void* Thru::getData(int32_t id, int32_t* length)
{
    if (id == kDisplayInfoTag) {
        *length = static_cast<int32_t>(sizeof kDisplayInfo);
        return kDisplayInfo;
    }
    // Reading has a side effect: after an event, successive reads give 1, 2 and so on to 30, then
    // 0 until another event. The value goes out through m_lastRead because m_counter has already
    // moved on.
    if (id == kDisplayFrameTag) {
        m_lastRead = m_counter;
        if (m_counter != 0)
            m_counter = m_counter >= kLastFrame ? 0 : m_counter + 1;
        *length = 4;
        return &m_lastRead;
    }
    return Z6MidiPart::getData(id, length);
}

bool Thru::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    // Controllers 120 to 127 stop the count; other events start it only from 0, so a running count
    // is not restarted.
    if ((bytes[0] & 0xF0) == 0xB0 && bytes[1] >= 120)
        m_counter = 0;
    else if (m_counter == 0)
        m_counter = 1;
    Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
    return true;
}

} // namespace Vesk::Z6
