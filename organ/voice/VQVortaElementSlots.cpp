// The engine part's sixteen modulation slots: ids 172 + 5k .. 176 + 5k write slot k, and
// every write prepares the slot's operator values for the voices.
#include "organ/voice/VQVorta.h"
#include "organ/voice/VQVortaElement.h"
#include "organ/voice/VortaCurves.h"

#include <cmath>

using namespace vorta;

namespace {

// The natural log of two, used below to turn amounts held in octaves into natural-log pitch units.
constexpr float kLn2Exact = 0.693147123f;

// Time t as a step per control block of length blockTime: blockTime / t, or 1 below 1 ms.
float rateOf(float t, float blockTime) { return t < 0.001f ? 1.0f : blockTime / t; }

} // namespace

// Takes ids from kFirstModSlotId up, since a lower id would give a negative index. With the first
// id at 172, id 183 is offset 11, so slot 2, field 1.
void VQVortaElement::applyModSlot(int32_t id, float v)
{
    if (id > kLastModSlotId)
        return; // 252..255 belong to no slot
    const int32_t k = (id - kFirstModSlotId) / 5;
    VortaModSlot& slot = modSlots[k];
    switch ((id - kFirstModSlotId) % 5) {
    case ModSlotField::Source:
        slot.source = choice(v, 71.9f, 71);
        liveValues[Live::ContentChanged] = 1.0f;
        break;
    case ModSlotField::Operation:
        slot.operation = choice(v, 71.9f, 71);
        liveValues[Live::ContentChanged] = 1.0f;
        break;
    // Maps 0..1 to -1..1, so 0.5 is the neutral shape.
    case ModSlotField::Shape: slot.shape = 2.0f * v - 1.0f; break;
    case ModSlotField::Destination:
        slot.destination = choice(v, 15.9f, 15);
        liveValues[Live::ContentChanged] = 1.0f;
        break;
    // A signed square that gives finer control near the centre: 0.5 gives 0, 0.75 gives 0.25, 1
    // gives 1 and 0 gives -1.
    default: slot.amount = 4.0f * (v - 0.5f) * std::fabs(v - 0.5f); break;
    }
    // The operator values mix all five fields, so a write to one field prepares the whole slot
    // again.
    prepareModSlot(k);
}

void VQVortaElement::prepareModSlot(int32_t k)
{
    if (k < 0 || k >= kModSlotCount)
        return;
    // The count is the highest used slot plus one, so gaps stay inside it: slots 0 and 5 in use
    // give 6. A slot with neither source nor operation counts as empty even if it has an amount.
    modSlotCount = 0;
    for (int32_t i = kModSlotCount - 1; i >= 0; --i)
        if (modSlots[i].source != 0 || modSlots[i].operation != 0) {
            modSlotCount = i + 1;
            break;
        }

    VortaModSlot& slot = modSlots[k];
    const float e = slot.shape;
    const float a = slot.amount;
    const float T = blockTime;
    // Blends between no tempo effect and the full factor: a factor of 1.5 with a scaling of 0.5
    // gives 1.25.
    const float b = 1.0f + (liveValues[Live::TempoFactor] - 1.0f) * modTempoScaling;
    const int32_t op = slot.operation;
    const bool operatorSlot = op >= ModOperation::FirstOperator && op <= ModOperation::LastOperator;

    if (operatorSlot) {
        slot.opAmount = a;
        slot.opParam = e;
        slot.opState = 0.0f;
        // Shifts the operation number so that FirstOperator becomes ModCode::Add. The two enums
        // must therefore keep the same order over the operator range.
        slot.opCode = op - (ModOperation::FirstOperator - ModCode::Add);
        switch (op) {
        case ModOperation::Add:
        case ModOperation::Multiply:
        case ModOperation::MultiplyClamped: slot.opParam = 10.0f * e * e * e; break;
        case ModOperation::Minimum:
            if (e < 0.0f)
                slot.opCode = ModCode::MinimumBelow;
            break;
        case ModOperation::Maximum:
            if (e > 0.0f)
                slot.opCode = ModCode::MaximumAbove;
            break;
        case ModOperation::Cubic:
            if (e < 0.0f)
                slot.opParam = 0.5847f * e;
            break;
        case ModOperation::Sine: slot.opParam = 25.1327419f * e; break;
        case ModOperation::Exp: slot.opParam = 10.0f * std::fabs(e) * e; break;
        case ModOperation::QuantizeA:
        case ModOperation::QuantizeB: {
            const float s = e + 1.0f;
            // n runs from 1 at e = -1 to 31 at e = 1. At e = 0 it is 8, so half is 4, opParam is
            // 4.499 for QuantizeA or 3.999 for QuantizeB, and opState is 0.25.
            const int32_t n = static_cast<int32_t>(7.725f * s * s) + 1;
            slot.opCode = (n % 2 == 0) ? ModCode::Quantize : ModCode::QuantizeHalf;
            const float half = static_cast<float>(n) / 2.0f;
            slot.opParam = (n == 1 || op == ModOperation::QuantizeB) ? half - 0.001f : half + 0.499f;
            slot.opState = 2.0f / static_cast<float>(n);
            break;
        }
        case ModOperation::SampleHold:
            slot.opParam = rateOf(timeCurve((e + 1.0f) / 2.0f), T) * b;
            // This changes the slot's own source, so the destination test further down and later
            // calls see the replacement.
            if (slot.source == kModSourceZero)
                slot.source = kModSourcePreviousInput;
            break;
        case ModOperation::RandomGlide: slot.opParam = 0.1f * smooth(timeCurve((e + 1.0f) / 2.0f)); break;
        case ModOperation::SineOscillator:
        // An angle in radians per control block, for 0.1 Hz at e = -1, 1 Hz at e = 0 and 10 Hz at
        // e = 1.
        case ModOperation::SineOscillatorSourceRate: slot.opParam = std::pow(10.0f, e) * 6.28318530717959f * T; break;
        case ModOperation::LinearRise:
        case ModOperation::DelayedRise:
        case ModOperation::RiseAndFall:
        case ModOperation::Gate:
            // The sign of the shape picks the inverted code, while its magnitude alone sets the
            // time.
            if (e < 0.0f)
                slot.opCode += ModCode::Inverted;
            slot.opParam = rateOf(timeCurve(std::fabs(e)), T) * b;
            if (op == ModOperation::DelayedRise || op == ModOperation::RiseAndFall)
                slot.opParam *= 0.5f;
            break;
        case ModOperation::ExponentialRise:
            if (e < 0.0f)
                slot.opCode += ModCode::Inverted;
            slot.opParam = smooth(timeCurve(std::fabs(e)) * b);
            break;
        case ModOperation::MultiplyingRise: {
            if (e < 0.0f)
                slot.opCode += ModCode::Inverted;
            const float t = timeCurve(std::fabs(e));
            // Multiplying by this factor for t seconds of blocks grows a value by 1000, which
            // takes the starting 0.001 to 1. A zero time gets a huge factor instead of a division
            // by zero.
            slot.opParam = t > 0.0f ? std::exp(6.90775537f * T / t) : 1.0e30f;
            slot.opState = 0.001f;
            break;
        }
        case ModOperation::Smoother: slot.opParam = smooth(timeCurve((e + 1.0f) / 2.0f)); break;
        case ModOperation::Slew: slot.opParam = rateOf(timeCurve((e + 1.0f) / 2.0f), T) * b; break;
        case ModOperation::PeakFollower:
        case ModOperation::Differentiator:
            slot.opParam = e > 0.99f ? 0.0f : rateOf(timeCurve((e + 1.0f) / 2.0f), T);
            break;
        case ModOperation::BaseMix:
            // Plain mixing with base e and range a.
            slot.opCode = ModCode::Mix;
            break;
        default: break; // the other operators: the parameter is e
        }
    } else {
        slot.opCode = ModCode::Mix;
        slot.opState = 0.0f;
        // For a positive shape the two parts add up to the amount: a = 1 and e = 0.25 give 0.75
        // and 0.25. A negative shape keeps opParam at the full amount and makes opAmount negative
        // for a positive a.
        slot.opParam = e > 0.0f ? a * (1.0f - e) : a;
        slot.opAmount = a * e;
        if (slot.destination == kModDestinationVolume) {
            slot.opCode = ModCode::MultiplyMix;
            if (op == 0 && slot.source >= 6 && slot.source <= 19 && slot.source != 8)
                slot.opCode = ModCode::MultiplyController;
        }
        // Without an operation the shape has no say, so the whole amount goes into opParam.
        if (op == 0) {
            slot.opParam = a;
            slot.opAmount = 0.0f;
        }
    }

    const int32_t d = slot.destination;
    if (d == ModDestination::Pitch || d == ModDestination::LfoSpeed || d == ModDestination::Env1Speed
        || (d == ModDestination::Wave2 && partType == PartType::Wavetable)) {
        slot.opAmount *= kLn2Exact;
        // In a mix slot opParam carries part of the amount and needs the same unit. In an operator
        // slot it is the operator's own parameter and must stay unscaled.
        if (!operatorSlot)
            slot.opParam *= kLn2Exact;
    } else if (d == ModDestination::Cutoff && slot.source != 4 && slot.source != 5) {
        slot.opAmount *= 13.8629436f;
        if (!operatorSlot)
            slot.opParam *= 13.8629436f;
    }

    // The low byte names the slot and the bits above it count changes: 0x0203 followed by a write
    // to slot 5 gives 0x0305. A repeated write to one slot thus still changes the stamp.
    modChangeStamp = (modChangeStamp & ~0xFF) + 256 + k;
    // The release order makes the slot values written above visible to a thread that reads the new
    // count with acquire order, so the increment has to stay last.
    if (engine)
        engine->modSlotChanges.fetch_add(1, std::memory_order_release);
}
