#pragma once
// The processor and controller states as hosts store them: a raw little-endian stream of
//   int32 n, n float32 values,
//   int32 L + L bytes: the instance chunk ('chnk'),
//   int32 L + L bytes: the MIDI assignments chunk ('midi'),
//   int32 L + L bytes: the editor state,
//   one int32 L + L bytes per data id the DSP lists.
// A stream that ends at a field boundary leaves the remaining blocks empty (older states);
// one that ends inside a field, or holds a negative or absurd count or length, or a value
// that is not a finite number, is damaged.
//
// A host may hand the state in a stream it shares with other data, whose position is not 0
// and whose reads can come back short; every offset here counts from where our data starts.
// Two wrappers are recognised in front of the state, both written around the state by
// VST 2 hosts and our VST 2 adapter:
//   "VstW": a VST 2 bank behind a 16-byte header; our state begins at byte 192;
//   "CcnK": a VST 2 program; our state begins at byte 76.

#include "platform/vst3/bstream.h"

#include "frame/plugin/PluginObjectModel.h"

namespace veskPlugin {
class IDSPInterface;
class IHXPIGUIInterface;
} // namespace veskPlugin

#include <cstdint>
#include <vector>

namespace veskVst {

using Bytes = std::vector<char>;

struct HostState {
    std::vector<float> values;
    Bytes instanceChunk;
    Bytes midiChunk;
    Bytes editorState;
    std::vector<Bytes> dataBlocks; // one per listed data id, in list order
};

// Limits beyond which a count or length counts as damage.
constexpr int32_t kMaxStateValues = 1 << 20;
constexpr int32_t kMaxStateBlock = 1 << 28;

// Byte offsets of our state behind the two wrappers, counted from where the stream starts.
constexpr int64_t kBankStateOffset = 192;
constexpr int64_t kProgramStateOffset = 76;

// Reads a whole state with dataIdCount data blocks. False when the stream is damaged; out is
// then unspecified and nothing should be applied.
bool readHostState(Steinberg::IBStream* stream, int32_t dataIdCount, HostState& out);

// Writes the fields in order; false when the stream took fewer bytes than given.
class HostStateWriter {
public:
    explicit HostStateWriter(Steinberg::IBStream* stream) : m_stream(stream) {}
    bool int32(int32_t value);
    bool float32(float value);
    // Length, then the bytes (none when data is null or length is not above 0).
    bool block(const void* data, int32_t length);
    bool ok() const { return m_ok; }

private:
    bool raw(const void* data, int32_t length);
    Steinberg::IBStream* m_stream;
    bool m_ok = true;
};

// The data ids the DSP lists, in order, up to the first 0.
std::vector<int32_t> dspDataIds(veskPlugin::IDSPInterface* dsp);

// Writes the instance's whole state: the DSP's values, the 'chnk' and 'midi' chunks, the
// editor state (empty without an editor) and one chunk per listed data id. False when the
// stream took fewer bytes than given.
bool writeInstanceState(Steinberg::IBStream* stream, veskPlugin::CPlugin* instance, veskPlugin::IDSPInterface* dsp,
                        veskPlugin::IHXPIGUIInterface* editor);

// Hands a non-empty block to the instance as chunk id.
void applyInstanceChunk(veskPlugin::CPlugin* instance, int32_t id, const Bytes& bytes);

// The first chunk of a state that comes from a newer version: its id and bytes.
struct NewerChunk {
    int32_t id = 0;
    const Bytes* bytes = nullptr;
};

// How the instance would take a state's chunks (the instance chunk as chunkId, the MIDI
// assignments, the DSP's data blocks under ids), judged before anything is applied: the
// state applies whole or not at all. A state whose chunks the product line's other edition
// wrote is damaged here, since its values belong to another list of host parameters. When
// given, newer names the first chunk from a newer version.
veskPlugin::ChunkCheck checkStateChunks(veskPlugin::CPlugin* instance, int32_t chunkId, const HostState& state,
                                        const std::vector<int32_t>& ids, NewerChunk* newer = nullptr);

} // namespace veskVst
