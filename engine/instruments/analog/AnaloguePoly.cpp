#include "engine/instruments/analog/AnaloguePoly.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/instruments/analog/AnaloguePolyVoice.h"
#include "engine/instruments/analog/AnalogueRandomizer.h"
#include "engine/core/modules/EngineEvents.h"
#include "framework/FourCC.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace Vesk::Z6 {

namespace {

// The oscillators' shape: the zero label (triangle or noise), saw, square, pulse.
class vqParameterTypeFerruleWave : public vqParameterTypeFloat {
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
    void formatValue(char* text, float x) const override
    {
        const int a = static_cast<int>(300.0f * x + 0.5f);
        const char* zero = format ? format : "";
        if (a <= 0)
            std::snprintf(text, TextCapacity, "%s", zero);
        else if (a == 100)
            std::snprintf(text, TextCapacity, "Saw");
        else if (a == 200)
            std::snprintf(text, TextCapacity, "Square");
        else if (a >= 300)
            std::snprintf(text, TextCapacity, "1%% Pulse");
        else {
            const int s = a / 100, b = a % 100;
            if (s == 0)
                b > 50 ? std::snprintf(text, TextCapacity, "%d%% Saw", b)
                       : std::snprintf(text, TextCapacity, "%d%% %s", 100 - b, zero);
            else if (s == 1)
                b > 50 ? std::snprintf(text, TextCapacity, "%d%% Sqr", b)
                       : std::snprintf(text, TextCapacity, "%d%% Saw", 100 - b);
            else
                std::snprintf(text, TextCapacity, "%d%% Pulse", 50 - b / 2);
        }
    }
};

// Seconds from 0.001 through 0.316 (the middle) to 100 on a warped exponential curve.
class vqParameterTypeWarpedExp : public vqParameterTypeExp {
public:
    using vqParameterTypeExp::vqParameterTypeExp;
    float toDisplayValue(float x) const override
    {
        const float g = 2.0f * x - 1.0f;
        return minimum * std::exp((std::fabs(g) * g + 1.0f) * 0.5f * logRange);
    }
    void formatValue(char* text, float x) const override
    {
        const float seconds = toDisplayValue(x);
        if (seconds < 1.0f)
            std::snprintf(text, TextCapacity, "%.1f", seconds * 1000.0f);
        else
            std::snprintf(text, TextCapacity, "%.2f", seconds);
    }
    void formatUnit(char* text, float x) const override
    {
        std::snprintf(text, TextCapacity, "%s", toDisplayValue(x) < 1.0f ? "ms" : "s");
    }
    float parseText(const char* text, float current) const override
    {
        const float a = readTypedNumber(text, current);
        if (a == current)
            return settleTypedText(text, a);
        const float g = 2.0f * a - 1.0f;
        return settleTypedText(text, 0.5f + 0.5f * (g < 0.0f ? -1.0f : 1.0f) * std::sqrt(std::fabs(g)));
    }
};

const vqParameterTypeInt s_polyphony("%d", "voices", 1, 7, 1);
const vqParameterTypeSquared s_doublingDetune("%.2f", "Semi", 0.0f, 1.0f);
const vqParameterTypeExp s_glide(nullptr, "s", 0.01f, 2.0f);
const vqParameterTypeString s_range1("Wide|32'|16'|8'|4'|2'");
const vqParameterTypeString s_range2("Lo|32'|16'|8'|4'|2'");
const vqParameterTypeBiSquared s_fine("%.3f", "semi", -12.0f, 12.0f);
const vqParameterTypeFloat s_wideFine("%.2f", "semi", -70.0f, 70.0f);
const vqParameterTypeSquared s_lowFine("%.2f", "Hz", 0.01f, 20.0f);
const vqParameterTypeFerruleWave s_shape1("Tri", nullptr, 0.0f, 300.0f);
const vqParameterTypeFerruleWave s_shape2("Noise", nullptr, 0.0f, 300.0f);
const vqParameterTypeString s_quad("Single|Quad");
const vqParameterTypeInt s_phase("%d", "deg", 0, 360, 12);
const vqParameterTypeFloat s_slope("%.0f", "dB/oct", 0.0f, 24.0f);
const vqParameterTypeWarpedExp s_time(nullptr, "s", 0.001f, 100.0f);
const vqParameterTypeString s_env3Destination(
    "Off|Pitch|Osc 2 Pitch|LFO 1 Rate|LFO 2 Rate|Osc1 Quad Det.|Osc 1 Shape|Osc 2 Shape|Osc 1 Vol|Osc 2 Vol|Ring Vol");
const vqParameterTypeString s_lfo1Destination("Off|Pitch|Filter|Level|Pan");
const vqParameterTypeString s_mod1Source("Env 1|Env 2|Osc 1|Osc 2");
const vqParameterTypeString s_modDestination("Pitch|Osc 1 Shape|Osc 2 Shape|Osc 1 Pitch|Osc 2 Pitch|LPF|Quad Detune");
const vqParameterTypeString s_lfoMode("Free|Sync|Drift");
const vqParameterTypeString
    s_rates("8/4|6/4|5/4|4/4|7/8|3/4|5/8|2/4|1/4D|1/2T|1/4|1/8D|1/4T|1/8|1/16D|1/8T|1/16|1/32D|1/16T|1/32");
const vqParameterTypeSquared s_rateHz("%.2f", "Hz", 0.01f, 20.0f);
const vqParameterTypedB s_level("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);

const vqParameterTypeBiPercent& bi = EffectTypes::biPercent;
const vqParameterTypePercent& pc = s_percent;

const vqParameterInfo kParameters[AnaloguePoly::kParameterCount] = {
    {0, "EASY_COMPLEXITY", 0, 0.5f, "Complexity", &bi, nullptr, 0, nullptr},
    {1, "EASY_TONE", 0, 0.5f, "Tone", &bi, nullptr, 0, nullptr},
    {2, "EASY_PUNCH", 0, 0.5f, "Punch", &bi, nullptr, 0, nullptr},
    {3, "EASY_LENGTH", 0, 0.5f, "Length", &bi, nullptr, 0, nullptr},
    {4, "EASY_FAT", 0, 0.5f, "Fatness", &bi, nullptr, 0, nullptr},
    {5, "EASY_CONTOUR", 0, 0.5f, "Contour", &bi, nullptr, 0, nullptr},
    {6, "EASY_MOD", 0, 0.5f, "Modulation", &bi, nullptr, 0, nullptr},
    {7, "EASY_EMPH", 0, 0.5f, "Emphasis", &bi, nullptr, 0, nullptr},
    {8, "Polyphony", 0, 1.0f, "Polyphony", &s_polyphony, nullptr, 3, nullptr},
    {9, "Doubling", 0, 1.0f, "Doubling", &EffectTypes::onOff, nullptr, 3, nullptr},
    {10, "DoublingDetune", 0, 0.4f, "Doubling Detune", &s_doublingDetune, nullptr, 0, nullptr},
    {11, "GlideTime", 0, 0.1f, "Glide Time", &s_glide, nullptr, 0, nullptr},
    {12, "Osc1Range", 0, 0.6f, "Osc 1 Range", &s_range1, nullptr, 2, nullptr},
    {13, "Osc1Fine", 0, 0.5f, "Osc 1 Fine", &s_fine, nullptr, 0, nullptr},
    {14, "Osc1Shape", 0, 0.334f, "Osc 1 Shape", &s_shape1, nullptr, 0, nullptr},
    {15, "Osc1EnvShape", 0, 0.5f, "Osc 1 Env Shape", &bi, nullptr, 0, nullptr},
    {16, "Osc1Quad", 0, 0.0f, "Osc 1 Quad", &s_quad, nullptr, 3, nullptr},
    {17, "Osc1QuadDetune", 0, 0.25f, "Osc 1 Quad Detune", &pc, nullptr, 0, nullptr},
    {18, "Osc2Range", 0, 0.6f, "Osc 2 Range", &s_range2, nullptr, 2, nullptr},
    {19, "Osc2Fine", 0, 0.5f, "Osc 2 Fine", &s_fine, nullptr, 0, nullptr},
    {20, "Osc2Shape", 0, 0.334f, "Osc 2 Shape", &s_shape2, nullptr, 0, nullptr},
    {21, "Osc2EnvShape", 0, 0.5f, "Osc 2 Env Shape", &bi, nullptr, 0, nullptr},
    {22, "Osc2Quad", 0, 0.0f, "Osc 2 Quad", &s_quad, nullptr, 3, nullptr},
    {23, "Osc2QuadDetune", 0, 0.125f, "Osc 2 Quad Detune", &pc, nullptr, 0, nullptr},
    {24, "Osc2Sync", 0, 0.0f, "Osc 2 Sync", &EffectTypes::onOff, nullptr, 3, nullptr},
    {25, "Osc2Phase", 0, 0.0f, "Osc 2 Phase", &s_phase, nullptr, 0, nullptr},
    {26, "MixOsc1", 0, 1.0f, "Osc 1 Mix", &pc, nullptr, 0, nullptr},
    {27, "MixOsc2", 0, 1.0f, "Osc 2 Mix", &pc, nullptr, 0, nullptr},
    {28, "MixRing", 0, 0.0f, "Ring Mod Mix", &pc, nullptr, 0, nullptr},
    {29, "MixDrive", 0, 0.0f, "Mixer Drive", &pc, nullptr, 0, nullptr},
    {30, "LpfCutoff", 0, 1.0f, "LPF Cutoff", &pc, nullptr, 0, nullptr},
    {31, "LpfReso", 0, 0.0f, "LPF Reso", &pc, nullptr, 0, nullptr},
    {32, "LpfSlope", 0, 1.0f, "LPF Slope", &s_slope, nullptr, 0, nullptr},
    {33, "LpfDrive", 0, 0.0f, "LPF Saturation", &pc, nullptr, 0, nullptr},
    {34, "LpfEnv", 0, 0.5f, "LPF Env", &bi, nullptr, 0, nullptr},
    {35, "LpfKey", 0, 1.0f, "LPF Keytrack", &pc, nullptr, 0, nullptr},
    {36, "Env1Att", 0, 0.0f, "Env 1 Attack", &s_time, nullptr, 0, nullptr},
    {37, "Env1Dec", 0, 0.5f, "Env 1 Decay", &s_time, nullptr, 0, nullptr},
    {38, "Env1Sus", 0, 0.0f, "Env 1 Sustain", &pc, nullptr, 0, nullptr},
    {39, "Env1Rel", 0, 0.25f, "Env 1 Release", &s_time, nullptr, 0, nullptr},
    {40, "Env2Att", 0, 0.0f, "Env 2 Attack", &s_time, nullptr, 0, nullptr},
    {41, "Env2Dec", 0, 0.5f, "Env 2 Decay", &s_time, nullptr, 0, nullptr},
    {42, "Env2Sus", 0, 1.0f, "Env 2 Sustain", &pc, nullptr, 0, nullptr},
    {43, "Env2Rel", 0, 0.0f, "Env 2 Release", &s_time, nullptr, 0, nullptr},
    {44, "Env3StartLevel", 0, 0.5f, "Env 3 Start Level", &bi, nullptr, 0, nullptr},
    {45, "Env3AttackTime", 0, 0.0f, "Env 3 Start Time", &pc, nullptr, 0, nullptr},
    {46, "Env3Slope1", 0, 0.5f, "Env 3 Slope 1", &bi, nullptr, 0, nullptr},
    {47, "Env3Slope2", 0, 0.5f, "Env 3 Slope 2", &bi, nullptr, 0, nullptr},
    {48, "Env3Dest", 0, 0.0f, "Env 3 Destination", &s_env3Destination, nullptr, 2, nullptr},
    {49, "LFO1Dest", 0, 0.333f, "LFO 1 Dest", &s_lfo1Destination, nullptr, 2, nullptr},
    {50, "LFO1Depth", 0, 0.0f, "LFO 1 Depth", &pc, nullptr, 0, nullptr},
    {51, "Mod1Source", 0, 0.0f, "Mod 1 Source", &s_mod1Source, nullptr, 2, nullptr},
    {52, "Mod1Depth", 0, 0.5f, "Mod 1 Depth", &bi, nullptr, 0, nullptr},
    {53, "Mod1Dest", 0, 0.0f, "Mod 1 Dest", &s_modDestination, nullptr, 2, nullptr},
    {54, "Mod2Depth", 0, 0.0f, "LFO 2 Depth", &pc, nullptr, 0, nullptr},
    {55, "Mod2Dest", 0, 1.0f, "LFO 2 Dest", &s_modDestination, nullptr, 2, nullptr},
    {56, "LFO1DepthFade", 0, 0.5f, "LFO 1 Depth Fade", &bi, nullptr, 0, nullptr},
    {57, "LFO2DepthFade", 0, 0.5f, "LFO 2 Depth Fade", &bi, nullptr, 0, nullptr},
    {58, "ModLfoMode", 0, 0.0f, "LFO 1 Mode", &s_lfoMode, nullptr, 0, nullptr},
    {59, "ModLfo2Mode", 0, 0.0f, "LFO 2 Mode", &s_lfoMode, nullptr, 0, nullptr},
    {60, "ModLfoRate", 0, 0.524f, "LFO 1 Rate", &s_rates, nullptr, 0, nullptr},
    {61, "ModLfo2Rate", 0, 0.524f, "LFO  2 Rate", &s_rates, nullptr, 0, nullptr},
    {62, "AmpShape", 0, 0.0f, "Amp Shape", &pc, nullptr, 0, nullptr},
    {63, "AmpLevel", 0, 0.5f, "Amp Level", &s_level, nullptr, 0, nullptr},
    {64, "Width", 0, 0.7f, "Stereo Width", &pc, nullptr, 0, nullptr},
    {65, "Velo2Amp", 0, 0.0f, "Velo 2 Amp", &pc, nullptr, 0, nullptr},
    {66, "Velo2Hpf", 0, 0.0f, "Velo 2 HPF", &pc, nullptr, 0, nullptr},
    {67, "Velo2Lpf", 0, 0.0f, "Velo 2 LPF", &pc, nullptr, 3, nullptr},
};

const int32_t kDisplayInfo[5] = {2, 2, 1, 1, 6};
constexpr double kBeats[20] = {8, 6,    5,         4,   3.5,   3,         2.5,  2,      1.5,       4.0 / 3.0,
                               1, 0.75, 2.0 / 3.0, 0.5, 0.375, 1.0 / 3.0, 0.25, 0.1875, 1.0 / 6.0, 0.125};
constexpr float kLn2 = 0.69314718f;

// exp(i x 0.001 - 20) for i = 0..39999, filled once per process.
float s_expTable[40001];
std::once_flag s_expTableFilled;

float g(float y) { return 2.0f * y - 1.0f; }
float q(float y) { return std::fabs(g(y)) * g(y); }
float timeCoefficient(float y) { return 1.0f - std::exp(-2.2675737e-5f * std::exp(5.7564626f - 5.7564626f * q(y))); }

// The modulation scale of a destination (1 Pitch .. 7 Quad Detune).
float destinationScale(int32_t d)
{
    switch (d) {
    case 1:
    case 4:
    case 5: return 6.9077554f;
    case 2: return 3.0f;
    case 6: return 13.815511f;
    default: return 1.0f;
    }
}

} // namespace

struct AnaloguePoly::Record : Z6Voice {
    AnaloguePolyVoice* voice = nullptr;
    int32_t slot = -1;
};

AnaloguePoly::AnaloguePoly(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : VoiceInstrument(parent, streamInfo)
{
    std::call_once(s_expTableFilled, [] {
        for (int i = 0; i < 40001; ++i)
            s_expTable[i] = std::exp(static_cast<float>(i) * 0.001f - 20.0f);
    });
    setupParameters(kParameters, kParameterCount, kParameterCount);
    // After the table: the randomizer's history sizes its snapshots by the parameter count.
    m_randomizer = std::make_unique<AnalogueRandomizer>(this);
    prepare(streamInfo);
}

AnaloguePoly::~AnaloguePoly() { releaseAllVoices(); }

vqDSP* AnaloguePoly::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new AnaloguePoly(parent, streamInfo);
}

float AnaloguePoly::expTableLookup(float x)
{
    const float position = std::clamp(1000.0f * x + 20000.0f, 0.0f, 39999.0f);
    const auto i = static_cast<int32_t>(position);
    const float f = position - static_cast<float>(i);
    return s_expTable[i] + (s_expTable[i + 1] - s_expTable[i]) * f;
}

float AnaloguePoly::parabolicSine(float x)
{
    float w = std::fmod(x, 2.0f);
    if (w < 0.0f)
        w += 2.0f;
    return 4.0f * (1.0f - std::fabs(w - 1.0f)) * (w - 1.0f);
}

float AnaloguePoly::applyEasyMacro(float v, float m, int32_t kind, float s)
{
    switch (kind) {
    case 0:
    case 1:
        if (kind == 1 && v < 0.001f)
            return v;
        return m >= 0.5f ? v + 2.0f * s * (m - 0.5f) * (1.0f - v) : v - 2.0f * s * v * (0.5f - m);
    case 4:
    case 5:
        if (kind == 5 && v > 0.49f && v < 0.51f)
            return v;
        if (m < 0.5f) {
            const float d = m - 0.5f;
            return kind == 5 ? v + d * (2.0f * v - 1.0f) : v + s * d * (2.0f * v - 1.0f);
        }
        return v >= 0.5f ? v + 2.0f * s * (m - 0.5f) * (1.0f - v) : v - 2.0f * s * (m - 0.5f) * v;
    case 6:
        if (v < 0.4f || v > 0.6f)
            return v;
        return v + 2.0f * s * (m - 0.5f) * (v - 0.5f);
    default: return v;
    }
}

void AnaloguePoly::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    vqDSP::setParameter(index, value);
    m_pending.mark(index);
    if (m_randomizer)
        m_randomizer->clearStarted();
}

void AnaloguePoly::takePending()
{
    m_pending.take([this](int32_t i) { derive(i); });
}

float AnaloguePoly::effectiveOf(int32_t index) const { return m_effective[index].load(std::memory_order_relaxed); }

void AnaloguePoly::setEffective(int32_t index, float y) { m_effective[index].store(y, std::memory_order_relaxed); }

void AnaloguePoly::applyRate(int32_t lfo)
{
    AnalogueValues& v = m_values;
    const int32_t index = lfo == 0 ? ModLfoRate : ModLfo2Rate;
    const float x = unitValue(getParameter(index));
    AnalogueLfoClock& clock = m_clock[lfo];
    v.lfoRate[lfo] = x;
    if (!v.lfoSynced[lfo]) {
        clock.beatLength = 1.0;
        clock.increment = (2.0 * 19.99 * x * x + 0.02) / v.sampleRate;
    } else {
        const int32_t i = std::min(static_cast<int32_t>(19.0f * x + 0.5f), 19);
        clock.beatLength = kBeats[i];
        clock.increment = v.tempoFactor / clock.beatLength * 0.001;
    }
    const float f = 1.0f - (x >= 0.6f ? 0.69f + 0.775f * (x - 0.6f) : 1.15f * x);
    clock.segmentLength = static_cast<int32_t>(v.sampleRate * 0.011337869f * f * f * f + 20.0f);
    v.driftLength[lfo] = clock.segmentLength;
    clock.countdown = 1;
}

void AnaloguePoly::derive(int32_t index)
{
    AnalogueValues& v = m_values;
    const float x = unitValue(getParameter(index));
    const float old = m_lastDerived[index];
    m_lastDerived[index] = x;
    v.raw[index] = x;
    setEffective(index, x);
    auto A = [](float value, float macro, int32_t kind, float s) { return applyEasyMacro(value, macro, kind, s); };
    auto raw = [this](int32_t i) { return unitValue(getParameter(i)); };
    const float* E = m_macro;
    static constexpr int32_t kDependents[8][6] = {
        {17, 23, 13, 19, 27, 28}, {30, -1, -1, -1, -1, -1}, {36, 40, -1, -1, -1, -1}, {37, 41, 39, 43, 42, -1},
        {29, 33, 62, -1, -1, -1}, {34, 30, -1, -1, -1, -1}, {52, 54, 46, 47, 44, 50}, {31, 26, 27, -1, -1, -1}};
    switch (index) {
    case Complexity:
    case Tone:
    case Punch:
    case Length:
    case Fatness:
    case Contour:
    case Modulation:
    case Emphasis:
        m_macro[index] = x;
        for (int32_t d : kDependents[index])
            if (d >= 0)
                derive(d);
        break;
    case Polyphony: {
        const int32_t n = s_polyphony.toStep(x);
        if (n != m_polyphony)
            m_releaseAll = true;
        m_polyphony = n;
        setVoiceLimit(n);
        break;
    }
    case Doubling: v.doubling = x > 0.5f; break;
    case DoublingDetune:
        v.doublingDetune = 0.1f * x * x;
        v.doublingRatio = std::pow(1.0594630943592953f, -0.2f * x);
        break;
    case GlideTime: v.glide = timeCoefficient(x); break;
    case Osc1Range: {
        const int32_t n = std::min(static_cast<int32_t>(5.0f * x + 0.5f), 5);
        v.wide1 = n == 0;
        v.octaveBase1 = n == 0 ? 0.0f : static_cast<float>(n - 3) * kLn2 + v.logMiddleC;
        derive(Osc1Fine);
        break;
    }
    case Osc1Fine: {
        const float y = A(x, E[0], 6, 1.0f);
        setEffective(index, y);
        v.pitch1 = v.wide1 ? 4.043359f * g(y) + v.logMiddleC : kLn2 * q(y) + v.octaveBase1;
        break;
    }
    case Osc1Shape: v.shape1 = 2.99f * x - 0.9986f; break;
    case Osc2Shape: v.shape2 = 2.99f * x - 0.9986f; break;
    case Osc1EnvShape: v.envShape1 = 3.0f * q(x); break;
    case Osc2EnvShape: v.envShape2 = 3.0f * q(x); break;
    case Osc1Quad: v.quad1 = x > 0.8f; break;
    case Osc2Quad: v.quad2 = x > 0.8f; break;
    case Osc2Sync: v.sync = x > 0.8f; break;
    case Osc1QuadDetune: {
        const float y = A(x, E[0], 4, 1.0f);
        setEffective(index, y);
        v.quadDetune1 = y;
        break;
    }
    case Osc2Range: {
        const int32_t n = std::min(static_cast<int32_t>(5.0f * x + 0.5f), 5);
        v.low2 = n == 0;
        v.octaveBase2 = n == 0 ? 0.0f : (static_cast<float>(n) - 3.00123f) * kLn2 + v.logMiddleC;
        derive(Osc2Fine);
        break;
    }
    case Osc2Fine: {
        const float y = A(x, E[0], 6, 1.0f);
        setEffective(index, y);
        v.pitch2 = v.low2 ? std::log(0.9995f * y * y + 0.0005f) + v.log20 : kLn2 * q(y) + v.octaveBase2;
        break;
    }
    case Osc2QuadDetune: {
        const float y = A(x, E[0], 4, 1.0f);
        setEffective(index, y);
        v.quadDetune2 = 32.0f * y * y + 0.5f;
        break;
    }
    case Osc2Phase: v.phase2 = x; break;
    case MixOsc1: {
        const float y = A(x, 1.0f - std::max(E[7], 0.5f), 0, 0.3f);
        setEffective(index, y);
        v.gain1 = y * y + 1e-8f;
        if (x != old)
            derive(Complexity);
        break;
    }
    case MixOsc2: {
        float value = x;
        if (raw(MixOsc1) > 0.1f)
            value = A(value, E[0], 1, 1.0f);
        const float y = A(value, 1.0f - std::max(E[7], 0.5f), 0, 0.3f);
        setEffective(index, y);
        v.gain2 = y * y + 1e-8f;
        if (x != old)
            derive(Complexity);
        break;
    }
    case MixRing: {
        const float y = raw(MixOsc1) + raw(MixOsc2) > 0.2f ? A(x, E[0], 1, 1.0f) : x;
        setEffective(index, y);
        v.ringGain = 2.0f * y * y;
        break;
    }
    case MixDrive: {
        const float y = A(x, E[4], 0, 1.0f);
        setEffective(index, y);
        v.driveGain = 4.0f * y * y;
        v.driveOffset = y > 0.5f ? 0.8f * (y - 0.5f) : 0.0f;
        break;
    }
    case LpfCutoff: {
        const float y = std::clamp(A(x, E[1], 0, 1.0f) - raw(Env1Sus) * v.contourOffset, 0.0f, 1.0f);
        setEffective(index, y);
        v.cutoff = 7.6009026f * y + v.log10 + 1.837877f;
        break;
    }
    case LpfReso: {
        const float y = A(x, E[7], 0, 1.0f);
        setEffective(index, y);
        v.damping = (1.0f - y) * (1.0f - y);
        break;
    }
    case LpfSlope: v.slope = 3.999999f * x; break;
    case LpfDrive: {
        const float y = A(x, E[4], 0, 1.0f);
        setEffective(index, y);
        v.saturationA = 5.0f * y + 1.021f;
        v.saturationB = 0.31830987f * y + 0.63661975f;
        v.saturationC = y > 0.5f ? 32.0f * (y - 0.5f) * (y - 0.5f) : 0.0f;
        break;
    }
    case LpfEnv: {
        const float y = A(x, E[5], 5, 1.0f);
        setEffective(index, y);
        v.contourOffset = y - x;
        v.envelopeAmount = 6.9077554f * q(y);
        if (x != old)
            derive(LpfCutoff);
        break;
    }
    case LpfKey: v.keyTracking = x; break;
    case Env1Att:
    case Env2Att: {
        const float y = A(x, E[2], 0, 0.75f);
        setEffective(index, y);
        v.attack[index == Env1Att ? 0 : 1] = 0.5f * timeCoefficient(y);
        break;
    }
    case Env1Dec:
    case Env2Dec: {
        const float y = A(x, E[3], 0, 0.5f);
        setEffective(index, y);
        v.decay[index == Env1Dec ? 0 : 1] = timeCoefficient(y);
        break;
    }
    case Env1Rel:
    case Env2Rel: {
        const float y = A(x, E[3], 0, 0.75f);
        setEffective(index, y);
        v.release[index == Env1Rel ? 0 : 1] = timeCoefficient(y);
        break;
    }
    case Env1Sus:
        v.sustain[0] = x * x + 1e-8f;
        if (x != old)
            derive(LpfCutoff);
        break;
    case Env2Sus: {
        const float y = E[3] < 0.5f ? A(x, E[3], 0, 1.0f) : x;
        setEffective(index, y);
        v.sustain[1] = y * y + 1e-8f;
        break;
    }
    case Env3StartLevel: {
        const float y = A(x, E[6], 5, 1.0f);
        setEffective(index, y);
        v.env3Start = 2.0f * y - 1.0f;
        break;
    }
    case Env3AttackTime: v.env3StartTime = 5000.0f * x * x; break;
    case Env3Slope1:
    case Env3Slope2: {
        const int32_t s = index == Env3Slope1 ? 0 : 1;
        const float y = A(x, E[6], 5, 0.2f);
        setEffective(index, y);
        const float h = 2.0f * std::fabs(y - 0.5f);
        v.slopeRate[s] = (s == 0 ? 30000.0f : 10000.0f) * (1.0f - h) * (1.0f - h) + (s == 0 ? 100.0f : 20.0f);
        v.slopeFalls[s] = y < 0.5f;
        break;
    }
    case Env3Dest: v.env3Destination = s_env3Destination.toStep(x); break;
    case LFO1Dest: {
        const int32_t n = std::min(static_cast<int32_t>(4.0f * x + 0.5f), 4);
        static constexpr float kScale[5] = {0.0f, 0.6931472f, 6.9077554f, 1.0f, 1.0f};
        static constexpr int32_t kRouting[5] = {0, 1, 6, 8, 9};
        v.lfo1Scale = kScale[n];
        v.lfo1Routing = kRouting[n];
        break;
    }
    case LFO1Depth: {
        const float y = A(x, E[6], 0, 1.0f);
        setEffective(index, y);
        v.lfo1Depth = y * y + 1e-8f;
        break;
    }
    case Mod1Source: v.mod1Source = s_mod1Source.toStep(x) + 1; break;
    case Mod1Depth: {
        const float y = A(x, E[6], 5, 0.5f);
        setEffective(index, y);
        v.mod1Amount = q(y) * destinationScale(v.mod1Destination);
        break;
    }
    case Mod1Dest:
        v.mod1Destination = s_modDestination.toStep(x) + 1;
        derive(Mod1Depth);
        break;
    case Mod2Depth: {
        const float y = A(x, E[6], 0, 1.0f);
        setEffective(index, y);
        v.mod2Amount = q((y + 1.0f) / 2.0f) * destinationScale(v.mod2Destination);
        break;
    }
    case Mod2Dest:
        v.mod2Destination = s_modDestination.toStep(x) + 1;
        derive(Mod2Depth);
        break;
    case LFO1DepthFade: v.depthFade[0] = x; break;
    case LFO2DepthFade: v.depthFade[1] = x; break;
    case ModLfoMode:
    case ModLfo2Mode: {
        const int32_t l = index == ModLfoMode ? 0 : 1;
        v.lfoDrift[l] = x > 0.8f;
        v.lfoSynced[l] = x > 0.1f;
        applyRate(l);
        break;
    }
    case ModLfoRate: applyRate(0); break;
    case ModLfo2Rate: applyRate(1); break;
    case AmpShape: {
        const float e4 = E[4] > 0.8f ? 0.5f + 2.5f * (E[4] - 0.8f) : std::min(E[4], 0.5f);
        const float y = A(x, e4, 0, 0.5f);
        setEffective(index, y);
        v.ampShape = y;
        break;
    }
    case AmpLevel: v.outputGain = x * x; break;
    case Width: v.width = x; break;
    case Velo2Amp: v.velocityToAmp = x; break;
    case Velo2Lpf: v.velocityToFilter = x; break;
    default: break; // Velo2Hpf: stored only
    }
}

bool AnaloguePoly::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    // The held keys go with the voices, as all notes off takes them.
    releaseAllVoices();
    m_notes.count = 0;
    takeStream(info);
    AnalogueValues& v = m_values;
    const float r = m_sampleRate;
    v.sampleRate = r;
    v.reciprocalRate = 1.0f / r;
    v.logMiddleC = std::log(261.62558f / r);
    v.log20 = std::log(20.0f / r);
    v.log10 = std::log(10.0f / r);
    v.fastRelease = std::exp(-400.0f / r);
    m_reciprocalBlock = std::min(1.0f / static_cast<float>(m_maxBlock), 10.0f / r);
    // Voice storage: a doubling line for the longest delay at this rate.
    const auto line = static_cast<int32_t>(std::ceil(r * 0.09070295f * 2.0f)) + 8;
    m_storage.clear();
    for (int32_t i = 0; i < kVoiceStorage; ++i)
        m_storage.push_back(std::make_unique<AnaloguePolyVoice>(line));
    m_storageUsed.assign(kVoiceStorage, 0);
    for (AnalogueLfoClock& c : m_clock)
        c = AnalogueLfoClock();
    m_meter = 0.0f;
    m_meterShown.store(0.0f);
    m_pending.clear();
    for (int32_t i = 0; i < kParameterCount; ++i)
        m_lastDerived[i] = -1.0f;
    for (int32_t i = 0; i < kParameterCount; ++i)
        derive(i);
    m_releaseAll = false;
    return true;
}

const vqParameterInfo* AnaloguePoly::getParameterInfo(int32_t index)
{
    if (index < 0 || index >= kParameterCount)
        return VoiceInstrument::getParameterInfo(index);
    // This instance's own copies of the four records whose type follows its state.
    const int32_t copy = index == Osc1Fine ? 0 : (index == Osc2Fine ? 1 : (index == ModLfoRate ? 2 : 3));
    vqParameterInfo& record = m_records[copy];
    switch (index) {
    case Osc1Fine:
        record = kParameters[index];
        record.type = s_range1.toStep(unitValue(getParameter(Osc1Range))) == 0
                          ? static_cast<const vqParameterType*>(&s_wideFine)
                          : &s_fine;
        return &record;
    case Osc2Fine:
        record = kParameters[index];
        record.type = s_range2.toStep(unitValue(getParameter(Osc2Range))) == 0
                          ? static_cast<const vqParameterType*>(&s_lowFine)
                          : &s_fine;
        return &record;
    case ModLfoRate:
    case ModLfo2Rate: {
        record = kParameters[index];
        const float mode = getParameter(index == ModLfoRate ? ModLfoMode : ModLfo2Mode);
        record.type = mode > 0.2f && mode < 0.8f ? static_cast<const vqParameterType*>(&s_rates) : &s_rateHz;
        return &record;
    }
    default: return VoiceInstrument::getParameterInfo(index);
    }
}

const void* AnaloguePoly::getData(int32_t id, int32_t* length)
{
    int32_t unused = 0;
    if (!length)
        length = &unused;
    *length = 0;
    if (id == kEffectiveId) {
        for (int32_t i = 0; i < kParameterCount; ++i)
            m_effectiveAnswer[i] = m_effective[i].load(std::memory_order_relaxed);
        *length = static_cast<int32_t>(sizeof m_effectiveAnswer);
        return m_effectiveAnswer;
    }
    if (id == vesk::fourCC("CADi")) {
        *length = static_cast<int32_t>(sizeof kDisplayInfo);
        return kDisplayInfo;
    }
    if (id == vesk::fourCC("CADs")) {
        m_meterAnswer = static_cast<int32_t>(m_meterShown.load(std::memory_order_relaxed) * 9.0f);
        *length = 4;
        return &m_meterAnswer;
    }
    if (id == vesk::fourCC("esbf")) {
        *length = static_cast<int32_t>(sizeof m_editState);
        return &m_editState;
    }
    if (id == vesk::fourCC("rand")) {
        *length = static_cast<int32_t>(sizeof(AnalogueRandomizer));
        return m_randomizer.get();
    }
    return nullptr;
}

int32_t AnaloguePoly::storageInUse() const
{
    int32_t n = 0;
    for (uint8_t used : m_storageUsed)
        n += used;
    return n;
}

float AnaloguePoly::largestIncrement() const
{
    float largest = 0.0f;
    for (size_t i = 0; i < m_storage.size(); ++i)
        if (m_storageUsed[i])
            largest = std::max(largest, m_storage[i]->largestIncrement);
    return largest;
}

AnaloguePolyVoice* AnaloguePoly::takeStorage()
{
    for (size_t i = 0; i < m_storageUsed.size(); ++i)
        if (!m_storageUsed[i]) {
            m_storageUsed[i] = 1;
            return m_storage[i].get();
        }
    return nullptr;
}

void AnaloguePoly::giveBackStorage(Record& record)
{
    if (record.slot >= 0 && record.slot < static_cast<int32_t>(m_storageUsed.size()))
        m_storageUsed[static_cast<size_t>(record.slot)] = 0;
    record.slot = -1;
    record.voice = nullptr;
}

void AnaloguePoly::cut(AnaloguePolyVoice& voice) { voice.cut(m_values.fastRelease); }

void AnaloguePoly::releaseVoice(Z6Voice* voice, float* handover)
{
    if (!voice)
        return;
    if (handover)
        handover[0] = handover[1] = 0.0f;
    auto* record = static_cast<Record*>(voice);
    record->state = 0;
    if (record->voice)
        cut(*record->voice);
}

Z6Voice* AnaloguePoly::detachVoice(Z6Voice* voice)
{
    Z6Voice* detached = VoiceInstrument::detachVoice(voice);
    if (detached)
        giveBackStorage(*static_cast<Record*>(detached));
    return detached;
}

void AnaloguePoly::releaseAllVoices()
{
    forEachVoice<Record>([this](Record& r) { giveBackStorage(r); });
    VoiceInstrument::releaseAllVoices();
}

void AnaloguePoly::killAll()
{
    forEachVoice<Record>([this](Record& r) {
        r.state = 0;
        if (r.voice)
            cut(*r.voice);
    });
}

void AnaloguePoly::noteOn(const Z6NoteEvent& event, bool extended)
{
    const float pan = extended ? event.pan : 0.5f;
    const float brightness = extended ? event.brightness : 1.0f;
    const float decay = extended ? event.decay : 1.0f;
    Z6NoteEvent e = event;
    if (m_polyphony == 1) {
        auto* first = static_cast<Record*>(voices());
        if (first && first->voice && first->voice->state > 1) {
            m_notes.push(e);
            first->voice->retrigger(e);
            first->state = first->voice->state;
            m_lastKey = e.key;
            m_pendingGlide = false;
            return;
        }
    }
    m_notes.push(e);
    m_lastKey = e.key;
    // A storage slot first: the oldest cut voice gives its slot up when none is free.
    AnaloguePolyVoice* storage = takeStorage();
    if (!storage) {
        Record* oldestCut = nullptr;
        forEachVoice<Record>([&](Record& r) {
            if (r.voice && r.voice->state == AnaloguePolyVoice::Cut)
                oldestCut = &r;
        });
        if (oldestCut && unlink(oldestCut)) {
            giveBackStorage(*oldestCut);
            freeVoice(oldestCut);
            storage = takeStorage();
        }
    }
    Record* record = storage ? newVoice<Record>() : nullptr;
    if (!record) {
        if (storage)
            for (size_t i = 0; i < m_storage.size(); ++i)
                if (m_storage[i].get() == storage)
                    m_storageUsed[i] = 0;
        engineLog(0x80, "   FUCKEDDDDDD   !!!!!!!!!!!!!!!  ");
        m_pendingGlide = false;
        return;
    }
    for (size_t i = 0; i < m_storage.size(); ++i)
        if (m_storage[i].get() == storage)
            record->slot = static_cast<int32_t>(i);
    record->voice = storage;
    storage->start(*this, e, brightness, decay, pan, m_pendingGlide ? m_glideFrom : -1);
    record->state = storage->state;
    m_pendingGlide = false;
}

void AnaloguePoly::noteOff(uint8_t key, bool kill)
{
    const int32_t voiceKey = static_cast<int32_t>(key) + kTransposition;
    if (kill) {
        forEachVoice<Record>([&](Record& r) {
            if (r.voice && r.voice->key == voiceKey) {
                r.state = 0;
                cut(*r.voice);
            }
        });
        return;
    }
    const Z6NoteEvent* now = m_notes.release(key);
    const Z6NoteEvent next = now ? *now : Z6NoteEvent();
    forEachVoice<Record>([&](Record& r) {
        if (!r.voice || r.voice->key != voiceKey || r.voice->state <= 0)
            return;
        if (m_polyphony == 1 && now)
            r.voice->retrigger(next);
        else
            r.voice->release();
        r.state = r.voice->state;
    });
}

bool AnaloguePoly::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    takePending();
    const uint8_t kind = bytes[0] & 0xF0;
    switch (kind) {
    case EventKind::NoteOn:
    case EventKind::ExtendedNoteOn: {
        const Z6NoteEvent e = readNoteEvent(bytes);
        if (kind == EventKind::ExtendedNoteOn && e.length < 0.0f) {
            m_pendingGlide = false;
            return false;
        }
        if (e.velocity == 0) {
            noteOff(e.key, false);
            return true;
        }
        noteOn(e, kind == EventKind::ExtendedNoteOn);
        return true;
    }
    case EventKind::KeyPitchOffset: {
        const int32_t key = static_cast<int32_t>(bytes[1] & 0x7F) + kTransposition;
        const float t = eventFloat(bytes, 4);
        if (std::isfinite(t))
            forEachVoice<Record>([&](Record& r) {
                if (r.voice && r.voice->key == key)
                    r.voice->tune = std::exp(0.0577622f * std::clamp(t, -96.0f, 96.0f));
            });
        return true;
    }
    case EventKind::Pitch: {
        const Z6PitchEvent p = readPitchEvent(bytes);
        m_fine = p.pitchOffset;
        m_bend = bendSemitones(p) * 0.057762265f;
        return true;
    }
    case EventKind::MidiNoteOff:
    case EventKind::MidiNoteOn: noteOff(bytes[1] & 0x7F, bytes[2] == 0x80); return true;
    case EventKind::MidiController:
        switch (bytes[1]) {
        case 84:
            m_glideFrom = bytes[2] < 128 ? (bytes[2] & 0x7F) + kTransposition : m_lastKey + kTransposition;
            m_pendingGlide = true;
            break;
        case 120:
        case 123:
            // The held keys go with the voices, or a mono part falls back to one of them
            // when the next key goes up and holds it for good.
            killAll();
            m_notes.count = 0;
            break;
        case 121:
            m_values.outputGain = unitValue(getParameter(AmpLevel)) * unitValue(getParameter(AmpLevel));
            m_bend = m_fine * 0.057762265f;
            break;
        default: break;
        }
        return true;
    case 0xD0: return true;
    default: return false;
    }
}

void AnaloguePoly::advanceClocks(int32_t frames)
{
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    for (int l = 0; l < 2; ++l) {
        AnalogueLfoClock& c = m_clock[l];
        if (m_values.lfoDrift[l]) {
            const int32_t step = std::max(1, static_cast<int32_t>(m_sampleRate * 0.001f));
            c.countdown -= frames;
            while (c.countdown <= 0) {
                c.countdown += step;
                if (--c.segmentsLeft <= 0) {
                    c.segmentsLeft = c.segmentLength;
                    c.previous = c.target;
                    double k = c.counter;
                    c.counter += 1.0;
                    double cc = std::fmod(k, 400.0);
                    if (std::fmod(k, 800.0) > 400.0)
                        cc = 400.0 - cc;
                    const double u = std::fmod(std::sqrt(cc) * 1000.0, 2.0);
                    c.target = static_cast<float>(0.5 + 2.0 * (1.0 - std::fabs(u - 1.0)) * (u - 1.0));
                }
            }
        } else if (m_values.lfoSynced[l]) {
            const double position = positionInBar(info) + frames * quarterNotesPerSample(info, m_sampleRate);
            const double p = 2.0 * std::fmod(std::max(position, 0.0), c.beatLength) / c.beatLength;
            c.phase = std::fmod(p, 2.0);
        } else {
            c.phase = std::fmod(c.phase + frames * c.increment, 2.0);
        }
    }
}

void AnaloguePoly::transportChanged(uint32_t flags, double offset)
{
    VoiceInstrument::transportChanged(flags, offset);
    veskPlugin::vqStreamInfo* info = getStreamInfo();
    if (!info)
        return;
    m_values.tempoFactor = static_cast<float>(moduleTempo(info) * 0.0010416667);
    applyRate(0);
    applyRate(1);
    if ((flags & veskPlugin::TransportFlag::Started)
        || ((flags & veskPlugin::TransportFlag::PositionJumped) && std::fabs(offset) > 1.5)) {
        const double p = samplesPerQuarterNote(info, m_sampleRate) * info->getPosition();
        for (AnalogueLfoClock& c : m_clock) {
            c.phase = std::fmod(std::fabs(c.increment * p), 2.0);
            c.counter = std::fmod(std::fabs(p), 2.0);
        }
        // A sounding voice's synced LFO runs on from its start; it is put back on the grid.
        forEachVoice<Record>([](Record& r) {
            if (r.voice)
                r.voice->syncLfos();
        });
    }
}

void AnaloguePoly::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    takePending();
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0 || !flags)
        return;
    if (m_releaseAll) {
        releaseAllVoices();
        m_releaseAll = false;
    }
    m_meter = std::max(0.0f, m_meter - 3.0f * static_cast<float>(frames) / m_sampleRate);
    if (voices())
        *flags &= ~ProcessFlag::OutputSilent;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    for (Z6Voice* z = voices(); z;) {
        Z6Voice* next = z->nextOfOwner;
        auto* r = static_cast<Record*>(z);
        const bool alive = r->voice && r->voice->render(left, right, frames);
        if (r->voice)
            r->level = r->voice->level;
        if (!alive && unlink(r)) {
            giveBackStorage(*r);
            freeVoice(r);
        }
        z = next;
    }
    m_meterShown.store(m_meter, std::memory_order_relaxed);
    advanceClocks(frames);
}

} // namespace Vesk::Z6
