/*
 * Chops the input into tempo-synced steps whose hold, cutoff, damping, level and pan come from
 * five bytes a step in the selected pattern slot. In process a phase runs from 0 to 1 over a step;
 * when it passes 1, startStep reads the song position, derives the next step's length and
 * settings, and moves the finished step's settings and filter state to the previous place. Both
 * steps sound together, the old one fading while the new one opens, through a plain gate, a
 * state-variable filter or a phaser. Slot bytes and the slot choice are atomics that startStep
 * reads, so edits take effect at a step start.
 */
#include "engine/loops/gate/TranceGate.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/loops/gate/TranceGatePatterns.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeInt s_pattern("%d", nullptr, 1, 31, 4);
const vqParameterTypeString s_rate("1/2 dotted|1/4 dotted|1/8 dotted|1/16 dotted|1/32 dotted|1/2 note|1/4 note|"
                                   "1/8 note|1/16 note|1/32 note|1/2 triplet|1/4 triplet|1/8 triplet|"
                                   "1/16 triplet|1/32 triplet");
// Steps per quarter note in the order of s_rate, which the Rate law relies on: a dotted half lasts
// three quarters, hence a third of a step.
const double kStepsPerQuarter[15] = {1.0 / 3, 2.0 / 3, 4.0 / 3, 8.0 / 3, 16.0 / 3, 0.5, 1, 2,
                                     4,       8,       0.75,    1.5,     3,        6,   12};
// The swing s = x / 6 slows the even steps to 1 - s of the grid's speed and speeds the odd
// ones up by as much. Each step start measures the time left to the next grid line anew, so
// after the first pair the long step settles at (1 + 2s) grid steps: shown as its share of a
// pair, 50 + 100 s %, linear in x up to 66.7 %.
float swingOf(float x) { return x / 6.0f; }
float longShare(float x) { return 50.0f + 100.0f * swingOf(x); }
const vqParameterTypeFloat s_swing("%.1f", "%", 50.0f, 50.0f + 100.0f / 6.0f);
const vqParameterTypeString s_mode("Off|LP|BP|HP|Phaser");
const vqParameterTypeString s_lfo("Random|2 steps|3 steps|4 steps|5 steps|6 steps|7 steps|8 steps|9 steps|"
                                  "10 steps|11 steps|12 steps|16 steps|24 steps|32 steps|48 steps|64 steps|"
                                  "96 steps|128 steps|192 steps|256 steps");
// Periods in steps in the order of s_lfo; the 0 in first place makes startStep draw a random value
// instead.
const int32_t kLfoPeriods[21] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256};


// The "Pattern" list once the factory names are loaded (built on first use, UI thread).
const vqParameterTypeString& patternNames()
{
    static const std::string list = [] {
        std::string s;
        for (int32_t i = 0; i < TranceGatePatterns::kCount; ++i)
            s += (i ? "|" : "") + std::string(TranceGatePatterns::kFactory[i].name);
        return s;
    }();
    static const vqParameterTypeString type(list.c_str());
    return type;
}

// Lower-case letters count as bad digits too, and a -1 makes the factory load in setData skip the
// whole row.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

const ModuleDataId TranceGate::kDataIds[] = {
    {TranceGate::kFirstSlot, TranceGate::kSlots, false,
     "pattern block: gate pattern 1 to 32 (a step count from 1 to 32, then the steps)"},
    {0, 0, false, nullptr},
};

const TranceGate::Parameters& TranceGate::parameters()
{
#define TG_SLOT(n) \
    Param(kFirstSlot + (n)-1, "Pattern" #n, "Pattern" #n, nullptr, 0.0f) \
        .storedOnly("a data slot: the gate pattern travels through setData and getData")
    static constexpr Parameters kList{
        // setParameter picks the slot at once (the step count 1..32, or its factory name).
        Param(Pattern, "Pattern", "Pattern", &s_pattern, 0.0f).applied([](TranceGate& m, float x) {
            const int32_t slot = std::clamp(s_pattern.toStep(x) - 1, 0, kSlots - 1);
            return static_cast<float>(m.m_factory.load(std::memory_order_acquire) ? slot : slot + 1);
        }),
        Param(Rate, "Rate", "Rate", &s_rate, 0.58f)
            .kind(vqParameterInfo::Setting)
            .law([](TranceGate& m, float x) {
                m.m_stepsPerQuarter = kStepsPerQuarter[std::clamp(s_rate.toStep(x), 0, 14)];
            })
            .appliedThrough(&s_rate),
        Param(Swing, "Swing", "Swing", &s_swing, 0.0f)
            .law([](TranceGate& m, float x) { m.m_swing = swingOf(x); })
            .applied([](TranceGate&, float x) { return longShare(x); }),
        Param(Attack, "Attack", "Attack", &EffectTypes::percent, 0.25f)
            .law([](TranceGate& m, float x) { m.m_attackFactor = std::exp((1.0f - x) * (1.0f - x) * 6.9f); })
            .ownCurve("a gate's opening speed e^(6.9 (1 - x)^2) times the step's: about 1000 at 0 %, 1 at 100 %"),
        Param(Gate, "Gate", "Hold", &EffectTypes::percent, 0.5f)
            .law([](TranceGate& m, float x) { m.m_holdBias = 2.0f * x - 1.0f; })
            .ownCurve("a bias -1..+1 on every step's hold: 50 % keeps the pattern's, 0 % closes it, 100 % holds the "
                      "whole step"),
        Param(Release, "Release", "Release", &EffectTypes::percent, 0.25f)
            .law([](TranceGate& m, float x) {
                // The steeper lower branch meets the upper one at x = 0.1 and takes y down to
                // -0.3. At x = 0.25 the decay rate is e^4.725, about 113 a second, a time constant
                // near 9 ms.
                const float y = x >= 0.1f ? x : 4.0f * x - 0.3f;
                m.m_release = std::exp(-std::exp(6.3f - 6.3f * y) / m.sampleRate);
            })
            .ownCurve("a per-sample decay e^(-e^(6.3 (1 - y)) / rate), y = x above 10 % (4x - 0.3 below): a time "
                      "constant from about 0.3 ms to 1 s"),
        Param(FilterMode, "FilterMode", "Filter Mode", &s_mode, 0.25f)
            .kind(vqParameterInfo::Setting)
            .law([](TranceGate& m, float x) { m.m_mode = std::clamp(s_mode.toStep(x), 0, 4); })
            .appliedThrough(&s_mode),
        Param(Cutoff, "Cutoff", "Cutoff", &EffectTypes::biPercent, 0.5f)
            .law([](TranceGate& m, float x) {
                const float c = x - 0.5f;
                m.m_cutoff = (24.0f * std::fabs(c) + 4.0f) * c;
            })
            .ownCurve("a shift of the steps' cutoffs by (24 |c| + 4) c in natural-log units, c = x - 0.5: +-8 (about "
                      "+-11.5 octaves) at the ends"),
        Param(Reso, "Reso", "Resonance", &EffectTypes::biPercent, 0.5f)
            .law([](TranceGate& m, float x) { m.m_resoBias = 1.0f - 2.0f * x; })
            .ownCurve("a bias 1 - 2x on every step's damping: -100 % damps fully, +100 % resonates most"),
        Param(EnvMod, "EnvMod", "Env Mod", &EffectTypes::biPercent, 0.5f)
            .law([](TranceGate& m, float x) { m.m_envMod = (x - 0.5f) * 3.0f; })
            .ownCurve("the cutoff's follow of the last step's level, 3 (x - 0.5) natural-log units of cutoff per "
                      "natural-log unit of level"),
        Param(LfoMod, "LfoMod", "LFO Mod", &EffectTypes::percent, 0.0f)
            .law([](TranceGate& m, float x) { m.m_lfoMod = 4.0f * x * x; })
            .ownCurve("the LFO's depth on the cutoff, 4 x^2 natural-log units"),
        Param(LfoSteps, "LfoSteps", "LFO Wave", &s_lfo, 0.0f)
            .kind(vqParameterInfo::Setting)
            .law([](TranceGate& m, float x) { m.m_lfoPeriod = kLfoPeriods[std::clamp(s_lfo.toStep(x), 0, 20)]; })
            .appliedThrough(&s_lfo),
        Param(Mix, "Mix", "Mix", &EffectTypes::percent, 1.0f)
            .law([](TranceGate& m, float x) { m.m_mix = x; })
            .applied([](TranceGate&, float x) { return 100.0f * x; }),
        TG_SLOT(1),
        TG_SLOT(2),
        TG_SLOT(3),
        TG_SLOT(4),
        TG_SLOT(5),
        TG_SLOT(6),
        TG_SLOT(7),
        TG_SLOT(8),
        TG_SLOT(9),
        TG_SLOT(10),
        TG_SLOT(11),
        TG_SLOT(12),
        TG_SLOT(13),
        TG_SLOT(14),
        TG_SLOT(15),
        TG_SLOT(16),
        TG_SLOT(17),
        TG_SLOT(18),
        TG_SLOT(19),
        TG_SLOT(20),
        TG_SLOT(21),
        TG_SLOT(22),
        TG_SLOT(23),
        TG_SLOT(24),
        TG_SLOT(25),
        TG_SLOT(26),
        TG_SLOT(27),
        TG_SLOT(28),
        TG_SLOT(29),
        TG_SLOT(30),
        TG_SLOT(31),
        TG_SLOT(32),
    };
#undef TG_SLOT
    return kList;
}

TranceGate::TranceGate(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo), m_namedPattern(parameters().records()[Pattern])
{
    for (int32_t s = 0; s < kSlots; ++s)
        resetSlot(s);
}

// The default pattern has 16 steps with 75 in their bytes, which startStep reads as 0.5. That
// gives level 0.5 * 4 = 2 at centre pan, and half of 2 on either side is unity gain.
void TranceGate::resetSlot(int32_t slot)
{
    m_slot[slot][0].store(16, std::memory_order_relaxed);
    for (int32_t i = 1; i < kSlotBytes; ++i)
        m_slot[slot][i].store(75, std::memory_order_relaxed);
    m_user[slot].store(false, std::memory_order_relaxed);
}

void TranceGate::slotBytes(int32_t slot, uint8_t* out) const
{
    for (int32_t i = 0; i < kSlotBytes; ++i)
        out[i] = m_slot[slot][i].load(std::memory_order_relaxed);
}

// Once the factory patterns are loaded, the names replace the numbers through this object's own
// copy of the record, since the parameter table is shared between instances.
const vqParameterInfo* TranceGate::getParameterInfo(int32_t index)
{
    if (index == Pattern && m_factory.load(std::memory_order_acquire)) {
        m_namedPattern.type = &patternNames();
        return &m_namedPattern;
    }
    return Z6Effect::getParameterInfo(index);
}

// The base class stores the value, then the slot is picked here on the calling thread, and
// startStep uses it from the next step on. The counter moves only when the slot really changes.
void TranceGate::setParameter(int32_t index, float value)
{
    DeclaredModule::setParameter(index, value);
    if (index == Pattern) {
        const int32_t slot = std::clamp(s_pattern.toStep(unitValue(getParameter(Pattern))) - 1, 0, kSlots - 1);
        if (m_pattern.exchange(slot, std::memory_order_relaxed) != slot)
            m_changes.fetch_add(1, std::memory_order_relaxed);
    }
}

// A slot block under 2 bytes or without data resets the slot; one shorter than a full slot leaves
// the remaining steps as they were. StepCount and Touched act on the selected slot. Marking a slot
// as user data is what lets getData hand it out under its slot id.
bool TranceGate::setData(int32_t id, const void* data, int32_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (id >= kFirstSlot && id < kFirstSlot + kSlots) {
        const int32_t slot = id - kFirstSlot;
        if (length < 2 || !bytes) {
            resetSlot(slot);
        } else {
            if (bytes[0] < 1 || bytes[0] > 32 || length > kSlotBytes)
                return false;
            for (int32_t i = 0; i < length; ++i)
                m_slot[slot][i].store(bytes[i], std::memory_order_relaxed);
            m_user[slot].store(true, std::memory_order_relaxed);
        }
        m_changes.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    const int32_t current = m_pattern.load(std::memory_order_relaxed);
    switch (id) {
    case StepCount:
        // A count outside 1..32 would divide by zero or read past the slot.
        if (!bytes || length < 1 || bytes[0] < 1 || bytes[0] > 32)
            return false;
        m_slot[current][0].store(bytes[0], std::memory_order_relaxed);
        m_user[current].store(true, std::memory_order_relaxed);
        m_changes.fetch_add(1, std::memory_order_relaxed);
        return true;
    case Touched:
        m_user[current].store(true, std::memory_order_relaxed);
        m_changes.fetch_add(1, std::memory_order_relaxed);
        return true;
    case kTagFactory:
        for (int32_t s = 0; s < kSlots; ++s) {
            const char* text = TranceGatePatterns::kFactory[s].text;
            uint8_t decoded[kSlotBytes];
            // Decoding goes to a local buffer first, so a row with a wrong length, a bad digit or
            // a count outside 1 to 32 leaves the slot's bytes as they were.
            bool good = std::strlen(text) == TranceGatePatterns::kTextLength;
            for (int32_t i = 0; good && i < kSlotBytes; ++i) {
                const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
                good = hi >= 0 && lo >= 0;
                decoded[i] = static_cast<uint8_t>(hi * 16 + lo);
            }
            if (good && decoded[0] >= 1 && decoded[0] <= 32)
                for (int32_t i = 0; i < kSlotBytes; ++i)
                    m_slot[s][i].store(decoded[i], std::memory_order_relaxed);
            m_user[s].store(false, std::memory_order_relaxed);
        }
        // The release store comes after the slot writes and pairs with the acquire loads
        // elsewhere, so a thread that sees the flag also sees the factory bytes.
        m_factory.store(true, std::memory_order_release);
        return true;
    default: return false;
    }
}

// Slot ids answer only with user data and give null for other patterns, while ids from
// FirstFullSlot return the bytes in either case. The answer lives in a member that a later call
// overwrites.
const void* TranceGate::getData(int32_t id, int32_t* length)
{
    int32_t dummy = 0;
    int32_t& n = length ? *length : dummy;
    n = 0;
    if (id >= kFirstSlot && id < kFirstSlot + kSlots) {
        if (!m_user[id - kFirstSlot].load(std::memory_order_relaxed))
            return nullptr;
        slotBytes(id - kFirstSlot, m_answer);
        n = kSlotBytes;
        return m_answer;
    }
    if (id >= FirstFullSlot && id < FirstFullSlot + kSlots) {
        slotBytes(id - FirstFullSlot, m_answer);
        n = kSlotBytes;
        return m_answer;
    }
    switch (id) {
    case CurrentStep: m_answerInt = m_currentStep.load(std::memory_order_relaxed); break;
    case ChangeCounter: m_answerInt = m_changes.load(std::memory_order_relaxed); break;
    case StepCount:
        m_answerInt = m_slot[m_pattern.load(std::memory_order_relaxed)][0].load(std::memory_order_relaxed);
        break;
    default: return nullptr;
    }
    n = 4;
    return &m_answerInt;
}

void TranceGate::transportChanged(uint32_t flags, double offset)
{
    vqDSP::transportChanged(flags, offset);
    if ((flags & 0x40) && getStreamInfo())
        m_groove.setBarLength(getStreamInfo()->getBarLength());
    // Playback started or the position jumped: the step in progress belongs to the old time
    // line (while stopped the host keeps calling process at a standing position), so the next
    // sample starts a step, which finds its index and its boundary from the new position.
    if (flags & (0x4 | 0x8))
        m_phase = 1.0f;
}

void TranceGate::idle()
{
    vqDSP::idle();
    m_groove.idle(getOwner());
}

// Index 0 of the filter arrays belongs to the previous step, 1 to the current one. Both
// state-variable filters share the last input m_x1, so it is cleared with them.
void TranceGate::clearFilters(bool svf, bool phaser)
{
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 2; ++c) {
            if (svf)
                m_svf[k][c] = Svf{};
            if (phaser)
                m_chain[k][c] = Chain{};
        }
    if (svf)
        m_x1[0] = m_x1[1] = 0.0f;
}

bool TranceGate::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    m_random.restart();
    if (getStreamInfo())
        m_groove.setBarLength(getStreamInfo()->getBarLength());
    // With phase and increment at 1 the first sample passes the limit, so process begins with
    // startStep.
    m_ramp = m_phase = m_increment = 1.0f;
    clearFilters(true, true);
    m_baseLog = std::log(6.2831853f * 100.0f / sampleRate);
    m_energy = 1e-8f;
    applyAll();
    // Taken after applyAll has set m_mix, so playback starts at the chosen mix without a glide.
    m_mixRamp = m_mix;
    m_currentStep.store(0, std::memory_order_relaxed);
    m_tailLevel = 0.0f;
    m_current = m_previous = StepSetting{};
    return true;
}

// Begins a step at frame at. The old step's settings, remaining level and filter state are handed
// over before the new ones are written, so its release runs on unbroken beside the new step.
void TranceGate::startStep(int32_t at)
{
    m_previous = m_current;
    m_tailLevel = m_current.level;
    for (int c = 0; c < 2; ++c) {
        m_svf[0][c] = m_svf[1][c];
        m_svf[1][c] = Svf{};
        m_chain[0][c] = m_chain[1][c];
        m_chain[1][c] = Chain{};
    }
    // The input level of the step that ends: its mean power, in natural-log units.
    const float b = m_increment * m_energy;
    // m_increment is about one over the step's sample count, so b is a mean. 9.21034 is -ln
    // 0.0001, which lets d rise from 0 at the threshold without a jump; b = 0.01 gives 4.6.
    const float d = b > 0.0001f ? std::log(b) + 9.21034f : 0.0f;
    m_energy = 1e-8f;

    veskPlugin::vqStreamInfo* info = getStreamInfo();
    const double spq = samplesPerQuarterNote(info, sampleRate);
    double f = info ? at / spq + info->getPosition() - info->getBarStart() : 0.0;
    if (!std::isfinite(f) || std::fabs(f) > 1e9)
        f = 0.0;
    const double r = m_stepsPerQuarter;
    // The tolerance of 0.05 quarters keeps a step that starts early from being counted as the one
    // before: at four steps a quarter, f = 0.24 gives 0.29 * 4 = 1.16, step 1. The cast cuts
    // towards zero, hence the correction for negative times: f = -0.1 gives -0.2, then 0, then -1.
    auto g = static_cast<int64_t>((f + 0.05) * r);
    if (f < 0.0)
        g -= 1;
    const double h = static_cast<double>(g + 1) / r;
    // One over the samples left to the next grid line, so an early or late start does not add up
    // over the steps. Without a groove shift, f = 0.24, the line at 0.5 and 22050 samples a
    // quarter give 1 / 5733.
    double increment = 1.0 / ((m_groove.shiftedTime(h) - f) * spq);
    increment *= (g & 1) ? 1.0 + m_swing : 1.0 - m_swing;
    // A line already reached would give an infinite or negative speed; 0.01 makes a step of about
    // 100 samples instead, after which the position is measured again.
    m_increment = increment > 0.0 && std::isfinite(increment) ? static_cast<float>(increment) : 0.01f;
    m_phase = 0.0f;
    m_ramp = 0.0f;

    const int32_t slot = m_pattern.load(std::memory_order_relaxed);
    const int32_t count = std::clamp<int32_t>(m_slot[slot][0].load(std::memory_order_relaxed), 1, 32);
    // g is negative before the bar start, and the second modulo brings the index back into 0 to
    // count - 1.
    const auto u = static_cast<int32_t>(((g % count) + count) % count);
    m_currentStep.store(u, std::memory_order_relaxed);
    // Five bytes a step follow the count, and 150 stands for 1. The last step's fifth byte is at 1
    // + 5 * 31 + 4 = 160.
    auto byte = [&](int32_t k) {
        return static_cast<float>(m_slot[slot][1 + 5 * u + k].load(std::memory_order_relaxed)) / 150.0f;
    };
    const float hs = byte(0), w = byte(1), as = byte(2), levelByte = byte(3), p = byte(4);
    // A positive bias moves the hold towards 1, a negative one scales it towards 0: 0.5 becomes
    // 0.75 at +0.5 and 0.25 at -0.5. The damping e works the same way.
    m_hold = m_holdBias >= 0.0f ? (1.0f - hs) * m_holdBias + hs : (m_holdBias + 1.0f) * hs;
    const float e = m_resoBias >= 0.0f ? (1.0f - as) * m_resoBias + as : (m_resoBias + 1.0f) * as;
    StepSetting s;
    s.pan = p;
    // The 4 makes up for the pan split, and the last factor lowers the outer positions: byte 75
    // gives 2 at the centre, so 1 a side, and 1.5 on a single side at full pan.
    s.level = levelByte * 4.0f * (1.0f - (p - 0.5f) * (p - 0.5f));
    float lfo;
    // The wave is read once a step and then held: a period of 4 gives -1, 0, 1, 0.
    if (m_lfoPeriod > 0)
        lfo = -std::cos(6.2831853f * static_cast<float>(((g % m_lfoPeriod) + m_lfoPeriod) % m_lfoPeriod)
                        / static_cast<float>(m_lfoPeriod));
    else
        lfo = m_random.bipolar();
    // The cutoff in natural-log units: w = 0.5 alone gives e^3.45, about 31.5, which at 44100 Hz
    // becomes a gain of 0.071, a cutoff near 500 Hz.
    const float k = 6.9f * w + m_cutoff + lfo * m_lfoMod + m_envMod * d;
    // The all-pass coefficient must stay between -1 and 1 for the phaser to be stable: the
    // exponential keeps it from passing 1, and the floor keeps it above -1.
    s.phaserA = std::max(1.0f - std::exp(k + m_baseLog - 1.9f), -0.99f);
    // Feedback is strongest, -0.9, at e = 0 and k = 3.9, and is 0 once k lies more than about 3.16
    // away from 3.9.
    s.feedback = (e - 1.0f) * 0.9f * std::max(0.0f, 1.0f - 0.1f * (k - 3.9f) * (k - 3.9f));
    s.mixWeight = 0.5f - 0.175f * s.feedback;
    // Runs from 1.4 at e = 1 to 0.07 at e = 0, where the filter resonates most.
    float damping = 1.4f - 1.33f * (1.0f - e * e);
    float q = std::exp(k);
    if (q < 1.0f) {
        damping += 1.0f - q;
        q = 1.0f;
    }
    float gain = q * 100.0f / sampleRate;
    // The highest stable gain falls as damping grows. A gain of 1.0 at damping 1.4 exceeds the
    // limit 0.83 by 0.17; damping then moves towards 0.74, to 1.288, which lifts the limit to
    // 0.92, and the gain stops there. The high-pass level is divided by 1.17.
    if (gain > 1.95f - 0.8f * damping) {
        const float x = gain - (1.95f - 0.8f * damping);
        if (m_mode == HighPass)
            s.level /= x + 1.0f;
        damping += std::min(x, 1.0f) * (0.74f - damping);
        gain = std::min(gain, 1.95f - 0.8f * damping);
    }
    // A large damping leaves no room under the stability limit: keep the filter barely open.
    s.g = std::max(gain, 1e-5f);
    s.damping = damping;
    m_current = s;
}

// Advances one state-variable filter by a sample. It is fed the sum of this and the last input, so
// a steady signal leaves the low-pass at twice its size, which the 0.5 in process undoes. hp has
// to come from the old band and low, and low from the new band.
float TranceGate::svfOut(Svf& f, const StepSetting& s, float x, float x1, int32_t mode) const
{
    const float hp = x1 - s.damping * f.band - f.low;
    f.band += s.g * (x + hp + 1e-8f);
    f.low += s.g * f.band;
    if (mode == LowPass)
        return f.low;
    if (mode == BandPass)
        return f.band;
    return x + hp; // one high-pass form for both channels
}

// Six first-order all-pass stages in series, with the last output s[6] fed back a sample later.
// s[k - 1] holds a stage's last input and s[k], not yet overwritten, its last output, so the loop
// must run upward. Mixing the result with the input makes the notches.
float TranceGate::chainOut(Chain& c, const StepSetting& s, float x)
{
    float w = x - s.feedback * c.s[6];
    for (int k = 1; k <= 6; ++k) {
        const float next = s.phaserA * (c.s[k] - w) + c.s[k - 1];
        c.s[k - 1] = w;
        w = next;
    }
    c.s[6] = w;
    return x + s.mixWeight * (w - x);
}

void TranceGate::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1])
        return;
    // A silent block still runs the loop below, so phase, levels and the step index move on with
    // the song, but the outputs are not written and the filters are cleared.
    const bool silent = tailHasEnded(flags, frames);
    if (!silent)
        *flags &= ~ProcessFlag::OutputSilent;
    const int32_t mode = silent ? Off : m_mode;
    if (silent) {
        m_mixRamp = m_mix;
        clearFilters(true, true);
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const float rel = m_release, ramp = rampStep;
    for (int32_t n = 0; n < frames; ++n) {
        // The ramp climbs m_attackFactor times faster than the phase, so the gate is open after
        // one over that factor of the step, about a 48th at Attack 0.25.
        m_ramp += m_increment * m_attackFactor;
        m_phase += m_increment;
        float opening;
        if (m_phase > 1.0f) {
            startStep(n);
            opening = 0.0f;
        } else {
            opening = std::min(m_ramp, 1.0f);
        }
        const float L = inL[n], R = inR[n];
        m_energy += (L * L + 1e-8f) + (R * R + 1e-8f);
        m_tailLevel = m_tailLevel * rel + 1e-8f;
        // On top of the release, a straight line takes the old step's tail to 0 at the end of the
        // phase, so it is gone before the next startStep replaces it.
        const float tail = m_tailLevel * (1.0f - m_phase);
        // Past the hold point the level itself decays, and startStep passes on what is left as the
        // tail.
        if (m_phase > m_hold)
            m_current.level = m_current.level * rel + 1e-8f;
        const float dm = m_mix - m_mixRamp;
        m_mixRamp = std::fabs(dm) < 1e-6f ? m_mix : m_mixRamp + dm * ramp;
        if (silent)
            continue;
        const float pp = m_previous.pan, p = m_current.pan;
        const float open = opening * m_current.level;
        if (mode == Off) {
            const float gl = open * (1.0f - p) + tail * (1.0f - pp);
            const float gr = open * p + tail * pp;
            // The mix scales the distance from unity gain: 0 leaves the input as it is, 1 applies
            // the gate in full.
            outL[n] = L * (1.0f + m_mixRamp * (gl - 1.0f));
            outR[n] = R * (1.0f + m_mixRamp * (gr - 1.0f));
        } else if (mode == Phaser) {
            const float x[2] = {L + 1e-8f, R + 1e-8f};
            float y[2];
            for (int c = 0; c < 2; ++c) {
                const float prev = tail * (c ? pp : 1.0f - pp) * chainOut(m_chain[0][c], m_previous, x[c]);
                const float cur = open * (c ? p : 1.0f - p) * chainOut(m_chain[1][c], m_current, x[c]);
                y[c] = x[c] + m_mixRamp * (prev + cur - x[c]);
            }
            outL[n] = y[0];
            outR[n] = y[1];
        } else {
            const float x[2] = {L, R};
            float y[2];
            for (int c = 0; c < 2; ++c) {
                const float prev = tail * (c ? pp : 1.0f - pp) * svfOut(m_svf[0][c], m_previous, x[c], m_x1[c], mode);
                const float cur = open * (c ? p : 1.0f - p) * svfOut(m_svf[1][c], m_current, x[c], m_x1[c], mode);
                y[c] = x[c] + m_mixRamp * (0.5f * (prev + cur) - x[c]);
                // Stored after both filter calls, since each of them needs the input of the sample
                // before.
                m_x1[c] = x[c];
            }
            outL[n] = y[0];
            outR[n] = y[1];
        }
    }
    // Clears the filters that this mode did not use, so a later change of mode starts them from
    // zero instead of from old sound.
    if (mode == Off)
        clearFilters(true, true);
    else if (mode == Phaser)
        clearFilters(true, false);
    else
        clearFilters(false, true);
}

} // namespace Vesk::Z6
