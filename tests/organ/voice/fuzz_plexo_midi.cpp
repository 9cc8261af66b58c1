// Fuzz target: the organ part's MIDI input (engine note and bend events, plain messages,
// tuning SysEx of any length), parameter writes of any index and value, and blocks of any
// size in between. Each system-exclusive message is handed over in a buffer of exactly its
// own bytes, so that a read past its end is caught.
#include "framework/StreamInfo.h"
#include "organ/voice/PlexoPart.h"
#include "organ/voice/bank/VQVortaContent.h"
#include "tests/support/organ/OrganEngineSetUp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    float number()
    {
        uint8_t b[4] = {byte(), byte(), byte(), byte()};
        float f;
        std::memcpy(&f, b, 4);
        return f;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    veskPlugin::vqStreamInfo stream;
    stream.setSampleRate(44100.0f);
    stream.setMaxBlockSize(128);
    PlexoPart part(nullptr, &stream, std::make_unique<VQVortaContent>());
    rig::setUpOrganPart(part, rig::kTwoPartSetUp);
    part.prepare(&stream);

    Input in{data, size};
    std::vector<float> left(300), right(300);
    int32_t steps = 0;
    while (in.more() && ++steps < 2000) {
        switch (in.byte() % 7) {
        case 0: { // engine note event, 52 bytes
            uint8_t event[52] = {0x10, in.byte(), in.byte()};
            part.handleMidiEvent(event, 0, true);
            break;
        }
        case 1: { // engine bend event with its ranges up and down, 12 bytes
            uint8_t event[12] = {0x30, in.byte(), in.byte()};
            const float bend = in.number();
            std::memcpy(event + 4, &bend, 4);
            part.handleMidiEvent(event, 0, true);
            break;
        }
        case 2: { // a plain three-byte MIDI message; below 0x80 the first byte names a
                  // longer engine event (cases 0 and 1), so it is always a status here
            const uint8_t message[3] = {static_cast<uint8_t>(in.byte() | 0x80), in.byte(), in.byte()};
            if (message[0] != 0xF0)
                part.handleMidiEvent(message, 0, true);
            break;
        }
        case 3: { // system exclusive, ended by 0xF7 at the end of its exact buffer
            const size_t n = in.byte();
            std::unique_ptr<uint8_t[]> message(new uint8_t[n + 2]);
            message[0] = 0xF0;
            for (size_t i = 0; i < n; ++i)
                message[1 + i] = in.byte() & 0x7F;
            message[n + 1] = 0xF7;
            part.handleMidiEvent(message.get(), 0, true);
            break;
        }
        case 4: { // a tuning message with a fuzzed body
            std::vector<uint8_t> body = {0x7F, in.byte(), 0x08, static_cast<uint8_t>(8 + (in.byte() & 1)), 0, 0, 1};
            const size_t n = in.byte() % 40;
            for (size_t i = 0; i < n; ++i)
                body.push_back(in.byte() & 0x7F);
            std::unique_ptr<uint8_t[]> message(new uint8_t[body.size() + 2]);
            message[0] = 0xF0;
            std::memcpy(message.get() + 1, body.data(), body.size());
            message[body.size() + 1] = 0xF7;
            part.handleMidiEvent(message.get(), 0, true);
            break;
        }
        case 5: { // a parameter write of any index and value
            const int32_t index = static_cast<int8_t>(in.byte());
            part.setParameter(index, in.number());
            break;
        }
        default: { // a block
            const int32_t frames = in.byte() + (in.byte() & 1) * 40;
            const int32_t offset = in.byte() % 4;
            float* outs[2] = {left.data(), right.data()};
            uint32_t flags = in.byte() & 7;
            part.process(outs, outs, frames, &flags, offset);
            part.idle();
            break;
        }
        }
    }
    return 0;
}
