#pragma once
// Pattern blocks and small Standard MIDI Files for the sequencer tests, built in code.

#include <cstdint>
#include <cstring>
#include <vector>

namespace seqtest {

// A little-endian block: {count, loop end, loop start} and count records of `size` bytes.
inline std::vector<uint8_t> header(int32_t count, float loopEnd, float loopStart)
{
    std::vector<uint8_t> b(12);
    std::memcpy(b.data(), &count, 4);
    std::memcpy(b.data() + 4, &loopEnd, 4);
    std::memcpy(b.data() + 8, &loopStart, 4);
    return b;
}

template <class Event>
void append(std::vector<uint8_t>& block, const Event& e)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&e);
    block.insert(block.end(), p, p + sizeof e);
}

template <class Event>
std::vector<uint8_t> block(float loopEnd, float loopStart, const std::vector<Event>& events)
{
    std::vector<uint8_t> b = header(static_cast<int32_t>(events.size()), loopEnd, loopStart);
    for (const Event& e : events)
        append(b, e);
    return b;
}

// A format-0 file at 480 ticks per quarter note from (tick, status, data1, data2) events.
struct FileEvent {
    uint32_t tick;
    uint8_t status, data1, data2;
};

inline void putQuantity(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n > 1)
        out.push_back(groups[--n] | 0x80);
    out.push_back(groups[0]);
}

inline std::vector<uint8_t> midiFile(const std::vector<FileEvent>& events, uint16_t division = 480)
{
    std::vector<uint8_t> track;
    uint32_t last = 0;
    for (const FileEvent& e : events) {
        putQuantity(track, e.tick - last);
        last = e.tick;
        track.push_back(e.status);
        track.push_back(e.data1);
        track.push_back(e.data2);
    }
    for (uint8_t b : {0x00, 0xFF, 0x2F, 0x00})
        track.push_back(b);
    std::vector<uint8_t> file = {'M',
                                 'T',
                                 'h',
                                 'd',
                                 0,
                                 0,
                                 0,
                                 6,
                                 0,
                                 0,
                                 0,
                                 1,
                                 static_cast<uint8_t>(division >> 8),
                                 static_cast<uint8_t>(division & 0xFF),
                                 'M',
                                 'T',
                                 'r',
                                 'k'};
    const auto size = static_cast<uint32_t>(track.size());
    for (int s = 24; s >= 0; s -= 8)
        file.push_back(static_cast<uint8_t>(size >> s));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

} // namespace seqtest
