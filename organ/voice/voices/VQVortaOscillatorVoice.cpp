// The oscillator voices of wavetable, FM and analogue-style parts.
//
// Kind 3: a mip-mapped wavetable (8.15 fixed-point phase over 256 samples) mixed with a
// shape oscillator. Kind 4: a two-operator FM pair driving a sine-like carrier. Kinds 5 and
// -2: band-limited analogue oscillators whose steps are tabulated band-limited impulses
// added into 32-slot rings and then integrated; 5 runs the state-variable filter, -2 a
// four-pole ladder. Kinds -3 and -4 play the same way with the third oscillator and the
// filter modulation of their set-up (see the report of what they leave out).
//
// Everything per sample is additions and multiplications; exp runs in the control steps and
// divisions only at oscillator steps.

#include "organ/voice/VQVorta.h"
#include "organ/voice/VQVortaElement.h"
#include "organ/voice/VortaModes.h"
#include "organ/voice/VortaPartIds.h"
#include "organ/voice/voices/VQVortaVoice.h"
#include "organ/voice/bank/VortaContent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorta {
extern const float kOscillatorImpulse[2048 + 1];
} // namespace vorta

using namespace vorta;

namespace {

constexpr int32_t kTableEnd = 8388608; // 256 samples in 8.15 fixed point
constexpr int32_t kStepLimit = 4194304;
constexpr int32_t kWaveHeader = 8;
constexpr int32_t kRows = 64;
constexpr int32_t kPhaseMask = (1 << 23) - 1;
constexpr float kPhaseScale = 1.0f / 8388608.0f;

// ---- The band-limited impulse: 32 samples, 64 sub-sample positions per sample.
constexpr int32_t kImpulseTaps = 32;
constexpr int32_t kOversample = 64;
constexpr int32_t kImpulseLength = kImpulseTaps * kOversample;

// The impulse (tap x 64 + position, one trailing 0), made by tools/vorta-impulse-gen.
const float (&kImpulse)[kImpulseLength + 1] = kOscillatorImpulse;

// Adds a band-limited impulse of amplitude a that happened `fraction` samples before the
// current sample into the ring; tap 0 lands in the current sample's slot.
inline void addImpulse(float* ring, int32_t index, float fraction, float amplitude)
{
    const float f = std::clamp(fraction, 0.0f, 1.0f) * 64.0f;
    const int32_t c = std::min(static_cast<int32_t>(f), 63);
    const float t = f - static_cast<float>(c);
    for (int32_t j = 0; j < kImpulseTaps; ++j) {
        const float a = kImpulse[static_cast<size_t>(64 * j + c)];
        const float b = kImpulse[static_cast<size_t>(64 * j + c + 1)];
        ring[(index - j) & 31] += amplitude * (a + (b - a) * t);
    }
}

// The noise state: a float whose low 16 mantissa bits run a multiplicative generator.
inline uint32_t bitsOf(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, 4);
    return u;
}
inline float floatOf(uint32_t u)
{
    float x;
    std::memcpy(&x, &u, 4);
    return x;
}
inline float noiseMultiply(float state)
{
    const uint32_t u = bitsOf(state);
    return floatOf((u & 0xFFFF0000u) | ((u * 91u) & 0xFFFFu));
}
inline float noiseRaise(float state)
{
    const uint32_t u = bitsOf(state);
    return floatOf((u & 0xFFFF0000u) | ((u + 1u) & 0xFFFFu));
}

const int16_t kSilentRow[260] = {};

inline float uniformDraw(Vesk::Z6::Random15& draw) { return static_cast<float>(draw.next()) / 32768.0f; }

// Byte offset of mip level u in a wavetable block.
int32_t levelOffset(int32_t u)
{
    int32_t offset = kWaveHeader;
    for (int32_t l = 0; l < u; ++l)
        offset += kRows * ((256 >> l) + 1) * 2;
    return offset;
}

// How many mip levels a wavetable block of `size` bytes holds completely.
int32_t levelsIn(int32_t size)
{
    int32_t n = 0;
    while (n < 8 && levelOffset(n + 1) <= size)
        ++n;
    return n;
}

inline float tableValue(const int16_t* row, int32_t position, int32_t shift, int32_t mask)
{
    const int32_t e = position >> shift;
    const int32_t i = e >> 15;
    const float a = static_cast<float>(static_cast<int16_t>(row[i] ^ mask));
    const float b = static_cast<float>(static_cast<int16_t>(row[i + 1] ^ mask));
    return (a + (b - a) * static_cast<float>(e & 32767) * (1.0f / 32768.0f)) * (1.0f / 32768.0f);
}

// Shared filter of the oscillator kinds: state-variable filter and second stage.
inline float svf(VQVortaVoice& v, float x)
{
    const float h = v.damping * v.bandState - x - v.previousInput + v.lowState;
    v.highOut = h;
    v.bandState -= v.bandCoefficient * h;
    v.lowState += v.cutoffCoefficient * v.bandState;
    v.previousInput = x;
    v.stage2Band -= v.stage2Coefficient * (v.stage2Band - v.lowState + v.stage2Low);
    v.stage2Low += v.stage2Coefficient * v.stage2Band;
    return v.tapInvert ? 2.0f * x - *v.outputTap : *v.outputTap;
}

// The four-pole ladder: stages stage2Band, stage2Low, secondStage2Band, secondStage2Low.
inline float ladder(VQVortaVoice& v, float x, float g)
{
    const float s = std::clamp(v.secondStage2Low, -2.0f, 2.0f);
    const float feedback = (s - s * s * s / 12.0f) * 1.0576f;
    const float u = (x - feedback) * v.ladderK + 2.0f * x;
    const float s1 = v.stage2Band, s2 = v.stage2Low, s3 = v.secondStage2Band;
    v.stage2Band += g * (u + v.previousInput - 2.0f * v.stage2Band);
    v.stage2Low += g * (v.stage2Band + s1 - 2.0f * v.stage2Low);
    v.secondStage2Band += g * (v.stage2Low + s2 - 2.0f * v.secondStage2Band);
    v.secondStage2Low += g * (v.secondStage2Band + s3 - 2.0f * v.secondStage2Low);
    v.previousInput = u;
    return *v.outputTap;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Set-ups

bool VQVortaVoice::setupWavetable(Vesk::Z6::Random15& draw)
{
    const VQVortaElement& p = *part;
    basePitch = p.middleCLog;
    const uint8_t* data = static_cast<const uint8_t*>(p.currentSample);
    const int32_t size = data && p.content && p.toneItem ? p.content->itemSize(p.toneItem) : 0;
    if (data && levelsIn(size) > 0) {
        contentData = data;
        waveRow = reinterpret_cast<const int16_t*>(data + levelOffset(0) + 32 * 257 * 2);
        contentCode = p.toneItemRef + 3 * 16777216;
        readPosition = readEnd = kTableEnd;
        tableRate = static_cast<float>(kTableEnd);
    } else {
        contentData = nullptr;
        waveRow = kSilentRow;
        readPosition = 0;
        readEnd = 256;
        tableRate = 0.0f;
    }
    phaseIncrement = 0;
    levelShift = 0;
    tableStep = 0;
    wavePosition = std::fmod(p.startRandom * (uniformDraw(draw) - 0.5f) + p.startPosition - p.startVelocity * velocity,
                             1.0f)
                   - 0.5f;
    shapeMode = std::clamp(p.shapeMode, 0, 7);
    shapeSign = 0.5f;
    switch (shapeMode) {
    case WaveShape::Square:
        shapeSign = 0.3f;
        basePitch += kLn2;
        tableRate *= 0.5f;
        break;
    case WaveShape::Triangle:
        shapeSign = 1.5f;
        basePitch += kLn2;
        tableRate *= 0.5f;
        break;
    case WaveShape::Noise: noiseState = 64.0f + static_cast<float>(draw.next()) * 3.0517579e-6f; break;
    case WaveShape::RingNoise: noiseState = 128.0f + static_cast<float>(draw.next()) * 6.1035157e-6f; break;
    case WaveShape::RingSaw: shapeSign = 2.0f; break;
    default: break;
    }
    const float mix = p.mix;
    velocityGain *= 2.0f * (mix - mix * mix) + 1.0f;
    renderKind = RenderKind::Wavetable;
    refreshOscillator();
    return true;
}

bool VQVortaVoice::setupFM(int32_t key, Vesk::Z6::Random15& draw)
{
    const VQVortaElement& p = *part;
    const float* A = p.fmSetA; // ids 17..24
    const float* B = p.fmSetB; // ids 25..32
    basePitch = p.middleCLog + kLn2;
    const float q = p.startRandom * (uniformDraw(draw) - 0.5f) + p.startPosition - p.startVelocity * velocity;
    const int32_t phase = static_cast<int32_t>(std::clamp(q * 8388607.0f, -2.0e9f, 2.0e9f)) & kPhaseMask;
    opPhase[0] = opPhase[1] = phase;
    wavePosition = q / 2.0f;
    const float below = static_cast<float>(60 - key) * kSemitone;
    const float d1 = A[0] < 2.1f && A[1] < 0.02f ? A[1] * std::exp(below) : A[1];
    opRatio[0] = (A[0] + d1) * 4194304.0f;
    const float d2 = B[0] < 2.1f && B[1] < 0.02f ? B[1] * std::exp(below) : B[1];
    opRatio[1] = std::exp(B[2] * below) * (B[0] + d2) * 4194304.0f;
    const float u = (velocity + 1.0f) * (velocity + 1.0f) * 0.25f;
    const float k = static_cast<float>(key);
    const float b1 = k > A[6] ? A[7] : A[5];
    const float R1 = ((u - 0.5f) * A[4] + 0.5f) * std::exp(std::min(b1 * (k - A[6]), 24.0f) * 0.0577622f);
    op1Mix = R1 * A[2];
    op1Amount = R1 * A[3];
    const float b2 = k > B[6] ? B[7] : B[5];
    const float R2 = ((u - 0.5f) * B[4] + 0.5f) * std::exp(std::min(b2 * (k - B[6]), 24.0f) * 0.0577622f);
    const float level = R2 * B[3];
    if (p.operator2LevelStart > 1.0f) {
        op2Target = level;
        op2Level = (2.0f - p.operator2LevelStart) * level;
    } else {
        op2Target = (p.operator2LevelStart * p.operator2LevelStart + 1e-8f) * level;
        op2Level = level;
    }
    op2Smoothing = std::min(
        std::exp((0.5f - p.params[FmId::SmoothingVelocity]) * velocity * 8.0f) * p.operator2Smoothing, 1.0f);
    fixedIncrement = p.fixedFrequency > 0.0f
                         ? ((static_cast<float>(draw.next()) / 16384.0f - 1.0f) * p.startRandom + 1.0f)
                               * p.fixedFrequency / p.sampleRate
                         : -1.0f;
    opStep[0] = opStep[1] = 0;
    modIndex = 0.0f;
    renderKind = RenderKind::FM;
    return true;
}

bool VQVortaVoice::setupAnalog(Vesk::Z6::Random15& draw)
{
    const VQVortaElement& p = *part;
    const float Q = resonanceOffset + p.resonance;

    // 1. Kind and taps.
    renderKind = RenderKind::Analog;
    if (p.ladderFilter
        && (p.filterType == VoiceFilter::FourPoleLowPass || p.filterType == VoiceFilter::TwoPoleLowPass
            || p.filterType == VoiceFilter::UncoupledLowPass)) {
        renderKind = RenderKind::AnalogLadder;
        outputTap = p.filterType == VoiceFilter::FourPoleLowPass  ? &secondStage2Low
                    : p.filterType == VoiceFilter::TwoPoleLowPass ? &stage2Low
                                                                  : &stage2Band;
        tapInvert = 0;
        if (Q > 0.98f) {
            secondStage2Low = 2.0f;
            stage2Band = 0.0f;
            bandState = 0.0f;
        }
    }

    // 2. Modes.
    osc[0].mode = p.osc2Mode;
    osc1Mode = p.shapeMode == 7 ? 6 : p.shapeMode;
    osc[1].mode = p.osc3Mode == 7 ? 6 : p.osc3Mode;
    osc1Off = p.params[AnalogId::Osc1Off] > 0.5f ? 1 : 0;

    // 3, 4. The fuller kinds.
    if (p.drive + p.cutoffModulation > 0.0001f || p.osc3Level > 0.01f || osc[0].mode >= AnalogOscMode::Wavetable
        || osc1Off)
        renderKind = renderKind == RenderKind::Analog ? RenderKind::AnalogFull : RenderKind::AnalogFullLadder;
    else if (osc[1].mode >= AnalogOscMode::Wavetable)
        osc[1].mode = 0;
    if (p.ladderFilter
        && (p.filterType == VoiceFilter::FourPoleBandPass || p.filterType == VoiceFilter::InvertedBandPass)) {
        renderKind = RenderKind::AnalogFull;
        outputTap = &secondHighOut; // the second stage's own high output
    }
    for (Oscillator& o : osc) {
        o.row = kSilentRow;
        o.tablePosition = 0;
        o.tableStep = 0;
        o.levelShift = 0;
    }
    const uint8_t* data = static_cast<const uint8_t*>(p.toneData());
    const int32_t size = data && p.content && p.toneItem ? p.content->itemSize(p.toneItem) : 0;
    if (data && levelsIn(size) > 0) {
        contentData = data;
        contentCode = p.toneItemRef + 3 * 16777216;
        tableRate = static_cast<float>(kTableEnd);
        for (Oscillator& o : osc) {
            o.row = reinterpret_cast<const int16_t*>(data + levelOffset(0) + 32 * 257 * 2);
            o.tablePosition = kTableEnd;
        }
    } else {
        contentData = nullptr;
        tableRate = 0.0f;
    }

    // 5. Limits and pitch.
    maxRatio = 1.0f;
    basePitch = p.middleCLog + kLn2;
    leak = p.leak;
    osc1Leak = leak;
    std::memset(ring, 0, sizeof ring);

    // 6. Start phases.
    const float q = std::fmod(
        p.startRandom * (uniformDraw(draw) - 0.5f) + p.startPosition + 2.0f - p.startVelocity * velocity, 1.0f);
    osc[0].phase = 1.0f - q;
    osc[1].phase = (2.0f - q) / 2.0f;
    float lastP = -1.0f;
    for (Oscillator& o : osc) {
        if (o.mode != AnalogOscMode::SevenSaws)
            continue;
        const float sp = 0.07f + p.startRandom * (static_cast<float>(draw.next()) * 1.5258789e-6f - 0.025f);
        for (int32_t i = 0; i < 6; ++i)
            o.sub[i] = sp * static_cast<float>(i + 1);
        o.phase = 1.0f;
        lastP = sp;
    }
    wavePosition = lastP >= 0.0f ? 7.0f * lastP : 1.0f - q;

    refreshOscillator();

    // 7. Integrator 2 starts near the oscillators' mean.
    integrator2 = 0.0f;
    for (const Oscillator& o : osc) {
        float c = o.mode == AnalogOscMode::SevenSaws   ? -o.level
                  : o.mode == AnalogOscMode::Wavetable ? 0.0f
                                                       : -o.level / 2.0f;
        if (o.mode != AnalogOscMode::SyncSaw)
            c *= 0.5f;
        integrator2 += c;
    }
    for (Oscillator& o : osc)
        o.stepSign = o.mode == AnalogOscMode::SyncSaw ? 1.0f : -0.5f;

    // 8. Integrator 1.
    const float DL = subOffset + osc1Level;
    if (osc1Mode == Osc1Mode::Saw) {
        integrator1 = -DL / 2.0f;
    } else if (osc1Mode == Osc1Mode::Square) {
        integrator1 = -DL / 4.0f;
    } else {
        integrator1 = -0.75f * DL;
        integrator2 += 0.3f * integrator1;
    }

    // 9, 10. Shapes, breakpoints, counters, noise, threshold.
    for (Oscillator& o : osc) {
        o.shape = o.mode >= AnalogOscMode::Pulse ? p.shapeAmount : 15.0f;
        o.spacing = 1.0f;
        o.nextBreak = 1.0f;
        o.increment = 0.0f;
        o.target = 0.0f;
        o.control = 0.0f;
    }
    cycleCount = 0;
    slope1 = 0.0f;
    noiseState = 128.0f + static_cast<float>(draw.next()) * 6.1035157e-6f;
    threshold = 250.0f / p.sampleRate;
    osc1Increment = 0.0f;
    return true;
}

void VQVortaVoice::refreshOscillator()
{
    const VQVortaElement& p = *part;
    switch (renderKind) {
    case RenderKind::Wavetable:
        oscRatio = p.pitchRatioA;
        oscMix = p.mix;
        waveMask = static_cast<uint16_t>(p.waveMask);
        syncFlag = p.sync;
        break;
    case RenderKind::Analog:
    case RenderKind::AnalogLadder:
    case RenderKind::AnalogFull:
    case RenderKind::AnalogFullLadder:
        osc[0].ratio = p.pitchRatioA;
        osc1Level = p.mix;
        osc[0].level = p.osc2Level;
        waveMask = static_cast<uint16_t>(p.waveMask);
        subOffset = p.subOffset;
        noiseLevel = p.noiseLevel;
        cutoffModulation = p.cutoffModulation;
        osc[1].ratio = p.pitchRatioB;
        osc[1].level = p.osc3Level;
        drive = outputTap == &zero ? 0.0f : p.drive;
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------
// Renderers

namespace {

struct Osc {
    // Kind 3.
    static void control3(VQVortaVoice& v)
    {
        const float step = std::exp(v.wave2Value) * v.tableRate * v.frequencyRatio * v.oscRatio;
        v.tableStep = step > 0.0f ? static_cast<int32_t>(std::min(step, static_cast<float>(kStepLimit))) : 0;
        v.noiseState = noiseRaise(v.noiseState);
    }

    static float sample3(VQVortaVoice& v, int32_t levels)
    {
        const float m = tableValue(v.waveRow, v.readPosition, v.levelShift, v.waveMask);
        v.readPosition += v.tableStep;
        if (v.readPosition >= v.readEnd) {
            v.readPosition -= v.readEnd;
            if (v.contentData) {
                int32_t u = 0;
                while (u + 1 < levels && (v.tableStep >> u) >= 65536)
                    ++u;
                v.levelShift = u;
                const int32_t row = std::clamp(static_cast<int32_t>(v.waveValue * 64.0f), 0, 63);
                v.waveRow = reinterpret_cast<const int16_t*>(static_cast<const uint8_t*>(v.contentData) + levelOffset(u)
                                                             + row * ((256 >> u) + 1) * 2);
                // The phase may have run past the end of a smaller row.
                v.readPosition = std::min(v.readPosition, kTableEnd - 1);
            }
        }
        const float ratio = v.frequencyRatio;
        float p = v.wavePosition + ratio;
        float w = 0.0f;
        float A = v.shapeSign;
        if (p > 0.5f) {
            if (v.syncFlag && ratio > 0.0f)
                v.readPosition = std::clamp(static_cast<int32_t>((p - 0.5f) * static_cast<float>(v.tableStep) / ratio),
                                            0, kTableEnd - 1);
            const float A0 = A;
            A = -A;
            v.shapeSign = A;
            const float t = ratio > 0.0f ? (0.5f - p) / ratio + 1.0f : 0.0f;
            w = v.shapeMode == WaveShape::Square ? 2.0f * A0 * t : t;
            p -= 1.0f;
        }
        v.wavePosition = p;
        float u;
        switch (v.shapeMode) {
        case WaveShape::Saw: u = -w - p; break;
        case WaveShape::Square: u = w + A; break;
        case WaveShape::Triangle: u = p * A; break;
        case WaveShape::AlternatingSaw: u = p + p * A + w; break;
        case WaveShape::Noise:
            u = v.noiseState - 64.25f;
            v.noiseState = noiseMultiply(v.noiseState);
            break;
        case WaveShape::RingNoise:
            u = (v.noiseState - 128.5f) * m;
            v.noiseState = noiseMultiply(v.noiseState);
            break;
        default: u = p * m * A; break;
        }
        return v.oscMix * (u - m) + m;
    }

    // Kind 4.
    static void control4(VQVortaVoice& v)
    {
        const float r = std::min(v.waveValue, 1.0f);
        v.modIndex = std::exp(3.0f * (r - 1.0f));
        for (int32_t i = 0; i < 2; ++i) {
            const float s = v.frequencyRatio * v.opRatio[i];
            v.opStep[i] = s > 0.0f ? static_cast<int32_t>(std::min(s, 8388607.0f)) : 0;
        }
        v.op2Level += (v.op2Target - v.op2Level) * v.op2Smoothing;
        if (v.fixedIncrement > 0.0f)
            v.frequencyRatio = v.fixedIncrement;
    }

    static float sample4(VQVortaVoice& v)
    {
        float o[2];
        for (int32_t i = 0; i < 2; ++i) {
            v.opPhase[i] = (v.opPhase[i] + v.opStep[i]) & kPhaseMask;
            const float x = 2.0f * static_cast<float>(v.opPhase[i]) * kPhaseScale - 1.0f;
            o[i] = x - x * x * x;
        }
        const float w = o[1] * v.op2Level + o[0] * v.op1Amount;
        float phi = w * v.modIndex + v.wavePosition + v.frequencyRatio;
        if (!(std::fabs(phi) < 1e6f))
            phi = 0.0f;
        while (phi > 1.0f)
            phi -= 2.0f;
        while (phi < -1.0f)
            phi += 2.0f;
        v.wavePosition = phi;
        const float p2 = phi * phi;
        return phi * (1.0f - p2) * (1.0f - 0.5f * p2) + o[0] * v.op1Mix;
    }

    // Kinds 5, -2..-4: control step.
    static void controlAnalog(VQVortaVoice& v, bool full)
    {
        if (v.osc1Increment < v.threshold)
            v.osc1Increment = v.frequencyRatio;
        for (int32_t n = 0; n < (full ? 2 : 1); ++n) {
            VQVortaVoice::Oscillator& o = v.osc[n];
            const float C = n == 0 ? v.waveValue : v.wave2Value;
            o.target = std::min(o.ratio * 0.5f * v.frequencyRatio, v.maxRatio);
            if (o.increment < v.threshold)
                o.increment = o.target;
            switch (o.mode) {
            case AnalogOscMode::SyncSaw:
            case AnalogOscMode::SyncSquare: {
                float h = C >= 0.0f ? 1.0f + o.shape * C * C : 1.0f;
                if (o.increment > 0.0f)
                    h = std::min(h, v.maxRatio / o.increment);
                o.control = std::max(h, 1.0f);
                break;
            }
            case AnalogOscMode::Pulse: o.control = std::clamp(C, o.shape, 1.0f - o.shape); break;
            case AnalogOscMode::Saw:
            case AnalogOscMode::Square:
                o.increment = o.target * std::exp((std::clamp(C, 0.0f, 1.0f) - 0.5f) * 0.057762265f);
                break;
            case AnalogOscMode::SevenSaws: {
                const float c = std::clamp(C, 0.0f, 1.0f);
                o.control = c * c;
                break;
            }
            default: break;
            }
            if (o.mode >= AnalogOscMode::Wavetable && v.contentData) {
                const float s = v.tableRate * o.increment;
                o.tableStep = s > 0.0f ? static_cast<int32_t>(std::min(s, static_cast<float>(kStepLimit))) : 0;
            }
        }
        v.noiseState = noiseRaise(v.noiseState);
        if (std::fabs(v.integrator1) < 1e-6f)
            v.integrator1 = 1e-6f;
        if (std::fabs(v.integrator2) < 1e-6f)
            v.integrator2 = 1e-6f;
        // The ladder's coefficients.
        const float e = 0.28f * v.cutoffCoefficient;
        const float f = (e - 0.366f) * (e - 0.366f);
        v.ladderG = ((1.0f - e) * 0.8f + 1.0f) * e;
        v.ladderK = ((20.0f * f + 7.0f) * f + 2.5f) * (1.0f - v.damping) * (1.0f - e);
    }

    // Oscillator 1: steps at its wraps into ring 1, integrated with its leak.
    static float oscillator1(VQVortaVoice& v, int32_t index)
    {
        v.wavePosition += v.osc1Increment;
        if (v.wavePosition > 1.0f) {
            v.wavePosition -= 1.0f;
            const float inc = v.osc1Increment;
            const float fraction = inc > 0.0f ? v.wavePosition / inc : 0.0f;
            const float L = v.osc1Level, D = v.subOffset;
            const int32_t k = v.cycleCount & 3;
            float a = 0.0f;
            switch (v.osc1Mode) {
            case Osc1Mode::Saw:
                a = k == 0 ? L + D : k == 2 ? L - D : 0.0f;
                v.slope1 = -0.5f * L * inc;
                break;
            case Osc1Mode::Square:
                a = k == 0 ? L / 2.0f + D : k == 2 ? L / 2.0f - D : -L / 2.0f;
                v.slope1 = 0.0f;
                break;
            case Osc1Mode::Triangle:
                a = k == 0 ? 1.5f * (L + D) : k == 2 ? 1.5f * (L - D) : -1.5f * L;
                v.slope1 = 0.0f;
                v.osc1Leak = std::min(v.leak, 1.0f - inc);
                break;
            default:
                a = k == 0 ? L + D : k == 2 ? L - D : -L;
                v.slope1 = 0.0f;
                break;
            }
            if (a != 0.0f)
                addImpulse(v.ring[0], index, fraction, a);
            ++v.cycleCount;
            // The increment follows the pitch at each cycle.
            v.osc1Increment = v.frequencyRatio;
        }
        v.integrator1 = v.osc1Leak * v.integrator1 + v.ring[0][index] + v.slope1;
        v.ring[0][index] = 0.0f;
        return v.integrator1;
    }

    // Oscillators 2 and 3: impulses into their rings, a slope, and the wavetable modes.
    static float oscillatorN(VQVortaVoice& v, int32_t n, int32_t index, int32_t levels)
    {
        VQVortaVoice::Oscillator& o = v.osc[n];
        float* r = v.ring[n + 1];
        const float inc = o.increment;
        if (o.mode >= AnalogOscMode::Wavetable) {
            const float m = tableValue(o.row, o.tablePosition, o.levelShift, v.waveMask);
            o.tablePosition += o.tableStep;
            if (o.tablePosition >= kTableEnd) {
                o.tablePosition -= kTableEnd;
                if (v.contentData) {
                    int32_t u = 0;
                    while (u + 1 < levels && (o.tableStep >> u) >= 65536)
                        ++u;
                    o.levelShift = u;
                    const float C = n == 0 ? v.waveValue : v.wave2Value;
                    const int32_t row = std::clamp(static_cast<int32_t>(C * 64.0f), 0, 63);
                    o.row = reinterpret_cast<const int16_t*>(static_cast<const uint8_t*>(v.contentData) + levelOffset(u)
                                                             + row * ((256 >> u) + 1) * 2);
                    o.tablePosition = std::min(o.tablePosition, kTableEnd - 1);
                }
            }
            return m * o.level;
        }
        if (inc <= 0.0f)
            return 0.0f;
        o.phase += inc;
        const float C = o.control;
        switch (o.mode) {
        case AnalogOscMode::SyncSaw:
        case AnalogOscMode::SyncSquare: {
            // Hard sync at h times the rate: steps at 1/h, 2/h ... within the cycle.
            const float h = std::max(C, 1.0f);
            const float spacing = o.mode == AnalogOscMode::SyncSaw ? 1.0f / h : 0.5f / h;
            while (o.phase >= o.nextBreak && o.nextBreak < 1.0f) {
                const float f = (o.phase - o.nextBreak) / inc;
                if (o.mode == AnalogOscMode::SyncSaw) {
                    addImpulse(r, index, f, 1.0f);
                } else {
                    addImpulse(r, index, f, o.stepSign > 0.0f ? -1.0f : 1.0f);
                    o.stepSign = -o.stepSign;
                }
                o.nextBreak += spacing;
            }
            if (o.phase >= 1.0f) {
                o.phase -= 1.0f;
                const float f = o.phase / inc;
                if (o.mode == AnalogOscMode::SyncSaw) {
                    // The last, partial step is scaled by its share of a full one.
                    const float share = std::clamp((1.0f - (o.nextBreak - spacing)) * h, 0.0f, 1.0f);
                    addImpulse(r, index, f, share);
                } else if (o.stepSign < 0.0f) {
                    addImpulse(r, index, f, 1.0f);
                }
                o.stepSign = 1.0f;
                o.spacing = spacing;
                o.nextBreak = spacing;
            }
            o.slope = o.mode == 0 ? -inc * h : 0.0f;
            break;
        }
        case AnalogOscMode::Pulse:
            if (o.nextBreak >= 1.0f)
                o.nextBreak = C;
            if (o.phase >= o.nextBreak && o.stepSign > 0.0f) {
                addImpulse(r, index, (o.phase - o.nextBreak) / inc, -1.0f);
                o.stepSign = -1.0f;
            }
            if (o.phase >= 1.0f) {
                o.phase -= 1.0f;
                addImpulse(r, index, o.phase / inc, 1.0f);
                o.stepSign = 1.0f;
                o.nextBreak = C;
            }
            o.slope = 0.0f;
            break;
        case AnalogOscMode::Saw:
            if (o.phase >= 1.0f) {
                o.phase -= 1.0f;
                addImpulse(r, index, o.phase / inc, 1.0f);
            }
            o.slope = -inc;
            break;
        case AnalogOscMode::Square:
            if (o.phase >= 0.5f && o.stepSign > 0.0f) {
                addImpulse(r, index, (o.phase - 0.5f) / inc, -1.0f);
                o.stepSign = -1.0f;
            }
            if (o.phase >= 1.0f) {
                o.phase -= 1.0f;
                addImpulse(r, index, o.phase / inc, 1.0f);
                o.stepSign = 1.0f;
            }
            o.slope = 0.0f;
            break;
        case AnalogOscMode::SevenSaws: {
            // Seven saws: the main one and six detuned ones counted in main cycles.
            static constexpr float kDetune[6] = {-0.2775f, 0.08325f, 0.191475f, -0.10175f, 0.2775f, -0.178525f};
            for (int32_t i = 0; i < 6; ++i) {
                int32_t guard = 4;
                while (o.phase >= o.sub[i] && guard-- > 0) {
                    addImpulse(r, index, (o.phase - o.sub[i]) / inc, 2.0f / 7.0f);
                    o.sub[i] += std::max(1.0f + kDetune[i] * C, 0.1f);
                }
            }
            if (o.phase >= 1.0f) {
                o.phase -= 1.0f;
                addImpulse(r, index, o.phase / inc, 2.0f / 7.0f);
                for (float& s : o.sub)
                    s -= 1.0f;
            }
            o.slope = (-2.0f - 0.072f * C * C) * inc;
            break;
        }
        default: break;
        }
        if (o.phase >= 1.0f)
            o.phase -= std::floor(o.phase);
        // A new pitch waits for the cycle start, unless the oscillator is slower than the
        // threshold (the control step then takes it at once).
        if (o.phase < inc)
            o.increment = o.mode == AnalogOscMode::Saw || o.mode == AnalogOscMode::Square ? o.increment : o.target;
        return 0.0f;
    }
};

} // namespace

void VQVortaVoice::renderOscillator(float* mix, int32_t frames)
{
    if (startDelay != 0) {
        if (startDelay < 0 || startDelay >= frames) {
            startDelay -= frames;
            return;
        }
        mix += 2 * startDelay;
        frames -= startDelay;
        startDelay = 0;
    }
    lfoBufferRead = lfoBufferStart;
    if (part->changeCount != changeCountSeen) {
        changeCountSeen = part->changeCount;
        refreshFromElement();
        refreshOscillator();
    }
    const int32_t size = contentData && part->content && part->toneItem ? part->content->itemSize(part->toneItem) : 0;
    const int32_t levels = std::max(levelsIn(size), 1);
    const bool full = renderKind == RenderKind::AnalogFull || renderKind == RenderKind::AnalogFullLadder;
    const bool ladderKind = renderKind == RenderKind::AnalogLadder || renderKind == RenderKind::AnalogFullLadder;

    for (int32_t i = 0; i < frames; ++i) {
        if (--controlCountdown < 0) {
            controlUpdate();
            switch (renderKind) {
            case RenderKind::Wavetable: Osc::control3(*this); break;
            case RenderKind::FM: Osc::control4(*this); break;
            default: Osc::controlAnalog(*this, full); break;
            }
        }
        float y;
        if (renderKind == RenderKind::Wavetable) {
            y = svf(*this, Osc::sample3(*this, levels));
        } else if (renderKind == RenderKind::FM) {
            y = svf(*this, Osc::sample4(*this));
        } else {
            const int32_t index = controlCountdown & 31;
            const float noise = (noiseState - 128.5f) * noiseLevel;
            noiseState = noiseMultiply(noiseState);
            const float i1 = osc1Off ? 0.0f : Osc::oscillator1(*this, index);
            float tables = 0.0f;
            tables += Osc::oscillatorN(*this, 0, index, levels);
            if (full)
                tables += Osc::oscillatorN(*this, 1, index, levels);
            float impulses = ring[1][index] + osc[0].slope;
            float x2 = impulses * osc[0].level;
            ring[1][index] = 0.0f;
            if (full) {
                x2 += (ring[2][index] + osc[1].slope) * osc[1].level;
                ring[2][index] = 0.0f;
            }
            float x;
            if (!full) {
                const float before = integrator2;
                integrator2 = x2 + leak * integrator2;
                x = noise + before;
            } else {
                integrator2 += x2;
                x = noise + integrator2 + tables;
                integrator2 *= leak;
            }
            if (osc1Mode == Osc1Mode::Triangle)
                integrator2 += i1 * frequencyRatio;
            else
                x += i1;
            if (ladderKind) {
                float g = ladderG;
                if (renderKind == RenderKind::AnalogFullLadder)
                    g = std::clamp((cutoffModulation * integrator1 + 1.0f) * cutoffCoefficient, 0.0f, 1.0f);
                y = ladder(*this, x, g);
                if (renderKind == RenderKind::AnalogFullLadder) {
                    const float o = std::clamp(16.0f * drive * (secondStage2Low - secondStage2Band), -2.0f, 2.0f);
                    y -= drive * o;
                }
            } else if (renderKind == RenderKind::AnalogFull) {
                // Second stage with its own high output; the low-pass coefficient follows
                // oscillator 1's half-cycle, and a drive term feeds the band.
                const bool highTap = outputTap == &secondHighOut;
                const float D = highTap ? 0.8f * damping + 0.08f : 1.0f;
                const float F2 = highTap || wavePosition < 0.5f ? cutoffCoefficient
                                                                : cutoffCoefficient * (1.0f - cutoffModulation);
                float drivenX = x;
                if (cutoffCoefficient < 0.8f && drive != 0.0f) {
                    const float t = std::clamp((drive * 10.0f + bandState) * bandState * (0.8f - cutoffCoefficient),
                                               -2.0f, 2.0f);
                    drivenX += drive * t;
                }
                const float h = damping * bandState - drivenX - previousInput + lowState;
                highOut = h;
                bandState -= bandCoefficient * h;
                lowState += F2 * bandState;
                previousInput = drivenX;
                secondHighOut = D * stage2Band - lowState + stage2Low;
                stage2Band -= stage2Coefficient * (stage2Band - lowState + stage2Low);
                stage2Low += stage2Coefficient * stage2Band;
                y = tapInvert ? 2.0f * x - *outputTap : *outputTap;
            } else {
                y = svf(*this, x);
            }
        }
        leftGain += leftStep;
        mix[2 * i] += leftGain * y;
        rightGain += rightStep;
        mix[2 * i + 1] += rightGain * y;
    }
}
