// The older engine's globals: the action of every global id, the six edit knobs, the
// live-value block and its controller slots, the global LFO rates and the controller map.
#include "organ/voice/VQVorta.h"

#include "organ/voice/TempoDivisions.h"
#include "organ/voice/bank/VortaContent.h"
#include "organ/voice/VortaCurves.h"
#include "organ/voice/VortaPhraseSeam.h"

#include <algorithm>
#include <cmath>
#include <iterator>

using namespace vorta;

namespace {

// Globals of the six edit knobs: value, offset, scale, target.
struct KnobGlobals {
    int32_t value, offset, scale, target;
};
constexpr KnobGlobals kKnobs[kKnobCount] = {
    {14, 113, 114, 112}, {15, 116, 117, 115}, {103, 119, 120, 118},
    {105, 139, 140, 138}, {107, 142, 143, 141}, {109, 124, 125, 123},
};

// The part id each controller slot of the live-value block re-applies.
int32_t slotPartId(int32_t slot, int32_t partType)
{
    switch (slot) {
    case 1: return 87;
    case 2: return 106;
    case 3: return 104;
    case 4: return 110;
    case 5: return 111;
    case 6: return 112;
    case 7: return 126;
    case 8: return 127;
    case 9: return 130;
    case 10: return 67;
    case 11: return 78;
    case 13: return 128;
    case 14: return 113;
    case 30: return 57;
    case 31: return 3;
    default: return partType == PartType::SampleMap ? 22 : 98;
    }
}

int32_t code(int32_t part, int32_t id) { return (part << 8) + id; }

} // namespace

void VQVorta::reapplyOnScaledParts(int32_t id)
{
    for (int32_t p = 0; p < partCount && p < kAllPartCount; ++p)
        if (parts[p]->controllerScaling)
            parts[p]->setParameter(id, parts[p]->params[id]);
}

void VQVorta::applyGlobal(int32_t id, float v)
{
    switch (id) {
    case 0: notesIgnored = v > 0.5f ? 1 : 0; break;
    case 1:
        liveValues[Live::Global1] = v;
        reapplyOnScaledParts(3);
        break;
    case 2: glideFlag = v > 0.5f ? 1 : 0; break;
    case 3: glideModeGlobal = choice(v, 3.9f, 3); break;
    case 27: requestPhrase(); break;
    case 49:
    case 50:
    case 51: zoneTable(engineKeyTable, globals[49], globals[50], globals[51]); break;
    case 52:
    case 53:
    case 54: zoneTable(engineVelocityTable, globals[52], globals[53], globals[54]); break;
    case 55: transposeSemitones = static_cast<int32_t>(72.0f * v + 0.5f) - 36; break;
    case 56:
    case 153:
        fineTuneLog = (globals[56] + globals[153]) * kLn2 / 6.0f - kLn2 / 6.0f + sharedOffset() * kLn2 / 12.0f;
        pitchOffsetLog = fineTuneLog + bendSemitones * kLn2 / 12.0f;
        break;
    case 57:
        liveValues[Live::Global57] = v;
        reapplyOnScaledParts(57);
        break;
    case 58: polyphony = 1 + choice(v, 63.9f, 63); break;
    case 59:
    case 67: masterGain = 8.0f * globals[59] * globals[59] * globals[67] * globals[67]; break;
    case 60: masterPan = v; break;
    case 61: outputPairs = std::min(choice(v, 32.9f, 32), availableOutputPairs); break;
    case 62: mixFlag62 = v > 0.5f ? 1 : 0; break;
    case 63:
    case 64:
    case 65:
    case 66:
        auxLevel[id - 63] = v * v;
        if (id == 63 || id == 65)
            auxRefresh = 1.0f;
        break;
    case 68: {
        const int32_t mode = choice(v, 15.9f, 15);
        if (mode != controllerMode) {
            controllerMode = mode;
            buildControllerMap(mode);
        }
        break;
    }
    case 69: sustainCatch = choice(v, 127.9f, 127); break;
    case 70:
        lfoRoutingBits = choice(v, 7.9f, 7);
        liveValues[Live::LfoRouting] = (lfoRoutingBits & 4) ? 1.0f : 0.0f;
        break;
    case 71: liveValues[Live::VelocityBalance] = v - 0.375f; break;
    case 72:
    case 75:
    case 84:
        liveValues[Live::ScaleMode] = 6.0f * std::floor(2.9f * globals[84]) + 2.9f * globals[75]
                                      + (globals[72] > 0.5f ? 3.0f : 0.0f);
        for (int32_t p = 0; p < 8; ++p)
            parts[p]->setParameter(19, parts[p]->params[19]);
        break;
    case 73: bendUpRange = choice(v, 15.9f, 15); break;
    case 74: bendDownRange = choice(v, 15.9f, 15); break;
    case 76:
    case 77: {
        const int32_t bank = choice(globals[76], 128.9f, 128);
        const int32_t item = choice(globals[77], 128.9f, 128);
        const bool changed = id == 76 ? bank != tuningABank : item != tuningAItem;
        if (!changed)
            break;
        if (bankStore)
            bankStore->release(BankKind::Tuning, tuningABank, tuningAItem, false);
        tuningABank = bank;
        tuningAItem = item;
        tuningItemA = bankStore ? bankStore->acquire(BankKind::Tuning, bank, item, false) : nullptr;
        tuningAOwn = false;
        break;
    }
    case 78: tuningOffsetA = static_cast<int32_t>(24.0f * v + 0.5f) - 12; break;
    case 80:
    case 81: {
        const int32_t bank = choice(globals[80], 128.9f, 128);
        const int32_t item = choice(globals[81], 128.9f, 128);
        const bool changed = id == 80 ? bank != tuningBBank : item != tuningBItem;
        if (!changed)
            break;
        if (bankStore)
            bankStore->release(BankKind::Tuning, tuningBBank, tuningBItem, false);
        tuningBBank = bank;
        tuningBItem = item;
        tuningItemB = bankStore ? bankStore->acquire(BankKind::Tuning, bank, item, false) : nullptr;
        break;
    }
    case 82: tuningOffsetB = static_cast<int32_t>(24.0f * v + 0.5f) - 12; break;
    case 83: tuningBAmount = 16.0f * (v - 0.5f) * std::fabs(v - 0.5f); break;
    case 85:
    case 89: {
        const int32_t i = id == 85 ? 0 : 1;
        const int32_t shape = choice(v, 15.9f, 15);
        if (shape != lfoShape[i]) {
            lfoShape[i] = shape;
            resetLfo(i);
        }
        break;
    }
    case 86:
    case 90: {
        const int32_t i = id == 86 ? 0 : 1;
        lfoSyncMode[i] = choice(v, 4.9f, 4);
        updateLfoRate(i);
        break;
    }
    case 87: updateLfoRate(0); break;
    case 91: updateLfoRate(1); break;
    case 88: lfoStartPhase[0] = v; break;
    case 92: lfoStartPhase[1] = v; break;
    case 93: lfoDepth[0] = 1.0f - v; break;
    case 94: lfoDepth[1] = 1.0f - v; break;
    case 95: lfoDelay[0] = timeCurve(v); break;
    case 96: lfoDelay[1] = timeCurve(v); break;
    case 112:
    case 115:
    case 118:
    case 138:
    case 141:
    case 123:
        for (int32_t k = 0; k < kKnobCount; ++k)
            if (kKnobs[k].target == id)
                knobTarget[k] = choice(v, 15.9f, 15) - 1;
        updateKnobs();
        break;
    case 113:
    case 114:
    case 116:
    case 117:
    case 119:
    case 120:
    case 139:
    case 140:
    case 142:
    case 143:
    case 124:
    case 125: updateKnobs(); break;
    case 126:
    case 127:
    case 128:
    case 129:
    case 130:
    case 131:
    case 132:
    case 133:
    case 134:
    case 135: setLiveValue(id - 126, 2.0f * v - 1.0f); break;
    case 148:
        liveValues[Live::Controller11] = 2.0f * v - 1.0f;
        reapplyOnScaledParts(78);
        break;
    case 152: {
        // Limited like every write (0..1), so the override is a mono mode 0..4.
        const int32_t monoOverride = choice(v, 4.9f, 4);
        for (int32_t p = 0; p < partCount && p < kAllPartCount; ++p) {
            parts[p]->monoModeOverride = monoOverride;
            parts[p]->setParameter(57, parts[p]->params[57]);
        }
        break;
    }
    default:
        if (id == 14 || id == 15 || id == 103 || id == 105 || id == 107 || id == 109) {
            for (int32_t k = 0; k < kKnobCount; ++k)
                if (kKnobs[k].value == id)
                    knobWrite(k, v);
        } else if (((id >= 17 && id <= 25) || (id >= 28 && id <= 33)) && phrasePlayer) {
            phrasePlayer->setParameter(id - 17, v);
        } else if (id >= 172 && id <= 251 && phrasePlayer) {
            const int32_t r = (id - 172) / 5;
            const int32_t f = (id - 172) % 5;
            const float x = f == 1 ? 2.0f * v : (f >= 3 ? static_cast<float>(choice(v, 126.9f, 126)) : v);
            phrasePlayer->setStepField(r, f, x);
        }
        break; // all others are stored only
    }
}

// ---------------------------------------------------------------------------------------
// Knobs and live values

void VQVorta::knobWrite(int32_t k, float v)
{
    const KnobGlobals& g = kKnobs[k];
    knobOutput[k] = (v - globals[g.offset]) * globals[g.scale];
    auto drive = [&](VQVortaElement& p) {
        if (p.knobSourceA == k + 1)
            p.setParameter(14, v);
        if (p.knobSourceB == k + 1)
            p.setParameter(15, v);
    };
    for (int32_t p = 0; p < partCount && p < kAllPartCount; ++p)
        drive(*parts[p]);
    drive(*parts[66]);
    drive(*parts[67]);

    const int32_t t = knobTarget[k];
    if (t < 0)
        return;
    liveValues[Live::KnobOffsets + t] = knobOutput[k];
    if (t == 12 && k >= 1) {
        if (k == 1 && partCount == 1) {
            writePartDirect(1, 23, 0.5f + knobOutput[k]);
            writePartDirect(1, 26, 0.5f - knobOutput[k]);
        } else {
            static constexpr int32_t kRotaryIndex[5] = {0, 2, 3, 4, 5};
            setRotaryParameter(kRotaryIndex[k - 1], knobOutput[k]);
        }
        return;
    }
    setLiveValue(t, liveValues[t]);
}

void VQVorta::updateKnobs()
{
    for (int32_t i = 0; i < 30; ++i)
        liveValues[i] = 0.0f;
    for (int32_t k = 0; k < kKnobCount; ++k) {
        const KnobGlobals& g = kKnobs[k];
        knobOutput[k] = (globals[g.value] - globals[g.offset]) * globals[g.scale];
        if (knobTarget[k] >= 0)
            liveValues[Live::KnobOffsets + knobTarget[k]] = knobOutput[k];
    }
    for (int32_t id = 126; id <= 135; ++id)
        applyGlobal(id, globals[id]);
    liveValues[10] = 0.0f;
    reapplyOnScaledParts(67);
    applyGlobal(148, globals[148]);
}

void VQVorta::setLiveValue(int32_t slot, float value)
{
    if (slot < 0 || slot >= kLiveValueCount)
        return;
    liveValues[slot] = value;
    if (slot == 1) {
        applyGlobal(87, globals[87]);
        applyGlobal(91, globals[91]);
    }
    for (int32_t p = 0; p < partCount && p < kAllPartCount; ++p) {
        VQVortaElement& e = *parts[p];
        if (!e.controllerScaling)
            continue;
        if (slot == 6)
            e.setParameter(115, e.params[115]);
        const int32_t id = slotPartId(slot, e.partType);
        e.setParameter(id, e.params[id]);
    }
}

// ---------------------------------------------------------------------------------------
// Global LFOs

void VQVorta::resetLfo(int32_t i)
{
    globalLfo[i].reset(lfoStartPhase[i], lfoShape[i], static_cast<float>(static_cast<int32_t>(lfoDelay[i] * sampleRate)));
}

void VQVorta::updateLfoRate(int32_t i)
{
    float r = globals[i == 0 ? 87 : 91];
    if (lfoRoutingBits & (1 << i)) {
        const float c = std::clamp(r + liveValues[Live::KnobOffsets + 1], 0.0f, 1.0f);
        const float x = liveValues[1];
        r = c * (1.0f - x * x) + (x > 0.0f ? x * x : 0.0f);
    }
    lfoRateFactor[i] = tempoDivisionRate(r);
    lfoBlockFactor[i] = lfoRateFactor[i] * blockTime / 30.0f;
    if (lfoSyncMode[i] > 2)
        lfoIncrement[i] = static_cast<float>(tempo) * lfoBlockFactor[i];
    else
        lfoIncrement[i] = std::exp(6.8024f * r - 2.70805f) * blockTime;
}

// ---------------------------------------------------------------------------------------
// Controller map

void VQVorta::buildControllerMap(int32_t mode)
{
    for (int16_t& entry : ccMap)
        entry = -1;
    struct Assign {
        int32_t controller;
        int32_t part;
        int32_t id;
    };
    static constexpr Assign kBase[] = {
        {5, 0, 148},  {7, 0, 67},   {9, 0, 0},    {10, 0, 60},  {16, 0, 14},  {17, 0, 15},  {18, 0, 103},
        {19, 0, 105}, {80, 0, 107}, {81, 0, 109}, {65, 0, 3},   {69, 0, 17},  {70, 0, 126}, {71, 0, 129},
        {72, 0, 135}, {73, 0, 133}, {74, 0, 128}, {75, 0, 134}, {76, 0, 127}, {77, 0, 131}, {78, 0, 132},
        {79, 0, 130}, {91, 0, 63},  {92, 0, 64},  {93, 0, 65},  {94, 0, 66},  {95, 0, 59},
    };
    static constexpr Assign kMode1[] = {
        {20, 1, 21}, {21, 1, 98},  {22, 1, 33},  {23, 1, 102}, {24, 1, 29},  {25, 1, 30},
        {26, 1, 31}, {27, 1, 106}, {28, 1, 104}, {29, 1, 35},  {30, 1, 139},
    };
    static constexpr Assign kMode2[] = {{70, 0, 71}};
    static constexpr Assign kMode3[] = {
        {12, 1, 25}, {13, 1, 26}, {14, 1, 27}, {15, 1, 28}, {16, 1, 29}, {17, 1, 30}, {18, 1, 31},
        {19, 1, 32}, {20, 1, 33}, {31, 2, 25}, {66, 1, 21}, {70, 1, 22}, {71, 1, 23}, {72, 1, 24},
    };
    static constexpr Assign kMode4[] = {{77, 1, 176}, {78, 1, 174}};
    for (const Assign& a : kBase)
        ccMap[a.controller] = static_cast<int16_t>(code(a.part, a.id));
    auto apply = [this](const Assign* list, size_t n) {
        for (size_t i = 0; i < n; ++i)
            ccMap[list[i].controller] = static_cast<int16_t>(code(list[i].part, list[i].id));
    };
    switch (mode) {
    case 1: apply(kMode1, std::size(kMode1)); break;
    case 2: apply(kMode2, std::size(kMode2)); break;
    case 3: apply(kMode3, std::size(kMode3)); break;
    case 4: apply(kMode4, std::size(kMode4)); break;
    default: break;
    }
}
