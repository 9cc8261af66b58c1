/*
 * Turns held keys and drawbar gains into a 12 by 8 table of integer weights, mixes the content's
 * looped streams with it and resamples the mix to the output. MIDI events and parameter laws only
 * change state or mark it. process then applies pending parameters, takes offered content,
 * rebuilds stale weights, tops up the ring and reads it out by linear interpolation. Content is
 * parsed twice: in setData to refuse a bad file, and in takeContent to point the player at the
 * accepted one.
 */
#include "engine/instruments/organ/TonewheelOrgan.h"

#include "engine/core/content/Content.h"
#include "engine/core/content/Z6ContentItem.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/Z6Patch.h"
#include "engine/core/modules/EngineEvents.h"
#include "engine/core/modules/VoiceInstrument.h"
#include "framework/FourCC.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeInt s_drawbar("%d", nullptr, 0, 8, 1);

// The level of a drawbar position 0..8: 3 dB a step.
constexpr int32_t kMultipliers[9] = {0, 100, 140, 200, 280, 400, 560, 790, 1120};
// Each drawbar's wheel against the key, in semitones (16' .. 1').
constexpr int32_t kFootage[TonewheelOrgan::kDrawbars] = {-12, 7, 0, 12, 19, 24, 28, 31, 36};
// The note of wheel 0. The 96 wheels reach note 119; a wheel's number modulo 12 is its group,
// divided by 12 its slot.
constexpr int32_t kFirstWheelNote = 24;

} // namespace

const ModuleDataId TonewheelOrgan::kDataIds[] = {
    {TonewheelOrgan::Content, 1, true, "tonewheel content file: the path of a .twc file"},
    {0, 0, false, nullptr},
};

const TonewheelOrgan::Parameters& TonewheelOrgan::parameters()
{
    // index goes straight into the nine entries of m_gains, so this law suits only the first nine
    // parameters.
    constexpr auto drawbar = [](TonewheelOrgan& m, int32_t index, float x) {
        m.m_gains[index] = kMultipliers[s_drawbar.toStep(x)];
        m.m_weightsDirty = true;
    };
    static constexpr Parameters kList{
        Param(Drawbar1, "Drawbar1", "16'", &s_drawbar, 0.0f).law(drawbar).appliedThrough(&s_drawbar),
        Param(Drawbar2, "Drawbar2", "5 1/3'", &s_drawbar, 0.0f).law(drawbar).appliedThrough(&s_drawbar),
        Param(Drawbar3, "Drawbar3", "8'", &s_drawbar, 1.0f).law(drawbar).appliedThrough(&s_drawbar),
        Param(Drawbar4, "Drawbar4", "4'", &s_drawbar, 0.0f).law(drawbar).appliedThrough(&s_drawbar),
        Param(Drawbar5, "Drawbar5", "2 2/3'", &s_drawbar, 0.0f).law(drawbar).appliedThrough(&s_drawbar),
        Param(Drawbar6, "Drawbar6", "2'", &s_drawbar, 0.0f).law(drawbar).appliedThrough(&s_drawbar),
        Param(Drawbar7, "Drawbar7", "1 3/5'", &s_drawbar, 0.0f).law(drawbar).appliedThrough(&s_drawbar),
        Param(Drawbar8, "Drawbar8", "1 1/3'", &s_drawbar, 0.0f).law(drawbar).appliedThrough(&s_drawbar),
        Param(Drawbar9, "Drawbar9", "1'", &s_drawbar, 0.0f).law(drawbar).appliedThrough(&s_drawbar),
        Param(Leakage, "Leakage", "Leakage", &EffectTypes::percent, 0.0f)
            .law([](TonewheelOrgan& m, float x) { m.m_leakage = static_cast<int32_t>(50.0f * x * x + 0.95f); })
            .ownCurve("the leakage's level in whole steps, 50 x^2 + 0.95 rounded down (0 at 0, 13 at 50 %, 50 at the "
                      "top), shown as 0 .. 100 %"),
        Param(KeyClick, "KeyClick", "Key Click", &EffectTypes::onOff, 0.0f)
            .storedOnly("kept with the patch and read by nothing: the organ sounds no key click, On or Off"),
        Param(Content, "Content", nullptr, nullptr, 0.0f)
            .tag(vesk::fourCC("text"))
            .storedOnly("the tonewheel content file's path, which data id 11 sets"),
    };
    return kList;
}

TonewheelOrgan::TonewheelOrgan(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    // If the part host is no Z6Patch, m_manager stays null and setData refuses every path.
    if (auto* p = dynamic_cast<Z6Patch*>(findPartHost(parent)))
        m_manager = dynamic_cast<content*>(p->contentService());
    m_content.setManager(m_manager);
    // process takes remainders by m_ringSize, so the ring must exist before the first block.
    prepare(streamInfo);
}

TonewheelOrgan::~TonewheelOrgan() = default;

bool TonewheelOrgan::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    veskPlugin::vqStreamInfo* stream = getStreamInfo();
    const float rate = stream ? stream->getSampleRate() : 0.0f;
    // A missing, zero or non-finite rate becomes 44100, because the rate ratio divides by it.
    m_sampleRate = rate > 0.0f && std::isfinite(rate) ? rate : 44100.0f;
    const int32_t maxBlock = stream && stream->getMaxBlockSize() > 0 ? stream->getMaxBlockSize() : 1536;
    // Room for the largest block at the highest reading speed, plus 16: 1536 frames need 1536 * 8
    // + 16 = 12304 samples.
    const auto size = static_cast<int32_t>(std::ceil(static_cast<float>(maxBlock) * kMaximumRate)) + 16;
    if (size != m_ringSize) {
        m_ring.reset(new float[static_cast<size_t>(size)]());
        m_ringSize = size;
    }
    // A ring kept at its old size still holds old sound, and renderGroups adds to what it finds
    // there.
    std::fill(m_ring.get(), m_ring.get() + m_ringSize, 0.0f);
    m_write = m_read = 0;
    m_phase = m_last = 0.0f;
    m_sounding = false;
    m_keys.allNotesOff();
    m_seenKeys = -1;
    std::memset(m_weights, 0, sizeof m_weights);
    std::memset(m_positions, 0, sizeof m_positions);
    // The ratio depends on the output rate, so content already in use needs it worked out again.
    // Content at 22050 Hz played at 44100 Hz gives 0.5 content samples per output sample.
    if (m_haveContent)
        m_rateRatio = std::exp(m_wheels.logRate) * 44100.0f / m_sampleRate;
    applyAll();
    return true;
}

bool TonewheelOrgan::setData(int32_t id, const void* data, int32_t length)
{
    if (id != Content)
        return vqDSP::setData(id, data, length);
    if (!data || length <= 0 || !m_manager)
        return false;
    const char* text = static_cast<const char*>(data);
    // The text need not end in a zero: strnlen stops at length.
    const std::string path(text, strnlen(text, static_cast<size_t>(length)));
    if (path.empty())
        return false;
    Z6ContentItem* item = m_manager->load(path.c_str(), true, false);
    TonewheelContent check;
    if (!item || !parseTonewheelContent(item->data, item->size, check)) {
        // A refused item is released here because it is never offered; the current content and the
        // stored path stay as they were.
        Z6ContentItem::release(item);
        return false;
    }
    m_loadedPath = path;
    m_content.offer(item);
    return true;
}

const void* TonewheelOrgan::getData(int32_t id, int32_t* length)
{
    if (id != Content)
        return vqDSP::getData(id, length);
    // The length counts the closing zero. The pointer returned leads into m_loadedPath, so it
    // holds only until the next accepted setData.
    if (length)
        *length = m_loadedPath.empty() ? 0 : static_cast<int32_t>(m_loadedPath.size()) + 1;
    return m_loadedPath.empty() ? nullptr : m_loadedPath.c_str();
}

void TonewheelOrgan::takeContent()
{
    if (m_content.take()) {
        const Z6ContentItem* item = m_content.current();
        // On failure m_wheels keeps its old pointer, but m_haveContent is then false and process
        // returns before reading through it.
        m_haveContent = item && parseTonewheelContent(item->data, item->size, m_wheels);
        if (m_haveContent)
            m_rateRatio = std::exp(m_wheels.logRate) * 44100.0f / m_sampleRate;
        // The old positions could lie beyond the new content's loops.
        std::memset(m_positions, 0, sizeof m_positions);
    }
    // Comes after the take, when nothing here reads a replaced item any more.
    m_content.releaseRetired([](const Z6ContentItem*) { return false; });
}

// Rebuilds the table from nothing. Keys and drawbars that meet on one wheel add their gains. Key
// 60 with the 8' gain at 1120 gives wheel 60 + 0 - 24 = 36 and adds 1120 to group 0, slot 3.
void TonewheelOrgan::updateWeights()
{
    std::memset(m_weights, 0, sizeof m_weights);
    const int32_t count = std::min<int32_t>(m_keys.count, 128);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t key = m_keys.keys[i];
        for (int32_t d = 0; d < kDrawbars; ++d) {
            if (m_gains[d] == 0)
                continue;
            int32_t wheel = key + kFootage[d] - kFirstWheelNote;
            // Steps of 12 keep the wheel in its group. Key 30 on the 16' drawbar gives -6, which
            // becomes wheel 6.
            while (wheel < 0)
                wheel += 12; // below the lowest wheel: an octave up
            // Key 127 on the 1' drawbar gives 139, which folds down to wheel 91: group 7, slot 7.
            while (wheel >= TonewheelContent::kGroups * TonewheelContent::kSlots)
                wheel -= 12; // above the highest: folded back
            m_weights[wheel % 12][wheel / 12] += m_gains[d];
        }
    }
    m_seenKeys = m_keys.changeCount;
    m_weightsDirty = false;
}

bool TonewheelOrgan::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    switch (bytes[0]) {
    case EventKind::NoteOn:
    case EventKind::ExtendedNoteOn:
    case EventKind::MidiNoteOn: {
        const Z6NoteEvent e = readNoteEvent(bytes);
        // A note-on with velocity 0 is a release, as in MIDI.
        if (e.velocity == 0) {
            m_keys.noteOff(static_cast<uint8_t>(m_soundingKeys.of(e.key)));
            return true;
        }
        // The pressed key is stored with the key it sounds as, so its release finds the right note
        // even if the transposition has changed since.
        const int32_t key = std::clamp(static_cast<int32_t>(e.key) + e.transpose, 0, 127);
        m_soundingKeys.press(e.key, key);
        m_keys.noteOn(static_cast<uint8_t>(key));
        return true;
    }
    case EventKind::MidiNoteOff: m_keys.noteOff(static_cast<uint8_t>(m_soundingKeys.of(bytes[1]))); return true;
    case EventKind::Pitch: {
        const Z6PitchEvent p = readPitchEvent(bytes);
        // 0.057762265 is ln 2 / 12, one semitone, and the bend's factor is twice that: a bend of 1
        // raises the pitch two semitones, a factor of about 1.122.
        m_pitchFactor = std::exp(p.pitchOffset * 0.057762265f + p.bend * 0.11552453f);
        // Downward bends also slow the wheels almost to a stop: at -1 the extra factor is 0.01,
        // about 0.0089 in all.
        if (p.bend < 0.0f)
            m_pitchFactor *= 0.99f * p.bend + 1.0f;
        return true;
    }
    case EventKind::MidiController:
        // The MIDI controllers for all sound off (120) and all notes off (123).
        if (bytes[1] == 120 || bytes[1] == 123) {
            m_keys.allNotesOff();
            std::memset(m_weights, 0, sizeof m_weights);
            // The cleared weights already match the emptied key list, so no rebuild is due for it.
            m_seenKeys = m_keys.changeCount;
        }
        return true;
    default: return false;
    }
}

// Adds n samples at the content's rate to out, which must hold zeros beforehand, and returns
// whether any group had weight. The caller splits a stretch that crosses the ring's end.
bool TonewheelOrgan::renderGroups(float* out, int32_t n)
{
    bool any = false;
    for (int32_t g = 0; g < TonewheelContent::kGroups; ++g) {
        int32_t w[TonewheelContent::kSlots];
        int64_t sum = 0;
        for (int32_t k = 0; k < TonewheelContent::kSlots; ++k) {
            w[k] = m_weights[g][k] + m_leakage;
            sum += w[k];
        }
        const int32_t loop = m_wheels.length[g];
        int32_t p = m_positions[g];
        if (sum == 0) {
            // Unweighted groups move on too, so that all stay in step. From 16, ten samples in a
            // loop of 64 lead to (16 + 80) % 64 = 32.
            p = static_cast<int32_t>((static_cast<int64_t>(p) + static_cast<int64_t>(n) * 8) % loop);
        } else {
            any = true;
            for (int32_t i = 0; i < n; ++i) {
                // Summed in 64 bits: one full-scale wheel at weight 1120 already gives about 36.7
                // million, and many held keys could pass the 32-bit range. Scaled by 1e-9, that
                // wheel comes out near 0.037.
                int64_t mix = 0;
                for (int32_t k = 0; k < TonewheelContent::kSlots; ++k)
                    mix += static_cast<int64_t>(w[k]) * m_wheels.value(g, p, k);
                out[i] += static_cast<float>(static_cast<double>(mix) * 1e-9);
                p += 8;
                if (p >= loop)
                    p -= loop;
            }
        }
        m_positions[g] = p;
    }
    return any;
}

void TonewheelOrgan::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    takeContent();
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (!m_haveContent || !outputs || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0 || !flags)
        return;
    if (m_weightsDirty || m_seenKeys != m_keys.changeCount)
        updateWeights();
    // The ring is sized for no more than this rate.
    const float rate = std::min(m_rateRatio * m_pitchFactor, kMaximumRate);
    // Samples rendered but not yet read. The added size keeps the difference positive after a
    // wrap: size 100, write 5, read 95 gives 10.
    const int32_t filled = (m_write - m_read + m_ringSize) % m_ringSize;
    // One of the two extra samples covers the fraction cut off and the carried phase, the other is
    // the neighbour to interpolate towards. 512 frames at rate 0.5 with 10 filled need 256 - 10 +
    // 2 = 248.
    int32_t needed = static_cast<int32_t>(static_cast<float>(frames) * rate) - filled + 2;
    // One place stays free, since a full ring would have equal write and read positions and count
    // as empty.
    needed = std::min(needed, m_ringSize - 1 - filled);
    // Content slower than the output gives a short block nothing new to render, yet it plays
    // what the ring holds: the block sounds while the samples rendered last do, or on the
    // block that first renders silence, those rendered before it.
    const bool ringSounded = m_sounding;
    if (needed > 0) {
        const int32_t first = std::min(needed, m_ringSize - m_write);
        m_sounding = renderGroups(m_ring.get() + m_write, first);
        // The call stands left of the || so that it runs even when the first stretch sounded.
        if (needed > first)
            m_sounding = renderGroups(m_ring.get(), needed - first) || m_sounding;
        m_write = (m_write + needed) % m_ringSize;
    }
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    // Each output sample adds two readings half a step apart, which softens the highest
    // frequencies when reading fast.
    const float step = rate * 0.5f;
    for (int32_t n = 0; n < frames; ++n) {
        float sum = 0.0f;
        for (int half = 0; half < 2; ++half) {
            m_phase += step;
            while (m_phase >= 1.0f) {
                m_phase -= 1.0f;
                m_last = m_ring[static_cast<size_t>(m_read)];
                // Zeroed once read, because renderGroups adds into the ring.
                m_ring[static_cast<size_t>(m_read)] = 0.0f;
                m_read = m_read + 1 < m_ringSize ? m_read + 1 : 0;
            }
            // Interpolates from the last sample taken to the next unread one, which stays in the
            // ring.
            sum += m_last + (m_ring[static_cast<size_t>(m_read)] - m_last) * m_phase;
        }
        left[n] += sum;
        right[n] += sum;
    }
    if (m_sounding || ringSounded)
        *flags &= ~ProcessFlag::OutputSilent;
}

} // namespace Vesk::Z6
