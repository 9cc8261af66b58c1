/*
 * Keeps decoded audio together with its loop, tempo, marker and analysis data, and can describe it
 * in a line of text or write it out as a WAV file. The destructor here frees the markers, the raw
 * metadata and the analysis chain, while the sample bytes are released through clearData. The
 * audio itself is read by dataCode, channels and frames together, so code that changes one of them
 * must keep the others in step with data and size.
 */
#include "engine/core/content/audio/Sample.h"

#include "engine/core/content/audio/WavWriter.h"

#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

Sample::Metadata::~Metadata()
{
    // The chain is deleted iteratively: a long chain must not recurse deeply.
    Metadata* rest = next;
    next = nullptr;
    while (rest) {
        Metadata* after = rest->next;
        // Detached before the delete, so that the nested destructor finds next null and its own
        // loop ends at once.
        rest->next = nullptr;
        delete rest;
        rest = after;
    }
}

const void* Sample::Metadata::getBlock(int32_t& tag_, int32_t& size)
{
    tag_ = tag;
    size = 0;
    return nullptr;
}

Sample::Sample(const char* path, uint8_t* data_, uint32_t size_, IContentStore* manager)
    : Z6ContentItem(path, data_, size_, manager)
{
    kind = SampleKind;
    // The zone points back at this very object, so findZone can answer with it for whatever key
    // and velocity are asked.
    ownZone.sample = this;
}

Sample::~Sample()
{
    delete[] markers;
    delete[] rawMetadata;
    delete analyses;
}

SampleZone* Sample::findZone(int32_t, int32_t) { return &ownZone; }

void Sample::describe(std::string& text) const
{
    char buffer[160];
    // Frames dropped by a time limit still count towards the seconds, but not towards the frame
    // count: 44100 kept and 22050 skipped at 44100 Hz read "1.5 sec (44100 frames)".
    const double seconds = sampleRate > 0 ? (static_cast<double>(frames) + skippedFrames) / sampleRate : 0.0;
    std::snprintf(buffer, sizeof buffer, "%d bit, %d channel, %d Hz, %.1f sec (%d frames)", bitsShown, channels,
                  static_cast<int>(sampleRate + 0.5f), seconds, frames);
    text = buffer;
    if (tempo > 0) {
        std::snprintf(buffer, sizeof buffer, ", %.1f bpm", static_cast<double>(tempo));
        text += buffer;
    }
}

void Sample::clearData()
{
    delete[] data;
    data = nullptr;
    size = 0;
    frames = 0;
}

bool Sample::allocateMarkers(int32_t count)
{
    if (count < 0 || count > (1 << 20))
        return false;
    // The extra entry is the end mark at index markerCount, so a count of 0 still gives a valid
    // array. The old markers go only once the new array exists.
    auto* fresh = new Marker[static_cast<size_t>(count) + 1];
    std::memset(fresh, 0, sizeof(Marker) * (static_cast<size_t>(count) + 1));
    delete[] markers;
    markers = fresh;
    markerCount = count;
    return true;
}

void Sample::addAnalysis(Metadata* analysis)
{
    if (!analysis)
        return;
    // The chain takes ownership and next is overwritten, so pass a single analysis, not a list.
    // Being at the head, a newer one hides an older one with the same tag from findAnalysis.
    analysis->next = analyses;
    analyses = analysis;
}

Sample::Metadata* Sample::findAnalysis(int32_t tag_) const
{
    for (Metadata* m = analyses; m; m = m->next)
        if (m->tag == tag_)
            return m;
    return nullptr;
}

bool Sample::writeWav(const char* path, bool request24Bit)
{
    // The new name is taken before the file is opened, so it stays even when writing fails.
    setName(path);
    int32_t bits = dataCode;
    if (bits == 32 && request24Bit)
        bits = 24;
    WavWriter writer;
    writer.open(path, static_cast<int32_t>(sampleRate + 0.5f), bits, channels);
    if (!writer.isOpen())
        return false;
    const int64_t count = static_cast<int64_t>(frames) * channels;
    bool ok = false;
    // The limit of INT32_MAX / 4 values keeps n * 4, the largest byte count below, inside 32 bits.
    // Each case then checks that size really covers the bytes it hands over.
    if (data && count > 0 && count <= INT32_MAX / 4) {
        const int32_t n = static_cast<int32_t>(count);
        switch (bits) {
        case 16: ok = n * 2 <= static_cast<int64_t>(size) && writer.writeDataChunk(data, n * 2); break;
        case 24:
            // Only float data can be dithered down; packed 24-bit data is written unchanged.
            if (dataCode == 32)
                ok = n * 4 <= static_cast<int64_t>(size)
                     && writer.writeFloatAs24Bit(reinterpret_cast<const float*>(data), n);
            else
                ok = static_cast<int64_t>(n) * 3 <= static_cast<int64_t>(size) && writer.writeDataChunk(data, n * 3);
            break;
        case 32: ok = n * 4 <= static_cast<int64_t>(size) && writer.writeDataChunk(data, n * 4); break;
        default: break;
        }
    }
    if (ok && markerCount != 0)
        ok = writer.writeAcid(tempo);
    writer.close();
    return ok;
}

} // namespace Vesk::Z6
