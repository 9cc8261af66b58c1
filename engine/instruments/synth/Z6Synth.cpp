/*
 * Turns parameters, patch settings and MIDI into sounding voices and works out each voice's
 * modulation. Parameter laws, controllers and beginBlock change values held by the synth and step
 * m_changeCount; refreshRouting then copies those values into a voice and recompiles its route
 * slots if the matrix's own counter moved too. For each control block advanceModulation sets the
 * sinks to their base values, lets the slots add to them, and only then limits them and leaves the
 * logarithmic domain. Patch settings arrive through an atomic pointer and flag, which setData
 * writes and takeSettings reads. prepare has to come before any note, since pitch, cutoff,
 * envelopes and LFOs all rest on the sample rate it takes.
 */
#include "engine/instruments/synth/Z6Synth.h"

#include "engine/core/base/ModuleTempo.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/EngineEvents.h"
#include "engine/instruments/synth/SynthParameters.h"
#include "framework/StreamInfo.h"
#include "framework/FourCC.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vesk::Z6 {

namespace {

// This is ln 2 / 12. Pitches are kept as natural logarithms of frequency ratios, so offsets add
// up, and 12 semitones make 0.693, which exp turns into a factor of 2.
constexpr float kSemitone = 0.057762265f;
constexpr float kPi = 3.14159265358979f;

// Expects an index relative to kBase, as getParameterInfo passes it; an absolute index would match
// other records.
bool isTimeRecord(int32_t n)
{
    // The envelope times: attack, hold, decay and release of both envelopes.
    for (int32_t base : {Z6Synth::FilterEnvelope, Z6Synth::AmpEnvelope})
        if (n == base + 1 || n == base + 5 || n == base + 9 || n == base + 14)
            return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Table and construction

Z6Synth::Z6Synth(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : DeclaredBase(parent, streamInfo)
{
    Z6Patch* p = patch();
    // Without a patch the synth points at settings of its own. takeSettings replaces the pointer
    // only with a non-null one, so settings() can dereference it without a test.
    m_settings = p ? &p->shared() : &m_ownSettings;
    for (int i = 0; i < 2; ++i) {
        m_patchLfo[i] = p ? p->lfoClock(i) : &m_noLfo;
        m_lfoParams[i].resetShape();
        m_lfoParams[i].random.seed(Random15::seedFor(0x53594E55u + static_cast<uint32_t>(i))); // after 'SYNT'
    }
    // Without a patch, startVoice hands this LFO to the first two LFOs of each voice; it is
    // switched off here once, so they have parameters to point at.
    m_noLfo.setParameter(ModulatorParams::On, 0.0f);
    m_matrix.init();
}

// Voices keep pointers to this synth and to its envelope and LFO parameters, so they are released
// while those members still exist.
Z6Synth::~Z6Synth() { releaseAllVoices(); }

// The records are copied because getParameterInfo rewrites their type for this instance, while the
// table passed in is const.
void Z6Synth::tableReady(const vqParameterInfo* records)
{
    // The copies first: the module base reads the records through the descriptor.
    for (int32_t i = 0; i < kTotal; ++i)
        m_records[i] = records[i];
}

// The index is ignored: any parameter change steps the counter, since refreshRouting copies all of
// a voice's settings in one go.
void Z6Synth::beforeLaw(int32_t) { ++m_changeCount; }

const PatchSharedSettings& Z6Synth::settings() const { return *m_settings; }

void Z6Synth::takeSettings()
{
    // The flag is cleared before the pointer is read. A hand-over that arrives in between sets it
    // again and is at worst taken twice; clearing it afterwards could lose one.
    if (!m_settingsChanged.exchange(false, std::memory_order_acquire))
        return;
    if (const PatchSharedSettings* s = m_settingsHandOver.load(std::memory_order_acquire))
        m_settings = s;
    // These are applied again after m_settings has moved, so that whatever apply works out for
    // them sees the new settings.
    for (int32_t n : {Mono, GlideMode, GlideTime, Pan})
        apply(n + kBase);
    ++m_changeCount;
}

// ---------------------------------------------------------------------------------------
// Stream and parameters

bool Z6Synth::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    m_random.restart();
    takeStream(info);
    m_notes.count = 0;
    m_sostenutoKeys[0] = m_sostenutoKeys[1] = 0;
    m_sustainDown = m_sostenutoDown = false;
    m_sustain = 0.0f;
    // The natural logarithm of 2 pi x 20 Hz / sample rate, the lowest cutoff as an angular
    // frequency: about -5.86 at 44.1 kHz.
    m_cutoffFloor = std::log(40.0f * kPi / m_sampleRate);
    m_controlRate = m_sampleRate / static_cast<float>(kBlock);
    // The envelopes advance once per control block, not per sample, so the rate they are given is
    // the control rate: 44100 / 32 = 1378.125 steps a second.
    m_ampParams.sampleRate = m_filterParams.sampleRate = m_controlRate;
    for (ModulatorParams& p : m_lfoParams) {
        p.random.restart();
        p.streamInfo = getStreamInfo();
        p.setTickRate(m_sampleRate, kBlock);
        p.freePhase = p.syncPhase = 0.0;
    }
    // beginBlock adds the previous block's increment before it stores a new one, so zero here
    // makes the first block start at phase 0.
    m_lfoIncrement[0] = m_lfoIncrement[1] = 0.0;
    m_matrix.setControlRate(m_controlRate);
    // advanceModulation adds this to the pitch before exp. Key 60 without any offset has pitch 0
    // and so gives 523.25116 / sample rate.
    m_pitchBaseValue = std::log(523.25116f / m_sampleRate);
    // The length of two quarter notes in seconds: 1 at 120 BPM, where synced and free stage times
    // agree, and 2 at 60 BPM. transportChanged works it out again when the tempo changes.
    const float sync = static_cast<float>(2.0 * samplesPerQuarterNote(getStreamInfo(), m_sampleRate) / m_sampleRate);
    m_ampParams.syncFactor = m_filterParams.syncFactor = sync;
    // Settings are taken before the parameters are applied. applyValues ends by settling the
    // smoothing, so the first block starts on its targets instead of moving there from earlier
    // values.
    takeSettings();
    applyValues();
    return true;
}

void Z6Synth::applyValues()
{
    // Pending changes are dropped first, because each public parameter is applied from its current
    // value just below.
    clearPending();
    for (int32_t i = 0; i < kPublic; ++i)
        apply(i);
    settleSmoothing();
}

// Jumps the six smoothed values to their targets and clears the flag that makes beginBlock move
// them. Another smoothed value would have to join this list as well as the sum and the steps in
// beginBlock.
void Z6Synth::settleSmoothing()
{
    m_smoothCutoff = m_cutoff;
    m_smoothDepth = m_envelopeDepth;
    m_smoothLevel = m_levelGain;
    m_smoothPan = m_panOffset;
    m_modWheel = m_modWheelTarget;
    m_pressure = m_pressureTarget;
    m_smoothing = false;
}

// Called at the start of each block and before each MIDI event that is handled. The settings go
// first, so that the parameters applied after them meet the new ones.
void Z6Synth::takePending()
{
    takeSettings();
    applyPending();
}

int32_t Z6Synth::matrixStep(int32_t index, float value) const
{
    // Takes an absolute index and finds the field within its row: kBase + Matrix + 8 is field 3 of
    // row 1, a destination. Amount and depth, fields 2 and 4, are continuous and get step 0.
    const int32_t field = (index - kBase - Matrix) % ModMatrix::kFieldsPerRow;
    switch (field) {
    case 0: return MatrixTypes::sources.toStep(unitValue(value));
    // The list comes from the instrument, since the one with "Detune" has 20 names instead of 19
    // and so divides the 0..1 range differently.
    case 1: return MatrixTypes::modifiers.toStep(unitValue(value));
    case 3: return destinationList()->toStep(unitValue(value));
    default: return 0;
    }
}

void Z6Synth::updatePitchOffset()
{
    // All terms are in semitones until the factor is applied. The event's offset follows the key
    // tracking, as the key does in startVoice, while tuning, cents and bend act in full even with
    // tracking at zero.
    m_pitchOffset = kSemitone
                    * (static_cast<float>(m_tuning) + m_cents + m_eventOffset * m_keytrack
                       + (m_pitchBendOn ? m_bendSemitones : 0.0f));
    ++m_changeCount;
}

void Z6Synth::applyTuning()
{
    using namespace SynthTypes;
    // Both parts are whole semitones: octave -1 and semitones +7 give -5.
    m_tuning = s_octave.toStep(valueOf(kBase + Octave)) * 12 + s_semitones.toStep(valueOf(kBase + Semitones));
    updatePitchOffset();
}

void Z6Synth::applyEnvelopeDepth()
{
    const float d = m_filterEnvOn ? valueOf(kBase + FilterEnvDepth) : 0.0f;
    // At d = 1 this is 7.6009, or ln 2000, the whole span from 20 to 40000 Hz; at 0.5 it is about
    // 2.14. The fourth power leaves fine control at small depths.
    m_envelopeDepth = (d + d * d * d * d) * 3.80045f;
    if (valueOf(kBase + FilterEnvInvert) >= 0.5f)
        m_envelopeDepth = -m_envelopeDepth;
    m_smoothing = true;
}

void Z6Synth::applyOneShot()
{
    // Switched off, the limit lies far above the MIDI keys, so startVoice's test playedKey >
    // m_oneShotKey fails. Switched on with key 60, keys from 61 up play as one-shots and 60 itself
    // does not.
    m_oneShotKey = valueOf(kBase + OneShot) < 0.5f ? 999 : SynthTypes::s_note.toStep(valueOf(kBase + OneShotAbove));
}

float Z6Synth::stageTimeShown(const EnvelopeParams& p, float x)
{
    const float seconds = EnvelopeParams::stageSeconds(x);
    if (!p.sync.get())
        return seconds;
    // Synced, each stage lasts syncFactor times longer: in sixteenth notes of the tempo.
    const double sixteenth = samplesPerQuarterNote(getStreamInfo(), m_sampleRate) / m_sampleRate / 4.0;
    // syncFactor is two quarter notes and the divisor a quarter of one, so a stage of 1 s reads as
    // 8 sixteenths whatever the tempo.
    return static_cast<float>(static_cast<double>(seconds * p.syncFactor.get()) / sixteenth);
}

float Z6Synth::matrixAmount(int32_t index, float x) const
{
    const int32_t row = (index - kBase - Matrix) / ModMatrix::kFieldsPerRow;
    // The one-pole time constant of the timed operators: 0.01 e^(9.21 x) s ("inf" at the top).
    const float time = 0.01f * std::exp(9.21034f * x);
    switch (m_matrix.row(row).modifier) {
    case ModMatrix::None:
    case ModMatrix::Switch:
    case ModMatrix::Curve:
    case ModMatrix::Exp:
    case ModMatrix::PeakHold: return kOwnCurve;
    case ModMatrix::Scale:
    case ModMatrix::Drive:
    // The scale factor runs from 1 to 10 and grows with the square: x = 0.5 gives 3.25.
    case ModMatrix::Wrap: return 9.0f * x * x + 1.0f;
    case ModMatrix::XFade: return static_cast<float>(std::clamp(static_cast<int32_t>(19.0f * x + 0.5f), 0, 19));
    // Rounds to a whole number of steps from 2 to 32: x = 0.5 gives 15.5, cut to 15, and so 17.
    case ModMatrix::Quantize: return static_cast<float>(static_cast<int32_t>(30.0f * x + 0.5f) + 2);
    case ModMatrix::SampleHold:
    case ModMatrix::FadeIn:
    case ModMatrix::FadeOut: return x > 0.99f ? kOwnCurve : time;
    case ModMatrix::Drift:
    case ModMatrix::Lag:
    // Below 0.25 modTimeCoefficient bends its curve to 2x - 0.25 and above 0.99 it returns 0, so
    // the plain exponential holds only between these limits.
    case ModMatrix::Smooth: return x > 0.99f || x < 0.25f ? kOwnCurve : time;
    default: return 100.0f * (2.0f * x - 1.0f); // a source's scale, or the bias of Offset, Clip+ and Clip-
    }
}

float Z6Synth::matrixDepth(int32_t index, float x) const
{
    const int32_t destination = m_matrix.row((index - kBase - Matrix) / ModMatrix::kFieldsPerRow).destination;
    switch (destination) {
    // mapDepth answers in the logarithmic pitch unit; the division brings it back to semitones.
    case ModMatrix::DestPitch: return ModMatrix::mapDepth(destination, x) / kSemitone;
    case ModMatrix::Cutoff:
    case ModMatrix::Lfo3Rate:
    case ModMatrix::Lfo4Rate: return kOwnCurve;
    default: return 100.0f * ModMatrix::mapDepth(destination, x);
    }
}

const vqParameterInfo* Z6Synth::getParameterInfo(int32_t index)
{
    if (index < 0 || index >= kTotal || !getParameterTable())
        return vqDSP::getParameterInfo(index);
    // The instance's own record is rewritten and returned, so a pointer from an earlier call sees
    // the new type too. The type depends on other parameters, so it has to be asked for again
    // after one of them changes.
    vqParameterInfo& record = m_records[index];
    const int32_t n = index - kBase;
    auto on = [this](int32_t shared) { return getParameter(shared + kBase) >= 0.5f; };
    if (n == Delay) {
        record.type = on(DelaySync) ? static_cast<const vqParameterType*>(&SynthTypes::s_envelopeTimeSync)
                                    : &SynthTypes::s_envelopeTime;
    } else if (isTimeRecord(n)) {
        // Both envelopes keep their sync switch at offset 21; Level lies between their blocks and
        // tells which one n belongs to.
        const int32_t sync = n < Level ? FilterEnvelope + 21 : AmpEnvelope + 21;
        record.type = on(sync) ? static_cast<const vqParameterType*>(&SynthTypes::s_envelopeTimeSync)
                               : &SynthTypes::s_envelopeTime;
    } else if (n == Lfo3 + 3 || n == Lfo4 + 3) {
        record.type = on(n - 1) ? static_cast<const vqParameterType*>(&SynthTypes::s_lfoRateSynced)
                                : &SynthTypes::s_lfoRate;
    } else if (n >= Matrix && n < Mod3Name) {
        // From the parameter values, not the audio thread's compiled rows.
        const int32_t field = n - Matrix;
        // The integer division rounds down to the first field of the row: field 13 gives 10, so
        // that row + 1 is its modifier and row + 3 its destination.
        const int32_t row = kBase + Matrix + field / ModMatrix::kFieldsPerRow * ModMatrix::kFieldsPerRow;
        record.type = ModMatrix::typeOf(field % ModMatrix::kFieldsPerRow, matrixStep(row + 1, getParameter(row + 1)),
                                        matrixStep(row + 3, getParameter(row + 3)), destinationList());
    } else {
        // The curves: a segment that rises shows its curve the other way round.
        for (int32_t base : {FilterEnvelope, AmpEnvelope}) {
            // The three arrays run in parallel: the curve at offset 3 belongs to the segment from
            // the level at offset 0 to the one at 4, and so on. Equal levels count as not rising.
            const int32_t curves[3] = {base + 3, base + 7, base + 11};
            const int32_t ends[3] = {base + 4, base + 8, base + 12};
            const int32_t starts[3] = {base + 0, base + 4, base + 8};
            for (int k = 0; k < 3; ++k)
                if (n == curves[k])
                    record.type = getParameter(ends[k] + kBase) > getParameter(starts[k] + kBase)
                                      ? &SynthTypes::s_invertedPercent
                                      : &SynthTypes::s_bipolarPercent;
        }
    }
    return &record;
}

// ---------------------------------------------------------------------------------------
// Data

bool Z6Synth::setData(int32_t id, const void* data, int32_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (id == PartTag::SharedSettings) {
        if (!data || length < static_cast<int32_t>(sizeof(PatchSharedSettings)))
            return false;
        // The pointer itself is kept, not a copy, so the settings have to outlive their use by
        // this synth.
        m_settingsHandOver.store(static_cast<const PatchSharedSettings*>(data), std::memory_order_release);
        // Set after the pointer, because takeSettings looks at the flag first. In the other order
        // it could clear the flag, still read the previous pointer and miss this one.
        m_settingsChanged.store(true, std::memory_order_release);
        return true;
    }
    switch (id) {
    case Lfo3NameId:
    case Lfo4NameId:
    case FilterEnvNameId:
    case AmpEnvNameId: {
        const int32_t i = id == Lfo3NameId ? 0 : (id == Lfo4NameId ? 1 : (id == FilterEnvNameId ? 2 : 3));
        // Fewer than two bytes cannot hold a character and its terminator, so such data removes
        // the name, and getData then answers null.
        if (!bytes || length < 2) {
            m_names[i].clear();
            m_named[i] = false;
        } else {
            const char* text = reinterpret_cast<const char*>(bytes);
            // strnlen ends the name at its terminator or at the given length, so text without a
            // terminator is not read past its end.
            m_names[i].assign(text, strnlen(text, static_cast<size_t>(length)));
            m_named[i] = true;
        }
        return true;
    }
    case Lfo3ShapeId:
    case Lfo4ShapeId: m_lfoParams[id == Lfo3ShapeId ? 0 : 1].setShape(bytes, bytes ? length : 0); return true;
    default: return VoiceInstrument::setData(id, data, length);
    }
}

const void* Z6Synth::getData(int32_t id, int32_t* length)
{
    int32_t unused = 0;
    // A caller may pass no length; a local then takes its place, so the cases below can write to
    // it without a test.
    if (!length)
        length = &unused;
    *length = 0;
    switch (id) {
    case Lfo3NameId:
    case Lfo4NameId:
    case FilterEnvNameId:
    case AmpEnvNameId: {
        const int32_t i = id == Lfo3NameId ? 0 : (id == Lfo4NameId ? 1 : (id == FilterEnvNameId ? 2 : 3));
        if (!m_named[i])
            return nullptr;
        *length = static_cast<int32_t>(m_names[i].size()) + 1;
        return m_names[i].c_str();
    }
    case Lfo3ShapeId:
    case Lfo4ShapeId: {
        const ModulatorParams& p = m_lfoParams[id == Lfo3ShapeId ? 0 : 1];
        // The block is built in a member so that the pointer outlives this call. Both LFOs share
        // it, so the next shape request, for either one, overwrites the answer.
        std::string& block = m_shapeAnswer;
        const int count = std::clamp(p.pointCount(), 0, ModulatorParams::kMaxPoints);
        // Eight header bytes, then two floats for each point: three points make 32 bytes.
        block.assign(8 + 8 * static_cast<size_t>(count), '\0');
        for (int k = 0; k < 8; ++k)
            block[static_cast<size_t>(k)] = static_cast<char>(p.header[k].get());
        for (int k = 0; k < count; ++k) {
            const float pair[2] = {p.points[k].time.get(), p.points[k].level.get()};
            std::memcpy(&block[8 + 8 * static_cast<size_t>(k)], pair, 8);
        }
        *length = static_cast<int32_t>(block.size());
        return block.data();
    }
    default: return VoiceInstrument::getData(id, length);
    }
}

// ---------------------------------------------------------------------------------------
// Voices' sources and sinks

const float* Z6Synth::sourceFor(SynthVoice& v, int32_t index)
{
    // Each case names a float inside the voice, because configureRoute keeps only its byte offset
    // from there. Values of the whole synth, such as the wheels and knobs, are therefore read from
    // the copies takeControllers makes.
    switch (index) {
    case ModMatrix::Lfo1:
    case ModMatrix::Lfo2:
    case ModMatrix::Lfo3:
    case ModMatrix::Lfo4: return &v.lfoOut[index - ModMatrix::Lfo1];
    case ModMatrix::FiltEnv: return &v.filterEnvOut;
    case ModMatrix::AmpEnv: return &v.ampEnvOut;
    case ModMatrix::PitchBend: return &v.bendSource;
    case ModMatrix::Aftertouch: return &v.pressureSource;
    case ModMatrix::PolyPress: return &v.polyPressure;
    case ModMatrix::ModWheel: return &v.modWheelSource;
    case ModMatrix::Breath: return &v.breathSource;
    case ModMatrix::Wheel3: return &v.wheel3Source;
    case ModMatrix::Foot: return &v.footSource;
    case ModMatrix::Sustain: return &v.sustainSource;
    case ModMatrix::SoftPedal: return &v.softSource;
    case ModMatrix::Knob1:
    case ModMatrix::Knob2:
    case ModMatrix::Knob3:
    case ModMatrix::Knob4:
    case ModMatrix::Knob5:
    case ModMatrix::Knob6: return &v.knobSources[index - ModMatrix::Knob1];
    case ModMatrix::BusA: return &v.busA;
    case ModMatrix::BusB: return &v.busB;
    case ModMatrix::Gate: return &v.ampEnvelope.gate;
    case ModMatrix::Legato: return &v.legato;
    case ModMatrix::Velocity: return &v.velocity;
    case ModMatrix::OffVelocity: return &v.offVelocity;
    case ModMatrix::Key: return &v.keySource;
    // Also the sink of rows into pitch, as the busses are both source and sink. A row that reads
    // one of them sees what earlier slots have added to it in this run.
    case ModMatrix::Pitch: return &v.pitch;
    case ModMatrix::Constant: return &v.one;
    case ModMatrix::Alternate: return &v.alternate;
    case ModMatrix::Random: return &v.random;
    default: return &v.zero;
    }
}

float* Z6Synth::destinationFor(SynthVoice& v, int32_t code)
{
    switch (code) {
    case ModMatrix::NoDestination: return &v.discard;
    case ModMatrix::Delay: return &v.delaySink;
    case ModMatrix::DestPitch: return &v.pitch;
    case ModMatrix::Cutoff: return &v.cutoff;
    case ModMatrix::Reso: return &v.resonance;
    case ModMatrix::Amp: return &v.amplitude;
    case ModMatrix::Pan: return &v.pan;
    case ModMatrix::FiltAttack: return &v.filterEnvelope.offsets[EnvelopeState::Attack];
    case ModMatrix::FiltHold: return &v.filterEnvelope.offsets[EnvelopeState::Hold];
    case ModMatrix::FiltDecay: return &v.filterEnvelope.offsets[EnvelopeState::Decay];
    case ModMatrix::FiltRelease: return &v.filterEnvelope.offsets[EnvelopeState::Release];
    case ModMatrix::AmpAttack: return &v.ampEnvelope.offsets[EnvelopeState::Attack];
    case ModMatrix::AmpHold: return &v.ampEnvelope.offsets[EnvelopeState::Hold];
    case ModMatrix::AmpDecay: return &v.ampEnvelope.offsets[EnvelopeState::Decay];
    case ModMatrix::AmpRelease: return &v.ampEnvelope.offsets[EnvelopeState::Release];
    case ModMatrix::Lfo3Rate: return &v.lfo3RateSink;
    case ModMatrix::Lfo4Rate: return &v.lfo4RateSink;
    case ModMatrix::DestBusA: return &v.busA;
    case ModMatrix::DestBusB: return &v.busB;
    default: {
        // Codes outside the common list go to the instrument. If it has no sink for one, the
        // result lands in discard, so a slot still has an address to write to.
        float* extra = extraDestination(v, code);
        return extra ? extra : &v.discard;
    }
    }
}

float* Z6Synth::extraDestination(SynthVoice&, int32_t) { return nullptr; }

// ---------------------------------------------------------------------------------------
// Block start and transport

void Z6Synth::beginBlock(int32_t frames)
{
    takePending();
    for (int i = 0; i < 6; ++i) {
        const float k = settings().knobs[i];
        // A knob that is not finite counts as 0, since a NaN would pass through the slots into
        // whatever they modulate.
        m_knobs[i] = std::isfinite(k) ? k : 0.0f;
    }
    // The patch's routes: a change recompiles every voice's slots.
    const PatchSharedSettings& s = settings();
    const float routes[2][6] = {{static_cast<float>(s.lfo1Source[0].get()), static_cast<float>(s.lfo1Source[1].get()),
                                 static_cast<float>(s.lfo1Destination.get()), static_cast<float>(s.lfo1AmpRoute.get()),
                                 s.lfo1Mix, s.lfo1Depth},
                                {static_cast<float>(s.lfo2Source[0].get()), static_cast<float>(s.lfo2Source[1].get()),
                                 static_cast<float>(s.lfo2Destination.get()), static_cast<float>(s.lfo2AmpRoute.get()),
                                 s.lfo2Mix, s.lfo2Depth}};
    // The routes are compared as raw bytes, so a NaN that stays the same does not look like a
    // change in every block. refreshRouting compiles from this same stored array.
    if (std::memcmp(routes, m_routeValues, sizeof routes) != 0) {
        std::memcpy(m_routeValues, routes, sizeof routes);
        // Both counters have to move: refreshRouting recompiles slots only on the matrix's
        // counter, and m_changeCount marks the voices' copies as out of date.
        m_matrix.touch();
        ++m_changeCount;
    }

    if (m_smoothing) {
        const float difference = std::fabs(m_cutoff - m_smoothCutoff) + std::fabs(m_envelopeDepth - m_smoothDepth)
                                 + std::fabs(m_levelGain - m_smoothLevel) + std::fabs(m_panOffset - m_smoothPan)
                                 + std::fabs(m_modWheelTarget - m_modWheel) + std::fabs(m_pressureTarget - m_pressure);
        // Once the six distances together are at most 0.01 the values jump to their targets; steps
        // of a fixed share would otherwise go on approaching them without arriving.
        if (difference <= 0.01f) {
            settleSmoothing();
        } else {
            // A tenth of the way per block of up to 512 frames; a longer block goes as far as
            // the 512-frame blocks it spans would, so that a big host buffer does not stretch
            // a cutoff change over seconds.
            const float step = frames <= kSmoothingBlock
                                   ? 0.1f
                                   : 1.0f - std::pow(0.9f, static_cast<float>(frames) / kSmoothingBlock);
            // A block of 512 frames moves 0.1 of the way; one of 1024 moves 1 - 0.9^2 = 0.19, as
            // two blocks of 512 would.
            m_smoothCutoff += step * (m_cutoff - m_smoothCutoff);
            m_smoothDepth += step * (m_envelopeDepth - m_smoothDepth);
            m_smoothLevel += step * (m_levelGain - m_smoothLevel);
            m_smoothPan += step * (m_panOffset - m_smoothPan);
            m_modWheel += step * (m_modWheelTarget - m_modWheel);
            m_pressure += step * (m_pressureTarget - m_pressure);
        }
        ++m_changeCount;
    }

    veskPlugin::vqStreamInfo* info = getStreamInfo();
    const double position = positionInBar(info);
    for (int l = 0; l < 2; ++l) {
        ModulatorParams& p = m_lfoParams[l];
        // The synced phase is taken afresh from the song position, so it cannot drift and follows
        // a jump. Subtracting the floor leaves the fraction: 10.25 becomes 0.25.
        const double synced = position * p.cyclesPerBeat + 8.0;
        p.syncPhase = synced - std::floor(synced);
        // The free phase moves on by the length of the block before, so that it stands at the
        // start of this one. This block's length is stored for the next call.
        const double free = p.freePhase + m_lfoIncrement[l];
        p.freePhase = free - std::floor(free);
        m_lfoIncrement[l] = static_cast<double>(frames) * p.speedPerSample;
    }
}

void Z6Synth::transportChanged(uint32_t flags, double offset)
{
    VoiceInstrument::transportChanged(flags, offset);
    if (!(flags & veskPlugin::TransportFlag::TempoChanged))
        return;
    const float sync = static_cast<float>(2.0 * samplesPerQuarterNote(getStreamInfo(), m_sampleRate) / m_sampleRate);
    m_ampParams.syncFactor = m_filterParams.syncFactor = sync;
    // Setting the same rate again makes a synced LFO take on the new tempo; a free one does not
    // depend on it.
    for (ModulatorParams& p : m_lfoParams)
        if (p.sync)
            p.setParameter(ModulatorParams::Rate, p.rateValue);
}

// ---------------------------------------------------------------------------------------
// MIDI

void Z6Synth::releaseVoice(Z6Voice* voice, float* handover)
{
    if (!voice)
        return;
    // The two floats are cleared before the voice fades, so the caller finds zeros there and not
    // old contents.
    if (handover)
        handover[0] = handover[1] = 0.0f;
    static_cast<SynthVoice*>(voice)->release(true, -1);
}

void Z6Synth::releaseAll(bool mute)
{
    forEach([&](SynthVoice& v) { v.release(mute, -1); });
}

void Z6Synth::noteOn(const Z6NoteEvent& event)
{
    Z6NoteEvent e = event;
    // The transposed key is used for the key window alone. The event keeps its own key, which a
    // later note-off has to match.
    const int32_t key = std::clamp(static_cast<int32_t>(e.key) + e.transpose, 0, 127);
    const float gain = m_keyWindow.gainAt(key) * m_velocityWindow.gainAt(e.velocity) * e.gain;
    // Written as a negated comparison so that a NaN gain is rejected too, along with those below
    // 0.001, or -60 dB.
    if (!(gain >= 0.001f))
        return;
    e.gain = gain;
    // The note is already in m_notes when it comes from handleMidiEvent, so a count above 1 means
    // that another key is held.
    const bool glide = m_glideMode == 2 || (m_glideMode == 1 && m_notes.count > 1);
    // Mono legato moves the sounding voices to the new key and starts none, so the envelopes run
    // on.
    if (m_mono && m_legato && m_notes.count > 1) {
        forEach([&](SynthVoice& v) { v.retune(e, glide); });
        return;
    }
    if (m_mono) {
        releaseAll(true);
    } else if (m_notesPerKey > 0) {
        // Makes room before the new voice starts: with a limit of 2, the second voice found on
        // this key is faded out.
        int32_t seen = 0;
        for (Z6Voice* z = voices(); z; z = z->nextOfOwner) {
            auto* v = static_cast<SynthVoice*>(z);
            if (v->key == e.key && ++seen == m_notesPerKey) {
                v->release(true, -1);
                break;
            }
        }
    }
    startNote(e, glide);
}

void Z6Synth::noteOff(uint8_t key, int32_t velocity, bool mute)
{
    const Z6NoteEvent* now = m_notes.release(key);
    const Z6NoteEvent next = now ? *now : Z6NoteEvent();
    for (Z6Voice* z = voices(); z;) {
        // The next voice is read first, since startNote below may change the list while it is
        // being walked.
        Z6Voice* following = z->nextOfOwner;
        auto* v = static_cast<SynthVoice*>(z);
        if (v->key == key && v->state > SynthVoice::Released) {
            // Sostenuto is asked before sustain, so a key it caught waits for that pedal. Each
            // word holds 64 keys: key 70 is bit 6 of word 1.
            if (m_sostenutoDown && (m_sostenutoKeys[key >> 6] >> (key & 63) & 1u)) {
                v->state = SynthVoice::Sostenuto;
            } else if (m_sustainDown) {
                v->state = SynthVoice::Sustained;
            } else {
                bool muteThis = mute;
                // A mono part falls back to a note still held. Legato retunes this voice and is
                // done; otherwise the held note starts anew and this voice fades quickly instead
                // of playing its release.
                if (m_mono && now) {
                    if (m_legato) {
                        v->retune(next, m_glideMode != 0);
                        return;
                    }
                    startNote(next, m_glideMode != 0);
                    muteThis = true;
                }
                v->release(muteThis, velocity);
            }
        }
        z = following;
    }
}

void Z6Synth::controller(uint8_t number, uint8_t value)
{
    const float f = static_cast<float>(value) / 127.0f;
    switch (number) {
    case 1:
        m_modWheelTarget = f;
        m_smoothing = true;
        break;
    case 2: m_breath = f; break;
    case 3: m_wheel3 = f; break;
    case 4: m_foot = f; break;
    case 11:
        m_expression = f;
        // Expression acts as a square: a value of 64 gives 0.504 squared, about 0.254 or -12 dB.
        m_levelGain = m_levelSquared * f * f;
        m_smoothing = true;
        break;
    case 64: {
        m_sustain = f;
        // The pedal counts as down from 64 on (64 / 127 = 0.504, 63 / 127 = 0.496), while
        // m_sustain keeps the exact value as a modulation source.
        const bool down = f >= 0.5f;
        if (m_sustainDown && !down)
            forEach([](SynthVoice& v) {
                if (v.state == SynthVoice::Sustained)
                    v.release(false, -1);
            });
        m_sustainDown = down;
        break;
    }
    case 66: {
        const bool down = f >= 0.5f;
        // Only the moment of pressing catches keys; those played later are not added. The range
        // test keeps the index within the two 64-bit words.
        if (down && !m_sostenutoDown) {
            forEach([this](SynthVoice& v) {
                if (v.state == SynthVoice::KeyDown && v.key >= 0 && v.key < 128)
                    m_sostenutoKeys[v.key >> 6] |= uint64_t{1} << (v.key & 63);
            });
        } else if (!down && m_sostenutoDown) {
            m_sostenutoKeys[0] = m_sostenutoKeys[1] = 0;
            forEach([this](SynthVoice& v) {
                if (v.state != SynthVoice::Sostenuto)
                    return;
                // If the sustain pedal is still down it takes the voice over, and the release
                // waits for that pedal.
                if (m_sustainDown)
                    v.state = SynthVoice::Sustained;
                else
                    v.release(false, -1);
            });
        }
        m_sostenutoDown = down;
        break;
    }
    case 67: m_softPedal = f; break;
    // The keys are forgotten with their voices: a mono part would otherwise fall back to one
    // of them when the next key goes up (and hold it for good) or, legato, only retune the
    // voices just released.
    case 120:
        releaseAll(true);
        m_notes.count = 0;
        break;
    case 123:
        releaseAll(false);
        m_notes.count = 0;
        break;
    case 121:
        m_levelGain = m_levelSquared;
        m_modWheelTarget = m_pressureTarget = m_bend = m_bendSemitones = m_softPedal = 0.0f;
        m_expression = 1.0f;
        m_smoothing = true;
        // Lifting both pedals through this same method releases the voices they hold, which
        // clearing the flags alone would not do.
        controller(64, 0);
        controller(66, 0);
        updatePitchOffset();
        break;
    default: break;
    }
    // Controller 121 needs no entry, since updatePitchOffset has already stepped the counter.
    if ((number >= 1 && number <= 4) || number == 11 || number == 64 || number == 67)
        ++m_changeCount;
}

bool Z6Synth::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    // System messages and the raw MIDI pitch bend, 0xE0 and up, are not handled; bend arrives as
    // EventKind::Pitch with its range.
    if (!bytes || bytes[0] < 0x10 || bytes[0] > 0xDF)
        return false;
    // Parameters set before the event are applied first, so that a note starts with them.
    takePending();
    const uint8_t kind = bytes[0] & 0xF0;
    switch (kind) {
    case EventKind::NoteOn:
    case EventKind::ExtendedNoteOn: {
        if (m_midiMuted)
            return false;
        const Z6NoteEvent e = readNoteEvent(bytes);
        if (kind == EventKind::ExtendedNoteOn && e.length < 0.0f)
            return false;
        // The note joins the held notes before the windows are tested, so it counts for mono,
        // legato and glide even if it makes no sound itself.
        const bool sounds = m_notes.push(e);
        if (!sounds && m_mono)
            return false;
        const int32_t key = std::clamp(static_cast<int32_t>(e.key) + e.transpose, 0, 127);
        // The same test as in noteOn, made here so that the answer is false for a note that stays
        // silent; the two have to stay alike.
        if (!(m_keyWindow.gainAt(key) * m_velocityWindow.gainAt(e.velocity) * e.gain >= 0.001f))
            return false;
        noteOn(e);
        return true;
    }
    case EventKind::Pitch: {
        const Z6PitchEvent p = readPitchEvent(bytes);
        // Up and down have ranges of their own: a bend of -0.5 with a down range of 12 gives -6
        // semitones.
        m_bendSemitones = p.bend * static_cast<float>(p.bend > 0.0f ? p.bendRangeUp : p.bendRangeDown);
        m_eventOffset = p.pitchOffset;
        m_bend = p.bend;
        updatePitchOffset();
        return true;
    }
    case EventKind::MidiNoteOn:
        // In MIDI a note-on with velocity 0 is a note-off. Any other velocity is repacked as a
        // note event and takes the NoteOn path above, one call deeper.
        if (bytes[2] > 0) {
            const Z6NoteEvent e = Z6NoteEvent::noteOn(bytes[1] & 0x7F, bytes[2]);
            return handleMidiEvent(e.bytes(), 0, false);
        }
        noteOff(bytes[1] & 0x7F, -1, false);
        return true;
    // A velocity of 128 lies beyond MIDI's 0..127 and marks a note-off that mutes the voice
    // instead of releasing it.
    case EventKind::MidiNoteOff: noteOff(bytes[1] & 0x7F, bytes[2], bytes[2] == 128); return true;
    case 0xA0:
        forEach([&](SynthVoice& v) {
            if (v.key == bytes[1])
                v.polyPressure = static_cast<float>(bytes[2]) / 127.0f;
        });
        return true;
    case 0xD0:
        m_pressureTarget = static_cast<float>(bytes[1]) / 127.0f;
        m_smoothing = true;
        ++m_changeCount;
        return true;
    case EventKind::MidiController: controller(bytes[1], bytes[2]); return true;
    default: return false;
    }
}

// ---------------------------------------------------------------------------------------
// Voices

void Z6Synth::startVoice(SynthVoice& v, const Z6NoteEvent& event, bool glide)
{
    // Set first, since takeControllers and refreshRouting below read the synth through this
    // pointer.
    v.synth = this;
    v.key = event.key;
    v.playedKey = static_cast<int32_t>(event.key) + event.transpose;
    v.state = SynthVoice::KeyDown;
    v.countdown = 1;
    v.polyPressure = v.discard = v.zero = 0.0f;
    v.one = 1.0f;
    v.random = m_random.bipolar();
    // In unsigned arithmetic: any stored alternation, the lowest too, gives its parity.
    if (event.alternation != 0) {
        v.alternate = static_cast<float>((static_cast<uint32_t>(event.alternation) - 1u) & 1u);
    } else {
        // The mask keeps the counter from overflowing. It wraps from an odd number to 0, so the
        // alternation is not broken there.
        m_alternation = (m_alternation + 1) & 0x3FFFFFFF;
        v.alternate = static_cast<float>(m_alternation & 1);
    }
    v.legato = m_notes.count == 1 ? 0.0f : 1.0f;
    // Maps 1..127 to 0..1, with 64 at 0.5. A velocity of 0 would come out slightly negative, hence
    // the clamp before the envelopes start.
    v.velocity = static_cast<float>(event.velocity - 1) / 126.0f;
    v.offVelocity = 0.5f;
    v.keySource = static_cast<float>(v.playedKey - 60) * kSemitone;
    v.targetPitch = (static_cast<float>(v.playedKey - 60) + event.pitchOffset) * kSemitone * m_keytrack;
    // A glide starts from the target of the note before, so this has to be read before the next
    // line overwrites it.
    v.currentPitch = glide ? m_lastTargetPitch : v.targetPitch;
    m_lastTargetPitch = v.targetPitch;
    // Full velocity leaves the cutoff alone and softer notes shift it in proportion: velocity 64
    // gives half of -m_filterVelocity.
    v.cutoffVelocityOffset = (v.velocity - 1.0f) * m_filterVelocity;
    v.noteGain = event.gain;
    v.panBase = 0.5f;
    v.pitchBase = m_pitchBaseValue;

    const float velocity = std::clamp(v.velocity, 0.0f, 1.0f);
    for (EnvelopeState* e : {&v.filterEnvelope, &v.ampEnvelope}) {
        *e = EnvelopeState();
    }
    v.filterEnvOut = v.filterEnvelope.start(&m_filterParams, velocity, v.keySource);
    v.ampEnvOut = v.ampEnvelope.start(&m_ampParams, velocity, v.keySource);
    v.filterOneShot = false;
    v.ampOneShot = event.trigger != 0 || v.playedKey > m_oneShotKey;

    const bool restart = m_notes.count == 1;
    v.lfoOut[0] = v.lfo[0].start(m_patchLfo[0], restart);
    v.lfoOut[1] = v.lfo[1].start(m_patchLfo[1], restart);
    v.lfoOut[2] = v.lfo[2].start(&m_lfoParams[0], restart);
    v.lfoOut[3] = v.lfo[3].start(&m_lfoParams[1], restart);

    for (RouteSlot& s : v.slots) {
        // A fresh slot drops the operator state of the voice's last note. Two draws are joined
        // into one seed, one in each half of the word.
        s = RouteSlot();
        s.random.seed(static_cast<uint32_t>(m_random.next()) << 16 | static_cast<uint32_t>(m_random.next()));
    }
    // Smoothing hides a jump from sounding voices; a note that starts alone has none to
    // hide, so it starts at the settings as they are now, not part-way from older ones.
    if (m_smoothing && voices() == &v && !v.nextOfOwner)
        settleSmoothing();
    v.takeControllers();
    v.slotCount = 0;
    // One less than the current count, so that refreshRouting sees a difference and compiles the
    // slots for this note.
    v.seenMatrix = m_matrix.changeCount() - 1;
    v.refreshRouting();

    v.busA = v.busB = 0.0f;
    v.amplitude = m_smoothLevel * v.noteGain;
    v.pitch = m_pitchOffset + v.currentPitch;
    v.pan = m_smoothPan + 0.5f;
    v.delaySink = m_delay;
    v.detuneSink = v.detuneBase;
    // The slots run once before any sound, so that modulation can already shape the delay, the
    // attack times and the first gains. They add to their sinks, which is why the base values are
    // set above.
    for (int32_t i = 0; i < v.slotCount; ++i)
        v.slots[i].run(reinterpret_cast<uint8_t*>(&v));

    const float d = v.delaySink;
    v.delay = 0;
    if (d > 0.0f) {
        // The two halves meet at d = 0.5, where both give 1; d = 1 gives 100. The lower half is a
        // square, which reaches down to 0, and the upper an exponential.
        const float t = d < 0.5f ? 100.0f * 0.04f * d * d
                                 : 100.0f * std::exp(((d - 0.5f) * 12.42068f + 3.0f) * (d - 0.5f) - 4.60517f);
        const double samples = m_delaySynced
                                   ? 2.0 * static_cast<double>(t) * samplesPerQuarterNote(getStreamInfo(), m_sampleRate)
                                   : static_cast<double>(t) * m_sampleRate;
        // Limited to 2e9 before the cast, since a larger number of samples would not fit into 32
        // bits.
        v.delay = static_cast<int32_t>(std::min(samples, 2.0e9));
    }
    // The first start could not know the attack offset the slots have just written, so an envelope
    // with one is started again.
    if (v.filterEnvelope.offsets[EnvelopeState::Attack] != 0.0f)
        v.filterEnvOut = v.filterEnvelope.start(&m_filterParams, velocity, v.keySource);
    if (v.ampEnvelope.offsets[EnvelopeState::Attack] != 0.0f)
        v.ampEnvOut = v.ampEnvelope.start(&m_ampParams, velocity, v.keySource);

    v.pan = std::clamp(v.pan, 0.0f, 1.0f);
    // The level falls toward the sides: the factor is 1 in the centre, split into 0.5 a side, and
    // 0.7071 at the edge, all of it on one side.
    const float g = (1.0f - std::fabs(v.pan - 0.5f) * 0.585786f) * v.ampEnvOut * v.amplitude;
    v.rightGain = v.pan * g;
    v.leftGain = g - v.pan * g;
    v.leftStep = v.rightStep = 0.0f;
}

void SynthVoice::retune(const Z6NoteEvent& event, bool glide)
{
    state = KeyDown;
    const int32_t played = static_cast<int32_t>(event.key) + event.transpose;
    // Moves by the difference between the keys and not to a new absolute pitch, so an offset the
    // first note brought is kept. Key 60 to 64 adds 4 x 0.05776 = 0.231 with full key tracking.
    const float dk = static_cast<float>(played - playedKey);
    key = event.key;
    playedKey = played;
    keySource += dk * kSemitone;
    targetPitch += dk * kSemitone * synth->m_keytrack;
    if (!glide)
        currentPitch = targetPitch;
}

void SynthVoice::release(bool mute, int32_t releaseVelocity)
{
    if (mute) {
        state = Muted;
    } else {
        state = Released;
        // A velocity of 64 gives 0.5. The -1 for "none" gives about -0.016, and once the value is
        // negative a later release leaves it as it is.
        if (offVelocity >= 0.0f)
            offVelocity = releaseVelocity != 0 ? static_cast<float>(releaseVelocity - 1) / 126.0f : 0.0f;
    }
    // The stage test keeps a second release from starting the stage over.
    if (!filterOneShot && filterEnvelope.stage < EnvelopeState::Release)
        filterEnvelope.enterStage(EnvelopeState::Release);
    if (mute) {
        // Muting does not ask for a one-shot: that voice ignores a normal release but still has to
        // fade when it is stolen or muted.
        if (ampEnvelope.stage < EnvelopeState::FadeOut)
            ampEnvelope.enterStage(EnvelopeState::FadeOut);
    } else if (!ampOneShot && ampEnvelope.stage < EnvelopeState::Release) {
        ampEnvelope.enterStage(EnvelopeState::Release);
    }
    for (ModulatorState& m : lfo) {
        if (!m.params)
            continue;
        const int loopEnd = m.params->loopEnd();
        // An LFO inside a loop that ends before its last point jumps to the loop's end and goes on
        // from there, so the points behind the loop play after the release.
        if (loopEnd < m.params->pointCount() - 1 && m.segment <= loopEnd) {
            m.segment = loopEnd;
            m.nextSegment();
        }
    }
}

void SynthVoice::refreshRouting()
{
    Z6Synth& s = *synth;
    seenChange = s.m_changeCount;
    // Compiling is the costly part, so it waits for the matrix's counter; the plain copies at the
    // end are made on each call.
    if (seenMatrix != s.m_matrix.changeCount()) {
        seenMatrix = s.m_matrix.changeCount();
        for (int r = 0; r < 2; ++r) {
            // The patch's two routes take slots 0 and 1 and so run before the rows. Their numbers
            // come from outside the matrix, so source and destination are clamped and an unknown
            // modifier counts as none.
            const float* values = s.m_routeValues[r];
            const auto source = static_cast<int32_t>(values[0]);
            const auto modifier = static_cast<int32_t>(values[1]);
            const auto destination = static_cast<int32_t>(values[2]);
            s.m_matrix.configureRoute(
                slots[r], this, s.sourceFor(*this, std::clamp(source, 0, 32)),
                modifier > 0 && modifier < ModMatrix::kSources ? s.sourceFor(*this, modifier) : nullptr, values[4],
                s.destinationFor(*this, std::clamp(destination, 0, 18)), values[5], static_cast<int32_t>(values[3]));
        }
        const int32_t rows = s.m_matrix.activeRows();
        for (int32_t r = 0; r < rows; ++r) {
            const ModMatrix::Row& row = s.m_matrix.row(r);
            RouteSlot& slot = slots[2 + r];
            // Modifiers from kFirstOperator on are operators and not voice values; they pass no
            // pointer, and the row's code names the operation.
            s.m_matrix.configureRoute(slot, this, s.sourceFor(*this, row.source),
                                      row.modifier > 0 && row.modifier < ModMatrix::kFirstOperator
                                          ? s.sourceFor(*this, row.modifier)
                                          : nullptr,
                                      row.amount, s.destinationFor(*this, row.destination), row.mappedDepth, row.code);
        }
        slotCount = rows + 2;
    }
    glideCoefficient = s.m_glideCoefficient;
    pitchOffset = s.m_pitchOffset;
    baseCutoff = s.m_smoothCutoff;
    baseResonance = s.m_resonance;
    levelGain = s.m_smoothLevel;
    panOffset = s.m_smoothPan;
    keytrack2 = s.m_keytrack2;
    envelopeDepth = s.m_smoothDepth;
    filterEnvelope.refresh();
    ampEnvelope.refresh();
}

void SynthVoice::takeControllers()
{
    const Z6Synth& s = *synth;
    bendSource = s.m_bend;
    pressureSource = s.m_pressure;
    modWheelSource = s.m_modWheel;
    breathSource = s.m_breath;
    wheel3Source = s.m_wheel3;
    footSource = s.m_foot;
    sustainSource = s.m_sustain;
    softSource = s.m_softPedal;
    for (int i = 0; i < 6; ++i)
        knobSources[i] = s.m_knobs[i];
}

void SynthVoice::advanceModulation()
{
    takeControllers();
    // The envelopes advance first, with the time offsets the slots wrote in the block before. The
    // offsets are cleared further down, so clearing them earlier would lose that modulation.
    filterEnvOut = filterEnvelope.advance();
    ampEnvOut = ampEnvelope.advance();
    // Covers a fixed share of the remaining distance per block: with a coefficient of 0.1, 0.81 of
    // the distance is left after two blocks.
    currentPitch += (targetPitch - currentPitch) * glideCoefficient;
    pitch = currentPitch + pitchOffset;
    cutoff = baseCutoff + cutoffVelocityOffset + filterEnvOut * envelopeDepth;
    resonance = baseResonance;
    amplitude = levelGain * noteGain;
    pan = panOffset + panBase;
    for (EnvelopeState* e : {&filterEnvelope, &ampEnvelope})
        e->offsets[EnvelopeState::Attack] = e->offsets[EnvelopeState::Hold] = e->offsets[EnvelopeState::Decay] =
            e->offsets[EnvelopeState::Release] = 0.0f;
    // The slots add to these sinks, so without the reset the modulation would pile up from block
    // to block.
    busA = busB = lfo3RateSink = lfo4RateSink = 0.0f;
    for (int32_t i = 0; i < slotCount; ++i)
        slots[i].run(reinterpret_cast<uint8_t*>(this));
    // Up to here the cutoff is a logarithm, so key tracking and modulation simply add. The clamp
    // keeps exp within finite, non-zero results.
    cutoff = std::exp(std::clamp(pitch * keytrack2 + cutoff, -30.0f, 10.0f));
    pitchRatio = std::exp(std::clamp(pitch + pitchBase, -30.0f, 10.0f));
    resonance = std::clamp(resonance, 0.0f, 1.0f);
    pan = std::clamp(pan, 0.0f, 1.0f);
    // The same pan law as in startVoice; if the two differed, the gain would shift during a note's
    // first block.
    const float g = (1.0f - std::fabs(pan - 0.5f) * 0.585786f) * ampEnvOut * amplitude;
    constexpr float step = 1.0f / Z6Synth::kBlock;
    // The step leads from the present gain to the new one in kBlock samples, which avoids a jump:
    // from 0.20 to 0.52 over 32 samples is 0.01 each.
    rightStep = (pan * g - rightGain) * step;
    leftStep = (g - pan * g - leftGain) * step;
    lfoOut[0] = lfo[0].tick(1.0f);
    lfoOut[1] = lfo[1].tick(1.0f);
    // The LFOs tick last, because the slots set the rates of the third and fourth. The sink is a
    // logarithm, so 0.693 doubles the speed, and an untouched sink skips the exp.
    lfoOut[2] = lfo[2].tick(lfo3RateSink != 0.0f ? std::exp(std::clamp(lfo3RateSink, -20.0f, 20.0f)) : 1.0f);
    lfoOut[3] = lfo[3].tick(lfo4RateSink != 0.0f ? std::exp(std::clamp(lfo4RateSink, -20.0f, 20.0f)) : 1.0f);
}

} // namespace Vesk::Z6
