// The drawbar voice: nine drawbar weights over three readers of a tonewheel table set,
// with percussion, key click and fold-back at the top of the keyboard.
//
// A table set (drawbar item) holds, per pitch class, a loop of frames of eight interleaved
// 16-bit wheel samples, octave j in slot j. The key's class gives 16' 8' 4' 2' 1', the
// class a fifth up 5 1/3' 2 2/3' 1 1/3', the class a major third up 1 3/5'. The three
// readers share one 16.16 phase, so they stay in step at any pitch. The voice plays the
// tables the bank store made from the item for the host's rate, which it steps one whole
// frame per sample at every key of the tables' range.
#include "organ/voice/VQVorta.h"

#include "organ/voice/VortaModes.h"
#include "organ/voice/bank/VortaContent.h"
#include "organ/voice/voices/DrawbarLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORTA_LANE_SCANS 1
// The lane groups run only where the processor has AVX2: their scans of the lanes, per
// stretch and per control update, take it too.
#define VORTA_SCANS_AVX2 __attribute__((target("avx2")))
#else
#define VORTA_SCANS_AVX2
#endif

using namespace vorta;

namespace {

constexpr int32_t kHeaderWords = 28; // int32 values before the tables
constexpr int32_t kHeaderUnits = 2 * kHeaderWords;
constexpr int32_t kFrameUnits = 8; // eight octaves per frame
constexpr float kIncrementScale = 65536.0f;
constexpr float kOutputScale = 7.5e-9f;
constexpr float kDrawbarMaxRatio = 4.0f;
constexpr int32_t kLowestTableKey = 36;
constexpr int32_t kHighestTableKey = 120;
constexpr float kSemitoneLog = 0.0577622652f;
constexpr float kLoudPercussion = 9000.0f;
constexpr int32_t kNoiseMultiplier = 91;

// The item header of a drawbar table set.
struct DrawbarHeader {
    float pitchOffset;
    int32_t start[12];
    int32_t length[12];
};

DrawbarHeader readHeader(const uint8_t* item)
{
    DrawbarHeader h;
    std::memcpy(&h.pitchOffset, item + 4, 4);
    std::memcpy(h.start, item + 16, sizeof h.start);
    std::memcpy(h.length, item + 64, sizeof h.length);
    return h;
}

// A reader of a table that starts at unit `start` + slot offset and loops over `length`
// units: it is playable when the header is sane and no reading, up to the next frame of
// its highest slot, can leave the item's `units`.
bool readerFits(int32_t start, int32_t length, int32_t firstSlot, int32_t slotCount, int64_t units)
{
    if (start < kHeaderUnits || length < kFrameUnits || length % kFrameUnits != 0)
        return false;
    if (firstSlot < 0)
        return false;
    // Last frame start + highest slot + the next frame's unit.
    const int64_t highest = static_cast<int64_t>(start) + length - kFrameUnits + firstSlot + slotCount - 1
                            + kFrameUnits;
    return highest < units;
}

// The low 16 bits of a float near 128 are the click noise state.
uint32_t noiseBits(float noise)
{
    uint32_t bits;
    std::memcpy(&bits, &noise, 4);
    return bits;
}
float noiseFromBits(uint32_t bits)
{
    float noise;
    std::memcpy(&noise, &bits, 4);
    return noise;
}
float stepNoise(float noise, uint32_t (*step)(uint32_t))
{
    const uint32_t bits = noiseBits(noise);
    return noiseFromBits((bits & 0xFFFF0000u) | (step(bits & 0xFFFFu) & 0xFFFFu));
}

} // namespace

// ---------------------------------------------------------------------------------------
// Set-up at voice start

bool VQVortaVoice::setupDrawbar(int32_t key, int32_t noteVelocity, float runningPercussion, float loudFactor,
                                Vesk::Z6::Random15& draw)
{
    const VQVortaElement& p = *part;
    renderKind = RenderKind::Drawbar;
    int32_t bytes = 0;
    const void* data = p.drawbarTables(&bytes);
    contentCode = p.toneItemRef + BankKind::Drawbar * (1 << 24);
    contentData = data;
    tableBase = static_cast<const int16_t*>(data);
    incrementScale = kIncrementScale;
    phaseAccumulator = 0;
    phaseIncrement = 0;
    if (!data || bytes < 4 * kHeaderWords)
        return false;
    const int64_t units = bytes / 2;
    const DrawbarHeader header = readHeader(static_cast<const uint8_t*>(data));

    // 2, 3. The table key R: a table plays one frame per sample at 44.1 kHz.
    const float r = p.octave + 60.5f + static_cast<float>(p.semitone) + static_cast<float>(key - 60) * p.keyTracking;
    const int32_t R = r >= static_cast<float>(kHighestTableKey) ? kHighestTableKey
                                                                : std::max(kLowestTableKey, static_cast<int32_t>(r));
    const float offset = std::isfinite(header.pitchOffset) ? header.pitchOffset : 0.0f;
    // Keys above the table range play up to four times faster; a set sampled above 44.1 kHz
    // (a positive offset) steps that many more frames at every key.
    maxRatio = kDrawbarMaxRatio * std::max(1.0f, std::exp(std::min(offset, 8.0f)));
    basePitch = std::log(44100.0f / p.sampleRate) + static_cast<float>(60 - R) * kSemitoneLog + offset;

    // 4. Pitch classes and octave bases of the three readers: the key's class, a fifth up
    // and a major third up.
    const int32_t S = R % 12;
    const int32_t o = R / 12;
    const bool fifthCarry = S + 7 > 11;
    const int32_t F = fifthCarry ? S + 7 - 12 : S + 7;
    const int32_t b = o - 3 + (fifthCarry ? 1 : 0);
    const bool thirdCarry = F + 9 > 11;
    const int32_t T = thirdCarry ? F + 9 - 12 : F + 9;
    const int32_t b3 = std::min(b + (thirdCarry ? 1 : 0), 5);
    const int32_t thirdSlot = 2 + b3;
    readerTriad = S % 4;

    // 6, 7. Fold flags: the 1', the key-octave cascade, the 1 1/3' and the fifth octave;
    // above key 95 the fifth reader moves down an octave, and further above 107 and 119.
    foldFlags[0] = R > 78 ? 1 : 0;
    foldFlags[1] = R > 114 ? 3 : (R > 102 ? 2 : (R > 90 ? 1 : 0));
    foldFlags[2] = R > 83 ? 1 : 0;
    foldFlags[3] = R > 95 ? 1 : 0;
    const int32_t fifthSlot = 1 + b - (R > 95 ? 1 : 0) - (R > 107 ? 1 : 0) - (R > 119 ? 1 : 0);

    // A table set whose readers would leave the item is not played: no reading ever goes
    // past the item, whatever its header says.
    if (!readerFits(header.start[S], header.length[S], o - 3, 5, units)
        || !readerFits(header.start[F], header.length[F], fifthSlot, 3, units)
        || !readerFits(header.start[T], header.length[T], thirdSlot, 1, units))
        return false;

    // The vector reading takes whole frames at the key position.
    wideReads = readerFits(header.start[S], header.length[S], o - 3, kFrameUnits, units);

    // 5. The key reader: slot 0 plays octave o - 3, the 16' of key R.
    readPosition = header.start[S] + o - 3;
    readWrap = header.length[S];
    readEnd = header.length[S] + readPosition - 1;

    // 7. The fifth reader, from a random frame; the key and third readers start in phase.
    fifthPosition = header.start[F] + fifthSlot;
    fifthLength = header.length[F];
    fifthEnd = header.length[F] + fifthPosition - 1;
    fifthPosition += (draw.next() % fifthLength) & ~(kFrameUnits - 1);

    // 8. The third reader.
    thirdPosition = header.start[T] + thirdSlot;
    thirdLength = header.length[T];
    thirdEnd = header.length[T] + thirdPosition - 1;

    // 9. Percussion: in modes 0 and 2 a key pressed while another is held carries on with
    // the running percussion (or has none).
    outputScale = kOutputScale;
    percDecay = p.percussionDecay;
    percThird = p.percussionThird;
    percLevel = 0.0f;
    percKeyWeight = 0;
    percThirdWeight = 0;
    if (p.percussionOn) {
        const bool running = runningPercussion > -0.5f;
        switch (p.percussionMode) {
        case PercussionMode::CarryOn: percLevel = running ? runningPercussion : p.percussionLevel; break;
        case PercussionMode::VelocityRestart:
            percLevel = noteVelocity > 80 ? p.percussionLevel : (running ? runningPercussion : p.percussionLevel);
            break;
        case PercussionMode::FirstKeyOnly: percLevel = running ? 0.0f : p.percussionLevel; break;
        default: percLevel = p.percussionLevel; break;
        }
        if (p.percussionLevel > kLoudPercussion)
            outputScale = loudFactor * kOutputScale;
    }

    // 10. Folded weights are halved when the engine's loud factor is exactly one half.
    foldShift = loudFactor == 0.5f ? 1 : 0;

    // 11. Key click.
    clickNoise = 128.0f + static_cast<float>(draw.next()) * 6.10351572e-6f;
    clickCountdown = noteVelocity < 10 ? p.clickLength + p.clickLength / 2 : p.clickLength;
    clickFilterState = 0.0f;
    clickCoefficient = (20000.0f + 200.0f * static_cast<float>(R - 64)) / p.sampleRate;
    clickLevel = p.clickLevel;

    // 12. Weights: a new voice takes its targets at once.
    glideIndex = -1;
    updateDrawbarTargets();
    return true;
}

void VQVortaVoice::startReleaseClick()
{
    const VQVortaElement& p = *part;
    clickCountdown = p.clickLength;
    clickCoefficient *= 0.5f;
    // The start click has zeroed the voice's own level by now: the release click takes the
    // part's.
    clickLevel = p.releaseClickLevel * p.clickLevel;
}

void VQVortaVoice::updateDrawbarTargets()
{
    const VQVortaElement& p = *part;
    int32_t* t = targetWeight;
    for (int32_t i = 0; i < 9; ++i)
        t[i] = p.drawbarWeight[i];
    const int32_t s = foldShift;
    // Each fold moves a weight onto the octave below; the cascade works on its own results,
    // so at the very top a 1' weight can end on the 16' slot.
    if (foldFlags[0]) {
        t[Footage::F2] += t[Footage::F1] >> s;
        t[Footage::F1] = 0;
    }
    if (foldFlags[1] >= 1) {
        t[Footage::F4] += t[Footage::F2] >> s;
        t[Footage::F2] = 0;
    }
    if (foldFlags[1] >= 2) {
        t[Footage::F8] += t[Footage::F4] >> s;
        t[Footage::F4] = 0;
    }
    if (foldFlags[1] == 3) {
        t[Footage::F16] += t[Footage::F8] >> s;
        t[Footage::F8] = 0;
    }
    if (foldFlags[2]) {
        t[Footage::F2_2_3] += t[Footage::F1_1_3] >> s;
        t[Footage::F1_1_3] = 0;
    }
    if (foldFlags[3]) {
        // The fifth reader has moved down an octave: slot 1 now plays the 5 1/3' pitch.
        t[Footage::F2_2_3] = t[Footage::F5_1_3] + (t[Footage::F2_2_3] >> s);
        t[Footage::F5_1_3] = 0;
    }
}

// ---------------------------------------------------------------------------------------
// Renderer

namespace {

// Which filter value a voice outputs.
using TapKind = DrawbarTap;

TapKind tapKindOf(const VQVortaVoice& v)
{
    if (v.outputTap == &v.zero) // the unfiltered voice, the most common, asked first
        return TapKind::Zero;
    if (v.outputTap == &v.lowState)
        return TapKind::Low;
    if (v.outputTap == &v.bandState)
        return TapKind::Band;
    if (v.outputTap == &v.highOut)
        return TapKind::High;
    if (v.outputTap == &v.stage2Low)
        return TapKind::Stage2Low;
    if (v.outputTap == &v.stage2Band)
        return TapKind::Stage2Band;
    return TapKind::Zero;
}

// The per-sample state of a drawbar voice between two control updates, held in locals so
// that the stores into the mix buffer cannot alias it.
struct DrawbarRun {
    DrawbarReaders readers;
    int32_t w[9];
    int32_t target[9];
    int32_t percKey, percThird;
    int32_t glideIndex, glideStep;
    float scale;
    int32_t clicking;
    uint32_t noise; // the click noise generator's 16 bits
    float clickState, clickCoefficient, clickLevel;
    float low, band, high, previous, stage2Low, stage2Band;
    float damping, bandCoefficient, cutoffCoefficient, stage2Coefficient;
    int32_t invert;
    float leftGain, leftStep, rightGain, rightStep;

    void load(const VQVortaVoice& v, int32_t step)
    {
        readers.table = v.tableBase;
        readers.phase = v.phaseAccumulator;
        readers.increment = v.phaseIncrement;
        readers.key = v.readPosition;
        readers.keyEnd = v.readEnd;
        readers.keyWrap = v.readWrap;
        readers.fifth = v.fifthPosition;
        readers.fifthEnd = v.fifthEnd;
        readers.fifthWrap = v.fifthLength;
        readers.third = v.thirdPosition;
        readers.thirdEnd = v.thirdEnd;
        readers.thirdWrap = v.thirdLength;
        std::memcpy(w, v.weight, sizeof w);
        std::memcpy(target, v.targetWeight, sizeof w);
        percKey = v.percKeyWeight;
        percThird = v.percThirdWeight;
        glideIndex = v.glideIndex;
        glideStep = step;
        scale = v.outputScale;
        clicking = v.clickCountdown != 0;
        noise = noiseBits(v.clickNoise) & 0xFFFFu;
        clickState = v.clickFilterState;
        clickCoefficient = v.clickCoefficient;
        clickLevel = v.clickLevel;
        low = v.lowState;
        band = v.bandState;
        high = v.highOut;
        previous = v.previousInput;
        stage2Low = v.stage2Low;
        stage2Band = v.stage2Band;
        damping = v.damping;
        bandCoefficient = v.bandCoefficient;
        cutoffCoefficient = v.cutoffCoefficient;
        stage2Coefficient = v.stage2Coefficient;
        invert = v.tapInvert;
        leftGain = v.leftGain;
        leftStep = v.leftStep;
        rightGain = v.rightGain;
        rightStep = v.rightStep;
    }

    void store(VQVortaVoice& v) const
    {
        storeHeld(v);
        storeGains(v);
    }
    // What the engine reads of a voice after every pass, to see whether it has fallen silent.
    void storeGains(VQVortaVoice& v) const
    {
        v.leftGain = leftGain;
        v.rightGain = rightGain;
    }
    // The rest, which a run kept from call to call holds until a reader needs it.
    void storeHeld(VQVortaVoice& v) const
    {
        v.phaseAccumulator = readers.phase;
        v.readPosition = readers.key;
        v.fifthPosition = readers.fifth;
        v.thirdPosition = readers.third;
        std::memcpy(v.weight, w, sizeof w);
        v.clickNoise = noiseFromBits((noiseBits(v.clickNoise) & 0xFFFF0000u) | noise);
        v.clickFilterState = clickState;
        v.lowState = low;
        v.bandState = band;
        v.highOut = high;
        v.previousInput = previous;
        v.stage2Low = stage2Low;
        v.stage2Band = stage2Band;
    }

    DrawbarWeights weights() const
    {
        DrawbarWeights d;
        std::memcpy(d.w, w, sizeof d.w);
        d.w[Footage::F4] += percKey;
        d.w[Footage::F2_2_3] += percThird;
        return d;
    }
};

// A voice over tables made for the host's rate steps one whole frame per sample: its reading
// is the frame itself.
bool stepsWholeFrames(int32_t increment, int32_t phase) { return increment == 0x10000 && phase == 0; }

// The reading of one voice with its samples side by side fits: besides what every vector
// form asks, eight samples pass a reader at most once round its table.
bool timeFits(const DrawbarReaders& r, const DrawbarWeights& w)
{
    if (!drawbarVectorFits(r, w))
        return false;
    const int64_t eight = ((static_cast<int64_t>(0xFFFF) + 8 * static_cast<int64_t>(r.increment)) >> 16) * kFrameUnits;
    return eight <= std::min({r.keyWrap, r.fifthWrap, r.thirdWrap});
}

// n samples (at most one control block) of a drawbar voice, added into the interleaved mix.
// timeLanes: the voice may read with its samples side by side.
template <TapKind Tap>
__attribute__((always_inline)) inline void runStretch(DrawbarRun& r, float* mix, int32_t n,
                                                      DrawbarReadKernel vectorRead, bool timeLanes)
{
    float x[kControlBlock];
    if (r.glideStep == 0) {
        const DrawbarWeights weights = r.weights();
        if (timeLanes && timeFits(r.readers, weights)) {
            const DrawbarReaders start = r.readers;
            if (stepsWholeFrames(r.readers.increment, r.readers.phase)) {
                drawbarReadTimeWhole(r.readers, weights, n, r.scale, x);
            } else if (!drawbarReadTime(r.readers, weights, n, r.scale, x)) {
                r.readers = start;
                drawbarReadScalar(r.readers, weights, n, r.scale, x);
            }
        } else {
            const DrawbarReadKernel read = vectorRead && drawbarVectorFits(r.readers, weights) ? vectorRead
                                                                                               : drawbarReadScalar;
            read(r.readers, weights, n, r.scale, x);
        }
    } else {
        // One weight glides a unit per sample, from the sample's own reading on.
        for (int32_t i = 0; i < n; ++i) {
            if (r.glideStep != 0) {
                r.w[r.glideIndex] += r.glideStep;
                if (r.w[r.glideIndex] == r.target[r.glideIndex])
                    r.glideStep = 0;
            }
            drawbarReadScalar(r.readers, r.weights(), 1, r.scale, x + i);
        }
    }

    // Key click: the level dips by low-passed noise.
    if (r.clicking) {
        for (int32_t i = 0; i < n; ++i) {
            const float noise = static_cast<float>(r.noise) * (1.0f / 65536.0f);
            r.clickState += (noise - r.clickState) * r.clickCoefficient;
            x[i] -= x[i] * r.clickLevel * r.clickState;
            r.noise = (r.noise * kNoiseMultiplier) & 0xFFFFu;
        }
    }

    // Filter, then the gains into the mix; with the part's filter type 0 the tap is the
    // constant zero, inverted, so the output is twice the input while the states still run.
    // The states in locals: the stores into the mix could otherwise be taken to change them.
    float low = r.low, band = r.band, high = r.high, previous = r.previous;
    float stage2Low = r.stage2Low, stage2Band = r.stage2Band;
    const float damping = r.damping, bandCoefficient = r.bandCoefficient, cutoff = r.cutoffCoefficient;
    const float stage2 = r.stage2Coefficient;
    const bool invert = r.invert != 0;
    float leftGain = r.leftGain, rightGain = r.rightGain;
    const float leftStep = r.leftStep, rightStep = r.rightStep;
#if defined(__SSE2__)
    // Both gains side by side, left in lane 0: each side the same steps as alone. Gains that
    // stay (zero steps leave gains of + sign as they are) skip the steps.
    __m128 gains = _mm_setr_ps(leftGain, rightGain, 0.0f, 0.0f);
    const __m128 steps = _mm_setr_ps(leftStep, rightStep, 0.0f, 0.0f);
    const bool still = leftStep == 0.0f && rightStep == 0.0f && !std::signbit(leftGain) && !std::signbit(rightGain);
#endif
    auto filterAndMix = [&](auto inverted, auto steady) __attribute__((always_inline))
    {
#pragma GCC unroll 4
        for (int32_t i = 0; i < n; ++i) {
            const float v = x[i];
            const float h = band * damping - v - previous + low;
            previous = v;
            high = h;
            band -= h * bandCoefficient;
            low += band * cutoff;
            stage2Band -= (stage2Band - low + stage2Low) * stage2;
            stage2Low += stage2 * stage2Band;
            float tapValue = 0.0f;
            switch (Tap) {
            case TapKind::Zero: tapValue = 0.0f; break;
            case TapKind::Low: tapValue = low; break;
            case TapKind::Band: tapValue = band; break;
            case TapKind::High: tapValue = high; break;
            case TapKind::Stage2Low: tapValue = stage2Low; break;
            case TapKind::Stage2Band: tapValue = stage2Band; break;
            }
            const float y = decltype(inverted)::value ? 2.0f * v - tapValue : tapValue;
#if defined(__SSE2__)
            if (!decltype(steady)::value)
                gains = _mm_add_ps(gains, steps);
            double* frame = reinterpret_cast<double*>(mix + 2 * i);
            const __m128 sum = _mm_add_ps(_mm_castpd_ps(_mm_load_sd(frame)), _mm_mul_ps(gains, _mm_set1_ps(y)));
            _mm_store_sd(frame, _mm_castps_pd(sum));
#else
            leftGain += leftStep;
            mix[2 * i] += leftGain * y;
            rightGain += rightStep;
            mix[2 * i + 1] += rightGain * y;
#endif
        }
    };
#if defined(__SSE2__)
    if (still)
        invert ? filterAndMix(std::true_type{}, std::true_type{}) : filterAndMix(std::false_type{}, std::true_type{});
    else
#endif
        invert ? filterAndMix(std::true_type{}, std::false_type{}) : filterAndMix(std::false_type{}, std::false_type{});
#if defined(__SSE2__)
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, gains);
    leftGain = lanes[0];
    rightGain = lanes[1];
#endif
    r.low = low;
    r.band = band;
    r.high = high;
    r.previous = previous;
    r.stage2Low = stage2Low;
    r.stage2Band = stage2Band;
    r.leftGain = leftGain;
    r.rightGain = rightGain;
}

} // namespace

bool VQVortaVoice::beginDrawbar(int32_t frames, int32_t* skip, int32_t* glide)
{
    VQVortaElement& p = *part;
    if (p.changeCount != changeCountSeen) {
        updateDrawbarTargets();
        lanesStale = true;
    }
    lfoBufferRead = lfoBufferStart;

    // Start delay: negative waits for the key release.
    if (startDelay < 0 || startDelay >= frames) {
        startDelay -= frames;
        return false;
    }
    *skip = startDelay;
    startDelay = 0;

    if (p.changeCount != changeCountSeen) {
        changeCountSeen = p.changeCount;
        refreshFromElement();
    }
    if (!tableBase)
        return false;

    snapPercussion();

    // One drawbar glides at a time, one unit per sample.
    *glide = 0;
    if (glideIndex < 0) {
        glideIndex = 0;
        glideCredit = 0;
        std::memcpy(weight, targetWeight, sizeof weight);
        lanesStale = true;
    } else {
        *glide = stepGlide(weight, targetWeight, frames);
    }
    return true;
}

void VQVortaVoice::drawbarControl()
{
    controlUpdate();
    const float increment = incrementScale * frequencyRatio;
    phaseIncrement = increment > 0.0f ? static_cast<int32_t>(increment) : 0;
    if (clickCountdown != 0) {
        clickNoise = stepNoise(clickNoise, [](uint32_t x) { return x + 1u; });
        if (--clickCountdown == 0)
            clickLevel = 0.0f;
    }
    percLevel *= percDecay;
    percThirdWeight = static_cast<int32_t>(percLevel * percThird);
    percKeyWeight = static_cast<int32_t>(percLevel) - percThirdWeight;
}

namespace {

// What a voice's call renders with besides its running state; only a new note changes it.
struct DrawbarRunForm {
    TapKind tap = TapKind::Zero;
    DrawbarReadKernel vectorRead = nullptr;
    bool timeLanes = false; // the voice may read with its samples side by side

    DrawbarRunForm() = default;
    explicit DrawbarRunForm(const VQVortaVoice& v)
        : tap(tapKindOf(v)), vectorRead(!v.wideReads ? nullptr : (v.drawbarRead ? v.drawbarRead : drawbarReadBest()))
    {
        static const bool lanes = drawbarLanesAvailable();
        timeLanes = lanes && v.wideReads && !v.drawbarRead;
    }
};

// The call's frames of a voice from its run, loaded: in stretches between control updates,
// the run stored back into the voice at the end (only its gains when the run stays the
// voice's home: held).
template <bool Held>
__attribute__((always_inline)) inline void samplesFrom(VQVortaVoice& v, DrawbarRun& r, const DrawbarRunForm& form,
                                                       float* mix, int32_t frames)
{
    const TapKind tap = form.tap;
    const DrawbarReadKernel vectorRead = form.vectorRead;
    const bool timeLanes = form.timeLanes;
    int32_t i = 0;
    while (i < frames) {
        int32_t n;
        if (v.controlCountdown <= 0) {
            // This sample runs the control update (the countdown runs below 0 on it).
            r.store(v);
            v.drawbarControl();
            r.load(v, r.glideStep);
            n = std::min(frames - i, kControlBlock);
            v.controlCountdown -= n - 1;
        } else {
            n = std::min({frames - i, v.controlCountdown, kControlBlock});
            v.controlCountdown -= n;
        }
        float* at = mix + 2 * i;
        switch (tap) {
        case TapKind::Zero: runStretch<TapKind::Zero>(r, at, n, vectorRead, timeLanes); break;
        case TapKind::Low: runStretch<TapKind::Low>(r, at, n, vectorRead, timeLanes); break;
        case TapKind::Band: runStretch<TapKind::Band>(r, at, n, vectorRead, timeLanes); break;
        case TapKind::High: runStretch<TapKind::High>(r, at, n, vectorRead, timeLanes); break;
        case TapKind::Stage2Low: runStretch<TapKind::Stage2Low>(r, at, n, vectorRead, timeLanes); break;
        case TapKind::Stage2Band: runStretch<TapKind::Stage2Band>(r, at, n, vectorRead, timeLanes); break;
        }
        i += n;
    }
    if (Held)
        r.storeGains(v);
    else
        r.store(v);
}

// drawbarSamples' work; its two encodings below.
__attribute__((always_inline)) inline void samples(VQVortaVoice& v, float* mix, int32_t frames, int32_t glideStep)
{
    // Audio runs with its state in locals.
    DrawbarRun r;
    r.load(v, glideStep);
    samplesFrom<false>(v, r, DrawbarRunForm(v), mix, frames);
}

void samplesPlain(VQVortaVoice& v, float* mix, int32_t frames, int32_t glideStep)
{
    samples(v, mix, frames, glideStep);
}

__attribute__((target("avx2"))) void samplesAvx2(VQVortaVoice& v, float* mix, int32_t frames, int32_t glideStep)
{
    samples(v, mix, frames, glideStep);
}

} // namespace

void VQVortaVoice::drawbarSamples(float* mix, int32_t frames, int32_t glideStep)
{
    static const bool avx2 = drawbarLanesAvailable();
    if (avx2)
        samplesAvx2(*this, mix, frames, glideStep);
    else
        samplesPlain(*this, mix, frames, glideStep);
}

void VQVortaVoice::renderDrawbar(float* mix, int32_t frames)
{
    int32_t skip = 0;
    int32_t glide = 0;
    if (beginDrawbar(frames, &skip, &glide))
        drawbarSamples(mix + 2 * skip, frames - skip, glide);
}

// ---------------------------------------------------------------------------------------
// Voices side by side

namespace {

DrawbarReaders readersOf(const VQVortaVoice& v)
{
    DrawbarRun r;
    r.load(v, 0);
    return r.readers;
}

// A weight with its percussion fits the lanes' 16 bits.
bool fits16(int64_t w) { return w >= -32768 && w <= 32767; }

// After a control update, the voice can stay in its lane: the percussion weights still fit,
// and one sample never passes a reader more than once round its table.
bool laneStillFits(const VQVortaVoice& v)
{
    if (!fits16(static_cast<int64_t>(v.weight[Footage::F4]) + v.percKeyWeight)
        || !fits16(static_cast<int64_t>(v.weight[Footage::F2_2_3]) + v.percThirdWeight))
        return false;
    if (v.phaseIncrement < 0 || v.phaseAccumulator < 0 || v.phaseAccumulator > 0xFFFF)
        return false;
    const int64_t step = ((static_cast<int64_t>(0xFFFF) + v.phaseIncrement) >> 16) * kFrameUnits;
    return step <= std::min({v.readWrap, v.fifthLength, v.thirdLength});
}

// The voice as it is can run in a lane (what drawbarVectorFits asks, from the voice).
bool laneFits(const VQVortaVoice& v)
{
    for (int32_t w : v.weight)
        if (!fits16(w))
            return false;
    return laneStillFits(v);
}

int32_t pairOf(int32_t low, int32_t high)
{
    return static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFFu));
}

void loadLane(DrawbarLaneState& s, int32_t l, const VQVortaVoice& v)
{
    s.phase[l] = v.phaseAccumulator;
    s.increment[l] = v.phaseIncrement;
    s.key[l] = v.readPosition;
    s.keyEnd[l] = v.readEnd;
    s.keyWrap[l] = v.readWrap;
    s.fifth[l] = v.fifthPosition;
    s.fifthEnd[l] = v.fifthEnd;
    s.fifthWrap[l] = v.fifthLength;
    s.third[l] = v.thirdPosition - 1;
    s.thirdEnd[l] = v.thirdEnd - 1;
    s.thirdWrap[l] = v.thirdLength;
    const int32_t* w = v.weight;
    s.weightPairs[0][l] = pairOf(w[Footage::F16], w[Footage::F8]);
    s.weightPairs[1][l] = pairOf(w[Footage::F4] + v.percKeyWeight, w[Footage::F2]);
    s.weightPairs[2][l] = pairOf(w[Footage::F1], w[Footage::F1_1_3]);
    s.weightPairs[3][l] = pairOf(w[Footage::F5_1_3], w[Footage::F2_2_3] + v.percThirdWeight);
    s.weightPairs[4][l] = pairOf(0, w[Footage::F1_3_5]);
    s.scale[l] = v.outputScale;
    s.clicking[l] = v.clickCountdown != 0 ? -1 : 0;
    s.noise[l] = static_cast<int32_t>(noiseBits(v.clickNoise) & 0xFFFFu);
    s.clickState[l] = v.clickFilterState;
    s.clickCoefficient[l] = v.clickCoefficient;
    s.clickLevel[l] = v.clickLevel;
    s.low[l] = v.lowState;
    s.band[l] = v.bandState;
    s.high[l] = v.highOut;
    s.previous[l] = v.previousInput;
    s.stage2Low[l] = v.stage2Low;
    s.stage2Band[l] = v.stage2Band;
    s.damping[l] = v.damping;
    s.bandCoefficient[l] = v.bandCoefficient;
    s.cutoffCoefficient[l] = v.cutoffCoefficient;
    s.stage2Coefficient[l] = v.stage2Coefficient;
    s.invert[l] = v.tapInvert ? -1 : 0;
    s.leftGain[l] = v.leftGain;
    s.leftStep[l] = v.leftStep;
    s.rightGain[l] = v.rightGain;
    s.rightStep[l] = v.rightStep;
}

// What a control update changes, back into the lane.
// What a control update reads or changes of the lane's running state, back into the voice
// before it (the rest stays in the lane until the voice leaves it).
void storeControlled(const DrawbarLaneState& s, int32_t l, VQVortaVoice& v)
{
    v.clickNoise = noiseFromBits((noiseBits(v.clickNoise) & 0xFFFF0000u)
                                 | (static_cast<uint32_t>(s.noise[l]) & 0xFFFFu));
    v.lowState = s.low[l];
    v.bandState = s.band[l];
    v.stage2Band = s.stage2Band[l];
    v.leftGain = s.leftGain[l];
    v.rightGain = s.rightGain[l];
}

// The rest of the lane's running state, for a voice that leaves its lane right after a
// control update.
void storeUncontrolled(const DrawbarLaneState& s, int32_t l, VQVortaVoice& v)
{
    v.phaseAccumulator = s.phase[l];
    v.readPosition = s.key[l];
    v.fifthPosition = s.fifth[l];
    v.thirdPosition = s.third[l] + 1;
    v.clickFilterState = s.clickState[l];
    v.highOut = s.high[l];
    v.previousInput = s.previous[l];
    v.stage2Low = s.stage2Low[l];
}

// The whole running state of a lane back into its voice.
void storeLane(const DrawbarLaneState& s, int32_t l, VQVortaVoice& v)
{
    storeControlled(s, l, v);
    storeUncontrolled(s, l, v);
}

void reloadLane(DrawbarLaneState& s, int32_t l, const VQVortaVoice& v)
{
    s.increment[l] = v.phaseIncrement;
    const int32_t* w = v.weight;
    s.weightPairs[1][l] = pairOf(w[Footage::F4] + v.percKeyWeight, w[Footage::F2]);
    s.weightPairs[3][l] = pairOf(w[Footage::F5_1_3], w[Footage::F2_2_3] + v.percThirdWeight);
    s.clicking[l] = v.clickCountdown != 0 ? -1 : 0;
    s.noise[l] = static_cast<int32_t>(noiseBits(v.clickNoise) & 0xFFFFu);
    s.clickLevel[l] = v.clickLevel;
    s.band[l] = v.bandState;
    s.stage2Band[l] = v.stage2Band;
    s.damping[l] = v.damping;
    s.bandCoefficient[l] = v.bandCoefficient;
    s.cutoffCoefficient[l] = v.cutoffCoefficient;
    s.stage2Coefficient[l] = v.stage2Coefficient;
    s.leftStep[l] = v.leftStep;
    s.rightStep[l] = v.rightStep;
}

// The readers of lane l where lane 0's are.
void readWhereLaneZeroReads(DrawbarLaneState& s, int32_t l)
{
    s.phase[l] = s.phase[0];
    s.increment[l] = s.increment[0];
    s.key[l] = s.key[0];
    s.keyEnd[l] = s.keyEnd[0];
    s.keyWrap[l] = s.keyWrap[0];
    s.fifth[l] = s.fifth[0];
    s.fifthEnd[l] = s.fifthEnd[0];
    s.fifthWrap[l] = s.fifthWrap[0];
    s.third[l] = s.third[0];
    s.thirdEnd[l] = s.thirdEnd[0];
    s.thirdWrap[l] = s.thirdWrap[0];
}

#if defined(VORTA_LANE_SCANS)
VORTA_SCANS_AVX2 inline __m256i load(const int32_t* p)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// Where the sum of two 32-bit weights fits 16 bits: it did not overflow and lies in range.
VORTA_SCANS_AVX2 inline __m256i fitting(__m256i a, __m256i b)
{
    const __m256i sum = _mm256_add_epi32(a, b);
    const __m256i overflow = _mm256_and_si256(_mm256_xor_si256(a, sum), _mm256_xor_si256(b, sum));
    const __m256i inRange = _mm256_and_si256(_mm256_cmpgt_epi32(sum, _mm256_set1_epi32(-32769)),
                                             _mm256_cmpgt_epi32(_mm256_set1_epi32(32768), sum));
    return _mm256_andnot_si256(_mm256_srai_epi32(overflow, 31), inRange);
}

// Four pointers, side by side.
VORTA_SCANS_AVX2 inline __m256i pointersOf(const float* const* p)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
// The four float lanes, and the four 64-bit lanes, of the low four bits of lanes.
VORTA_SCANS_AVX2 inline __m128 maskOfFour(uint32_t lanes)
{
    const __m128i bits = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int32_t>(lanes)), bits), bits));
}
VORTA_SCANS_AVX2 inline __m256i maskOfFour64(uint32_t lanes)
{
    const __m256i bits = _mm256_setr_epi64x(1, 2, 4, 8);
    return _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(static_cast<int64_t>(lanes)), bits), bits);
}
#endif

// The readers of the lanes from count on where lane 0's are, every array in one step.
VORTA_SCANS_AVX2 void readWhereLaneZeroReadsFrom(DrawbarLaneState& s, int32_t count)
{
#if defined(VORTA_LANE_SCANS)
    const __m256i unheard = _mm256_cmpgt_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(count - 1));
    for (int32_t* a : {s.phase, s.increment, s.key, s.keyEnd, s.keyWrap, s.fifth, s.fifthEnd, s.fifthWrap, s.third,
                       s.thirdEnd, s.thirdWrap}) {
        __m256i* p = reinterpret_cast<__m256i*>(a);
        *p = _mm256_blendv_epi8(*p, _mm256_set1_epi32(a[0]), unheard);
    }
#else
    for (int32_t l = count; l < kDrawbarLanes; ++l)
        readWhereLaneZeroReads(s, l);
#endif
}

// A lane that plays nothing: it reads where lane 0 reads, under zero weights and gains.
void silenceLane(DrawbarLaneState& s, int32_t l)
{
    readWhereLaneZeroReads(s, l);
    for (auto& pair : s.weightPairs)
        pair[l] = 0;
    s.scale[l] = 0.0f;
    s.clicking[l] = 0;
    s.noise[l] = 0;
    s.clickState[l] = s.clickCoefficient[l] = s.clickLevel[l] = 0.0f;
    s.low[l] = s.band[l] = s.high[l] = s.previous[l] = s.stage2Low[l] = s.stage2Band[l] = 0.0f;
    s.damping[l] = s.bandCoefficient[l] = s.cutoffCoefficient[l] = s.stage2Coefficient[l] = 0.0f;
    s.invert[l] = s.invert[0]; // unheard; alike in every lane, the filter's output takes one form
    s.leftGain[l] = s.leftStep[l] = s.rightGain[l] = s.rightStep[l] = 0.0f;
}

// The control update's state of a voice into lane l, and back. The two copy the same fields:
// between them the lanes hold the voice's update.
void loadControl(DrawbarControlLanes& c, int32_t l, const VQVortaVoice& v)
{
    c.lfoSpeed[l] = v.lfoSpeed;
    c.lfoRate[l] = v.lfoRate;
    c.lfoDepth[l] = v.lfoDepth;
    c.lfoDepthBase[l] = v.lfoDepthBase;
    c.lfoOutput[l] = v.lfoOutput;
    c.lfoPhase[l] = v.lfo.phase;
    c.lfoValue[l] = v.lfo.value;
    c.lfoSlope[l] = v.lfo.slope;
    c.lfoWait[l] = v.lfo.delay;
    c.lfoSine[l] = v.lfo.shape == LfoShape::Sine ? -1 : 0;
    c.lfoDelay[l] = v.lfoDelay;
    c.smoothing[l] = v.smoothCountdown;
    c.env1Speed[l] = v.env1Speed;
    c.env1Slope[l] = v.env1Slope;
    c.env1Level[l] = v.env1Level;
    c.env1Elapsed[l] = v.env1Elapsed;
    c.env1Duration[l] = v.env1Duration;
    c.filterEnvLevel[l] = v.filterEnvLevel;
    c.filterEnvTarget[l] = v.filterEnvTarget;
    c.filterEnvCoefficient[l] = v.filterEnvCoefficient;
    c.filterEnvUpper[l] = v.filterEnvUpper;
    c.filterEnvLower[l] = v.filterEnvLower;
    c.ampLevel[l] = v.ampLevel;
    c.ampTarget[l] = v.ampTarget;
    c.ampCoefficient[l] = v.ampCoefficient;
    c.ampUpper[l] = v.ampUpper;
    c.ampLower[l] = v.ampLower;
    c.glidePitch[l] = v.glidePitch;
    c.pitchTarget[l] = v.pitchTarget;
    c.glideCoefficient[l] = v.glideCoefficient;
    c.partPitch[l] = v.partPitch;
    c.filterEnvAmount[l] = v.filterEnvAmount;
    c.cutoffBase[l] = v.cutoffBase;
    c.basePitch[l] = v.basePitch;
    c.pitchExpArgument[l] = v.pitchExpArgument;
    c.pitchExp[l] = v.pitchExp;
    c.maxRatio[l] = v.maxRatio;
    c.modulatedPitch[l] = v.modulatedPitch;
    c.frequencyRatio[l] = v.frequencyRatio;
    c.cutoffKeyFollow[l] = v.cutoffKeyFollow;
    c.cutoffExpArgument[l] = v.cutoffExpArgument;
    c.cutoffExp[l] = v.cutoffExp;
    c.stage2Ratio[l] = v.stage2Ratio;
    c.secondBand[l] = v.secondBandState;
    c.secondStage2Band[l] = v.secondStage2Band;
    c.resonanceBase[l] = v.resonanceBase;
    c.resonanceEnergy[l] = v.resonanceEnergy;
    c.dampingCeiling[l] = v.dampingCeiling;
    c.coupled[l] = v.coupledCoefficient ? -1 : 0;
    c.gainBase[l] = v.gainBase;
    c.panBase[l] = v.panBase;
    c.volume[l] = v.volume;
    c.pan[l] = v.pan;
    c.incrementScale[l] = v.incrementScale;
    c.clickCountdown[l] = v.clickCountdown;
    c.percLevel[l] = v.percLevel;
    c.percDecay[l] = v.percDecay;
    c.percThird[l] = v.percThird;
    c.percKeyWeight[l] = v.percKeyWeight;
    c.percThirdWeight[l] = v.percThirdWeight;
    c.weight4[l] = v.weight[Footage::F4];
    c.weight2High[l] = static_cast<int32_t>(static_cast<uint32_t>(v.weight[Footage::F2]) << 16);
    c.weight5Low[l] = v.weight[Footage::F5_1_3] & 0xFFFF;
    c.weight23[l] = v.weight[Footage::F2_2_3];
}

// What loadControl took (less what the update never changes), with the update's outputs that
// the lane state holds, back into the voice.
void storeControl(const DrawbarControlLanes& c, const DrawbarLaneState& s, int32_t l, VQVortaVoice& v)
{
    v.lfoSpeed = c.lfoSpeed[l];
    v.lfoDepth = c.lfoDepth[l];
    v.lfoOutput = c.lfoOutput[l];
    v.lfo.phase = c.lfoPhase[l];
    v.lfo.value = c.lfoValue[l];
    v.env1Speed = c.env1Speed[l];
    v.env1Level = c.env1Level[l];
    v.env1Elapsed = c.env1Elapsed[l];
    v.filterEnvLevel = c.filterEnvLevel[l];
    v.ampLevel = c.ampLevel[l];
    v.glidePitch = c.glidePitch[l];
    v.pitchExpArgument = c.pitchExpArgument[l];
    v.pitchExp = c.pitchExp[l];
    v.modulatedPitch = c.modulatedPitch[l];
    v.frequencyRatio = c.frequencyRatio[l];
    v.cutoffExpArgument = c.cutoffExpArgument[l];
    v.cutoffExp = c.cutoffExp[l];
    v.secondBandState = c.secondBand[l];
    v.secondStage2Band = c.secondStage2Band[l];
    v.resonanceEnergy = c.resonanceEnergy[l];
    v.volume = c.volume[l];
    v.pan = c.pan[l];
    v.clickCountdown = c.clickCountdown[l];
    v.percLevel = c.percLevel[l];
    v.percKeyWeight = c.percKeyWeight[l];
    v.percThirdWeight = c.percThirdWeight[l];
    v.damping = s.damping[l];
    v.bandCoefficient = s.bandCoefficient[l];
    v.cutoffCoefficient = s.cutoffCoefficient[l];
    v.stage2Coefficient = s.stage2Coefficient[l];
    v.leftStep = s.leftStep[l];
    v.rightStep = s.rightStep[l];
    v.phaseIncrement = s.increment[l];
    v.clickLevel = s.clickLevel[l];
}

// A voice that left its lane part-way, and the sample it goes on from.
struct Handover {
    VQVortaVoice* voice;
    int32_t at;
};

// Up to eight voices of one table set and filter tap in vector lanes, rendered a stretch of
// samples at a time and added into the mix.
class LaneGroup {
public:
    void begin(VQVortaVoice* const* voices, int32_t count, DrawbarTap tap, bool carried)
    {
        m_count = count;
        m_alone = 0;
        m_updated = 0;
        m_tap = tap;
        m_handoverCount = 0;
        m_activeBits = 0;
        for (int32_t l = 0; l < count; ++l) {
            m_voices[l] = voices[l];
            const VQVortaVoice& v = *voices[l];
            if (!carried) {
                loadLane(m_s, l, v);
                // The fastest whole-frame step that never passes more than one wrap length.
                m_maxIncrement[l] =
                    static_cast<int64_t>(std::min({v.readWrap, v.fifthLength, v.thirdLength}) / kFrameUnits) << 16;
                m_maxIncrement32[l] = static_cast<int32_t>(std::min<int64_t>(m_maxIncrement[l], INT32_MAX));
                loadControl(m_c, l, v);
            }
            voices[l]->lanesStale = false;
            m_lfoStart[l] = v.lfoBufferStart;
            m_lfoRead[l] = v.lfoBufferRead;
            m_globalLfo1[l] = v.globalLfo1;
            m_globalLfo2[l] = v.globalLfo2;
            m_pitchSources[l] = v.pitchSource;
            m_activeBits |= 1u << l;
            m_next[l] = std::max(voices[l]->controlCountdown, 0);
            // Modulation slots reach the voice's values through their addresses: such a voice
            // updates through itself.
            if (v.modSlotCount > 0 || !v.laneControl)
                m_alone |= 1u << l;
        }
        for (int32_t l = count; l < kDrawbarLanes; ++l) {
            if (carried) {
                // Unheard lanes read where lane 0 reads, as when they were silenced.
                readWhereLaneZeroReads(m_s, l);
                continue;
            }
            silenceLane(m_s, l);
            // Unheard, never due: any sound values do. (A group holds two voices or more; a
            // lone voice renders by itself.)
            if (count > 0)
                loadControl(m_c, l, *voices[0]);
        }
        m_table = voices[0]->tableBase;
        m_unheardApart = false;
    }

    // Whether the group holds these voices in this order, reading table through tap; and
    // whether it handed a voice over to render alone in its last call.
    bool holds(VQVortaVoice* const* voices, int32_t count, DrawbarTap tap, const int16_t* table) const
    {
        if (count != m_count || tap != m_tap || table != m_table)
            return false;
        for (int32_t l = 0; l < count; ++l)
            if (m_voices[l] != voices[l])
                return false;
        return true;
    }
    bool handedOver() const { return m_handoverCount > 0; }

    // Renders the call's frames.
    VORTA_SCANS_AVX2 void render(float* mix, int32_t end) { renderFrames(mix, end); }
    // A quiet call (beginQuiet), rendered: one call for both.
    VORTA_SCANS_AVX2 void renderQuiet(float* mix, int32_t end)
    {
        beginQuiet();
        renderFrames(mix, end);
    }

    VORTA_SCANS_AVX2 __attribute__((always_inline)) void renderFrames(float* mix, int32_t end)
    {
        DrawbarLaneState& s = m_s;
        m_frames = end;
        int32_t i = 0;
        while (i < end) {
            // The control updates due on this sample.
            const uint32_t due = dueLanes(i);
            if (due != 0)
                control(due, i);
            if (m_activeBits == 0)
                break;
            const int32_t n = std::min({end - i, kControlBlock, samplesToNextUpdate() - i});
            const bool clicking = (clickingLanes() & m_activeBits) != 0;
            if (allStepWholeFrames())
                drawbarLaneReadWhole(m_table, s, n, m_x);
            else
                readBetweenFrames(n);
            if (clicking)
                drawbarLaneClick(s, n, m_x);
            drawbarLaneFilterMix(m_tap, s, n, m_x, mix + 2 * i);
            i += n;
        }
        m_percussionFaded = percussionFaded();
    }

    // The table reading of n samples of lanes that do not all step whole frames.
    [[gnu::noinline]] VORTA_SCANS_AVX2 void readBetweenFrames(int32_t n)
    {
        DrawbarLaneState& s = m_s;
        int32_t phase[kDrawbarLanes], key[kDrawbarLanes], fifth[kDrawbarLanes], third[kDrawbarLanes];
        std::memcpy(phase, s.phase, sizeof phase);
        std::memcpy(key, s.key, sizeof key);
        std::memcpy(fifth, s.fifth, sizeof fifth);
        std::memcpy(third, s.third, sizeof third);
        if (drawbarLaneRead(m_table, s, n, m_x))
            return;
        // Frames too far apart for the 16-bit reading: the lanes again with the reference.
        m_unheardApart = true;
        for (int32_t l = 0; l < m_count; ++l) {
            if (!((m_activeBits >> l) & 1u))
                continue;
            // The phase step and percussion weights as the lanes' updates left them.
            DrawbarReaders r = readersOf(*m_voices[l]);
            r.phase = phase[l];
            r.increment = s.increment[l];
            r.key = key[l];
            r.fifth = fifth[l];
            r.third = third[l] + 1;
            DrawbarWeights w;
            std::memcpy(w.w, m_voices[l]->weight, sizeof w.w);
            w.w[Footage::F4] += m_c.percKeyWeight[l];
            w.w[Footage::F2_2_3] += m_c.percThirdWeight[l];
            float y[kControlBlock];
            drawbarReadScalar(r, w, n, s.scale[l], y);
            for (int32_t k = 0; k < n; ++k)
                m_x[kDrawbarLanes * k + l] = y[k];
            s.phase[l] = r.phase;
            s.key[l] = r.key;
            s.fifth[l] = r.fifth;
            s.third[l] = r.third - 1;
        }
    }

    // The active lanes whose control update falls on sample i.
    VORTA_SCANS_AVX2 uint32_t dueLanes(int32_t i) const
    {
#if defined(VORTA_LANE_SCANS)
        const __m256i next = _mm256_load_si256(reinterpret_cast<const __m256i*>(m_next));
        const __m256i now = _mm256_set1_epi32(i);
        return m_activeBits
               & static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(next, now))));
#else
        uint32_t due = 0;
        for (int32_t l = 0; l < m_count; ++l)
            if (((m_activeBits >> l) & 1u) && m_next[l] == i)
                due |= 1u << l;
        return due;
#endif
    }
    // The first sample an active lane updates on next (some lane is active).
    VORTA_SCANS_AVX2 int32_t samplesToNextUpdate() const
    {
#if defined(VORTA_LANE_SCANS)
        const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const __m256i active = _mm256_cmpeq_epi32(
            _mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(m_activeBits)), bits), bits);
        const __m256i next = _mm256_blendv_epi8(_mm256_set1_epi32(INT32_MAX),
                                                _mm256_load_si256(reinterpret_cast<const __m256i*>(m_next)), active);
        __m128i m = _mm_min_epi32(_mm256_castsi256_si128(next), _mm256_extracti128_si256(next, 1));
        m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
        m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(m);
#else
        int32_t first = INT32_MAX;
        for (int32_t l = 0; l < m_count; ++l)
            if ((m_activeBits >> l) & 1u)
                first = std::min(first, m_next[l]);
        return first;
#endif
    }
    // The lanes whose key click sounds.
    VORTA_SCANS_AVX2 uint32_t clickingLanes() const
    {
#if defined(VORTA_LANE_SCANS)
        return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_load_ps(reinterpret_cast<const float*>(m_s.clicking))));
#else
        uint32_t clicking = 0;
        for (int32_t l = 0; l < kDrawbarLanes; ++l)
            if (m_s.clicking[l] != 0)
                clicking |= 1u << l;
        return clicking;
#endif
    }
    // Whether every lane, heard or not, steps whole frames.
    VORTA_SCANS_AVX2 bool allStepWholeFrames() const
    {
#if defined(VORTA_LANE_SCANS)
        const __m256i increment = _mm256_load_si256(reinterpret_cast<const __m256i*>(m_s.increment));
        const __m256i phase = _mm256_load_si256(reinterpret_cast<const __m256i*>(m_s.phase));
        const __m256i whole = _mm256_and_si256(_mm256_cmpeq_epi32(increment, _mm256_set1_epi32(0x10000)),
                                               _mm256_cmpeq_epi32(phase, _mm256_setzero_si256()));
        return _mm256_movemask_ps(_mm256_castsi256_ps(whole)) == 0xFF;
#else
        bool whole = true;
        for (int32_t l = 0; l < kDrawbarLanes; ++l)
            whole = whole && stepsWholeFrames(m_s.increment[l], m_s.phase[l]);
        return whole;
#endif
    }

    // The control updates of the lanes in due, on sample i: side by side where the lanes
    // take them, the others through their voices; a voice that no longer fits leaves.
    VORTA_SCANS_AVX2 __attribute__((always_inline)) void control(uint32_t due, int32_t i)
    {
        DrawbarLaneState& s = m_s;
        const int32_t laneZeroIncrement = s.increment[0];
        uint32_t alone = due & m_alone;
        const uint32_t together = due & ~m_alone;
        if (together != 0) {
            readPitchSources(together);
            alone |= drawbarLaneControl(m_c, s, together);
            readGlobalLfos(together & ~alone);
            m_updated |= together & ~alone;
        }
        uint32_t leaving = 0; // lanes whose voices no longer fit
        for (uint32_t b = alone; b != 0; b &= b - 1) {
            const int32_t l = __builtin_ctz(b);
            VQVortaVoice& v = *m_voices[l];
            storeControlled(s, l, v);
            storeControl(m_c, s, l, v);
            v.lfoBufferRead = m_lfoRead[l];
            v.globalLfo1 = m_globalLfo1[l];
            v.globalLfo2 = m_globalLfo2[l];
            v.drawbarControl();
            m_lfoRead[l] = v.lfoBufferRead;
            m_globalLfo1[l] = v.globalLfo1;
            m_globalLfo2[l] = v.globalLfo2;
            // An envelope turn may have released it: the engine reads its levels then.
            if (v.releaseState != ReleaseState::Sounding)
                m_eager |= 1u << l;
            loadControl(m_c, l, v);
            if (stillFits(v, l)) {
                reloadLane(s, l, v);
            } else {
                storeUncontrolled(s, l, v);
                leaving |= 1u << l;
            }
        }
        const uint32_t unfit = due & ~alone & ~controlFitLanes();
        for (uint32_t b = unfit; b != 0; b &= b - 1) {
            const int32_t l = __builtin_ctz(b);
            VQVortaVoice& v = *m_voices[l];
            storeLane(s, l, v);
            storeControl(m_c, s, l, v);
            finishControl(l, v);
        }
        leaving |= unfit;
        // In lane order, as they render alone after the group.
        for (uint32_t b = leaving; b != 0; b &= b - 1) {
            const int32_t l = __builtin_ctz(b);
            VQVortaVoice& v = *m_voices[l];
            // It goes on alone from here, its next update a whole block away.
            v.controlCountdown = kControlBlock;
            v.lfoBufferRead = m_lfoRead[l];
            v.globalLfo1 = m_globalLfo1[l];
            v.globalLfo2 = m_globalLfo2[l];
            m_handovers[m_handoverCount++] = {&v, i};
            m_activeBits &= ~(1u << l);
            silenceLane(s, l);
        }
        setNext(due & ~leaving, i + kControlBlock);
        // The unheard lanes step as lane 0 steps only while they step alike.
        m_unheardApart = m_unheardApart || s.increment[0] != laneZeroIncrement;
    }

    // The lanes whose voices still fit after an update in the lanes (controlFits).
    VORTA_SCANS_AVX2 uint32_t controlFitLanes() const
    {
#if defined(VORTA_LANE_SCANS)
        const __m256i increment = load(m_s.increment);
        __m256i fits = _mm256_and_si256(fitting(load(m_c.weight4), load(m_c.percKeyWeight)),
                                        fitting(load(m_c.weight23), load(m_c.percThirdWeight)));
        fits = _mm256_and_si256(fits, _mm256_cmpgt_epi32(increment, _mm256_set1_epi32(-1)));
        fits = _mm256_andnot_si256(_mm256_cmpgt_epi32(increment, load(m_maxIncrement32)), fits);
        return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(fits)));
#else
        uint32_t fits = 0;
        for (int32_t l = 0; l < m_count; ++l)
            if (controlFits(l))
                fits |= 1u << l;
        return fits;
#endif
    }
    // The pitch offset of each voice in lanes, as it is now.
    VORTA_SCANS_AVX2 void readPitchSources(uint32_t lanes)
    {
#if defined(VORTA_LANE_SCANS)
        for (int32_t half = 0; half < 2; ++half) {
            const __m128 chosen = maskOfFour(lanes >> (4 * half));
            float* to = m_c.pitchSource + 4 * half;
            _mm_store_ps(to, _mm256_mask_i64gather_ps(_mm_load_ps(to), nullptr, pointersOf(m_pitchSources + 4 * half),
                                                      chosen, 1));
        }
#else
        for (uint32_t b = lanes; b != 0; b &= b - 1) {
            const int32_t l = __builtin_ctz(b);
            m_c.pitchSource[l] = *m_pitchSources[l];
        }
#endif
    }
    // This block's pair of global LFO values for each voice in lanes that reads them, and its
    // read moved on.
    VORTA_SCANS_AVX2 void readGlobalLfos(uint32_t lanes)
    {
#if defined(VORTA_LANE_SCANS)
        for (int32_t half = 0; half < 2; ++half) {
            const __m256i read = pointersOf(m_lfoRead + 4 * half);
            const __m256i none = _mm256_cmpeq_epi64(read, _mm256_setzero_si256());
            const __m256i chosen = _mm256_andnot_si256(none, maskOfFour64(lanes >> (4 * half)));
            if (_mm256_testz_si256(chosen, chosen))
                continue;
            const __m128 chosenFloats = _mm_castsi128_ps(
                _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(chosen, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6))));
            float* first = m_globalLfo1 + 4 * half;
            float* second = m_globalLfo2 + 4 * half;
            _mm_store_ps(first, _mm256_mask_i64gather_ps(_mm_load_ps(first), nullptr, read, chosenFloats, 1));
            _mm_store_ps(second,
                         _mm256_mask_i64gather_ps(_mm_load_ps(second), nullptr,
                                                  _mm256_add_epi64(read, _mm256_set1_epi64x(4)), chosenFloats, 1));
            const __m256i moved = _mm256_blendv_epi8(read, _mm256_add_epi64(read, _mm256_set1_epi64x(8)), chosen);
            _mm256_store_si256(reinterpret_cast<__m256i*>(m_lfoRead + 4 * half), moved);
        }
#else
        for (uint32_t b = lanes; b != 0; b &= b - 1) {
            const int32_t l = __builtin_ctz(b);
            if (const float* lfo = m_lfoRead[l]) {
                m_globalLfo1[l] = lfo[0];
                m_globalLfo2[l] = lfo[1];
                m_lfoRead[l] = lfo + 2;
            }
        }
#endif
    }
    // The next update of the lanes in lanes on sample at.
    VORTA_SCANS_AVX2 void setNext(uint32_t lanes, int32_t at)
    {
#if defined(VORTA_LANE_SCANS)
        const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const __m256i chosen = _mm256_cmpeq_epi32(
            _mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(lanes)), bits), bits);
        __m256i* next = reinterpret_cast<__m256i*>(m_next);
        *next = _mm256_blendv_epi8(*next, _mm256_set1_epi32(at), chosen);
#else
        for (uint32_t b = lanes; b != 0; b &= b - 1)
            m_next[__builtin_ctz(b)] = at;
#endif
    }

    // stillFits from the lanes' values, after a control update in the lanes.
    bool controlFits(int32_t l) const
    {
        return fits16(static_cast<int64_t>(m_c.weight4[l]) + m_c.percKeyWeight[l])
               && fits16(static_cast<int64_t>(m_c.weight23[l]) + m_c.percThirdWeight[l]) && m_s.increment[l] >= 0
               && m_s.increment[l] <= m_maxIncrement[l];
    }

    // The values of a voice that every control update of it in the lanes leaves alike.
    void finishControl(int32_t l, VQVortaVoice& v) const
    {
        if (!((m_updated >> l) & 1u))
            return;
        v.waveValue = v.waveBase;
        v.wave2Value = v.wave2Base;
        v.controlCountdown = kControlBlock - 1;
    }

    // After a control update, the voice can stay in its lane (what laneStillFits asks, with the
    // lane's phase, which stays within a frame): the percussion weights still fit 16 bits, and
    // one sample never passes a reader more than once round its table.
    bool stillFits(const VQVortaVoice& v, int32_t l) const
    {
        return fits16(static_cast<int64_t>(v.weight[Footage::F4]) + v.percKeyWeight)
               && fits16(static_cast<int64_t>(v.weight[Footage::F2_2_3]) + v.percThirdWeight) && v.phaseIncrement >= 0
               && v.phaseIncrement <= m_maxIncrement[l];
    }

    // Gives the voices back their state, and renders the rest of the call of those that left;
    // unless the lanes may stay the voices' home (keep) and every voice stayed to the end: then
    // false, and keep follows.
    bool finish(float* mix, int32_t frames, bool mayKeep)
    {
        if (mayKeep && m_handoverCount == 0)
            return false;
        for (int32_t l = 0; l < m_count; ++l) {
            m_voices[l]->laneGroup = -1;
            if ((m_activeBits >> l) & 1u) {
                storeLane(m_s, l, *m_voices[l]);
                storeControl(m_c, m_s, l, *m_voices[l]);
                finishControl(l, *m_voices[l]);
                m_voices[l]->controlCountdown = m_next[l] - frames;
                m_voices[l]->lfoBufferRead = m_lfoRead[l];
                m_voices[l]->globalLfo1 = m_globalLfo1[l];
                m_voices[l]->globalLfo2 = m_globalLfo2[l];
            }
        }
        for (int32_t h = 0; h < m_handoverCount; ++h)
            m_handovers[h].voice->drawbarSamples(mix + 2 * m_handovers[h].at, frames - m_handovers[h].at, 0);
        return true;
    }

    // After a call in which every voice stayed, the lanes stay the voices' home: the voices get
    // what the engine reads of them every pass (what finish would give them besides), as of the
    // last call rendered, whose pass was pass.
    void keep(uint64_t pass, int32_t group)
    {
        m_eager = 0;
        for (int32_t l = 0; l < m_count; ++l) {
            VQVortaVoice& v = *m_voices[l];
            v.ampLevel = m_c.ampLevel[l];
            v.leftGain = m_s.leftGain[l];
            v.rightGain = m_s.rightGain[l];
            finishControl(l, v);
            v.controlCountdown = m_next[l] - m_frames;
            v.lfoBufferRead = m_lfoRead[l];
            v.globalLfo1 = m_globalLfo1[l];
            v.globalLfo2 = m_globalLfo2[l];
            v.laneFitPass = pass;
            v.laneGroup = static_cast<int8_t>(group);
            v.laneIndex = static_cast<int8_t>(l);
            if (v.releaseState != ReleaseState::Sounding)
                m_eager |= 1u << l;
        }
        m_updated = 0; // given
    }

    // A call of voices that stayed in the lanes from the call before, none of them changed
    // since (the cache's quiet run): the lanes take up where they were without a look at the
    // voices, which get their values only when asked (keep).
    VORTA_SCANS_AVX2 __attribute__((always_inline)) void beginQuiet()
    {
        m_handoverCount = 0;
#if defined(VORTA_LANE_SCANS)
        // Every lane at once: those past the voices are never looked at.
        __m256i* next = reinterpret_cast<__m256i*>(m_next);
        *next = _mm256_sub_epi32(*next, _mm256_set1_epi32(m_frames));
#else
        for (int32_t l = 0; l < m_count; ++l)
            m_next[l] -= m_frames;
#endif
        std::memcpy(m_lfoRead, m_lfoStart, sizeof m_lfoRead);
        // Unheard lanes that read where lane 0 read when the call before began, stepping as
        // it stepped, read where it reads still.
        if (m_count < kDrawbarLanes && m_unheardApart) {
            readWhereLaneZeroReadsFrom(m_s, m_count);
            m_unheardApart = false;
        }
    }
    // After a quiet call, what the engine reads of a voice that no longer sounds every pass (its
    // levels, to see it has fallen silent).
    void keepEager() const
    {
        for (uint32_t b = m_eager; b != 0; b &= b - 1) {
            const int32_t l = __builtin_ctz(b);
            VQVortaVoice& v = *m_voices[l];
            v.ampLevel = m_c.ampLevel[l];
            v.leftGain = m_s.leftGain[l];
            v.rightGain = m_s.rightGain[l];
        }
    }
    // Whether some voice of the group no longer sounds (as of its last keep or update).
    bool anyEager() const { return m_eager != 0; }
    // percussionFaded as the group's last render left it (only a render changes the levels).
    bool percussionFadedInRender() const { return m_percussionFaded; }
    // Whether a voice's percussion has decayed to where it begins by setting it to zero.
    VORTA_SCANS_AVX2 bool percussionFaded() const
    {
#if defined(VORTA_LANE_SCANS)
        const __m256 perc = _mm256_load_ps(m_c.percLevel);
        const __m256 faded = _mm256_and_ps(_mm256_cmp_ps(perc, _mm256_set1_ps(1e-8f), _CMP_LT_OQ),
                                           _mm256_cmp_ps(perc, _mm256_setzero_ps(), _CMP_NEQ_UQ));
        return (static_cast<uint32_t>(_mm256_movemask_ps(faded)) & ((1u << m_count) - 1u)) != 0;
#else
        for (int32_t l = 0; l < m_count; ++l) {
            const float perc = m_c.percLevel[l];
            if (perc < 1e-8f && perc != 0.0f)
                return true;
        }
        return false;
#endif
    }

    // The rest of what finish gives the voices of a group that kept them.
    void writeBack()
    {
        for (int32_t l = 0; l < m_count; ++l) {
            VQVortaVoice& v = *m_voices[l];
            storeLane(m_s, l, v);
            storeControl(m_c, m_s, l, v);
            v.laneGroup = -1;
        }
    }

    float percLevel(int32_t l) const { return m_c.percLevel[l]; }
    int32_t count() const { return m_count; }
    VQVortaVoice* const* voices() const { return m_voices; }
    DrawbarTap tap() const { return m_tap; }
    const int16_t* table() const { return m_table; }

private:
    DrawbarLaneState m_s;
    DrawbarControlLanes m_c;
    uint32_t m_alone = 0;   // lanes whose voices update through themselves
    uint32_t m_updated = 0; // lanes updated in the lanes since their voices last got their values
    uint32_t m_eager = 0;   // lanes whose voices no longer sound: the engine reads their levels
    int32_t m_frames = 0;   // the last call's frames
    // Whether the unheard lanes may no longer read where lane 0 reads: lane 0's phase step
    // changed, or its readers moved by the reference, since they were set alike.
    bool m_unheardApart = false;
    bool m_percussionFaded = false; // percussionFaded() after the last render
    alignas(32) const float* m_lfoStart[kDrawbarLanes] = {};
    alignas(32) const float* m_lfoRead[kDrawbarLanes] = {}; // each voice's global LFO pair of its next update
    // The pair its last update read, given to the voice with the rest of its values.
    alignas(32) float m_globalLfo1[kDrawbarLanes] = {};
    alignas(32) float m_globalLfo2[kDrawbarLanes] = {};
    alignas(32) const float* m_pitchSources[kDrawbarLanes] = {}; // where each voice's pitch offset is
    alignas(32) float m_x[kControlBlock * kDrawbarLanes];
    VQVortaVoice* m_voices[kDrawbarLanes];
    uint32_t m_activeBits = 0; // lanes whose voices are still in them
    alignas(32) int32_t m_next[kDrawbarLanes] = {};
    int64_t m_maxIncrement[kDrawbarLanes];
    alignas(32) int32_t m_maxIncrement32[kDrawbarLanes] = {}; // the same, as an increment can reach it
    Handover m_handovers[kDrawbarLanes];
    int32_t m_handoverCount = 0;
    int32_t m_count = 0;
    DrawbarTap m_tap = DrawbarTap::Zero;
    const int16_t* m_table = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Lane groups from pass to pass

struct vorta::DrawbarLaneCache {
    static constexpr int32_t kGroups = kVoiceCount / kDrawbarLanes;
    LaneGroup groups[kGroups];
    // The pass each group last rendered in whole (no voice handed over), 0 for none.
    uint64_t renderedIn[kGroups] = {};
    // Whether a group's lanes are its voices' home (keep), not yet written back.
    bool resident[kGroups] = {};
    uint64_t pass = 1;
    uint64_t trustedFrom = 1; // the first pass after the last touch
    bool touched = false;
    // The groups, in render order, of the last pass's run of voices, when each voice of it
    // rendered in a group of two or more that kept its voices to the end: the same run again,
    // every voice kept, renders in them without being sorted into groups again.
    struct Steady {
        VQVortaVoice* voices[kVoiceCount];
        int32_t count = 0;
        int8_t groups[kGroups];
        int32_t invert[kGroups];
        int32_t groupCount = 0;
        uint64_t pass = 0; // 0: none
        // Quiet: since the steady run's last keep, nothing but its own calls touched its voices,
        // and none of them glides a drawbar: the run renders again without a look at them
        // while its part stays unchanged, its voices' values given only when asked.
        bool quiet = false;
        uint64_t quietFrames = 0; // frames rendered quietly, which move every voice's glide check on
        const VQVortaElement* part = nullptr;
        int32_t partChanges = 0;
        // Whether a voice's percussion in the groups came to its end in their last render.
        bool percussionFaded = false;
        VQVortaVoice* const* from = nullptr; // the array the voices last came in
    } steady;

    // Whether the steady run, quiet, renders quietly again: the same voices, in a call right
    // after its last, its part unchanged and no voice's percussion come to its end.
    // unchanged: voices is the array of the pass before, as it was.
    bool quietHolds(VQVortaVoice* const* voices, int32_t count, int32_t frames, bool unchanged) const
    {
        if (!steady.quiet || frames <= 0 || steady.pass + 1 != pass || steady.count != count
            || steady.part->changeCount != steady.partChanges)
            return false;
        if (!(unchanged && voices == steady.from) && !std::equal(voices, voices + count, steady.voices))
            return false;
        // While the run is quiet its groups are resident and theirs alone, so they rendered in
        // the pass before: a group taken for other voices or written back leaves quiet first.
        return !steady.percussionFaded;
    }
    // Answers whether a voice of the run may no longer sound.
    bool renderQuiet(float* mix, int32_t frames)
    {
        steady.quietFrames += static_cast<uint64_t>(frames);
        bool kept = true;
        bool eager = false;
        bool faded = false;
        for (int32_t i = 0; i < steady.groupCount; ++i) {
            const int32_t g = steady.groups[i];
            LaneGroup& together = claim(g);
            together.renderQuiet(mix, frames);
            faded = faded || together.percussionFadedInRender();
            const bool finished = together.finish(mix, frames, true);
            if (together.handedOver()) {
                renderedIn[g] = 0;
            } else if (!finished) {
                resident[g] = true;
                together.keepEager();
                eager = eager || together.anyEager();
            }
            kept = kept && !finished;
        }
        const uint64_t last = steady.pass;
        steady.pass = pass;
        steady.percussionFaded = faded;
        if (kept)
            return eager;
        // A group let its voices go: the rest get their values, and those of the group the pass
        // their lanes last kept them in.
        for (int32_t i = 0; i < steady.groupCount; ++i) {
            const LaneGroup& group = groups[steady.groups[i]];
            if (!resident[steady.groups[i]])
                for (int32_t l = 0; l < group.count(); ++l)
                    group.voices()[l]->laneFitPass = last;
        }
        leaveQuiet();
        steady.pass = 0;
        return true;
    }
    // The steady run's voices get what its quiet calls would have given them, and the run is no
    // longer quiet.
    void leaveQuiet()
    {
        if (!steady.quiet)
            return;
        steady.quiet = false;
        if (steady.quietFrames == 0)
            return;
        for (int32_t i = 0; i < steady.groupCount; ++i) {
            const int32_t g = steady.groups[i];
            if (resident[g])
                groups[g].keep(steady.pass, g);
        }
        for (int32_t k = 0; k < steady.count; ++k)
            steady.voices[k]->passGlide(steady.quietFrames);
        steady.quietFrames = 0;
    }
    // After a call that made its run the steady one: quiet from here if every voice is of one
    // part it has seen as it is, with no drawbar gliding.
    void enterQuiet()
    {
        if (steady.count == 0 || steady.groupCount == 0)
            return;
        const VQVortaElement* p = steady.voices[0]->part;
        for (int32_t k = 0; k < steady.count; ++k) {
            const VQVortaVoice& v = *steady.voices[k];
            if (v.part != p || v.changeCountSeen != p->changeCount
                || !std::equal(v.weight, v.weight + 9, v.targetWeight))
                return;
        }
        steady.quiet = true;
        steady.quietFrames = 0;
        steady.part = p;
        steady.partChanges = p->changeCount;
    }

    // Whether voices, each of them kept, are the steady run, in the groups of the pass before.
    bool steadyHolds(VQVortaVoice* const* voices, int32_t count) const
    {
        if (steady.pass + 1 != pass || steady.count != count || !std::equal(voices, voices + count, steady.voices))
            return false;
        for (int32_t i = 0; i < steady.groupCount; ++i) {
            const int32_t g = steady.groups[i];
            const LaneGroup& group = groups[g];
            if (renderedIn[g] + 1 != pass)
                return false;
            for (int32_t l = 0; l < group.count(); ++l) {
                const VQVortaVoice& v = *group.voices()[l];
                if (v.tableBase != group.table() || tapKindOf(v) != group.tap() || v.tapInvert != steady.invert[i])
                    return false;
            }
        }
        return true;
    }
    // The steady run's groups carried on, as groupFor would find them.
    void renderSteady(float* mix, int32_t frames)
    {
        bool kept = true;
        bool faded = false;
        for (int32_t i = 0; i < steady.groupCount; ++i) {
            LaneGroup& together = claim(steady.groups[i]);
            together.begin(together.voices(), together.count(), together.tap(), true); // its own voices again
            together.render(mix, frames);
            faded = faded || together.percussionFadedInRender();
            const bool finished = together.finish(mix, frames, true);
            rendered(together, finished);
            kept = kept && !finished;
        }
        steady.pass = kept ? pass : 0;
        steady.percussionFaded = faded;
        if (kept)
            enterQuiet();
    }

    // The group of the pass before that holds these voices, carried when none of them changed
    // what it holds since; else a group free in this pass, which loads them (what its lanes
    // and theirs held written back first).
    LaneGroup& groupFor(VQVortaVoice* const* voices, int32_t count, DrawbarTap tap, const int16_t* table, bool* carried)
    {
        for (int32_t g = 0; g < kGroups; ++g) {
            if (renderedIn[g] + 1 != pass || !groups[g].holds(voices, count, tap, table))
                continue;
            *carried = std::none_of(voices, voices + count, [](const VQVortaVoice* v) { return v->lanesStale; });
            if (!*carried)
                prepareLoad(g, voices, count);
            return claim(g);
        }
        // One the pass before left unused, else the first not taken in this pass.
        int32_t free = -1;
        for (int32_t g = 0; g < kGroups && free < 0; ++g)
            if (renderedIn[g] + 1 < pass)
                free = g;
        for (int32_t g = 0; g < kGroups && free < 0; ++g)
            if (renderedIn[g] != pass)
                free = g;
        *carried = false;
        free = free < 0 ? 0 : free;
        prepareLoad(free, voices, count);
        return claim(free);
    }
    // Before group g loads these voices: every lane home they or g's lanes were gives its
    // voices back their state.
    void prepareLoad(int32_t g, VQVortaVoice* const* voices, int32_t count)
    {
        for (int32_t l = 0; l < count; ++l)
            if (voices[l]->laneGroup >= 0)
                writeBack(voices[l]->laneGroup);
        writeBack(g);
    }
    LaneGroup& claim(int32_t g)
    {
        renderedIn[g] = pass; // taken in this pass; rendered() confirms it
        resident[g] = false;
        return groups[g];
    }
    // After group's render, which finished (true) or left its voices in its lanes (false).
    void rendered(LaneGroup& group, bool finished)
    {
        const auto g = static_cast<int32_t>(&group - groups);
        if (group.handedOver()) {
            renderedIn[g] = 0;
            return;
        }
        if (!finished) {
            group.keep(pass, g);
            resident[g] = true;
        }
    }
    void writeBack(int32_t g)
    {
        if (resident[g]) {
            leaveQuiet();
            groups[g].writeBack();
            resident[g] = false;
        }
    }
    void settle()
    {
        for (int32_t g = 0; g < kGroups; ++g)
            writeBack(g);
        writeBackLone();
    }

    // The run of the voice that last rendered by itself, kept as the voice's home from one pass
    // to the next: the voice holds its gains (what the engine reads of it every pass), the rest
    // is written back when something needs it (a touch or settle, the voice leaving the active
    // list, another voice rendering by itself or any voices rendering in groups). The same
    // voice in the very next pass, untouched since, takes it up where its beginning is only
    // what the voice holds of its own.
    struct Lone {
        VQVortaVoice* voice = nullptr;
        // The pass that may take the run up (the one after its last), 0 for none.
        uint64_t next = 0;
        bool held = false; // the run holds the voice's state
        DrawbarRun run;
        DrawbarRunForm form;
    } lone;
    const bool lanes = drawbarLanesAvailable(); // the lone run's encoding runs here
    void writeBackLone()
    {
        if (lone.held) {
            lone.run.storeHeld(*lone.voice);
            lone.held = false;
            lone.next = 0;
        }
    }
    // A voice that shares lanes with none, rendered by itself. It makes no steady run. Answers
    // whether the voice may have fallen silent: only one that no longer sounds can have.
    __attribute__((target("avx2"))) bool renderLone(VQVortaVoice& v, float* mix, int32_t frames)
    {
        leaveQuiet();
        steady.pass = 0;
        steady.groupCount = 0;
        steady.percussionFaded = false;
        DrawbarRun& r = lone.run;
        int32_t skip = 0;
        int32_t glide = 0;
        // Held, it is untouched since: a touch settles the voices first.
        if (lone.next == pass && lone.voice == &v && frames > 0 && v.part->changeCount == v.changeCountSeen
            && v.startDelay == 0 && v.glideIndex >= 0) {
            // What beginDrawbar does to such a voice, with the weights the run holds.
            v.lfoBufferRead = v.lfoBufferStart;
            v.snapPercussion();
            glide = v.stepGlide(r.w, r.target, frames);
        } else if (!beginLone(v, frames, &skip, &glide)) {
            return v.releaseState != ReleaseState::Sounding;
        }
        lone.next = pass + 1;
        r.glideIndex = v.glideIndex;
        r.glideStep = glide;
        samplesFrom<true>(v, r, lone.form, mix + 2 * skip, frames - skip);
        return v.releaseState != ReleaseState::Sounding;
    }
    // The voice begins its call as any does, its run loaded: false when it renders nothing yet.
    [[gnu::noinline]] bool beginLone(VQVortaVoice& v, int32_t frames, int32_t* skip, int32_t* glide)
    {
        writeBackLone();
        if (!v.beginDrawbar(frames, skip, glide))
            return false;
        lone.run.load(v, *glide);
        lone.form = DrawbarRunForm(v);
        lone.voice = &v;
        lone.held = true;
        return true;
    }
    // Whether the voice rendered whole in a group of the pass before, untouched since.
    bool stillFits(const VQVortaVoice& v) const
    {
        return v.laneFitPass + 1 == pass && v.laneFitPass >= trustedFrom && !v.lanesStale;
    }
    // What beginDrawbar would do to a voice whose lanes are its home, if that is only what the
    // voice holds of its own, and the voice would share lanes again: then that, and true. Else
    // false, and the voice needs its state back before it begins.
    bool beginKept(VQVortaVoice& v, int32_t frames) const
    {
        const float perc = groups[v.laneGroup].percLevel(v.laneIndex);
        if (frames <= 0 || v.part->changeCount != v.changeCountSeen || v.startDelay != 0 || !v.tableBase
            || (perc < 1e-8f && perc != 0.0f) || v.glideIndex < 0 || !v.wideReads || v.drawbarRead || !stillFits(v))
            return false;
        const VQVortaVoice::GlideTurn turn = v.turnGlide(v.weight, v.targetWeight, frames);
        if (turn.step != 0)
            return false;
        v.lfoBufferRead = v.lfoBufferStart;
        v.glideIndex = turn.index;
        v.glideCredit = turn.credit;
        return true;
    }
};

namespace {

// renderDrawbars past the quiet run: the voices sorted into groups again.
[[gnu::noinline]] bool renderDrawbarGroups(VQVortaVoice* const* voices, int32_t count, float* mix, int32_t frames,
                                           vorta::DrawbarLaneCache* cache)
{
    static const bool lanes = drawbarLanesAvailable();
    if (cache) {
        cache->leaveQuiet();
        cache->writeBackLone(); // its voice may be among these
    }
    // A lone voice shares lanes with none: it renders by itself whether or not it could, and
    // makes no steady run.
    if (count == 1 && (!cache || voices[0]->laneGroup < 0)) {
        if (cache) {
            cache->steady.pass = 0;
            cache->steady.groupCount = 0;
            cache->steady.percussionFaded = false;
        }
        VQVortaVoice& v = *voices[0];
        int32_t skip = 0;
        int32_t glide = 0;
        if (v.beginDrawbar(frames, &skip, &glide))
            v.drawbarSamples(mix + 2 * skip, frames - skip, glide);
        return true;
    }
    // Voices that can share lanes; the rest render one by one.
    VQVortaVoice* candidates[kVoiceCount];
    int32_t candidateCount = 0;
    bool allKept = cache != nullptr;
    for (int32_t k = 0; k < count; ++k) {
        VQVortaVoice& v = *voices[k];
        if (cache && v.laneGroup >= 0) {
            if (cache->beginKept(v, frames)) {
                candidates[candidateCount++] = &v;
                continue;
            }
            cache->writeBack(v.laneGroup);
        }
        allKept = false;
        int32_t skip = 0;
        int32_t glide = 0;
        if (!v.beginDrawbar(frames, &skip, &glide))
            continue;
        if (lanes && skip == 0 && glide == 0 && v.wideReads && !v.drawbarRead
            && ((cache && cache->stillFits(v)) || laneFits(v)) && candidateCount < kVoiceCount)
            candidates[candidateCount++] = &v;
        else
            v.drawbarSamples(mix + 2 * skip, frames - skip, glide);
    }
    if (allKept && cache->steadyHolds(voices, count)) {
        cache->renderSteady(mix, frames);
        return true;
    }
    // This run becomes the steady one if every voice renders in a group that keeps it.
    vorta::DrawbarLaneCache::Steady* steady = nullptr;
    if (cache) {
        steady = candidateCount == count ? &cache->steady : nullptr;
        cache->steady.pass = 0;
        cache->steady.groupCount = 0;
        cache->steady.percussionFaded = false;
    }
    // Voices side by side whose readers read the same tables: the key and third readers of
    // pitch classes a major third apart (an augmented triad) read each other's tables, and
    // in the same frames when their keys went down together (as a chord does). A frame one lane
    // brings into the cache, the next lanes find there.
    if (candidateCount > kDrawbarLanes) {
        VQVortaVoice* ordered[kVoiceCount];
        int32_t starts[5] = {};
        for (int32_t k = 0; k < candidateCount; ++k)
            ++starts[(candidates[k]->readerTriad & 3) + 1];
        for (int32_t triad = 1; triad < 5; ++triad)
            starts[triad] += starts[triad - 1];
        for (int32_t k = 0; k < candidateCount; ++k)
            ordered[starts[candidates[k]->readerTriad & 3]++] = candidates[k];
        std::copy(ordered, ordered + candidateCount, candidates);
    }
    // Groups of up to eight that read one table set through one filter tap, alike inverted.
    LaneGroup side;
    while (candidateCount > 0) {
        VQVortaVoice* group[kDrawbarLanes];
        int32_t size = 0;
        const int16_t* table = candidates[0]->tableBase;
        const DrawbarTap tap = tapKindOf(*candidates[0]);
        const int32_t invert = candidates[0]->tapInvert;
        int32_t kept = 0;
        for (int32_t k = 0; k < candidateCount; ++k) {
            VQVortaVoice* v = candidates[k];
            if (size < kDrawbarLanes && v->tableBase == table && tapKindOf(*v) == tap && v->tapInvert == invert)
                group[size++] = v;
            else
                candidates[kept++] = v;
        }
        candidateCount = kept;
        if (size == 1) {
            steady = nullptr;
            if (cache && group[0]->laneGroup >= 0)
                cache->writeBack(group[0]->laneGroup); // it renders from its own state
            group[0]->drawbarSamples(mix, frames, 0);
            continue;
        }
        bool carried = false;
        LaneGroup& together = cache ? cache->groupFor(group, size, tap, table, &carried) : side;
        together.begin(group, size, tap, carried);
        together.render(mix, frames);
        const bool finished = together.finish(mix, frames, cache != nullptr);
        if (cache)
            cache->rendered(together, finished);
        if (steady && !finished) {
            steady->percussionFaded = steady->percussionFaded || together.percussionFadedInRender();
            steady->invert[steady->groupCount] = invert;
            steady->groups[steady->groupCount++] = static_cast<int8_t>(&together - cache->groups);
        } else {
            steady = nullptr;
        }
    }
    if (steady) {
        std::copy_n(voices, count, steady->voices);
        steady->count = count;
        steady->pass = cache->pass;
        cache->enterQuiet();
    }
    return true;
}

} // namespace

namespace {

// renderDrawbars for voices that do not render by themselves.
[[gnu::noinline]] bool renderDrawbarsCached(VQVortaVoice* const* voices, int32_t count, float* mix, int32_t frames,
                                            vorta::DrawbarLaneCache* cache, bool unchanged)
{
    const bool mayFallSilent = cache->quietHolds(voices, count, frames, unchanged)
                                   ? cache->renderQuiet(mix, frames)
                                   : renderDrawbarGroups(voices, count, mix, frames, cache);
    // Whatever this call made of the steady run, it made it of these voices.
    cache->steady.from = voices;
    return mayFallSilent;
}

} // namespace

bool VQVortaVoice::renderDrawbars(VQVortaVoice* const* voices, int32_t count, float* mix, int32_t frames,
                                  vorta::DrawbarLaneCache* cache, bool unchanged)
{
    if (!cache)
        return renderDrawbarGroups(voices, count, mix, frames, cache);
    // A lone voice shares lanes with none: it renders by itself whether or not it could, and
    // makes no steady run. (One whose lanes are its home takes the groups' way, which gives it
    // its state back.)
    if (count == 1 && voices[0]->laneGroup < 0 && cache->lanes) {
        cache->steady.from = voices;
        return cache->renderLone(*voices[0], mix, frames);
    }
    return renderDrawbarsCached(voices, count, mix, frames, cache, unchanged);
}

namespace vorta {

void DrawbarLaneCacheDelete::operator()(DrawbarLaneCache* cache) const { delete cache; }

DrawbarLaneCachePtr makeDrawbarLaneCache() { return DrawbarLaneCachePtr(new DrawbarLaneCache()); }

void beginDrawbarLanePass(DrawbarLaneCache* cache)
{
    if (!cache)
        return;
    ++cache->pass;
    if (cache->touched) {
        std::fill_n(cache->renderedIn, DrawbarLaneCache::kGroups, 0);
        cache->trustedFrom = cache->pass;
        cache->touched = false;
    }
}

void touchDrawbarLanes(DrawbarLaneCache* cache)
{
    if (!cache)
        return;
    cache->settle();
    cache->touched = true;
}

void settleDrawbarLanes(DrawbarLaneCache* cache)
{
    if (cache)
        cache->settle();
}

void releaseDrawbarLanes(DrawbarLaneCache* cache, const VQVortaVoice& voice)
{
    if (!cache)
        return;
    if (voice.laneGroup >= 0)
        cache->writeBack(voice.laneGroup);
    if (cache->lone.voice == &voice)
        cache->writeBackLone();
}

} // namespace vorta
