/*
 * Catches the events sent to an instrument part and keeps them as plain MIDI messages, each
 * stamped with a frame. handleMidiEvent translates an event, noteOn and endNotes keep the list of
 * sounding notes in step with the note-offs written, and keep stores the result. A stamp is the
 * start of the block plus the cursor, so startBlock has to come before a block's events, while
 * process moves the cursor on. finish belongs after the last block and before the messages go to
 * capturedMidiFile or capturedSummary.
 */
#include "tools/zuna-host/MidiCapture.h"

#include "engine/core/content/midi/MidiFileWriter.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/patch/PartRecord.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <set>

namespace zunahost {

using namespace Vesk::Z6;

namespace {

// Room kept before the render, so that catching an event never allocates on the render's
// audio path; an hour of a dense sequencer stays below it.
constexpr std::size_t kRoom = 1u << 18;
// Notes sounding at once: every key of every channel, four times over.
constexpr std::size_t kSoundingRoom = 16 * 128 * 4;

vqDSP* createCapture(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new MidiCapture(parent, streamInfo);
}

uint8_t dataByte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 127)); }

} // namespace

const char* const MidiCapture::kTypeName = "zuna-host MIDI out";

void MidiCapture::registerType() { registerModuleType(kTypeName, createCapture, PartCategory::Instrument); }

MidiCapture::MidiCapture(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : vqDSP(parent, streamInfo)
{
    m_messages.reserve(kRoom);
    m_sounding.reserve(kSoundingRoom);
}

// What was caught before the render stays, moved to frame 0. The sounding notes move too, because
// noteOn compares their frames with the new clock: a one-shot left at frame 512 would not be ended
// by one struck at frame 100.
void MidiCapture::rewind()
{
    for (CapturedMessage& m : m_messages)
        m.frame = 0;
    for (Sounding& n : m_sounding)
        n.frame = 0;
    startBlock(0);
}

void MidiCapture::finish(uint64_t frame)
{
    m_blockStart = frame;
    m_cursor = 0;
    endNotes([](const Sounding&) { return true; });
}

// Writes a note-off for each sounding note that passes the test and closes the gaps in place,
// keeping the order. The write index never overtakes the read position, and the resize only
// shrinks, so nothing is allocated.
template <typename Test>
void MidiCapture::endNotes(Test test)
{
    std::size_t kept = 0;
    for (const Sounding& note : m_sounding) {
        if (test(note))
            keep(static_cast<uint8_t>(0x80 | note.channel), note.written, 0, 3);
        else
            m_sounding[kept++] = note;
    }
    m_sounding.resize(kept);
}

// The note-offs go into the list before the new note-on. At the same frame and key the other order
// would cut off the note just struck. One-shots of the same frame are left alone so that chords
// hold: two struck at frame 1000 sound together, and one at 1480 on their channel ends both.
void MidiCapture::noteOn(uint8_t channel, uint8_t received, uint8_t written, uint8_t velocity, bool oneShot)
{
    const uint64_t at = now();
    // A key struck again while it sounds ends first; so do the one-shots before this one.
    endNotes([&](const Sounding& n) {
        return n.channel == channel && (n.written == written || (oneShot && n.oneShot && n.frame < at));
    });
    keep(static_cast<uint8_t>(0x90 | channel), written, velocity, 3);
    if (m_sounding.size() < kSoundingRoom)
        m_sounding.push_back({channel, received, written, oneShot, at});
}

void MidiCapture::startBlock(uint64_t frame)
{
    m_blockStart = frame;
    m_cursor = 0;
}

void MidiCapture::process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset)
{
    // Silence where this part is the first to write, as any part leaves it.
    vqDSP::process(inputs, outputs, count, flags, offset);
    // Events that come after a rendered piece are stamped at its end: in a block starting at 1024,
    // after offset 0 and count 64, the next one gets frame 1088.
    m_cursor = std::max(m_cursor, offset + count);
}

void MidiCapture::keep(uint8_t status, uint8_t data1, uint8_t data2, int length)
{
    // A full list drops and counts the message, since growing would allocate during the render.
    if (m_messages.size() >= kRoom) {
        ++m_dropped;
        return;
    }
    m_messages.push_back({m_blockStart + static_cast<uint64_t>(m_cursor), {status, data1, data2}, length});
}

bool MidiCapture::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    const uint8_t kind = bytes[0] & 0xF0;
    const uint8_t channel = bytes[0] & 0x0F;
    switch (kind) {
    case EventKind::NoteOn:
    case EventKind::ExtendedNoteOn: {
        // The key as received; the receiver adds the transposition.
        Z6NoteEvent note;
        std::memcpy(note.bytes(), bytes, kind == EventKind::ExtendedNoteOn ? offsetof(Z6NoteEvent, sliceIndex) : 8);
        const bool oneShot = kind == EventKind::ExtendedNoteOn && note.trigger != 0;
        // Both keys are remembered, as the note-off names only the received one: key 60 with
        // transpose 12 is written as 72, and a later note-off for 60 ends 72.
        noteOn(channel, note.key, dataByte(note.key + note.transpose), note.velocity & 0x7F, oneShot);
        return true;
    }
    case EventKind::Pitch: {
        float bend = 0.0f;
        std::memcpy(&bend, bytes + 4, sizeof bend);
        // A bend that is not finite becomes the centre, as neither the clamp nor the rounding
        // could deal with a NaN. The 14-bit result runs from 1 through 8192 at rest to 16383.
        const float clamped = std::isfinite(bend) ? std::clamp(bend, -1.0f, 1.0f) : 0.0f;
        const int value = static_cast<int>(std::lround(clamped * 8191.0f)) + 8192;
        keep(0xE0, static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>((value >> 7) & 0x7F), 3);
        return true;
    }
    case 0x90:
        if ((bytes[2] & 0x7F) != 0) {
            noteOn(channel, bytes[1], bytes[1] & 0x7F, bytes[2] & 0x7F, false);
            return true;
        }
        // A note-on with velocity 0 counts as a note-off.
        [[fallthrough]];
    case 0x80: {
        // A note-off names the key the note was sent on: it ends every note written from it,
        // each at its own key. One for no note written passes as it came.
        const uint8_t key = bytes[1];
        // An unchanged message count after endNotes tells that no sounding note matched.
        const std::size_t before = m_messages.size();
        endNotes([&](const Sounding& n) { return n.channel == channel && n.received == key; });
        if (m_messages.size() == before)
            keep(static_cast<uint8_t>(0x80 | channel), key & 0x7F, bytes[2] & 0x7F, 3);
        return true;
    }
    case 0xB0:
        keep(bytes[0], bytes[1] & 0x7F, bytes[2] & 0x7F, 3);
        // All notes off and all sound off end what sounds on the channel.
        if (bytes[1] == 120 || bytes[1] == 123)
            endNotes([&](const Sounding& n) { return n.channel == channel; });
        return true;
    case 0xA0:
    case 0xE0: keep(bytes[0], bytes[1] & 0x7F, bytes[2] & 0x7F, 3); return true;
    case 0xC0:
    case 0xD0: keep(bytes[0], bytes[1] & 0x7F, 0, 2); return true;
    default: return true; // per-note tuning and the rest have no MIDI message
    }
}

std::vector<uint8_t> capturedMidiFile(const std::vector<CapturedMessage>& messages, const std::string& trackName,
                                      double tempo, double sampleRate)
{
    constexpr double kTicksPerBeat = 480.0; // the writer's division
    const auto capacity = static_cast<int32_t>(
        std::min<std::size_t>(64 + trackName.size() + 8 * messages.size(), static_cast<std::size_t>(INT32_MAX)));
    MidiFileWriter writer(capacity);
    writer.begin(trackName.c_str(), nullptr);
    writer.writeTempo(static_cast<float>(tempo));
    // At tempo 120 and 48000 Hz this is 0.02, so frame 24000 falls on tick 480, one beat.
    const double ticksPerFrame = tempo / 60.0 / sampleRate * kTicksPerBeat;
    uint64_t lastTick = 0;
    for (const CapturedMessage& m : messages) {
        // Ticks are rounded from the absolute frame, so that rounding errors do not add up over
        // the deltas.
        const auto tick = static_cast<uint64_t>(std::llround(static_cast<double>(m.frame) * ticksPerFrame));
        const uint64_t delta = tick > lastTick ? tick - lastTick : 0;
        // The limit is the largest delta a MIDI file can hold in its four-byte variable-length
        // form.
        writer.advanceTicks(static_cast<int32_t>(std::min<uint64_t>(delta, 0x0FFFFFFF)));
        lastTick = std::max(lastTick, tick);
        writer.writeEvent(m.bytes[0], m.bytes[1], m.bytes[2]);
    }
    int32_t length = 0;
    const uint8_t* image = writer.finish(length);
    return image ? std::vector<uint8_t>(image, image + length) : std::vector<uint8_t>();
}

std::string capturedSummary(const std::vector<CapturedMessage>& messages, double sampleRate)
{
    std::size_t notes = 0;
    std::size_t others = 0;
    int low = 128;
    int high = -1;
    std::set<int> channels;
    const CapturedMessage* first = nullptr;
    const CapturedMessage* last = nullptr;
    for (const CapturedMessage& m : messages) {
        // Channels are gathered from every message, not only from notes, and count from 1.
        channels.insert((m.bytes[0] & 0x0F) + 1);
        if ((m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0) {
            ++notes;
            low = std::min<int>(low, m.bytes[1]);
            high = std::max<int>(high, m.bytes[1]);
            first = first ? first : &m;
            last = &m;
        } else if ((m.bytes[0] & 0xF0) != 0x80 && (m.bytes[0] & 0xF0) != 0x90) {
            ++others;
        }
    }
    char text[256];
    // Returning here also guards the lines below, where first and last would be null without a
    // note.
    if (notes == 0) {
        std::snprintf(text, sizeof text, "MIDI out: %zu messages, no notes, %zu other messages", messages.size(),
                      others);
        return text;
    }
    std::string list;
    for (int c : channels)
        list += (list.empty() ? "" : ",") + std::to_string(c);
    std::snprintf(text, sizeof text,
                  "MIDI out: %zu notes (keys %d..%d, channel %s) from %.4f s to %.4f s (frames %llu to %llu), %zu "
                  "other messages",
                  notes, low, high, list.c_str(), static_cast<double>(first->frame) / sampleRate,
                  static_cast<double>(last->frame) / sampleRate, static_cast<unsigned long long>(first->frame),
                  static_cast<unsigned long long>(last->frame), others);
    return text;
}

} // namespace zunahost
