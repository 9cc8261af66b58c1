/*
 * Turns the chunks of an audio file into a filled Sample. read resets the reader's state and
 * starts the walk; handleChunk sends each chunk to a reader chosen by container form and chunk id.
 * A format chunk has to come before the sample data, because readData relies on the data code,
 * channel count and rate it left in the sample. Once data has been taken, later format and data
 * chunks are ignored. What depends on several chunks, such as AIFF loop markers, tempo from a beat
 * count and the loop limits, is settled in read after the walk.
 */
#include "engine/core/content/audio/SampleFile.h"

#include "engine/core/base/ByteOrder.h"
#include "engine/core/content/audio/PitchAnalysis.h"
#include "engine/core/content/audio/Sample.h"
#include "framework/FourCC.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

// With at most 8 bytes per sample this keeps a frame within 2048 bytes, so the frame size computed
// in readData cannot overflow.
constexpr int32_t kMaxChannels = 256;

using ByteOrder::bitCast;
using ByteOrder::f32be;
using ByteOrder::f64be;
using ByteOrder::i16be;
using ByteOrder::i32be;
using ByteOrder::u32be;
using ByteOrder::u32le;
using ByteOrder::u64be;
using ByteOrder::u64le;

uint32_t word32(const uint8_t* q, bool swap) { return swap ? u32be(q) : u32le(q); }

// Float data holds anything its writer put there; what no sound can be (not a number,
// infinite, or 20 dB and more over full scale) becomes silence, so that no player turns
// one bad value into a blast or a NaN that never leaves its filters.
float playableFloat(double v) { return v > -10.0 && v < 10.0 ? static_cast<float>(v) : 0.0f; }

// 24 bits in 4-byte slots belong in the top three bytes, the lowest byte zero. Some writers
// put them in the lowest three instead: then low bytes are in use and every top byte is only
// the sign extension of bit 23 (or zero).
bool holdsLowAligned24(const uint8_t* src, int64_t n, bool swap)
{
    bool lowInUse = false;
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t w = word32(src + 4 * i, swap);
        // 0x00123456 and 0xFF923456 both fit the low layout, the second because its top byte
        // repeats bit 23. A slot such as 0x12345600 has real data on top and settles the question
        // for the whole block.
        const uint32_t top = w >> 24;
        if (top != 0 && !(top == 0xFF && (w & 0x800000u)))
            return false;
        lowInUse = lowInUse || (w & 0xFF) != 0;
    }
    // With no low byte in use there is no proof of the low layout, so the usual one is assumed;
    // for pure silence both give the same zeros.
    return lowInUse;
}

int32_t clampFrame(double v)
{
    // Written as a negation so that NaN also becomes 0. The upper limit comes before the cast
    // because converting a double that does not fit into int32_t is undefined.
    if (!(v > 0))
        return 0;
    return v >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(v);
}

constexpr int32_t tag(const char (&code)[5]) { return vesk::fourCC(code); }

} // namespace

// Code 48 takes 4 bytes, not 6, since it stands for 32-bit float. Negative codes give 0, so
// readData removes the sign before it asks.
int32_t SampleFile::bytesPerSample(int32_t code)
{
    switch (code) {
    case 8: return 1;
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    case 48: return 4;
    case 64: return 8;
    default: return 0;
    }
}

bool SampleFile::setChannels(int64_t channels)
{
    // The count arrives as 64 bits so that a negative 16-bit value and a large unsigned one are
    // both judged before narrowing. The clamping below only serves the message: 4294967295 is
    // reported as 2147483647.
    if (channels < 1 || channels > kMaxChannels) {
        setMessage("Bad channel count (%d)", static_cast<int>(channels < INT32_MIN   ? INT32_MIN
                                                              : channels > INT32_MAX ? INT32_MAX
                                                                                     : channels));
        return false;
    }
    m_sample->channels = static_cast<int32_t>(channels);
    return true;
}

// The test is a negated range, so a NaN rate is refused too, as is the -1 that readComm passes for
// a negative rate.
bool SampleFile::setRate(double rate)
{
    // A rate of 0 or an absurd one would make every time and pitch figure meaningless.
    if (!(rate >= 1.0 && rate <= 10000000.0)) {
        setMessage("Invalid sample rate");
        return false;
    }
    m_sample->sampleRate = static_cast<float>(rate);
    return true;
}

bool SampleFile::read(Sample* sample, Z6File* file, int32_t length, bool wideFormats, float timeLimit)
{
    m_sample = sample;
    // State left by an earlier file is dropped here, so one reader can serve several files in
    // turn. A stale m_haveData, for one, would make the format and data chunks of the next file be
    // ignored.
    m_mark.clear();
    m_haveMark = false;
    m_loopStartId = m_loopEndId = 0;
    m_beatCount = 0;
    m_wideFormats = wideFormats;
    m_timeLimit = timeLimit;
    m_intPcm32 = m_padded24 = m_signed8 = m_haveData = false;
    if (!sample)
        return false;

    const bool walked = parse(file, 5, length);

    // This waits for the end of the walk because the marker list and the INST chunk that names the
    // loop markers can come in either order.
    if (m_haveMark)
        applyAiffMarkers();
    m_mark.clear();

    // A file that breaks off as corrupt keeps the audio read up to then, while other refusals drop
    // it. The decision compares the message text, so the wording must stay the same here and
    // wherever it is set.
    if (!walked && std::strcmp(m_message, "File is corrupt") != 0) {
        sample->clearData();
        return false;
    }
    // The beat count spread over the frames gives the tempo: 8 beats in 176400 frames at 44100 Hz
    // are 4 seconds, so 44100 * 8 * 60 / 176400 = 120 bpm. This replaces a tempo set during the
    // walk.
    if (sample->sampleRate * m_beatCount > 0 && sample->frames > 0) {
        sample->tempo = sample->sampleRate * m_beatCount * 60.0f / static_cast<float>(sample->frames);
        if (sample->markers) {
            // Beats follow the frame position in proportion: frame 88200 of 176400 with 8 beats
            // lies at beat 4. The product is formed in double because a float holds whole numbers
            // exactly only up to 2^24.
            for (int32_t i = 0; i < sample->markerCount; ++i)
                sample->markers[i].beat = static_cast<float>(static_cast<double>(sample->markers[i].frame) * m_beatCount
                                                             / sample->frames);
            // This is the spare entry that allocateMarkers adds, so writing at index markerCount
            // stays inside the array.
            sample->markers[sample->markerCount] = {sample->frames, m_beatCount};
        }
    }
    // A sample with transient markers but no loop of its own loops over its whole length.
    if (sample->markers && sample->loopLength == 0)
        sample->loopEnd = sample->loopLength = sample->frames;

    // A walk can end well without any sample data, for example when the file has no data chunk, so
    // success is judged by what actually arrived.
    const bool ok = sample->data && sample->frames > 0 && sample->dataCode > 0 && sample->channels > 0;
    if (!ok) {
        sample->clearData();
        return false;
    }
    // The end is limited first because the length is then measured against it. With 4000 frames,
    // an end of 5000 and a length of 4500 both become 4000. These messages do not fail the read,
    // so a message may be set although the result is true.
    if (sample->loopEnd > sample->frames) {
        sample->loopEnd = sample->frames;
        setMessage("Invalid loop end");
    }
    if (sample->loopLength > sample->loopEnd) {
        sample->loopLength = sample->loopEnd;
        setMessage("Invalid loop length");
    }
    if (sample->loopEnd < 0 || sample->loopLength < 0)
        sample->loopEnd = sample->loopLength = 0;
    return true;
}

bool SampleFile::handleChunk(int32_t form, int32_t id, int32_t length, int32_t position)
{
    // The tests up to the form check apply in every container, so a "Kexo" chunk is read from WAV,
    // AIFF and CAF alike.
    if (id == tag("veki")) {
        setMessage("Unsupported Cairnet file");
        return false;
    }
    if (id == tag("minf")) {
        m_sample->hasMinf = 1;
        return true;
    }
    if (id == tag("Kexo"))
        return readKexo(position, length);

    const bool wav = form == tag("WAVE") || form == tag("wave");
    const bool aiff = form == tag("AIFF") || form == tag("AIFC");
    const bool caf = form == tag("caff");
    if (wav) {
        if (id == tag("fmt "))
            return readFmt(position, length);
        if (id == tag("data"))
            return readData(position, length);
        if (id == tag("smpl"))
            return readSmpl(position, length);
        if (id == tag("acid"))
            return readAcid(position, length);
    } else if (aiff) {
        if (id == tag("COMM"))
            return readComm(position, length, form == tag("AIFC"));
        if (id == tag("SSND"))
            return readSsnd(position, length);
        // The bytes are copied and left undecoded, since the ids of the loop markers may not be
        // known yet. Only the first list that can be fetched is kept, and a failed fetch does not
        // stop the walk.
        if (id == tag("MARK")) {
            if (!m_haveMark) {
                const uint8_t* p = fetch(position, length);
                if (p) {
                    m_mark.assign(p, p + length);
                    m_haveMark = true;
                }
            }
            return true;
        }
        if (id == tag("INST"))
            return readInst(position, length);
        if (id == tag("basc"))
            return readBasc(position, length);
        if (id == tag("trns"))
            return readTrns(position, length);
    } else if (caf) {
        if (id == tag("desc"))
            return readDesc(position, length);
        if (id == tag("data")) {
            // The audio follows a 4-byte edit count.
            if (length < 4) {
                setMessage("File is corrupt");
                return false;
            }
            return readData(position + 4, length - 4);
        }
        if (id == tag("mark"))
            return readCafMarkers(position, length);
        if (id == tag("inst"))
            return readCafInst(position, length);
        // Other CAF chunks are skipped here, whereas unhandled chunks of the other forms go on to
        // the base class.
        return true;
    }
    // Lists are walked, so that a refused chunk is found wherever it stands.
    return ChunkParser::handleChunk(form, id, length, position);
}

bool SampleFile::readFmt(int32_t position, int32_t length)
{
    // The data already read keeps the format it was read in.
    if (m_haveData)
        return true;
    if (length < 16)
        return false; // not a format this reader knows: no message
    // 26 bytes reach just past the first two bytes of the sub-format at offset 24; a plain format
    // chunk needs only its 16.
    const uint8_t* p = fetch(position, length >= 26 ? 26 : 16);
    if (!p)
        return false;
    int32_t formatTag = u16(p);
    const auto channels = static_cast<int16_t>(u16(p + 2));
    const auto rate = static_cast<int32_t>(u32(p + 4));
    const auto blockAlign = static_cast<int16_t>(u16(p + 12));
    // Only the low byte of the 16-bit depth field is taken, and its place depends on the file's
    // byte order.
    int32_t bits = p[m_fileBigEndian ? 15 : 14];
    if (formatTag != 1 && formatTag != 3 && formatTag != 0xFFFE) {
        setMessage("Unsupported data format (%d)", static_cast<int16_t>(formatTag));
        return false;
    }
    // Extensible files name their real format in the first two bytes of the sub-format.
    if (formatTag == 0xFFFE && length >= 26 && u16(p + 24) == 3)
        formatTag = 3;
    // Odd depths are rounded up to whole bytes, as the samples are stored: 12 becomes 16 and 20
    // becomes 24.
    bits = (bits + 7) & ~7;
    // 24 valid bits in 4-byte slots: 32-bit data, integer unless the format says float.
    bool padded24 = false;
    // The frame size gives the slots away: 24-bit stereo with a block of 8 bytes has 4 bytes per
    // sample, where packed data would have 6.
    if (bits == 24 && blockAlign == 4 * channels) {
        bits = 32;
        padded24 = formatTag != 3;
    }
    // From here the code tells 32-bit float (48) apart from 32-bit integers (32), which have the
    // same width. A depth of 64 is refused if the format tag says integer PCM.
    int32_t code = bits;
    if (bits == 32 && formatTag == 3)
        code = 48;
    const bool accepted = code == 8 || code == 16 || code == 24 || code == 32
                          || ((code == 48 || code == 64) && formatTag != 1);
    if (!accepted) {
        setMessage("Unsupported bit depth (%d)", code);
        return false;
    }
    if (!setChannels(channels) || !setRate(rate))
        return false;
    m_intPcm32 = code == 32;
    m_padded24 = padded24;
    m_signed8 = false;
    m_sample->dataCode = static_cast<int8_t>(code);
    return true;
}

bool SampleFile::readData(int32_t position, int32_t length)
{
    if (m_haveData)
        return true;
    Sample* s = m_sample;
    int32_t code = s->dataCode;
    const int32_t channels = s->channels;
    if (code == 0 || channels == 0) {
        setMessage("Unknown data format");
        return false;
    }
    // Bytes are swapped when file and host order differ. A negative code, as set for AIFC "sowt"
    // and for the CAF little-endian flag, says the samples run against their container's order, so
    // it flips the choice and is then used without its sign.
    bool swap = m_fileBigEndian != m_hostBigEndian;
    if (code < 0) {
        swap = !swap;
        code = -code;
    }
    const int32_t bps = bytesPerSample(code);
    if (bps == 0) {
        setMessage("Unsupported bit depth (%d)", code);
        return false;
    }
    // A frame count from the header never reaches beyond the chunk's bytes.
    const int32_t available = length / (bps * channels);
    // The division drops an incomplete last frame: 1003 bytes of 16-bit stereo hold 250 frames. A
    // header count of 0 or less, or one that is too large, gives way to this figure.
    if (s->frames <= 0 || s->frames > available)
        s->frames = available;
    // This is the depth of the file, not of the stored data: an 8-bit file shows 8 although its
    // samples are kept as 16-bit.
    s->bitsShown = static_cast<uint8_t>(code == 48 ? 32 : code); // 48 marks 32-bit float
    if (code >= 32 && !m_wideFormats) {
        setMessage("Unsupported bit depth (%d)", code);
        return false;
    }
    // With a limit of 10 seconds at 44100 Hz, 441000 frames stay; a file of 2646000 then records
    // 2205000 as skipped, which describe adds back to the length. Because this precedes the fetch,
    // only the kept part is requested.
    if (m_timeLimit > 0 && s->sampleRate > 0) {
        const double limit = static_cast<double>(m_timeLimit) * s->sampleRate;
        if (s->frames > limit) {
            const auto kept = static_cast<int32_t>(limit);
            s->skippedFrames = s->frames - kept;
            s->frames = kept;
        }
    }
    // Formed in 64 bits. As frames was cut to what the chunk holds, n * bps cannot exceed length
    // and the cast to 32 bits loses nothing.
    const int64_t n = static_cast<int64_t>(s->frames) * channels;
    const uint8_t* src = fetch(position, static_cast<int32_t>(n * bps));
    if (!src) {
        setMessage("File is corrupt");
        return false;
    }
    // The stored layout can differ from the file's: 8-bit widens to 16, and both float kinds end
    // as 32-bit float. Code 32 keeps its size, but integers are converted to float in place of a
    // plain copy.
    int32_t outCode = code;
    int64_t outBytes = n * bps;
    if (code == 8) {
        outCode = 16;
        outBytes = n * 2;
    } else if (code == 48 || code == 64) {
        outCode = 32;
        outBytes = n * 4;
    }
    delete[] s->data;
    s->data = new uint8_t[static_cast<size_t>(outBytes > 0 ? outBytes : 1)];
    s->size = static_cast<uint32_t>(outBytes);
    uint8_t* out = s->data;
    switch (code) {
    case 8:
        for (int64_t i = 0; i < n; ++i) {
            // Both kinds of 8-bit data end centred on zero: unsigned 128 gives 0 and 255 gives
            // 32512, while signed -128 gives -32768.
            const int32_t v = m_signed8 ? static_cast<int8_t>(src[i]) * 256 : (src[i] - 128) * 256;
            const auto w = static_cast<int16_t>(v);
            std::memcpy(out + 2 * i, &w, 2);
        }
        break;
    case 16:
        for (int64_t i = 0; i < n; ++i) {
            // Going byte by byte makes the copy independent of alignment; swap merely picks the
            // other source byte of each pair.
            out[2 * i] = src[2 * i + (swap ? 1 : 0)];
            out[2 * i + 1] = src[2 * i + (swap ? 0 : 1)];
        }
        break;
    case 24:
        for (int64_t i = 0; i < n; ++i) {
            out[3 * i] = src[3 * i + (swap ? 2 : 0)];
            out[3 * i + 1] = src[3 * i + 1];
            out[3 * i + 2] = src[3 * i + (swap ? 0 : 2)];
        }
        break;
    case 32:
    case 48: {
        const bool integer = code == 32 && m_intPcm32;
        // The whole block is scanned before the first sample is converted, because a single slot
        // can rule out the low layout and all samples must share one scale.
        const bool lowAligned = integer && m_padded24 && holdsLowAligned24(src, n, swap);
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t bits = word32(src + 4 * i, swap);
            float v;
            // Shifting up and back by 8 extends the sign from bit 23: 0x00800000 becomes -8388608
            // and so -1.0. In the ordinary layout 0x40000000 divided by 2^31 gives 0.5, the same
            // as 0x00400000 here.
            if (lowAligned)
                v = static_cast<float>(static_cast<int32_t>(bits << 8) >> 8) * (1.0f / 8388608.0f);
            else if (integer)
                v = static_cast<float>(static_cast<int32_t>(bits)) * (1.0f / 2147483648.0f);
            else
                v = playableFloat(bitCast<float>(bits));
            std::memcpy(out + 4 * i, &v, 4);
        }
        break;
    }
    case 64:
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t* q = src + 8 * i;
            // The range test runs on the double, before narrowing, so a value too large for a
            // float has already become silence.
            const float v = playableFloat(bitCast<double>(swap ? u64be(q) : u64le(q)));
            std::memcpy(out + 4 * i, &v, 4);
        }
        break;
    default: break;
    }
    // From here dataCode describes the data in memory and no longer the file. A format chunk read
    // afterwards would make the two disagree, which is why those readers return early once
    // m_haveData is set.
    s->dataCode = static_cast<int8_t>(outCode);
    m_haveData = true;
    return true;
}

bool SampleFile::readSmpl(int32_t position, int32_t length)
{
    if (length < 36)
        return true;
    // 36 bytes cover the fixed part; 56 also reach the start, end and fraction of the first loop.
    // A chunk that is too short is passed over without failing the file.
    const uint8_t* p = fetch(position, length >= 56 ? 56 : 36);
    if (!p)
        return true;
    const uint32_t note = u32(p + 12);
    m_sample->rootKey = note > 127 ? 127 : static_cast<int32_t>(note);
    // The pitch fraction is read as signed, so its upper half counts down from the next key. Note
    // 60 with 0xC0000000 becomes root 61 and fine tune -0.25, which is again 60.75.
    m_sample->fineTune = static_cast<float>(static_cast<int32_t>(u32(p + 16)) * (1.0 / 4294967296.0));
    if (m_sample->fineTune < 0)
        m_sample->rootKey += 1;
    if (u32(p + 28) != 0 && length >= 56) {
        // The stored end is the last frame played, while loopEnd lies one past it: start 100 and
        // end 199 give a loopEnd of 200 and a length of 100. Keeping end below INT32_MAX leaves
        // room for that 1.
        const int64_t start = u32(p + 44);
        const int64_t end = u32(p + 48);
        // A loop that ends before it starts, or beyond any frame count, is no loop.
        if (end >= start && end < INT32_MAX) {
            m_sample->loopEnd = static_cast<int32_t>(end + 1);
            m_sample->loopLength = static_cast<int32_t>(end - start + 1);
            m_sample->loopFraction = static_cast<float>(u32(p + 52) * (1.0 / 4294967296.0));
        }
    }
    return true;
}

bool SampleFile::readAcid(int32_t position, int32_t length)
{
    if (length < 24)
        return true;
    const uint8_t* p = fetch(position, 24);
    if (!p)
        return true;
    // Tempo and root key each have their own flag bit, and a value whose bit is clear leaves what
    // other chunks have set.
    const uint32_t flags = u32(p);
    if (flags & 4) {
        const float t = bitCast<float>(u32(p + 20));
        // Both comparisons are false for NaN, so a broken value leaves the tempo as it was.
        if (t > 20.0f && t < 1000.0f)
            m_sample->tempo = t;
    }
    if (flags & 2) {
        m_sample->rootKey = static_cast<int32_t>(u32(p + 4) & 0x7F);
        const float fine = bitCast<float>(u32(p + 8));
        if (std::isfinite(fine) && std::fabs(fine) <= 100.0f)
            m_sample->fineTune = fine;
    }
    return true;
}

bool SampleFile::readComm(int32_t position, int32_t length, bool aifc)
{
    if (m_haveData)
        return true;
    if (length < (aifc ? 22 : 18))
        return true; // the data chunk then reports the missing format
    const uint8_t* p = fetch(position, aifc ? 22 : 18);
    if (!p)
        return true;
    const int16_t channels = i16be(p);
    const uint32_t frames = u32be(p + 2);
    const int32_t size = ((p[7] & 0xFF) + 7) & ~7;
    // The rate is an 80-bit extended float, of which the exponent and the top 24 mantissa bits are
    // used. The exponent bias of 16383 plus 23 for the mantissa's scale makes 16406. For 44100 Hz
    // the exponent is 16398 and the mantissa 11289600, and 11289600 / 2^8 = 44100. A set sign bit
    // leaves -1, which setRate refuses.
    const int32_t exponent = ((p[8] << 8) | p[9]);
    const int32_t mantissa = (p[10] << 16) | (p[11] << 8) | p[12];
    double rate = -1;
    if ((exponent & 0x8000) == 0)
        rate = std::ldexp(static_cast<double>(mantissa), exponent - 16406);
    int32_t code = size;
    m_signed8 = true;
    // Only AIFC names a sample type. The float types fix the code whatever the size field says,
    // "sowt" becomes a negative code for reversed byte order, and the integer types keep the size
    // as their code.
    if (aifc) {
        char type[5] = {};
        std::memcpy(type, p + 18, 4);
        if (!std::strcmp(type, "fl32") || !std::strcmp(type, "FL32")) {
            code = 48;
        } else if (!std::strcmp(type, "fl64") || !std::strcmp(type, "FL64")) {
            code = 64;
        } else if (!std::strcmp(type, "sowt")) {
            if (size != 16 && size != 24) {
                setMessage("Unsupported bit depth (%d)", -size);
                return false;
            }
            code = -size;
        } else if (!std::strcmp(type, "NONE") || !std::strcmp(type, "in24") || !std::strcmp(type, "raw ")
                   || !std::strcmp(type, "twos")) {
            if (size != 16 && size != 24 && size != 32) {
                setMessage("Unsupported bit depth (%d)", size);
                return false;
            }
        } else {
            // The four characters as they stand; a zero byte among them ends the text.
            setMessage("Unsupported data format (%4.4s)", type);
            return false;
        }
    }
    // Plain AIFF has had no depth check so far, so sizes such as 40 are stopped here.
    if (code != 8 && code != 16 && code != 24 && code != 32 && code != 48 && code != 64 && code != -16 && code != -24) {
        setMessage("Unsupported bit depth (%d)", code);
        return false;
    }
    if (!setChannels(channels) || !setRate(rate))
        return false;
    m_intPcm32 = code == 32;
    m_padded24 = false;
    m_sample->dataCode = static_cast<int8_t>(code);
    // The header count is only provisional: it is clipped to fit the field, and readData later
    // cuts it to the bytes present.
    m_sample->frames = frames > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(frames);
    return true;
}

bool SampleFile::readSsnd(int32_t position, int32_t length)
{
    const uint8_t* p = length >= 8 ? fetch(position, 8) : nullptr;
    if (!p) {
        setMessage("File is corrupt");
        return false;
    }
    const uint32_t offset = u32be(p);
    // Compared as unsigned before the casts below, so a huge offset cannot turn negative. In a
    // chunk of 1008 bytes an offset of 16 puts the audio at position + 24 with 984 bytes left.
    if (offset > static_cast<uint32_t>(length - 8)) {
        setMessage("File is corrupt");
        return false;
    }
    return readData(position + 8 + static_cast<int32_t>(offset), length - 8 - static_cast<int32_t>(offset));
}

bool SampleFile::readInst(int32_t position, int32_t length)
{
    if (length < 14)
        return true;
    const uint8_t* p = fetch(position, 14);
    if (!p)
        return true;
    m_sample->rootKey = static_cast<int8_t>(p[0]);
    // The detune is in cents and is stored as a fraction of a semitone: -25 becomes -0.25.
    m_sample->fineTune = static_cast<int8_t>(p[1]) * 0.01f;
    // The loop is given by marker ids, not frames; applyAiffMarkers looks them up after the walk.
    // In other play modes both ids stay as they are, and equal ids mean no loop.
    if (i16be(p + 8) == 1) {
        m_loopStartId = i16be(p + 10);
        m_loopEndId = i16be(p + 12);
    }
    return true;
}

bool SampleFile::readBasc(int32_t position, int32_t length)
{
    if (length < 16)
        return true;
    const uint8_t* p = fetch(position, 16);
    if (!p)
        return true;
    const int16_t root = i16be(p + 8);
    // This root counts only while the key is still 0; a key set to something else takes
    // precedence.
    if (root != 0 && m_sample->rootKey == 0)
        m_sample->rootKey = root + 12;
    const int16_t denominator = i16be(p + 14);
    // Beats are converted to quarter notes, so 7 with a denominator of 8 gives 3.5. read derives
    // the tempo and the marker beats from this; a denominator of 0 leaves the count unset.
    if (denominator != 0)
        m_beatCount = static_cast<float>(i16be(p + 6)) * 4.0f / denominator;
    return true;
}

bool SampleFile::readTrns(int32_t position, int32_t length)
{
    if (length < 76 || m_sample->markers)
        return true;
    const uint8_t* p = fetch(position, length);
    if (!p)
        return true;
    // The count ends at byte 76, and the frame of marker i lies at 80 + 24 * i. A chunk of 132
    // bytes thus has room for (132 - 84) / 24 + 1 = 3 markers, the last frame ending exactly at
    // 132.
    int32_t count = i16be(p + 74);
    // Only markers whose frame lies inside the chunk.
    const int32_t fit = length >= 84 ? (length - 84) / 24 + 1 : 0;
    if (count > fit)
        count = fit;
    if (count <= 0 || !m_sample->allocateMarkers(count))
        return true;
    // Only frames are known here; the beats stay zero until read fills them from the beat count.
    for (int32_t i = 0; i < count; ++i)
        m_sample->markers[i].frame = i32be(p + 80 + 24 * i);
    return true;
}

bool SampleFile::readDesc(int32_t position, int32_t length)
{
    if (m_haveData)
        return true;
    const uint8_t* p = length >= 32 ? fetch(position, 32) : nullptr;
    if (!p) {
        setMessage("File is corrupt");
        return false;
    }
    char format[5] = {};
    std::memcpy(format, p + 8, 4);
    if (std::strcmp(format, "lpcm") != 0) {
        setMessage("Unsupported data format (%4.4s)", format);
        return false;
    }
    const double rate = f64be(p);
    const uint32_t flags = u32be(p + 12);
    const uint32_t channels = u32be(p + 24);
    const int32_t bits = p[31];
    // Only 16 and 24 bits pass, so neither the float path nor the 32-bit integer path of readData
    // is reached from CAF, and both flags are cleared below.
    if (bits != 16 && bits != 24) {
        setMessage("Unsupported bit depth (%d)", bits);
        return false;
    }
    if (!setChannels(channels) || !setRate(rate))
        return false;
    m_intPcm32 = m_padded24 = false;
    m_signed8 = false;
    // A set flag bit 2 means little-endian samples, passed on as a negative code for readData to
    // undo.
    m_sample->dataCode = static_cast<int8_t>((flags & 2) ? -bits : bits);
    return true;
}

bool SampleFile::readCafMarkers(int32_t position, int32_t length)
{
    if (length < 8)
        return true;
    const uint8_t* p = fetch(position, length);
    if (!p)
        return true;
    uint32_t count = u32be(p + 4);
    // Each marker takes 28 bytes after an 8-byte head. Limiting the count to what fits keeps the
    // reads below inside the fetched chunk, whatever the header claims.
    const uint32_t fit = static_cast<uint32_t>(length - 8) / 28;
    if (count > fit)
        count = fit;
    int32_t start = 0, end = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* m = p + 8 + 28 * i;
        const int32_t type = i32be(m);
        const double at = f64be(m + 4);
        // If a type occurs twice, the later marker wins, and without a start marker the loop
        // begins at frame 0.
        if (type == tag("slbg"))
            start = clampFrame(at);
        else if (type == tag("slen"))
            end = clampFrame(at);
    }
    // The end is exclusive here, unlike in "smpl": 1000 to 5000 gives a loopEnd of 5000 and a
    // length of 4000. An empty or reversed pair leaves the loop unchanged.
    if (end > start) {
        m_sample->loopEnd = end;
        m_sample->loopLength = end - start;
    }
    return true;
}

bool SampleFile::readCafInst(int32_t position, int32_t length)
{
    if (length < 4)
        return true;
    const uint8_t* p = fetch(position, 4);
    if (!p)
        return true;
    const float base = f32be(p);
    if (!(base >= 0.0f && base < 128.0f))
        return true;
    // The fractional note is split into the nearest key and a remainder: 60.75 becomes root 61 and
    // fine tune -0.25, while exactly 60.5 stays at 60 with 0.5.
    auto root = static_cast<int32_t>(base);
    float fine = base - static_cast<float>(root);
    if (fine > 0.5f) {
        root += 1;
        fine -= 1.0f;
    }
    m_sample->rootKey = root;
    m_sample->fineTune = fine;
    return true;
}

bool SampleFile::readKexo(int32_t position, int32_t length)
{
    const uint8_t* p = fetch(position, length);
    if (!p)
        return true;
    Sample* s = m_sample;
    // A further "Kexo" chunk replaces the block kept from an earlier one.
    delete[] s->rawMetadata;
    s->rawMetadata = new uint8_t[static_cast<size_t>(length > 0 ? length : 1)];
    s->rawMetadataSize = static_cast<uint32_t>(length);
    std::memcpy(s->rawMetadata, p, static_cast<size_t>(length));
    const uint8_t* raw = s->rawMetadata;
    int32_t at = 0;
    bool pitchRestored = false;
    // Blocks follow one another as a big-endian tag, a little-endian length and the bytes. The
    // loop needs a full 8-byte head to go on, and a zero tag ends the list early.
    while (length - at >= 8) {
        const int32_t blockTag = i32be(raw + at);
        if (blockTag == 0)
            break;
        // The length stays unsigned until it is checked against what is left: in a chunk of 100
        // bytes, a block starting at 40 can hold at most 52. Only then is it cast and added to at,
        // which so never passes length.
        const uint32_t blockLength = u32le(raw + at + 4);
        if (blockLength > static_cast<uint32_t>(length - at - 8))
            break; // a block reaching past the chunk ends the list
        // Only the first pitch block is restored; later ones are stepped over.
        if (blockTag == PitchAnalysis::kTag && !pitchRestored) {
            restoreAnalysis(s, blockTag, static_cast<int32_t>(blockLength), raw + at + 8, m_hostBigEndian);
            pitchRestored = true;
        } else if (blockTag == kBeatTempoTag && blockLength == 4) {
            restoreBeatTempo(s, raw + at + 8, m_hostBigEndian);
        }
        at += 8 + static_cast<int32_t>(blockLength);
    }
    // The raw block is kept only for blocks the reader does not take apart.
    if (pitchRestored) {
        // raw points into this buffer, so it may be freed only after the loop has finished.
        delete[] s->rawMetadata;
        s->rawMetadata = nullptr;
        s->rawMetadataSize = 0;
    }
    return true;
}

void SampleFile::applyAiffMarkers()
{
    // Equal ids, such as the two zeros left when no loop was given, mean there is nothing to look
    // up.
    if (m_loopStartId == m_loopEndId || m_mark.size() < 2)
        return;
    const uint8_t* p = m_mark.data();
    const size_t size = m_mark.size();
    // This is the low byte of the 16-bit count, so at most 255 markers are looked at.
    const int32_t count = p[1];
    size_t at = 2;
    int64_t start = 0;
    int64_t end = -1;
    for (int32_t i = 0; i < count; ++i) {
        // An entry needs 7 bytes up to its name length: 2 for the id, 4 for the position, 1 for
        // the length. A list cut short ends the search, but markers already found still count.
        if (at + 7 > size)
            break;
        const int16_t id = i16be(p + at);
        const uint32_t pos = u32be(p + at + 2);
        const size_t nameLength = p[at + 6];
        // The position is widened from unsigned to 64 bits, so it cannot be mistaken for the -1
        // that means no end marker was found. For a name of 4 letters the step below is 6 + 6 = 12
        // bytes, and for 5 letters it is the same.
        if (id == m_loopStartId)
            start = pos;
        if (id == m_loopEndId)
            end = pos;
        // Length byte and text take an even number of bytes.
        at += 6 + ((1 + nameLength + 1) & ~size_t(1));
    }
    // Without the end marker the loop is left alone; a missing start marker counts as frame 0. A
    // length is set only if the end lies after the start.
    if (end >= 0) {
        if (end > INT32_MAX)
            end = INT32_MAX;
        m_sample->loopEnd = static_cast<int32_t>(end);
        if (end > start)
            m_sample->loopLength = static_cast<int32_t>(end - start);
    }
}

} // namespace Vesk::Z6
