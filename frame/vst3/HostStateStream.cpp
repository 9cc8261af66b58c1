/*
 * Turns a saved host state into a HostState and writes one from a live instance. The layout is a
 * count, that many floats, then length-prefixed blocks in a fixed order, all little-endian;
 * writeInstanceState and readHostState must agree on it. Reading fills only the HostState,
 * checkStateChunks rates its chunks without a setChunk call, and applyInstanceChunk passes one to
 * the instance, so a caller can refuse a state before anything is set.
 */
#include "frame/vst3/HostStateStream.h"

#include "frame/editor/EditorInterface.h"
#include "frame/plugin/BrightfoldPlugin.h"
#include "frame/plugin/PluginObjectModel.h"
#include "frame/plugin/QDataStreamQt43.h"
#include "framework/DSPInterfaces.h"
#include "framework/FourCC.h"
#include "platform/DebugOutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace veskVst {

using namespace Steinberg;

namespace {

constexpr uint32_t kVstW = 0x57747356; // "VstW" read as a little-endian int32
constexpr uint32_t kCcnK = 0x4B6E6343; // "CcnK"

// End is kept apart from Damaged so that a state which stops between two blocks is accepted while
// one cut inside a block is refused.
enum class Read { Whole, End, Damaged };

// Reads exactly size bytes, taking as many reads as the stream needs. End: nothing was there;
// Damaged: the data stopped part way or the stream failed.
Read readExact(IBStream* stream, void* buffer, int32_t size)
{
    auto* out = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < size) {
        int32 got = 0;
        // Some streams answer false at the end of their data: the count is what matters.
        stream->read(out + done, size - done, &got);
        if (got < 0 || got > size - done)
            return Read::Damaged;
        if (got == 0)
            break;
        done += got;
    }
    // With 4 bytes wanted, 3 bytes and then 0 is Damaged, and 0 at once is End.
    if (done == size)
        return Read::Whole;
    return done == 0 ? Read::End : Read::Damaged;
}

uint32_t littleEndian32(const unsigned char* b)
{
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16)
           | (static_cast<uint32_t>(b[3]) << 24);
}

Read readWord(IBStream* stream, uint32_t& word)
{
    unsigned char b[4];
    const Read r = readExact(stream, b, 4);
    word = r == Read::Whole ? littleEndian32(b) : 0;
    return r;
}

// A length-prefixed block. Missing at the end of the stream: empty.
Read readBlock(IBStream* stream, Bytes& out)
{
    out.clear();
    uint32_t word = 0;
    const Read r = readWord(stream, word);
    if (r != Read::Whole)
        return r;
    const auto length = static_cast<int32_t>(word);
    // A prefix of FF FF FF FF becomes -1 and is refused here, before any memory is set aside.
    if (length < 0 || length > kMaxStateBlock)
        return Read::Damaged;
    // Grow with the data actually read, so that a false length costs no more memory than
    // the stream holds.
    constexpr int32_t kPiece = 1 << 16;
    while (static_cast<int32_t>(out.size()) < length) {
        const int32_t piece = std::min(kPiece, length - static_cast<int32_t>(out.size()));
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(piece));
        if (readExact(stream, out.data() + at, piece) != Read::Whole)
            return Read::Damaged;
    }
    return Read::Whole;
}

bool seekFromStart(IBStream* stream, int64_t start, int64_t offset)
{
    int64 reached = -1;
    return stream->seek(start + offset, IBStream::kIBSeekSet, &reached) == kResultOk && reached == start + offset;
}

} // namespace

// After a false return out may hold the part read so far, so the caller must go by the result.
bool readHostState(IBStream* stream, int32_t dataIdCount, HostState& out)
{
    out = HostState();
    if (!stream)
        return false;
    // The state need not begin at 0 of the stream: both offsets below count from the position on
    // entry.
    int64 start = 0;
    if (stream->tell(&start) != kResultOk || start < 0)
        start = 0;

    uint32_t word = 0;
    Read r = readWord(stream, word);
    if (r == Read::Damaged)
        return false;
    // A wrapper is recognised by the first word, and the word at the inner offset then takes its
    // place. The next test sees that new word, so a bank wrapper may lead on to a program wrapper.
    // Without either, the word is already the count.
    if (r == Read::Whole && word == kVstW) {
        if (!seekFromStart(stream, start, kBankStateOffset) || (r = readWord(stream, word)) == Read::Damaged)
            return false;
    }
    if (r == Read::Whole && word == kCcnK) {
        if (!seekFromStart(stream, start, kProgramStateOffset) || (r = readWord(stream, word)) == Read::Damaged)
            return false;
    }
    if (r == Read::End)
        return true; // an empty state: nothing to restore

    const auto count = static_cast<int32_t>(word);
    if (count < 0 || count > kMaxStateValues)
        return false;
    constexpr int32_t kPiece = 1024;
    unsigned char raw[kPiece * 4];
    // 3000 values arrive as 1024, 1024 and 952, so a false count fails at the first short piece
    // and not after one large allocation.
    while (static_cast<int32_t>(out.values.size()) < count) {
        const int32_t piece = std::min(kPiece, count - static_cast<int32_t>(out.values.size()));
        if (readExact(stream, raw, piece * 4) != Read::Whole)
            return false;
        for (int32_t i = 0; i < piece; ++i) {
            const uint32_t bits = littleEndian32(raw + 4 * i);
            float value;
            std::memcpy(&value, &bits, 4);
            if (!std::isfinite(value))
                return false;
            out.values.push_back(value);
        }
    }

    // Same order as in writeInstanceState. A state that ends at a block boundary is accepted, and
    // its missing blocks stay empty.
    Bytes* const fixedBlocks[] = {&out.instanceChunk, &out.midiChunk, &out.editorState};
    for (Bytes* block : fixedBlocks) {
        r = readBlock(stream, *block);
        if (r == Read::Damaged)
            return false;
        if (r == Read::End)
            return true;
    }
    // Blocks carry no id: their position alone ties them to the list of ids, and bytes after
    // dataIdCount blocks stay unread.
    for (int32_t i = 0; i < dataIdCount; ++i) {
        Bytes block;
        r = readBlock(stream, block);
        if (r == Read::Damaged)
            return false;
        if (r == Read::End)
            return true;
        out.dataBlocks.push_back(std::move(block));
    }
    return true;
}

// The first failure sticks: later calls return false without touching the stream, so a caller may
// check once at the end.
bool HostStateWriter::raw(const void* data, int32_t length)
{
    if (!m_ok || length <= 0)
        return m_ok;
    auto* bytes = static_cast<char*>(const_cast<void*>(data));
    int32_t done = 0;
    while (done < length) {
        // A write may take fewer bytes than offered; a count of 0 ends the loop, which could
        // otherwise run forever.
        Steinberg::int32 wrote = 0;
        if (!m_stream || m_stream->write(bytes + done, length - done, &wrote) != kResultOk || wrote <= 0
            || wrote > length - done)
            return m_ok = false;
        done += wrote;
    }
    return true;
}

bool HostStateWriter::int32(int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    const unsigned char b[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
    return raw(b, 4);
}

// The bit pattern goes out unchanged: 1.0f is 0x3F800000 and is written as 00 00 80 3F.
bool HostStateWriter::float32(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return int32(static_cast<int32_t>(bits));
}

// Missing data still writes a length of 0, which holds its place so that the next block is not
// read as this one.
bool HostStateWriter::block(const void* data, int32_t length)
{
    if (!data || length < 0)
        length = 0;
    return int32(length) && raw(data, length);
}

// An id of 0 ends the list, so it cannot name a block. The order here is the order of the data
// blocks in a written state.
std::vector<int32_t> dspDataIds(veskPlugin::IDSPInterface* dsp)
{
    std::vector<int32_t> ids;
    if (!dsp)
        return ids;
    for (int32_t position = 0;; ++position) {
        const int32_t id = dsp->getDataID(position);
        if (id == 0)
            break;
        ids.push_back(id);
    }
    return ids;
}

namespace {
// The buffer from getChunk is freed here with delete[], which also accepts null.
bool writeChunk(HostStateWriter& writer, veskPlugin::CPlugin* instance, int32_t id)
{
    int32_t length = 0;
    char* chunk = instance->getChunk(static_cast<uint32_t>(id), &length);
    const bool ok = writer.block(chunk, chunk ? length : 0);
    delete[] chunk;
    return ok;
}
} // namespace

// instance and dsp must not be null; editor may be. Results of the single writes are ignored
// because the writer remembers a failure. With 2 parameters, empty blocks and no data ids the
// state takes 4 + 8 + 3 * 4 = 24 bytes.
bool writeInstanceState(Steinberg::IBStream* stream, veskPlugin::CPlugin* instance, veskPlugin::IDSPInterface* dsp,
                        veskPlugin::IHXPIGUIInterface* editor)
{
    HostStateWriter writer(stream);
    const int32_t count = std::max<int32_t>(0, dsp->getParameterCount(false));
    writer.int32(count);
    for (int32_t i = 0; i < count; ++i)
        writer.float32(dsp->getParameter(i));
    writeChunk(writer, instance, vesk::fourCC("chnk"));
    writeChunk(writer, instance, vesk::fourCC("midi"));
    int32_t editorLength = 0;
    const void* editorState = editor ? editor->getEditorState(&editorLength) : nullptr;
    writer.block(editorState, editorState ? editorLength : 0);
    for (int32_t id : dspDataIds(dsp))
        writeChunk(writer, instance, id);
    return writer.ok();
}

// An empty block leaves the instance as it is, so blocks missing from a short state change
// nothing.
void applyInstanceChunk(veskPlugin::CPlugin* instance, int32_t id, const Bytes& bytes)
{
    if (!bytes.empty())
        instance->setChunk(static_cast<uint32_t>(id), bytes.data(), static_cast<int32_t>(bytes.size()));
}

namespace {

// The product name in a chunk wrapped as the instance wraps 'chnk' and 'midi'; null for any
// other bytes.
QString wrappedProductName(const Bytes& chunk)
{
    if (chunk.size() <= 8)
        return QString();
    const QByteArray bytes(chunk.data(), static_cast<int>(chunk.size()));
    QDataStreamQt43 in(bytes);
    qint32 version = 0;
    quint32 trailer = 0;
    in >> version;
    QString product;
    in >> product;
    // The trailer is taken from the last four bytes, because the length of what lies between it
    // and the name is not known here.
    QDataStreamQt43 tail(bytes.right(4));
    tail >> trailer;
    if (in.status() != QDataStream::Ok || version != CBrightfoldPlugin::FormatVersion
        || trailer != CBrightfoldPlugin::Trailer)
        return QString();
    return product;
}

// The editions list other host parameters under the same indices, so the values of a state
// that the other edition wrote would land on unrelated controls (its output level on a
// drawbar). Its chunks alone would load: the instance reads past the name. The state as a
// whole is refused here, and the log says why.
bool writtenByTheOtherEdition(veskPlugin::CPlugin* instance, const HostState& state)
{
    const auto* own = dynamic_cast<const CBrightfoldPlugin*>(instance);
    if (!own)
        return false;
    const QString editions[] = {QStringLiteral("Zuna"), QStringLiteral("ZunaFX")};
    for (const Bytes* chunk : {&state.instanceChunk, &state.midiChunk}) {
        // Only a chunk that names the other listed edition causes a refusal; an unwrapped chunk or
        // an unknown name is left to checkChunk.
        const QString product = wrappedProductName(*chunk);
        if (product.isNull() || product == own->productName()
            || std::find(std::begin(editions), std::end(editions), product) == std::end(editions))
            continue;
        const QByteArray line =
            QStringLiteral("%1: a state of %2 refused, nothing is changed\n").arg(own->productName(), product).toUtf8();
        platform::debugOutput(line.constData());
        return true;
    }
    return false;
}

} // namespace

veskPlugin::ChunkCheck checkStateChunks(veskPlugin::CPlugin* instance, int32_t chunkId, const HostState& state,
                                        const std::vector<int32_t>& ids, NewerChunk* newer)
{
    using veskPlugin::ChunkCheck;
    if (writtenByTheOtherEdition(instance, state))
        return ChunkCheck::Damaged;
    auto check = [instance](int32_t id, const Bytes& bytes) {
        return bytes.empty()
                   ? ChunkCheck::Accepted
                   : instance->checkChunk(static_cast<uint32_t>(id), bytes.data(), static_cast<int32_t>(bytes.size()));
    };
    ChunkCheck worst = ChunkCheck::Accepted;
    auto note = [&](int32_t id, const Bytes& bytes) {
        const ChunkCheck c = check(id, bytes);
        // Only the first incompatible chunk is recorded, and only if newer->bytes is null on
        // entry. The pointer leads into state, so state must outlive its use.
        if (c == ChunkCheck::Incompatible && newer && !newer->bytes)
            *newer = {id, &bytes};
        // Damaged outranks Incompatible, which outranks Accepted: Incompatible, Damaged,
        // Incompatible in turn ends as Damaged.
        if (c == ChunkCheck::Damaged || (c == ChunkCheck::Incompatible && worst == ChunkCheck::Accepted))
            worst = c;
    };
    note(chunkId, state.instanceChunk);
    note(vesk::fourCC("midi"), state.midiChunk);
    // The shorter list sets the end: with 2 data blocks and 5 ids, 2 are checked.
    for (std::size_t i = 0; i < state.dataBlocks.size() && i < ids.size(); ++i)
        note(ids[i], state.dataBlocks[i]);
    return worst;
}

} // namespace veskVst
