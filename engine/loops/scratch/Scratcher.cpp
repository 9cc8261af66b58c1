/*
 * Plays a sample the way a hand moves a record: each key has a movement curve that drives the read
 * position and a fader curve that shapes the gain. setData installs curves and offers samples; a
 * note-on picks up the pending sample, pins the key's two curves in m_inUse and resets the
 * position, and process then renders that single note from the pinned pair. Replaced curves wait
 * on a retired list until no note holds them, and freeRetired deletes them. Rate and tempo turn
 * curve beats into sample frames, so prepare has to set the rate before parameters are applied.
 */
#include "engine/loops/scratch/Scratcher.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/content/Content.h"
#include "engine/core/content/audio/Sample.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/PartRecord.h"
#include "engine/core/patch/Z6Patch.h"
#include "engine/core/modules/EngineEvents.h"
#include "framework/FourCC.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
// The curve's speed factor 8^(x - 0.5): 35 .. 283 %, 100 % in the middle.
const vqParameterTypeExp s_speed("%.0f", "%", 35.35534f, 282.8427f);
const vqParameterTypeFloat s_pitch("%+.2f", "semi", -24.0f, 24.0f);

// The names of the three typeless records per cue slot ("Pos_000", "Fade000", "Name000" …).
struct SlotNames {
    char text[3 * Scratcher::kSlots][8];

    // Built at compile time into static storage, so the parameter rows can keep plain pointers to
    // the names. Slot 7 fills rows 21 to 23 with "Pos_007", "Fade007" and "Name007".
    constexpr SlotNames() : text{}
    {
        constexpr const char* kPrefixes[3] = {"Pos_", "Fade", "Name"};
        for (int32_t slot = 0; slot < Scratcher::kSlots; ++slot)
            for (int32_t k = 0; k < 3; ++k) {
                char* name = text[3 * slot + k];
                for (int32_t c = 0; c < 4; ++c)
                    name[c] = kPrefixes[k][c];
                name[4] = static_cast<char>('0' + slot / 100);
                name[5] = static_cast<char>('0' + slot / 10 % 10);
                name[6] = static_cast<char>('0' + slot % 10);
                name[7] = '\0';
            }
    }
};
constexpr SlotNames kSlotNames{};

// The curve's playing speed and the pitch, as factors.
float speedFactor(float x) { return std::exp((x - 0.5f) * 2.07944f); }
// The exponent spans four octaves: x = 0 gives 1/4, 0.5 gives 1 and 1 gives 4, which matches the
// -24 to +24 semitones shown.
float pitchFactor(float x) { return std::exp((x - 0.5f) * 2.77259f); }

// The sample's bytes cover its frames in its layout.
bool readable(const Sample* s)
{
    if (!s || !s->data || s->frames <= 0 || s->channels <= 0 || s->channels > 64)
        return false;
    // An unknown data code gets width 0 and is refused, so readFrame's default branch only ever
    // meets 32-bit floats. The product is formed in 64 bits because a long sample would overflow
    // 32.
    const int64_t width = s->dataCode == 16 ? 2 : s->dataCode == 24 ? 3 : s->dataCode == 32 ? 4 : 0;
    return width > 0 && static_cast<int64_t>(s->frames) * s->channels * width <= static_cast<int64_t>(s->size);
}

} // namespace

const ModuleDataId Scratcher::kDataIds[] = {
    {Scratcher::Content, 1, true, "WAV/AIFF sample: the path of the sample to scratch"},
    {Scratcher::FirstSlot, 3 * Scratcher::kSlots, true,
     "key slots, three ids per key k: 6+3k its movement curve text, 7+3k its fader curve text, 8+3k its name"},
    {0, 0, false, nullptr},
};

const Scratcher::Parameters& Scratcher::parameters()
{
    static constexpr Parameters kList(GeneratedRows{}, [](int32_t i) {
        // Speed and Pitch share this law because m_pitchOverSpeed depends on both. Running the
        // curve d times faster would also raise the pitch d times; dividing the distance per curve
        // unit by d cancels that, so Speed changes the duration alone.
        constexpr auto speedAndPitch = [](Scratcher& m, float) {
            const float d = speedFactor(m.valueOf(Speed));
            const float p = pitchFactor(m.valueOf(Pitch));
            m.m_timeStep = d / m.m_rate;
            m.m_pitchOverSpeed = p / d;
        };
        switch (i) {
        // The gain 4x² is 1 (0 dB) at the middle position and 4 (about +12 dB) at the top.
        case Level:
            return Param(Level, "Level", "Level", &EffectTypes::level12, 0.5f)
                .law([](Scratcher& m, float x) { m.m_levelGain = 4.0f * x * x; })
                .applied([](Scratcher&, float x) { return gainInDecibels(4.0f * x * x); });
        case Start:
            return Param(Start, "Start", "Start", &s_percent, 0.0f)
                .law([](Scratcher& m, float x) { m.m_startShare = x; })
                .applied([](Scratcher&, float x) { return 100.0f * x; });
        case Speed:
            return Param(Speed, "Speed", "Speed", &s_speed, 0.5f).law(speedAndPitch).applied([](Scratcher&, float x) {
                return 100.0f * speedFactor(x);
            });
        case Pitch:
            return Param(Pitch, "Pitch", "Pitch", &s_pitch, 0.5f).law(speedAndPitch).applied([](Scratcher&, float x) {
                return 12.0f * std::log2(pitchFactor(x));
            });
        case VelPitch:
            return Param(VelPitch, "VelPitch", "Velocity To Pitch", &s_percent, 0.5f)
                .law([](Scratcher& m, float x) { m.m_velocityToPitch = x * 0.02166085f; })
                .ownCurve("the pitch each velocity step away from 64 adds, 0.375 x semitones: about +-23.6 semitones "
                          "over the velocity range at 100 %");
        case 5:
            return Param("Content", nullptr, nullptr, 0.0f)
                .tag(vesk::fourCC("text"))
                .storedOnly("a name slot: the sample's path travels through setData and getData");
        // Rows from 6 on follow the order of kSlotNames, three per key, so this offset and the
        // data ids must keep the same layout.
        default:
            return Param(kSlotNames.text[i - 6], nullptr, nullptr, 0.0f)
                .tag(vesk::fourCC("text"))
                .kind(vqParameterInfo::NotAutomatable)
                .storedOnly("a name slot: a key's movement curve, fader curve or name travels through setData and "
                            "getData");
        }
    });
    return kList;
}

Scratcher::Scratcher(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    // Without a patch as parent there is no content manager, and setData then ignores sample paths
    // while curves and names still work.
    if (parent) {
        int32_t length = 0;
        auto* host = static_cast<Z6PartHost*>(const_cast<void*>(parent->getData(PartTag::Patch, &length)));
        if (auto* patch = dynamic_cast<Z6Patch*>(host))
            m_manager = dynamic_cast<content*>(patch->contentService());
    }
    m_content.setManager(m_manager);
    loadFactoryScratches();
    prepare(streamInfo);
}

Scratcher::~Scratcher()
{
    // m_inUse owns nothing: a pinned curve sits either in its slot or on the retired list, so
    // clearing these two frees each curve once.
    for (auto& slot : m_curves)
        for (auto& curve : slot)
            delete curve.exchange(nullptr);
    for (ScratchCurve* curve : m_retired)
        delete curve;
}

bool Scratcher::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    veskPlugin::vqStreamInfo* stream = getStreamInfo();
    const float rate = stream ? stream->getSampleRate() : 44100.0f;
    m_rate = rate > 0.0f && std::isfinite(rate) ? rate : 44100.0f;
    const double tempo = moduleTempo(stream);
    m_beatsPerSecond = tempo / 60.0;
    m_secondsPerBeat = 60.0 / tempo;
    m_gain = m_noteGain = 0.0f;
    // Until a pitch event says otherwise the scratch plays untransposed.
    m_pitchFactor = 1.0f;
    for (int c = 0; c < 2; ++c)
        m_a[c] = m_b[c] = m_h[c] = 0.0f;
    // One-pole coefficient with a time constant of about 10 ms: at 44100 Hz each sample closes
    // 0.0023 of the remaining distance. The gain and the output high-pass both use it.
    m_smoothing = 100.0f / m_rate;
    clearPending();
    // Reapplying each public parameter recomputes the factors derived from the rate; the Speed and
    // Pitch law divides by m_rate, so this has to follow its assignment.
    for (int32_t i = 0; i < kPublicCount; ++i) {
        notifyObserver(1, i, getParameter(i));
        apply(i);
    }
    return true;
}

void Scratcher::takeContent()
{
    // m_sample has to move to the new item before the retired ones are released, or it would point
    // at a freed sample. An unreadable item leaves it null, which silences the module.
    if (m_content.take()) {
        const auto* s = dynamic_cast<const Sample*>(m_content.current());
        m_sample = readable(s) ? s : nullptr;
    }
    // Only the one note reads the current sample: a retired one is free to go.
    m_content.releaseRetired([](const Z6ContentItem*) { return false; });
}

// The frame must lie within 0 to frames - 1; nothing is checked here. A mono sample feeds both
// outputs because the channel is clamped to the last one present.
double Scratcher::readFrame(const Sample& s, int64_t frame, int32_t channel) const
{
    const int64_t at = frame * s.channels + std::min(channel, s.channels - 1);
    switch (s.dataCode) {
    case 16: {
        int16_t v;
        std::memcpy(&v, s.data + 2 * at, 2);
        return v * (1.0 / 32768.0);
    }
    case 24: {
        const uint8_t* p = s.data + 3 * at;
        int32_t v = p[0] | p[1] << 8 | p[2] << 16;
        // Sign extension: the bytes 00 00 80 form 0x800000, which becomes -8388608 and so reads as
        // -1.0.
        if (v & 0x800000)
            v -= 0x1000000;
        return v * (1.0 / 8388608.0);
    }
    default: {
        float v;
        std::memcpy(&v, s.data + 4 * at, 4);
        return std::isfinite(v) ? v : 0.0;
    }
    }
}

bool Scratcher::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    // A parameter or sample set just before the note applies to it.
    applyPending();
    takeContent();
    const uint8_t kind = bytes[0] & 0xF0;
    switch (kind) {
    case EventKind::NoteOn:
    case EventKind::ExtendedNoteOn:
    case EventKind::MidiNoteOn: {
        const Z6NoteEvent e = readNoteEvent(bytes);
        if (e.velocity == 0) {
            m_noteGain = 0.0f;
            return true;
        }
        // The event counts as handled, but a note already sounding plays on untouched.
        if (!m_sample || e.key >= kSlots)
            return true;
        // Announce the curves before reading them: a data thread that replaces them from now
        // on sees them in use and keeps them.
        const ScratchCurve* movement = nullptr;
        const ScratchCurve* fader = nullptr;
        bool held = false;
        // The slots are read again after the pointers are published. If they are unchanged, any
        // later replacement retires the curve first and then finds it in m_inUse. This relies on
        // the default sequentially consistent order of these stores and loads; relaxed ones would
        // break it. Four tries bound the wait when a data thread keeps replacing curves.
        for (int attempt = 0; attempt < 4 && !held; ++attempt) {
            movement = m_curves[e.key][Movement].load();
            fader = m_curves[e.key][Fader].load();
            m_inUse[Movement].store(movement);
            m_inUse[Fader].store(fader);
            held = m_curves[e.key][Movement].load() == movement && m_curves[e.key][Fader].load() == fader;
        }
        // When the pair was not held, the published pointers may refer to curves already freed, so
        // they are cleared. When a curve is simply missing, the null stays in m_inUse. Either way
        // process finds a null and renders nothing, which also ends the previous note.
        if (!held || !movement || !fader) {
            if (!held) {
                m_inUse[Movement].store(nullptr);
                m_inUse[Fader].store(nullptr);
            }
            return true;
        }
        m_movement.restart();
        m_fader.restart();
        m_t = 0.0;
        const float transpose = (kind == EventKind::MidiNoteOn) ? 0.0f
                                                                : static_cast<float>(e.transpose) + e.pitchOffset;
        // 0.0577623 is ln 2 / 12, so 12 semitones double the rate; velocity 64 is neutral. The key
        // chooses only the curves and does not transpose. Multiplying by the sample's own rate
        // makes the later position step count in frames.
        m_rateFactor = std::exp((static_cast<float>(e.velocity) - 64.0f) * m_velocityToPitch + transpose * 0.057762265f)
                       * m_sample->sampleRate;
        if (!std::isfinite(m_rateFactor))
            m_rateFactor = 0.0f;
        // Start is read only here, so moving it during a note affects the next one: 25 % of 48000
        // frames starts at frame 12000.
        m_position = static_cast<double>(m_sample->frames) * m_startShare;
        m_noteGain = 0.5f * e.gain;
        return true;
    }
    // Only the target gain drops; process keeps moving through the curves until the smoothed gain
    // has faded out.
    case EventKind::MidiNoteOff: m_noteGain = 0.0f; return true;
    case EventKind::Pitch: {
        const Z6PitchEvent p = readPitchEvent(bytes);
        // The pitch offset counts in semitones and the bend in octaves: a bend of 1 doubles the
        // speed.
        m_pitchFactor = std::exp(p.pitchOffset * 0.057762265f + p.bend * 0.6931472f);
        return true;
    }
    case EventKind::MidiController:
        // The MIDI messages "all sound off" (120) and "all notes off" (123) both release the note
        // through the same short fade.
        if (bytes[1] == 120 || bytes[1] == 123)
            m_noteGain = 0.0f;
        return true;
    default: return false;
    }
}

void Scratcher::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    vqDSP::process(inputs, outputs, frames, flags, offset);
    // Pending parameters and samples are taken before the early returns, so they arrive even in
    // blocks that render nothing.
    applyPending();
    takeContent();
    if (!flags || frames <= 0 || offset < 0 || !outputs || !outputs[0] || !outputs[1])
        return;
    // The note plays the pair pinned at its start; replacing the key's curve while it sounds is
    // heard from the next note on.
    const ScratchCurve* movement = m_inUse[Movement].load(std::memory_order_relaxed);
    const ScratchCurve* fader = m_inUse[Fader].load(std::memory_order_relaxed);
    if (m_noteGain + m_gain < 1e-6f || !m_sample || !movement || !fader)
        return;
    *flags &= ~ProcessFlag::OutputSilent;
    const double tempo = moduleTempo(getStreamInfo());
    m_beatsPerSecond = tempo / 60.0;
    m_secondsPerBeat = 60.0 / tempo;
    const Sample& s = *m_sample;
    const double last = static_cast<double>(s.frames - 1);
    const double toRate = s.sampleRate / m_rate;
    // Frames per unit of curve value. With Speed and Pitch in the middle, velocity 64 and 120 BPM,
    // a 44100 Hz sample gives 44100 * 0.5 = 22050, so a movement curve that rises by 1 per beat
    // plays the sample at its original speed.
    const double positionStep = static_cast<double>(m_pitchOverSpeed) * m_rateFactor * m_pitchFactor * m_secondsPerBeat;
    const double timeStep = static_cast<double>(m_timeStep) * m_beatsPerSecond;
    const float target = m_noteGain * m_levelGain;
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t n = 0; n < frames; ++n) {
        m_t += timeStep;
        const float t = static_cast<float>(m_t);
        const float step = m_movement.step(*movement, t);
        const float f = m_fader.level(*fader, t);
        const double next = m_position + positionStep * step;
        // The filter coefficient follows the speed of the movement, capped at 1: slow motion
        // sounds duller, and at a standstill it is 0 and the filter state freezes.
        const float c = static_cast<float>(std::min(std::fabs(next - m_position) * toRate, 1.0));
        m_position = std::isfinite(next) ? next : m_position;
        double x[2] = {0.0, 0.0};
        // Outside the sample the input is zero, but the position keeps moving, so a curve that
        // turns back re-enters at the matching frame.
        if (m_position >= 0.0 && m_position <= last) {
            const int64_t i = static_cast<int64_t>(m_position);
            const double u = m_position - static_cast<double>(i);
            // At exactly the last frame both neighbours are that frame, which keeps the
            // interpolation inside the data.
            const int64_t j = std::min<int64_t>(i + 1, s.frames - 1);
            for (int ch = 0; ch < 2; ++ch)
                x[ch] = readFrame(s, i, ch) * (1.0 - u) + readFrame(s, j, ch) * u;
        }
        m_gain += m_smoothing * (target * f - m_gain);
        for (int ch = 0; ch < 2; ++ch) {
            // Two coupled integrators form a low-pass, and m_h slowly tracks its result.
            // Subtracting m_h removes the constant level that a record held still would otherwise
            // leave on the output.
            m_a[ch] += c * (static_cast<float>(x[ch]) + 1e-8f - m_a[ch] - m_b[ch]);
            m_b[ch] += c * m_a[ch];
            const float y = m_b[ch] - m_h[ch];
            m_h[ch] += m_smoothing * (m_b[ch] - m_h[ch]);
            out[ch][n] += m_gain * y;
        }
    }
}

// Takes ownership of the curve. The old one is retired instead of deleted, because a note or a
// getData call may still be reading it.
void Scratcher::installCurve(int32_t slot, int32_t which, ScratchCurve* curve)
{
    ScratchCurve* old = m_curves[slot][which].exchange(curve);
    std::lock_guard<std::mutex> lock(m_retireLock);
    if (old)
        m_retired.push_back(old);
}

void Scratcher::freeRetired()
{
    std::lock_guard<std::mutex> lock(m_retireLock);
    // The pinned pointers are read after the curves were taken out of their slots, which is the
    // other half of the check in the note-on loop. A pinned curve stays on the list for a later
    // sweep.
    const ScratchCurve* movement = m_inUse[Movement].load();
    const ScratchCurve* fader = m_inUse[Fader].load();
    auto end = std::remove_if(m_retired.begin(), m_retired.end(), [&](ScratchCurve* c) {
        if (c == movement || c == fader)
            return false;
        delete c;
        return true;
    });
    m_retired.erase(end, m_retired.end());
}

int32_t Scratcher::retiredCurveCount() const
{
    std::lock_guard<std::mutex> lock(m_retireLock);
    return static_cast<int32_t>(m_retired.size());
}

void Scratcher::idle()
{
    // A curve replaced while its note held it survives the sweep in setData; this call gives it
    // another chance to be freed.
    freeRetired();
    vqDSP::idle();
}

bool Scratcher::setData(int32_t id, const void* data, int32_t length)
{
    if (id == Content) {
        if (!data || length <= 0)
            return true;
        const char* text = static_cast<const char*>(data);
        const std::string path(text, strnlen(text, static_cast<size_t>(length)));
        if (path.empty() || !m_manager)
            return true;
        Z6ContentItem* item = m_manager->load(path.c_str(), true, false);
        if (!item || !readable(dynamic_cast<Sample*>(item))) {
            Z6ContentItem::release(item); // the old sample stays
            return true;
        }
        // The path is stored only once the sample has loaded and proved readable, so getData
        // reports the last accepted one.
        m_path = path;
        m_content.offer(item);
        return true;
    }
    if (id >= FirstSlot && id < FirstSlot + 3 * kSlots) {
        const int32_t slot = (id - FirstSlot) / 3;
        const int32_t which = (id - FirstSlot) % 3;
        if (which == 2) {
            const char* text = static_cast<const char*>(data);
            m_names[slot] = data && length > 0 ? std::string(text, strnlen(text, static_cast<size_t>(length))) : "";
            return true;
        }
        auto curve = readScratchCurve(static_cast<const char*>(data), length);
        // Text without a valid count is refused and the key keeps its present curve.
        if (!curve)
            return false;
        installCurve(slot, which, curve.release());
        freeRetired();
        return true;
    }
    // Curves travel as text: a block carrying an address (392) is not taken.
    return false;
}

// The length of the content path includes the terminating zero, while those of names and curve
// texts do not. All curve ids share m_curveText, so a caller must copy one text before asking for
// the next.
const void* Scratcher::getData(int32_t id, int32_t* length)
{
    int32_t dummy = 0;
    if (!length)
        length = &dummy;
    *length = 0;
    if (id == Content) {
        if (m_path.empty())
            return nullptr;
        *length = static_cast<int32_t>(m_path.size()) + 1;
        return m_path.c_str();
    }
    if (id >= FirstSlot && id < FirstSlot + 3 * kSlots) {
        const int32_t slot = (id - FirstSlot) / 3;
        const int32_t which = (id - FirstSlot) % 3;
        if (which == 2) {
            *length = static_cast<int32_t>(m_names[slot].size());
            return m_names[slot].c_str();
        }
        // Read under the retire lock: the curve cannot be freed while it is written out.
        std::lock_guard<std::mutex> lock(m_retireLock);
        const ScratchCurve* curve = m_curves[slot][which].load();
        if (!curve)
            return nullptr;
        m_curveText = writeScratchCurve(*curve);
        *length = static_cast<int32_t>(m_curveText.size());
        return m_curveText.c_str();
    }
    // Hands out a snapshot of the curve addresses, movement then fader for each key, with null for
    // an empty entry. The curves stay owned by the module, and a later replacement may free them.
    if (id == CurveTable) {
        for (int32_t slot = 0; slot < kSlots; ++slot)
            for (int32_t which = 0; which < 2; ++which)
                m_table[slot][which] = m_curves[slot][which].load();
        *length = static_cast<int32_t>(sizeof m_table);
        return m_table;
    }
    return nullptr;
}

} // namespace Vesk::Z6
