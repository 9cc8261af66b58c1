// zuna-midi-gen: writes the Standard MIDI Files the build uses, deterministically.
//
//   zuna-midi-gen demo <out.mid>       four bars of organ chords and a melody at 100 bpm,
//                                      with a mod-wheel sweep and a pitch-bend dip, so that
//                                      notes and the MIDI mapping both get exercised
//   zuna-midi-gen two-notes <out.mid>  A4 for one beat, then E5 for one beat, at 120 bpm

#include "tools/zuna-host/MidiFile.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kTicks = 480; // per quarter note

void note(zunahost::MidiTrackWriter& w, uint32_t start, uint32_t length, uint8_t key, uint8_t velocity)
{
    w.message(start, 0x90, key, velocity);
    w.message(start + length, 0x80, key, 0);
}

std::vector<uint8_t> demo()
{
    zunahost::MidiTrackWriter w(kTicks);
    w.tempo(0, 100.0);
    w.timeSignature(0, 4, 4);
    const uint32_t bar = 4 * kTicks;
    // C major, A minor, F major, G major: one chord per bar, played legato.
    const uint8_t chords[4][3] = {{48, 52, 55}, {45, 52, 57}, {41, 48, 53}, {43, 50, 55}};
    for (uint32_t b = 0; b < 4; ++b)
        for (uint8_t key : chords[b])
            note(w, b * bar, bar - 10, key, 90);
    // The melody, one note per quarter.
    const uint8_t melody[16] = {72, 74, 76, 79, 76, 74, 72, 69, 65, 69, 72, 77, 74, 71, 67, 71};
    for (uint32_t q = 0; q < 16; ++q)
        note(w, q * kTicks, kTicks - 40, melody[q], static_cast<uint8_t>(96 + (q % 4 == 0 ? 16 : 0)));
    // Mod wheel up through bar 3, back to 0 at the end.
    for (uint32_t step = 0; step <= 16; ++step)
        w.message(2 * bar + step * (bar / 16), 0xB0, 1, static_cast<uint8_t>(step * 127 / 16));
    // A pitch-bend dip in bar 4: down a little and back to the centre.
    for (uint32_t step = 0; step <= 8; ++step) {
        const int depth = step <= 4 ? static_cast<int>(step) : static_cast<int>(8 - step);
        const int value = 8192 - depth * 512;
        w.message(3 * bar + step * (bar / 16), 0xE0, static_cast<uint8_t>(value & 0x7F),
                  static_cast<uint8_t>((value >> 7) & 0x7F));
    }
    w.message(4 * bar, 0xB0, 1, 0);
    return w.file();
}

std::vector<uint8_t> twoNotes()
{
    zunahost::MidiTrackWriter w(kTicks);
    w.tempo(0, 120.0);
    w.timeSignature(0, 4, 4);
    note(w, 0, kTicks, 69, 127);
    note(w, kTicks, kTicks, 76, 127);
    return w.file();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "demo") != 0 && std::strcmp(argv[1], "two-notes") != 0)) {
        std::fprintf(stderr, "usage: zuna-midi-gen demo|two-notes <out.mid>\n");
        return 2;
    }
    const std::vector<uint8_t> file = std::strcmp(argv[1], "demo") == 0 ? demo() : twoNotes();
    if (!zunahost::writeFile(argv[2], file)) {
        std::fprintf(stderr, "zuna-midi-gen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
