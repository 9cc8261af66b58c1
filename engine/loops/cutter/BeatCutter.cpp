/*
 * Replays recent input in tempo-synced cuts that may repeat, jump back, be gated, scratched or
 * frozen. A block's input first goes into an interleaved ring written towards lower indexes; the
 * output is then summed from two players in the stretches between cuts. At a cut stepEngine
 * retires the active player, chooses the step's treatment from derived parameters, step weights
 * and random draws, hands length, offset and mode to startPlayer, and schedules the next cut on
 * the grooved grid. Step weights and the request to cut at once cross threads as atomics. prepare
 * must size the ring before process can produce sound.
 */
#include "engine/loops/cutter/BeatCutter.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString s_speed("1/8 note|1/16 note|1/8 triplet|1/16 triplet");
const vqParameterTypeSquared s_probability("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString s_scratchType("1|2|3|4|5|6|Random|Oct Up|Oct Down");
const vqParameterTypeFloat s_rate("%.1f", "ms", 68.0f, 2.0f);
const vqParameterTypeFloat s_sweep("%+.2f", "semi", -12.0f, 12.0f);

constexpr int32_t kButton = vesk::fourCC("butn");
constexpr int32_t kSetting = vqParameterInfo::Setting;


// Step lengths in quarter notes, in the order of s_speed. Times the step counts below they give
// cycles of 8, 4, 8 and 4 quarters, so triplet cycles span the same time as straight ones.
constexpr double kStepLengths[4] = {0.5, 0.25, 0.6666667, 0.33333334};
constexpr int32_t kStepsPerCycle[4] = {16, 16, 12, 12};
// How far the speed of scratch types 1..6 falls over a cut.
constexpr float kScratchFall[7] = {0.0f, 0.4f, 1.1f, 1.52f, 1.3f, 2.8f, 1.3f};

int32_t listStep(float value, int32_t n)
{
    return std::min(n - 1, std::max(0, static_cast<int32_t>(static_cast<float>(n - 1) * value + 0.5f)));
}

// A frozen grain's length in milliseconds.
float grainMilliseconds(float x) { return 68.0f + (2.0f - 68.0f) * x; }

// A position that is not finite or is too large becomes 0, because the grid arithmetic later casts
// to int64_t, and that cast is undefined when the value does not fit.
double songPosition(veskPlugin::vqStreamInfo* info)
{
    const double p = info ? info->getPosition() : 0.0;
    return std::isfinite(p) && std::fabs(p) < 1e12 ? p : 0.0;
}

// The % operator keeps the sign of the dividend, so -1 % 16 is -1; adding n makes it 15, a valid
// index for times before the bar start and ring indexes below 0.
int32_t positiveModulo(int64_t a, int32_t n)
{
    const int64_t m = a % n;
    return static_cast<int32_t>(m < 0 ? m + n : m);
}

} // namespace

const ModuleDataId BeatCutter::kDataIds[] = {
    {BeatCutter::Steps, 1, false, "pattern block: 16 step weights, a byte each"},
    {0, 0, false, nullptr},
};

// The laws turn knob values into the members that stepEngine and render read, while applied yields
// the figure shown. Probabilities are squared, which gives finer control at the low end: a knob at
// 0.5 means 0.25, shown as 25 %.
const BeatCutter::Parameters& BeatCutter::parameters()
{
    constexpr auto button = [](BeatCutter&, float x) { return x >= 0.5f ? 1.0f : 0.0f; };
    constexpr auto percent = [](BeatCutter&, float x) { return 100.0f * x; };
    constexpr auto probability = [](BeatCutter&, float x) { return 100.0f * (x * x); };
    static constexpr Parameters kList{
        Param(Speed, "Speed", "Speed", &s_speed, 0.33f)
            .kind(kSetting)
            .law([](BeatCutter& m, float x) {
                const int32_t s = listStep(x, 4);
                m.m_stepLength = kStepLengths[s];
                m.m_steps = kStepsPerCycle[s];
            })
            .applied([](BeatCutter&, float x) { return static_cast<float>(listStep(x, 4)); }),
        Param(Repeat, "Repeat", "Repeat Probability", &s_probability, 0.0f)
            .law([](BeatCutter& m, float x) { m.m_repeatProbability = x * x; })
            .applied(probability),
        Param(RepeatNow, "RepeatNow", "Repeat", &EffectTypes::onOff, 0.0f)
            .tag(kButton)
            .law([](BeatCutter& m, float x) { m.m_repeatNow = x >= 0.5f; })
            .applied(button),
        Param(Reorder, "Reorder", "Re-order Probability", &s_probability, 0.0f)
            .law([](BeatCutter& m, float x) { m.m_reorderProbability = x * x; })
            .applied(probability),
        Param(ReorderNow, "ReorderNow", "Re-order", &EffectTypes::onOff, 0.0f)
            .tag(kButton)
            .law([](BeatCutter& m, float x) { m.m_reorderNow = x >= 0.5f; })
            .applied(button),
        Param(Gate, "Gate", "Gate Probability", &s_probability, 0.0f)
            .law([](BeatCutter& m, float x) { m.m_gateProbability = x * x; })
            .applied(probability),
        Param(GateNow, "GateNow", "Gate", &EffectTypes::onOff, 0.0f)
            .tag(kButton)
            .law([](BeatCutter& m, float x) { m.m_gateNow = x >= 0.5f; })
            .applied(button),
        // The share of a gated step that sounds.
        Param(GateTime, "GateTime", "Gate Time", &s_percent, 0.33f)
            .law([](BeatCutter& m, float x) { m.m_gateTime = x; })
            .applied(percent),
        Param(AutoPan, "AutoPan", "Auto Pan", &s_percent, 0.5f)
            .law([](BeatCutter& m, float x) { m.m_panStep = 0.5f * x * x; })
            .ownCurve("a taper of the shown share: a move of 0.5 x^2 of the pan range at each gated step, half the "
                      "range at 100 %, an eighth at 50 %"),
        Param(Scratch, "Scratch", "Scratch Probability", &s_probability, 0.0f)
            .law([](BeatCutter& m, float x) { m.m_scratchProbability = x * x; })
            .applied(probability),
        Param(ScratchNow, "ScratchNow", "Scratch", &EffectTypes::onOff, 0.0f)
            .tag(kButton)
            .law([](BeatCutter& m, float x) { m.m_scratchNow = x >= 0.5f; })
            .applied(button),
        Param(ScratchType, "ScratchType", "Scratch Type", &s_scratchType, 0.75f)
            .kind(kSetting)
            .law([](BeatCutter& m, float x) { m.m_scratchType = listStep(x, 9); })
            .applied([](BeatCutter&, float x) { return static_cast<float>(listStep(x, 9)); }),
        Param(Freeze, "Freeze", "Freeze Probability", &s_probability, 0.0f)
            .law([](BeatCutter& m, float x) { m.m_freezeProbability = x * x; })
            .applied(probability),
        Param(FreezeNow, "FreezeNow", "Freeze", &EffectTypes::onOff, 0.0f)
            .tag(kButton)
            .law([](BeatCutter& m, float x) { m.m_freezeNow = x >= 0.5f; })
            .applied(button),
        Param(Rate, "Rate", "Rate", &s_rate, 0.5f)
            .law([](BeatCutter& m, float x) { m.m_grainLength = grainMilliseconds(x) * 0.001f * m.sampleRate; })
            .applied([](BeatCutter&, float x) { return grainMilliseconds(x); }),
        // The frozen grains' lengths spread by up to this share either way.
        Param(RandomRate, "RandomRate", "Random Rate", &s_percent, 0.0f)
            .law([](BeatCutter& m, float x) { m.m_randomRate = x; })
            .applied(percent),
        // Octaves over a cut: 12 semitones to the octave.
        Param(Sweep, "Sweep", "Sweep", &s_sweep, 0.5f)
            .law([](BeatCutter& m, float x) { m.m_sweep = 2.0f * x - 1.0f; })
            .applied([](BeatCutter&, float x) { return 12.0f * (2.0f * x - 1.0f); }),
        Param(RandomSweep, "RandomSweep", "Random Sweep", &s_percent, 0.0f)
            .law([](BeatCutter& m, float x) { m.m_randomSweep = x * x; })
            .ownCurve("a taper of the shown share: x^2 of the sweep at random, 25 % where it shows 50 %"),
        Param(Steps, "Steps", nullptr, nullptr, 0.0f)
            .kind(vqParameterInfo::NotAutomatable)
            .storedOnly("a data slot: the step weights travel through setData and getData"),
    };
    return kList;
}

BeatCutter::BeatCutter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredModule(parent, streamInfo)
{
    for (auto& w : m_weights)
        w.store(240, std::memory_order_relaxed);
}

bool BeatCutter::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_random.restart();
    veskPlugin::vqStreamInfo* stream = getStreamInfo();
    if (stream)
        m_groove.setBarLength(stream->getBarLength());
    const int32_t maxBlock = stream ? std::clamp(stream->getMaxBlockSize(), 1, 1 << 20) : 4096;
    // Four seconds of stereo plus one block, two floats a frame. The extra block is needed because
    // process writes its whole input before the players read, overwriting the oldest frames.
    m_ringLength = 2 * (maxBlock + static_cast<int32_t>(4.0f * sampleRate));
    m_ring.assign(static_cast<size_t>(m_ringLength), 0.0f);
    // The write index starts odd and moves by 2 in a ring of even length, so it stays odd: left
    // sits at the odd index, right just below it, and m_write - 1 cannot fall under 0.
    m_write = m_ringLength - 1;
    m_millisecond = std::max(1.0f, std::floor(sampleRate * 0.001f));
    m_historyIndex = m_historyCount = 0;
    for (auto& p : m_players) {
        p = CutPlayer{};
        p.fadeStep = 1.0f / m_millisecond;
        p.dcCoefficient = 100.0f / sampleRate;
    }
    m_active = 0;
    m_stepIndex = m_currentStep = m_repeatCounter = 0;
    m_nextCut = -1.0;
    m_cutNow.store(true, std::memory_order_relaxed);
    m_panPosition = 0.5f;
    m_cuts = 0;
    // The Rate law multiplies by sampleRate, so the grain length in samples has to be derived anew
    // when the rate may have changed.
    applyAll();
    return true;
}

void BeatCutter::transportChanged(uint32_t flags, double offset)
{
    vqDSP::transportChanged(flags, offset);
    if ((flags & 0x40) && getStreamInfo())
        m_groove.setBarLength(getStreamInfo()->getBarLength());
    if (flags & (0x4 | 0x8)) // playback started or the position jumped: cut at once
        m_cutNow.store(true, std::memory_order_relaxed);
}

void BeatCutter::idle()
{
    vqDSP::idle();
    m_groove.idle(getOwner());
}

bool BeatCutter::setData(int32_t id, const void* data, int32_t length)
{
    if (id != Steps || length != kMaxSteps || !data)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (int32_t i = 0; i < kMaxSteps; ++i)
        m_weights[i].store(bytes[i], std::memory_order_relaxed);
    return true;
}

// The pointer handed out refers to a member that the next call for the same id overwrites, so the
// caller has to copy the data first.
const void* BeatCutter::getData(int32_t id, int32_t* length)
{
    int32_t dummy = 0;
    if (!length)
        length = &dummy;
    if (id == Steps) {
        for (int32_t i = 0; i < kMaxSteps; ++i)
            m_weightAnswer[i] = m_weights[i].load(std::memory_order_relaxed);
        *length = kMaxSteps;
        return m_weightAnswer;
    }
    if (id == CurrentStep) {
        m_stepAnswer = m_currentStep;
        *length = 4;
        return &m_stepAnswer;
    }
    *length = 0;
    return nullptr;
}

int32_t BeatCutter::wrap(int64_t index) const { return positiveModulo(index, m_ringLength); }

// A byte of 240, the constructor's default, gives 1, 120 gives 0.5 and 255 about 1.06. stepEngine
// scales the probabilities by it; the Now buttons bypass it.
float BeatCutter::weight(int32_t step) const
{
    return static_cast<float>(m_weights[positiveModulo(step, kMaxSteps)].load(std::memory_order_relaxed)) / 240.0f;
}

// Moves the grid one millisecond ahead of the bar line, the length of a player's fade, so that
// without a groove shift the crossfade is over when the beat falls.
double BeatCutter::gridStart(veskPlugin::vqStreamInfo* info, double quartersPerSample) const
{
    double barStart = info ? info->getBarStart() : 0.0;
    if (!std::isfinite(barStart) || std::fabs(barStart) > 1e12)
        barStart = 0.0;
    return barStart - m_millisecond * quartersPerSample;
}

// Sets a player to begin offset frames before the cut at writeIndex; larger indexes are older.
// Fade and fraction restart at 0, while the blocker state dc is left for stepEngine to carry over.
void BeatCutter::startPlayer(CutPlayer& p, int32_t length, int32_t offset, int32_t mode, float pan, int32_t writeIndex)
{
    p.remaining = length;
    // One frame older than the frame offset frames back: the first sample steps onto it.
    p.read = wrap(static_cast<int64_t>(writeIndex) + 2 * static_cast<int64_t>(offset) + 2);
    p.grainStart = p.read;
    p.freeze = mode == -1;
    // Makes up for the pan law's centre loss: at pan 0.5 both sides get 0.75 * 1.3333 = 1, at pan
    // 0 left gets 1.3333 and right 0.
    float gain = 1.3333f;
    p.grainFactor = 1.0f;
    p.speedFactor = 1.0f;
    p.grainCountdown = 0;
    if (p.freeze) {
        p.grainFactor = 1.0f + m_randomRate * m_random.bipolar();
        const int32_t grain = std::max(static_cast<int32_t>(p.grainFactor * m_grainLength),
                                       static_cast<int32_t>(m_millisecond));
        // Spread the sweep over the grains of the cut; a cut hardly longer than a grain
        // sweeps as if it were two grains long.
        const float grains = static_cast<float>(grain) / static_cast<float>(std::max(length - grain, grain));
        const float sweep = (m_random.bipolar() - m_sweep) * m_randomSweep + m_sweep;
        // 0.693 is ln 2, so the factors multiply up to 2^sweep over the cut. With 22050 samples
        // and a grain of 2205, grains is 1/9, and nine restarts at sweep 1 double the speed.
        p.speedFactor = std::exp(sweep * grains * 0.693f);
        p.grainCountdown = grain;
        gain = static_cast<float>(grain) / m_millisecond * 0.0079998f + 0.66665f;
    }
    p.fraction = 0.0f;
    p.speed = mode == 8 ? 0.5f : (mode == 7 ? 2.0f : 1.0f);
    // The speed falls linearly from 1 over the cut: type 1 ends near 0.6, type 5 near -1.8,
    // playing backwards once it has passed 0.
    p.slope = (mode >= 1 && mode <= 6) ? -kScratchFall[mode] / static_cast<float>(std::max(length, 1)) : 0.0f;
    p.fade = 0.0f;
    p.leftGain = (1.0f - pan * pan) * gain;
    p.rightGain = (2.0f * pan - pan * pan) * gain;
}

// Runs one cut at song time t, with writeIndex the ring slot of the input frame at the cut. The
// order matters: the gate sets the length e that scratch and freeze then stretch, the history is
// read before this cut joins it, and the next cut is scheduled last from the span t2.
void BeatCutter::stepEngine(double t, int32_t writeIndex)
{
    ++m_cuts;
    CutPlayer& old = m_players[m_active];
    old.remaining = 0;
    m_active ^= 1;
    CutPlayer& p = m_players[m_active];

    const double spq = samplesPerQuarterNote(getStreamInfo(), sampleRate);
    const double qps = 1.0 / spq;
    const int32_t c = std::max(1, static_cast<int32_t>(m_stepLength * spq));
    const float w = weight(m_stepIndex);
    int32_t e = c;
    bool gated = false;
    if (m_gateTime < 0.995f) {
        const float r = m_random.unit();
        // A pan position below 0.49 forces a gate, so a left step is answered by its mirror on the
        // right. With m_panStep 0.125, gated steps in a row go 0.375, 0.625, 0.25, 0.75; an
        // ungated step returns to 0.5.
        if (m_gateNow || r < w * m_gateProbability || m_panPosition < 0.49f) {
            gated = true;
            e = std::max(1, static_cast<int32_t>(static_cast<float>(c) * m_gateTime));
            m_panPosition = 1.0f - m_panPosition;
            if (m_panStep <= 0.0f)
                m_panPosition = 0.5f;
            else if (m_panPosition <= 0.5f)
                m_panPosition = std::max(0.0f, m_panPosition - m_panStep);
        } else {
            m_panPosition = 0.5f;
        }
    } else {
        m_panPosition = 0.5f;
    }

    int32_t s = m_steps + m_stepIndex;
    int32_t h = 0;
    float r = m_random.unit();
    // The repeat button acts on odd steps. The counter prevents two repeats in a row: after one,
    // the next cut takes the other branch and clears it.
    if (((m_repeatNow && (m_stepIndex & 1)) || r < w * m_repeatProbability) && m_repeatCounter == 0) {
        m_repeatCounter = 1;
        h = 1;
    } else {
        m_repeatCounter = 0;
        r = m_random.unit();
        if (m_reorderNow || r < w * m_reorderProbability) {
            // Reuses the draw's digits as a jump of 0 to 7 cuts: r = 0.01235 gives 123, and 123 &
            // 7 is 3. A 0 plays on without a jump.
            h = static_cast<int32_t>(r * 10000.0f) & 7;
            s -= h;
        }
    }
    m_currentStep = positiveModulo(s, m_steps);

    int32_t m = h;
    if (h > 0 && m_historyCount >= h) {
        // The history holds the write index at the last eight cuts. That index falls with time, so
        // the older one minus the current one, wrapped and halved, is the distance in frames: 1000
        // against 200 gives 400.
        const int32_t then = m_history[(m_historyIndex - h) & 7];
        m = wrap(static_cast<int64_t>(then) - writeIndex) / 2;
    }
    m_history[m_historyIndex & 7] = writeIndex;
    m_historyIndex = (m_historyIndex + 1) & 7;
    m_historyCount = std::min(m_historyCount + 1, 8);

    // The span to the next cut starts at two steps. Scratch types 4 and 5 and the long freeze keep
    // it; the other branches replace it.
    double t2 = 2.0 * m_stepLength;
    int32_t mode = 0;
    if (m_scratchNow || m_random.unit() < w * m_scratchProbability) {
        e = std::min(e, c);
        mode = m_scratchType + 1; // list 0..5 are types 1..6
        if (m_scratchType == 6)
            mode = static_cast<int32_t>(m_random.unit() * 10000.0f) % 6 + 1;
        else if (m_scratchType == 7)
            mode = 7;
        else if (m_scratchType == 8)
            mode = 8;
        if (mode == 7) {
            // At double speed a cut of c samples gains c frames on the input, so it must start at
            // least that far back, plus a margin, or it would overtake the newest sound.
            m = std::max(m, static_cast<int32_t>(static_cast<float>(c) + m_millisecond));
            t2 = m_stepLength;
        } else if (mode == 8) {
            t2 = m_stepLength;
        } else if (mode == 4 || mode == 5) {
            e *= 2;
        } else if (mode == 6) {
            e *= 4;
            t2 = 4.0 * m_stepLength;
        } else {
            t2 = m_stepLength;
        }
    } else {
        const float rf = m_random.unit();
        if (m_freezeNow || rf < w * m_freezeProbability) {
            mode = -1;
            // A low draw lets the freeze last two steps, provided the next step's weight is more
            // than half of this one's.
            if (rf < m_freezeProbability * 0.5f && weight(m_stepIndex + 1) > w * 0.5f) {
                e *= 2;
            } else {
                t2 = m_stepLength;
                if (!gated)
                    e = 4 * c;
            }
        } else {
            t2 = m_stepLength;
            // An ungated cut may play for four steps, so one that the groove holds longer than a
            // step leaves no gap; the next cut ends it through remaining.
            if (!gated)
                e = 4 * c;
        }
    }

    // The furthest a cut may reach back: the ring, less the block being written.
    const int32_t reach = m_ringLength / 2 - (getStreamInfo() ? getStreamInfo()->getMaxBlockSize() : 0) - 2;
    m = std::clamp(m, 0, std::max(0, reach));
    startPlayer(p, e, m, mode, m_panPosition, writeIndex);
    // Carries the blocker state over, so the new player does not begin with the bump of a filter
    // starting from 0.
    p.dc[0] = old.dc[0];
    p.dc[1] = old.dc[1];
    m_lastCut = {m, mode, e, gated, m_panPosition};

    const double b = gridStart(getStreamInfo(), qps);
    // Finds the grid step t2 ahead; the 0.1 tolerates a cut up to a tenth of a step early. With
    // steps of 0.25, t - b = 0.24 and t2 = 0.25, 1.96 + 0.1 floors to 2 instead of 1.
    const double k = std::floor((t2 + t - b) / m_stepLength + 0.1);
    m_stepIndex = positiveModulo(static_cast<int64_t>(k), m_steps);
    m_nextCut = std::max(m_groove.shiftedTime(k * m_stepLength) + b, t + 0.05);
}

// Adds the player's sound to the outputs, so process has to zero them first. A player whose
// remaining count has run out fades by fadeStep a sample, then returns at once and adds nothing.
void BeatCutter::render(CutPlayer& p, float* left, float* right, int32_t frames)
{
    const float* ring = m_ring.data();
    for (int32_t n = 0; n < frames; ++n) {
        if (--p.remaining <= 0) {
            p.remaining = 0;
            p.fade -= p.fadeStep;
            if (p.fade <= 0.0f) {
                p.fade = 0.0f;
                return;
            }
        } else if (p.fade < 1.0f) {
            p.fade = std::min(1.0f, p.fade + p.fadeStep);
        }
        if (p.freeze && p.grainCountdown <= 0) {
            int32_t grain = static_cast<int32_t>(m_grainLength * p.grainFactor);
            const float twenty = 20.0f * m_millisecond;
            // The share of the jump that the blockers take up: full from 20 ms, less for shorter
            // grains, 0.25 at 10 ms. With 0.5 at read, 0.1 at the grain start and a full share,
            // the blocker drops by 0.4 and the output holds its value across the restart.
            float a = 1.0f;
            if (static_cast<float>(grain) < twenty) {
                grain = std::max(grain, static_cast<int32_t>(m_millisecond));
                const float share = static_cast<float>(grain) / twenty;
                a = share * share;
            }
            // Lower the blockers by the jump back so the restart does not click.
            p.dc[0] -= a * (ring[p.read] - ring[p.grainStart]);
            p.dc[1] -= a * (ring[p.read - 1] - ring[p.grainStart - 1]);
            p.read = p.grainStart;
            p.speed = std::min(4.0f, p.speed * p.speedFactor);
            p.grainCountdown = grain;
        }
        if (p.freeze)
            --p.grainCountdown;
        p.speed += p.slope;
        // fraction counts from the frame at read towards the older one, so playing forward lowers
        // it. At speed 0.5 it goes from 0 to -0.5, read moves to the next newer frame and fraction
        // becomes 0.5, halfway between the two.
        p.fraction -= p.speed;
        // A speed within ±4 moves at most four frames a sample.
        for (int guard = 0; p.fraction < 0.0f && guard < 8; ++guard) {
            p.fraction += 1.0f;
            p.read = wrap(static_cast<int64_t>(p.read) - 2);
        }
        for (int guard = 0; p.fraction > 1.0f && guard < 8; ++guard) {
            p.fraction -= 1.0f;
            p.read = wrap(static_cast<int64_t>(p.read) + 2);
        }
        p.fraction = std::clamp(p.fraction, 0.0f, 1.0f);
        const int32_t older = wrap(static_cast<int64_t>(p.read) + 2);
        const float l = ring[p.read] + (ring[older] - ring[p.read]) * p.fraction;
        const float r = ring[p.read - 1] + (ring[older - 1] - ring[p.read - 1]) * p.fraction;
        // A one-pole average with a time constant of about 10 ms. Subtracting it below removes
        // offset and rumble under roughly 16 Hz.
        p.dc[0] += (l - p.dc[0]) * p.dcCoefficient;
        p.dc[1] += (r - p.dc[1]) * p.dcCoefficient;
        left[n] += p.leftGain * p.fade * (l - p.dc[0]);
        right[n] += p.rightGain * p.fade * (r - p.dc[1]);
    }
}

// The input is copied to the ring before the outputs are zeroed, so both may be the same buffers.
// Cuts then split the block: render up to the cut, run stepEngine, and render on from there.
void BeatCutter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || m_ring.empty())
        return;
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    const double spq = samplesPerQuarterNote(info, sampleRate);
    const double qps = 1.0 / spq;
    const double position = songPosition(info);
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    const int32_t blockWrite = m_write;

    // Once the tail is over, zeros go into the ring so that old sound cannot return in a later
    // cut. The step indexes keep following the song, and the history is dropped so that the next
    // cuts do not jump by it.
    if ((*flags & ProcessFlag::InputSilent) && tailHasEnded(flags, frames)) {
        for (int32_t n = 0; n < frames; ++n) {
            m_ring[m_write] = m_ring[m_write - 1] = 0.0f;
            m_write = wrap(static_cast<int64_t>(m_write) - 2);
        }
        const double k = std::floor((m_stepLength + position - gridStart(info, qps)) / m_stepLength + 0.1);
        m_stepIndex = positiveModulo(static_cast<int64_t>(k), m_steps);
        m_currentStep = positiveModulo(m_steps + m_stepIndex - 1, m_steps);
        m_historyIndex = m_historyCount = 0;
        return;
    }
    if (!(*flags & ProcessFlag::InputSilent))
        tailHasEnded(flags, frames); // reloads the tail

    for (int32_t n = 0; n < frames; ++n) {
        const float l = in[0][n], r = in[1][n];
        // Sound that is not a number would replay for seconds: it is kept out of the ring.
        m_ring[m_write] = std::isfinite(l) ? l : 0.0f;
        m_ring[m_write - 1] = std::isfinite(r) ? r : 0.0f;
        m_write = wrap(static_cast<int64_t>(m_write) - 2);
    }
    std::fill(out[0], out[0] + frames, 0.0f);
    std::fill(out[1], out[1] + frames, 0.0f);

    if (m_cutNow.exchange(false, std::memory_order_relaxed))
        m_nextCut = position;
    const double blockEnd = position + frames * qps;
    int32_t done = 0;
    // Every cut moves the next one on by at least 0.05 quarter notes: the loop ends.
    for (int guard = 0; m_nextCut < blockEnd && guard < 1024; ++guard) {
        // A cut already due lands on frame 0, and the clamp to done keeps the length given to
        // render from going negative.
        int32_t at = m_nextCut <= position ? 0 : static_cast<int32_t>((m_nextCut - position) * spq);
        at = std::clamp(at, done, frames);
        for (auto& p : m_players)
            render(p, out[0] + done, out[1] + done, at - done);
        done = at;
        // A cut that fell due while the input was silent (or the host stood) runs now.
        const double t = std::max(m_nextCut, position + done * qps);
        // The slot of the input frame at done, counted from the block's first slot because m_write
        // already stands past the whole block.
        stepEngine(t, wrap(static_cast<int64_t>(blockWrite) - 2 * static_cast<int64_t>(done)));
    }
    for (auto& p : m_players)
        render(p, out[0] + done, out[1] + done, frames - done);
    *flags &= ~ProcessFlag::OutputSilent;
}

} // namespace Vesk::Z6
