/*
 * Counts the samples since the current alternation last changed and lets that count decide what
 * the next note-on gets. process advances the count block by block; handleEvent compares it with
 * the timeout, then with the minimum time, and writes the result into the note or picks a child by
 * it. takeParameters runs at the start of each block and event and turns stored parameters and
 * reset requests into the values handleEvent reads. The times depend on sample rate and tempo, so
 * prepare and transportChanged derive them again.
 */
#include "engine/midi/notes/AlternationControl.h"

#include "engine/core/modules/NoteEvent.h"
#include "engine/core/timing/MidiTempo.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <climits>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeExp kMinSeconds(nullptr, "s", 0.001f, 1.0f);
const vqParameterTypeExp kMaxSeconds(nullptr, "s", 0.3f, 30.0f);
// Each name has the same index as its length in kTempoLengths, so the two lists must change
// together: step 9 is "8" here and 0.5 quarter notes there.
const vqParameterTypeString kTempoList("64|32T|64D|32|16T|32D|16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4");
const vqParameterTypeString kFirst("1|2|3|4|5|6|7|8|Random");
const vqParameterTypeOff123 kResetAfter("-", "", 0, 8, 1);
const vqParameterTypeString kReset("-|RESET");
const vqParameterTypeString kDestination("Zones|Parts");
const vqParameterTypeNote kKey("%s%d", "", 0, 127, 12);
const vqParameterTypeOnOff kOnOff;

// Quarter notes of the tempo list.
const double kTempoLengths[] = {0.0625,    1.0 / 12.0, 0.09375,   0.125,     1.0 / 6.0, 0.1875, 0.25,
                                1.0 / 3.0, 0.375,      0.5,       2.0 / 3.0, 0.75,      1.0,    4.0 / 3.0,
                                1.5,       2.0,        8.0 / 3.0, 3.0,       4.0};

// Keeps the result within 0 to INT32_MAX, as converting a larger double is undefined. NaN fails
// both comparisons and gives 0.
int32_t toSamples(double samples)
{
    return samples >= static_cast<double>(INT32_MAX) ? INT32_MAX : (samples > 0.0 ? static_cast<int32_t>(samples) : 0);
}

// The step of the tempo list a synced time takes.
int32_t tempoStep(float x)
{
    const int32_t step = kTempoList.toStep(x);
    return step < 0 ? 0 : (step > 18 ? 18 : step);
}

} // namespace

const AlternationControl::Parameters& AlternationControl::parameters()
{
    using A = AlternationControl;
    // Seconds, or while synced the step of the tempo list.
    constexpr auto time = [](A& m, int32_t index, float x) {
        const bool synced = index == MinTime ? m.m_syncMin : m.m_syncMax;
        if (synced)
            return static_cast<float>(tempoStep(x));
        // Going through timeInSamples reports the time in use: cut to whole samples, and 0 s for a
        // Min Time below 0.01.
        return static_cast<float>(static_cast<double>(m.timeInSamples(index, x, false))
                                  / MidiTempo::sampleRate(m.getStreamInfo()));
    };
    static constexpr Parameters kList{
        Param(MinTime, "MinTime", "Min Time", &kMinSeconds, 0.5f)
            .help("Minimum time between alternation changes")
            .law([](A& m, float x) { m.m_minTime = m.timeInSamples(MinTime, x, m.m_syncMin); })
            .unclamped()
            .applied(time),
        Param(MaxTime, "MaxTime", "Max Time", &kMaxSeconds, 0.5f)
            .help("Timeout for reverting to first alternation")
            .law([](A& m, float x) { m.m_timeout = m.timeInSamples(MaxTime, x, m.m_syncMax); })
            .unclamped()
            .applied(time),
        Param(FirstAlt, "FirstAlt", "First Alternate", &kFirst, 0.0f)
            .law([](A& m, float x) {
                m.m_first = kFirst.toStep(x);
                m.resetAlternation(m.m_timeout);
            })
            .unclamped()
            .appliedThrough(&kFirst),
        Param(NumAlt, "NumAlt", "Reset After", &kResetAfter, 0.0f)
            .law([](A& m, float x) {
                m.m_resetAfter = kResetAfter.toStep(x);
                m.resetAlternation(m.m_timeout);
            })
            .unclamped()
            .appliedThrough(&kResetAfter),
        Param(Reset, "Reset", "Reset", &kReset, 0.0f)
            .help("Manually reset to first alternation")
            .storedOnly("a press: setParameter requests the reset, which the audio thread makes at its next block or "
                        "event"),
        Param(Dest, "Dest", "Destination", &kDestination, 0.0f)
            .help("Alternate between sample layers or parts")
            .law([](A& m, float x) { m.m_toParts = kDestination.toStep(x) > 0; })
            .unclamped()
            .appliedThrough(&kDestination),
        Param(LoKey, "LoKey", "Low Key", &kKey, 0.0f)
            .law([](A& m, float x) { m.m_lowKeyBelow = kKey.toStep(x) - 1; })
            .unclamped()
            .appliedThrough(&kKey),
        Param(HiKey, "HiKey", "High Key", &kKey, 1.0f)
            .law([](A& m, float x) { m.m_highKeyAbove = kKey.toStep(x) + 1; })
            .unclamped()
            .appliedThrough(&kKey),
        Param(SyncMinTime, "SyncMinTime", "Sync Min Time", &kOnOff, 0.0f)
            .help("Sync minimum time to host tempo")
            .law([](A& m, float x) {
                // The flag must change first, because the law of MinTime reads it to choose
                // between seconds and tempo steps.
                m.m_syncMin = x >= 0.5f;
                m.apply(MinTime);
            })
            .unclamped()
            .applied([](A&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
        Param(SyncMaxTime, "SyncMaxTime", "Sync Max Time", &kOnOff, 0.0f)
            .help("Sync timeout to host tempo")
            .law([](A& m, float x) {
                m.m_syncMax = x >= 0.5f;
                m.apply(MaxTime);
            })
            .unclamped()
            .applied([](A&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
    };
    return kList;
}

// Each instance keeps its own copy of the two time records, because setParameter switches their
// type while the list in parameters() is shared.
AlternationControl::AlternationControl(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo),
      m_timeRecords{parameters().records()[MinTime], parameters().records()[MaxTime]}
{
    applyAll();
}

const vqParameterInfo* AlternationControl::getParameterInfo(int32_t index)
{
    if (index == MinTime || index == MaxTime)
        return &m_timeRecords[index];
    return Z6MidiPart::getParameterInfo(index);
}

int32_t AlternationControl::timeInSamples(int32_t index, float value, bool synced) const
{
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    // Step 9 at 24000 samples per quarter note gives 0.5 * 24000 = 12000 samples.
    if (synced)
        return toSamples(kTempoLengths[tempoStep(value)] * clampedSamplesPerQuarterNote(info));
    // The lowest hundredth of the range means no minimum: with 0 samples, even the notes of one
    // chord each count as a change.
    if (index == MinTime && value < 0.01f)
        return 0;
    const double rate = MidiTempo::sampleRate(info);
    const vqParameterTypeExp& type = index == MinTime ? kMinSeconds : kMaxSeconds;
    return toSamples(static_cast<double>(type.toDisplayValue(value)) * rate);
}

void AlternationControl::applyTimes()
{
    m_minTime = timeInSamples(MinTime, getParameter(MinTime), m_syncMin);
    m_timeout = timeInSamples(MaxTime, getParameter(MaxTime), m_syncMax);
}

void AlternationControl::setParameter(int32_t index, float value)
{
    DeclaredModule::setParameter(index, value);
    if (index < 0 || index >= ParamCount)
        return;
    if (index == Reset && kReset.toStep(value) != 0)
        m_resetRequested.store(true, std::memory_order_release); // a press, even if released before the next block
    if (index == SyncMinTime || index == SyncMaxTime) {
        // The time's record shows the tempo list while synced; the sync's law derives the time again.
        const int32_t timeIndex = index == SyncMinTime ? MinTime : MaxTime;
        const bool on = value >= 0.5f;
        m_timeRecords[timeIndex].type = on ? static_cast<const vqParameterType*>(&kTempoList)
                                           : static_cast<const vqParameterType*>(timeIndex == MinTime ? &kMinSeconds
                                                                                                      : &kMaxSeconds);
        // The time's own value has not moved, but its record now has another type, so observers
        // are told under the time's index.
        notifyObserver(vqObserver::KindNotice, timeIndex, getParameter(timeIndex));
    }
}

// Pending settings come first so that a reset uses the new first alternation and timeout. The
// exchange reads and clears the flag in one step, so a press arriving just after it is kept for
// the next call.
void AlternationControl::takeParameters()
{
    applyPending();
    if (m_resetRequested.exchange(false, std::memory_order_acquire))
        resetAlternation(m_timeout);
}

// The counter becomes the time since the last change. Given the timeout, the next note in range
// takes handleEvent's timeout branch and plays the first alternation instead of stepping past it;
// handleEvent itself passes 0, as its note is already that first one.
void AlternationControl::resetAlternation(int32_t counter)
{
    m_elapsed = counter;
    m_current = m_first == kRandomFirst ? m_random.next() % 11 : m_first;
    m_seriesStart = m_current;
    m_shownCurrent.store(m_current, std::memory_order_relaxed);
}

bool AlternationControl::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    // Restarted before applyAll and the reset below, which may draw a random first, so that equal
    // settings give equal draws after each prepare.
    m_random.restart();
    m_resetRequested.store(false, std::memory_order_relaxed);
    applyAll();
    resetAlternation(m_timeout);
    return true;
}

void AlternationControl::transportChanged(uint32_t flags, double offset)
{
    // Synced times follow the tempo.
    if (flags & veskPlugin::TransportFlag::TempoChanged)
        applyTimes();
    Z6MidiPart::transportChanged(flags, offset);
}

bool AlternationControl::setData(int32_t id, const void* data, int32_t length)
{
    // A count of 0 makes handleEvent count the children again at the next note it sends to a part.
    if (id == PartTag::ChildList)
        m_childCount = 0;
    return Z6MidiPart::setData(id, data, length);
}

const void* AlternationControl::getData(int32_t id, int32_t* length)
{
    if (id == kAlternationDataId) {
        // Held in a member because the caller gets a pointer that must outlive this call.
        m_answer = m_shownCurrent.load(std::memory_order_relaxed);
        *length = 4;
        return &m_answer;
    }
    return Z6MidiPart::getData(id, length);
}

void AlternationControl::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    takeParameters();
    // Stops at INT32_MAX, about 12 hours at 48 kHz, since a wrap to negative would look like a
    // recent change. Time advances only here, so notes between two calls are 0 samples apart
    // whatever their offsets.
    m_elapsed = m_elapsed > INT32_MAX - frames ? INT32_MAX : m_elapsed + frames;
    Z6MidiPart::process(inputs, outputs, frames, flags, offset);
}

bool AlternationControl::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    takeParameters();
    handleEvent(bytes, offset, fromHost);
    m_shownCurrent.store(m_current, std::memory_order_relaxed);
    return true;
}

void AlternationControl::handleEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if ((bytes[0] & 0xF0) != EventKind::NoteOn) {
        Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
        return;
    }
    Z6NoteEvent e;
    // An event of this kind must hold all 32 bytes of the note record.
    std::memcpy(e.bytes(), bytes, 32);
    const int64_t key = static_cast<int64_t>(e.key) + e.transpose;
    // The limits lie one key outside the range, so both ends belong to it: LoKey 60 stores 59, and
    // key 60 passes. Notes outside still go out, with the alternation unchanged.
    if (key > m_lowKeyBelow && key < m_highKeyAbove) {
        // Both times run from the last change, not the last note: a note before the minimum
        // repeats the current alternation and leaves the count running. A timeout no longer than
        // the minimum always wins here, so nothing steps.
        if (m_elapsed >= m_timeout) {
            resetAlternation(0);
        } else if (m_elapsed >= m_minTime) {
            ++m_current;
            // With first step 5 and a reset after 3, the notes get 5, 6, 7, 5. Wrapping to
            // m_seriesStart keeps a random start until the next reset.
            if (m_resetAfter != 0 && m_current >= m_seriesStart + m_resetAfter)
                m_current = m_seriesStart;
            m_elapsed = 0;
        }
    }
    if (!m_toParts) {
        e.alternation = m_current + 1;
        Z6MidiPart::handleMidiEvent(e.bytes(), offset, fromHost);
        return;
    }
    if (!m_childEntry)
        return;
    if (m_childCount == 0)
        forEachDirectChild(m_childEntry, [&](PartEntry*) { ++m_childCount; });
    if (m_childCount == 0)
        return;
    // m_current can exceed the number of children: 4 with three children picks index 1, the
    // second.
    const int32_t target = m_current % m_childCount;
    int32_t i = 0;
    forEachDirectChild(m_childEntry, [&](PartEntry* child) {
        if (i++ != target)
            return;
        PartRecord* r = child->record;
        // A muted or empty child uses up its turn; the note does not move on to the next one. The
        // child gets the original bytes, not the copy.
        if (r->module && !r->mute)
            r->module->handleMidiEvent(bytes, offset, fromHost);
    });
}

} // namespace Vesk::Z6
