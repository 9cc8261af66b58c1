#pragma once
// A small test module: mirrors the keys of the notes it passes on (key -> 127 - key).

#include "engine/core/modules/Z6MidiPart.h"

namespace Vesk::Z6 {

class TestArp : public Z6MidiPart {
public:
    using Z6MidiPart::Z6MidiPart;

    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) override;

    static vqDSP* create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
};

} // namespace Vesk::Z6
