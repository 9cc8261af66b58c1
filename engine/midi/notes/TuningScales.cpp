/*
 * Retunes note-ons by an offset looked up in one of two scales. setData edits m_scales on the
 * editor's side and publishes a whole copy; handleMidiEvent takes the newest copy, picks the scale
 * by selection or playing direction, finds the step from key, transposition, root and length, and
 * applies the offset times the depth. The step last played returns to the editor through an atomic
 * that getData reads.
 */
#include "engine/midi/notes/TuningScales.h"

#include "engine/core/base/ByteOrder.h"
#include "engine/core/content/maps/TuningBlock.h"
#include "engine/core/instance/ContentService.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/patch/Z6Patch.h"
#include "framework/FourCC.h"
#include "framework/ParameterType.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

using ByteOrder::f32be;

const vqParameterTypeInt kLength("%d", "Notes", 1, 127, 12);
const vqParameterTypeNote kRoot("%s%d", "", 0, 127, 12);
const vqParameterTypeFloat kDepth("%.1f", "%", 0.0f, 200.0f);
const vqParameterTypeString kMode("Transpose|Re-pitch only");
const vqParameterTypeString kSelect("Scale A|Scale B|Playing Direction");

// An offset beyond this many semitones is no tuning; it is held there.
constexpr float kLargestOffset = 128.0f;

// Entry 0 is the constant 1.0 that setScale checks for; the offsets in semitones start at entry 1.
// Entry 2 is thus the second step, C sharp when the root is a C. Scale B stays at zero and changes
// nothing.
TuningScales::Scales defaultScales()
{
    TuningScales::Scales s{};
    for (auto& scale : s.scale)
        scale[0] = 1.0f;
    // Scale A: the black keys of an octave from C sound one semitone lower.
    for (int32_t step : {2, 4, 7, 9, 11})
        s.scale[0][step] = -1.0f;
    return s;
}

// The scale's length in steps, 1..128.
int32_t lengthOf(float x)
{
    // The length divides in handleMidiEvent, so it must not be 0, and a scale holds no more than
    // 128 steps.
    const int32_t step = kLength.toStep(x);
    return step < 1 ? 1 : (step > 128 ? 128 : step);
}

} // namespace

const TuningScales::Parameters& TuningScales::parameters()
{
    using T = TuningScales;
    constexpr const char* kScale = "the scale's steps come as a data block (setData ScaleA, ScaleB); the row names it "
                                   "in stored states";
    constexpr const char* kComment = "the scale's comment comes as text (setData CommentA, CommentB); the row names it "
                                     "in stored states";
    static constexpr Parameters kList{
        Param(Length, "Length", "Length", &kLength, 0.086f)
            .law([](T& m, float x) { m.m_length = lengthOf(x); })
            .unclamped()
            .applied([](T&, float x) { return static_cast<float>(lengthOf(x)); }),
        Param(Root, "Root", "Root", &kRoot, 0.0f)
            .law([](T& m, float x) { m.m_root = kRoot.toStep(x); })
            .unclamped()
            .appliedThrough(&kRoot),
        Param(Depth, "Depth", "Depth", &kDepth, 0.5f)
            .law([](T& m, float x) { m.m_depth = x * 2.0f; })
            .unclamped()
            .applied([](T&, float x) { return 100.0f * (x * 2.0f); }),
        Param(Mode, "Mode", "Mode", &kMode, 0.0f)
            .law([](T& m, float x) { m.m_repitchOnly = kMode.toStep(x) > 0; })
            .unclamped()
            .appliedThrough(&kMode),
        Param(Select, "Select", "Select Scale", &kSelect, 0.0f)
            .law([](T& m, float x) { m.m_selection = kSelect.toStep(x); })
            .unclamped()
            .appliedThrough(&kSelect),
        Param(ScaleA, "ScaleA", nullptr, nullptr, 0.0f).storedOnly(kScale),
        Param(ScaleB, "ScaleB", nullptr, nullptr, 0.0f).storedOnly(kScale),
        Param(CommentA, "CommentA", nullptr, nullptr, 0.0f).tag(vesk::fourCC("text")).storedOnly(kComment),
        Param(CommentB, "CommentB", nullptr, nullptr, 0.0f).tag(vesk::fourCC("text")).storedOnly(kComment),
    };
    return kList;
}

// Each row covers two consecutive ids, for scale A and B; setData subtracts the first to get the
// scale's index.
const ModuleDataId TuningScales::kDataIds[] = {
    {TuningScales::ScaleA, 2, false, "scale A, B: 2 to 129 floats of pitch ratios, the first 1.0"},
    {TuningScales::kScaleFileA, 2, true, "tuning file for scale A, B: the path of a Scala .scl or a .tun file"},
    {0, 0, false, nullptr},
};

// Both copies start from the same defaults, so notes played before the first publish use the scale
// the editor shows.
TuningScales::TuningScales(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_scales(defaultScales()), m_live(defaultScales())
{
    m_suggestedLength = parameters().records()[Length].defaultValue;
    applyAll();
}

// Reads the stored parameter, because m_length follows only once the pending change has been
// applied.
int32_t TuningScales::editedLength() { return lengthOf(getParameter(Length)); }

bool TuningScales::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    applyAll();
    // With the last key at 0, a first note above key 0 counts as rising and uses scale A.
    m_lastKey = 0;
    m_inUse = 0;
    return true;
}

void TuningScales::publish()
{
    // The copy must be complete before publish hands it over, or the audio thread could play a
    // half-edited scale.
    m_live.back() = m_scales;
    m_live.publish();
}

bool TuningScales::setScale(int32_t which, const uint8_t* block, int32_t length)
{
    // A block of 2 to 129 floats: a longer one would run past the scale.
    if (!block || length < 8 || length > kScaleSize * 4 || length % 4 != 0)
        return false;
    const int32_t count = length / 4;
    float values[kScaleSize];
    std::memcpy(values, block, static_cast<size_t>(length));
    // The leading 1.0 tells the byte order. Big-endian 1.0 is 3F 80 00 00, which a little-endian
    // machine reads as a tiny number, so the block is decoded again; if the first value is still
    // not 1.0, the block is refused.
    if (values[0] != 1.0f) {
        for (int32_t i = 0; i < count; ++i)
            values[i] = f32be(block + 4 * i);
        if (values[0] != 1.0f)
            return false;
    }
    // A NaN would slip through the clamp in handleMidiEvent and reach a conversion to integer.
    // Checking the local copy first leaves the old scale intact on refusal.
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    std::memcpy(m_scales.scale[which], values, static_cast<size_t>(length));
    publish();
    return true;
}

bool TuningScales::loadTuningFile(int32_t which, const char* path, int32_t length)
{
    if (!path || length <= 0)
        return false;
    // The path may come without a terminator, so the search for one stops at the given length.
    const std::string name(path, strnlen(path, static_cast<size_t>(length)));
    auto* patch = dynamic_cast<Z6Patch*>(m_patch);
    Z6ContentService* content = patch ? patch->contentService() : nullptr;
    std::string bytes;
    if (name.empty() || !content || !content->loadFile(name.c_str(), bytes) || bytes.size() < sizeof(TuningBlock))
        return false;
    TuningBlock block;
    std::memcpy(&block, bytes.data(), sizeof block);
    if (block.count < 1 || block.count > 128)
        return false;
    for (int32_t i = 0; i < block.count; ++i)
        if (!std::isfinite(block.offsets[i]))
            return false;
    // Entry 0 keeps its 1.0, and steps beyond the file's count keep their old offsets. The Length
    // parameter is not changed here; the count is only offered through kSuggestedLengthId.
    std::memcpy(&m_scales.scale[which][1], block.offsets, sizeof(float) * static_cast<size_t>(block.count));
    m_comments[which].assign(block.description, strnlen(block.description, sizeof block.description));
    m_suggestedLength = kLength.fromStep(block.count);
    publish();
    return true;
}

// Turns both scales by one step within the edited length: forward makes a, b, c into b, c, a.
// Entry 0 and steps past the length stay put, and a length of 1 changes nothing.
void TuningScales::rotate(bool forward)
{
    const int32_t length = editedLength(); // the editor's side: the stored length
    for (auto& scale : m_scales.scale) {
        float* steps = scale + 1;
        if (forward) {
            const float first = steps[0];
            std::memmove(steps, steps + 1, sizeof(float) * static_cast<size_t>(length - 1));
            steps[length - 1] = first;
        } else {
            const float last = steps[length - 1];
            std::memmove(steps + 1, steps, sizeof(float) * static_cast<size_t>(length - 1));
            steps[0] = last;
        }
    }
    publish();
}

bool TuningScales::setData(int32_t id, const void* data, int32_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (id) {
    case ScaleA:
    case ScaleB: return setScale(id - ScaleA, bytes, length);
    case CommentA:
    case CommentB: {
        std::string& comment = m_comments[id - CommentA];
        // A length below 2 has no room for a character and its terminator, so it clears the
        // comment.
        if (!bytes || length < 2)
            comment.clear();
        else
            comment.assign(reinterpret_cast<const char*>(bytes),
                           strnlen(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
        return true;
    }
    case kScaleFileA:
    case kScaleFileB: return loadTuningFile(id - kScaleFileA, static_cast<const char*>(data), length);
    case kRotateForwardId:
    case kRotateBackId: rotate(id == kRotateForwardId); return true;
    default: return Z6MidiPart::setData(id, data, length);
    }
}

// The answers point into members, so a later edit can change or invalidate them. A scale is sent
// with its leading 1.0: 12 steps make 13 floats, 52 bytes. An empty comment is left to the base.
const void* TuningScales::getData(int32_t id, int32_t* length)
{
    switch (id) {
    case ScaleA:
    case ScaleB: *length = (editedLength() + 1) * 4; return m_scales.scale[id - ScaleA];
    case CommentA:
    case CommentB: {
        const std::string& comment = m_comments[id - CommentA];
        if (comment.empty())
            break;
        *length = static_cast<int32_t>(comment.size() + 1);
        return comment.c_str();
    }
    case kSuggestedLengthId: *length = 4; return &m_suggestedLength;
    case kLastStepId:
        m_answer = m_shownStep.load(std::memory_order_relaxed);
        *length = 4;
        return &m_answer;
    default: break;
    }
    return Z6MidiPart::getData(id, length);
}

bool TuningScales::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    applyPending();
    // Only this kind is retuned. Its key is left as it is, so a release naming the same key still
    // fits.
    if ((bytes[0] & 0xF0) != EventKind::NoteOn) {
        Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
        return true;
    }
    m_live.take();
    const Scales& live = m_live.front();
    Z6NoteEvent e;
    std::memcpy(e.bytes(), bytes, 32);
    const int32_t key = e.key;
    // A repeated key keeps the scale in use, as it has no direction.
    if (m_selection == 2) {
        if (key < m_lastKey)
            m_inUse = 1;
        else if (key > m_lastKey)
            m_inUse = 0;
    } else {
        m_inUse = m_selection == 1 ? 1 : 0;
    }
    // Kept in every mode, so that a switch to playing direction has a key to compare with.
    m_lastKey = key;
    // The added multiple of the length leaves the step unchanged, and 64 bits hold even extreme
    // transpositions. With length 12, root 0 and key 61, 3072 + 61 = 3133 leaves 1, which reads
    // entry 2. The second modulo turns a negative remainder into a valid step.
    const int64_t position = static_cast<int64_t>(m_length) * 256 + e.transpose + key - m_root;
    const int32_t step = static_cast<int32_t>(((position % m_length) + m_length) % m_length);
    // The sign names the scale: 1 and up for A, -1 and down for B.
    m_lastStep = m_inUse == 0 ? step + 1 : -(step + 1);
    m_shownStep.store(m_lastStep, std::memory_order_relaxed);
    float offsetSemis = live.scale[m_inUse][step + 1] * m_depth;
    offsetSemis = offsetSemis < -kLargestOffset ? -kLargestOffset
                                                : (offsetSemis > kLargestOffset ? kLargestOffset : offsetSemis);
    if (m_repitchOnly) {
        e.pitchOffset += offsetSemis;
    } else {
        // Rounds to the nearest semitone: the 1000 keeps the sum positive, as the offset is within
        // 128, so the cast rounds down for negative offsets too. An offset of 1.75 gives 2 with
        // -0.25 left for the pitch offset; -1 gives -1 and 0.
        const int32_t whole = static_cast<int32_t>(offsetSemis + 1000.5f) - 1000;
        // Added in 64 bits, so an extreme transposition stops at the 32-bit limits instead of
        // overflowing.
        const int64_t transpose = static_cast<int64_t>(e.transpose) + whole;
        e.transpose = transpose > INT32_MAX ? INT32_MAX
                                            : (transpose < INT32_MIN ? INT32_MIN : static_cast<int32_t>(transpose));
        e.pitchOffset += offsetSemis - static_cast<float>(whole);
    }
    Z6MidiPart::handleMidiEvent(e.bytes(), offset, fromHost);
    return true;
}

} // namespace Vesk::Z6
