// The drawbar voice: nine drawbar weights over three readers of a tonewheel table set,
// with percussion, key click and fold-back at the top of the keyboard.
//
// A table set (drawbar item) holds, per pitch class, a loop of frames of eight interleaved
// 16-bit wheel samples, octave j in slot j. The key's class gives 16' 8' 4' 2' 1', the
// class a fifth up 5 1/3' 2 2/3' 1 1/3', the class a major third up 1 3/5'. The three
// readers share one 16.16 phase, so they stay in step at any pitch.
#include "organ/voice/VQVorta.h"

#include "organ/voice/bank/VortaContent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace vorta;

namespace {

constexpr int32_t kHeaderWords = 28;     // int32 values before the tables
constexpr int32_t kHeaderUnits = 2 * kHeaderWords;
constexpr int32_t kFrameUnits = 8;       // eight octaves per frame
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
    const int64_t highest = static_cast<int64_t>(start) + length - kFrameUnits + firstSlot + slotCount - 1 + kFrameUnits;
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
    const void* data = p.toneData();
    const int32_t bytes = data && p.content ? p.content->itemSize(p.toneItem) : 0;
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
    const int32_t R = r >= static_cast<float>(kHighestTableKey)
                          ? kHighestTableKey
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
        case 0: percLevel = running ? runningPercussion : p.percussionLevel; break;
        case 1: percLevel = noteVelocity > 80 ? p.percussionLevel : (running ? runningPercussion : p.percussionLevel); break;
        case 2: percLevel = running ? 0.0f : p.percussionLevel; break;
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
enum class TapKind { Zero, Low, Band, High, Stage2Low, Stage2Band };

TapKind tapKindOf(const VQVortaVoice& v)
{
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
        v.leftGain = leftGain;
        v.rightGain = rightGain;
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

// n samples (at most one control block) of a drawbar voice, added into the interleaved mix.
template <TapKind Tap>
inline void runStretch(DrawbarRun& r, float* mix, int32_t n, DrawbarReadKernel vectorRead)
{
    float x[kControlBlock];
    if (r.glideStep == 0) {
        const DrawbarWeights weights = r.weights();
        const DrawbarReadKernel read = vectorRead && drawbarVectorFits(r.readers, weights) ? vectorRead
                                                                                           : drawbarReadScalar;
        read(r.readers, weights, n, r.scale, x);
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

    // Filter; with the part's filter type 0 the tap is the constant zero, inverted, so the
    // output is twice the input while the states still run.
    {
        for (int32_t i = 0; i < n; ++i) {
            const float h = r.band * r.damping - x[i] - r.previous + r.low;
            r.previous = x[i];
            r.high = h;
            r.band -= h * r.bandCoefficient;
            r.low += r.band * r.cutoffCoefficient;
            r.stage2Band -= (r.stage2Band - r.low + r.stage2Low) * r.stage2Coefficient;
            r.stage2Low += r.stage2Coefficient * r.stage2Band;
            float tapValue = 0.0f;
            switch (Tap) {
            case TapKind::Zero: tapValue = 0.0f; break;
            case TapKind::Low: tapValue = r.low; break;
            case TapKind::Band: tapValue = r.band; break;
            case TapKind::High: tapValue = r.high; break;
            case TapKind::Stage2Low: tapValue = r.stage2Low; break;
            case TapKind::Stage2Band: tapValue = r.stage2Band; break;
            }
            x[i] = r.invert ? 2.0f * x[i] - tapValue : tapValue;
        }
    }

    float leftGain = r.leftGain, rightGain = r.rightGain;
    const float leftStep = r.leftStep, rightStep = r.rightStep;
    for (int32_t i = 0; i < n; ++i) {
        leftGain += leftStep;
        mix[2 * i] += leftGain * x[i];
        rightGain += rightStep;
        mix[2 * i + 1] += rightGain * x[i];
    }
    r.leftGain = leftGain;
    r.rightGain = rightGain;
}

} // namespace


void VQVortaVoice::renderDrawbar(float* mix, int32_t frames)
{
    VQVortaElement& p = *part;
    if (p.changeCount != changeCountSeen)
        updateDrawbarTargets();
    lfoBufferRead = lfoBufferStart;

    // Start delay: negative waits for the key release.
    if (startDelay < 0 || startDelay >= frames) {
        startDelay -= frames;
        return;
    }
    mix += 2 * startDelay;
    frames -= startDelay;
    startDelay = 0;

    if (p.changeCount != changeCountSeen) {
        changeCountSeen = p.changeCount;
        refreshFromElement();
    }
    if (!tableBase)
        return;

    if (percLevel < 1e-8f)
        percLevel = 0.0f;

    // One drawbar glides at a time, one unit per sample.
    int32_t glideStep = 0;
    if (glideIndex < 0) {
        glideIndex = 0;
        std::memcpy(weight, targetWeight, sizeof weight);
    } else if (weight[glideIndex] == targetWeight[glideIndex]) {
        glideIndex = glideIndex == 8 ? 0 : glideIndex + 1;
    } else {
        glideStep = weight[glideIndex] < targetWeight[glideIndex] ? 1 : -1;
    }

    // Audio runs in stretches between control updates, with its state in locals.
    DrawbarRun r;
    r.load(*this, glideStep);
    const TapKind tap = tapKindOf(*this);
    const DrawbarReadKernel vectorRead = !wideReads ? nullptr : (drawbarRead ? drawbarRead : drawbarReadBest());
    int32_t i = 0;
    while (i < frames) {
        int32_t n;
        if (controlCountdown <= 0) {
            // This sample runs the control update (the countdown runs below 0 on it).
            r.store(*this);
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
            r.load(*this, r.glideStep);
            n = std::min(frames - i, kControlBlock);
            controlCountdown -= n - 1;
        } else {
            n = std::min({frames - i, controlCountdown, kControlBlock});
            controlCountdown -= n;
        }
        float* at = mix + 2 * i;
        switch (tap) {
        case TapKind::Zero: runStretch<TapKind::Zero>(r, at, n, vectorRead); break;
        case TapKind::Low: runStretch<TapKind::Low>(r, at, n, vectorRead); break;
        case TapKind::Band: runStretch<TapKind::Band>(r, at, n, vectorRead); break;
        case TapKind::High: runStretch<TapKind::High>(r, at, n, vectorRead); break;
        case TapKind::Stage2Low: runStretch<TapKind::Stage2Low>(r, at, n, vectorRead); break;
        case TapKind::Stage2Band: runStretch<TapKind::Stage2Band>(r, at, n, vectorRead); break;
        }
        i += n;
    }
    r.store(*this);
}
