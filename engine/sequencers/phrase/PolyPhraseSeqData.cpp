// The phrase sequencer's editing side: pattern blocks and names from the patch state, MIDI
// files, the hand-over of edited patterns to the audio thread, the data answers and idle.
#include "engine/sequencers/phrase/PolyPhraseSeq.h"

#include "engine/core/content/midi/MidiFileReader.h"
#include "engine/core/content/midi/MidiFileWriter.h"
#include "engine/core/timing/MidiTempo.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/sequencers/common/SequencerTags.h"
#include "engine/sequencers/phrase/PolyPhraseSeqModels.h"
#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace Vesk::Z6 {

namespace {

using namespace SequencerTags;
using namespace SequencerTiming;
using PatternRows::listIndex;

constexpr int32_t kTagDefaultVelocity = vesk::fourCC("dfvl");
const char* const kRootNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// The first slot and the number of slots of each pitch class in the 52-slot display record.
const int32_t kSoundingSlots[12][2] = {{0, 4},  {5, 2},  {8, 4},  {13, 2}, {16, 4}, {24, 4},
                                       {29, 2}, {32, 4}, {37, 2}, {40, 4}, {45, 2}, {48, 4}};

// The payload comes as raw bytes with no promised alignment, so the value is copied out with
// memcpy rather than read through a cast pointer. The caller must have checked that four bytes are
// there.
int32_t readInt(const void* data)
{
    int32_t v = 0;
    std::memcpy(&v, data, sizeof v);
    return v;
}
} // namespace

// ---------------------------------------------------------------------------------------
// Hand-over

void PolyPhraseSeq::publish()
{
    // The whole bank is brought up to date in the writer's slot before it is published. The
    // versions travel with the patterns, because they tell the audio thread which of the twelve to
    // take.
    m_toAudio->back().update(m_patterns.get(), m_versions);
    m_toAudio->publish();
}

void PolyPhraseSeq::patternChanged(int32_t i)
{
    // The version has to move before the hand-over. With an unchanged version the audio side would
    // keep playing its old copy of the pattern.
    ++m_versions[clampPattern(i)];
    publish();
    m_model->contentsChanged();
}

void PolyPhraseSeq::takeRecorded()
{
    // Brings notes recorded on the audio thread into the editing side's patterns. It runs before a
    // pattern is replaced, saved or measured here, and at each idle, so those steps work on the
    // phrase including what was just played.
    takeRecordedPattern(*m_fromAudio, m_recordedSerialSeen, m_versions, m_patterns.get(), kPatterns);
}

float PolyPhraseSeq::defaultLevel()
{
    int32_t length = 0;
    const void* answer = askOwnersOwner(kTagDefaultVelocity, &length);
    // Anything but a four-byte answer counts as no answer and gives full level. A valid one is
    // clamped to 0..127 and scaled, so 100 becomes about 0.787.
    if (!answer || length != 4)
        return 1.0f;
    const int32_t v = readInt(answer);
    return static_cast<float>(v < 0 ? 0 : (v > 127 ? 127 : v)) / 127.0f;
}

void PolyPhraseSeq::bakeScale(int32_t& kind, int32_t& root) const
{
    kind = m_effectiveKind.load(std::memory_order_relaxed);
    root = m_effectiveRoot.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// Blocks, names, files

bool PolyPhraseSeq::setPatternBlock(int32_t pattern, const void* data, int32_t length)
{
    // Pending recorded notes are taken over first, so that the incoming block replaces them
    // instead of being changed by them at a later idle.
    takeRecorded();
    PhrasePattern& p = m_patterns[pattern];
    if (!Phrase::readBlock(data, length, p))
        return false; // a malformed block leaves the pattern as it was
    // Controller events are dropped before the imported copy is made, so the copy and the working
    // pattern start out identical.
    Phrase::removeControllerEvents(p);
    m_imported[pattern] = p;
    patternChanged(pattern);
    return true;
}

bool PolyPhraseSeq::setPatternName(int32_t pattern, const void* data, int32_t length)
{
    if (!data || length < 0)
        return false;
    // The text runs to its zero or to the end of the payload, so the 128-byte slot the
    // state stores comes back as it went.
    const size_t n = strnlen(static_cast<const char*>(data), static_cast<size_t>(length));
    // A name that is too long is refused, not shortened, and the old name stays.
    if (n > static_cast<size_t>(Phrase::kMaxNameLength))
        return false;
    // The whole slot is cleared because getData hands out all of its bytes. Otherwise the tail of
    // a longer earlier name would remain behind a shorter one.
    std::memset(m_names[pattern], 0, Phrase::kNameSize);
    std::memcpy(m_names[pattern], data, n);
    // The observer is not told from here; idle sees the flag and sends the notice.
    m_noticeName.store(true, std::memory_order_relaxed);
    return true;
}

void PolyPhraseSeq::loadMidi(MidiFileReader& reader, int32_t index)
{
    reader.mergeTracks();
    takeRecorded();
    // A negative index means all twelve phrases: the file is imported once into phrase 0 and
    // copied to the others below.
    const int32_t target = index < 0 ? 0 : clampPattern(index);
    PhrasePattern& p = m_patterns[target];
    Phrase::importMidi(reader, gridLength(), m_savedRecords, p);
    // Overlaps are repaired before any copying, so the imported copy and the other phrases receive
    // the repaired notes.
    Phrase::repairOverlaps(p, -1);
    m_imported[target] = p;
    ++m_versions[target];
    if (index < 0)
        for (int32_t i = 0; i < kPatterns; ++i)
            if (i != target) {
                // Each phrase gets its own version step, but the bank is published only once after
                // the loop, so the audio thread receives all twelve together.
                m_patterns[i] = m_imported[i] = p;
                ++m_versions[i];
            }
    publish();
    m_model->contentsChanged();
}

void PolyPhraseSeq::loadMidiImage(const uint8_t* bytes, int32_t length, int32_t index)
{
    std::vector<uint8_t> image;
    // A null or empty image leaves the vector empty, and the reader is then given a null pointer
    // with size 0.
    if (bytes && length > 0)
        image.assign(bytes, bytes + length);
    MidiFileReader reader(image.empty() ? nullptr : image.data(), static_cast<int32_t>(image.size()));
    loadMidi(reader, index);
}

void PolyPhraseSeq::loadMidiFile(const char* path, int32_t index)
{
    MidiFileReader reader(path);
    loadMidi(reader, index);
}

// ---------------------------------------------------------------------------------------
// Data interface

bool PolyPhraseSeq::setData(int32_t id, const void* data, int32_t length)
{
    // Phrase and name ids are the parameter indices, 19..30 and 31..42, so id 21 is phrase 2
    // counted from 0. These checks guarantee the index range that setPatternBlock and
    // setPatternName use without clamping.
    if (id >= Phrase1 && id < Phrase1 + kPatterns)
        return setPatternBlock(id - Phrase1, data, length);
    if (id >= PhraseName1 && id < PhraseName1 + kPatterns)
        return setPatternName(id - PhraseName1, data, length);
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (id) {
    case RecordId:
    case kTagRecord:
        if (!bytes || length < 1)
            return false;
        m_requests.fetch_or(bytes[0] ? RequestRecordOn : RequestRecordOff, std::memory_order_acq_rel);
        return true;
    case PlayId:
    case kTagPlay:
        // The pattern is stored before the request bit is raised. The release order of fetch_or
        // makes it visible to a block that acquires the bit.
        m_requestedPattern.store(currentPattern(), std::memory_order_relaxed);
        m_requests.fetch_or(RequestPlay, std::memory_order_acq_rel);
        return true;
    case StopId:
    case kTagStop: m_requests.fetch_or(RequestStop, std::memory_order_acq_rel); return true;
    case kTagPattern:
        // A missing or short payload is accepted without effect, while a pattern number out of
        // range is refused.
        if (bytes && length >= 4) {
            const int32_t p = readInt(bytes);
            if (p < 0 || p >= kPatterns)
                return false;
            requestTrigger(p);
        }
        return true;
    case kTagStopClear: m_requests.fetch_or(RequestZ6zz, std::memory_order_acq_rel); return true;
    case kTagImport:
        if (!bytes || length <= 0)
            return false;
        loadMidiImage(bytes, length, currentPattern());
        return true;
    // Without a usable payload the range goes back to 127.
    case kTagKeyRange: m_keyRange = bytes && length >= 4 ? readInt(bytes) : 127; return true;
    case kTagNewGroove: m_grooveStale.store(true, std::memory_order_relaxed); return true;
    case kTagPrepare:
        if (!bytes || length < 1)
            return false;
        if (bytes[0])
            m_requests.fetch_or(RequestReset, std::memory_order_acq_rel);
        return true;
    case kTagScale: {
        if (!bytes || length != 8)
            return false;
        const int32_t minor = readInt(bytes), root = readInt(bytes + 4);
        if (root < 0 || root > 11 || (minor != 0 && minor != 1))
            return false;
        // Index 0 is never produced here, as the 24 scales take 1..24 with major and minor
        // alternating. Root 9 with minor 1 gives 20, sent as 20/24 or about 0.833.
        const int32_t index = root * 2 + minor + 1;
        const float value = static_cast<float>(index) / 24.0f;
        m_ownerScaleIndex.store(index, std::memory_order_relaxed);
        // With an owner, the change is reported through it as a parameter change of this child;
        // only without one is the parameter set directly.
        if (vqDSP_Parent* owner = getOwner())
            owner->childParameterChanged(this, Scale, value);
        else
            setParameter(Scale, value);
        return true;
    }
    default: return Z6MidiPartArp::setData(id, data, length);
    }
}

const void* PolyPhraseSeq::getData(int32_t id, int32_t* length)
{
    int32_t dummy = 0;
    if (!length)
        length = &dummy;
    *length = 0;
    if (id >= Phrase1 && id < Phrase1 + kPatterns) {
        takeRecorded();
        *m_output = m_patterns[id - Phrase1];
        *length = m_output->blockLength();
        // The answer is a private copy that stays as it is when the pattern is edited, but the
        // next request for any phrase overwrites it.
        return m_output.get();
    }
    if (id >= PhraseName1 && id < PhraseName1 + kPatterns) {
        *length = Phrase::kNameSize;
        return m_names[id - PhraseName1];
    }
    const int32_t current = currentPattern();
    const PhrasePattern& p = m_patterns[current];
    const bool isPlaying = playing();
    const double loop = p.loopEnd - p.loopStart;
    double at = position();
    // A position before the loop start is moved up by one loop length. With a loop from 4 to 8,
    // position 1.5 becomes 5.5, and FractionId then answers 1.5 / 4 = 0.375.
    if (at < p.loopStart)
        at += loop;
    // The integer answers share one buffer, as the float answers share another, so a caller must
    // use the value before asking again.
    auto answerInt = [&](int32_t v) {
        m_intAnswer[0] = v;
        *length = 4;
        return static_cast<const void*>(m_intAnswer);
    };
    auto answerFloat = [&](float v) {
        m_floatAnswer = v;
        *length = 4;
        return static_cast<const void*>(&m_floatAnswer);
    };
    switch (id) {
    case TransportId:
    case kTagTransport:
        for (int32_t i = 0; i < 7; ++i)
            m_transportAnswer[i] = m_transport[i].load(std::memory_order_relaxed);
        *length = 28;
        return m_transportAnswer;
    case PositionId: return answerFloat(isPlaying ? static_cast<float>(at) : -1.0f);
    case FractionId:
        // An empty loop answers -1 like a stopped sequencer, which also avoids dividing by zero.
        return answerFloat(isPlaying && loop > 0.0 ? static_cast<float>((at - p.loopStart) / loop) : -1.0f);
    case SoundingId: {
        const uint32_t classes = m_soundingClasses.load(std::memory_order_relaxed);
        const int32_t last = m_lastPlayed.load(std::memory_order_relaxed);
        int32_t note = -1;
        // Finds the first key in the sounding list. The audio thread may change that list and the
        // class bits between the reads, so both must show a note, or the answer is -1 for both
        // values.
        for (int32_t k = 0; k < m_sounding.count.get() && note < 0; ++k)
            note = m_sounding.keys[k].get();
        m_intAnswer[0] = classes && note >= 0 ? last : -1;
        m_intAnswer[1] = classes && note >= 0 ? note : -1;
        *length = 8;
        return m_intAnswer;
    }
    case ModelId: *length = static_cast<int32_t>(sizeof(PolyPhraseSeqPatternModel)); return m_model.get();
    case BankId: *length = static_cast<int32_t>(sizeof(PolyPhraseSeqMultiPatternModel)); return m_bank.get();
    case NameDisplayId: {
        std::memset(m_nameDisplay, 0, sizeof m_nameDisplay);
        // At most 15 bytes are copied, so the last byte stays zero and a longer name is cut. An
        // empty name shows as the pattern's number counted from 1.
        if (m_names[current][0])
            std::memcpy(m_nameDisplay, m_names[current], 15);
        else
            std::snprintf(m_nameDisplay, sizeof m_nameDisplay, "Pattern %d", clampPattern(current) + 1);
        *length = 16;
        return m_nameDisplay;
    }
    case RootNameId:
        std::memset(m_rootName, 0, sizeof m_rootName);
        // Adding 60, five octaves, leaves the pitch class unchanged and lifts downward
        // transpositions: -3 becomes 57, class 9, shown as "A".
        std::strcpy(m_rootName, kRootNames[pitchClass(transposition() + 60)]);
        *length = 16;
        return m_rootName;
    case KeyTableId: *length = static_cast<int32_t>(sizeof m_keyTable); return m_keyTable;
    case TransposingKeyId: return answerInt(m_transposingRow.load(std::memory_order_relaxed));
    case TotalSizeId: {
        takeRecorded();
        int32_t total = 0;
        for (int32_t i = 0; i < kPatterns; ++i)
            total += m_patterns[i].blockLength();
        return answerInt(total);
    }
    case kTagInfo: {
        static const int32_t kInfo[5] = {4, 0, 1, 52, 5};
        *length = 20;
        return kInfo;
    }
    case kTagSounding: {
        std::memset(m_cadsAnswer, 0, sizeof m_cadsAnswer);
        const uint32_t classes = m_soundingClasses.load(std::memory_order_relaxed);
        // Octaves are not kept: every sounding E, class 4, sets the same slots 16 to 19.
        for (int32_t c = 0; c < 12; ++c)
            if (classes & (1u << c))
                for (int32_t s = 0; s < kSoundingSlots[c][1]; ++s)
                    m_cadsAnswer[kSoundingSlots[c][0] + s] = 1;
        *length = static_cast<int32_t>(sizeof m_cadsAnswer);
        return m_cadsAnswer;
    }
    case kTagBeat:
        // Gives the beat within a group of four, so position 6.5 gives 2. While stopped, the last
        // beat stays in place and is answered again.
        if (isPlaying)
            m_beatAnswer = static_cast<int32_t>(positiveMod(position() + 4.0, 4.0));
        *length = 4;
        return &m_beatAnswer;
    case kTagCurrentPosition:
        // Unlike PositionId, which answers -1, this gives no answer at all while stopped.
        if (!isPlaying)
            return nullptr;
        return answerFloat(static_cast<float>(position() - p.loopStart));
    case kTagLoopFrames: {
        if (!isPlaying)
            return nullptr;
        // The speed halves with each list step: index 1 is 2, index 2 is 1, index 3 is 0.5. At
        // 22050 samples per quarter note, index 1 makes a beat last 11025 samples, so two
        // remaining beats take 22050.
        const double speed = std::ldexp(1.0, 2 - listIndex(getParameter(Speed), 5));
        return answerInt(beatsToSamples(p.loopEnd - at, clampedSamplesPerQuarterNote(getStreamInfo()) / speed));
    }
    case kTagGrooveDisplay: {
        // The curve is computed only when marked stale, and reading the mark clears it. Repeated
        // requests therefore return the same curve, without drawing on the random generator again.
        if (m_grooveStale.exchange(false, std::memory_order_relaxed)) {
            veskPlugin::vqStreamInfo* info = getStreamInfo();
            SequencerTiming::grooveDisplay(getOwner(), listIndex(getParameter(GrooveMode), 8),
                                           getParameter(GrooveDepth), foldBarLength(info ? info->getBarLength() : 4.0),
                                           m_editRandom, m_grooveCurve);
        }
        *length = 64;
        return m_grooveCurve;
    }
    case kTagPattern: return answerInt(current);
    default: return Z6MidiPartArp::getData(id, length);
    }
}

void PolyPhraseSeq::idle()
{
    takeRecorded();
    // Each flag is cleared by the same exchange that tests it, before the work is done, so one
    // raised during the work is kept for the next idle.
    if (m_refreshContents.exchange(false, std::memory_order_relaxed))
        m_model->contentsChanged();
    if (m_refreshSelection.exchange(false, std::memory_order_relaxed))
        m_bank->selectionChanged();
    if (m_sendScale.exchange(false, std::memory_order_relaxed)) {
        // Playback's kind 1 or 2 becomes the 0 or 1 minor flag that the same tag carries in
        // setData; off is sent as -1. A minor on root 9 goes out as {1, 9}.
        const int32_t message[2] = {m_effectiveKind.load(std::memory_order_relaxed) - 1,
                                    m_effectiveRoot.load(std::memory_order_relaxed)};
        toOwnersOwner(kTagScale, message, sizeof message);
    }
    if (m_noticeTransport.exchange(false, std::memory_order_relaxed))
        notifyObserver(vqObserver::KindState, kTagTransport, 0.0f);
    if (m_noticeName.exchange(false, std::memory_order_relaxed))
        notifyObserver(vqObserver::KindState, NameDisplayId, 0.0f);
    if (m_noticeRoot.exchange(false, std::memory_order_relaxed))
        notifyObserver(vqObserver::KindState, RootNameId, 0.0f);
    Z6MidiPartArp::idle();
}

} // namespace Vesk::Z6
