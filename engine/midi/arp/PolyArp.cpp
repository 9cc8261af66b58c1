/*
 * Runs several sub-arpeggiators side by side. In poly mode a key gets one of its own, which plays
 * a chord built on that key from the chosen scale; in mono mode the first one plays the held keys.
 * A new pattern starts at once if none is running, or else waits in Armed and joins at the next
 * step of a running one. process() finds the earliest due event, renders up to it, lets its
 * pattern handle it and looks again. Event times count from the start of the block, whereas
 * m_clock, m_startedAt and late releases use absolute samples.
 */
#include "engine/midi/arp/PolyArp.h"

#include "engine/core/timing/MidiTempo.h"
#include "framework/FourCC.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeOnOff kOnOff;
const vqParameterTypeString kRates(
    "1/4 note|1/8 dotted|1/4 triplet|1/8 note|1/16 dotted|1/8 triplet|1/16 note|1/32 dotted|1/16 triplet|1/32 note");
const vqParameterTypeString kModes("Up|Down|Up/Down|Up Alt|Down Alt|Random");
const vqParameterTypeString kScales("A|Am|A#|A#m|B|Bm|C|Cm|C#|C#m|D|Dm|D#|D#m|E|Em|F|Fm|F#|F#m|G|Gm|G#|G#m");
const vqParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString kEvery("--|3|4|5|6|7|8|3/4|3/5|3/6|3/7|3/8|4/5|4/6|4/7|4/8|5/6|5/7|5/8|6/7|6/8|7/8");
const vqParameterTypeString kResets("2|3|4|5|6|7|8|12|16|24|32|64|Never");

const float kStepLengths[] = {1.0f, 0.75f, 2.0f / 3.0f, 0.5f, 0.375f, 1.0f / 3.0f, 0.25f, 0.1875f, 1.0f / 6.0f, 0.125f};
// A countdown loaded with this takes about a million steps to run out, so nextNote() needs no
// separate case for a cycle that is off.
constexpr int32_t kNever = 1000000;
// The step pairs of the every-x list, text by text ("--" never fires). Accents use the same
// pairs as breaks and combines, so each text means the same for all three.
const int32_t kEveryPairs[22][2] = {{kNever, kNever}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {3, 4},
                                    {3, 5},           {3, 6}, {3, 7}, {3, 8}, {4, 5}, {4, 6}, {4, 7}, {4, 8},
                                    {5, 6},           {5, 7}, {5, 8}, {6, 7}, {6, 8}, {7, 8}};
// The last entry is a count of 100000 steps, so Never needs no case of its own.
const int32_t kResetCounts[] = {2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 64, 100000};
const int32_t kIntervals[7] = {0, 2, 4, 5, 7, 9, 11};
// Indexed by semitones above the root: what to add to reach a note of the scale. In major, 1, 3,
// 6, 8 and 10 go up by one; in minor, 4, 9 and 11 go down, giving 0, 2, 3, 5, 7, 8, 10.
const int32_t kMajorSnap[12] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};
const int32_t kMinorSnap[12] = {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1};
constexpr int32_t kStepLightTag = vesk::fourCC("stld");
// A handler must leave the audio thread: past this many events in one block the rest wait.
constexpr int32_t kMaxEventsPerBlock = 4096;

// The % operator keeps the sign of a, so -1 % 12 is -1 where an index needs 11. b must be above 0.
int32_t positiveMod(int32_t a, int32_t b) { return ((a % b) + b) % b; }

// The steps of the rate, every-x and reset lists.
int32_t rateStep(float x)
{
    const int32_t step = kRates.toStep(x);
    return step < 0 ? 0 : (step > 9 ? 9 : step);
}
int32_t everyStep(float x)
{
    // Held to the 22 rows of kEveryPairs.
    const int32_t step = kEvery.toStep(x);
    return step < 0 ? 0 : (step > 21 ? 21 : step);
}
int32_t resetStep(float x)
{
    // Held to the 13 entries of kResetCounts.
    const int32_t step = kResets.toStep(x);
    return step < 0 ? 0 : (step > 12 ? 12 : step);
}

// The shortest note a pattern plays, in steps: the gate at 0 %.
constexpr double kShortestGate = 0.05;
// The swing: every other step longer and the next one shorter by this share of a step.
float swingOf(float x) { return x * 0.16666667f; }

} // namespace

const PolyArp::Parameters& PolyArp::parameters()
{
    using P = PolyArp;
    constexpr auto onOff = [](PolyArp&, float x) { return x > 0.5f ? 1.0f : 0.0f; };
    // Add2 lands in element 1 and Add7 in element 6, which relies on the parameters being numbered
    // in a row. Element 0, the root, has no switch; buildChord() includes it regardless.
    constexpr auto degree = [](P& m, int32_t index, float x) { m.m_addDegree[index - Add2 + 1] = x > 0.5f; };
    constexpr auto octave = [](P& m, int32_t index, float x) { m.m_addOctave[index - AddOctave1 + 1] = x > 0.5f; };
    // The cycle's pair of step counts, for every sub-arpeggiator.
    constexpr auto every = [](P& m, int32_t index, float x) {
        const int32_t* pair = kEveryPairs[everyStep(x)];
        for (ComplexArp& a : m.m_arps) {
            ComplexArp::Cycle& c = index == AccentEvery ? a.accents : (index == BreakEvery ? a.breaks : a.combines);
            c.a = pair[0];
            c.b = pair[1];
        }
        // Countdowns already running still hold the old numbers; process() looks at them before
        // the next block.
        m.m_countersChanged = true;
    };
    constexpr auto everyApplied = [](P&, float x) { return static_cast<float>(everyStep(x)); };
    static constexpr Parameters kList{
        Param(Active, "Active", "On", &kOnOff, 1.0f)
            .law([](P& m, float x) {
                const bool on = kOnOff.toStep(x) > 0;
                // The earlier mark is kept, so switching off and on again before the next block
                // still restarts. Applying an unchanged value does not.
                m.m_restartAll = m.m_restartAll || on != m.m_active;
                m.m_active = on;
            })
            .unclamped()
            .appliedThrough(&kOnOff),
        Param(Rate, "Rate", "Rate", &kRates, 0.67f)
            .law([](P& m, float x) { m.m_stepLength = kStepLengths[rateStep(x)]; })
            .unclamped()
            .applied([](P&, float x) { return static_cast<float>(rateStep(x)); }),
        Param(Mode, "Mode", "Mode", &kModes, 0.0f)
            .law([](P& m, float x) { m.m_mode = kModes.toStep(x); })
            .unclamped()
            .appliedThrough(&kModes),
        Param(PolyMode, "PolyMode", "Mode", &kOnOff, 1.0f)
            .law([](P& m, float x) {
                const bool on = x > 0.5f;
                m.m_restartAll = m.m_restartAll || on != m.m_polyMode;
                m.m_polyMode = on;
            })
            .unclamped()
            .applied(onOff),
        Param(Scale, "Scale", "Scale", &kScales, 0.0f)
            .law([](P& m, float x) { m.m_scale = kScales.toStep(x); })
            .unclamped()
            .appliedThrough(&kScales),
        Param(Swing, "Swing", "Swing", &kPercent, 0.0f)
            .law([](P& m, float x) { m.m_swing = swingOf(x); })
            .unclamped()
            // In percent of the largest swing, a sixth of a step.
            .applied([](P&, float x) { return 100.0f * 6.0f * swingOf(x); }),
        Param(Gate, "Gate", "Gate", &kPercent, 0.5f)
            .law([](P& m, float x) { m.m_gate = x * 0.94f + 0.05f; })
            .unclamped()
            .ownCurve(
                "shows 100 x % of the step, applies a note 5 + 94 x % of it long: 0 % plays 5 %, 50 % 52 %, 100 % "
                "99 %"),
        Param(Add2, "Add2", "Add 2nd", &kOnOff, 0.0f).law(degree).unclamped().applied(onOff),
        Param(Add3, "Add3", "Add 3rd", &kOnOff, 1.0f).law(degree).unclamped().applied(onOff),
        Param(Add4, "Add4", "Add 4th", &kOnOff, 0.0f).law(degree).unclamped().applied(onOff),
        Param(Add5, "Add5", "Add Fifth", &kOnOff, 1.0f).law(degree).unclamped().applied(onOff),
        Param(Add6, "Add6", "Add Sixth", &kOnOff, 0.0f).law(degree).unclamped().applied(onOff),
        Param(Add7, "Add7", "Add Seventh", &kOnOff, 0.0f).law(degree).unclamped().applied(onOff),
        Param(AddOctave1, "AddOctave1", "Add Octave 1", &kOnOff, 1.0f).law(octave).unclamped().applied(onOff),
        Param(AddOctave2, "AddOctave2", "Add Octave 2", &kOnOff, 0.0f).law(octave).unclamped().applied(onOff),
        Param(AddOctave3, "AddOctave3", "Add Octave 3", &kOnOff, 0.0f).law(octave).unclamped().applied(onOff),
        Param(AccentEvery, "AccentEvery", "Accent Every x Steps", &kEvery, 0.0f)
            .law(every)
            .unclamped()
            .applied(everyApplied),
        Param(BreakEvery, "BreakEvery", "Break Every x Steps", &kEvery, 0.0f)
            .law(every)
            .unclamped()
            .applied(everyApplied),
        Param(CombineEvery, "CombineEvery", "Combine Every x Steps", &kEvery, 0.0f)
            .law(every)
            .unclamped()
            .applied(everyApplied),
        Param(ResetEvery, "ResetEvery", "Reset Every x Steps", &kResets, 0.0f)
            .law([](P& m, float x) {
                // A new count restarts the patterns running now; one that a key starts later in
                // the same block begins from its first note and owes no restart.
                const int32_t count = kResetCounts[resetStep(x)];
                // Compared before the loop, which overwrites the first pattern's count.
                const bool changed = count != m.m_arps[0].resetCount;
                for (ComplexArp& a : m.m_arps) {
                    a.resetCount = count;
                    if (changed && a.state == ComplexArp::Running)
                        a.resetPending = true;
                }
            })
            .unclamped()
            .applied([](P&, float x) { return static_cast<float>(resetStep(x)); }),
    };
    return kList;
}

// ---------------------------------------------------------------------------------------
// Sub-arpeggiator

void PolyArp::ComplexArp::buildChord()
{
    // Goes through the octaves and, in each, the degrees, so the lowest octave and its root are in
    // whatever the switches say. Key 60 in C with the third, the fifth and the first octave
    // switched on gives 60, 64, 67, 72, 76, 79.
    notes.allNotesOff();
    for (int32_t i = 0; i < 4; ++i) {
        if (i > 0 && !owner->m_addOctave[i])
            continue;
        for (int32_t j = 0; j < 7; ++j)
            if (j == 0 || owner->m_addDegree[j])
                notes.noteOn(static_cast<uint8_t>(owner->snapToScale(kIntervals[j] + 12 * i + key)));
    }
}

// Prepares the notes but sets no time: the pattern stays silent until startTiming() makes it
// Running. An age of 0 also keeps chooseArp() from taking it again for the next key of the same
// chord while another can be had.
void PolyArp::ComplexArp::startOnKey(int32_t k)
{
    key = k;
    released = false;
    finish = false;
    state = Armed;
    age = 0.0;
    buildChord();
}

void PolyArp::ComplexArp::setNotesFromList(const ArpNoteList& list)
{
    // The list is read in ascending order of key, as keyOfStep() turns positions in this order
    // into up and down.
    notes.allNotesOff();
    for (int32_t i = 0; i < list.count(); ++i)
        notes.noteOn(list.sortedAt(i).key());
}

// Goes back to the first step of the pattern without touching its timing. The sounding key is
// released here because a combined note may still be held over from the step before.
void PolyArp::ComplexArp::reset()
{
    if (soundingKey >= 0)
        owner->releaseKey(soundingKey);
    soundingKey = -1;
    resetPending = false;
    stepCounter = 0;
    // One less than the others, so that with 4 the rest falls on the fourth step, not the first.
    // With the pair 3 and 4 the rests fall on steps 2, 6 and 9, counted from 0.
    breaks.countdown = breaks.a - 1;
    breaks.alternate = true;
    combines.countdown = combines.a;
    combines.alternate = true;
    // Zero fires on the first step: the pair 3 and 4 accents steps 0, 3, 7 and 10.
    accents.countdown = accents.a < kNever ? 0 : kNever;
    accents.alternate = false;
    // The first combined note starts right here, so the countdown above covers the distance to the
    // second one. An unused cycle has a count far above 100.
    combineHold = combines.a < 100 ? 3 : 0;
    rests = 0;
}

// Needs the notes to be set, because the first key is chosen here. Swing position, swing and gate
// come from the caller, so that a joining pattern takes over those of the running one. startTime
// is a sample in the block.
void PolyArp::ComplexArp::startTiming(int32_t toggle, double startTime, float swing_, float gate_)
{
    swingToggle = toggle;
    gate = gate_;
    swing = swing_;
    finish = false;
    resetPending = false;
    rests = 0;
    breaks.countdown = breaks.a - 1;
    breaks.alternate = true;
    accents.countdown = accents.a < kNever ? 0 : kNever;
    accents.alternate = false;
    combines.countdown = combines.a;
    combines.alternate = true;
    combineHold = combines.a < 100 ? 3 : 0;
    age = 0.0;
    state = Running;
    stepCounter = 0;
    stepDuration = owner->m_stepLength;
    // Comes after the counters are set, since the call already uses up the first step of the three
    // cycles.
    nextNote();
    fraction = 0.0;
    nextEventTime = static_cast<int32_t>(startTime);
}

// Prepares the event after the current one: its phase, key and velocity. stepCounter goes up twice
// per step, once for the play or rest and once for the release, so half of it is the step number.
void PolyArp::ComplexArp::nextNote()
{
    phase = stepCounter % 2;
    int32_t n = stepCounter / 2;
    bool accent = false;
    if (phase == Play) {
        // One pass is enough: reset() clears the mark, and the reset counts are 2 or more, so n =
        // 0 does not match again.
        while (n == resetCount || resetPending) {
            reset();
            n = 0;
        }
        bool fired[3];
        Cycle* cycles[3] = {&breaks, &combines, &accents};
        for (int32_t i = 0; i < 3; ++i) {
            Cycle& c = *cycles[i];
            fired[i] = c.countdown == 0;
            if (fired[i]) {
                // The two counts take turns, which is how 3 and 4 make a cycle of seven steps. The
                // decrement below counts the current step, so a 4 loaded here fires four steps
                // later.
                c.countdown = c.alternate ? c.b : c.a;
                c.alternate = !c.alternate;
            }
            --c.countdown;
        }
        accent = fired[2];
        // A rest wins over a combine on the same step, though both countdowns have moved on.
        if (fired[0])
            phase = Rest;
        else if (fired[1])
            combineHold = 3;
    }
    const int32_t len = notes.count;
    // With no notes the pattern keeps counting and strikes nothing.
    if (len <= 0) {
        nextKey = -1;
        return;
    }
    // Rests are taken off so that a break delays the next key instead of swallowing it. After one
    // rest in steps 0 to 2, step 3 plays position 2.
    nextKey = keyOfStep(n - rests);
    nextVelocity = accent ? 127 : 90;
}

int32_t PolyArp::ComplexArp::keyOfStep(int32_t m)
{
    const int32_t len = notes.count;
    if (len <= 0)
        return -1;
    int32_t index = 0;
    auto upAlt = [&] {
        // With three notes, steps of two reach them all: 0, 2, 1. With four they would repeat 0,
        // 2, so each second round is moved up by one: 0, 2, 1, 3.
        int32_t u = 2 * m;
        if (len % 2 == 0)
            u += positiveMod(u / len, 2);
        return positiveMod(u, len);
    };
    switch (owner->m_mode) {
    case Up: index = positiveMod(m, len); break;
    case Down: index = len - positiveMod(m, len) - 1; break;
    case UpDown: {
        if (len == 1)
            break;
        // The top and bottom notes are played once per round: three notes have a period of 4 and
        // give 0, 1, 2, 1. A single note would have a period of 0.
        const int32_t r = positiveMod(m, 2 * len - 2 > 1 ? 2 * len - 2 : 1);
        index = r <= len - 1 ? r : 2 * len - r - 2;
        break;
    }
    case UpAlt: index = upAlt(); break;
    case DownAlt: index = len - 1 - upAlt(); break;
    default: index = owner->m_random.next() % len; break;
    }
    return notes.keys[index];
}

// Carries out the prepared phase at sample t, prepares the next one and sets its time.
void PolyArp::ComplexArp::handleEvent(int32_t t)
{
    // A pattern that finishes for a waiting one ends at a step, where the waiting one joins
    // the rhythm; the end of its note's gate is no step, so there it only lets the note go.
    if (state == Running && finish && phase != Release) {
        stop();
        return;
    }
    if (phase == Play) {
        // The key was chosen when the note before ended; one let go since is chosen again
        // from the keys held now.
        if (nextKey >= 0 && !notes.isHeld(static_cast<uint8_t>(nextKey)))
            nextKey = keyOfStep(stepCounter / 2 - rests);
        // combineHold stretches a note over two steps. It is 3 at the strike, 2 at the first
        // release, which is passed over, 1 at the second step, which strikes nothing, and 0 at the
        // second release, which ends the note.
        if (combineHold == 0 || combineHold == 3) {
            soundingKey = nextKey;
            if (soundingKey >= 0) {
                owner->m_stepFlag.store(true, std::memory_order_relaxed);
                // A key still sounding is struck anew; one another pattern struck on this very
                // sample sounds once, not as a note-on, a note-off and a note-on at one time.
                const int64_t now = owner->m_clock + t;
                if (!owner->m_sounding[soundingKey] || owner->m_startedAt[soundingKey] != now) {
                    if (owner->m_sounding[soundingKey])
                        owner->releaseKey(soundingKey);
                    owner->playKey(soundingKey, nextVelocity);
                    owner->m_startedAt[soundingKey] = now;
                }
                // Also set when another pattern made the strike, as stopLetGo() measures the
                // note's length from here.
                noteStart = now;
            }
        }
        if (combineHold > 0)
            --combineHold;
    } else if (phase == Release) {
        if (soundingKey >= 0 && combineHold == 0) {
            owner->releaseKey(soundingKey);
            soundingKey = -1;
        }
        if (combineHold > 0)
            --combineHold;
    } else {
        if (combineHold > 0)
            --combineHold;
        ++rests;
    }
    // Must come before the wait is worked out: the wait depends on the phase now being prepared.
    ++stepCounter;
    nextNote();
    double wait;
    if (phase == Release) {
        // The swing lengthens one step and shortens the next by the same share. At its largest, a
        // step of 0.25 becomes 0.2917 and then 0.2083, together still 0.5.
        const double swingPart = static_cast<double>(swing) * owner->m_stepLength;
        stepDuration = owner->m_stepLength + (swingToggle == 0 ? swingPart : -swingPart);
        wait = gate * stepDuration;
    } else {
        // The remainder of the same step, since gate and stepDuration are unchanged since its
        // start. A gate of 0.52 on 6000 samples sounds for 3120 and leaves 2880.
        wait = stepDuration - gate * stepDuration;
    }
    const double x = wait * samplesPerQuarterNote + t + fraction;
    int32_t next = static_cast<int32_t>(x + 0.5);
    if (next <= t)
        next = t + 1; // never at the same sample again
    nextEventTime = next;
    // The rounding is carried into the next wait, so that it does not add up to a drift.
    fraction = x - next;
    if (phase != Release) {
        const bool wasOne = swingToggle == 1;
        swingToggle = wasOne ? 0 : 1;
        // New gate and swing values wait until the short step is done. Changed between the two,
        // the swing would no longer cancel out and the pattern would leave the grid.
        if (wasOne) {
            gate = owner->m_gate;
            swing = owner->m_swing;
        }
    }
}

// Silences the pattern at once and forgets its chord. nextEventTime may keep an old value, as
// nextArpEvent() looks at running patterns alone.
void PolyArp::ComplexArp::stop()
{
    notes.allNotesOff();
    state = Idle;
    released = false;
    if (soundingKey >= 0)
        owner->releaseKey(soundingKey);
    soundingKey = -1;
}

// ---------------------------------------------------------------------------------------
// Module

PolyArp::PolyArp(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    // Key and velocity here are placeholders that playKey() overwrites.
    m_noteOnTemplate = Z6NoteEvent::noteOn(0, 100);
    // No sample of the clock is negative, so -1 matches no strike.
    for (int64_t& t : m_startedAt)
        t = -1;
    for (ComplexArp& a : m_arps) {
        a.owner = this;
        copyTempo(a);
    }
    applyAll();
    // The laws just run may have set both marks, but there is no pattern yet to restart.
    m_restartAll = m_countersChanged = false;
}

// The patterns work with copies, so these must be renewed when the tempo changes, as
// transportChanged() does.
void PolyArp::copyTempo(ComplexArp& a)
{
    a.quarterNotesPerSample = clampedQuarterNotesPerSample(getStreamInfo());
    a.samplesPerQuarterNote = clampedSamplesPerQuarterNote(getStreamInfo());
}

// A note left to a late release no longer counts as held, because its pattern has given it up.
void PolyArp::publishDisplay()
{
    bool holding = false;
    for (const ComplexArp& a : m_arps)
        holding = holding || a.soundingKey >= 0;
    m_shownHolding.store(holding, std::memory_order_relaxed);
}

bool PolyArp::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    m_random.restart();
    m_clock = 0;
    // The clock starts again at 0, and a strike time kept from before could equal a new one and
    // suppress that note.
    for (int64_t& t : m_startedAt)
        t = -1;
    for (LateRelease& r : m_late)
        r.key = -1;
    for (ComplexArp& a : m_arps) {
        a.nextEventTime = kIdleTime;
        a.state = ComplexArp::Idle;
        a.noteStart = -1;
        copyTempo(a);
    }
    // Runs after the patterns are set to Idle, so a changed reset count marks none of them for a
    // restart.
    applyAll();
    m_notes.clear();
    m_polyPedal = false;
    publishDisplay();
    return true;
}

void PolyArp::transportChanged(uint32_t flags, double offset)
{
    // Without stream information the last tempo stays in use.
    if (getStreamInfo())
        for (ComplexArp& a : m_arps)
            copyTempo(a);
    Z6MidiPart::transportChanged(flags, offset);
}

const void* PolyArp::getData(int32_t id, int32_t* length)
{
    if (id == kStepLightTag) {
        // The flag catches steps too short to be seen as held at the moment of the request.
        const bool stepped = m_stepFlag.exchange(false, std::memory_order_relaxed);
        const bool holding = m_shownHolding.load(std::memory_order_relaxed);
        m_stepLight = holding || stepped ? 1.0f : (m_stepLight - 0.3f > 0.0f ? m_stepLight - 0.3f : 0.0f);
        *length = 4;
        return &m_stepLight;
    }
    return Z6MidiPart::getData(id, length);
}

int32_t PolyArp::snapToScale(int32_t k) const
{
    // Two entries of the scale list share a root, major first, and the list begins at A, nine
    // semitones above C. Entry 1 is A minor: key 66 lies 9 above the root, and the table takes it
    // down to 65.
    const int32_t root = (m_scale / 2 + 9) % 12;
    const int32_t p = positiveMod(positiveMod(k, 12) - root + 12, 12);
    const int32_t snapped = k + (m_scale % 2 ? kMinorSnap[p] : kMajorSnap[p]);
    // The result becomes a byte and an index into m_sounding, so it must stay within 0 to 127.
    return snapped < 0 ? 1 : (snapped > 127 ? 126 : snapped);
}

// Accepts -1 for no key. It also drops a late release waiting for this key, which would otherwise
// cut short a note struck again in the meantime.
void PolyArp::releaseKey(int32_t key)
{
    if (key < 0 || key > 127)
        return;
    const uint8_t off[3] = {0x80, static_cast<uint8_t>(key), 0};
    passOn(off, false);
    m_sounding[key] = false;
    for (LateRelease& r : m_late)
        if (r.key == key)
            r.key = -1;
}

void PolyArp::stopLetGo(ComplexArp& a)
{
    // A key let go just after its pattern struck a note would leave a note of a sample or two,
    // which no instrument sounds: the note keeps the shortest gate, the pattern stops now.
    if (a.soundingKey >= 0 && a.noteStart >= 0) {
        // A step of 0.25 at 24000 samples per quarter note gives about 300 samples. A note struck
        // at 1000 and let go in the block at 1100 is then released at 1300.
        const double shortest = std::ceil(kShortestGate * a.stepDuration * a.samplesPerQuarterNote);
        const int64_t end = a.noteStart + static_cast<int64_t>(shortest);
        if (end > m_clock)
            for (LateRelease& r : m_late)
                if (r.key < 0 || r.key == a.soundingKey) {
                    r.key = a.soundingKey;
                    r.at = end;
                    // The note now belongs to the late release; with the key still set, stop()
                    // would end it at once. If no entry is free, that is what happens.
                    a.soundingKey = -1;
                    break;
                }
    }
    a.stop();
}

// Turns absolute times into samples from the start of the block, with an overdue one as 0 and
// kNoArp when none waits.
int32_t PolyArp::nextLateRelease() const
{
    int64_t t = kNoArp;
    for (const LateRelease& r : m_late)
        if (r.key >= 0 && r.at - m_clock < t)
            t = r.at - m_clock;
    return static_cast<int32_t>(t < 0 ? 0 : t);
}

void PolyArp::releaseLateNotes(int32_t time)
{
    // releaseKey() clears entries of the array being walked but moves none, so the loop stays
    // valid.
    for (const LateRelease& r : m_late)
        if (r.key >= 0 && r.at - m_clock <= time)
            releaseKey(r.key); // frees its entry
}

void PolyArp::playKey(int32_t key, int32_t velocity)
{
    Z6NoteEvent e = m_noteOnTemplate;
    e.key = static_cast<uint8_t>(key);
    e.velocity = static_cast<uint8_t>(velocity);
    passOn(e.bytes(), false);
    m_sounding[key & 0x7F] = true;
}

// Picks the pattern for a new key: an idle one first, or else the one that has run longest.
int32_t PolyArp::chooseArp(bool& anyRunning, int32_t& justStarted)
{
    anyRunning = false;
    justStarted = -1;
    int32_t best = -1;
    double bestValue = 0.0;
    int32_t oldest = 0;
    for (int32_t i = 0; i < kArps; ++i) {
        const ComplexArp& a = m_arps[i];
        // Idle counts as 0, the others as one over their age in quarter notes, and the smallest
        // wins: ages 4 and 0.5 give 0.25 and 2, so the first is taken. Values from 1000 up, an age
        // of a thousandth or less, are passed over to spare the other keys of a chord just struck.
        const double value = a.state == ComplexArp::Idle ? 0.0 : 1.0 / (a.age > 0.0 ? a.age : 0.00001);
        if (value < 1000.0 && (best < 0 || value < bestValue)) {
            best = i;
            bestValue = value;
        }
        if (a.age > m_arps[oldest].age)
            oldest = i;
        if (a.state == ComplexArp::Running) {
            anyRunning = true;
            // A count of 1 means that the first note has been handled and its release is still to
            // come.
            if (justStarted < 0 && a.stepCounter == 1)
                justStarted = i;
        }
    }
    // All six started within the last thousandth of a quarter note: the oldest of them.
    return best >= 0 ? best : oldest;
}

// On a tie the lower index goes first. Armed patterns are left out, since they have no time of
// their own yet.
int32_t PolyArp::nextArpEvent(int32_t& index) const
{
    index = -1;
    int32_t t = kNoArp;
    for (int32_t i = 0; i < kArps; ++i)
        if (m_arps[i].state == ComplexArp::Running && m_arps[i].nextEventTime < t) {
            t = m_arps[i].nextEventTime;
            index = i;
        }
    return t;
}

void PolyArp::noteOnIn(const uint8_t* note, bool fromHost)
{
    if (!m_active) {
        m_notes.add(note, false);
        passOn(note, fromHost);
        return;
    }
    const int32_t key = note[1] & 0x7F;
    if (m_polyMode) {
        bool anyRunning = false;
        int32_t justStarted = -1;
        const int32_t chosen = chooseArp(anyRunning, justStarted);
        ComplexArp& a = m_arps[chosen];
        // The pattern is taken from an older key, so its note must end before its state is
        // overwritten.
        if (a.state == ComplexArp::Running)
            a.stop();
        if (justStarted >= 0 && justStarted != chosen && m_arps[justStarted].state == ComplexArp::Running) {
            // Struck within the first note of a running pattern: in exact unison with it.
            a = m_arps[justStarted];
            a.key = key;
            a.buildChord();
            return;
        }
        // With another pattern running this one stays Armed, and process() starts it at that
        // pattern's next step.
        a.startOnKey(key);
        bool running = false;
        for (const ComplexArp& other : m_arps)
            running = running || other.state == ComplexArp::Running;
        if (!running)
            a.startTiming(0, 0.0, m_swing, m_gate);
        return;
    }
    m_notes.add(note, true);
    ComplexArp& a = m_arps[0];
    // A key added to a running mono pattern changes its notes but not its rhythm or its place in
    // the cycle.
    if (a.state == ComplexArp::Running) {
        a.setNotesFromList(m_notes);
        return;
    }
    a.key = m_notes.count() > 0 ? m_notes.sortedAt(0).key() : key;
    a.released = false;
    a.setNotesFromList(m_notes);
    a.state = ComplexArp::Armed;
    a.startTiming(0, 0.0, m_swing, m_gate);
}

void PolyArp::noteOffIn(const uint8_t* bytes, bool fromHost)
{
    const uint8_t key = bytes[1] & 0x7F;
    if (!m_active) {
        m_notes.remove(key, m_polyPedal);
        passOn(bytes, fromHost);
        return;
    }
    if (m_polyMode) {
        // The search does not end at the first match, as one key struck twice can own more than
        // one pattern.
        for (ComplexArp& a : m_arps) {
            // A key let go while its pattern waits for the rhythm plays nothing: left armed, the
            // pattern would join at the next step and run on with no key held.
            if (a.state == ComplexArp::Armed && a.key == key) {
                if (m_polyPedal)
                    a.released = true;
                else
                    a.stop();
                continue;
            }
            if (a.state != ComplexArp::Running || a.key != key)
                continue;
            // The pattern plays on with its key up until handleEvent() sees the pedal rise.
            if (m_polyPedal) {
                a.released = true;
                continue;
            }
            // Waiting patterns can start just from the step of a running one. If the last running
            // pattern stopped now, an armed one would wait without end, so it finishes at its next
            // step and passes the rhythm on. With another pattern running, or none waiting, it can
            // stop at once.
            bool otherRunning = false, anyArmed = false;
            for (const ComplexArp& other : m_arps) {
                otherRunning = otherRunning || (&other != &a && other.state == ComplexArp::Running);
                anyArmed = anyArmed || other.state == ComplexArp::Armed;
            }
            if (otherRunning || !anyArmed)
                stopLetGo(a);
            else
                a.finish = true;
        }
        return;
    }
    ComplexArp& a = m_arps[0];
    // True means that the list has become empty; otherwise the pattern goes on with the keys that
    // remain.
    if (m_notes.remove(key, m_monoPedal) && a.state == ComplexArp::Running)
        stopLetGo(a);
    else if (m_notes.count() > 0)
        a.setNotesFromList(m_notes);
}

bool PolyArp::handleMidiEvent(const uint8_t* bytes, int32_t, bool fromHost)
{
    if (!bytes)
        return false;
    applyPending();
    handleEvent(bytes, fromHost);
    publishDisplay();
    return true;
}

void PolyArp::handleEvent(const uint8_t* bytes, bool fromHost)
{
    const uint8_t kind = bytes[0] & 0xF0;
    if (kind == EventKind::NoteOn || kind == EventKind::ExtendedNoteOn) {
        noteOnIn(bytes, fromHost);
    } else if (kind == 0x90 && bytes[2] > 0) {
        // A plain note-on is widened to a full record, because noteOnIn() may store it in the note
        // list.
        const Z6NoteEvent e = Z6NoteEvent::noteOn(bytes[1], bytes[2]);
        noteOnIn(e.bytes(), fromHost);
    } else if (kind == 0x80 || kind == 0x90) {
        noteOffIn(bytes, fromHost);
    } else if (kind == 0xB0 && bytes[1] == 64) {
        m_monoPedal = m_polyPedal = bytes[2] > 63;
        // Patterns whose keys went up while the pedal was down end now, with their notes kept to
        // the shortest gate.
        if (!m_polyPedal)
            for (ComplexArp& a : m_arps)
                if (a.released)
                    stopLetGo(a);
        if (!m_active)
            passOn(bytes, fromHost);
    } else {
        if (kind == 0xB0 && (bytes[1] == 120 || bytes[1] == 123)) {
            // The patterns are stopped by the next block. The sounding marks are cleared here, as
            // the message passed on below ends those notes.
            m_restartAll = true;
            std::memset(m_sounding, 0, sizeof m_sounding);
            m_notes.clear();
        }
        passOn(bytes, fromHost);
    }
}

void PolyArp::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    // Comes before the search for due events, so that a stopped pattern strikes nothing in this
    // block. The controller also ends notes passed through while switched off, which leaves the
    // late releases without a purpose.
    if (m_restartAll) {
        for (ComplexArp& a : m_arps)
            a.stop();
        const uint8_t allOff[3] = {0xB0, 123, 0};
        passOn(allOff, false);
        for (LateRelease& r : m_late)
            r.key = -1;
        m_restartAll = false;
    }
    if (m_countersChanged) {
        for (ComplexArp& a : m_arps) {
            if (a.state != ComplexArp::Running)
                continue;
            // A countdown this high was loaded while its cycle was off and would keep the new
            // setting from being heard. One already under way runs out first and then takes the
            // new pair.
            if (a.breaks.countdown > 10000)
                a.breaks.countdown = a.breaks.a - 1;
            if (a.accents.countdown > 10000)
                a.accents.countdown = a.accents.a < kNever ? 0 : kNever;
            if (a.combines.countdown > 10000)
                a.combines.countdown = a.combines.a;
        }
        m_countersChanged = false;
    }

    veskPlugin::vqStreamInfo* info = getStreamInfo();
    const double songStart = info ? info->getPosition() : 0.0;
    double perSample = info ? info->getQuarterNotesPerSample() : 0.0;
    if (!std::isfinite(perSample))
        perSample = 0.0;
    // The next due event: a sub-arpeggiator's, or a late release, which goes first on a tie.
    int32_t due = -1;
    bool lateDue = false;
    // Sets due and lateDue along with the time, so it has to run again after each handled event.
    // An overdue time counts as the start of the block.
    auto nextDue = [&] {
        int32_t next = nextArpEvent(due);
        const int32_t late = nextLateRelease();
        lateDue = late < kNoArp && late <= next;
        if (lateDue)
            next = late;
        return next < 0 ? 0 : next;
    };
    int32_t t = nextDue();
    int32_t cut = 0;
    for (int32_t events = 0;;) {
        // With events at 100 and 300 in a block of 512, the pieces rendered are 100, 200 and 212
        // samples.
        const int32_t end = t < frames ? t : frames;
        if (cut < end) {
            Z6MidiPart::process(inputs, outputs, end - cut, flags, offset + cut);
            if (info)
                info->setPosition(songStart + end * perSample);
            cut = end;
        }
        if (t >= frames || (due < 0 && !lateDue) || ++events > kMaxEventsPerBlock)
            break;
        if (lateDue) {
            releaseLateNotes(cut);
        } else {
            ComplexArp& d = m_arps[due];
            // A step that plays or rests is where waiting patterns join; the end of a gate is not
            // on the rhythm. They start on this very sample with the same swing position, and the
            // next search finds them due.
            if (d.phase != ComplexArp::Release)
                for (ComplexArp& a : m_arps)
                    if (a.state == ComplexArp::Armed)
                        a.startTiming(d.swingToggle, cut, d.swing, d.gate);
            d.handleEvent(cut);
        }
        t = nextDue();
    }
    // Renders what is left when the loop ended early, as at the event limit.
    if (cut < frames)
        Z6MidiPart::process(inputs, outputs, frames - cut, flags, offset + cut);
    for (ComplexArp& a : m_arps) {
        if (a.state == ComplexArp::Idle)
            continue;
        a.age += frames * a.quarterNotesPerSample;
        // Times are moved to count from the start of the next block. An event left at 0 or below
        // stays due at once.
        if (a.nextEventTime > 0)
            a.nextEventTime -= frames;
    }
    // Moved on after the last event, because strike times in the block are m_clock plus a sample
    // offset.
    m_clock += frames > 0 ? frames : 0;
    if (info)
        info->setPosition(songStart);
    publishDisplay();
}

} // namespace Vesk::Z6
