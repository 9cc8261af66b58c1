/*
 * Recognises a container by its first bytes and walks its chunks, passing each to the virtual
 * handleChunk. parse settles the container, byte order and read mode, then calls walk; walk reads
 * chunk headers through fetch, and the default handleChunk calls walk again for the contents of a
 * list. Header reads go through fetch, so one bounds check serves both the memory copy and the
 * file. The state of a walk sits in members that parse sets up anew, so one parser can take
 * several files in turn.
 */
#include "engine/core/content/audio/ChunkParser.h"

#include "engine/core/base/ByteOrder.h"
#include "engine/core/content/files/Z6File.h"
#include "framework/FourCC.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

using ByteOrder::i32be;
using ByteOrder::u16be;
using ByteOrder::u16le;
using ByteOrder::u32be;
using ByteOrder::u32le;
using ByteOrder::u64be;
using ByteOrder::u64le;

ChunkParser::ChunkParser() { m_message[0] = 0; }

ChunkParser::~ChunkParser() = default;

void ChunkParser::setMessage(const char* format, ...)
{
    // An error deep in a nested list is set first and survives while the outer walks unwind. Text
    // beyond 31 characters is cut off.
    if (m_message[0])
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(m_message, sizeof m_message, format, args);
    va_end(args);
}

uint16_t ChunkParser::u16(const uint8_t* p) const { return m_fileBigEndian ? u16be(p) : u16le(p); }

uint32_t ChunkParser::u32(const uint8_t* p) const { return m_fileBigEndian ? u32be(p) : u32le(p); }

uint64_t ChunkParser::u64(const uint8_t* p) const { return m_fileBigEndian ? u64be(p) : u64le(p); }

const uint8_t* ChunkParser::fetch(int32_t position, int32_t count)
{
    // Subtracting from m_length instead of adding position and count keeps the test free of
    // overflow. With m_length 100 and position 96, count 4 passes and 5 fails.
    if (position < 0 || count < 0 || position > m_length || count > m_length - position)
        return nullptr;
    if (m_memory)
        return m_memory + position;
    if (!m_file || !m_file->seek(position))
        return nullptr;
    // An empty block still gets one byte, so data() is not null and a fetch of 0 bytes does not
    // look like a failure.
    m_block.resize(static_cast<size_t>(count ? count : 1));
    if (count && m_file->read(m_block.data(), count) != count)
        return nullptr;
    return m_block.data();
}

bool ChunkParser::parse(Z6File* file, int32_t memoryLimitMiB, int32_t length)
{
    m_message[0] = 0;
    m_nextChunk = 0;
    m_position = 0;
    m_memory = nullptr;
    m_block.clear();
    m_container = None;
    m_rf64DataSize = -1;
    m_listDepth = 0;
    m_file = file;
    if (!file)
        return false;
    if (length == 0)
        length = file->size();
    // Nothing beyond the real end of the file is ever read, whatever the caller claims.
    if (length > file->size())
        length = file->size();
    if (length < 1) {
        setMessage("Invalid file length");
        return false;
    }
    m_length = length;
    if (memoryLimitMiB > 0 && static_cast<int64_t>(length) < (static_cast<int64_t>(memoryLimitMiB) << 20)) {
        m_block.resize(static_cast<size_t>(length));
        if (!file->seek(0) || file->read(m_block.data(), length) != length) {
            m_block.clear();
            return false;
        }
        m_memory = m_block.data();
        // With m_file null, fetch can only answer from the copy. m_block must keep its size from
        // here on, because m_memory points into it.
        m_file = nullptr;
    }

    bool ok = false;
    int32_t form = 0;
    int32_t header = 0;
    uint64_t declared = 0;
    if (const uint8_t* h = fetch(0, 12)) {
        const int32_t magic = i32be(h);
        if (magic == vesk::fourCC("RIFF") || magic == vesk::fourCC("RF64") || magic == vesk::fourCC("FORM")) {
            m_container = magic == vesk::fourCC("RIFF") ? Riff : magic == vesk::fourCC("RF64") ? Rf64 : Iff;
            m_fileBigEndian = m_container == Iff;
            header = 12;
            form = i32be(h + 8);
            const uint32_t size = u32(h + 4);
            // RF64 keeps 0xFFFFFFFF here; its real size lives in "ds64". The file's own
            // length bounds the walk either way.
            const bool known = form == vesk::fourCC("WAVE") || form == vesk::fourCC("AIFF")
                               || form == vesk::fourCC("AIFC");
            // The size field counts the 4-byte form type, which header already covers. An unknown
            // form or a size under 4 gives 0, so the walk is skipped and parse fails without a
            // message.
            declared = known && size >= 4 ? size - 4u : 0;
        } else if (magic == vesk::fourCC("caff")) {
            m_container = Caf;
            m_fileBigEndian = true;
            header = 8;
            form = vesk::fourCC("caff");
            declared = static_cast<uint64_t>(length) - 8;
        } else if (magic == vesk::fourCC("riff")) {
            if (const uint8_t* w = fetch(0, 40)) {
                m_container = Wave64;
                m_fileBigEndian = false;
                header = 40;
                form = i32be(w + 24);
                const uint64_t size = u64le(w + 16);
                declared = form == vesk::fourCC("wave") && size >= 40 ? size - 40 : 0;
            }
        }
    }
    if (m_container != None && declared >= 1) {
        // Unsigned throughout: a Wave64 header may declare up to 2^64 - 1 bytes.
        const uint64_t held = static_cast<uint64_t>(length) - static_cast<uint64_t>(header);
        uint64_t bytes;
        // A 1000-byte RIFF file holds 988 bytes after its header. A size field of 988 gives
        // declared 984, four short, and the walk still covers all 988.
        if (declared <= held && held - declared == 4)
            bytes = held; // writers that leave the form type out of the size
        else
            bytes = declared < held ? declared : held;
        if (bytes > 0)
            ok = walk(form, header, static_cast<int32_t>(bytes));
    }
    // Pointers that fetch returned into m_block end here, so a handler must copy what it wants to
    // keep.
    m_block.clear();
    m_block.shrink_to_fit();
    m_memory = nullptr;
    return ok;
}

bool ChunkParser::walk(int32_t form, int32_t position, int32_t bytes)
{
    const bool wave64 = m_container == Wave64;
    const bool caf = m_container == Caf;
    const int32_t headerSize = caf ? 12 : wave64 ? 24 : 8;
    while (bytes > 8) {
        if (bytes < headerSize)
            break;
        const uint8_t* h = fetch(position, headerSize);
        if (!h) {
            setMessage("File is corrupt");
            return false;
        }
        // The id and size are read from h before handleChunk runs, since another fetch may
        // overwrite the block.
        const int32_t id = i32be(h);
        int64_t size;
        if (caf) {
            size = static_cast<int64_t>(u64be(h + 4));
            // Only the last chunk, the audio data, may leave its size open (-1).
            if (size == -1 && id == vesk::fourCC("data"))
                size = bytes - headerSize;
        } else if (wave64) {
            const uint64_t full = u64le(h + 16);
            // Wave64 sizes include the 24-byte header: 40 means 16 data bytes. A size under 24 or
            // above INT32_MAX becomes -1 and is rejected below.
            size = full >= 24 && full <= static_cast<uint64_t>(INT32_MAX) ? static_cast<int64_t>(full) - 24 : -1;
        } else {
            size = u32(h + 4);
            if (m_container == Rf64 && size == 0xFFFFFFFFll && id == vesk::fourCC("data") && m_rf64DataSize >= 0)
                size = m_rf64DataSize;
        }
        position += headerSize;
        bytes -= headerSize;
        if (size < 0 || size > bytes) {
            setMessage("File is corrupt");
            return false;
        }
        const int32_t length = static_cast<int32_t>(size);
        if (m_container == Rf64 && id == vesk::fourCC("ds64") && length >= 16) {
            // 64-bit RIFF and data sizes; a data size beyond what we can address stays
            // unknown and the data chunk then reads as corrupt.
            if (const uint8_t* d = fetch(position, 16)) {
                // The data size follows the 8-byte RIFF size. It only helps a data chunk that
                // comes after ds64 in the walk.
                const uint64_t dataSize = u64le(d + 8);
                if (dataSize <= static_cast<uint64_t>(INT32_MAX))
                    m_rf64DataSize = static_cast<int64_t>(dataSize);
            }
        }
        if (!handleChunk(form, id, length, position))
            return false;
        // Wave64 data is padded to 8 bytes (17 steps 24), RIFF and IFF data to 2 (17 steps 18),
        // CAF data not at all.
        int64_t step = length;
        if (wave64)
            step = (step + 7) & ~int64_t(7);
        else if (!caf)
            step = (step + 1) & ~int64_t(1);
        if (step > bytes)
            step = bytes;
        if (m_nextChunk > 0) {
            // A handler that needs the walk to resume elsewhere (inside what is left).
            const int64_t skip = static_cast<int64_t>(m_nextChunk) - position;
            // Cleared even when the position is unusable, so that it cannot divert a later chunk.
            // A position before this chunk's data is ignored, which keeps the walk moving forward.
            m_nextChunk = 0;
            if (skip >= 0 && skip <= bytes)
                step = skip;
        }
        position += static_cast<int32_t>(step);
        bytes -= static_cast<int32_t>(step);
    }
    return true;
}

bool ChunkParser::handleChunk(int32_t form, int32_t id, int32_t length, int32_t position)
{
    if (id != vesk::fourCC("LIST") || m_container == Wave64 || m_container == Caf)
        return true;
    (void)form;
    if (length < 4)
        return true;
    const uint8_t* t = fetch(position, 4);
    if (!t)
        return true;
    const int32_t listType = i32be(t);
    // Lists inside lists are walked only so deep: a crafted file must not exhaust the stack.
    if (m_listDepth >= kMaxListDepth)
        return true;
    ++m_listDepth;
    // The list's chunks start after its 4-byte type and reach handleChunk, overridden or not, with
    // that type as their form. A failure inside the list fails the outer walk too.
    const bool ok = walk(listType, position + 4, length - 4);
    --m_listDepth;
    return ok;
}

} // namespace Vesk::Z6
