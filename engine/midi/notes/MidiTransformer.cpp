/*
 * Maps the value of one kind of event through a four-point curve, with a random offset and
 * optional smoothing, and uses the result to rewrite or replace events. handleEvent reduces a
 * known event to a value, nominally 0..1, and decides whether it is of the chosen input or output
 * kind. The input moves m_target and, unless smoothed, m_current too. sendOutput builds a fresh
 * event from m_current, rewrite changes the value inside an existing one, and process glides
 * m_current towards m_target block by block. handleMidiEvent publishes m_display after each event
 * for getData to read.
 */
#include "engine/midi/notes/MidiTransformer.h"

#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Vesk::Z6 {

namespace {

const vqParameterTypeString
    kKinds("Note Pitch|Note Vel|Pitch Bend|Aftertouch|Mod Wheel|Expression|Sustain|Sostenuto|Soft Pedal");
const vqParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeSquared kSmooth("%.2f", "s", 0.0f, 100.0f);
const vqParameterTypeString kConvert("Off|On|Replace|Offset");

// Indexed by the step of kKinds, so both lists must keep the same order and length; codeOf clamps
// to the last index, 8. The plain numbers are controller numbers.
const int32_t kCodes[] = {MidiTransformer::NotePitch,
                          MidiTransformer::NoteVelocity,
                          MidiTransformer::PitchBend,
                          MidiTransformer::Aftertouch,
                          1,
                          7,
                          64,
                          66,
                          67};

float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
bool isNoteCode(int32_t code) { return code == MidiTransformer::NotePitch || code == MidiTransformer::NoteVelocity; }
// Rounds to the nearest: 0.5 gives 63.5 + 0.5 = 64.
uint8_t toByte(float v) { return static_cast<uint8_t>(clamp01(v) * 127.0f + 0.5f); }

// The code of an event kind; a value stored outside 0..1 takes the nearest end of the list.
int32_t codeOf(float x)
{
    const int32_t step = kKinds.toStep(x);
    return kCodes[step < 0 ? 0 : (step > 8 ? 8 : step)];
}

// The largest random offset, in the curve's output 0..1.
float randomDepth(float x) { return x * 0.5f; }

// The sample rate smoothing glides at.
float smoothingRate(veskPlugin::vqStreamInfo* info)
{
    return info && info->getSampleRate() > 0.0f ? info->getSampleRate() : 44100.0f;
}

// How far the output glides in one sample: the whole range in 100 x^2 seconds.
float smoothStep(float x, float rate) { return 1.0f / (100.0f * x * x * rate + 1.0f); }

} // namespace

const MidiTransformer::Parameters& MidiTransformer::parameters()
{
    using T = MidiTransformer;
    // Relies on the indices running X0, Y0, X1, Y1 and so on, with x values at even distances from
    // X0. Y2 is 5 away, so p is 2 and m_y[2] is set.
    constexpr auto point = [](T& m, int32_t index, float x) {
        const int32_t p = (index - X0) / 2;
        ((index - X0) % 2 == 0 ? m.m_x : m.m_y)[p] = x;
    };
    constexpr auto percent = [](T&, float x) { return 100.0f * x; };
    static constexpr Parameters kList{
        Param(Input, "Input", "Input", &kKinds, 0.13f)
            .help("Type of event to transform")
            .law([](T& m, float x) { m.m_inputCode = codeOf(x); })
            .unclamped()
            .appliedThrough(&kKinds),
        Param(Random, "Random", "Random", &kPercent, 0.0f)
            .help("Random offset added to each event")
            .law([](T& m, float x) { m.m_random = randomDepth(x); })
            .unclamped()
            // The spread of the offsets, -depth..+depth, in percent of the range.
            .applied([](T&, float x) { return 200.0f * randomDepth(x); }),
        Param(Smooth, "Smooth", "Smooth", &kSmooth, 0.0f)
            .help("Smoothing of output values")
            .law([](T& m, float x) {
                // Under 1 % smoothing is off and the output jumps; at 0.01 a full glide takes
                // about 10 ms.
                m.m_smoothing = x >= 0.01f;
                m.m_smoothStep = smoothStep(x, smoothingRate(m.getStreamInfo()));
            })
            .unclamped()
            // The time of a glide over the whole range, none below 1 %.
            .applied([](T& m, float x) {
                // Derived back from the step, so it reads 100 x^2 seconds plus one sample.
                const float rate = smoothingRate(m.getStreamInfo());
                return x >= 0.01f ? 1.0f / (smoothStep(x, rate) * rate) : 0.0f;
            }),
        Param(Convert, "Convert", "Convert", &kConvert, 0.0f)
            .help("Output or modify a different event type")
            .law([](T& m, float x) { m.m_mode = kConvert.toStep(x); })
            .unclamped()
            .appliedThrough(&kConvert),
        Param(Output, "Output", "Output", &kKinds, 0.5f)
            .help("Output event type")
            .law([](T& m, float x) { m.m_outputCode = codeOf(x); })
            .unclamped()
            .appliedThrough(&kKinds),
        Param(X0, "X0", "X0", &kPercent, 0.0f).law(point).unclamped().applied(percent),
        Param(Y0, "Y0", "Y0", &kPercent, 0.0f).law(point).unclamped().applied(percent),
        Param(X1, "X1", "X1", &kPercent, 0.3f).law(point).unclamped().applied(percent),
        Param(Y1, "Y1", "Y1", &kPercent, 0.3f).law(point).unclamped().applied(percent),
        Param(X2, "X2", "X2", &kPercent, 0.7f).law(point).unclamped().applied(percent),
        Param(Y2, "Y2", "Y2", &kPercent, 0.7f).law(point).unclamped().applied(percent),
        Param(X3, "X3", "X3", &kPercent, 1.0f).law(point).unclamped().applied(percent),
        Param(Y3, "Y3", "Y3", &kPercent, 1.0f).law(point).unclamped().applied(percent),
    };
    return kList;
}

MidiTransformer::MidiTransformer(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    applyAll();
}

bool MidiTransformer::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    m_generator.restart();
    // Runs after the base prepare because the smoothing step depends on the stream's sample rate.
    applyAll();
    return true;
}

void MidiTransformer::describeLastEvent(const Display& d)
{
    m_text[0] = 0;
    switch (d.kind) {
    case 0x10:
    case 0x90:
        // A velocity of 0 is shown as a release, as MIDI reads it.
        if (d.data2 > 0)
            std::snprintf(m_text, sizeof m_text, "Note %d, vel = %d", d.data1, d.data2);
        else
            std::snprintf(m_text, sizeof m_text, "Note Off %d", d.data1);
        break;
    case 0x80: std::snprintf(m_text, sizeof m_text, "Note Off %d", d.data1); break;
    case 0x30:
        // A value of 0.5 shows as 0; the ends come to -8191.5 and 8191.5, which the cast cuts to
        // -8191 and 8191.
        std::snprintf(m_text, sizeof m_text, "Pitch Bend = %d", static_cast<int>(d.bendValue * 16383.0f - 8191.5f));
        break;
    // The low seven bits come first: data bytes 0 and 64 make 8192, the centre, shown as 0.
    case 0xE0: std::snprintf(m_text, sizeof m_text, "Pitch Bend = %d", d.data1 + 128 * d.data2 - 8192); break;
    case 0xB0: std::snprintf(m_text, sizeof m_text, "Controller %d = %d", d.data1, d.data2); break;
    case 0xD0: std::snprintf(m_text, sizeof m_text, "Aftertouch = %d", d.data1); break;
    default: break;
    }
}

const void* MidiTransformer::getData(int32_t id, int32_t* length)
{
    if (id == kValuesId || id == kTextId) {
        // Reads the published copy instead of m_display, which the event handling writes.
        m_shown.take();
        const Display& d = m_shown.front();
        if (id == kValuesId) {
            m_values[0] = d.values[0];
            m_values[1] = d.values[1];
            *length = static_cast<int32_t>(sizeof m_values);
            return m_values;
        }
        describeLastEvent(d);
        *length = static_cast<int32_t>(std::strlen(m_text) + 1);
        return m_text;
    }
    return Z6MidiPart::getData(id, length);
}

void MidiTransformer::sendOutput(int32_t code)
{
    const float v = m_current;
    switch (code) {
    case NotePitch:
    case NoteVelocity: {
        // A pitch output gets the fixed velocity 80, a velocity output the fixed key 60. Velocity
        // is spread over 1..127 so that a value of 0 still starts a note: 0 gives 1.5, cut to 1,
        // and 1 gives 127.5, cut to 127.
        Z6NoteEvent e = m_outputCode == NotePitch
                            ? Z6NoteEvent::noteOn(toByte(v), 80)
                            : Z6NoteEvent::noteOn(60, static_cast<uint8_t>(clamp01(v) * 126.0f + 1.5f));
        e.trigger = 1;
        Z6MidiPart::handleMidiEvent(e.bytes(), 0, false);
        break;
    }
    case PitchBend: {
        // Based on the last bend received, so that its other fields carry over; kind is set again
        // because no bend may have arrived yet.
        Z6PitchEvent bend = m_lastBend;
        bend.kind = EventKind::Pitch;
        bend.bend = 2.0f * v - 1.0f;
        Z6MidiPart::handleMidiEvent(reinterpret_cast<const uint8_t*>(&bend), 0, false);
        break;
    }
    case Aftertouch: {
        const uint8_t m[3] = {0xD0, toByte(v), 0};
        Z6MidiPart::handleMidiEvent(m, 0, false);
        break;
    }
    default: {
        const uint8_t m[3] = {0xB0, static_cast<uint8_t>(code & 0x7F), toByte(v)};
        Z6MidiPart::handleMidiEvent(m, 0, false);
        break;
    }
    }
}

void MidiTransformer::rewrite(const uint8_t* bytes, int32_t code, float f, bool fromHost)
{
    const uint8_t kind = bytes[0] & 0xF0;
    float e = m_current;
    if (m_mode == Offset) {
        // For a note f can hold the velocity, so the pitch is read from the key byte.
        if (code == NotePitch && kind == EventKind::NoteOn)
            f = static_cast<float>(bytes[1]) / 127.0f;
        // m_current acts as an offset around 0.5: 0.5 leaves f as it is, and 0.75 raises it by 0.5
        // before clamping.
        e = clamp01(f + 2.0f * m_current - 1.0f);
    }
    m_display.values[1] = e;
    const int32_t h = static_cast<int32_t>(clamp01(e) * 127.0f + 0.5f);
    if (kind == EventKind::NoteOn || kind == EventKind::Pitch) {
        Z6NoteEvent copy;
        // Copies no more bytes than the event type has; for a bend the note object merely serves
        // as a buffer.
        std::memcpy(copy.bytes(), bytes, kind == EventKind::Pitch ? sizeof(Z6PitchEvent) : 32);
        if (code == NotePitch) {
            // The key itself stays as played, so that its release still matches: key 60 with h 64
            // gets a transpose of 4.
            copy.transpose = h - copy.key; // the note sounds at key h
        } else if (code == NoteVelocity) {
            copy.velocity = static_cast<uint8_t>(h < 1 ? 1 : h); // 0 would be a release
        } else if (code == PitchBend) {
            const float bend = 2.0f * e - 1.0f;
            // The buffer holds a Z6PitchEvent here, and its value, -1..+1, is written as a float
            // at byte 4.
            std::memcpy(copy.bytes() + 4, &bend, sizeof bend);
        }
        Z6MidiPart::handleMidiEvent(copy.bytes(), 0, fromHost);
        return;
    }
    uint8_t m[3] = {bytes[0], bytes[1], bytes[2]};
    if (kind == 0xE0) {
        // A MIDI bend carries its value in its two data bytes.
        const int32_t g = static_cast<int32_t>(clamp01(e) * 16383.0f + 0.5f);
        // Splits the 14 bits, low seven first: e = 0.5 gives g = 8192, sent as 0 and 64.
        m[1] = static_cast<uint8_t>(g & 0x7F);
        m[2] = static_cast<uint8_t>(g >> 7);
    } else if (kind == 0xD0) {
        m[1] = static_cast<uint8_t>(h);
    } else {
        m[2] = static_cast<uint8_t>(h);
    }
    Z6MidiPart::handleMidiEvent(m, 0, fromHost);
}

bool MidiTransformer::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    applyPending();
    handleEvent(bytes, offset, fromHost);
    m_shown.back() = m_display;
    m_shown.publish();
    return true;
}

bool MidiTransformer::handleEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    const uint8_t kind = bytes[0] & 0xF0;
    m_display.kind = kind;
    m_display.data1 = bytes[1];
    m_display.data2 = bytes[2];
    float f = 0.0f;
    // Stays -1 for notes: they carry both a pitch and a velocity, so their two flags are set
    // directly instead of by comparing one code.
    int32_t code = -1;
    bool isInput = false, isOutput = false;
    switch (kind) {
    case EventKind::NoteOn: {
        Z6NoteEvent e;
        std::memcpy(e.bytes(), bytes, 32);
        m_display.data1 = e.key + e.transpose;
        // Takes velocity 1..127 onto 0..1, the factor being 1/126. The pitch replaces it below if
        // that is the chosen input.
        f = (static_cast<float>(e.velocity) - 1.0f) * 0.007936508f;
        isInput = isNoteCode(m_inputCode);
        isOutput = isNoteCode(m_outputCode);
        if (isInput && m_inputCode == NotePitch)
            f = static_cast<float>(e.transpose + e.key) / 127.0f;
        break;
    }
    case EventKind::Pitch:
        std::memcpy(&m_lastBend, bytes, sizeof m_lastBend);
        m_display.bendValue = (m_lastBend.bend + 1.0f) * 0.5f;
        f = m_display.bendValue;
        code = PitchBend;
        break;
    case 0xB0:
        f = static_cast<float>(bytes[2]) / 127.0f;
        code = bytes[1];
        break;
    case 0xD0:
        f = static_cast<float>(bytes[1]) / 127.0f;
        code = Aftertouch;
        break;
    case 0xE0: {
        const int32_t g = bytes[1] + 128 * bytes[2] - 8192;
        // 8064 is the bend with its high byte at 127 and its low byte at 0, so a sender that
        // leaves the low byte at 0 still reaches 1. The factor brings 8064 to about 0.5 above the
        // centre; the lower half starts from 0 at -8192.
        f = g > 8064 ? 1.0f
                     : (g > 0 ? static_cast<float>(g) * 0.000062004f + 0.5f : static_cast<float>(g) / 16384.0f + 0.5f);
        code = PitchBend;
        break;
    }
    // Kinds not listed, 0x80 note-offs among them, pass on unchanged.
    default: Z6MidiPart::handleMidiEvent(bytes, offset, fromHost); return true;
    }
    if (code >= 0) {
        isInput = code == m_inputCode;
        isOutput = code == m_outputCode;
    }
    // A bend arrives as a raw float, and a NaN would slip through the range tests below.
    if (!std::isfinite(f))
        f = 0.0f;

    if (isInput) {
        m_display.values[0] = f;
        if (f < m_x[0] || f > m_x[3])
            return true; // outside the curve: dropped
        // Picks the segment by its left point. On the default curve f = 0.5 falls in segment 1,
        // where t = 0.2 / 0.4 = 0.5 and out = 0.5.
        const int32_t a = f >= m_x[2] ? 2 : (f >= m_x[1] ? 1 : 0);
        const float width = m_x[a + 1] - m_x[a];
        // Two points at the same x make a segment without width; its left y is used instead of
        // dividing by zero.
        const float t = width != 0.0f ? (f - m_x[a]) / width : 0.0f;
        float out = m_y[a] + (m_y[a + 1] - m_y[a]) * t;
        // The factor is 2 / 32767, so a raw 0..32767 becomes -1..+1 before it is scaled by the
        // depth.
        out += (static_cast<float>(m_generator.next()) * 0.00006103702f - 1.0f) * m_random;
        m_target = clamp01(out);
        // With smoothing only the target moves here, so an event sent below still carries the
        // value reached so far, and process goes on from there.
        if (!m_smoothing)
            m_current = m_target;
        switch (m_mode) {
        case On: sendOutput(m_outputCode); return true;
        case Off: rewrite(bytes, m_inputCode, f, fromHost); return true;
        // Replace and Offset use the input as a control: it passes on unchanged unless it is of
        // the output kind itself.
        default:
            if (isOutput)
                rewrite(bytes, m_outputCode, f, fromHost);
            else
                Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
            return true;
        }
    }
    // Events of the output kind take on the value last derived from the input, or are shifted by
    // it in Offset mode.
    if (isOutput && (m_mode == Replace || m_mode == Offset)) {
        rewrite(bytes, m_outputCode, f, fromHost);
        return true;
    }
    Z6MidiPart::handleMidiEvent(bytes, offset, fromHost);
    return true;
}

void MidiTransformer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    Z6MidiPart::process(inputs, outputs, frames, flags, offset);
    if (!m_smoothing || m_current == m_target)
        return;
    // One step per block: at x = 0.1 and 44100 Hz, 441 frames move the value by about 0.01.
    // Landing exactly on m_target lets the test above end the glide.
    const float most = static_cast<float>(frames) * m_smoothStep;
    const float d = m_target - m_current;
    m_current = std::fabs(d) <= most ? m_target : m_current + (d > 0.0f ? most : -most);
    // In Replace and Offset mode the glide only moves m_current, ready for the next event to be
    // rewritten. Notes are left out because each block of a glide would start another one.
    const int32_t code = m_mode == Off ? m_inputCode : (m_mode == On ? m_outputCode : -1);
    if (code >= 0 && !isNoteCode(code))
        sendOutput(code);
}

} // namespace Vesk::Z6
