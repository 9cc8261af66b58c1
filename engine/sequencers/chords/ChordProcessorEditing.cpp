// The chord sequencer's editing side: pattern blocks, the editor's pattern and bank models
// with undo, macros and the randomizer, the MIDI import and the export of a pattern played
// on the chord in play.
#include "engine/sequencers/chords/ChordProcessor.h"

#include "engine/core/content/midi/MidiFileReader.h"
#include "engine/core/content/midi/MidiFileWriter.h"
#include "engine/core/patch/PartRecord.h"
#include "engine/core/timing/MidiTempo.h"
#include "engine/sequencers/chords/ChordVoicing.h"
#include "engine/core/timing/SequencerTiming.h"
#include "engine/sequencers/common/SequencerTags.h"
#include "framework/FourCC.h"
#include "framework/Observer.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

namespace {

using namespace SequencerTags;

const char kNotice[] = "Chord pattern exported by Zuna";

} // namespace

// ---------------------------------------------------------------------------------------
// Module: hand-over and data

void ChordProcessor::commit(int32_t pattern)
{
    // Version numbers are kept per pattern but the whole bank is handed over. The count goes up
    // before update(), so the back buffer gets the new contents together with the new number. An
    // edit that skips commit() stays on this side.
    pattern = clampPattern(pattern);
    ++m_versions[pattern];
    m_toAudio->back().update(m_patterns, m_versions);
    m_toAudio->publish();
}

// take() tells whether a newer view has arrived. If none has, the last one kept in m_viewAnswer is
// returned, so callers get the latest known chord and not an empty one.
ChordProcessor::ChordView ChordProcessor::chordView()
{
    if (m_chordOut->take())
        m_viewAnswer = m_chordOut->front();
    return m_viewAnswer;
}

// Returns the ordinals of the events now lit. The result of take() is not needed, because front()
// still holds the previous highlight when nothing new came. The second loop bound keeps a count
// above kEvents from reading past the array.
std::vector<int32_t> ChordProcessor::highlight()
{
    m_highlightOut->take();
    const Highlight& h = m_highlightOut->front();
    std::vector<int32_t> out;
    for (int32_t i = 0; i < h.count && i < ChordPatternBlock::kEvents; ++i)
        out.push_back(h.ordinals[i]);
    return out;
}

// i indexes the arrays before commit() clamps it, so the caller must pass a valid pattern, as
// setData() does with its range test. The copy in m_loaded is what revertToImported() goes back to
// later.
bool ChordProcessor::setPattern(int32_t i, const void* data, int32_t length)
{
    const bool taken = ChordPattern::read(data, length, m_patterns[i]);
    m_loaded[i] = m_patterns[i];
    commit(i);
    m_model->contentsChanged();
    return taken;
}

bool ChordProcessor::importMidi(const uint8_t* bytes, int32_t length)
{
    // The reader is given a copy, so the caller's const buffer stays untouched and is needed only
    // for the length of this call.
    std::vector<uint8_t> image(bytes, bytes + length);
    MidiFileReader reader(image.data(), length);
    reader.mergeTracks();
    const int32_t current = currentPattern();
    // Without stream info the bar length falls back to 4 beats. The current pattern is replaced,
    // while m_loaded keeps the block that setPattern() stored.
    ChordPattern::importMidi(reader,
                             SequencerTiming::foldBarLength(getStreamInfo() ? getStreamInfo()->getBarLength() : 4.0),
                             m_patterns[current]);
    commit(current);
    return true;
}

// Passes on notices raised elsewhere as atomic flags. Several raised between two calls collapse
// into one notification, and each flag is cleared before its notification goes out, so one raised
// meanwhile is kept for the next call.
void ChordProcessor::idle()
{
    if (m_noticeTransport.exchange(false, std::memory_order_relaxed))
        notifyObserver(vqObserver::KindState, kTagTransport, 0.0f);
    if (m_noticeChord.exchange(false, std::memory_order_relaxed))
        notifyObserver(vqObserver::KindState, ChordNameId, 0.0f);
    if (m_noticePattern.exchange(false, std::memory_order_relaxed)) {
        // Names count from 1 while patterns count from 0, so pattern 0 reads "Pattern 1". The text
        // is written before the notification, because an observer may ask for PatternNameId at
        // once.
        std::snprintf(m_patternName, sizeof m_patternName, "Pattern %d", std::clamp(currentPattern(), 0, 11) + 1);
        notifyObserver(vqObserver::KindState, PatternNameId, 0.0f);
        m_model->contentsChanged();
    }
    if (m_noticeHighlight.exchange(false, std::memory_order_relaxed))
        m_model->positionChanged();
    if (m_noticeBank.exchange(false, std::memory_order_relaxed))
        m_bank->bankChanged();
    Z6MidiPartArp::idle();
}

// Takes pattern blocks, imports and commands by id. Transport commands are not carried out here:
// they set a bit in m_requests for the processing side to pick up. False means an unknown id or a
// payload of the wrong size.
bool ChordProcessor::setData(int32_t id, const void* data, int32_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (id >= Phrase1 && id < Phrase1 + kPatterns)
        return setPattern(id - Phrase1, data, length);
    switch (id) {
    case EditorBlockId:
        if (!bytes || length < 64)
            return false;
        std::memcpy(m_editorBlock, bytes, 64);
        return true;
    case ImportId:
        if (!bytes || length <= 0)
            return false;
        return importMidi(bytes, length);
    case PlayId:
    case kTagPlay:
        // The relaxed stores come first and the request bit last. The release half of fetch_or
        // makes them visible to a reader that acquires the bit, so the request is not seen without
        // its pattern and its editor flags.
        m_pendingPress.store(currentPattern(), std::memory_order_relaxed);
        m_editorStart.store(true, std::memory_order_relaxed);
        m_pressFromEditor.store(true, std::memory_order_relaxed);
        m_requests.fetch_or(RequestPlay, std::memory_order_acq_rel);
        return true;
    case StopId:
    case kTagStop:
        m_editorStart.store(false, std::memory_order_relaxed);
        m_requests.fetch_or(RequestStop, std::memory_order_acq_rel);
        return true;
    case kTagPrepare:
        if (!bytes || length != 1)
            return false;
        // A zero byte is accepted but requests nothing.
        if (bytes[0]) {
            m_editorStart.store(false, std::memory_order_relaxed);
            m_requests.fetch_or(RequestPrepare, std::memory_order_acq_rel);
        }
        return true;
    case kTagScale: {
        if (!bytes || length != 8)
            return false;
        int32_t row = 0, root = 0;
        std::memcpy(&row, bytes, 4);
        std::memcpy(&root, bytes + 4, 4);
        // Parameters run from 0 to 1. The double modulo folds negative roots into 0 to 11 before
        // scaling: root -1 becomes 11 and gives 1.0, root 14 becomes 2 and gives about 0.18.
        const float values[3] = {0.5f, row == 0 ? 0.0f : 1.0f, static_cast<float>(((root % 12) + 12) % 12) / 11.0f};
        const int32_t params[3] = {ChordMode, Scale, Root};
        m_scaleEcho.store(2, std::memory_order_relaxed);
        for (int32_t i = 0; i < 3; ++i) {
            // With an owner the change is reported to it, and only without one is the parameter
            // set directly. The owner is therefore the one that has to bring the value back to
            // this module.
            if (vqDSP_Parent* owner = getOwner())
                owner->childParameterChanged(this, params[i], values[i]);
            else
                setParameter(params[i], values[i]);
        }
        return true;
    }
    case PartTag::StopAndClear: m_requests.fetch_or(RequestZ6zz, std::memory_order_acq_rel); return true;
    case PartTag::ChildList: return Z6MidiPartArp::setData(id, data, length);
    default: return false;
    }
}

// Answers point into members that several ids share, m_intAnswer and m_floatAnswer above all, so a
// caller must copy the result before asking again. Where there is no answer, the result is null
// and the length 0.
const void* ChordProcessor::getData(int32_t id, int32_t* length)
{
    int32_t dummy = 0;
    if (!length)
        length = &dummy;
    *length = 0;
    if (id >= Phrase1 && id < Phrase1 + kPatterns) {
        const ChordPatternBlock& p = m_patterns[id - Phrase1];
        *length = p.blockLength();
        // Only the part of the block in use is copied, so bytes in m_transfer beyond the reported
        // length are left over from earlier calls.
        std::memcpy(m_transfer.data(), &p, static_cast<size_t>(*length));
        return m_transfer.data();
    }
    const bool isRunning = running();
    const ChordPatternBlock& p = m_patterns[currentPattern()];
    const double speed = speedFactor();
    switch (id) {
    case ChordNameId: {
        const ChordView v = chordView();
        // v is a local copy, so the answer has to point at the name in the member, which outlives
        // this call.
        std::memcpy(m_viewAnswer.name, v.name, 16);
        *length = 16;
        return m_viewAnswer.name;
    }
    case KeySpreadId:
        std::snprintf(m_spreadText, sizeof m_spreadText, "%d ms", m_keySpread.load(std::memory_order_relaxed));
        *length = 64;
        return m_spreadText;
    case TransportId:
    case kTagTransport:
        // Seven ints make up the 28 bytes. Only slots 1 and 3 carry values here, the running flag
        // and the play state; the others stay at -1.
        m_intAnswer[0] = -1;
        m_intAnswer[1] = isRunning ? 1 : 0;
        m_intAnswer[2] = -1;
        m_intAnswer[3] = m_playState.load(std::memory_order_relaxed);
        m_intAnswer[4] = m_intAnswer[5] = m_intAnswer[6] = -1;
        *length = 28;
        return m_intAnswer;
    case PositionId:
        if (!isRunning)
            return nullptr;
        m_floatAnswer = static_cast<float>(position());
        *length = 4;
        return &m_floatAnswer;
    case PatternModelId: *length = static_cast<int32_t>(sizeof(ChordSeqPatternModel)); return m_model.get();
    case BankModelId: *length = static_cast<int32_t>(sizeof(ChordSeqMultiPatternModel)); return m_bank.get();
    case PatternNameId: *length = 16; return m_patternName;
    case kTagInfo: {
        static const int32_t kInfo[5] = {0, 1, 2, 1, 4};
        *length = 20;
        return kInfo;
    }
    case kTagSounding: {
        const ChordView v = chordView();
        // Values are shifted by one so that 0 can stand for nothing sounding: root 0 is answered
        // as 1, and a stopped sequencer or a root of -1 as 0.
        m_intAnswer[0] = isRunning && v.root >= 0 ? v.root + 1 : 0;
        m_intAnswer[1] = isRunning && v.type >= 0 ? v.type + 1 : 0;
        *length = 8;
        return m_intAnswer;
    }
    case kTagCurrentPosition:
    case kTagLoopFrames: {
        const bool keyDown = m_keyDownShared.load(std::memory_order_relaxed);
        // The position is also answered while a key is held with the sequencer stopped. The frames
        // left in the loop are answered only while it runs.
        if (!isRunning && !(id == kTagCurrentPosition && keyDown))
            return nullptr;
        double r = position() * speed;
        // A position before the loop start is moved up by one loop length. With a loop from 4 to
        // 8, 1.5 becomes 5.5: the position answered is 1.5 beats into the loop, and the frames are
        // those of the remaining 2.5 beats.
        if (r < p.loopStart)
            r += p.loopEnd - p.loopStart;
        if (id == kTagCurrentPosition) {
            m_floatAnswer = static_cast<float>(r - p.loopStart);
            *length = 4;
            return &m_floatAnswer;
        }
        m_intAnswer[0] = SequencerTiming::beatsToSamples(p.loopEnd - r,
                                                         m_samplesPerBeatShared.load(std::memory_order_relaxed));
        *length = 4;
        return m_intAnswer;
    }
    case kTagPattern:
        m_intAnswer[0] = currentPattern();
        *length = 4;
        return m_intAnswer;
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------------------
// Export: the pattern played on the chord in play

const uint8_t* ChordProcessor::exportMidi(int32_t pattern, int32_t* length)
{
    // The export runs in three stages: each chord event is spread into single notes using the
    // voices of the chord in play, notes of equal pitch are freed of overlaps, and the rest is
    // written in time order. A caller may pass null for the length.
    int32_t dummy = 0;
    if (!length)
        length = &dummy;
    *length = 0;
    const ChordPatternBlock& p = m_patterns[clampPattern(pattern)];
    const ChordView chord = chordView();
    int32_t n = 0;
    for (int32_t s : chord.sounding)
        n += s > 0 ? 1 : 0;
    // n is the number of usable voices: the entries sounding, but no more than voiceCount. Voice
    // numbers from n up are dropped further down, so with no chord in play there is nothing to
    // export.
    n = std::min(n, chord.voiceCount);
    const double rate = m_sampleRateShared.load(std::memory_order_relaxed);
    const double samplesPerBeat = m_samplesPerBeatShared.load(std::memory_order_relaxed);
    // Strum time in seconds per voice, on an exponential curve: ChordTime 0 gives 0.002, 0.5 gives
    // 0.02 and 1 gives 0.2. Multiplied by the sample rate it becomes samples.
    const double strumStep = 0.2 * 0.01
                             * std::pow(100.0, std::clamp(static_cast<double>(getParameter(ChordTime)), 0.0, 1.0));
    struct Note {
        int32_t pitch, velocity;
        double start, length;
    };
    std::vector<Note> notes;
    int32_t counterA = 0, counterB = 0;
    for (int32_t i = 0; i < p.count && notes.size() < static_cast<size_t>(ChordPatternBlock::kEvents); ++i) {
        const ChordEvent& e = p.events[i];
        if (!e.noteOn() || e.muted() || e.key == 0 || e.time < p.loopStart)
            continue;
        // Leaving the loop here relies on the events being sorted by time, which is why edits that
        // move an event have to sort the pattern again.
        if (e.time >= p.loopEnd)
            break;
        const int32_t off = ChordPattern::noteOffAfter(p, i);
        if (off < 0)
            continue;
        // The length comes from the note-off alone, so a chord that starts inside the loop is not
        // cut at loopEnd.
        const double held = p.events[off].time - e.time;
        // An event velocity of 90 reproduces the chord's velocityMaximum. With a maximum of 100,
        // an event at 45 gives 50.
        const int32_t base = std::min(127, static_cast<int32_t>(e.velocity * chord.velocityMaximum / 90.0f));
        // Called once per note, so each voice draws its own random value. At humanize 0 the random
        // part vanishes and base remains, held between 1 and 127.
        auto velocity = [&] {
            const float h = chord.humanize;
            return std::clamp(static_cast<int32_t>((1.0f - h) * base + m_exportRandom.next() * h * 0.0038758507f), 1,
                              127);
        };
        std::vector<int32_t> voices;
        if (e.key == 8) {
            voices.push_back(0);
        } else if (e.key == 10) {
            // Keys 10 and 12 each step through a four-entry voice order of their own. The counters
            // start at 0 for each export and move on with each such event. std::max keeps the
            // order defined when no voice sounds.
            voices.push_back(ChordVoicing::firstOrder(std::max(n, 1), 2)[counterA]);
            counterA = (counterA + 1) % 4;
        } else if (e.key == 12) {
            voices.push_back(ChordVoicing::firstOrder(std::max(n, 1), 3)[counterB]);
            counterB = (counterB + 1) % 4;
        } else if (e.key == 5 || e.key == 14) {
            // Key 14 plays all voices and key 5 leaves out voice 0: with four voices, 0 to 3
            // against 1 to 3. A strum of 2 reverses the order, so key 5 then gives 3, 2, 1.
            const int32_t first = e.key == 5 ? 1 : 0;
            for (int32_t v = first; v < n; ++v)
                voices.push_back(v);
            if (e.strum >= 2)
                std::reverse(voices.begin(), voices.end());
        }
        double sum = 0.0;
        bool rootSeen = false;
        for (size_t k = 0; k < voices.size(); ++k) {
            const int32_t v = voices[k];
            if (v < 0 || v >= n)
                continue;
            const int32_t pitch = chord.voiceNotes[v];
            double delay = 0.0;
            // Single-voice keys start exactly on their event. For chords a strum spaces the voices
            // evenly by k steps, while strum 0 adds up small random gaps. The first voice on the
            // chord's root starts without delay and sets the sum back to 0, so later voices spread
            // out from it.
            if (voices.size() > 1 || e.key == 5 || e.key == 14) {
                if (e.strum != 0) {
                    delay = static_cast<double>(k) * rate * strumStep;
                } else if (!rootSeen && chord.root >= 0 && pitch % 12 == chord.root) {
                    rootSeen = true;
                    sum = 0.0;
                } else {
                    delay = sum;
                }
                if (e.strum == 0)
                    sum += std::floor(rate * m_exportRandom.next() / 65535.0 * strumStep);
            }
            // Before a tempo is known samplesPerBeat can be 0, and the delay is then left out
            // instead of dividing by zero.
            const double beats = samplesPerBeat > 0.0 ? delay / samplesPerBeat : 0.0;
            if (notes.size() < static_cast<size_t>(ChordPatternBlock::kEvents))
                notes.push_back({pitch, velocity(), e.time - p.loopStart + beats, held - beats});
        }
    }
    // Same pitches do not overlap: the earlier ends before the later, or one of two that
    // start together goes.
    for (size_t i = 0; i < notes.size(); ++i)
        for (size_t j = i + 1; j < notes.size();) {
            Note& a = notes[i];
            const Note& b = notes[j];
            if (b.pitch != a.pitch || b.start > a.start + a.length) {
                ++j;
                continue;
            }
            // More than 0.05 beats apart counts as a new note: a from 0 to 2 with b at 1 leaves a
            // with a length of 0.9999. Anything closer counts as starting together, and the note
            // that ends later is kept.
            if (b.start > a.start + 0.05) {
                a.length = b.start - 0.0001 - a.start;
                ++j;
            } else if (b.start + b.length > a.start + a.length) {
                notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(i));
                // After the erase another note sits at index i and has not been compared yet, so j
                // starts over behind it. The references a and b are no longer valid from here on.
                j = i + 1;
            } else {
                notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(j));
            }
        }
    if (notes.empty())
        return nullptr;
    MidiFileWriter& w = *m_writer;
    w.begin("Grooviant", kNotice);
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    w.writeTempo(static_cast<float>(MidiTempo::tempo(info)));
    w.newTrack("Chord-Sequencer exported MIDI");
    // Each pass looks for the earliest event not yet written. A note's off is considered only once
    // its on is written, so the pair cannot come out reversed. At equal times the lower index
    // wins.
    std::vector<bool> on(notes.size(), false), off(notes.size(), false);
    double now = 0.0;
    for (;;) {
        int32_t best = -1;
        bool bestOn = false;
        double bestTime = 0.0;
        for (size_t i = 0; i < notes.size(); ++i) {
            if (!on[i] && (best < 0 || notes[i].start < bestTime)) {
                best = static_cast<int32_t>(i);
                bestOn = true;
                bestTime = notes[i].start;
            }
            if (on[i] && !off[i] && (best < 0 || notes[i].start + notes[i].length < bestTime)) {
                best = static_cast<int32_t>(i);
                bestOn = false;
                bestTime = notes[i].start + notes[i].length;
            }
        }
        if (best < 0)
            break;
        const Note& note = notes[static_cast<size_t>(best)];
        // Time only moves forward. An event at or before now is written without an advance, which
        // keeps delta times from going negative.
        if (bestTime > now) {
            w.advanceBeats(bestTime - now);
            now = bestTime;
        }
        const int32_t pitch = std::clamp(note.pitch, 0, 127);
        if (bestOn) {
            on[static_cast<size_t>(best)] = true;
            w.writeEvent(0x90, pitch, note.velocity);
        } else {
            off[static_cast<size_t>(best)] = true;
            w.writeEvent(0x80, pitch, 0);
        }
    }
    const uint8_t* file = w.finish(*length);
    return *length > 0 ? file : nullptr;
}

// ---------------------------------------------------------------------------------------
// Pattern model

ChordSeqPatternModel::ChordSeqPatternModel(ChordProcessor* module) : m_module(module) {}

ChordSeqPatternModel::~ChordSeqPatternModel() = default;

// Picks one key for each style, and styleOfKey() maps that key back to the same style. Unknown
// styles, -1 included, give key 8.
uint8_t ChordSeqPatternModel::keyOfStyle(int32_t style)
{
    switch (style) {
    case 1: return 10;
    case 2: return 12;
    case 3: return 5;
    case 4: return 14;
    default: return 8;
    }
}

// Accepts whole key ranges where keyOfStyle() knows one key each. A round trip therefore settles
// on that key: 9 gives style 0, and style 0 gives 8. Keys above 22 have no style.
int32_t ChordSeqPatternModel::styleOfKey(int32_t key)
{
    if (key == 8 || key == 9)
        return 0;
    if (key == 10 || key == 11)
        return 1;
    if (key == 12 || key == 13)
        return 2;
    if (key >= 0 && key <= 7)
        return 3;
    if (key >= 14 && key <= 22)
        return 4;
    return -1;
}

// Looks up the current pattern on each call and returns the live block. Writing to it changes only
// the editor's side until refresh() commits it.
ChordPatternBlock& ChordSeqPatternModel::pattern() { return m_module->m_patterns[m_module->currentPattern()]; }

// Opens an undo step with the state before the edit. Editing methods call this first, then change
// the pattern, then refresh() and pushUndo().
void ChordSeqPatternModel::prepareUndo()
{
    const int32_t c = m_module->currentPattern();
    m_undo.begin(c, pattern());
}

// Closes the step with the state after the edit. The gesture number goes with it, so the history
// can tell the edits of one drag from those of the next.
void ChordSeqPatternModel::pushUndo() { m_undo.record(m_module->currentPattern(), pattern(), m_gesture); }

void ChordSeqPatternModel::refresh()
{
    m_module->commit(m_module->currentPattern());
    contentsChanged();
}

int64_t ChordSeqPatternModel::addListener(ModelListenerCallback callback, void* userData)
{
    return m_listeners.add(callback, userData);
}

void ChordSeqPatternModel::removeListener(ModelListenerCallback callback, void* userData)
{
    m_listeners.remove(callback, userData);
}

// Marked stale before the listeners run, because a listener may read cells during the callback and
// must trigger a rebuild. Code 1 stands for contents, code 0 for the position.
void ChordSeqPatternModel::contentsChanged()
{
    m_contentsStale = true;
    m_listeners.notify(1);
}

void ChordSeqPatternModel::positionChanged()
{
    m_positionStale = true;
    m_listeners.notify(0);
}

// Cells are built only when someone reads them after a change. Cell n is the n-th note-on of the
// pattern, the number that ChordPattern::noteOnIndex() turns back into an event index.
void ChordSeqPatternModel::rebuild()
{
    if (!m_contentsStale)
        return;
    m_contentsStale = false;
    const ChordPatternBlock& p = pattern();
    m_cells.clear();
    for (int32_t i = 0; i < p.count; ++i) {
        const ChordEvent& e = p.events[i];
        if (!e.noteOn())
            continue;
        PatternCell c;
        c.start = e.time;
        // A chord lasts until the next on or off with the same key. If none follows it lasts to
        // the loop end, which is negative for a chord behind the loop: start 6 with loopEnd 4
        // gives -2, shown as 0.1.
        c.length = p.loopEnd - e.time;
        for (int32_t j = i + 1; j < p.count; ++j)
            if (p.events[j].key == e.key && (p.events[j].noteOn() || p.events[j].noteOff())) {
                c.length = p.events[j].time - e.time;
                break;
            }
        if (c.length < 0.0f)
            c.length = 0.1f;
        c.state = (e.flags & 1) + 1;
        // The order here is the column order used by valueColumn() and setCellValue(): style,
        // velocity, strum. Style 3 is stored as 3/127.
        c.values = {static_cast<float>(styleOfKey(e.key)) / 127.0f, e.velocity / 127.0f, e.strum * 0.5f};
        m_cells.push_back(c);
    }
    m_row.unit = 1.0f;
    m_row.grid = 0.25f;
    m_row.loopStart = p.loopStart;
    m_row.loopEnd = p.loopEnd;
}

int32_t ChordSeqPatternModel::rowCount()
{
    rebuild();
    return 1;
}

PatternRowInfo ChordSeqPatternModel::rowInfo(int32_t)
{
    rebuild();
    return m_row;
}

int32_t ChordSeqPatternModel::cellCount(int32_t)
{
    rebuild();
    return static_cast<int32_t>(m_cells.size());
}

int32_t ChordSeqPatternModel::valueColumn(int32_t kind)
{
    return kind == 0 ? 0 : (kind == 2 ? 1 : (kind == 6 ? 2 : -1));
}

PatternCell ChordSeqPatternModel::cell(int32_t, int32_t index)
{
    rebuild();
    if (index < 0 || index >= static_cast<int32_t>(m_cells.size()))
        return PatternCell{};
    return m_cells[static_cast<size_t>(index)];
}

// Returns an empty cell; the call to activeNotes() is there to take in a pending highlight and
// clear the stale mark.
PatternCell ChordSeqPatternModel::playCell(int32_t)
{
    activeNotes();
    return PatternCell{};
}

PatternNoteList ChordSeqPatternModel::activeNotes()
{
    if (m_positionStale) {
        m_positionStale = false;
        m_active.entries = m_module->highlight();
        m_active.count = static_cast<int32_t>(m_active.entries.size());
    }
    return m_active;
}

int32_t ChordSeqPatternModel::currentPattern() { return m_module->currentPattern(); }

int32_t ChordSeqPatternModel::setCellValue(int32_t, int32_t index, int32_t column, float value)
{
    // An edit by hand ends the running series of randomizations, so the next randomize() starts
    // from the edited pattern and does not restore the older one.
    m_randomizeStarted = false;
    if (column < 0 || column > 2 || !std::isfinite(value))
        return index;
    ChordPatternBlock& p = pattern();
    const int32_t i = ChordPattern::noteOnIndex(p, index);
    if (i < 0)
        return index;
    prepareUndo();
    if (column == 0) {
        // Reverses the scaling done in rebuild(). The added 0.1 makes up for rounding before the
        // cast cuts off: 3/127 times 127 might land just under 3 and would otherwise become style
        // 2.
        const uint8_t key = keyOfStyle(static_cast<int32_t>(std::clamp(value, -1.0f, 2.0f) * 127.0f + 0.1f));
        // The note-off is looked up while the note-on still has its old key. Both must change
        // together, because rebuild() pairs events by key.
        const int32_t off = ChordPattern::noteOffAfter(p, i);
        if (off >= 0)
            p.events[off].key = key;
        p.events[i].key = key;
    } else if (column == 1) {
        // Velocity is kept at 1 or more, since a MIDI note-on with velocity 0 means a note-off.
        p.events[i].velocity = static_cast<uint8_t>(
            std::clamp(static_cast<int32_t>(std::clamp(value, 0.0f, 1.0f) * 127.0f + 0.1f), 1, 127));
    } else {
        p.events[i].strum = static_cast<uint8_t>(
            std::clamp(static_cast<int32_t>(std::clamp(value, 0.0f, 1.0f) * 2.0f + 0.5f), 0, 2));
    }
    refresh();
    pushUndo();
    return index;
}

bool ChordSeqPatternModel::setCellFlag(int32_t, int32_t index, int32_t kind, bool on)
{
    m_randomizeStarted = false;
    if (kind != 2)
        return true;
    ChordPatternBlock& p = pattern();
    const int32_t i = ChordPattern::noteOnIndex(p, index);
    if (i < 0)
        return true;
    prepareUndo();
    const int32_t off = ChordPattern::noteOffAfter(p, i);
    // The mark goes on both events of the chord. off is -1 when there is no note-off, and then
    // only the note-on is changed.
    for (int32_t k : {i, off})
        if (k >= 0)
            p.events[k].flags = on ? (p.events[k].flags | 1) : (p.events[k].flags & ~1);
    refresh();
    pushUndo();
    return true;
}

int32_t ChordSeqPatternModel::setCellLength(int32_t, int32_t index, float length)
{
    m_randomizeStarted = false;
    ChordPatternBlock& p = pattern();
    const int32_t i = ChordPattern::noteOnIndex(p, index);
    const int32_t off = i >= 0 ? ChordPattern::noteOffAfter(p, i) : -1;
    if (off < 0 || !std::isfinite(length))
        return index;
    prepareUndo();
    // The end may not reach the next chord with the same key, or the pairs would mix. With a start
    // of 2, a length of 4 and the next such chord at 5, the note-off lands at 4.999. Without a
    // next chord the limit is beat 16.
    float next = 16.0f;
    for (int32_t j = i + 1; j < p.count; ++j)
        if (p.events[j].noteOn() && p.events[j].key == p.events[i].key) {
            next = p.events[j].time;
            break;
        }
    p.events[off].time = std::clamp(std::min(p.events[i].time + length - 0.001f, next - 0.001f), 0.0f, 16.0f);
    // The note-off may have moved past other events, and the searches for following events need
    // the list in time order.
    ChordPattern::sort(p);
    refresh();
    pushUndo();
    return index;
}

// A start cannot be changed through this call; moveCell() does that together with the style.
int32_t ChordSeqPatternModel::setCellStart(int32_t, int32_t, float) { return -1; }

int32_t ChordSeqPatternModel::moveCell(int32_t, int32_t index, float start, bool keep, float style)
{
    m_randomizeStarted = false;
    if (keep)
        return index;
    if (!std::isfinite(start) || !std::isfinite(style))
        return 0;
    prepareUndo();
    ChordPattern::setChord(pattern(), index, start,
                           keyOfStyle(static_cast<int32_t>(std::clamp(style, -1.0f, 2.0f) * 127.0f + 0.1f)));
    refresh();
    pushUndo();
    return 0;
}

int32_t ChordSeqPatternModel::deleteCell(int32_t, int32_t index)
{
    m_randomizeStarted = false;
    prepareUndo();
    ChordPattern::deleteChord(pattern(), index);
    refresh();
    pushUndo();
    return -1;
}

int32_t ChordSeqPatternModel::insertCell(int32_t, float start, float style)
{
    m_randomizeStarted = false;
    if (!std::isfinite(start) || !std::isfinite(style) || start < 0.0f || start >= 16.0f)
        return -1;
    prepareUndo();
    const float level = Z6MidiPartArp::queryDefaultVelocity(m_module);
    const auto velocity = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(level * 127.0f + 0.5f), 1, 127));
    // style is a plain style number here, so 3 gives key 5, whereas setCellValue() and moveCell()
    // expect it divided by 127.
    const int32_t at = ChordPattern::insertChord(
        pattern(), start, keyOfStyle(static_cast<int32_t>(std::clamp(style, -1.0f, 5.0f))), velocity);
    if (at < 0)
        return -1;
    refresh();
    pushUndo();
    return at;
}

// Command 0 keeps a copy of the pattern, 1 puts back what the last 0 took, and 4 starts a new
// gesture for the undo history. Putting the copy back adds no undo step.
void ChordSeqPatternModel::editCommand(int32_t command)
{
    m_randomizeStarted = false;
    if (command == 0) {
        m_module->m_dragBackup = pattern();
    } else if (command == 1) {
        pattern() = m_module->m_dragBackup;
        refresh();
    } else if (command == 4) {
        ++m_gesture;
    }
}

// The other loop end is passed along so the new point can be worked out against it. Loop changes
// are committed but record no undo step of their own.
void ChordSeqPatternModel::setLoopStart(float position)
{
    m_randomizeStarted = false;
    ChordPatternBlock& p = pattern();
    p.loopStart = static_cast<float>(PatternLoop::startFromFraction(position, static_cast<int32_t>(p.loopEnd)));
    refresh();
}

void ChordSeqPatternModel::setLoopEnd(float position)
{
    m_randomizeStarted = false;
    ChordPatternBlock& p = pattern();
    p.loopEnd = static_cast<float>(PatternLoop::endFromFraction(position, static_cast<int32_t>(p.loopStart)));
    refresh();
}

float ChordSeqPatternModel::playFraction()
{
    if (!m_module->running())
        return -1.0f;
    const ChordPatternBlock& p = pattern();
    const double length = p.loopEnd - p.loopStart;
    // Written as a negation so that a length that is not a number is refused along with zero and
    // negative ones.
    if (!(length > 0.0))
        return -1.0f;
    double c = m_module->speedFactor() * m_module->position();
    // Same wrap as in getData(): with a loop from 4 to 8, position 1 becomes 5 and the fraction is
    // 0.25.
    if (c < p.loopStart)
        c += length;
    return static_cast<float>((c - p.loopStart) / length);
}

std::vector<float> ChordSeqPatternModel::loopRange()
{
    const ChordPatternBlock& p = pattern();
    return {p.loopStart / 16.0f, p.loopEnd / 16.0f};
}

bool ChordSeqPatternModel::canUndo() { return m_undo.canUndo(m_module->currentPattern()); }
bool ChordSeqPatternModel::canRedo() { return m_undo.canRedo(m_module->currentPattern()); }

// Puts a stored state in place without recording it, as it comes from a history itself. The count
// is checked first, because loops over the events trust it as their bound.
void ChordSeqPatternModel::takeOver(const ChordPatternBlock& state)
{
    if (state.count < 0 || state.count > ChordPatternBlock::kEvents)
        return;
    pattern() = state;
    refresh();
}

void ChordSeqPatternModel::undo()
{
    m_randomizeStarted = false;
    ChordPatternBlock state;
    if (m_undo.step(m_module->currentPattern(), false, state))
        takeOver(state);
}

void ChordSeqPatternModel::redo()
{
    m_randomizeStarted = false;
    ChordPatternBlock state;
    if (m_undo.step(m_module->currentPattern(), true, state))
        takeOver(state);
}

void ChordSeqPatternModel::restartRandomizeHistory() { m_randomizeStarted = false; }

// Each roll starts again from the pattern saved at the first one, so repeated rolls vary the same
// original instead of drifting further away.
void ChordSeqPatternModel::randomize()
{
    ChordSeqRandomize& r = m_module->randomizer();
    r.setDepth(m_module->getParameter(ChordProcessor::RandDepth));
    r.regenerate = m_module->getParameter(ChordProcessor::RandParamReorder) > 0.5f;
    r.level = m_module->getParameter(ChordProcessor::RandParamVelo) > 0.5f;
    r.chordType = m_module->getParameter(ChordProcessor::RandParamType) > 0.5f;
    ChordPatternBlock& p = pattern();
    if (!m_randomizeStarted) {
        m_randomize.start(p);
        m_randomizeStarted = true;
    }
    // Taken before restoreFirst(), so that undo returns to the pattern the user last saw and not
    // to the start of the series.
    prepareUndo();
    m_randomize.restoreFirst(p);
    if (r.regenerate)
        r.regeneratePattern(p);
    if (r.level || r.chordType) {
        const float amount = r.amount();
        for (int32_t i = 0; i < p.count; ++i) {
            ChordEvent& e = p.events[i];
            if (e.noteOff() || (e.noteOn() && e.key == 0))
                continue;
            if (r.level) {
                const float x = (r.random().unit() - 0.5f) * amount;
                const float v = e.velocity;
                // Scales the distance left in the chosen direction, so the result stays in range:
                // velocity 100 with x 0.25 goes to 106, with x -0.25 to 75.
                const float nv = x >= 0.0f ? v + (127.0f - v) * x : v * (1.0f + x);
                e.velocity = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(nv), 1, 127));
            }
            if (r.chordType && amount > 0.2f) {
                const int32_t lane = ChordSeqRandomize::chordLaneOf(e.key);
                if (lane == 3 || lane == 4)
                    e.strum = static_cast<uint8_t>(static_cast<int32_t>(r.random().unit() * 2.0f + 0.5f));
            }
        }
    }
    refresh();
    // The result enters two histories: this one for randomizeBack() and randomizeForward(), the
    // next for ordinary undo.
    m_randomize.push(p);
    pushUndo();
}

// Steps through the rolls of the current series only, and records no undo step. Once an edit has
// ended the series this does nothing, and an empty snapshot is not taken over.
void ChordSeqPatternModel::randomizeBack()
{
    ChordPatternBlock snapshot;
    if (m_randomizeStarted && m_randomize.step(false, snapshot) && snapshot.count > 0
        && snapshot.count <= ChordPatternBlock::kEvents)
        takeOver(snapshot);
}

void ChordSeqPatternModel::randomizeForward()
{
    ChordPatternBlock snapshot;
    if (m_randomizeStarted && m_randomize.step(true, snapshot) && snapshot.count > 0
        && snapshot.count <= ChordPatternBlock::kEvents)
        takeOver(snapshot);
}

std::vector<RandomizeField> ChordSeqPatternModel::randomizeFields()
{
    return {{"Arpeggio", 0, m_module->getParameter(ChordProcessor::RandParamReorder) > 0.5f ? 1.0f : 0.0f},
            {"Velo", 1, m_module->getParameter(ChordProcessor::RandParamVelo) > 0.5f ? 1.0f : 0.0f},
            {"Strum Type", 2, m_module->getParameter(ChordProcessor::RandParamType) > 0.5f ? 1.0f : 0.0f}};
}

void ChordSeqPatternModel::setRandomizeField(int32_t index, float value)
{
    if (index >= 0 && index <= 2) {
        // The index is added to the parameter id, so RandParamReorder, RandParamVelo and
        // RandParamType must stay consecutive and in the order of randomizeFields().
        m_module->setParameter(ChordProcessor::RandParamReorder + index, value);
        m_randomizeStarted = false;
    }
}

int32_t ChordSeqPatternModel::randomizeSteps(bool forward) { return m_randomize.steps(forward); }

std::vector<MacroEntry> ChordSeqPatternModel::macroActions()
{
    return {{"Copy phrase to 4 bars", 0}, {"Copy bar", 1}, {"Paste bar", 2}};
}

void ChordSeqPatternModel::performMacro(int32_t index, float bar)
{
    // A new gesture number keeps the macro apart from the edit before it in the undo history.
    ++m_gesture;
    m_randomizeStarted = false;
    // The small offset helps a value just under a whole bar: 1.95 becomes bar 2, while 1.5 stays
    // bar 1. A value that is not finite means bar 0.
    const int32_t b = std::isfinite(bar) ? static_cast<int32_t>(std::clamp(bar, 0.0f, 3.0f) + 0.1f) : 0;
    switch (index) {
    case 0:
        prepareUndo();
        ChordPattern::fill(pattern());
        refresh();
        pushUndo();
        break;
    // Copying leaves the pattern as it is, so it needs neither refresh() nor an undo step. The
    // clipboard belongs to the module, so a bar can be pasted into another pattern.
    case 1: ChordPattern::copyBar(pattern(), b, m_module->m_barClipboard); break;
    case 2:
        // Tested before prepareUndo(), so pasting nothing leaves the undo history alone.
        if (m_module->m_barClipboard.empty())
            break;
        prepareUndo();
        ChordPattern::pasteBar(pattern(), b, m_module->m_barClipboard);
        refresh();
        pushUndo();
        break;
    default: break;
    }
}

// Goes back to the block last stored by setPattern() for this pattern. It is recorded like any
// edit and can be undone.
void ChordSeqPatternModel::revertToImported()
{
    m_randomizeStarted = false;
    prepareUndo();
    pattern() = m_module->m_loaded[m_module->currentPattern()];
    refresh();
    pushUndo();
}

// ---------------------------------------------------------------------------------------
// Bank model

int64_t ChordSeqMultiPatternModel::addListener(ModelListenerCallback callback, void* userData)
{
    return m_listeners.add(callback, userData);
}

void ChordSeqMultiPatternModel::removeListener(ModelListenerCallback callback, void* userData)
{
    m_listeners.remove(callback, userData);
}

// The codes mean something else than in the pattern model: 1 is a new selection, 0 a changed bank.
void ChordSeqMultiPatternModel::selectionChanged() { m_listeners.notify(1); }
void ChordSeqMultiPatternModel::bankChanged() { m_listeners.notify(0); }

const int32_t* ChordSeqMultiPatternModel::activePatterns(int32_t* count)
{
    m_active = m_module->currentPattern();
    if (count)
        *count = 1;
    return &m_active;
}

int32_t ChordSeqMultiPatternModel::currentPattern() { return m_module->currentPattern(); }

const char* ChordSeqMultiPatternModel::patternName(int32_t) { return ""; }

// Does not switch the pattern itself but leaves a pending press for the module to take up. A
// second press before that replaces the first. If the editor started playback, the press is marked
// as its own.
void ChordSeqMultiPatternModel::selectPattern(int32_t index, int32_t)
{
    if (index < 0 || index >= ChordProcessor::kPatterns)
        return;
    if (m_module->m_editorStart.load(std::memory_order_relaxed))
        m_module->m_pressFromEditor.store(true, std::memory_order_relaxed);
    m_module->m_pendingPress.store(index, std::memory_order_relaxed);
}

void ChordSeqMultiPatternModel::releasePattern()
{
    // After a start from the editor, letting go of the pattern must not release it; playback then
    // lasts until a stop request clears m_editorStart.
    if (!m_module->m_editorStart.load(std::memory_order_relaxed))
        m_module->m_pendingRelease.store(m_module->m_lastPressed.load(std::memory_order_relaxed),
                                         std::memory_order_relaxed);
}

void ChordSeqMultiPatternModel::copyPattern(int32_t index) { m_module->m_copyBuffer = m_module->editPattern(index); }

// Replaces the whole block, loop points included, and records no undo step. The pattern view is
// told even if another pattern is selected, which costs it only a rebuild.
void ChordSeqMultiPatternModel::pastePattern(int32_t index)
{
    m_module->editPattern(index) = m_module->m_copyBuffer;
    m_module->commit(index);
    m_module->patternModel().contentsChanged();
}

void ChordSeqMultiPatternModel::clearPattern(int32_t index)
{
    // Setting the count to 0 is enough, as readers stop there. The old events stay in memory
    // behind it and the loop points keep their values.
    m_module->editPattern(index).count = 0;
    m_module->commit(index);
    m_module->patternModel().contentsChanged();
}

const uint8_t* ChordSeqMultiPatternModel::exportMidi(int32_t pattern, int32_t* length)
{
    return m_module->exportMidi(pattern, length);
}

// This sequencer has no event list to offer, which callers see as null with length 0.
const uint8_t* ChordSeqMultiPatternModel::exportEventList(int32_t, int32_t* length)
{
    if (length)
        *length = 0;
    return nullptr;
}

} // namespace Vesk::Z6
