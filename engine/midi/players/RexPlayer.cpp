/*
 * Plays a sliced loop to the child parts: keys from the split up run the pattern, transposed by
 * the key, while keys from 24 up to the split strike single slices. One pattern event is queued at
 * a time, and handleQueuedEvent schedules the next once it has dealt with it. A change that moves
 * event times has to go through seek to retime what is queued. Edits are made on the loading side
 * and published as a whole set of variations, which takeVariations picks up ahead of MIDI and
 * processing. Auditions and stop requests cross over as atomics that serviceRequests consumes.
 */
#include "engine/midi/players/RexPlayer.h"

#include "engine/core/content/Content.h"
#include "engine/core/content/rex/RexLoader.h"
#include "engine/core/content/rex/SampleREX.h"
#include "engine/core/modules/VoiceInstrument.h"
#include "engine/core/patch/PartRecord.h"
#include "engine/core/patch/Z6Patch.h"
#include "engine/core/timing/MidiTempo.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/midi/players/PlayerSettings.h"
#include "framework/Observer.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

namespace {

using PlayerSettings::kSwingSteps;
using PlayerSettings::listIndex;

const vqParameterTypeString kOffOn("Off|On");
const vqParameterTypeString kSpeeds("Half|Normal|Double");
const vqParameterTypeString
    kSplits("Loop Only|Loop from C0|Loop from C1|Loop from C2|Loop from C3|Loop from C4|Loop from C5|Slices Only");
const vqParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString kSwingModes("1/32|1/16|1/8|1/4");
const vqParameterTypeString kVariationList("Variation 1|Variation 2|Variation 3|Variation 4");
const vqParameterTypeString kGrids("1/32|1/32T|1/16|1/16T");
const vqParameterTypeString kLengths("Original|1 Bar|2 Bar|3 Bar|4 Bar");

constexpr int32_t kText = vesk::fourCC("text");
const double kSpeedFactors[3] = {0.5, 1.0, 2.0};
// Indexed by the SplitMode entry. At 0 the whole keyboard runs the loop; 128 lies above the
// highest key, so no key does and the slices play alone. The default 0.3 gives 7 * 0.3 + 0.5 =
// 2.6, entry 2, key 36.
const int32_t kSplitKeys[8] = {0, 24, 36, 48, 60, 72, 84, 128};
const float kGridBeats[4] = {0.125f, 1.0f / 6.0f, 0.25f, 1.0f / 3.0f};
constexpr int32_t kTrig = vesk::fourCC("trig");

// Uses the same threshold as the switches' laws: exactly 0.5 still counts as Off.
float onOff(RexPlayer&, float x) { return x > 0.5f ? 1.0f : 0.0f; }

} // namespace

// Laws that move event times, or change which events play, end in seek, because the queued event
// was timed with the old value. The two swing laws do not, so a new swing is first heard with the
// next event that schedule places.
const RexPlayer::Parameters& RexPlayer::parameters()
{
    using R = RexPlayer;
    constexpr auto percent = [](R&, float x) { return 100.0f * unitValue(x); };
    constexpr const char* kVariation =
        "the variation's pattern comes as a data block (setData Variation1 + n); the row "
        "names it in stored states";
    constexpr const char* kName = "the variation's name, kept for the patch and the editor";
// The argument must be a plain digit from 1 to 4: it is pasted into the names as text and also
// counts from 1, so n = 1 gives Variation1 itself.
#define RP_VARIATION(n) Param(Variation1 + (n)-1, "VARIATION" #n, "Variation " #n, nullptr, 0.0f).storedOnly(kVariation)
#define RP_NAME(n) \
    Param(VariationName1 + (n)-1, "VARIATIONNAME" #n, "Variation Name " #n, nullptr, 0.0f).tag(kText).storedOnly(kName)
    static constexpr Parameters kList{
        Param(Latch, "Latch", "Latch On/Off", &kOffOn, 0.0f)
            .law([](R& m, float x) {
                m.m_latch = x > 0.5f;
                // With no key held, the last release has already passed and the latch alone keeps
                // the loop going, so it has to be stopped here.
                if (!m.m_latch && m.m_playing && m.m_heldCount == 0)
                    m.stop();
            })
            .unclamped()
            .applied(onOff),
        Param(Speed, "Speed", "Speed", &kSpeeds, 0.5f)
            .law([](R& m, float x) {
                m.m_speed = kSpeedFactors[listIndex(x, 3)];
                // The speed is folded into both tempo factors, so they must be worked out again
                // before seek times an event with them.
                m.takeStreamValues();
                if (m.m_playing)
                    m.seek(m.m_position);
            })
            .unclamped()
            .applied([](R&, float x) { return static_cast<float>(listIndex(x, 3)); }),
        Param(SplitMode, "SplitMode", "Split Mode", &kSplits, 0.3f)
            .law([](R& m, float x) { m.m_splitKey = kSplitKeys[listIndex(x, 8)]; })
            .unclamped()
            .applied([](R&, float x) { return static_cast<float>(listIndex(x, 8)); }),
        Param(Keytrack, "Keytrack", "Keytracking", &kPercent, 1.0f)
            .law([](R& m, float x) { m.m_keytrack = unitValue(x); })
            .unclamped()
            .applied(percent), // of a semitone a key
        Param(Retrigger, "Retrigger", "Retrigger", &kOffOn, 0.0f)
            .law([](R& m, float x) { m.m_retrigger = x > 0.5f; })
            .unclamped()
            .applied(onOff),
        Param(SwingDepth, "SwingDepth", "Swing", &kPercent, 0.0f)
            .law([](R& m, float x) { m.m_shape.swingDepth = unitValue(x); })
            .unclamped()
            .applied(percent), // of the full swing, every other step a third of a step late
        Param(SwingMode, "SwingMode", "Swing Mode", &kSwingModes, 0.33f)
            .law([](R& m, float x) { m.m_shape.swingStep = kSwingSteps[listIndex(x, 4)]; })
            .unclamped()
            .applied([](R&, float x) { return static_cast<float>(listIndex(x, 4)); }),
        Param(CurVariation, "CurVariation", "Current Variation", &kVariationList, 0.0f)
            .law([](R& m, float x) {
                m.m_current = listIndex(x, kVariations);
                // The new variation can have a different number of events in a pass, and seek
                // searches by that number, so recount comes first.
                m.recount();
                if (m.m_playing)
                    m.seek(m.m_position);
            })
            .unclamped()
            .applied([](R&, float x) { return static_cast<float>(listIndex(x, kVariations)); }),
        Param(HQDepth, "HQDepth", "Quantize Depth", &kPercent, 0.0f)
            .law([](R& m, float x) {
                m.m_shape.quantizeDepth = unitValue(x);
                if (m.m_playing)
                    m.seek(m.m_position);
            })
            .unclamped()
            .applied(percent), // of the way to the grid
        Param(HQGrid, "HQGrid", "Quantize Grid", &kGrids, 0.0f)
            .law([](R& m, float x) {
                m.m_shape.quantizeGrid = kGridBeats[listIndex(x, 4)];
                if (m.m_playing)
                    m.seek(m.m_position);
            })
            .unclamped()
            .applied([](R&, float x) { return static_cast<float>(listIndex(x, 4)); }),
        Param(HostSync, "HostSync", "Host Sync", &kOffOn, 0.0f)
            .law([](R& m, float x) { m.m_hostSync = x > 0.5f; })
            .unclamped()
            .applied(onOff),
        Param(Length, "Length", "Loop Length", &kLengths, 0.4f)
            .law([](R& m, float x) {
                // The entry is itself the number of bars, with 0 for the original length. The
                // default 0.4 gives 4 * 0.4 + 0.5 = 2.1, so two bars.
                m.m_lengthBars = listIndex(x, 5);
                m.recount();
                if (m.m_playing)
                    m.seek(m.m_position);
            })
            .unclamped()
            .applied([](R&, float x) { return static_cast<float>(listIndex(x, 5)); }),
        RP_VARIATION(1),
        RP_VARIATION(2),
        RP_VARIATION(3),
        RP_VARIATION(4),
        RP_NAME(1),
        RP_NAME(2),
        RP_NAME(3),
        RP_NAME(4),
        Param(ImportRexFile, "IMPORT_REXFILE", "Import RexFile", nullptr, 0.0f)
            .tag(kText)
            .storedOnly("a REX file's path comes as text (setData ImportRexFile); the row names it in stored states"),
    };
#undef RP_VARIATION
#undef RP_NAME
    return kList;
}

const ModuleDataId RexPlayer::kDataIds[] = {
    {RexPlayer::Variation1, RexPlayer::kVariations, false, "pattern block: variation 1 to 4"},
    {RexPlayer::ImportRexFile, 1, true, "REX loop: the path of a .rx2/.rex file whose slices become variation 1"},
    {0, 0, false, nullptr},
};

RexPlayer::RexPlayer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_random(Random15::seedFor(0x52455850u))
{
    for (int32_t v = 0; v < kVariations; ++v) {
        RexVariation& s = m_stored[v];
        // The starting pattern is sixteen slices a quarter of a beat apart: the last begins at
        // 3.75 and the loop ends at 4.0.
        s.count = 16;
        s.loopEnd = 4.0f;
        for (int32_t i = 0; i < 16; ++i)
            s.events[i] = RexPattern::sliceEvent(i, 0.25f * static_cast<float>(i));
        std::snprintf(m_names[v], sizeof m_names[v], "Variation %d", v + 1);
    }
    // The hand-over and m_set must exist before the parameters are applied, since the CurVariation
    // and Length laws call recount, which reads m_set. The bar length that recount also needs
    // comes from takeStreamValues in between.
    m_live = std::make_unique<LatestValue<VariationSet>>(m_edit);
    m_set = &m_live->front();
    takeStreamValues();
    applyAll();
}

RexPlayer::~RexPlayer() = default;

// ---------------------------------------------------------------------------------------
// Stream

void RexPlayer::takeStreamValues()
{
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    // Speed multiplies one factor and divides the other, so they stay reciprocal. With 24000
    // samples to a quarter note, Double leaves 12000 samples to a pattern beat.
    m_beatsPerSample = clampedQuarterNotesPerSample(info) * m_speed;
    m_samplesPerBeat = clampedSamplesPerQuarterNote(info) / m_speed;
    m_barLength = SequencerTiming::foldBarLength(info ? info->getBarLength() : 4.0);
    // The loading side needs the bar length for its own loop length, so a copy is kept in an
    // atomic. It is a single value that orders nothing else, hence relaxed.
    m_barLengthShared.store(m_barLength, std::memory_order_relaxed);
}

bool RexPlayer::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    for (int32_t i = 0; i < kPublicCount; ++i)
        setParameter(i, getParameter(i));
    // The bar length must be current before recount. recount is called here in its own right
    // because takeVariations returns early when no new set has arrived.
    takeStreamValues();
    takeVariations();
    applyPending();
    recount();
    stop();
    return true;
}

// Folds the host's place into the bar, then takes off one loop length if it lies beyond the loop.
// With a bar of 4 and a loop of 3, host beat 7.5 becomes 3.5 and then 0.5. A loop shorter than
// half a bar can still leave a value past its end; seek folds that.
double RexPlayer::hostPosition()
{
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    double p = SequencerTiming::positiveMod(info ? info->getPosition() : 0.0, m_barLength);
    if (p > m_loopLength)
        p -= m_loopLength;
    return p;
}

void RexPlayer::transportChanged(uint32_t flags, double jump)
{
    // Kept so that a change of tempo shows below even when the host reports no jump.
    const double before = m_beatsPerSample;
    takeStreamValues();
    if (flags & veskPlugin::TransportFlag::Stopped) {
        m_hostRunning = false;
        stop();
    }
    if (flags & veskPlugin::TransportFlag::Started)
        m_hostRunning = true;
    if (m_playing) {
        // After a jump the loop follows the host only with HostSync on and the host running;
        // otherwise it carries on from its own place, and seek just queues its next event afresh.
        if ((flags & veskPlugin::TransportFlag::PositionJumped) && std::fabs(jump) > 0.01) {
            if (m_hostSync && m_hostRunning)
                m_position = hostPosition();
            seek(m_position);
        } else if (before != m_beatsPerSample) {
            // The place in the loop is still right, but the queued event's sample time was worked
            // out at the old tempo.
            seek(m_position);
        }
    }
    Z6MidiPartArp::transportChanged(flags, jump);
}

// ---------------------------------------------------------------------------------------
// Variations on the loading side

void RexPlayer::publish()
{
    // The whole set is copied even when one variation changed, so the audio side swaps to a
    // complete set and the other variations go along unchanged.
    m_live->back() = m_edit;
    m_live->publish();
}

// Reads the parameter rather than m_current, which changes only when the audio side's law runs.
int32_t RexPlayer::editVariation() { return listIndex(getParameter(CurVariation), kVariations); }

double RexPlayer::editLoopLength()
{
    // The length comes from the first variation whichever one is being edited, just as in recount,
    // so the display and the playing agree.
    return RexPattern::loopLength(m_edit.live[0], listIndex(getParameter(Length), 5),
                                  m_barLengthShared.load(std::memory_order_relaxed));
}

RexPattern::Shape RexPlayer::editShape()
{
    RexPattern::Shape s;
    s.swingDepth = unitValue(getParameter(SwingDepth));
    s.swingStep = kSwingSteps[listIndex(getParameter(SwingMode), 4)];
    s.quantizeDepth = unitValue(getParameter(HQDepth));
    s.quantizeGrid = kGridBeats[listIndex(getParameter(HQGrid), 4)];
    return s;
}

// Turns the file's slice markers into a pattern and puts it into all the variations, both live and
// stored, so that Revert comes back to the import. Returns false without a patch or content
// service to load through.
bool RexPlayer::importRex(const char* path)
{
    auto* patch = dynamic_cast<Z6Patch*>(findPartHost(getOwner()));
    auto* manager = patch ? dynamic_cast<content*>(patch->contentService()) : nullptr;
    if (!manager)
        return false;
    Z6ContentItem* item = manager->load(path, true, false);
    auto* loop = dynamic_cast<SampleREX*>(item);
    bool changed = false;
    if (loop && !loop->failed() && loop->markers && loop->markerCount > 0) {
        if (loop->markerCount <= RexVariation::kEvents) {
            RexVariation v;
            v.count = loop->markerCount;
            for (int32_t i = 0; i < v.count; ++i)
                v.events[i] = RexPattern::sliceEvent(i, loop->markers[i].beat);
            // The entry after the last slice marker is read as the loop's end, so the marker array
            // must hold one more entry than markerCount.
            float end = loop->markers[loop->markerCount].beat;
            // An end more than 0.1 beat past a multiple of 4 is rounded up to the next one: 7.0
            // becomes 8.0, while 8.05 stays as it is.
            if (std::fmod(end, 4.0f) > 0.1f)
                end = 4.0f * (std::floor(end / 4.0f) + 1.0f);
            // An infinite or NaN end passes the rounding test unnoticed, so it is caught here and
            // replaced by 4 beats.
            v.loopEnd = std::isfinite(end) ? std::clamp(end, 0.0f, RexPattern::kLongestLoop) : 4.0f;
            for (int32_t k = 0; k < kVariations; ++k) {
                m_edit.live[k] = v;
                m_stored[k] = v;
            }
        }
        changed = true;
    }
    // The pattern holds its own copy of the beats by now, so the item can be let go; markers must
    // not be read after this.
    if (item)
        Z6ContentItem::release(item);
    unloadRexLibrary();
    if (changed)
        publish();
    return changed;
}

// Works on m_edit, which the audio side does not see until publish. A block sent for a variation
// also replaces its stored copy, whereas the edit commands change just the live one, which is what
// gives Revert something to return to.
bool RexPlayer::setData(int32_t id, const void* data, int32_t length)
{
    if (id >= Variation1 && id < Variation1 + kVariations) {
        RexVariation v;
        if (!RexPattern::read(data, length, v))
            return false;
        m_edit.live[id - Variation1] = v;
        m_stored[id - Variation1] = v;
        publish();
        return true;
    }
    if (id >= VariationName1 && id < VariationName1 + kVariations) {
        if (!data || length < 0)
            return false;
        const size_t n = strnlen(static_cast<const char*>(data), static_cast<size_t>(length));
        // Leaves room for the terminator: up to 127 characters are taken, and a longer name is
        // refused, not cut.
        if (n >= 128)
            return false;
        char* name = m_names[id - VariationName1];
        std::memset(name, 0, 128);
        std::memcpy(name, data, n);
        return true;
    }
    const int32_t v = editVariation();
    switch (id) {
    case ImportRexFile: {
        if (!data || length <= 0)
            return false;
        char path[4096];
        const size_t n = strnlen(static_cast<const char*>(data), static_cast<size_t>(length));
        // The text need not be terminated within length, so it is measured, copied and closed
        // here; 4095 characters is the longest path taken.
        if (n == 0 || n >= sizeof path)
            return false;
        std::memcpy(path, data, n);
        path[n] = 0;
        return importRex(path);
    }
    case Randomize:
        RexPattern::randomize(m_edit.live[v], m_stored[v], editLoopLength(), m_randomizeCounter, m_random);
        publish();
        return true;
    case Revert:
        m_edit.live[v] = m_stored[v];
        publish();
        return true;
    case Copy: m_clipboard = m_edit.live[v]; return true;
    case Paste:
        // An empty clipboard leaves the variation as it is, yet the command still counts as
        // handled.
        if (m_clipboard.count > 0) {
            m_edit.live[v] = m_clipboard;
            publish();
        }
        return true;
    case EditEvent: {
        if (!data || length < 16)
            return false;
        // The three words are the event's index, the operation and its value. The block must be 16
        // bytes long although 12 are read.
        int32_t word[3];
        std::memcpy(word, data, sizeof word);
        RexVariation& live = m_edit.live[v];
        if (word[0] < 0 || word[0] >= live.count)
            return false;
        RexEvent& e = live.events[word[0]];
        switch (word[1]) {
        case 0:
            // The value counts from key 24, so -24 to 103 covers notes 0 to 127.
            if (word[2] < -24 || word[2] > 127 - 24)
                return false;
            e.note = static_cast<uint8_t>(word[2] + 24);
            break;
        case 1: e.flags ^= 1; break;
        // Auditioning changes no pattern, so it returns ahead of publish and leaves the note for
        // the audio side to strike.
        case 2: m_audition.store(e.note, std::memory_order_release); return true;
        default: return false;
        }
        publish();
        return true;
    }
    case PartTag::StopAndClear: m_stopRequest.store(true, std::memory_order_release); return true;
    default: break;
    }
    return Z6MidiPartArp::setData(id, data, length);
}

// The answer points into this object, and the number answers share m_answer or m_answerFloat, so a
// caller should read one before asking for the next. An unknown id gives null and a length of 0.
const void* RexPlayer::getData(int32_t id, int32_t* length)
{
    int32_t n = 0;
    const void* answer = nullptr;
    if (id >= Variation1 && id < Variation1 + kVariations) {
        const RexVariation& v = m_edit.live[id - Variation1];
        n = v.blockLength();
        answer = &v;
    } else if (id >= VariationName1 && id < VariationName1 + kVariations) {
        answer = m_names[id - VariationName1];
        // The length includes the terminator, so an empty name still answers one byte.
        n = static_cast<int32_t>(std::strlen(m_names[id - VariationName1])) + 1;
    } else if (id == Display) {
        // Built when asked, so parameter changes from any thread show without a rebuild.
        const int32_t v = editVariation();
        const double loop = editLoopLength();
        RexPattern::buildDisplay(m_edit.live[v], loop, RexPattern::eventsPerPass(m_edit.live[v], loop), editShape(),
                                 m_display);
        answer = m_display;
        n = RexPattern::kDisplayBytes;
    } else if (id == Position) {
        m_answerFloat = m_positionShown.load(std::memory_order_relaxed);
        answer = &m_answerFloat;
        n = 4;
    } else if (id == SoundingEvent) {
        m_answer = m_soundingShown.load(std::memory_order_relaxed);
        answer = &m_answer;
        n = 4;
    } else if (id == kTrig) {
        m_answer = kSplitKeys[listIndex(getParameter(SplitMode), 8)];
        answer = &m_answer;
        n = 4;
    }
    if (length)
        *length = n;
    return answer;
}

// ---------------------------------------------------------------------------------------
// Playing

void RexPlayer::takeVariations()
{
    if (!m_live->take())
        return;
    // recount and seek both read the pattern through m_set, so it has to point at the new set
    // first. The seek also replaces m_next, which was an index into the old pattern.
    m_set = &m_live->front();
    recount();
    if (m_playing)
        seek(m_position);
}

void RexPlayer::recount()
{
    // The first variation sets the length for all of them. The number of events in a pass depends
    // on that length, so it comes second.
    m_loopLength = RexPattern::loopLength(m_set->live[0], m_lengthBars, m_barLength);
    m_perPass = RexPattern::eventsPerPass(current(), m_loopLength);
}

void RexPlayer::serviceRequests()
{
    // The exchange takes the request and leaves -1, so one audition strikes once even though this
    // runs for each block and MIDI event.
    const int32_t note = m_audition.exchange(-1, std::memory_order_acq_rel);
    if (note >= 0 && note < 128) {
        const Z6NoteEvent e = Z6NoteEvent::noteOn(static_cast<uint8_t>(note), 100);
        sendToChildren(e.bytes());
    }
    if (m_stopRequest.exchange(false, std::memory_order_acq_rel)) {
        // While keys are held the stop waits: m_clearMark makes the last release end the loop even
        // with Latch on.
        if (m_heldCount == 0)
            stop();
        else
            m_clearMark = true;
    }
}

bool RexPlayer::handleMidiEvent(const uint8_t* bytes, int32_t, bool fromHost)
{
    if (!bytes)
        return true;
    // Settings, patterns and requests that are waiting go first, so the event meets the current
    // split key and variation.
    applyPending();
    takeVariations();
    serviceRequests();
    const uint8_t kind = bytes[0] & 0xF0;
    const bool engineNote = kind == EventKind::NoteOn;
    // A note-on with velocity 0 is a release, for engine notes and plain MIDI alike.
    const bool noteOn = (engineNote || kind == 0x90) && bytes[2] != 0;
    const bool noteOff = kind == 0x80 || ((engineNote || kind == 0x90) && bytes[2] == 0);
    if (noteOn) {
        const uint8_t raw = bytes[1] & 0x7F;
        int32_t offset = 0;
        if (engineNote)
            std::memcpy(&offset, bytes + 4, sizeof offset);
        offset = std::clamp(offset, -127, 127);
        // A release carries just the raw key, so the offset is kept to find the same sounding key
        // again. Raw key 60 with offset 12 is held as 72 and let go as 72.
        m_keyOffset[raw] = offset;
        const int32_t key = raw + offset;
        if (key < 0 || key > 127)
            return true;
        if (key >= m_splitKey) {
            // A key struck again without a release must not count twice, or the count would never
            // come back to zero and the loop would not stop.
            if (!m_held[key]) {
                m_held[key] = true;
                ++m_heldCount;
            }
            m_keyVelocity = bytes[2] & 0x7F;
            // The key two octaves above the split plays as recorded: with the split at 36, key 60
            // gives 0 and key 67 gives 7. This and the velocity are taken even without a
            // retrigger, so a running loop follows the new key from the next event scheduled.
            m_transposition = key - m_splitKey - 24;
            if (m_playing && !m_retrigger)
                return true;
            if (!playable())
                return true;
            // Must be set before seek, which schedules an event only while playing.
            m_playing = true;
            m_next = 0;
            m_position = m_hostSync && m_hostRunning ? hostPosition() : 0.0;
            seek(m_position);
        } else if (key >= 24 && key - 24 < current().count) {
            // The split is tested first, so it can cut the slice range short: with 16 slices and
            // the split at 36, keys 24 to 35 strike slices and the rest run the loop.
            const Z6NoteEvent e = Z6NoteEvent::noteOn(static_cast<uint8_t>(key), bytes[2] & 0x7F);
            sendToChildren(e.bytes());
            // Remembered so that the release is passed on for this key, even if the split or the
            // variation has changed by then.
            m_sliceKeyDown[key] = true;
        }
        return true;
    }
    if (noteOff) {
        const uint8_t raw = bytes[1] & 0x7F;
        const int32_t key = raw + m_keyOffset[raw];
        if (key < 0 || key > 127)
            return true;
        // A held loop key's release counts even after the split moved.
        if (m_held[key]) {
            m_held[key] = false;
            --m_heldCount;
            if (m_heldCount == 0 && (!m_latch || m_clearMark)) {
                m_clearMark = false;
                stop();
            }
        } else if (m_sliceKeyDown[key]) {
            m_sliceKeyDown[key] = false;
            const uint8_t off[3] = {0x80, static_cast<uint8_t>(key), 0};
            sendToChildren(off);
        }
        return true;
    }
    if (kind == EventKind::Pitch) {
        // Kept because stop sends the last bend to the children again.
        std::memcpy(m_lastBend, bytes, sizeof m_lastBend);
        m_haveBend = true;
    }
    Z6MidiPart::handleMidiEvent(bytes, 0, fromHost);
    return true;
}

// Finds the event to play next from a place in the loop and, while playing, queues it. The place
// may lie outside the loop, as it is folded first.
void RexPlayer::seek(double position)
{
    if (!playable()) {
        stop();
        return;
    }
    // What is queued was timed from the old place; left in, it would play beside the one scheduled
    // below.
    postEvent(QueuedEvent::command(QueueCommand::Clear));
    double p = SequencerTiming::positiveMod(position, m_loopLength);
    const RexVariation& v = current();
    m_next = -1;
    // The first event not yet due: one within half a sample of the place is due now, but one a
    // few samples behind has played, and taken again it would strike its slice twice.
    for (int32_t i = 0; i < m_perPass; ++i)
        if (v.events[i].time + m_shape.quantizeDepth * RexPattern::quantizeShift(v.events[i].time, m_shape.quantizeGrid)
            >= p - 0.5 * m_beatsPerSample) {
            m_next = i;
            break;
        }
    if (m_next < 0) {
        // No event is left in this pass, so the place moves before the loop's start. At 3.9 in a
        // loop of 4 it becomes -0.1, and an event at 0 comes out 0.1 beat ahead.
        p -= m_loopLength;
        m_next = 0;
    }
    m_position = p;
    if (m_playing)
        schedule(0);
}

// Queues the event m_next. Times count in samples from the start of the block, where m_position
// stands; cut is the earliest one allowed, the time of the event just played.
void RexPlayer::schedule(int32_t cut)
{
    if (!playable()) {
        stop();
        return;
    }
    if (m_next < 0 || m_next >= m_perPass)
        m_next = 0;
    const RexEvent& e = current().events[m_next];
    const double t = RexPattern::playedTime(e.time, m_shape);
    // Swing may pull an event before the one that was just due: it then plays at once.
    const int32_t time = std::max(cut, SequencerTiming::beatsToSamples(t - m_position, m_samplesPerBeat));
    m_scheduled = m_next;
    if (e.kind == 0x80) {
        postEvent(QueuedEvent::midi(0x80, e.note & 0x7F, 0, time));
        return;
    }
    Z6NoteEvent note;
    // The event's 32 bytes are laid over the note, so the two layouts must match that far. The
    // fields set afterwards overwrite what the copy brought and have to stay below it.
    std::memcpy(note.bytes(), &e, 32);
    note.velocity = m_keyVelocity;
    // At 50% keytracking a transposition of 7 gives 3.5 semitones; at 0 the loop keeps its pitch
    // whichever key is held.
    const float pitch = static_cast<float>(m_transposition) * m_keytrack;
    std::memcpy(note.bytes() + 8, &pitch, 4);
    note.gain = 1.0f;
    // The child chooses the slice by key: the event's note is what the randomizer moves.
    note.sliceIndex = 0;
    postEvent(QueuedEvent::noteOn(note, time));
}

// Plays the event that is due and queues its successor, which keeps the loop running. A cancelled
// entry returns before that and so does not advance the pattern.
void RexPlayer::handleQueuedEvent(int32_t time)
{
    QueuedEvent e;
    if (!popHead(e))
        return;
    if (e.kind() == QueueKind::Cancelled)
        return;
    // A muted event is still queued and counted, just not sent, so the pattern keeps its timing
    // and the previous slice rings on through it.
    const bool muted = m_scheduled >= 0 && m_scheduled < current().count && current().events[m_scheduled].muted();
    if (e.kind() == QueueKind::NoteOn) {
        if (!muted && e.bytes[1] < 128) {
            // One slice sounds at a time: the previous note is ended before the next begins. 255
            // means there is none.
            if (m_lastNote != 255) {
                const uint8_t off[3] = {0x80, m_lastNote, 0};
                sendToChildren(off);
            }
            sendToChildren(e.bytes);
            m_lastNote = e.bytes[1];
        }
    } else {
        dispatchQueuedEvent(e);
    }
    m_soundingShown.store(m_scheduled, std::memory_order_relaxed);
    // With something still queued, scheduling now would put a second pattern event in the queue.
    if (queuedCount() > 0 || !m_playing)
        return;
    ++m_next;
    if (m_next >= m_perPass) {
        m_next = 0;
        const double now = m_position + time * m_beatsPerSample;
        // Moving m_position back a loop puts the first event ahead again: with a loop of 4, 3.7
        // becomes -0.3. A lone event at 0 played at place 0 is not earlier than now, so the
        // comparison alone would queue it again at once, without end; hence the case for one
        // event.
        if (m_perPass == 1 || current().events[0].time < now)
            m_position -= m_loopLength;
    }
    schedule(time);
}

// Ends the loop but leaves m_held and m_heldCount alone, so the releases of keys still down are
// counted properly.
void RexPlayer::stop()
{
    m_playing = false;
    postEvent(QueuedEvent::command(QueueCommand::Clear));
    const uint8_t allOff[3] = {0xB0, 123, 0};
    sendToChildren(allOff);
    m_lastNote = 255;
    m_next = -1;
    m_scheduled = -1;
    if (m_haveBend)
        sendToChildren(m_lastBend);
    m_soundingShown.store(-1, std::memory_order_relaxed);
    m_positionShown.store(-1.0f, std::memory_order_relaxed);
}

void RexPlayer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (frames < 0)
        frames = 0;
    applyPending();
    takeVariations();
    serviceRequests();
    // Events are placed from the block's start, so m_position moves on only after this call;
    // moving it before would shift them by a block.
    Z6MidiPartArp::process(inputs, outputs, frames, flags, offset);
    if (m_playing) {
        m_position += frames * m_beatsPerSample;
        // m_position can be below zero before a wrap, and 8 is added to what is shown: -0.3 shows
        // as 7.7. stop shows -1.
        m_positionShown.store(static_cast<float>(m_position + 8.0), std::memory_order_relaxed);
    }
}

} // namespace Vesk::Z6
