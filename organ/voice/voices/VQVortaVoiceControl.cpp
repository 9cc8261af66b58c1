// The work every voice kind shares: the 32-sample control update (envelopes, voice LFO,
// glide, modulation slots, pitch, filter coefficients with the stability guard, gain
// ramps), the envelope stages, the refresh from the part and the modulation addresses.
// Everything here that needs exp, log or a division runs once per control block; the
// renderers do only additions and multiplications per sample.
#include "organ/voice/VQVorta.h"
#include "organ/voice/VortaModIds.h"
#include "organ/voice/VortaModes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace vorta;

namespace {

// With the time factor 0.1 in the attack stages, a level rising from 0 leaves 1 - 1/3.4 = 0.706 of
// the way to cover, and ln 3.4 = 1.224 less ln 2.4 = 0.875 gives 0.349 against 0.345 per t
// seconds. The peak is therefore reached after about t seconds.
constexpr float kAttackTargetFactor = 3.4f; // attacks aim past the peak and end at it
// Serves as an open bound: a stage that uses it on both sides is not ended by a level within plus
// or minus 256.
constexpr float kBound = 256.0f;
// Slightly above zero, so that a long release settles here and does not sink into denormal
// numbers.
constexpr float kReleaseTarget = 1e-10f;
// Counted in control blocks at speed 1. Float additions of at most 10 stall near 2^28, well below
// this, so such a stage does not run out.
constexpr float kLongStage = 1e10f;
constexpr float kSmoothingStep = 0.03f;
constexpr int32_t kSmoothingBlocks = 100;
constexpr float kDenormalOffset = 1e-8f;

// The fraction of the way to its target an envelope covers per control block, for a time
// of t seconds and a step of d seconds.
float stageCoefficient(float t, float d)
{
    // Written as a negated comparison so that NaN as well as zero and negative times take this
    // branch. The level then reaches its target in one block and the division is never by zero.
    if (!(t >= 0.000001f))
        return 1.0f;
    // After t seconds, which is t / d blocks, exp(-3.45) or about 3% of the distance is left,
    // whatever the block length.
    return 1.0f - std::exp(-3.45f * d / t);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Envelopes

void VQVortaVoice::setEnvelopeStage(int32_t envelope, int32_t stage)
{
    const VQVortaElement& p = *part;
    // Envelope times follow the tempo as far as the part asks (live value 33 is 120 / tempo).
    const float tau = (p.liveValues[Live::TempoFactor] - 1.0f) * p.modTempoScaling + 1.0f;
    const float blockTime = p.blockTime;

    if (envelope == 1) {
        // The stage fields hold the number of the stage to enter next, so controlUpdate can pass
        // them straight back to this method when a stage ends.
        env1Stage = stage + 1;
        env1Elapsed = 0.0f;
        const float* L = p.envLevel;
        const float* T = p.envTime;
        switch (stage) {
        case Env1Stage::Segment1:
            env1Duration = tau * T[0];
            // The first segment starts from the current level instead of L[0], so a restarted
            // envelope does not jump.
            env1Slope = (L[1] - env1Level) / env1Duration;
            break;
        case Env1Stage::Segment2:
            // Later segments start from the exact breakpoint. The last step may have overshot it:
            // with a duration of 10 and speed 3, the segment ends at 12, a fifth too far.
            env1Level = L[1];
            env1Duration = tau * T[1];
            env1Slope = (L[2] - L[1]) / env1Duration;
            break;
        case Env1Stage::Segment3:
            env1Level = L[2];
            env1Duration = tau * T[2];
            env1Slope = (L[3] - L[2]) / env1Duration;
            break;
        case Env1Stage::Hold:
            env1Level = L[3];
            env1Duration = kLongStage;
            env1Slope = 0.0f;
            break;
        case Env1Stage::Release:
            env1Duration = tau * T[3];
            // A release can come from any stage, so its slope is measured from wherever the level
            // stands now.
            env1Slope = (L[4] - env1Level) / env1Duration;
            break;
        default:
            env1Level = L[4];
            env1Duration = kLongStage;
            env1Slope = 0.0f;
            break;
        }
        return;
    }

    if (envelope == 3) {
        filterEnvStage = stage + 1;
        if (stage == 0 || stage == -1) {
            // Stage -1 is an attack with the legato time added. Without this line it would store
            // 0, and the end of the attack would start another attack.
            filterEnvStage = 1;
            filterEnvUpper = filterEnvPeak;
            filterEnvTarget = filterEnvPeak * kAttackTargetFactor;
            filterEnvLower = -kBound;
            const float t = std::exp(velocity * p.filterAttackVelocity) * tau
                            * (p.filterAttack + (stage == -1 ? p.legatoFilterAttack : 0.0f));
            filterEnvCoefficient = stageCoefficient(t, 0.1f * blockTime);
            return;
        }
        if (stage == 1) {
            filterEnvLevel = filterEnvUpper;
            const float sustainLevel = filterEnvPeak * p.filterSustain;
            filterEnvLower = sustainLevel;
            filterEnvUpper = kBound;
            const float curve = p.filterDecayCurve;
            // The target lies past the sustain level so that the level crosses it in finite time.
            // With peak 1, sustain 0.5 and curve 0.2 the target is 0.4. With curve 0 it is the
            // sustain level itself, which is only approached.
            filterEnvTarget = sustainLevel - (filterEnvPeak - sustainLevel) * curve;
            const float t = std::exp(keyPitch * p.filterDecayKey + velocity * p.filterDecayVelocity) * tau
                            * p.filterDecay;
            // The logarithm scales the speed so that the decay time means the same for every
            // curve: about 1% of the drop is left after t. In the example above, ln(0.21 / 1.2) =
            // -1.74, and after t seconds the level is 0.499, just past the sustain level.
            filterEnvCoefficient = stageCoefficient(t, -0.3f * blockTime * std::log((curve + 0.01f) / (curve + 1.0f)));
            // The nested call takes the lower bound set above as the sustain level and replaces
            // the target and coefficient, so it has to come after them.
            if (sustainValue > 0.98f)
                setEnvelopeStage(3, 2);
            return;
        }
        if (stage == 2) {
            filterEnvLevel = filterEnvLower;
            filterEnvTarget = filterEnvLower;
            filterEnvUpper = kBound;
            filterEnvLower = -kBound;
            const float slope = p.filterSustainSlope;
            if (slope != 0.0f)
                filterEnvTarget = slope > 0.0f ? filterEnvPeak : 0.0f;
            // The size of the slope acts as a time, so a larger value moves more slowly. With
            // slope 0 the time is 0 and the coefficient 1, but the target equals the level, which
            // therefore holds.
            const float t = std::exp(p.filterDecayKey * 0.5f * keyPitch) * std::fabs(slope) * tau;
            filterEnvCoefficient = stageCoefficient(t, blockTime);
            return;
        }
        filterEnvUpper = kBound;
        filterEnvLower = -kBound;
        filterEnvTarget = kReleaseTarget;
        const float t = std::exp(keyPitch * p.filterReleaseKey + velocity * p.filterReleaseVelocity) * tau
                        * p.filterRelease;
        filterEnvCoefficient = stageCoefficient(t, blockTime);
        return;
    }

    if (envelope != 4)
        return;
    ampStage = stage + 1;
    if (stage == 0 || stage == -1) {
        releaseState = ReleaseState::Sounding;
        ampStage = 1;
        ampUpper = ampPeak;
        ampTarget = ampPeak * kAttackTargetFactor;
        ampLower = -kBound;
        const float t = std::exp(velocity * p.ampAttackVelocity) * tau
                        * (p.ampAttack + (stage == -1 ? p.legatoAmpAttack : 0.0f));
        ampCoefficient = stageCoefficient(t, 0.1f * blockTime);
        return;
    }
    if (stage == 1) {
        ampLevel = ampUpper;
        const float sustainLevel = ampPeak * p.ampSustain;
        ampLower = sustainLevel;
        if (sustainLevel < 1e-6f && !(p.ampSustainSlope > 0.0f))
            releaseState = ReleaseState::Released; // decays to silence by itself
        ampUpper = kBound;
        const float curve = p.ampDecayCurve;
        ampTarget = sustainLevel - (ampPeak - sustainLevel) * curve;
        const float t = std::exp(p.ampDecayVelocity * velocity + keyPitch * p.ampDecayKey) * tau * p.ampDecay;
        ampCoefficient = stageCoefficient(t, -0.3f * blockTime * std::log((curve + 0.01f) / (curve + 1.0f)));
        if (sustainValue > 0.98f)
            setEnvelopeStage(4, 2);
        return;
    }
    if (stage == 2) {
        ampLevel = ampLower;
        ampTarget = ampLower;
        ampUpper = kBound;
        ampLower = -kBound;
        const float slope = p.ampSustainSlope;
        if (slope > 0.0f) {
            ampTarget = ampPeak;
        } else if (slope < 0.0f) {
            ampTarget = 0.0f;
            // A falling sustain ends in silence without a key release, so the voice already counts
            // as released.
            releaseState = ReleaseState::Released;
        }
        const float t = std::exp(p.ampDecayKey * 0.5f * keyPitch) * std::fabs(slope) * tau;
        ampCoefficient = stageCoefficient(t, blockTime);
        // A voice started by the key release does not sustain.
        if (p.delayMode == DelayMode::KeyRelease)
            setEnvelopeStage(4, 3);
        return;
    }
    releaseState = ReleaseState::Released;
    ampUpper = kBound;
    ampLower = -kBound;
    ampTarget = kReleaseTarget;
    if (stage == 4) {
        // The fast fade uses its own fixed time, without tempo, key or velocity scaling, and is
        // marked Fading instead of Released.
        ampCoefficient = stageCoefficient(p.fastReleaseTime, blockTime);
        releaseState = ReleaseState::Fading;
        return;
    }
    // Stage 5 releases with the decay time in place of the release time, but keeps the key and
    // velocity scaling of the release.
    const float t = std::exp(keyPitch * p.ampReleaseKey + velocity * p.ampReleaseVelocity) * tau
                    * (stage == 5 ? p.ampDecay : p.ampRelease);
    ampCoefficient = stageCoefficient(t, blockTime);
}

// ---------------------------------------------------------------------------------------
// Control update

void VQVortaVoice::controlUpdate()
{
    const VQVortaElement& p = *part;

    // 1. This block's pair of global LFO values.
    if (lfoBufferRead) {
        // Each update consumes two floats, so the buffer must hold one pair for every control
        // block. Without a buffer the last values stay.
        globalLfo1 = lfoBufferRead[0];
        globalLfo2 = lfoBufferRead[1];
        lfoBufferRead += 2;
    }

    // 2, 3. Voice LFO, at the depth of the previous block.
    lfoSpeed = std::clamp(lfoSpeed, 0.0f, 10.0f);
    float lfoValue = 0.0f;
    // Its value reaches the sound only through modulation slots that read lfoOutput: without
    // one, or weighed by 0, the oscillator moves on without taking its value (a sine).
    bool lfoRead = false;
    if (lfoDepth != 0.0f) {
        const int32_t slots = std::clamp(modSlotCount, 0, kModSlotCount);
        for (int32_t k = 0; k < slots; ++k)
            lfoRead = lfoRead || modOperators[k].input == &lfoOutput || modOperators[k].via == &lfoOutput;
    }
    // While the delay runs, the oscillator stands still and its output is 0. A delay of 100
    // samples mutes four blocks (100, 68, 36, 4) and the fifth is the first to move.
    if (lfoDelay > 0)
        lfoDelay -= kControlBlock;
    else if (lfoRead)
        lfoValue = lfo.step(lfoSpeed * lfoRate);
    else
        lfo.advance(lfoSpeed * lfoRate);
    lfoOutput = lfoValue * lfoDepth;

    // 4. A refreshed cutoff and filter-envelope depth arrive over 100 blocks.
    if (smoothCountdown > 0) {
        --smoothCountdown;
        // Each block closes 3% of the remaining gap. Over 100 blocks that is about 95% of the
        // change, since 0.97 to the power 100 is 0.048.
        cutoffBase += (p.cutoff + cutoffOffset - cutoffBase) * kSmoothingStep;
        filterEnvAmount += (p.filterEnvAmount - filterEnvAmount) * kSmoothingStep;
    }

    // 5. Envelope 1.
    const float speed = std::min(env1Speed, 10.0f);
    env1Level += speed * env1Slope;
    env1Elapsed += speed;
    if (env1Elapsed > env1Duration)
        setEnvelopeStage(1, env1Stage);

    // 6, 7. Filter and amplitude envelopes: a stage ends when the level leaves its bounds.
    filterEnvLevel += (filterEnvTarget - filterEnvLevel) * filterEnvCoefficient;
    // The negated comparison also ends the stage when the level is NaN, and a following stage that
    // sets the level from a bound can then replace it.
    if (filterEnvLevel > filterEnvUpper || !(filterEnvLevel >= filterEnvLower))
        setEnvelopeStage(3, filterEnvStage);
    ampLevel += (ampTarget - ampLevel) * ampCoefficient;
    if (ampLevel > ampUpper || !(ampLevel >= ampLower))
        setEnvelopeStage(4, ampStage);

    // 8. Glide.
    glidePitch += (pitchTarget - glidePitch) * glideCoefficient;

    // 9. Destinations start from their bases; the slots add to them.
    frequencyRatio = glidePitch + partPitch + *pitchSource;
    // Until steps 11 and 12 this field and frequencyRatio hold logarithms, so slots add in the
    // exponent: adding 0.693 doubles the frequency or cutoff.
    cutoffCoefficient = filterEnvAmount * filterEnvLevel + cutoffBase;
    waveValue = waveBase;
    wave2Value = wave2Base;
    damping = resonanceBase;
    pan = panBase;
    // The depth and the two speeds below are read at the top of the next update, so modulation of
    // them acts one block late.
    lfoDepth = lfoDepthBase;
    volume = 1.0f;
    lfoSpeed = 1.0f;
    env1Speed = 1.0f;

    // 10. Modulation slots.
    runModSlots();

    // 11. Pitch.
    const float pitch = frequencyRatio;
    modulatedPitch = pitch;
    // A held note's pitch and cutoff seldom move: each exponential is taken again only when
    // its argument has changed.
    const float pitchArgument = pitch + basePitch;
    if (!(pitchArgument == pitchExpArgument)) {
        pitchExpArgument = pitchArgument;
        pitchExp = std::exp(pitchArgument);
    }
    // The limit applies to the result only. The cached exponential stays unlimited, so it remains
    // valid if maxRatio changes.
    frequencyRatio = std::min(pitchExp, maxRatio);

    // 12. Filter coefficients.
    const float cutoffArgument = pitch * cutoffKeyFollow + cutoffCoefficient;
    // The key follow uses the pitch without basePitch, so a pitch step at a sample loop does not
    // move the cutoff.
    if (!(cutoffArgument == cutoffExpArgument)) {
        cutoffExpArgument = cutoffArgument;
        cutoffExp = std::exp(cutoffArgument);
    }
    const float c = cutoffExp;
    cutoffCoefficient = c;
    stage2Coefficient = std::min(c * stage2Ratio, 1.0f);

    // 13. Keep the band states away from denormal numbers.
    stage2Band += kDenormalOffset;
    bandState += kDenormalOffset;
    secondBandState += kDenormalOffset;
    secondStage2Band += kDenormalOffset;

    // 14. Damping; at high resonance the filter's own energy holds it back.
    float d = 0.95f - damping;
    if (d < 0.15f) {
        // For cutoffs below 1 the damping may go slightly negative, down to -0.025 at c = 0.5. The
        // energy term added below cancels that once the squared states sum to 5, as 5 * 0.005 =
        // 0.025.
        d = c > 1.0f ? std::max(d, 0.0f) : std::max(d, (c - 1.0f) * 0.05f);
        float energy = (bandState * bandState + lowState * lowState) * 0.005f;
        if (renderKind >= 19)
            energy = std::max(energy, (secondBandState * secondBandState + secondLowState * secondLowState) * 0.005f);
        resonanceEnergy += (energy - resonanceEnergy) * 0.05f;
        d += resonanceEnergy;
    }
    d = std::min(d, 1.0f);
    damping = d;

    // 15. Stability guard: a cutoff beyond what the damping allows raises the damping and
    // then limits the cutoff.
    if (renderKind != -4 && renderKind != -2) {
        float limit = 1.92f - 0.85f * d;
        bandCoefficient = limit;
        if (c > limit) {
            // With d = 0.5 the limit is 1.495. For c = 1.6 and a ceiling of 1, the damping rises
            // to 0.105 * 0.5 + 0.5 = 0.5525. That lowers the limit to 1.450, which is why it is
            // computed again before the cutoff is cut to it.
            const float guarded = std::min(c - limit, 1.0f) * (dampingCeiling - d) + d;
            damping = guarded;
            limit = 1.92f - 0.85f * guarded;
            bandCoefficient = limit;
            if (c > limit)
                cutoffCoefficient = limit;
        } else if (coupledCoefficient) {
            bandCoefficient = c;
        }
    } else {
        bandCoefficient = 3.25f;
        cutoffCoefficient = std::min(cutoffCoefficient, 3.25f);
    }

    // 16. Gains: linear ramps to the new targets over the next 32 samples.
    const float gain = gainBase * ampLevel * std::max(volume, 0.0f);
    // From here on volume holds the complete gain, and pan below the right-hand gain, no longer
    // their modulated inputs.
    volume = gain;
    const float P = std::clamp(pan, 0.0f, 1.0f);
    controlCountdown = kControlBlock - 1;
    const float right = gain * P;
    // The panning is linear, so both sides always sum to the gain: 0.8 at pan 0.25 gives 0.2 right
    // and 0.6 left.
    const float left = gain - right;
    pan = right;
    // 0.03125 is 1/32 and must match the control block length, or the ramps would miss their
    // targets.
    rightStep = (right - rightGain) * 0.03125f;
    leftStep = (left - leftGain) * 0.03125f;
}

// ---------------------------------------------------------------------------------------
// Refresh from the part

void VQVortaVoice::refreshFromElement()
{
    const VQVortaElement& p = *part;
    partPitch = p.transpose;
    waveBase = p.waveValue + waveOffset;
    resonanceBase = p.resonance + resonanceOffset;
    // Cutoff and filter-envelope depth are not copied here. The countdown makes controlUpdate draw
    // them in gradually, while the other values take effect at once.
    smoothCountdown = kSmoothingBlocks;
    cutoffKeyFollow = p.cutoffKeyFollow;
    gainBase = p.levelScaled * velocityGain;
    panBase = p.pan + panOffset;
    glideCoefficient = p.glideRate;
    lfoDepthBase = p.lfoDepth;
    // The next update uses lfoDepth before resetting it from its base, so both are set.
    lfoDepth = p.lfoDepth;
    const float delay = p.lfoDelay * p.sampleRate;
    // 2147483520 is the largest float below 2^31. Converting anything larger would be undefined,
    // and NaN also ends up at this limit.
    lfoDelay = delay < 2147483520.0f ? static_cast<int32_t>(delay) : 2147483520;
    wave2Base = p.wave2Value;
    lfoRate = p.lfoSync > 2 ? p.lfoSyncedRate * p.liveValues[Live::Tempo] : p.lfoFreeRate;
}

// ---------------------------------------------------------------------------------------
// Modulation

float* VQVortaVoice::modulationTarget(int32_t id)
{
    switch (id) {
    case ModDestination::Pitch: return &frequencyRatio;
    case ModDestination::Wave: return &waveValue;
    case ModDestination::Cutoff: return &cutoffCoefficient;
    case ModDestination::Resonance: return &damping;
    case ModDestination::Volume: return &volume;
    case ModDestination::Pan: return &pan;
    case ModDestination::LfoSpeed: return &lfoSpeed;
    case ModDestination::Env1Speed: return &env1Speed;
    case ModDestination::Wave2: return &wave2Value;
    case ModDestination::LfoDepth: return &lfoDepth;
    // Unknown destinations get a dummy field, so a slot always has somewhere valid to write.
    default: return &modSink;
    }
}

const float* VQVorta::modulationSource(int32_t id, VQVortaVoice& voice) const
{
    switch (id) {
    case ModSource::Zero: return &voice.zero;
    case ModSource::One: return &voice.one;
    case ModSource::Random: return &voice.randomValue;
    case ModSource::Velocity: return &voice.velocity;
    case ModSource::KeyPitch: return &voice.keyPitch;
    case ModSource::ModulatedPitch: return &voice.modulatedPitch;
    case ModSource::ModWheel: return &modWheelAtBlock;
    case ModSource::Pressure: return &pressureSmoothed;
    case ModSource::Bend: return &bend;
    case ModSource::Breath: return &breath;
    case ModSource::Controller3: return &controller3;
    case ModSource::Foot: return &foot;
    case ModSource::Sustain: return &voice.sustainValue;
    case ModSource::SoftPedalAtStart: return &voice.softPedalAtStart;
    case ModSource::Knob1:
    case ModSource::Knob2:
    case ModSource::Knob3:
    case ModSource::Knob4:
    case ModSource::Knob5:
    // The offset into the array relies on the six knob ids being consecutive.
    case ModSource::Knob6: return &knobOutput[id - ModSource::Knob1];
    case ModSource::Tuning: return &voice.tuningValue;
    case ModSource::Controller128:
        // The choice is made when the address is looked up. A later change of controllerMode does
        // not redirect an address already handed out.
        return controllerMode == ControllerMode::VelocityBalance ? &liveValues[Live::VelocityBalance] : &controller128;
    case ModSource::Controller129: return &controller129;
    case ModSource::GlobalLfo1: return &voice.globalLfo1;
    case ModSource::GlobalLfo2: return &voice.globalLfo2;
    case ModSource::VoiceLfo: return &voice.lfoOutput;
    case ModSource::Envelope1: return &voice.env1Level;
    case ModSource::FilterEnvelope: return &voice.filterEnvLevel;
    case ModSource::AmpEnvelope: return &voice.ampLevel;
    case ModSource::BendAtStart: return &voice.bendAtStart;
    case ModSource::ModWheelAtStart: return &voice.modWheelAtStart;
    case ModSource::KnobAtStart: return &voice.knobAtStart;
    case ModSource::PreviousInput: return &voice.previousInput;
    default:
        // Slots run in index order, so one that reads a later slot's output sees the value from an
        // earlier pass.
        if (id >= ModSource::SlotOutputFirst && id <= ModSource::SlotOutputLast)
            return &voice.modOperators[id - ModSource::SlotOutputFirst].output;
        return &voice.zero;
    }
}

void VQVortaVoice::runModSlots()
{
    const int32_t n = std::clamp(modSlotCount, 0, kModSlotCount);
    for (int32_t k = 0; k < n; ++k)
        modOperators[k].run(random);
}

float VQVortaVoice::evaluateWaveModulation(float start)
{
    // Only the wave value starts afresh here. The pass also adds to the other slots' destinations,
    // which step 9 of controlUpdate sets back to their bases.
    waveValue = start;
    runModSlots();
    return waveValue;
}

float VQVortaVoice::evaluateAmplitudeModulation()
{
    volume = 1.0f;
    runModSlots();
    // The result may be negative, as only controlUpdate limits the volume at 0.
    return volume;
}

// ---------------------------------------------------------------------------------------
// Sample loops

void VQVortaVoice::wrapSampleLoop()
{
    // Without a loop or data the read position is parked at the start with no increment.
    if (readWrap == 0 || !contentData) {
        phaseIncrement = 0;
        readPosition = 0;
        return;
    }
    // Subtracting keeps the overshoot: position 1203 with a wrap of 1000 continues at 203.
    readPosition -= readWrap;
    int32_t words[2];
    std::memcpy(words, static_cast<const uint8_t*>(contentData) + 16, sizeof words);
    // The shift is done unsigned so that a set top bit is not extended: 0xF0000000 gives 240, not
    // -16.
    auto shiftOf = [](int32_t word) { return static_cast<int32_t>(static_cast<uint32_t>(word) >> 24); };
    // The factor is 2^-21, so the low 24 bits map 0 to -1, 0x200000 to 0 and 0x400000 to 1.
    auto valueOf = [](int32_t word) { return static_cast<float>((word & 0xFFFFFF) - 0x200000) * 4.76837158e-7f; };
    loopShiftLeft = shiftOf(words[0]);
    loopValueLeft = valueOf(words[0]);
    loopShiftRight = shiftOf(words[1]);
    loopValueRight = valueOf(words[1]);
    // The step is added at the first wrap only, as it is cleared afterwards. The changed basePitch
    // makes the next control update take the pitch exponential again.
    basePitch += loopPitchStep;
    loopPitchStep = 0.0f;
}
