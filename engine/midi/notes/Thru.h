#pragma once
// Passes everything on and keeps an activity counter for a display: any event starts it,
// each read of the display frame moves it on, and a reset-all message stops it.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/Z6MidiPart.h"

namespace Vesk::Z6 {

class Thru : public DeclaredModule<Thru, Z6MidiPart> {
public:
    static constexpr int32_t kParameterCount = 0;
    static constexpr int32_t kLastFrame = 30;

    Thru(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo) {}
    static const Parameters& parameters();

    bool prepare(veskPlugin::vqStreamInfo* info) override;
    // 'CADi': the display description (five int32); 'CADs': the display frame (int32).
    const void* getData(int32_t id, int32_t* length) override;
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;

private:
    int32_t m_counter = 0;
    int32_t m_lastRead = 0;
};

} // namespace Vesk::Z6
