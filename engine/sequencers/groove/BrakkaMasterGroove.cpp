/*
 * Keeps sixteen timing offsets in beats, scales them by the groove depth and tells an observer and
 * the owner when the result changes. New offsets arrive through setData as raw floats, a preset
 * number, a step edit or a template block, and each of these paths ends in templateChanged, which
 * rebuilds m_applied from m_template before it notifies. Step edits and decoded blocks pass
 * through normalise first, while presets and raw floats are taken as they come. getData hands out
 * both arrays, the names and the current step of the bar.
 */
#include "engine/sequencers/groove/BrakkaMasterGroove.h"

#include "engine/core/base/ByteOrder.h"
#include "engine/sequencers/common/PatternRows.h"
#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace Vesk::Z6 {

namespace {

using ByteOrder::f32be;
using ByteOrder::i32be;
using ByteOrder::i32le;
using PatternRows::kPercent;

// The factor on the template, -100 .. +100 %: the middle plays straight, the bottom inverts it.
const vqParameterTypeBiPercent kDepth("%.0f", "%", -100.0f, 100.0f);

// The offset in beats is scale times the step value, so 0.333 at scale 0.25 delays a step by about
// 0.083 beat. Negative values play early.
struct Preset {
    const char* name;
    float scale;
    float steps[BrakkaMasterGroove::kSteps];
};
const Preset kPresets[BrakkaMasterGroove::kPresetCount] = {
    {"1/16 Swing", 0.25f, {0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f}},
    {"1/8 Swing",
     0.55f,
     {0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f}},
    {"1/4 Swing",
     1.0f,
     {0, 0.082f, 0.167f, 0.247f, 0.333f, 0.247f, 0.167f, 0.082f, 0, 0.082f, 0.167f, 0.247f, 0.333f, 0.247f, 0.167f,
      0.082f}},
    {"Laid Back",
     0.25f,
     {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f, 0.2f, 0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f}},
    {"Ahead",
     0.25f,
     {-0.4f, -0.3f, -0.15f, -0.25f, -0.3f, -0.2f, 0, -0.2f, -0.4f, -0.3f, -0.15f, -0.25f, -0.3f, -0.2f, 0, -0.2f}},
};

constexpr int32_t kUpdateTag = vesk::fourCC("updt");
constexpr int32_t kNewGrooveTag = vesk::fourCC("nwgr");
constexpr int32_t kCurrentPatternTag = vesk::fourCC("carp");
// Block times divided by this give beats: a loop of 3840000 ticks is 4 beats long.
constexpr double kTicksPerBeat = 960000.0;

// Offsets of the groove template block.
constexpr int32_t kHeader = 39;
// Loop length and entry count each have a little-endian and a big-endian place. A non-zero byte at
// kCountBig selects the big-endian set for the whole block.
constexpr int32_t kLoopLittle = 53;
constexpr int32_t kLoopBig = 57;
constexpr int32_t kCountLittle = 61;
constexpr int32_t kCountBig = 68;
// This byte holds the size of a part of varying length, which pushes the first entry from kEntries
// to kEntries plus that size.
constexpr int32_t kVariableLength = 72;
constexpr int32_t kEntries = 86;
constexpr int32_t kEntrySize = 43;

// The test is negated so that NaN, which fails both comparisons, counts as out of range. setData
// relies on this to detect floats in the other byte order.
bool inUnitRange(const float* v)
{
    for (int32_t i = 0; i < BrakkaMasterGroove::kSteps; ++i)
        if (!(v[i] >= -1.0f && v[i] <= 1.0f))
            return false;
    return true;
}

// strnlen stops at the first zero byte or at length, so the text needs no terminator and nothing
// beyond the block is read.
std::string textOf(const void* data, int32_t length)
{
    const char* text = static_cast<const char*>(data);
    return std::string(text, strnlen(text, static_cast<size_t>(length)));
}

} // namespace

// The law of GrooveDepth rebuilds the applied groove, so a new depth works on the template already
// held. The displayed percentage uses the same line as the factor: 0.5 gives 0 % and 0.75 gives 50
// %.
const BrakkaMasterGroove::Parameters& BrakkaMasterGroove::parameters()
{
    constexpr int32_t kText = vesk::fourCC("text");
    constexpr const char* kSlot = "a data slot: its content travels through setData and getData";
    using Shared = PatternRows::Rows<BrakkaMasterGroove>;
    static constexpr Parameters kList{
        Param(AccentDepth, "AccentDepth", "Accent Depth", &kPercent, 1.0f)
            .storedOnly("kept with the patch; nothing plays an accent pattern"),
        Param(GrooveDepth, "GrooveDepth", "Groove Depth", &kDepth, 0.5f)
            .law([](BrakkaMasterGroove& m, float) { m.templateChanged(); })
            .applied([](BrakkaMasterGroove&, float x) { return 100.0f * (2.0f * x - 1.0f); }),
        Shared::dummy1(),
        Shared::dummy2(),
        Param(AccentPattern, "ACCENTPATT", "Accent Pattern", nullptr, 0.0f).storedOnly(kSlot),
        Param(GroovePattern, "GROOVEPATT", "Groove Pattern", nullptr, 0.0f).storedOnly(kSlot),
        Param(AccentName, "ACCENTNAME", "Accent Pattern Name", nullptr, 0.0f).tag(kText).storedOnly(kSlot),
        Param(GrooveName, "GROOVENAME", "Groove Pattern Name", nullptr, 0.0f).tag(kText).storedOnly(kSlot),
    };
    return kList;
}

const ModuleDataId BrakkaMasterGroove::kDataIds[] = {
    {BrakkaMasterGroove::GroovePattern, 1, false, "groove template: 16 floats from 0 to 1, one a step"},
    {BrakkaMasterGroove::kTemplateBlockId, 1, false, "groove template block"},
    {0, 0, false, nullptr},
};

// m_template has no initial value of its own, so it must be filled before applyAll, as
// templateChanged reads it. The odd steps start a twelfth of a beat late, which matches the
// initial name, 1/16 Swing, to within rounding.
BrakkaMasterGroove::BrakkaMasterGroove(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    for (int32_t i = 0; i < kSteps; ++i)
        m_template[i] = i % 2 ? 0.083333f : 0.0f;
    std::memcpy(m_editBase, m_template, sizeof m_template);
    applyAll();
}

void BrakkaMasterGroove::notifyUpdate() { notifyObserver(vqObserver::KindState, kUpdateTag, 0.0f); }

void BrakkaMasterGroove::templateChanged()
{
    const float depth = 2.0f * getParameter(GrooveDepth) - 1.0f;
    for (int32_t i = 0; i < kSteps; ++i)
        m_applied[i] = depth * m_template[i];
    notifyUpdate();
    if (vqDSP_Parent* owner = getOwner())
        owner->setData(kNewGrooveTag, nullptr, 0);
}

void BrakkaMasterGroove::setParameter(int32_t index, float value)
{
    DeclaredModule::setParameter(index, value);
    applyPending();
}

void BrakkaMasterGroove::normalise(float* t, int32_t except)
{
    for (int32_t i = 0; i < kSteps; ++i) {
        const float x = t[i];
        for (int32_t k = 1; k <= 4; ++k) {
            const float grid = 0.25f * static_cast<float>(k);
            if (x > 0.0f) {
                const int32_t j = (i + k) % kSteps;
                if (t[j] + grid <= x && j != except)
                    t[j] = x - grid;
            } else if (x < 0.0f) {
                const int32_t j = (i - k + kSteps) % kSteps;
                if (x <= t[j] - grid && j != except)
                    t[j] = x + grid;
            }
        }
    }
}

// Expects n to be in range, which setData checks. The plain name also drops the star of an edited
// groove.
void BrakkaMasterGroove::applyPreset(int32_t n)
{
    const Preset& p = kPresets[n];
    for (int32_t i = 0; i < kSteps; ++i)
        m_template[i] = p.scale * p.steps[i];
    m_grooveName = p.name;
    m_modified = false;
    templateChanged();
}

// Operation, step and flags are little-endian integers at 0, 4 and 8, followed by a float at 12 in
// host byte order. A bad operation, step or value is refused before anything changes.
bool BrakkaMasterGroove::stepEdit(const uint8_t* block, int32_t length)
{
    if (!block || length < 20)
        return false;
    const int32_t operation = i32le(block);
    const int32_t step = i32le(block + 4);
    const uint32_t flags = static_cast<uint32_t>(i32le(block + 8));
    float value = 0.0f;
    std::memcpy(&value, block + 12, sizeof value);
    if ((operation != 0 && operation != 1) || step < 0 || step >= kSteps || !std::isfinite(value))
        return false;
    const bool zero = (flags & 4u) != 0;
    // Operation 0 places one step absolutely, within a beat either way, and makes the result the
    // new base for relative edits.
    if (operation == 0) {
        m_template[step] = zero ? 0.0f : (value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value));
        normalise(m_template, step);
        std::memcpy(m_editBase, m_template, sizeof m_template);
    } else {
        // Operation 1 adds to m_editBase and not to the current template, so repeated messages of
        // one drag do not pile up. Flag 1 moves all steps, flag 2 takes a fifth of the value and
        // flag 4 sets zero. With base 0.1, value 0.5 and flag 2 the step becomes 0.2; results stay
        // within a third of a beat.
        const float k = (flags & 2u) ? 0.2f : 1.0f;
        const int32_t first = (flags & 1u) ? 0 : step;
        const int32_t last = (flags & 1u) ? kSteps - 1 : step;
        for (int32_t i = first; i <= last; ++i) {
            const float v = m_editBase[i] + k * value;
            m_template[i] = zero ? 0.0f : (v < -1.0f / 3.0f ? -1.0f / 3.0f : (v > 1.0f / 3.0f ? 1.0f / 3.0f : v));
        }
        normalise(m_template, step);
    }
    // The star is added on the first edit only; setData restores m_modified from a stored name
    // that ends in one.
    if (!m_modified) {
        m_modified = true;
        m_grooveName += "*";
    }
    templateChanged();
    return true;
}

bool BrakkaMasterGroove::decodeGrooveTemplate(const uint8_t* block, int32_t length, DecodedTemplate& out)
{
    if (!block || length < kEntries)
        return false;
    const bool big = block[kCountBig] != 0;
    // The count comes from one byte, so it is at most 255 and fits the entries array.
    const int32_t count = big ? block[kCountBig] : block[kCountLittle];
    const int32_t loopTicks = big ? i32be(block + kLoopBig) : i32le(block + kLoopLittle);
    const int32_t skip = block[kVariableLength];
    // Every entry the block declares must lie inside it, and the loop must have a length.
    if (static_cast<int64_t>(kEntries) + skip + static_cast<int64_t>(kEntrySize) * count > length || loopTicks <= 0)
        return false;
    // Writing to out starts only after the checks, so a refused block leaves it untouched.
    out.header[0] = block[kHeader];
    out.header[1] = block[kHeader + 1];
    out.loopLength = static_cast<float>(loopTicks / kTicksPerBeat);
    out.count = count;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* e = block + kEntries + skip + kEntrySize * i;
        // The big-endian copy of each time lies four bytes after the little-endian one, and its
        // velocity one byte after.
        const int32_t shift = big ? 4 : 0;
        auto read = big ? i32be : i32le;
        out.entries[i].windowStart = static_cast<float>(read(e + shift) / kTicksPerBeat);
        out.entries[i].windowEnd = static_cast<float>(read(e + 8 + shift) / kTicksPerBeat);
        out.entries[i].played = static_cast<float>(read(e + 16 + shift) / kTicksPerBeat);
        out.entries[i].velocity = static_cast<float>(e[big ? 33 : 32]) / 127.0f;
    }
    return true;
}

void BrakkaMasterGroove::applyDecoded(const DecodedTemplate& d)
{
    if (d.count == 0)
        return;
    // The first window that contains the grid position decides the offset, and a step without one
    // stays at 0. A position of 0.25 in a window from 0.2 to 0.3 with played 0.3 gives 0.05.
    // Offsets of 0.24 beat or more, nearly a whole sixteenth, are dropped.
    auto fill = [&](int32_t j) {
        const float p = std::fmod(0.25f * static_cast<float>(j), d.loopLength);
        float offset = 0.0f;
        for (int32_t i = 0; i < d.count; ++i) {
            const DecodedEntry& e = d.entries[i];
            if (e.windowStart <= p && p < e.windowEnd) {
                offset = e.played - p;
                break;
            }
        }
        m_template[j] = std::fabs(offset) >= 0.24f ? 0.0f : offset;
    };
    // More than three entries a beat counts as a sixteenth template: 16 entries over 4 beats give
    // 4, while 8 give 2 and fill only the even steps.
    if (static_cast<float>(d.count) / d.loopLength > 3.0f) {
        for (int32_t j = 0; j < kSteps; ++j)
            fill(j);
    } else {
        for (int32_t j = 0; j < kSteps; j += 2)
            fill(j);
        // Runs after the even steps are done, since each odd step is the mean of its neighbours;
        // step 15 takes steps 14 and 0.
        for (int32_t j = 1; j < kSteps; j += 2)
            m_template[j] = 0.5f * (m_template[j - 1] + m_template[(j + 1) % kSteps]);
    }
    normalise(m_template, -1);
    templateChanged();
}

bool BrakkaMasterGroove::setData(int32_t id, const void* data, int32_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (id) {
    case GroovePattern: {
        if (!bytes || length < static_cast<int32_t>(sizeof m_template))
            return false;
        float values[kSteps];
        std::memcpy(values, bytes, sizeof values);
        // Host byte order is tried first, and the bytes are read as big-endian only if a value
        // falls outside -1..1. If both readings fail, the old template stays.
        if (!inUnitRange(values)) {
            for (int32_t i = 0; i < kSteps; ++i)
                values[i] = f32be(bytes + 4 * i);
            if (!inUnitRange(values))
                return false;
        }
        std::memcpy(m_template, values, sizeof values);
        templateChanged();
        return true;
    }
    case AccentName: m_accentName = bytes && length >= 2 ? textOf(data, length) : std::string(); return true;
    case GrooveName:
        m_grooveName = bytes && length >= 2 ? textOf(data, length) : std::string();
        m_modified = !m_grooveName.empty() && m_grooveName.back() == '*';
        notifyUpdate();
        return true;
    case kTemplateBlockId: {
        auto decoded = std::make_unique<DecodedTemplate>();
        if (!decodeGrooveTemplate(bytes, length, *decoded))
            return false;
        applyDecoded(*decoded);
        return true;
    }
    case kPresetId: {
        if (!bytes || length < 4)
            return false;
        const int32_t n = i32le(bytes);
        if (n < 0 || n >= kPresetCount)
            return false;
        applyPreset(n);
        return true;
    }
    case kStepEditId: return stepEdit(bytes, length);
    default: return Z6Part::setData(id, data, length);
    }
}

const void* BrakkaMasterGroove::getData(int32_t id, int32_t* length)
{
    switch (id) {
    case GroovePattern:
        // The caller gets a snapshot that later edits do not alter, unlike the live arrays under
        // kTemplateId and kAppliedId.
        std::memcpy(m_copy, m_template, sizeof m_copy);
        *length = static_cast<int32_t>(sizeof m_copy);
        return m_copy;
    case AccentName:
    case GrooveName: {
        const std::string& name = id == AccentName ? m_accentName : m_grooveName;
        if (name.empty())
            break;
        *length = static_cast<int32_t>(name.size() + 1);
        // The pointer is good only until the name next changes, and the length includes the
        // terminating zero.
        return name.c_str();
    }
    case kTemplateId: *length = static_cast<int32_t>(sizeof m_template); return m_template;
    case kAppliedId: *length = static_cast<int32_t>(sizeof m_applied); return m_applied;
    case kCurrentStepId: {
        vqDSP_Parent* owner = getOwner();
        veskPlugin::vqStreamInfo* info = getStreamInfo();
        int32_t answerLength = 0;
        const void* answer = owner ? owner->getData(kCurrentPatternTag, &answerLength) : nullptr;
        int32_t pattern = 0;
        if (!answer || answerLength < 4 || !info)
            break;
        std::memcpy(&pattern, answer, sizeof pattern);
        // Without a positive pattern number from the owner there is no current step, and the
        // request goes on to Z6Part.
        if (pattern <= 0)
            break;
        // Four steps a beat, wrapped at 16: 1.5 beats after the bar start is step 6.
        const double sixteenth = std::fmod((info->getPosition() - info->getBarStart()) * 4.0, 16.0);
        m_currentStep = std::isfinite(sixteenth) ? static_cast<int32_t>(sixteenth) : 0;
        *length = 4;
        return &m_currentStep;
    }
    default: break;
    }
    return Z6Part::getData(id, length);
}

} // namespace Vesk::Z6
