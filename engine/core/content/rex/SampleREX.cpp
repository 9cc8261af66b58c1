/*
 * Decodes a REX loop from memory into interleaved float samples with one marker per slice and a
 * closing marker. decode makes sure the library is loaded, opens a decoder, validates the loop's
 * figures, then measures all slices before rendering any. The slices are laid either end to end or
 * at their beats on the loop's timeline. Every refusal goes through fail, which leaves an error
 * code and text and no markers.
 */
#include "engine/core/content/rex/SampleREX.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/content/rex/RexLoader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace Vesk::Z6 {

namespace {

// Gives the library back when the engine's library unloads.
struct RexLibraryHolder {
    // Runs at static destruction; unloadRexLibrary does nothing if no sample took hold of the
    // library.
    ~RexLibraryHolder() { unloadRexLibrary(); }
} s_rexLibraryHolder;

// A decoder that is deleted however the decode ends.
struct Decoder {
    explicit Decoder(const RexEntryPoints* e) : entries(e) {}
    ~Decoder()
    {
        // A failed create can leave the handle null, and then there is nothing to delete.
        if (handle && entries)
            entries->destroy(&handle);
    }
    const RexEntryPoints* entries;
    RexHandle handle = nullptr;
};

} // namespace

SampleREX::SampleREX(const char* path, uint8_t* bytes, int32_t size, IContentStore* manager, bool slicesEndToEnd)
    : Sample(path, nullptr, 0, manager)
{
    decode(bytes, size, slicesEndToEnd);
    // The constructor takes ownership of the bytes. They are freed only after decode returns, when
    // its decoder, which was created on them, is gone.
    delete[] bytes;
}

void SampleREX::fail(int32_t code)
{
    m_error = code;
    // The text is stored with the code, cut to the size of the member array.
    rexErrorText(code, m_errorText, sizeof m_errorText);
    clearData();
    delete[] markers;
    markers = nullptr;
    markerCount = 0;
}

void SampleREX::decode(const uint8_t* bytes, int32_t fileSize, bool slicesEndToEnd)
{
    // The flag is shared by all REX samples: the first one loads the library, later ones find it
    // held and leave the use count alone.
    if (!rexSampleHoldsLibrary()) {
        const int32_t loaded = loadRexLibrary();
        if (loaded != RexCode::Loaded && loaded != RexCode::AlreadyLoaded) {
            fail(loaded);
            return;
        }
        engineLog(LogMask::Content, "Loaded REX dll");
        setRexSampleHoldsLibrary(true);
    }
    const RexEntryPoints* rex = rexEntryPoints();
    if (!rex) {
        fail(RexCode::NotFound);
        return;
    }
    if (!bytes || fileSize <= 0) {
        fail(RexCode::FileCorrupt);
        return;
    }
    const char* file = reinterpret_cast<const char*>(bytes);
    Decoder decoder(rex);
    RexInfo info{};
    int32_t result = rex->create(&decoder.handle, file, fileSize, nullptr, nullptr);
    if (result == RexCode::Loaded)
        result = rex->getInfo(decoder.handle, static_cast<int32_t>(sizeof info), &info);
    if (result != RexCode::Loaded) {
        // Asking again from the raw bytes gives the file's information without a decoder, or the
        // result code that is reported to the user.
        result = rex->getInfoFromBuffer(fileSize, file, static_cast<int32_t>(sizeof info), &info);
        if (result != RexCode::Loaded) {
            fail(result);
            return;
        }
    }
    // Without a decoder no slice can be read: the file is not usable.
    if (!decoder.handle) {
        fail(RexCode::FileCorrupt);
        return;
    }
    if (info.sliceCount < 1) {
        fail(RexCode::NoSlices);
        return;
    }
    // These limits keep the divisions, allocations and frame arithmetic below within range; the
    // sample rate and time signature are divisors or factors there.
    if (info.sliceCount > kMaximumSlices || (info.channels != 1 && info.channels != 2) || info.sampleRate < 1000
        || info.sampleRate > 768000 || info.timeSignatureNumerator < 1 || info.timeSignatureNumerator > 64
        || info.timeSignatureDenominator < 1 || info.timeSignatureDenominator > 64) {
        fail(RexCode::FileCorrupt);
        return;
    }
    channels = info.channels;
    sampleRate = static_cast<float>(info.sampleRate);
    bitsShown = static_cast<uint8_t>(info.bitDepth & 0xFF);
    // Thousandths of a beat per minute: 120000 becomes 120. Zero or negative values end up as 0.
    tempo = static_cast<float>(info.tempo) * 0.001f;
    if (!(tempo > 0.0f))
        tempo = 0.0f;
    const int32_t count = info.sliceCount;
    // Index count is written as well as 0 to count - 1, since the closing marker ends the last
    // slice.
    if (!allocateMarkers(count)) {
        fail(RexCode::DecoderOutOfMemory);
        return;
    }
    markers[0].frame = 0;
    int64_t total = 0;
    int32_t longest = 0;
    // Frames are running sums for now: slices of 100 and 50 frames give markers at 0, 100 and 150.
    for (int32_t j = 0; j < count; ++j) {
        RexSliceInfo slice{};
        rex->getSliceInfo(decoder.handle, j, static_cast<int32_t>(sizeof slice), &slice);
        // The sum is 64-bit, so it cannot overflow before it is compared with the maximum.
        if (slice.position < 0 || slice.length < 0 || total + slice.length > kMaximumFrames) {
            fail(RexCode::FileCorrupt);
            return;
        }
        // The factor is 1/15360, turning ticks into quarter notes: 30720 becomes beat 2.
        markers[j].beat = static_cast<float>(slice.position) * 6.510417e-05f;
        markers[j].frame = static_cast<int32_t>(total);
        total += slice.length;
        markers[j + 1].frame = static_cast<int32_t>(total);
        longest = std::max(longest, slice.length);
    }
    // One bar, doubled until it holds the last slice.
    float endBeat = static_cast<float>(info.timeSignatureNumerator) * 4.0f
                    / static_cast<float>(info.timeSignatureDenominator);
    const float lastBeat = markers[count - 1].beat;
    // In 4/4 the bar is 4 beats; a last slice at beat 5 doubles it to 8. In 6/8 it starts from 3.
    for (int i = 0; i < 32 && endBeat < lastBeat; ++i)
        endBeat *= 2.0f;
    if (endBeat < lastBeat) {
        fail(RexCode::FileCorrupt);
        return;
    }
    markers[count].beat = endBeat;
    if (total < 1 || longest < 1) {
        fail(RexCode::NoSlices);
        return;
    }
    const int32_t sumOfSlices = static_cast<int32_t>(total);

    // Slice buffers are made when a layout needs them and cleared per slice before the
    // decoder writes them, not when made: a loop may claim minutes of audio, and clearing
    // it all twice costs more than the decode.
    std::unique_ptr<float[]> left, right;
    float* outputs[2] = {nullptr, nullptr};
    auto makeBuffers = [&] {
        // Sized for the longest slice, so one pair serves them all; for mono the right pointer
        // stays null.
        left.reset(new float[static_cast<size_t>(longest)]);
        right.reset(channels == 2 ? new float[static_cast<size_t>(longest)] : nullptr);
        outputs[0] = left.get();
        outputs[1] = right.get();
    };
    auto render = [&](int32_t j, int32_t m, float** to) {
        // Frames the decoder does not write are then silent instead of holding the previous slice.
        std::memset(to[0], 0, sizeof(float) * static_cast<size_t>(m));
        if (to[1])
            std::memset(to[1], 0, sizeof(float) * static_cast<size_t>(m));
        rex->renderSlice(decoder.handle, j, m, to);
    };

    // The item's bytes (freed as bytes with the item) viewed as floats.
    std::unique_ptr<uint8_t[]> storage;
    float* samples = nullptr;
    auto allocate = [&](bool zeroed) {
        // Uses the frames member, so each layout must set it before calling this.
        const size_t length = static_cast<size_t>(frames) * channels * sizeof(float);
        storage.reset(zeroed ? new uint8_t[length]() : new uint8_t[length]);
        samples = reinterpret_cast<float*>(storage.get());
    };
    if (slicesEndToEnd) {
        // The slices cover the frames exactly, one after the other: each frame is written
        // once, so the data is not cleared first. Mono slices are rendered in place.
        frames = sumOfSlices;
        allocate(false);
        if (channels == 2)
            makeBuffers();
        for (int32_t j = 0; j < count; ++j) {
            const int32_t start = markers[j].frame;
            const int32_t m = markers[j + 1].frame - start;
            if (m <= 0)
                continue;
            float* to = samples + static_cast<size_t>(start) * channels;
            // A mono slice has the same layout as the output, so it needs no buffer or copy.
            if (channels == 1) {
                float* inPlace[2] = {to, nullptr};
                render(j, m, inPlace);
                continue;
            }
            render(j, m, outputs);
            // The decoder writes separate channels, while the sample data alternates left and
            // right.
            for (int32_t i = 0; i < m; ++i) {
                to[i * 2] = left[static_cast<size_t>(i)];
                to[i * 2 + 1] = right[static_cast<size_t>(i)];
            }
        }
    } else {
        if (info.loopTempo <= 0) {
            fail(RexCode::FileCorrupt);
            return;
        }
        // At 44100 Hz and a loop tempo of 120000 this is 22050, so a loop of 4 beats takes 88200
        // frames.
        const double v = static_cast<double>(sampleRate) * 60000.0 / info.loopTempo; // frames per quarter note
        const double length = v * endBeat + 0.5;
        if (!(length >= 1.0) || length > static_cast<double>(kMaximumFrames)) {
            fail(RexCode::FileCorrupt);
            return;
        }
        frames = static_cast<int32_t>(length);
        // Cleared, because gaps between slices are never written and must be silent.
        allocate(true);
        makeBuffers();
        // At 44100 Hz this is 30 frames. At very low rates it is 0, and the condition below then
        // never reaches the division.
        const int32_t fade = static_cast<int32_t>(sampleRate * 0.0007f);
        // Lengths are saved first because the loop below replaces the running sums in the markers
        // with timeline positions.
        std::vector<int32_t> lengths(static_cast<size_t>(count));
        for (int32_t j = 0; j < count; ++j)
            lengths[static_cast<size_t>(j)] = markers[j + 1].frame - markers[j].frame;
        for (int32_t j = 0; j < count; ++j) {
            const int32_t m = lengths[static_cast<size_t>(j)];
            const double startFrame = v * markers[j].beat;
            const int32_t p = static_cast<int32_t>(std::min(startFrame, static_cast<double>(frames)));
            markers[j].frame = p;
            // The room is the distance to the next marker, or to the loop's end for the last
            // slice. Positions that run backwards would give a negative room, which becomes 0.
            const int32_t room = static_cast<int32_t>(
                std::clamp((markers[j + 1].beat - markers[j].beat) * v, 0.0, static_cast<double>(frames)));
            // Copying stops at the slice's own end, the next slice or the end of the data,
            // whichever comes first.
            int32_t q = std::min(m, room);
            q = std::min(q, frames - p);
            if (m <= 0 || q <= 0)
                continue;
            // The whole slice is rendered even if only its first q frames are copied.
            render(j, m, outputs);
            float* to = samples + static_cast<size_t>(p) * channels;
            for (int32_t i = 0; i < q; ++i) {
                float gain = 1.0f;
                // With q at 100 and fade at 30, the gain is 1 at frame 70 and 1/30 at frame 99, so
                // the slice ends without a click.
                if (q > fade && i >= q - fade) // the last fade frames: f/f .. 1/f
                    gain = static_cast<float>(q - i) / static_cast<float>(fade);
                to[i * channels] = left[static_cast<size_t>(i)] * gain;
                if (channels == 2)
                    to[i * 2 + 1] = right[static_cast<size_t>(i)] * gain;
            }
        }
        markers[count].frame = sumOfSlices;
    }
    // Ownership passes from the local pointer to the sample.
    data = storage.release();
    size = static_cast<uint32_t>(static_cast<size_t>(frames) * channels * sizeof(float));
    dataCode = 32;
    // The loop spans all frames in either layout.
    loopEnd = loopLength = frames;
}

} // namespace Vesk::Z6
