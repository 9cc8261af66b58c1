/*
 * Turns notes and phoneme text into a queue of timed phoneme events and uses them to steer a
 * lattice filter that child parts feed with sound. A note queues the steps or a single phoneme;
 * queuePhoneme expands each into one or more events, and process cuts the block where an event
 * falls due. startPhoneme only sets targets, which render approaches once per control period while
 * it mixes the children into the output. The queue, the targets and the filter state belong to the
 * audio thread, while the text and its parsed list belong to the setting thread. prepare must run
 * before process, which does nothing while the buffers are empty.
 */
#include "engine/loops/voice/VocalSynth.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/core/patch/PartRecord.h"
#include "engine/loops/voice/PhonemeTable.h"
#include "framework/StreamInfo.h"
#include "framework/FourCC.h"
#include "framework/ParameterType.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

// How far each lattice stage reaches into the phoneme's coefficient set, 0.66 x + 0.67
// (67 .. 133 %): the formants move with it, though not in proportion.
const vqParameterTypeFloat s_formant("%.0f", "%", 67.0f, 133.0f);
const vqParameterTypedB s_fricatives("%+.1f", "dB", -100.0f, 12.0f, "-Inf");

// The key minus 79 is the phoneme index: key 79 gives 0, the stop, and key 121 gives 42.
// queuePhoneme drops an index past the table's end.
constexpr int32_t kTriggerLow = 79, kTriggerHigh = 121;

// The unsigned cast keeps bytes above 127 from turning negative and passing as spaces. A zero byte
// does count as a space, so the loops below test for it separately.
bool isSpace(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The next token of text from position at: a number (digits) or a name (up to a space or
// a digit). False at the text's end.
bool nextToken(const char* text, size_t length, size_t& at, int32_t& number, int32_t& phoneme, bool& isNumber)
{
    while (at < length && text[at] && isSpace(text[at]))
        ++at;
    if (at >= length || !text[at])
        return false;
    const size_t start = at;
    if (isDigit(text[at])) {
        int64_t value = 0;
        while (at < length && isDigit(text[at])) {
            // Clamping after each digit keeps the intermediate value at 10,000,009 or less, so a
            // digit string of any length cannot overflow.
            value = std::min<int64_t>(value * 10 + (text[at] - '0'), 1000000); // a ten-minute step at most
            ++at;
        }
        number = static_cast<int32_t>(value);
        isNumber = true;
    } else {
        // A digit ends a name without a space between them, so "ah25" reads as "ah" and then 25.
        while (at < length && text[at] && !isSpace(text[at]) && !isDigit(text[at]))
            ++at;
        phoneme = VocalSynth::phonemeIndex(text + start, static_cast<int32_t>(at - start));
        isNumber = false;
    }
    return true;
}

} // namespace

const ModuleDataId VocalSynth::kDataIds[] = {
    {VocalSynth::kTextTag, 1, true, "phoneme text: the sequence of phonemes it sings"},
    {0, 0, false, nullptr},
};

const VocalSynth::Parameters& VocalSynth::parameters()
{
    constexpr auto percent = [](VocalSynth&, float x) { return 100.0f * x; };
    constexpr const char* kTest = "a test value kept with the patch; nothing reads it";
    static constexpr Parameters kList{
        Param(Stereo, "Stereo", "Stereo", &EffectTypes::onOff, 0.0f)
            .law([](VocalSynth& m, float x) { m.m_stereo = x > 0.5f; })
            .applied([](VocalSynth&, float x) { return x > 0.5f ? 1.0f : 0.0f; }),
        Param(Body, "Body", "Body", &EffectTypes::biPercent, 0.5f)
            .law([](VocalSynth& m, float x) {
                // f is the corner as a fraction of the sample rate. In the middle at 44100 Hz, f =
                // 200.3 / 44100 = 0.00454 and the coefficient comes to about 0.0282, slightly
                // under 2 pi f. It depends on the rate, so prepare sets m_sampleRate before
                // applying the parameters.
                const float f = std::exp(6.4f - 2.2f * x) / m.m_sampleRate;
                m.m_body = ((f * f - f) * 17.7f + 6.2831853f) * f;
            })
            .ownCurve("the coefficient of the output's high-pass, its corner at e^(6.4 - 2.2 x) Hz: 602 Hz at -100 %, "
                      "200 Hz in the middle, 67 Hz at +100 %"),
        Param(Formant, "Formant", "Formant", &s_formant, 0.5f)
            .law([](VocalSynth& m, float x) { m.m_formantScale = (0.66f * x + 0.67f) * m.m_rateFactor; })
            .applied([](VocalSynth&, float x) { return 100.0f * (0.66f * x + 0.67f); }), // before the rate factor
        Param(Fricatives, "Fricatives", "Fricatives", &s_fricatives, 0.5f)
            .law([](VocalSynth& m, float x) { m.m_fricatives = x; })
            .applied([](VocalSynth&, float x) { return gainInDecibels(4.0f * x * x); }), // the consonants' gain
        Param(StopLength, "StopLength", "Stop Length", &EffectTypes::percent, 0.0f)
            .law([](VocalSynth& m, float x) { m.m_stopLength = x; })
            .ownCurve("a stop lasts 200 x control periods of 1 ms (200 ms at 100 %); below 1 % each phoneme's own"),
        Param(Test1, "Test1", "a", &EffectTypes::percent, 0.25f).storedOnly(kTest),
        Param(Test2, "Test2", "b", &EffectTypes::percent, 0.25f).storedOnly(kTest),
        Param(FricFilter, "Test3", "fric filt", &EffectTypes::percent, 0.25f)
            .law([](VocalSynth& m, float x) { m.m_fricFilter = x; })
            .applied(percent), // the consonants' share through the filter
        Param(PhonemeSequence, "PhonemeSequence", nullptr, nullptr, 0.0f)
            .tag(vesk::fourCC("text"))
            .storedOnly("a name slot: the phoneme text travels through setData and getData"),
    };
    return kList;
}

// Publishes a default sequence, the same steps as the text "l 10 80 ah 25 0", and takes it at once
// so that front() already holds it. m_text stays empty, so getData reports no text until one is
// set.
VocalSynth::VocalSynth(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    StepList& list = m_writerSteps;
    list.steps[0] = {0, 10, 17}; // "l"
    list.steps[1] = {80, 25, 9}; // "ah"
    list.steps[2] = {0, 0, -1};
    m_steps.back() = list;
    m_steps.publish();
    m_steps.take();
}

int32_t VocalSynth::phonemeIndex(const char* name, int32_t length)
{
    for (int32_t i = 0; i < kPhonemeCount; ++i) {
        const char* n = phonemeTable[i].name;
        // Comparing the lengths first makes the match exact: "n" is not taken for the beginning of
        // "ng". Case matters.
        if (static_cast<int32_t>(std::strlen(n)) == length && std::strncmp(n, name, static_cast<size_t>(length)) == 0)
            return i;
    }
    return kStop;
}

// The text runs phoneme, transition, then the delay of the following step. "l 10 80 ah 25 0" fills
// step 0 with phoneme 17 and transition 10, puts 80 into step 1's delay, fills step 1 with 9 and
// 25, puts 0 into step 2's delay and ends the list at step 2. A number may stand for a phoneme, as
// its index.
void VocalSynth::parseSteps(const char* text, StepList& list)
{
    const size_t length = text ? std::strlen(text) : 0;
    size_t at = 0;
    int32_t i = 0;
    // Room for the end marker: at most kSteps - 1 triples.
    for (; i < kSteps - 1; ++i) {
        int32_t number = 0, phoneme = 0;
        bool isNumber = false;
        if (!nextToken(text, length, at, number, phoneme, isNumber))
            break;
        list.steps[i].phoneme = isNumber ? number : phoneme;
        // A text that ends after a phoneme still counts that step, hence the increment before
        // leaving. Its transition keeps whatever the list held before.
        if (!nextToken(text, length, at, number, phoneme, isNumber)) {
            ++i;
            break;
        }
        list.steps[i].transition = isNumber ? number : phoneme;
        if (!nextToken(text, length, at, number, phoneme, isNumber)) {
            ++i;
            break;
        }
        // i is at most kSteps - 2 here, so i + 1 stays inside the array.
        list.steps[i + 1].delay = isNumber ? number : phoneme;
    }
    list.steps[std::min(i, kSteps - 1)].phoneme = -1;
}

// A block of one byte clears the text and the sequence; null data or a length of zero goes to the
// base class instead. Parsing works on the writer's own list, and only the finished list is copied
// over and published, so the audio thread never sees a half-parsed one.
bool VocalSynth::setData(int32_t id, const void* data, int32_t length)
{
    if (id == kTextTag && data && length > 0) {
        StepList& list = m_writerSteps;
        if (length < 2) {
            m_text.clear();
            list.steps[0].phoneme = -1;
        } else {
            // A copy ending in a zero whatever the block holds.
            const char* bytes = static_cast<const char*>(data);
            m_text.assign(bytes, strnlen(bytes, static_cast<size_t>(length)));
            parseSteps(m_text.c_str(), list);
        }
        m_steps.back() = list;
        m_steps.publish();
        return true;
    }
    return Z6MidiPart::setData(id, data, length);
}

// The length includes the ending zero. The pointer leads into m_text, so it holds only until the
// next setData changes the text.
const void* VocalSynth::getData(int32_t id, int32_t* length)
{
    if (id == kTextTag) {
        if (m_text.empty()) {
            if (length)
                *length = 0;
            return nullptr;
        }
        if (length)
            *length = static_cast<int32_t>(m_text.size()) + 1;
        return m_text.c_str();
    }
    return Z6MidiPart::getData(id, length);
}

bool VocalSynth::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    veskPlugin::vqStreamInfo* si = getStreamInfo();
    const float rate = si ? si->getSampleRate() : 44100.0f;
    m_sampleRate = rate > 0.0f && std::isfinite(rate) ? rate : 44100.0f;
    const int32_t block = std::max(si ? si->getMaxBlockSize() : 1536, 1);
    m_held.allNotesOff();
    for (FloatBuffer* b : {&m_a, &m_b, &m_c, &m_d}) {
        b->resize(block);
        b->clear();
    }
    // Each halving of a rate above 64000 Hz doubles the set count, up to the filter's maximum:
    // 44100 Hz gives 3, 96000 Hz gives 6 with r = 48000.
    int32_t sets = 3;
    float r = m_sampleRate;
    while (r > 64000.0f && sets < LatticeFilter::kMaximumSets) {
        r *= 0.5f;
        sets *= 2;
    }
    // 0.91875 is 44100 / 48000. It scales the formant positions for the 48000 Hz family, and the
    // Formant law reads it, so it must be set before the parameters are applied below.
    m_rateFactor = r > 46000.0f ? 0.91875f : 1.0f;
    // Both filters get pointers to the same m_k and m_gain, which render then glides in place
    // without calling configure again.
    m_left.configure(m_k, kOrder, &m_gain, sets);
    m_right.configure(m_k, kOrder, &m_gain, sets);
    m_left.clear();
    m_right.clear();
    m_glide = 0.05f;
    m_stopped = false;
    m_level = 1.0f;
    m_dryConsonant = m_filteredConsonant = 1.0f;
    m_dcLeft = m_dcRight = 0.0f;
    m_controlPeriod = std::max(static_cast<int32_t>(m_sampleRate * 0.001f), 1);
    m_controlCountdown = m_controlPeriod;
    m_startup = static_cast<int32_t>(m_sampleRate * 0.1f);
    clearPending();
    for (int32_t i = 0; i < kParameterCount; ++i) {
        notifyObserver(1, i, getParameter(i));
        apply(i);
    }
    // Matched after the parameters are applied, so the first render does not take the stored
    // setting for a switch.
    m_lastStereo = m_stereo;
    m_write = m_read = 0;
    m_lastPhoneme = 0;
    m_consonantKey = -1;
    // Begins with a stop, so the voice level closes until a phoneme opens it.
    queuePhoneme(0, 0, kStop);
    return true;
}

// One slot always stays free so that m_write == m_read can only mean empty; the queue thus holds
// 63 events. The wait is relative to the event before it, because process counts down only the
// head: 80 ms at 44100 Hz is about 3528 samples.
void VocalSynth::queueEvent(int32_t delayMs, int32_t transition, int32_t phoneme)
{
    // A full queue drops the newest event rather than overwrite one not yet started.
    if ((m_write + 1) % kQueue == m_read)
        return;
    PhonemeEvent& e = m_queue[m_write];
    e.wait = static_cast<int32_t>(m_sampleRate * 0.001f * static_cast<float>(std::max(delayMs, 0)));
    e.transition = transition;
    e.phoneme = phoneme;
    m_write = (m_write + 1) % kQueue;
}

void VocalSynth::queuePhoneme(int32_t delayMs, int32_t transition, int32_t phoneme)
{
    if (phoneme < 0 || phoneme >= kPhonemeCount)
        return;
    const PhonemeRecord& p = phonemeTable[phoneme];
    // A phoneme without an unvoiced part needs one event. After a stop its transition becomes 0,
    // whatever was asked for, and this test comes before the fixed times for the nasals and for
    // "l" and "r".
    if (p.unvoicedLength == 0) {
        if (m_lastPhoneme == kStop)
            transition = 0;
        else if (phoneme == 15 || phoneme == 16 || phoneme == 19) // "m", "n", "ng"
            transition = 10;
        else if (phoneme == 17 || phoneme == 18) // "l", "r"
            transition = 30;
        queueEvent(delayMs, transition, phoneme);
    } else {
        // A voiced phoneme is closed by a stop before an unvoiced one. With a delay of 80 ms, the
        // stop falls at 80 and the phoneme, or its leading vowel, at 130. When a stop was asked
        // for, this event is already all of it.
        if (m_lastPhoneme != kStop && phonemeTable[m_lastPhoneme].unvoicedLength == 0) {
            queueEvent(delayMs, 120, kStop);
            delayMs = 50;
            if (phoneme == kStop) {
                m_lastPhoneme = kStop;
                return;
            }
        }
        // The vowel takes over the delay and the phoneme follows with no wait. The vowel's
        // formants then remain the targets if the phoneme's own gain is zero, since startPhoneme
        // leaves them alone in that case.
        if (p.preVowel != 0) {
            queueEvent(delayMs, 0, p.preVowel > 0 ? 2 : 14); // "oo" or "y"
            delayMs = 0;
        }
        queueEvent(delayMs, transition, phoneme);
        // The phoneme starts a second time after its length, 100 ms with StopLength at 50 %. The
        // delay of whatever is queued next counts from this second start.
        const int32_t d = m_stopLength >= 0.01f ? static_cast<int32_t>(m_stopLength * 200.0f) : p.unvoicedLength;
        queueEvent(d, 0, phoneme);
    }
    // Records the phoneme last queued, not last heard, so a whole sequence can be expanded at once
    // with each step seeing the one before it.
    m_lastPhoneme = phoneme;
}

PartEntry* VocalSynth::firstChild() const
{
    PartEntry* first = nullptr;
    forEachDirectChild(m_childEntry, [&](PartEntry* child) {
        if (!first)
            first = child;
    });
    return first;
}

int32_t VocalSynth::childCount() const
{
    int32_t n = 0;
    forEachDirectChild(m_childEntry, [&](PartEntry*) { ++n; });
    return n;
}

void VocalSynth::sendConsonant(uint8_t status, int32_t key)
{
    // A single child is the voice, so it gets no consonant notes.
    if (childCount() < 2)
        return;
    PartEntry* first = firstChild();
    if (!first || !first->record || !first->record->module || first->record->mute)
        return;
    const uint8_t bytes[4] = {status, static_cast<uint8_t>(key), static_cast<uint8_t>(status == 0x90 ? 64 : 0), 0};
    first->record->module->handleMidiEvent(bytes, 0, false);
}

void VocalSynth::startPhoneme(int32_t transition, int32_t phoneme)
{
    if (phoneme < 0 || phoneme >= kPhonemeCount)
        return;
    const PhonemeRecord& p = phonemeTable[phoneme];
    engineLog(LogMask::Always, "%s", p.name);
    m_lastStarted = phoneme;
    // The consonant child's previous note ends with every new phoneme and with a stop.
    if (m_consonantKey >= 0) {
        sendConsonant(0x80, m_consonantKey);
        m_consonantKey = -1;
    }
    // A stop changes only the flag; formant targets and consonant gains stay as they were, and
    // render fades the voice.
    if (phoneme == kStop) {
        m_stopped = true;
        return;
    }
    // A phoneme with no gain of its own keeps the earlier formants and does not clear m_stopped,
    // so after a stop the voice stays shut under it.
    if (p.gain > 0.0f) {
        m_targetGain = p.gain;
        // Applied once per control period of about 1 ms, this covers 1 - e^-1.7, or 82 %, of the
        // way in transition ms. A transition of 25 gives a step of 0.066; below 1 the targets are
        // reached in one step.
        m_glide = transition < 1 ? 1.0f : 1.0f - std::exp(-1.7f / static_cast<float>(transition));
        for (int32_t i = 0; i < kOrder; ++i) {
            const float t = static_cast<float>(i) * m_formantScale;
            const int32_t n = static_cast<int32_t>(t);
            // Reads the table at a stretched position: with a scale of 1.33, stage 10 lands on
            // 13.3 and takes 30 % of the way from k[13] to k[14]. The bound of 18 keeps n + 1
            // inside the 20 values, and positions beyond it use the last one.
            m_targetK[i] = n <= 18 ? p.k[n] + (p.k[n + 1] - p.k[n]) * (t - static_cast<float>(n)) : p.k[19];
        }
        m_stopped = false;
    }
    // The two shares add up to c, which is 1 at the middle setting and 4 at the top. They are
    // worked out here only, so a change of Fricatives or the filter share is heard from the next
    // phoneme on.
    const float c = 4.0f * m_fricatives * m_fricatives;
    m_filteredConsonant = c * m_fricFilter;
    m_dryConsonant = c - m_filteredConsonant;
    if (67 + phoneme <= 127 && childCount() >= 2) {
        sendConsonant(0x90, 67 + phoneme);
        m_consonantKey = 67 + phoneme;
    }
}

bool VocalSynth::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    m_steps.take();
    const uint8_t kind = bytes[0] & 0xF0;
    const uint8_t key = bytes[1] & 0x7F;
    const bool noteOn = kind == EventKind::NoteOn || (kind == EventKind::MidiNoteOn && bytes[2] > 0);
    const bool noteOff = kind == EventKind::MidiNoteOff || (kind == EventKind::MidiNoteOn && bytes[2] == 0);
    // Note-offs and keys above 121 are swallowed as well, so the children get no notes from this
    // range.
    if ((noteOn || noteOff) && key >= kTriggerLow) {
        if (noteOn && key <= kTriggerHigh) {
            const int32_t velocity = std::max<int32_t>(bytes[2], 1);
            // Harder notes glide faster: velocity 1 gives 289 ms, 64 gives 43 and 127 gives 6.
            queuePhoneme(0, static_cast<int32_t>(std::exp(5.7f - 0.03f * static_cast<float>(velocity))),
                         key - kTriggerLow);
        }
        return true; // the trigger keys go no further
    }
    if (noteOn) {
        // Only the first held note queues the sequence; notes added while it is held do not
        // restart it. Numbers past the phoneme table are skipped without ending the list.
        if (m_held.count == 0) {
            const StepList& list = m_steps.front();
            for (int32_t i = 0; i < kSteps && list.steps[i].phoneme >= 0; ++i)
                if (list.steps[i].phoneme < kPhonemeCount)
                    queuePhoneme(list.steps[i].delay, list.steps[i].transition, list.steps[i].phoneme);
        }
        m_held.noteOn(key);
    } else if (noteOff) {
        m_held.noteOff(key);
        if (m_held.count == 0) {
            // Drops the events not yet started, or the rest of the sequence would sound after the
            // release and the stop would wait behind it.
            m_write = m_read = 0;
            queuePhoneme(0, 20, kStop);
        }
    }
    Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
    return true;
}

void VocalSynth::render(float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Children render into the module's own buffers at the same place in the block, so
    // their timing stays exact; a host block past the buffers' size starts them at 0.
    const int32_t at = offset + frames <= m_a.length ? offset : 0;
    if (frames > m_a.length)
        return;
    if (m_patch && m_childEntry) {
        const int32_t children = childCount();
        int32_t index = 0;
        forEachDirectChild(m_childEntry, [&](PartEntry* child) {
            // With one child it is the voice.
            const bool consonant = children > 1 && index == 0;
            float* channels[8] = {(consonant ? m_a : m_c).data, (consonant ? m_b : m_d).data};
            for (int32_t c = 2; c < 8; ++c)
                channels[c] = outputs[c];
            // Channels the host did not give fall back to the voice buffers' second half:
            // the children always see eight.
            for (int32_t c = 2; c < 8; ++c)
                if (!channels[c])
                    channels[c] = channels[1];
            m_patch->processPart(channels, frames, flags, at, child);
            ++index;
        });
    }
    // The right lattice does not run in mono, so its state is stale when stereo returns and is
    // cleared with its offset.
    if (m_stereo != m_lastStereo) {
        m_lastStereo = m_stereo;
        m_dcRight = 0.0f;
        m_right.clear();
    }
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* A = m_a.data + at;
    float* B = m_b.data + at;
    float* C = m_c.data + at;
    float* D = m_d.data + at;
    for (int32_t n = 0; n < frames; ++n) {
        if (--m_controlCountdown <= 0) {
            m_controlCountdown = m_controlPeriod;
            m_gain += (m_targetGain - m_gain) * m_glide;
            for (int32_t i = 0; i < kOrder; ++i)
                m_k[i] += (m_targetK[i] - m_k[i]) * m_glide;
            // The level moves a tenth of the remaining way each millisecond, so after a stop the
            // voice is below half in 7 ms and near 1 % in 44.
            m_level += ((m_stopped ? 1e-8f : 1.0f) - m_level) * 0.1f;
        }
        float left = m_left.process(A[n] * m_filteredConsonant + m_level * C[n] + 1e-8f);
        // m_dcLeft follows the slow part of the signal, and subtracting it makes the high-pass.
        left -= m_dcLeft;
        m_dcLeft += left * m_body;
        float right = left;
        if (m_stereo) {
            right = m_right.process(D[n] * m_level + B[n] * m_filteredConsonant + 1e-8f);
            right -= m_dcRight;
            m_dcRight += right * m_body;
        }
        outL[n] += A[n] * m_dryConsonant + left;
        outR[n] += B[n] * m_dryConsonant + right;
        // Emptied once read, so a child that adds into these buffers finds silence on the next
        // pass.
        A[n] = B[n] = C[n] = D[n] = 0.0f;
    }
    if (m_startup > 0) {
        m_startup -= frames;
        *flags &= ~static_cast<uint32_t>(ProcessFlag::OutputSilent);
    }
    // Non-finite child output must not leave the lattices poisoned.
    if (!std::isfinite(m_dcLeft) || !std::isfinite(m_dcRight)) {
        m_left.clear();
        m_right.clear();
        m_dcLeft = m_dcRight = 0.0f;
    }
}

void VocalSynth::process(float**, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    m_steps.take();
    if (!flags || frames <= 0 || offset < 0 || !outputs || !outputs[0] || !outputs[1] || m_a.length <= 0
        || m_left.order() != kOrder)
        return;
    int32_t done = 0;
    // Renders up to the next event, starts it, and goes on: with 512 frames and a wait of 100, it
    // renders 100, starts the phoneme, then renders the rest. A wait longer than the block carries
    // over, less the frames rendered. A pass with n = 0 always removes an event, so the loop ends.
    while (done < frames) {
        int32_t n = frames - done;
        if (m_read != m_write)
            n = std::clamp(m_queue[m_read].wait, 0, n);
        // Longer host blocks than the buffers are rendered in pieces.
        n = std::min(n, m_a.length);
        if (n > 0)
            render(outputs, n, flags, offset + done);
        if (m_read != m_write) {
            m_queue[m_read].wait -= n;
            if (m_queue[m_read].wait < 1) {
                const PhonemeEvent e = m_queue[m_read];
                m_read = (m_read + 1) % kQueue;
                startPhoneme(e.transition, e.phoneme);
            }
        }
        done += n;
    }
}

} // namespace Vesk::Z6
