// The engine part's ids shared by every part type (0..15 and 49..152) and those of part
// types 2..5, each converted once into the value the voices and the note handling read;
// and the sample-map note selection of type 2.
#include "organ/voice/VQVorta.h"
#include "organ/voice/VQVortaElement.h"
#include "organ/voice/TempoDivisions.h"
#include "organ/voice/bank/VortaContent.h"
#include "organ/voice/VortaCurves.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace vorta;

namespace {

constexpr float kSemitoneLog = 0.0577622652f;
constexpr float kTenOctaves = 6.93147182f;

// Envelope 1 time in samples.
float envelopeSamples(float v, float rate) { return 1.0f + rate * (v > 0.5f ? v * v * v * v * v : v * v / 8.0f); }

// The sustain slope of ids 114 and 129.
float sustainSlope(float v)
{
    if (v >= 0.52f)
        return std::exp(15.0f - 20.0f * v);
    if (v > 0.48f)
        return 0.0f;
    return -std::exp(20.0f * v - 5.0f);
}

// Sustain levels of ids 113 and 128.
float sustainLevel(float x) { return x < 0.00000001f ? 0.00000001f : std::min(x, 0.99f); }

float bipolarSquare(float v) { return 2.0f * (v - 0.5f) * std::fabs(v - 0.5f); }

bool flag(float v) { return v > 0.5f; }

} // namespace

float VQVortaElement::smooth(float t) const { return smoothingCoefficient(t, blockTime); }

void VQVortaElement::applyCommon(int32_t id, float v)
{
    switch (id) {
    case 0:
        muted = flag(v) ? 1 : 0;
        updateSilent();
        break;
    case 1: setPartType(v); break;
    case 2: {
        const int32_t scaling = flag(v) ? 1 : 0;
        if (scaling == controllerScaling)
            break;
        controllerScaling = scaling;
        for (int32_t again : {98, 106, 104, 126, 127, 130, 110, 111, 112, 57, 3})
            setParameter(again, params[again]);
        break;
    }
    case 3: {
        const int32_t m = choice(liveValues[Live::Global1], 2.9f, 2);
        const int32_t wanted = m == 0 ? 1 : (m == 2 ? 0 : (v <= 0.5f ? 1 : 0));
        if (wanted == useAlternative)
            break;
        useAlternative = wanted;
        setMainItem((mainItemRef & ~0xFF0000) | (wanted << 16));
        break;
    }
    case 4: knobModeA = choice(v, 3.9f, 3); break;
    case 5: knobModeB = choice(v, 3.9f, 3); break;
    case 6: setKnobTarget(0, v); break;
    case 8: setKnobTarget(1, v); break;
    case 10: setKnobTarget(2, v); break;
    case 12: setKnobTarget(3, v); break;
    case 7:
    case 9: reapplyTargets(0, 1); break;
    case 11:
    case 13: reapplyTargets(2, 3); break;
    case 14: setKnobInput(true, v); break;
    case 15: setKnobInput(false, v); break;

    case 49:
    case 50:
    case 51:
        keyZone[id - 49] = v;
        zoneTable(keyTable, keyZone[0], keyZone[1], keyZone[2]);
        break;
    case 52:
    case 53:
    case 54:
        velocityZone[id - 52] = v;
        zoneTable(velocityTable, velocityZone[0], velocityZone[1], velocityZone[2]);
        break;
    case 55: triggerMode = choice(v, 15.9f, 15); break;
    case 56: group = choice(v, 15.9f, 15); break;
    case 57: {
        int32_t m = choice(v, 4.9f, 4);
        if (!knobTargetBits[57] && controllerScaling) {
            const int32_t c = choice(liveValues[Live::Global57], 2.9f, 2);
            if (c == 0) {
                monoMode = 0;
                break;
            }
            if (c == 2 && m == 0)
                m = 4;
        }
        if (m != 0 && monoModeOverride != 0)
            m = monoModeOverride;
        monoMode = m;
        break;
    }
    case 58: voiceLimit = 1 + choice(params[58], 63.9f, 63); break;
    case 59: sameKeyRetrigger = flag(v) ? 1 : 0; break;
    case 60:
        unisonCount = choice(v, 7.9f, 7);
        unisonScale = unisonCount ? 1.0f / static_cast<float>(unisonCount) : 0.0f;
        break;
    case 61: unisonDetune = kSemitoneLog * v * v * v; break;
    case 62: unisonSpread = 2.0f * v; break;
    case 63: delayMode = choice(v, 7.9f, 7); break;
    case 64: delayTime = v; break;
    case 65: delayVelocity = 3.0f * v - 1.5f; break;
    case 66: delayRandom = v; break;
    case 67: id67 = controlledValue(10, v); break;
    case 68: id68 = 2.0f * v - 1.0f; break;
    case 69: id69 = v; break;
    case 70:
        octave = static_cast<float>((static_cast<int32_t>(8.0f * v + 0.5f) - 4) * 12);
        updateTranspose();
        break;
    case 71:
        semitone = static_cast<int32_t>(24.0f * v + 0.5f) - 12;
        updateTranspose();
        break;
    case 72:
        fineTune = bipolarSquare(v);
        updateTranspose();
        break;
    case 73: keyTracking = 4.0f * v - 1.0f; break;
    case 74: randomDetune = 0.693147f * v * v * v * v; break;
    case 75: bendOn = flag(v) ? 1 : 0; break;
    case 76: glideMode = choice(v, 3.9f, 3); break;
    case 77: glideFromCurrent = flag(v) ? 1 : 0; break;
    case 78:
        glideRate = smooth(timeCurve(controlledValue(11, v)));
        ++changeCount;
        break;
    case 79: glideVelocity = kTenOctaves * (v - 0.5f); break;
    case 80: glideStartOffset = 8.31776619f * (v - 0.5f) * std::fabs(v - 0.5f); break;
    case 81: glideStartVelocity = 2.0f * v - 1.0f; break;
    case 82: releasePitchOffset = 8.31776619f * (v - 0.5f) * std::fabs(v - 0.5f); break;
    case 83: legato = choice(v, 4.9f, 4); break;
    case 84: monoReleaseRetrigger = choice(v, 4.9f, 4); break;
    case 85: lfoShape = choice(v, 15.9f, 15); break;
    case 86: lfoSync = choice(v, 4.9f, 4); break;
    case 87: {
        const float c = liveValues[Live::LfoRouting] > 0.5f ? controlledValue(1, v) : v;
        lfoFreeRate = std::exp(6.8024f * c - 2.70805f) * blockTime;
        lfoSyncedRate = tempoDivisionRate(c) * blockTime * 0.0333333351f;
        ++changeCount;
        break;
    }
    case 88: lfoPhase = v; break;
    case 89:
    case 91:
    case 93:
    case 95:
    case 97: envLevel[(id - 89) / 2] = 2.0f * v - 1.0f; break;
    case 90:
    case 92:
    case 94:
    case 96: envTime[(id - 90) / 2] = envelopeSamples(v, sampleRate); break;
    case 98:
        waveValue = partType == PartType::SampleMap ? v : controlledValue(0, v);
        ++changeCount;
        break;
    case 99: waveKeyFollow = 2.0f * v - 1.0f; break;
    case 100: waveVelocity = 3.0f * v - 1.5f; break;
    case 101: waveRandom = v; break;
    case 102:
        wave2Value = v;
        ++changeCount;
        break;
    case 103:
        filterType = choice(v, 15.9f, 15);
        liveValues[Live::ContentChanged] = 1.0f;
        break;
    case 104:
        resonance = controlledValue(3, v);
        ++changeCount;
        break;
    case 105: resonanceVelocity = 2.0f * v - 1.0f; break;
    case 106:
        cutoff = kTenOctaves * controlledValue(2, v) + middleCLog;
        ++changeCount;
        break;
    case 107:
        cutoffKeyFollow = 4.0f * v - 1.0f;
        ++changeCount;
        break;
    case 108: cutoffVelocity = v - 0.5f; break;
    case 109: cutoffRandom = v * v / 2.0f; break;
    case 110:
        filterEnvAmount = kTenOctaves * (2.0f * controlledValue(4, v) - 1.0f);
        ++changeCount;
        break;
    case 111: filterAttack = timeCurve(controlledValue(5, v)); break;
    case 112: filterDecay = timeCurve(controlledValue(6, v)); break;
    case 113: filterSustain = sustainLevel(controlledValue(14, v)); break;
    case 114: filterSustainSlope = sustainSlope(v); break;
    case 115: filterRelease = timeCurve(controlledValue(6, v)); break;
    case 116: filterDecayCurve = std::exp(9.0f * v - 7.0f); break;
    case 117: filterPeakVelocity = 4.0f * v - 2.0f; break;
    case 118: filterAttackVelocity = 4.0f - 8.0f * v; break;
    case 119:
        filterDecayVelocity = 4.0f - 8.0f * v;
        setParameter(121, 0.5f * v + 0.25f);
        break;
    case 120:
        filterDecayKey = 2.0f - 4.0f * v;
        setParameter(122, 0.3f * v + 0.35f);
        break;
    case 121: filterReleaseVelocity = 4.0f - 8.0f * v; break;
    case 122: filterReleaseKey = 2.0f - 4.0f * v; break;
    case 123: modTempoScaling = v; break;
    case 124: fastReleaseTime = v * v; break;
    case 125: instantAttack = v; break;
    case 126: ampAttack = timeCurve(controlledValue(7, v)); break;
    case 127: ampDecay = timeCurve(controlledValue(8, v)); break;
    case 128: ampSustain = sustainLevel(controlledValue(13, v)); break;
    case 129: ampSustainSlope = sustainSlope(v); break;
    case 130: ampRelease = timeCurve(controlledValue(9, v)); break;
    case 131: ampDecayCurve = std::exp(9.0f * v - 7.0f); break;
    case 132: ampPeakVelocity = 4.0f * v - 2.0f; break;
    case 133: ampAttackVelocity = 4.0f - 8.0f * v; break;
    case 134:
        ampDecayVelocity = 4.0f - 8.0f * v;
        ampReleaseVelocity = 2.0f - 4.0f * v;
        break;
    case 135: ampDecayKey = 2.0f - 4.0f * v; break;
    case 137: ampReleaseKey = v > 0.01f ? 2.0f - 4.0f * v : 0.3f * ampDecayKey; break;
    case 138: velocityOn = flag(v) ? 1 : 0; break;
    case 139:
        level = 2.0f * v * v;
        updateSilent();
        levelScaled = level * liveValues[Live::Expression];
        ++changeCount;
        break;
    case 140:
        pan = v;
        ++changeCount;
        break;
    case 141: panKeyFollow = 2.0f * v - 1.0f; break;
    case 142: panRandom = v / 2.0f; break;
    case 143: panAlternate = 2.0f * v - 1.0f; break;
    case 144: {
        const int32_t p = choice(v, 2.9f, 2);
        priority = p == 2 ? 6 : p;
        break;
    }
    case 145: knobSourceA = choice(v, 7.9f, 7); break;
    case 146: knobSourceB = choice(v, 7.9f, 7); break;
    case 147: id147 = flag(v) ? 1 : 0; break;
    case 148: {
        const int32_t k = choice(v, 128.9f, 128);
        releaseKeyThreshold = k == 0 ? 128 : k;
        break;
    }
    case 149: id149 = flag(v) ? 1 : 0; break;
    case 150:
        lfoDepth = 1.0f - v;
        ++changeCount;
        break;
    case 151: lfoDelay = timeCurve(v); break;
    case 152: {
        const int32_t kind = v >= 0.5f ? BankKind::UserSample : BankKind::Sample;
        if (kind == sampleKind)
            break;
        const int32_t oldKind = sampleKind;
        mainItem = swapItem(kind, mainItemRef, kNoItemRef);
        swapItem(oldKind, kNoItemRef, mainItemRef);
        sampleKind = kind;
        break;
    }
    default: break; // 16, 136, 153..171: stored only
    }
}

// ---------------------------------------------------------------------------------------
// Type 2: sample map

int32_t VQVortaElement::remapVariation(int32_t item) const
{
    const int32_t m = variationMode;
    if (m == 0)
        return item;
    const float live41 = liveValues[Live::ScaleMode];
    const int32_t n = live41 > 0.0f ? (live41 < 1000.0f ? static_cast<int32_t>(live41) : 1000) : 0;
    const int32_t q = n / 6;
    const int32_t r = n - 6 * q;
    static constexpr int32_t kCandidates[3][4] = {{8, 12, 10, 14}, {7, 11, 9, 13}, {0, 2, 1, 3}};
    const int32_t* c = kCandidates[std::min(q, 2)];
    const int32_t A = c[0], B = c[1], C = c[2], D = c[3];
    switch (m) {
    case 1: return r < 3 ? A : kNoItem;
    case 2: return r == 1 ? B : kNoItem;
    case 3: return r > 2 ? kNoItem : item;
    case 4: return r == 2 ? B : kNoItem;
    case 5: return r > 2 ? C : kNoItem;
    case 6: return r == 4 ? D : kNoItem;
    case 7: return r < 3 ? kNoItem : item;
    case 8: return r == 5 ? D : kNoItem;
    default: return item;
    }
}

void VQVortaElement::applySampleMap(int32_t id, float v)
{
    switch (id) {
    case 17: variationMode = choice(v, 15.9f, 15); break;
    case 18: {
        const int32_t bank = choice(v, 128.9f, 128);
        fixedPitch = bank < 10 ? 1 : 0;
        setMainItem(withBank(mainItemRef, bank));
        break;
    }
    case 19:
        setMainItem((mainItemRef & ~0xFF) | (remapVariation(choice(v, 128.9f, 128)) & 0xFF));
        liveValues[Live::ContentChanged] = 1.0f;
        break;
    case 20: sampleId20 = flag(v) ? 1 : 0; break;
    case 22: keyOffset = static_cast<int32_t>(24.0f * controlledValue(0, v) + 0.5f) - 12; break;
    case 23: velocityToKey = 0.381f * v - 0.1905f; break;
    case 24: keyRandom = 12.0f * v; break;
    case 28: sampleId28 = v; break;
    case 29: legatoAmpAttack = v * v / 4.0f; break;
    case 30: legatoFilterAttack = v * v / 4.0f; break;
    case 33: velocityOffset = static_cast<int32_t>(256.0f * v + 0.5f) - 64; break;
    case 34: velocityDepth = 4.0f * v - 1.0f; break;
    case 35: velocityRandom = 64.0f * v; break;
    default: break;
    }
}

bool VQVortaElement::layerVelocitySetTwo() const
{
    char name[40] = {};
    if (content)
        content->itemName(sampleKind, bankOf(mainItemRef), itemOf(mainItemRef), name, static_cast<int32_t>(sizeof name));
    return name[6] == '2';
}

int32_t VQVortaElement::selectSampleZone(int32_t key, int32_t velocity, bool firstLayer)
{
    int32_t d = velocityOn ? velocity - 64 : 8;
    const uint8_t* list = static_cast<const uint8_t*>(mainData());
    if (firstLayer && list) {
        currentZone = list;
        int32_t flagWord = 0;
        std::memcpy(&flagWord, list + 4, 4);
        fixedPitch = (flagWord >> 9) & 1;
        if (flagWord & (1 << 10)) {
            const float live43 = liveValues[Live::Controller130];
            d = static_cast<int32_t>(std::clamp(live43, -1000.0f, 1000.0f)) * 8 - 60;
        }
    }
    Vesk::Z6::Random15& random = engine->random;
    const float r1 = static_cast<float>(random.next()) * 0.00006103515625f - 1.0f;
    const int32_t o = static_cast<int32_t>(static_cast<float>(d) * velocityToKey + r1 * keyRandom) + keyOffset;
    int32_t k;
    if (fixedPitch)
        k = keyOffset == 12 ? o + key - 12 : o + 48;
    else
        k = static_cast<int32_t>(octave + 60.5f + static_cast<float>(semitone)
                                 + static_cast<float>(key - 60) * keyTracking) - o;
    k = std::clamp(k, 0, 127);
    if ((variationMode == 3 || variationMode == 7) && liveValues[Live::VelocityBalance] < 0.285f)
        return 0;
    int32_t w;
    if (variationMode == 1 || variationMode == 5) {
        w = pickLayerVelocity(velocity);
    } else {
        const float r2 = static_cast<float>(random.next()) * 0.00006103515625f - 1.0f;
        w = static_cast<int32_t>(r2 * velocityRandom + static_cast<float>(d) * velocityDepth) + velocityOffset;
        w = std::clamp(w, 1, 127);
    }
    if (!list || !currentZone)
        return 0;
    currentZone = content->findZone(bankOf(mainItemRef), itemOf(mainItemRef), k, w, currentZone);
    if (!currentZone)
        return 0;
    int32_t sampleIndex = 0;
    std::memcpy(&sampleIndex, currentZone + 8, 4);
    const int32_t slot = sampleKind == BankKind::UserSample ? bankOf(mainItemRef) + itemOf(mainItemRef) * 128
                                                            : bankOf(mainItemRef);
    currentSample = content->getSample(sampleKind, slot, sampleIndex);
    return currentSample ? 1 : 0;
}

int32_t VQVortaElement::pickLayerVelocity(int32_t velocity) const
{
    static constexpr uint8_t kSets[2][4][4] = {
        {{52, 73, 106, 128}, {46, 69, 92, 116}, {26, 49, 76, 100}, {0, 0, 37, 91}},
        {{80, 125, 128, 128}, {72, 102, 115, 121}, {43, 78, 101, 120}, {0, 0, 64, 103}},
    };
    static constexpr uint8_t kAnswers[2][4] = {{46, 69, 92, 116}, {72, 102, 115, 121}};
    const int32_t set = layerVelocitySetTwo() ? 1 : 0;
    const float balance = liveValues[Live::VelocityBalance];
    const int32_t c = std::clamp(256 + static_cast<int32_t>(1024.0f * std::clamp(balance, -2.0f, 2.0f)), 0, 768);
    const int32_t row = c / 256;
    const int32_t f = c % 256;
    const uint8_t* lo = kSets[set][row];
    const uint8_t* hi = kSets[set][std::min(row + 1, 3)];
    int32_t t[4];
    for (int32_t j = 0; j < 4; ++j)
        t[j] = lo[j] + ((static_cast<int32_t>(hi[j]) - lo[j]) * f >> 8);
    if (velocity < t[0])
        return 1;
    int32_t n = 0;
    for (int32_t j = 0; j < 4; ++j)
        if (t[j] <= velocity)
            ++n;
    return kAnswers[set][std::clamp(n, 1, 4) - 1];
}

// ---------------------------------------------------------------------------------------
// Type 3: wavetable tone

void VQVortaElement::recomputePitchA()
{
    pitchRatioA = std::exp((pitchACoarse + pitchAFine) * kSemitoneLog);
    ++changeCount;
}

void VQVortaElement::recomputePitchB()
{
    pitchRatioB = std::exp((pitchBCoarse + pitchBFine) * kSemitoneLog);
    ++changeCount;
}

void VQVortaElement::applyWavetable(int32_t id, float v)
{
    switch (id) {
    case 18: setToneItem(BankKind::Wavetable, withBank(toneItemRef, choice(v, 128.9f, 128))); break;
    case 19:
        setToneItem(BankKind::Wavetable, (toneItemRef & ~0xFF) | choice(v, 128.9f, 128));
        liveValues[Live::ContentChanged] = 1.0f;
        break;
    case 21:
        waveId21 = flag(v) ? 1 : 0;
        ++changeCount;
        break;
    case 22:
        pitchACoarse = std::floor(48.0f * v + 0.5f) - 24.0f;
        recomputePitchA();
        break;
    case 23:
        pitchAFine = bipolarSquare(v);
        recomputePitchA();
        break;
    case 24:
        waveId24 = static_cast<int16_t>(16383.0f * v * v);
        ++changeCount;
        break;
    case 28: waveId28 = choice(v, 7.9f, 7); break;
    case 29:
        waveId29 = v + 0.00000001f;
        ++changeCount;
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------
// Type 4: two sets of eight FM values

void VQVortaElement::applyFM(int32_t id, float v)
{
    if (id >= 17 && id <= 32) {
        const int32_t i = (id - 17) % 8;
        float* set = id <= 24 ? fmSetA : fmSetB;
        float x = 0.0f;
        switch (i) {
        case 0: x = 0.5f * std::floor(v > 0.5f ? std::exp(3.378f * v + 0.796f) : 24.0f * v); break;
        case 1: x = v * v / 2.0f; break;
        case 2: x = id == 19 ? 3.0f * v : 1.0f - v; break;
        case 3: x = 3.0f * v * v; break;
        case 4: x = v; break;
        case 5: x = 3.0f - 4.0f * v; break;
        case 6: x = 127.9f * v; break;
        case 7: x = (2.0f - v) * v * 4.0f - 2.0f; break;
        default: break;
        }
        set[i] = x;
        return;
    }
    switch (id) {
    case 33: fmId33 = smooth(timeCurve(v)); break;
    case 34: fmId34 = 2.0f * v; break;
    case 35: fmId35 = v > 0.05f ? 100.0f * v * v * v * v : -1.0f; break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------
// Type 5: analogue-style tone

void VQVortaElement::applyAnalog(int32_t id, float v)
{
    switch (id) {
    case 17: analogId17 = flag(v) ? 1 : 0; break;
    case 18: analogSign = v > 0.5f ? -1.0f : 1.0f; break;
    case 19: analogId19 = choice(v, 7.9f, 7); break;
    case 20: analogId20 = 1.0f - std::exp(std::log(sampleTime) + 3.0f + 7.0f * v); break;
    case 21:
        analogId21 = (v * v + 0.00000001f) * analogSign;
        ++changeCount;
        break;
    case 22:
    case 23: applyWavetable(id, v); break;
    case 24: analogId24 = 0.1f * v + 0.001f; break;
    case 25:
        pitchBCoarse = std::floor(48.0f * v + 0.5f) - 24.0f;
        recomputePitchB();
        break;
    case 26:
        pitchBFine = bipolarSquare(v);
        recomputePitchB();
        break;
    case 27: analogId27 = choice(v, 7.9f, 7); break;
    case 28:
    case 29: applyWavetable(id, v); break;
    case 30:
        analogId30 = 0.707945824f * v * v + 0.00000001f;
        ++changeCount;
        break;
    case 31:
        analogId31 = v * v;
        ++changeCount;
        break;
    case 32:
        analogId32 = 0.68f * v * v;
        ++changeCount;
        break;
    case 33:
        analogId33 = v + 0.00000001f;
        ++changeCount;
        break;
    case 34:
        setToneItem(BankKind::Wavetable, choice(v, 128.9f, 128));
        liveValues[Live::ContentChanged] = 1.0f;
        break;
    case 35:
        analogId35 = v / 2.0f;
        ++changeCount;
        break;
    case 36:
        waveId24 = static_cast<int16_t>(16383.0f * v * v);
        ++changeCount;
        break;
    default: break; // 37..48 have no effect
    }
}
