#include "tools/zuna-host/MidiCapture.h"

#include "engine/core/content/midi/MidiFileWriter.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/patch/PartRecord.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace zunahost {

using namespace Vesk::Z6;

namespace {

// Room kept before the render, so that catching an event never allocates on the render's
// audio path; an hour of a dense sequencer stays below it.
constexpr std::size_t kRoom = 1u << 18;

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
    m_cursor = std::max(m_cursor, offset + count);
}

void MidiCapture::keep(uint8_t status, uint8_t data1, uint8_t data2, int length)
{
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
        std::memcpy(note.bytes(), bytes, 8);
        keep(static_cast<uint8_t>(0x90 | channel), dataByte(note.key + note.transpose), note.velocity & 0x7F, 3);
        return true;
    }
    case EventKind::Pitch: {
        float bend = 0.0f;
        std::memcpy(&bend, bytes + 4, sizeof bend);
        const float clamped = std::isfinite(bend) ? std::clamp(bend, -1.0f, 1.0f) : 0.0f;
        const int value = static_cast<int>(std::lround(clamped * 8191.0f)) + 8192;
        keep(0xE0, static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>((value >> 7) & 0x7F), 3);
        return true;
    }
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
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
    const double ticksPerFrame = tempo / 60.0 / sampleRate * kTicksPerBeat;
    uint64_t lastTick = 0;
    for (const CapturedMessage& m : messages) {
        const auto tick = static_cast<uint64_t>(std::llround(static_cast<double>(m.frame) * ticksPerFrame));
        const uint64_t delta = tick > lastTick ? tick - lastTick : 0;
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
