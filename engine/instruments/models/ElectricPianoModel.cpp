/*
 * Synthesises an electric piano: each voice swings a decaying tine, adds a bell and filtered
 * noise, and sends the motion through a magnetic and an electrostatic pickup curve. The table in
 * parameters() turns stored values into members, and startVoice() copies the pickup, decay and
 * attack settings into the voice, so changing those reaches the next note. handleMidiEvent()
 * starts, releases and bends voices. process() fills the noise streams, has render() add the
 * voices to the outputs and runs the embedded tremolo over the result. prepare() must run again
 * when the sample rate or block size changes, as coefficients and buffers depend on them.
 */
#include "engine/instruments/models/ElectricPianoModel.h"

#include "engine/core/dsp/VoicedRate.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"
#include "engine/effects/time/VintageTremolo.h"
#include "engine/core/modules/EngineEvents.h"
#include "engine/instruments/models/ElectricPianoRandomizer.h"
#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vesk::Z6 {

namespace {

// The pickup, bell, noise and tremolo switches play as they show: fully on above the middle, not
// at all below it.
float switchedOn(float x) { return x > 0.5f ? 1.0f : 0.0f; }

// "Soft" above the middle, "Hard" below.
class vqParameterAttack : public vqParameterTypeFloat {
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
    // Both sides count outwards from the middle: 0.75 shows "50% Soft", 0.25 shows "50% Hard", and
    // exactly 0.5 shows "0% Hard".
    void formatValue(char* text, float x) const override
    {
        if (x > 0.5f)
            std::snprintf(text, TextCapacity, "%.0f%% Soft", (x - 0.5f) * 200.0f);
        else
            std::snprintf(text, TextCapacity, "%.0f%% Hard", 100.0f - 200.0f * x);
    }
};

// The mix of the electromagnetic (0) and electrostatic (1) pickup; the display value is the
// electrostatic pickup's share.
class vqParameterPUMix : public vqParameterTypeFloat {
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
    // Close to either end only the pickup's name shows, below 0.02 and from 0.99 up. In between,
    // 0.25 reads "50% El-Mag." and 0.75 reads "50% El-Sta.".
    void formatValue(char* text, float x) const override
    {
        if (x < 0.02f)
            std::snprintf(text, TextCapacity, "El-Magnetic");
        else if (x < 0.5f)
            std::snprintf(text, TextCapacity, "%.0f%% El-Mag.", 100.0f - 200.0f * x);
        else if (x < 0.99f)
            std::snprintf(text, TextCapacity, "%.0f%% El-Sta.", (x - 0.5f) * 200.0f);
        else
            std::snprintf(text, TextCapacity, "El-Static");
    }
};

// This type and the next pass no format string, because their formatValue() writes the whole text.
const vqParameterPUMix s_pickupMix(nullptr, nullptr, 0.0f, 100.0f);
const vqParameterAttack s_attack(nullptr, nullptr, 0.0f, 100.0f);
const vqParameterTypeFloat s_height("%.1f", "mm", 0.0f, 5.0f);
const vqParameterTypeFloat s_distance("%.1f", "mm", 0.1f, 10.0f);
// The time the tine takes to fall 60 dB at key 84 (played as key 60, where the decay keytrack
// leaves it), 23.0 e^(5.5 x - 5.5) s: 94 ms .. 23.0 s.
const vqParameterTypeSec s_decay(nullptr, "s", 0.094101f, 23.026f);
// The time constant of the hard attack's peak, e^(2.3 x - 2.3) / 44 s: 2.28 .. 22.7 ms.
const vqParameterTypeExp s_peak(nullptr, "s", 0.0022786f, 0.022727f);
// The time a released note takes to fall 60 dB, 6.91 e^(6 x - 6) s: 17 ms .. 6.91 s.
const vqParameterTypeSec s_release(nullptr, "s", 0.017123f, 6.9078f);
const vqParameterTypedB s_mix("%+.1f", "dB", -100.0f, 6.0f, "-Inf");
// The time the bell takes to fall 60 dB, 9.21 e^(6 x - 6) s: 23 ms .. 9.21 s.
const vqParameterTypeSec s_bellDecay(nullptr, "s", 0.022830f, 9.2104f);
const vqParameterTypeInt s_bellTune("%d", "semi", 0, 60, 12);
// The time the noise takes to fall 60 dB, 6.91 e^(5 x - 5) s: 47 ms .. 6.91 s.
const vqParameterTypeSec s_noiseDecay(nullptr, "s", 0.046544f, 6.9078f);
// The noise filter's corner at note start at key 93 (played as key 69, where the frequency
// keytrack leaves it): 880 e^(3.3 x) / (2 pi) Hz, 140 Hz .. 3.80 kHz.
const vqParameterTypeExp s_noiseFrequency(nullptr, "Hz", 140.06f, 3797.3f);
// The time the noise takes to ramp in, 100 x^4 ms.
const vqParameterTypePower s_noiseAttack("%.1f", "ms", 0.0f, 100.0f, 4.0f);
const vqParameterTypeExp s_tremoloRate("%.2f", "Hz", 0.25f, 13.0f);
const vqParameterTypeString s_tremoloMode("Trem|Pan");
const vqParameterTypeInt s_polyphony("%d", "Voices", 1, 47, 4);

const int32_t kDisplayInfo[5] = {2, 2, 1, 1, 5};
// ln 2 / 12, so exp(kSemitone * n) is the frequency ratio of n semitones.
constexpr float kSemitone = 0.0577622f;

// An odd polynomial in place of a sine, for x in -1..1: x - 1.5 x^3 + 0.5 x^5. It is 0 at -1, 0
// and 1 and peaks at about 0.328 near x = 0.51, so it follows sin(pi x) / 3.05. Outside that range
// it grows quickly, so phases must be wrapped first.
inline float shape(float x) { return x + x * x * x * (0.5f * x * x - 1.5f); }

// The state of one note. startVoice() fills it and render() steps it; after releaseVoice() only
// lastLeft, lastRight and kill still matter.
struct PianoVoice : Z6Voice {
    int32_t key = 0;
    // The channel gains: the pan share times the level correction worked out in startVoice().
    float left = 0, right = 0;
    float levelFactor = 1, character = 1;
    // The phase runs from -1 to 1, so a cycle is 2 long and an increment is twice the frequency
    // divided by the sample rate.
    float tinePhase = 0.5f, tineIncrement = 0;
    // pitch glides towards targetPitch, which is the model's bend times this key's own tune; all
    // three are ratios with 1 as neutral.
    float pitch = 1, targetPitch = 1, tune = 1;
    // tine is the present swing. tineInitial keeps the starting swing, against which the meter
    // measures.
    float tine = 0, tineInitial = 1, tineMultiplier = 1;
    float bellPhase = 0, bellIncrement = 0, bell = 1, bellMultiplier = 1, bellPickup = 0, bellDry = 0;
    bool bellActive = false;
    bool hard = false;
    // A hard note uses peak, which starts at 1 or above and falls to 1; a soft note uses ramp,
    // which rises to 1.
    float peak = 1, peakCoefficient = 1, ramp = 1, rampStep = 0;
    // hp1 and hp2 follow the slow average of the two pickup signals; render() subtracts them to
    // remove the offset.
    float pickupOffset = 0, distance = 0, staticGain = 0, magneticGain = 0, hp1 = 0, hp2 = 0;
    bool noiseActive = false;
    float noiseFilter = 0, noiseEnvelope = 1, noiseMultiplier = 1, noiseRamp = 1, noiseStep = 1;
    float randomFactor = 1, randomPhase = 0, randomRate = 0, noiseRandom = 0;
    float noiseState[2] = {};
    // The last output pair is kept so that a voice taken away can fade from where it stood,
    // without a jump.
    float lastLeft = 0, lastRight = 0, kill = 0.99f;
    float pitchSmoothing = 0;
};

} // namespace

// One constant list for all instances: the laws capture nothing and get the model as an argument.
// Those that divide by m_sampleRate give a coefficient valid for that rate only.
const ElectricPianoModel::Parameters& ElectricPianoModel::parameters()
{
    constexpr auto percent = [](ElectricPianoModel&, float x) { return 100.0f * x; };
    constexpr auto onOff = [](ElectricPianoModel&, float x) { return switchedOn(x); };
    // A level below its top, which the display calls +6 dB.
    constexpr auto squareLevel = [](ElectricPianoModel&, float x) { return 6.0f + gainInDecibels(x * x); };
    // Shared by three parameters, since both gains depend on all of them; it therefore reads the
    // stored values and ignores its argument. With the bell on, BellMix 1 and BellPUMix 0.75, the
    // pickup gain is 1.25 and the dry gain 1.
    constexpr auto bell = [](ElectricPianoModel& m, float) {
        const float mix = m.valueOf(BellMix) * m.valueOf(BellMix) * switchedOn(m.valueOf(BellOn));
        const float dryPick = m.valueOf(BellPUMix);
        const float g = dryPick > 0.5f ? 2.5f - (dryPick - 0.5f) * 5.0f : 2.5f;
        m.m_bellPickupGain = g * mix;
        m.m_bellDryGain = mix * (dryPick >= 0.5f ? 1.0f : 2.0f * dryPick);
    };
    constexpr auto noise = [](ElectricPianoModel& m, float) {
        // The mix counts squared, and 1 gives a gain of 3. Below a mix of about 0.058 the gain is
        // under 0.01, and startVoice() leaves the noise out.
        m.m_noiseGain = 3.0f * m.valueOf(NoiseMix) * m.valueOf(NoiseMix) * switchedOn(m.valueOf(NoiseOn));
    };
    constexpr const char* kTremolo = "handed to the embedded tremolo when set; its own table applies it";
    static constexpr Parameters kList{
        Param(PickupOn, "PickupOn", "Pickup On", &EffectTypes::onOff, 1.0f)
            .law([](ElectricPianoModel& m, float x) { m.m_pickupOn = switchedOn(x); })
            .applied(onOff),
        Param(PickupType, "PickupType", "Pickup Type", &s_pickupMix, 0.0f)
            .help("Electromagnetic / electrostatic mix")
            .law([](ElectricPianoModel& m, float x) { m.m_pickupMix = x; })
            .applied(percent),
        Param(PickupHeight, "PickupHeight", "Pickup Height", &s_height, 1.0f)
            .help("Even/odd harmonics")
            .law([](ElectricPianoModel& m, float x) { m.m_pickupHeight = x; })
            .ownCurve("offsets the pickups from the tine's centre by 0.07 x^2 of its swing, shown as 0 .. 5 mm"),
        Param(PickupDistance, "PickupDistance", "Pickup Distance", &s_distance, 0.5f)
            .help("Brightness")
            .law([](ElectricPianoModel& m, float x) { m.m_pickupDistance = x; })
            .ownCurve("sets the pickups' distance term 0.1 (1 - (1 - x) b)^3 + 0.002 (b the note's brightness), "
                      "shown as 0.1 .. 10 mm"),
        Param(PickupKeytrack, "PickupKeytrack", "Pickup Keytrack", &EffectTypes::percent, 0.5f)
            .help("Brightness across keyboard")
            .law([](ElectricPianoModel& m, float x) { m.m_pickupKeytrack = x; })
            .ownCurve("moves the distance term e^(0.15 x) times per key from key 48, down to e^-3.825 of it, shown as "
                      "0 .. 100 %"),
        Param(VeloToLevel, "VeloToLevel", "Velocity To Level", &EffectTypes::percent, 0.3f)
            .law([](ElectricPianoModel& m, float x) { m.m_levelVelocity = x; })
            .applied(percent),
        Param(VeloToCharacter, "VeloToCharacter", "Velocity To Character", &EffectTypes::percent, 1.0f)
            .law([](ElectricPianoModel& m, float x) { m.m_characterVelocity = x; })
            .applied(percent),
        Param(Decay, "Decay", "Decay", &s_decay, 0.5f)
            .help("Decay time: the tine falls 60 dB in it at key 84, where the keytrack leaves it")
            .law([](ElectricPianoModel& m, float x) { m.m_decay = x; })
            .applied([](ElectricPianoModel&, float x) {
                // The tine's multiplier at key 84 is e^(-0.3 H / fs), H = e^(5.5 - 5.5 x).
                return std::log(1000.0f) / (0.3f * std::exp(5.5f - 5.5f * x));
            }),
        Param(DecayKeytrack, "DecayKeytrack", "Decay Keytrack", &EffectTypes::percent, 0.5f)
            .help("Decay time across keyboard")
            .law([](ElectricPianoModel& m, float x) { m.m_decayKeytrack = x; })
            .ownCurve("shortens the decay e^(0.05 x) times per key above key 60 (lengthens it below), shown as 0 .. "
                      "100 %"),
        Param(Attack, "Attack", "Attack", &s_attack, 0.5f)
            .help("Soft/Hard attack")
            .law([](ElectricPianoModel& m, float x) { m.m_hardBase = 1.0f - x; })
            .ownCurve("Hard: the note starts 1 + 8 (a - 0.5) times louder (a = 1 - x, less for soft notes); Soft: it "
                      "rises over 0.2 (1 - 2 a)^4 s; shown as 0 .. 100 % either way"),
        Param(AttackMode, "AttackMode", "Peak Length", &s_peak, 0.1f)
            .help("Peak Length: the time constant the hard attack's peak falls with")
            .law([](ElectricPianoModel& m, float x) {
                // The rate falls as x rises: at x = 0.1 it is about 349 per second, a time
                // constant of 2.9 ms.
                m.m_peakCoefficient = std::exp(-44.0f * std::exp(2.3f - 2.3f * x) / m.m_sampleRate);
            })
            .applied([](ElectricPianoModel&, float x) { return 1.0f / (44.0f * std::exp(2.3f - 2.3f * x)); }),
        Param(AttackVelo, "AttackVelo", "Velocity To Attack", &EffectTypes::percent, 0.0f)
            .help("Velocity to attacke")
            .law([](ElectricPianoModel& m, float x) { m.m_attackVelocity = x; })
            .applied(percent),
        Param(Release, "Release", "Release", &s_release, 0.1f)
            .help("Length of release: the note falls 60 dB in it")
            .law([](ElectricPianoModel& m, float x) {
                // At x = 0.1 the rate is about 221 per second, so 60 dB take 31 ms.
                m.m_releaseCoefficient = std::exp(-std::exp(6.0f - 6.0f * x) / m.m_sampleRate);
            })
            .applied([](ElectricPianoModel&, float x) { return std::log(1000.0f) / std::exp(6.0f - 6.0f * x); }),
        Param(BellOn, "BellOn", "Bell On", &EffectTypes::onOff, 1.0f).law(bell).applied(onOff),
        Param(BellMix, "BellMix", "Bell Mix", &s_mix, 0.0f).law(bell).applied(squareLevel),
        Param(BellPUMix, "BellPUMix", "Bell Dry/Pickup", &EffectTypes::biPercent, 0.0f)
            .law(bell)
            .ownCurve("the bell through the pickups at 2.5 up to the middle, falling to 0 at the top; the dry bell "
                      "rising to 1 at the middle and staying; shown as -100 .. 100 %"),
        Param(BellKeytrack, "BellKeytrack", "Bell Keytracking", &EffectTypes::biPercent, 0.5f)
            .law([](ElectricPianoModel& m, float x) { m.m_bellKeytrack = 2.0f * x - 1.0f; })
            .applied([](ElectricPianoModel&, float x) { return 100.0f * (2.0f * x - 1.0f); }),
        Param(BellDecay, "BellDecay", "Bell Decay", &s_bellDecay, 0.2f)
            .law([](ElectricPianoModel& m, float x) {
                // This is the bell's own decay only. render() also multiplies the bell by the
                // tine, so it is heard to fall faster than this.
                m.m_bellDecayCoefficient = std::exp(-0.75f * std::exp(6.0f - 6.0f * x) / m.m_sampleRate);
            })
            .applied([](ElectricPianoModel&, float x) { return 9.2104f * std::exp(6.0f * x - 6.0f); }),
        Param(BellTune, "BellTune", "Bell Tuning", &s_bellTune, 0.5f)
            .law([](ElectricPianoModel& m, float x) { m.m_bellTune = s_bellTune.toStep(x); })
            .appliedThrough(&s_bellTune),
        Param(BellKey2Tune, "BellKey2Tune", "Bell Tune Keytracking", &EffectTypes::percent, 1.0f)
            .law([](ElectricPianoModel& m, float x) { m.m_bellTuneKeytrack = x; })
            .applied(percent),
        Param(NoiseOn, "NoiseOn", "Noise On", &EffectTypes::onOff, 1.0f).law(noise).applied(onOff),
        Param(NoiseMix, "NoiseMix", "Noise Mix", &s_mix, 0.0f).law(noise).applied(squareLevel),
        Param(NoiseDecay, "NoiseDecay", "Noise Decay", &s_noiseDecay, 0.5f)
            .law([](ElectricPianoModel& m, float x) {
                // Used twice in render(): it lowers the noise's level and also closes its filter.
                m.m_noiseDecayCoefficient = std::exp(-std::exp(5.0f - 5.0f * x) / m.m_sampleRate);
            })
            .applied([](ElectricPianoModel&, float x) { return std::log(1000.0f) / std::exp(5.0f - 5.0f * x); }),
        Param(NoiseFreq, "NoiseFreq", "Noise Frequency", &s_noiseFrequency, 0.8f)
            .help("The noise filter's corner as a note starts, at key 93, where the keytrack leaves it")
            .law([](ElectricPianoModel& m, float x) { m.m_noiseFrequency = x; })
            .applied([](ElectricPianoModel&, float x) {
                // The one-pole's coefficient at key 93 is 2 pi f / fs.
                return std::exp(3.3f * x) * 880.0f / 6.2831853f;
            }),
        Param(NoiseRand, "NoiseRand", "Noise Random", &EffectTypes::percent, 0.0f)
            .law([](ElectricPianoModel& m, float x) { m.m_noiseRandom = x; })
            .applied(percent),
        Param(NoiseFreqKeytrack, "NoiseFreqKeytrack", "Noise Frequency Keytrack", &EffectTypes::percent, 0.5f)
            .law([](ElectricPianoModel& m, float x) { m.m_noiseFrequencyKeytrack = x; })
            .applied(percent),
        Param(NoiseAttack, "NoiseAttack", "Noise Attack", &s_noiseAttack, 1.0f)
            .law([](ElectricPianoModel& m, float x) { m.m_noiseAttack = x; })
            .applied([](ElectricPianoModel&, float x) { return 100.0f * x * x * x * x; }),
        Param(TremoloOn, "TremoloOn", "Tremolo On", &EffectTypes::onOff, 1.0f)
            .storedOnly("handed to the embedded tremolo when set: its Depth when On, none when Off"),
        Param(TremoloDepth, "TremoloDepth", "Tremolo Depth", &EffectTypes::percent, 0.0f).storedOnly(kTremolo),
        Param(TremoloSync, "TremoloSync", "Tremolo Sync", &EffectTypes::onOff, 1.0f).storedOnly(kTremolo),
        Param(TremoloRate, "TremoloRate", "Tremolo Rate", &s_tremoloRate, 0.78f).storedOnly(kTremolo),
        Param(TremoloMode, "TremoloMode", "Tremolo Mode", &s_tremoloMode, 1.0f).storedOnly(kTremolo),
        Param(Polyphony, "Polyphony", "Polyphony", &s_polyphony, 0.25f)
            .kind(3)
            .law([](ElectricPianoModel& m, float x) {
                // The flag is raised only when the count really changes, since process() answers
                // it by releasing all voices.
                const int32_t n = s_polyphony.toStep(x);
                if (n != m.m_polyphony)
                    m.m_polyphonyChanged = true;
                m.m_polyphony = n;
                m.setVoiceLimit(n);
            })
            .appliedThrough(&s_polyphony),
    };
    return kList;
}

ElectricPianoModel::ElectricPianoModel(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    // The tremolo has to exist before prepare(), which prepares it and hands it its parameters.
    m_tremolo = new VintageTremolo(this, streamInfo);
    m_randomizer = std::make_unique<ElectricPianoRandomizer>(this);
    prepare(streamInfo);
}

// The randomizer was given a pointer to this model, so it goes while the model is still whole. The
// tremolo ends through its release(), not through delete.
ElectricPianoModel::~ElectricPianoModel()
{
    releaseAllVoices();
    m_randomizer.reset();
    if (m_tremolo)
        m_tremolo->release();
}

// Passes the stored values on, so the new value must be stored before the call. Other indices do
// nothing.
void ElectricPianoModel::toTremolo(int32_t index)
{
    switch (index) {
    case TremoloOn:
    case TremoloDepth:
        // The tremolo gets no switch of its own from here: Off is sent as depth 0, and On brings
        // the stored depth back.
        m_tremolo->setParameter(VintageTremolo::Depth, switchedOn(valueOf(TremoloOn)) * valueOf(TremoloDepth));
        break;
    case TremoloSync:
        // The rate follows the sync setting, so the tremolo receives the stored rate again under
        // the new mode.
        m_tremolo->setParameter(VintageTremolo::Sync, valueOf(TremoloSync));
        m_tremolo->setParameter(VintageTremolo::Rate, valueOf(TremoloRate));
        break;
    case TremoloRate: m_tremolo->setParameter(VintageTremolo::Rate, valueOf(TremoloRate)); break;
    case TremoloMode: m_tremolo->setParameter(VintageTremolo::Mode, valueOf(TremoloMode)); break;
    default: break;
    }
}

void ElectricPianoModel::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    // Stores first, because toTremolo() reads the value back through valueOf().
    DeclaredModule::setParameter(index, value);
    toTremolo(index);
    if (m_randomizer)
        m_randomizer->clearStarted();
}

const vqParameterInfo* ElectricPianoModel::getParameterInfo(int32_t index)
{
    // The whole record comes from the tremolo, so the rate shows as the tremolo itself describes
    // it.
    if (index == TremoloRate && m_tremolo)
        return m_tremolo->getParameterInfo(VintageTremolo::Rate);
    return DeclaredModule::getParameterInfo(index);
}

// Sets everything that depends on the stream. takeStream() must come before the fade, the track
// step, the buffers and the laws, which use the sample rate and block size.
bool ElectricPianoModel::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    m_random.restart();
    m_tremolo->prepare(info);
    takeStream(info);
    // A time constant of 2.5 ms, so a voice taken at full level falls to 1e-6 in about 35 ms.
    m_killFade = std::exp(-400.0f / m_sampleRate);
    // The pickups' DC trackers follow at 76 Hz at 48 kHz; a fixed step would lift that an
    // octave at every doubling of the rate and thin the bass out (2.4 dB quieter at 96 kHz).
    m_trackStep = 0.01f * voicedRateRatio(m_sampleRate);
    // Each stream holds kNoiseChannels values per frame side by side, zeroed when allocated. An
    // unchanged block size keeps the buffers.
    if (m_noiseFrames != m_maxBlock) {
        for (auto& stream : m_noise)
            stream.reset(new float[static_cast<size_t>(m_maxBlock) * kNoiseChannels]());
        m_noiseFrames = m_maxBlock;
    }
    m_bend = 1.0f;
    // The laws in index order, each tremolo parameter handed over where it stands.
    clearPending();
    // Every law runs here, which is why pending changes could be dropped; the decay coefficients
    // are renewed for the new rate.
    for (int32_t i = 0; i < kParameterCount; ++i) {
        toTremolo(i);
        apply(i);
    }
    // The polyphony law may have raised the flag in the loop; lowering it keeps the next process()
    // from releasing voices for that.
    m_polyphonyChanged = false;
    return true;
}

void ElectricPianoModel::transportChanged(uint32_t flags, double offset)
{
    VoiceInstrument::transportChanged(flags, offset);
    m_tremolo->transportChanged(flags, offset);
}

// An unknown id answers null with length 0. A null length pointer is accepted and replaced by a
// local one.
const void* ElectricPianoModel::getData(int32_t id, int32_t* length)
{
    int32_t unused = 0;
    if (!length)
        length = &unused;
    *length = 0;
    if (id == vesk::fourCC("CADi")) {
        *length = static_cast<int32_t>(sizeof kDisplayInfo);
        return kDisplayInfo;
    }
    if (id == vesk::fourCC("CADs")) {
        // The meter in sixteenths, rounded: 0.5 answers 8 and 1 answers 16. The value lives in a
        // member so that the pointer outlasts the call, and the next request overwrites it.
        m_meterAnswer = static_cast<int32_t>(m_meter.load(std::memory_order_relaxed) * 16.0f + 0.5f);
        *length = 4;
        return &m_meterAnswer;
    }
    if (id == vesk::fourCC("rand")) {
        *length = static_cast<int32_t>(sizeof(ElectricPianoRandomizer));
        // The model keeps ownership; the pointer is good only as long as the model.
        return m_randomizer.get();
    }
    return nullptr;
}

// Does not silence the voice at once: state 0 sends render() to its fade branch. The handover is
// zeroed because the fade is played by the voice itself.
void ElectricPianoModel::releaseVoice(Z6Voice* voice, float* handover)
{
    if (!voice)
        return;
    if (handover)
        handover[0] = handover[1] = 0.0f;
    auto* v = static_cast<PianoVoice*>(voice);
    v->state = 0;
    v->kill = m_killFade;
}

// Starts a note at key k, moved by fine semitones. c is the left channel's share of the pan, s
// scales the decay setting and e the brightness; 0.5, 1 and 1 are neutral. When the pool gives no
// voice the note is dropped.
void ElectricPianoModel::startVoice(int32_t k, float fine, int32_t velocity, float c, float s, float e)
{
    auto* v = newVoice<PianoVoice>();
    if (!v)
        return;
    const float rate = m_sampleRate;
    const auto key = static_cast<float>(k);
    v->key = k;
    v->left = c;
    v->right = 1.0f - c;
    v->tune = 1.0f;
    v->pitch = v->targetPitch = m_bend;
    // At 0.5 the quarter-cycle-ahead signal y in render() is 0, so the note begins without a step
    // there.
    v->tinePhase = 0.5f;
    v->bellPhase = 0.0f;
    // The note's fine pitch (a tuning's offset) moves the tine and the bell as the key does.
    const float pitch = key + fine;
    // 880 is twice 440 because a cycle is 2 long, so key 69 sounds at 440 Hz.
    v->tineIncrement = std::pow(2.0f, (pitch - 69.0f) / 12.0f) * 880.0f / rate;
    // With full keytracking the bell stays m_bellTune semitones above the tine, 12 being an
    // octave. With none, every key gets the same bell pitch.
    v->bellIncrement = std::exp((m_bellTuneKeytrack * (pitch - 69.0f) + static_cast<float>(m_bellTune)) * kSemitone)
                       * 880.0f / rate;

    // Bell level across the keyboard. A positive r weakens it above key 24, a negative one below
    // key 70, and the other side rises gently. With r = 1, key 60 gives 1 - 36 / 51.5 = 0.30.
    const float r = m_bellKeytrack;
    float u;
    if (r >= 0.0f)
        u = k < 25 ? 1.0f - r * (key - 24.0f) / 206.0f : 1.0f - r * (key - 24.0f) / 51.5f;
    else
        u = k >= 70 ? 1.0f + r * (70.0f - key) / 140.0f : 1.0f + r * (70.0f - key) / 35.0f;
    // Floored at 0 and squared only below 1, so the weakened side falls faster while the raised
    // side stays linear: 0.30 becomes 0.09.
    u = std::max(u, 0.0f);
    if (u < 1.0f)
        u *= u;
    v->bellPickup = u * m_bellPickupGain;
    v->bellDry = u * m_bellDryGain;
    v->bellActive = v->bellPickup > 0.01f || v->bellDry > 0.01f;

    // Scaled so that velocity 127 gives B = 1; 64 gives about 0.41.
    const float w = static_cast<float>(velocity) * 0.0048664f;
    const float B = w * (w + 1.0f);
    // Softer notes lose hardness in proportion to m_attackVelocity. With m_hardBase 1 and full
    // velocity control, velocity 64 gives a = 0.41, a soft start, while 127 gives 1 and a peak of
    // 5.
    const float a = m_hardBase - (1.0f - B) * m_attackVelocity * m_hardBase;
    v->hard = a >= 0.5f;
    if (v->hard) {
        v->peak = (a - 0.5f) * 8.0f + 1.0f;
        v->peakCoefficient = m_peakCoefficient;
    } else {
        // The ramp lasts 0.2 s at a = 0 and shortens with the fourth power towards a = 0.5. The
        // added 1 keeps the step finite and at most 1.
        const float soft = (0.5f - a) * 2.0f;
        v->rampStep = 1.0f / (soft * soft * soft * soft * rate * 0.2f + 1.0f);
        v->ramp = v->rampStep;
    }
    const float na = m_noiseAttack;
    // Built like the soft ramp: 100 ms at na = 1, and at na = 0 a step of 1, so the noise is full
    // from the first sample.
    v->noiseStep = 1.0f / (na * na * na * na * rate * 0.1f + 1.0f);
    v->noiseRamp = v->noiseStep;

    // Level and tone follow velocity apart: F is the loudness, E the size of the swing. Without
    // character control E stays at 0.5 for every velocity.
    const float F = m_levelVelocity * B + 1.0f - m_levelVelocity;
    const float E = m_characterVelocity * B + (1.0f - m_characterVelocity) * 0.5f;
    v->levelFactor = F;
    v->character = E;
    // A larger swing is louder as well as brighter, so dividing by E takes back part of the level.
    // E = 0 would divide by zero and gives silence instead.
    const float scale = E > 0.0f ? F / E : 0.0f;
    v->left *= scale;
    v->right *= scale;
    v->tine = v->tineInitial = E * E;

    // s = 0 gives the shortest decay whatever the setting. With s = 1 and m_decay 0.5, H is 15.6
    // and the tine falls 60 dB in about 1.5 s at key 60.
    const float H = std::exp(5.5f - s * 5.5f * m_decay);
    const float I = std::exp(-0.3f * H / rate);
    const float J = std::exp(m_decayKeytrack * 0.05f * (key - 60.0f));
    v->tineMultiplier = 1.0f - J * (1.0f - I);
    v->bell = 1.0f;
    v->bellMultiplier = m_bellDecayCoefficient;

    const float h = m_pickupHeight;
    v->pickupOffset = 0.07f * h * h;
    // e = 1 leaves the distance setting as it is; e = 0 gives n = 1, the widest gap, for any
    // setting.
    float n = 1.0f - (1.0f - m_pickupDistance) * e;
    // An extended note's brightness past full would close the gap through zero, and the pickup
    // terms divide by it: the closest gap is where the tine touches.
    n = n > 0.0f ? n : 0.0f;
    n = 0.1f * n * n * n + 0.002f;
    // The tine passes the magnetic pickup's pole once a cycle, where its term is y / (O / 4):
    // a gap shrinking without end down the keyboard would raise the level without bound, not
    // brighten the note. It stops where the default keytrack takes it on the lowest A of a full
    // keyboard (key -3 as played, two octaves down), so every key of that keyboard sounds as
    // voiced at the default, and a steeper keytrack levels off below key 22.5.
    const float O = std::exp(std::max((key - 48.0f) * m_pickupKeytrack, -25.5f) * 0.15f) * n;
    v->distance = O;
    const float on = m_pickupOn * m_pickupOn;
    // The electrostatic term reaches at most 1 / O, so the factor O keeps its level near 1 at any
    // distance. The magnetic gain shrinks with O for the same reason.
    v->staticGain = on * O * m_pickupMix;
    v->magneticGain = on * (0.2f * O + 0.002f) * (1.0f - m_pickupMix);
    // The electrostatic term starts at -1 / (M^2 + O), the tine at rest at its centre: its
    // high-pass starts settled there, or that step would sound as a thump at every note.
    v->hp1 = 0.0f;
    v->hp2 = -1.0f / (v->pickupOffset * v->pickupOffset + O);

    // Decided once per note: raising the noise mix later does not bring noise into a note started
    // without it, though it does change the level of one that has it.
    v->noiseActive = m_noiseGain > 0.01f;
    if (v->noiseActive) {
        // A one-pole low-pass's coefficient stops at 1 (the filter open): past 1 it rings at half
        // the rate, past 2 it runs away.
        v->noiseFilter = std::min(
            std::exp(m_noiseFrequencyKeytrack * kSemitone * (key - 69.0f) + m_noiseFrequency * 3.3f) * 880.0f / rate,
            1.0f);
        v->noiseEnvelope = 1.0f;
        v->noiseMultiplier = m_noiseDecayCoefficient;
        v->noiseState[0] = v->noiseState[1] = 0.0f;
        v->randomPhase = 0.0f;
        // A new random level is drawn 20 times a second.
        v->randomRate = 20.0f / rate;
        v->noiseRandom = m_noiseRandom;
        // The setting says how far a draw may pull the level down: at 0.3 a draw of 0.5 gives
        // 0.85, and at 0 the factor stays 1.
        v->randomFactor = m_noiseRandom * m_random.unit() + 1.0f - m_noiseRandom;
    }
    // Pitch changes glide with a time constant of 5 ms.
    v->pitchSmoothing = 200.0f / rate;
    v->lastLeft = v->lastRight = 0.0f;
}

// Answers whether the event was used. Notes are looked up through m_soundingKeys, so a release
// finds the key that was sounded even if the transposition has changed since.
bool ElectricPianoModel::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return false;
    // Waiting parameter changes go in first, so that a note starting here already uses them.
    applyPending();
    switch (bytes[0]) {
    case EventKind::NoteOn:
    case EventKind::ExtendedNoteOn:
    case EventKind::MidiNoteOn: {
        const Z6NoteEvent e = readNoteEvent(bytes);
        // Velocity 0 is a release. Only the tine's multiplier is exchanged, yet the whole note
        // dies away, because bell and noise are scaled by the tine. Voices already taken have
        // state 0 and are left to their own fade.
        if (e.velocity == 0) {
            const int32_t key = m_soundingKeys.of(e.key);
            forEachVoice<PianoVoice>([&](PianoVoice& v) {
                if (v.key == key && v.state > 0)
                    v.tineMultiplier = m_releaseCoefficient;
            });
            return true;
        }
        const bool extended = bytes[0] == EventKind::ExtendedNoteOn;
        // A negative length is refused before the key is recorded, so it leaves no trace.
        if (extended && e.length < 0.0f)
            return false;
        // The key is recorded even when it lies above 127 and no voice starts. There is no lower
        // limit here: transposed keys may be negative.
        const int32_t key = static_cast<int32_t>(e.key) + e.transpose + kTransposition;
        m_soundingKeys.press(e.key, key);
        if (key <= 127)
            startVoice(key, e.pitchOffset, e.velocity, extended ? std::clamp(e.pan, 0.0f, 1.0f) : 0.5f,
                       extended ? e.decay : 1.0f, extended ? e.brightness : 1.0f);
        return true;
    }
    case EventKind::MidiNoteOff: {
        const int32_t key = m_soundingKeys.of(bytes[1]);
        forEachVoice<PianoVoice>([&](PianoVoice& v) {
            if (v.key == key && v.state > 0)
                v.tineMultiplier = m_releaseCoefficient;
        });
        return true;
    }
    case EventKind::KeyPitchOffset: {
        // The key as received, found where its note-on sounded it (the patch's transposition).
        const int32_t key = m_soundingKeys.of(bytes[1]);
        const float t = eventFloat(bytes, 4);
        // An offset that is not finite is ignored but still counts as handled. The limit of 96
        // semitones holds the ratio between 1/256 and 256.
        if (std::isfinite(t))
            forEachVoice<PianoVoice>([&](PianoVoice& v) {
                if (v.key == key)
                    v.tune = std::exp(kSemitone * std::clamp(t, -96.0f, 96.0f));
            });
        return true;
    }
    // Applies to all voices through targetPitch; a bend of 2 semitones gives 1.122.
    case EventKind::Pitch: m_bend = std::exp(bendSemitones(readPitchEvent(bytes)) * 0.057762265f); return true;
    case EventKind::MidiController:
        // Controller 123 is MIDI's All Notes Off; others are answered as not handled.
        if (bytes[1] != 123)
            return false;
        forEachVoice<PianoVoice>([&](PianoVoice& v) { v.tineMultiplier = m_releaseCoefficient; });
        return true;
    default: return false;
    }
}

// Adds each voice to the outputs over the piece, which must not be longer than the noise streams.
// The lambda answers whether its voice goes on.
void ElectricPianoModel::render(float* outL, float* outR, int32_t frames)
{
    const float* stream1 = m_noise[0].get();
    const float* stream2 = m_noise[1].get();
    const float bellKeytrack = m_bellTuneKeytrack;
    renderVoices<PianoVoice>([&](PianoVoice& v) {
        // Voices take the noise channels in turn, so two read the same noise only when there are
        // more than kNoiseChannels of them.
        const int32_t channel = m_cursor;
        m_cursor = (m_cursor + 1) % kNoiseChannels;
        if (v.state <= 0) {
            // Taken by the pool: only the last output fades.
            for (int32_t n = 0; n < frames; ++n) {
                v.lastLeft *= v.kill;
                v.lastRight *= v.kill;
                outL[n] += v.lastLeft;
                outR[n] += v.lastRight;
            }
            // The voice is kept until both channels have faded below 1e-6, that is -120 dB.
            return std::fabs(v.lastLeft) >= 1e-6f || std::fabs(v.lastRight) >= 1e-6f;
        }
        v.targetPitch = m_bend * v.tune;
        // Ends the glide exactly on the target, which the smoothing alone would only approach.
        if (std::fabs(v.targetPitch - v.pitch) < 1e-5f)
            v.pitch = v.targetPitch;
        if ((1.0f + (1.0f - v.targetPitch) * bellKeytrack) * v.bellIncrement > 1.0f)
            v.bellActive = false;
        const float M = v.pickupOffset, O = v.distance;
        const float track = m_trackStep;
        for (int32_t n = 0; n < frames; ++n) {
            v.pitch += (v.targetPitch - v.pitch) * v.pitchSmoothing;
            if (v.bellActive) {
                v.bellPhase += (1.0f + (1.0f - v.pitch) * bellKeytrack) * v.bellIncrement;
                if (v.bellPhase > 1.0f)
                    v.bellPhase -= 2.0f;
            }
            if (v.noiseActive) {
                v.randomPhase += v.randomRate;
                if (v.randomPhase > 1.0f) {
                    v.randomPhase -= 1.0f;
                    v.randomFactor = v.noiseRandom * m_random.unit() + 1.0f - v.noiseRandom;
                }
                const size_t at = static_cast<size_t>(n) * kNoiseChannels + static_cast<size_t>(channel);
                // Two separate noises pass through one-pole low-passes with the same corner; their
                // differing mixes below make the stereo width.
                v.noiseState[0] += (stream1[at] - v.noiseState[0]) * v.noiseFilter;
                v.noiseState[1] += (stream2[at] - v.noiseState[1]) * v.noiseFilter;
            }
            v.tinePhase += std::min(v.pitch * v.tineIncrement, 1.0f); // at most the Nyquist frequency
            // One subtraction is enough, since the step is at most 1.
            if (v.tinePhase > 1.0f)
                v.tinePhase -= 2.0f;
            // The levels are read before they are stepped, so the first sample still has the full
            // starting values.
            const float A = v.tine;
            const float bellBefore = v.bell;
            const float noiseBefore = v.noiseEnvelope;
            v.tine *= v.tineMultiplier;
            v.bell *= v.bellMultiplier;
            v.noiseEnvelope *= v.noiseMultiplier;
            // The filter closes along with the envelope, so the noise grows darker as it fades.
            v.noiseFilter *= v.noiseMultiplier;
            const float bell = v.bellActive ? shape(v.bellPhase) * A * bellBefore : 0.0f;
            const float D = bell * v.bellDry;
            const float x = shape(v.tinePhase) * A + D;
            // A quarter cycle ahead of the tine and wrapped to stay within -1..1: 0.25 becomes
            // 0.75, and 0.75 becomes -0.75. So y is to x as a cosine is to a sine.
            const float q = v.tinePhase > 0.5f ? v.tinePhase - 1.5f : v.tinePhase + 0.5f;
            const float y = A * v.tineMultiplier * shape(q) + D;
            float d, w1, w2;
            if (v.hard) {
                // The peak stops at exactly 1, where the note's normal level begins.
                if (v.peak > 1.0f)
                    v.peak = std::max(1.0f, v.peak * v.peakCoefficient);
                d = v.peak;
                w1 = 0.2f;
                w2 = 0.8f;
            } else {
                if (v.ramp < 1.0f)
                    v.ramp = std::min(1.0f, v.ramp + v.rampStep);
                d = v.ramp;
                // Here the noise follows the ramp through its weights. In a hard note the weights
                // stay constant, so the peak accents the tine and bell but not the noise.
                w1 = 0.2f * d;
                w2 = 0.8f * d;
            }
            // The magnetic term is largest where em passes 0. O is above 0, which keeps the
            // divisor from vanishing there.
            const float em = x + 0.7f * M;
            const float m = y / (em * em + O * 0.25f) - v.hp1;
            v.hp1 += track * m;
            // With M = 0 and no dry bell the term depends on y squared and repeats twice a cycle,
            // an octave up; an offset M brings the fundamental back.
            const float es = y + M;
            const float z = -1.0f / (es * es + O) - v.hp2;
            v.hp2 += track * z;
            const float out = (z * v.staticGain + m * v.magneticGain + bell * v.bellPickup) * d;
            float amount = 0.0f;
            if (v.noiseActive) {
                // The noise is scaled by the tine too, so it ends with the note however long its
                // own decay is.
                amount = A * noiseBefore * v.noiseRamp * m_noiseGain * v.randomFactor;
                if (v.noiseRamp < 1.0f)
                    v.noiseRamp = std::min(1.0f, v.noiseRamp + v.noiseStep);
            }
            // The sides take the two noises in mirrored shares, 0.8 of one and 0.2 of the other,
            // while tine and bell are alike on both apart from the pan.
            v.lastLeft = ((w1 * v.noiseState[1] + w2 * v.noiseState[0]) * amount + out) * v.left;
            v.lastRight = ((w2 * v.noiseState[1] + w1 * v.noiseState[0]) * amount + out) * v.right;
            outL[n] += v.lastLeft;
            outR[n] += v.lastRight;
        }
        // The meter takes the remaining share of the starting swing and bends it upwards: with d
        // and levelFactor at 1, half the swing shows 0.75. The result never exceeds 1, and the
        // highest voice counts.
        const float d = v.hard ? v.peak : v.ramp;
        const float R = 1.0f - (v.tineInitial > 0.0f ? v.tine / v.tineInitial : 0.0f) * d * v.levelFactor;
        m_meterNow = std::max(m_meterNow, 1.0f - R * R);
        v.level = v.tine + v.priority;
        // Noise and bell are switched off once below 1e-6, which spares their work for the rest of
        // the note.
        if (v.noiseEnvelope < 1e-6f)
            v.noiseActive = false;
        if (v.bell < 1e-6f)
            v.bellActive = false;
        // The tine alone decides when the voice ends; bell and noise are multiplied by it, so
        // neither can outlast it.
        return v.tine > 1e-6f;
    });
}

// Applies waiting changes before anything sounds. Bad buffers, frame counts or flags return before
// any voice is rendered.
void ElectricPianoModel::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    vqDSP::process(inputs, outputs, frames, flags, offset);
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0 || !flags)
        return;
    // The polyphony law only raises the flag; the voices are released here, before the block is
    // rendered.
    if (m_polyphonyChanged) {
        releaseAllVoices();
        m_polyphonyChanged = false;
    }
    m_meterNow = 0.0f;
    if (voices())
        *flags &= ~ProcessFlag::OutputSilent;
    // In pieces no longer than the noise streams.
    for (int32_t done = 0; done < frames;) {
        // A block of 1000 frames with streams of 512 runs as 512 and 488. The lower limit of 1
        // keeps the loop moving.
        const int32_t n = std::min(frames - done, std::max(m_noiseFrames, 1));
        int32_t noisy = 0;
        for (Z6Voice* z = voices(); z && noisy < kNoiseChannels; z = z->nextOfOwner)
            noisy += static_cast<PianoVoice*>(z)->noiseActive ? 1 : 0;
        for (int32_t i = 0; i < noisy; ++i)
            for (int32_t f = 0; f < n; ++f) {
                const size_t at = static_cast<size_t>(f) * kNoiseChannels + static_cast<size_t>(i);
                m_noise[0][at] = m_random.bipolar();
                m_noise[1][at] = m_random.bipolar();
            }
        // Each piece deals the channels out from the first one again.
        m_cursor = 0;
        render(outputs[0] + offset + done, outputs[1] + offset + done, n);
        done += n;
    }
    // Asked again after rendering, since voices may have ended within the block.
    if (voices())
        *flags &= ~(ProcessFlag::InputSilent | ProcessFlag::ClearOutputs);
    // Published once, after all pieces, so getData() sees the maximum of a whole block and no
    // value in between.
    m_meter.store(m_meterNow, std::memory_order_relaxed);
    // Runs in place and last, so it works on the sum of the voices; it also runs when no voice
    // sounds.
    m_tremolo->process(outputs, outputs, frames, flags, offset);
}

} // namespace Vesk::Z6
