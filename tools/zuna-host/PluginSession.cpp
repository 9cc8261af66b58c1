/*
 * Hosts one VST 3 plug-in from its factory and drives it offline: a MIDI sequence and optional
 * audio go in block by block, and stereo blocks come out through a sink. A session runs from
 * start() to stop(), and rendering and state transfer work on the objects start() has set up. A
 * failure that goes through fail() ends the session, so start() must succeed again before further
 * use. Rendering cuts blocks wherever MIDI order on one sample would otherwise be lost, and moves
 * the run loop's clock along with the rendered audio. State is kept as one byte block with a small
 * header, followed by the processor's part and the controller's.
 */
#include "tools/zuna-host/PluginSession.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zunahost {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr char kStateMagic[4] = {'Z', 'H', 'S', 'T'};
constexpr int32 kStateVersion = 1;
// Magic (4 bytes), version (4), processor size (8) and controller size (8) make 24; the
// processor's bytes start right after.
constexpr std::size_t kStateHeader = 24;

// Stores the lowest byte first whatever the machine's byte order: 300 (0x012C) becomes 2C 01 and
// six zero bytes. The caller must have sized data to at least at + 8.
void put64(std::vector<char>& data, std::size_t at, int64 value)
{
    for (int i = 0; i < 8; ++i)
        data[at + static_cast<std::size_t>(i)] = static_cast<char>((static_cast<uint64>(value) >> (8 * i)) & 0xFF);
}

int64 get64(const std::vector<char>& data, std::size_t at)
{
    // Goes from the highest byte down, so each shift makes room for the next lower one. The
    // unsigned char cast keeps a byte of 0x80 or more from being sign-extended over the bits
    // already read.
    uint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
    return static_cast<int64>(value);
}

} // namespace

// Keeps the message, tears the session down and answers false, so a caller can return the result
// directly. The message outlives the teardown, as stop() does not touch it.
bool PluginSession::fail(std::string message)
{
    m_error = std::move(message);
    stop();
    return false;
}

// Each stage sets its flag or pointer only once it has succeeded, so that fail() can undo exactly
// what was reached. A session already running is stopped first. Without a caller's run loop the
// session makes its own, so m_runLoop is set for render() either way.
bool PluginSession::start(IPluginFactory* factory, double sampleRate, int blockSize, RunLoop* runLoop)
{
    stop();
    m_initialiseRefused = false;
    m_sampleRate = sampleRate;
    m_blockSize = blockSize;
    m_host = IPtr<HostApplication>::adopt(new HostApplication());
    m_runLoop = runLoop ? IPtr<RunLoop>(runLoop) : IPtr<RunLoop>::adopt(new RunLoop());
    m_host->setRunLoop(m_runLoop.get());
    if (auto factory3 = queryInterfaceOf<IPluginFactory3>(factory))
        factory3->setHostContext(m_host.get());

    // The first audio module class, as hosts list them.
    PClassInfo info{};
    int32 index = 0;
    for (; index < factory->countClasses(); ++index)
        if (factory->getClassInfo(index, &info) == kResultOk && std::strcmp(info.category, "Audio Module Class") == 0)
            break;
    // The loop runs to the count only when no class matched; otherwise index and info stay on the
    // match.
    if (index == factory->countClasses())
        return fail("the module has no audio module class");

    void* object = nullptr;
    if (factory->createInstance(info.cid, IComponent::iid.data(), &object) != kResultOk || !object)
        return fail("the factory made no processor");
    m_component = IPtr<IComponent>::adopt(static_cast<IComponent*>(object));
    if (m_component->initialize(m_host.get()) != kResultOk) {
        // Set apart from the message so that this refusal can be told from other failures.
        // m_componentInitialised is still false here, so stop() releases the component without
        // terminating it.
        m_initialiseRefused = true;
        return fail("the processor refused to initialise (is a plug-in instance registered?)");
    }
    m_componentInitialised = true;
    m_processor = queryInterfaceOf<IAudioProcessor>(m_component.get());
    if (!m_processor)
        return fail("the processor answers no IAudioProcessor");

    // A separate controller unless the component is its own.
    m_controller = queryInterfaceOf<IEditController>(m_component.get());
    if (!m_controller) {
        TUID cid;
        if (m_component->getControllerClassId(cid) == kResultOk
            && factory->createInstance(cid, IEditController::iid.data(), &object) == kResultOk && object)
            m_controller = IPtr<IEditController>::adopt(static_cast<IEditController*>(object));
    }
    // A missing controller is no error: the session then runs without one, and render() and the
    // state methods skip its part.
    if (m_controller) {
        if (m_controller->initialize(m_host.get()) != kResultOk)
            return fail("the controller refused to initialise");
        m_controllerInitialised = true;
        m_handler = IPtr<ComponentHandler>::adopt(new ComponentHandler());
        if (m_controller->setComponentHandler(m_handler.get()) != kResultOk)
            return fail("the controller refused the component handler");
        // Hosts connect the two sides through proxies of their own.
        m_connection = connectPair(m_component.get(), m_controller.get());
    }

    if (m_processor->canProcessSampleSize(kSample32) != kResultTrue)
        return fail("the processor cannot take 32-bit samples");
    // Set-up and bus activation come before setActive, since VST 3 wants both done while the
    // component is inactive.
    ProcessSetup setup{kRealtime, kSample32, blockSize, sampleRate};
    if (m_processor->setupProcessing(setup) != kResultOk)
        return fail("the processor refused the processing set-up");
    for (MediaType type : {kAudio, kEvent})
        for (BusDirection dir : {kInput, kOutput})
            for (int32 b = 0; b < m_component->getBusCount(type, dir); ++b)
                m_component->activateBus(type, dir, b, 1);
    // Activation comes before processing starts; stop() undoes the two in the opposite order.
    // m_processing is what render() checks before it does anything.
    m_component->setActive(1);
    m_processor->setProcessing(1);
    m_processing = true;
    return true;
}

// Copes with a session at any stage, including one never started: the flags and null checks skip
// what was not reached, and a second call finds nothing left to do.
void PluginSession::stop()
{
    if (m_processing) {
        m_processor->setProcessing(0);
        m_component->setActive(0);
        m_processing = false;
    }
    // The two sides are disconnected while both still exist, before either is terminated. The
    // handler, run loop and host go last, as the plug-in was given them and may use them until it
    // is released.
    disconnectPair(m_connection);
    if (m_controller && m_controllerInitialised)
        m_controller->terminate();
    m_controllerInitialised = false;
    m_controller = nullptr;
    m_processor = nullptr;
    if (m_component && m_componentInitialised)
        m_component->terminate();
    m_componentInitialised = false;
    m_component = nullptr;
    m_handler = nullptr;
    m_runLoop = nullptr;
    m_host = nullptr;
}

// The longer of the sequence and the audio, each with the tail added. At 48000 Hz with a 1 s tail,
// a 2 s sequence needs 144000 frames and 120000 frames of audio need 168000, so the answer is
// 168000.
int64_t PluginSession::framesFor(const MidiSequence& sequence, double tailSeconds, int64_t audioFrames) const
{
    const double frames = std::max(std::ceil((sequence.lengthSeconds() + tailSeconds) * m_sampleRate),
                                   static_cast<double>(audioFrames) + std::ceil(tailSeconds * m_sampleRate));
    // Written as a negation so that NaN also ends up as 0 frames.
    if (!(frames > 0.0))
        return 0;
    // Converting a double beyond the int64 range is undefined, so values are capped from 9.0e18, a
    // little below the limit of about 9.22e18.
    return frames >= 9.0e18 ? INT64_MAX : static_cast<int64_t>(frames);
}

// Needs a started session and messages in time order. The sink gets two channel pointers that hold
// only until it returns, as the buffers are refilled for the next block. A sink answering false
// ends the render but leaves the session running, while a failed process call stops it.
bool PluginSession::render(const MidiSequence& sequence, double tailSeconds, const BlockSink& sink,
                           const std::vector<std::vector<float>>* audio)
{
    if (!m_processing)
        return false;
    IPtr<IMidiMapping> mapping = queryInterfaceOf<IMidiMapping>(m_controller.get());
    // Program changes select a program through the controller's program-change parameter,
    // as hosts map them: program p of steps + 1 is the value p / steps.
    ParamID programId = 0;
    // Stays 0 when no program-change parameter is found; program changes are then dropped below,
    // which also avoids a division by zero.
    int32 programSteps = 0;
    for (int32 i = 0; m_controller && i < m_controller->getParameterCount(); ++i) {
        ParameterInfo info{};
        if (m_controller->getParameterInfo(i, info) == kResultOk && (info.flags & ParameterInfo::kIsProgramChange)) {
            programId = info.id;
            programSteps = info.stepCount;
            break;
        }
    }
    // Mono audio feeds both channels; without audio both pointers are null and the input stays
    // silent.
    const std::vector<float>* left = audio && !audio->empty() ? &(*audio)[0] : nullptr;
    const std::vector<float>* right = audio && audio->size() > 1 ? &(*audio)[1] : left;
    const int64 total = framesFor(sequence, tailSeconds, left ? static_cast<int64>(left->size()) : 0);

    std::vector<float> out[2];
    std::vector<float> silence(static_cast<std::size_t>(m_blockSize), 0.0f);
    std::vector<float> inScratch[2];
    auto events = IPtr<EventList>::adopt(new EventList());
    auto outEvents = IPtr<EventList>::adopt(new EventList());
    auto changes = IPtr<ParameterChanges>::adopt(new ParameterChanges());
    std::size_t next = 0;
    // Bar length in quarter notes: 6/8 gives 4 / 8 * 6 = 3.
    const double barLength = 4.0 / sequence.denominator * sequence.numerator;

    const auto frameOf = [this](const MidiMessage& m) {
        return static_cast<int64>(std::floor(m.seconds * m_sampleRate));
    };
    // The plug-in takes a block's events (notes, system exclusive) before its parameter
    // changes (controllers, pressure, bend) at the same sample. Where the file puts a
    // controller before an event on one sample (all notes off, then the next chord), the
    // block ends before that sample, and the controllers go first in a call of no samples.
    const auto isEvent = [](const MidiMessage& m) { return m.isSysEx() || (m.bytes[0] & 0xE0) == 0x80; };
    // Polyphonic pressure (0xA0) is neither event nor change; it never splits a block and is
    // dropped in the loop below.
    const auto isChange = [](const MidiMessage& m) {
        const int status = m.bytes[0] & 0xF0;
        return !m.isSysEx() && (status == 0xB0 || status == 0xC0 || status == 0xD0 || status == 0xE0);
    };
    // Looks only at messages on the given frame, from index from onwards. Controller then note
    // answers true; note then controller answers false, as the plug-in's own order already suits
    // it.
    const auto changeBeforeEvent = [&](std::size_t from, int64 frame) {
        bool change = false;
        for (std::size_t i = from; i < sequence.messages.size() && frameOf(sequence.messages[i]) == frame; ++i) {
            change = change || isChange(sequence.messages[i]);
            if (change && isEvent(sequence.messages[i]))
                return true;
        }
        return false;
    };

    // With blocks of 512, take a controller then a note, both on frame 1000. The block at 512 is
    // cut to 488 samples. At 1000 the controller goes out in a call of 0 samples, and the next
    // pass, still at 1000, sends the note at offset 0. A call of 0 samples has always consumed at
    // least the change that caused it, so the loop cannot hang.
    for (int64 pos = 0; pos < total;) {
        auto n = static_cast<int32>(std::min<int64>(m_blockSize, total - pos));
        events->events.clear();
        outEvents->events.clear();
        changes->clear();
        bool changeAtStart = false; // a parameter change at offset 0 of this call
        while (next < sequence.messages.size()) {
            const MidiMessage& m = sequence.messages[next];
            const int64 at = frameOf(m);
            // The message belongs to a later block; next stays on it.
            if (at >= pos + n)
                break;
            if (at > pos && changeBeforeEvent(next, at)) {
                n = static_cast<int32>(at - pos);
                break;
            }
            if (at <= pos) {
                if (changeAtStart && isEvent(m)) {
                    n = 0;
                    break;
                }
                changeAtStart = changeAtStart || isChange(m);
            }
            // Advanced only after the breaks above, so a message that cuts the block is met again
            // in the next pass.
            ++next;
            const auto offset = static_cast<int32>(std::max<int64>(0, at - pos));
            if (m.isSysEx()) {
                // A data event points into the sequence, which outlives the block.
                Event e{};
                e.sampleOffset = offset;
                e.type = Event::kDataEvent;
                e.data.type = DataEvent::kMidiSysEx;
                e.data.size = static_cast<uint32>(m.sysex.size());
                e.data.bytes = m.sysex.data();
                events->events.push_back(e);
                continue;
            }
            const uint8_t status = m.bytes[0] & 0xF0;
            const auto channel = static_cast<int16>(m.bytes[0] & 0x0F);
            if (status == 0x90 || status == 0x80) {
                // A note-on with velocity 0 is a note-off by MIDI convention.
                const bool on = status == 0x90 && m.bytes[2] > 0;
                events->events.push_back(noteEvent(on, offset, channel, m.bytes[1], m.bytes[2] / 127.0f));
                continue;
            }
            // Remains -1 for messages with no controller number, which the check before the
            // mapping call then drops.
            CtrlNumber controller = -1;
            double value = 0.0;
            if (status == 0xB0) {
                controller = m.bytes[1];
                value = m.bytes[2] / 127.0;
            } else if (status == 0xD0) {
                controller = kAfterTouch;
                value = m.bytes[1] / 127.0;
            } else if (status == 0xE0) {
                controller = kPitchBend;
                // Two 7-bit halves, low one first: the centre, 0 and 64, gives 8192 / 16383, just
                // over 0.5, and 127 and 127 give exactly 1.
                value = (m.bytes[1] | (m.bytes[2] << 7)) / 16383.0;
            } else if (status == 0xC0 && programSteps > 0) {
                // With 9 steps, program 3 gives 0.333, while program 12 is held at 1.0, the last
                // program.
                changes->add(programId, offset, std::min(1.0, m.bytes[1] / static_cast<double>(programSteps)));
                continue;
            }
            ParamID id = 0;
            if (controller >= 0 && mapping
                && mapping->getMidiControllerAssignment(0, channel, controller, id) == kResultOk)
                changes->add(id, offset, value);
        }

        for (int c = 0; c < 2; ++c) {
            // A call of no samples still hands over channels.
            out[c].assign(static_cast<std::size_t>(std::max<int32>(n, 1)), 0.0f);
            inScratch[c].assign(static_cast<std::size_t>(std::max<int32>(n, 1)), 0.0f);
            // Past the end of the audio the buffer keeps its zeros, so the tail is rendered over
            // silence.
            const std::vector<float>* in = c == 0 ? left : right;
            for (int32 i = 0; in && i < n && static_cast<std::size_t>(pos + i) < in->size(); ++i)
                inScratch[c][static_cast<std::size_t>(i)] = (*in)[static_cast<std::size_t>(pos + i)];
        }
        float* outPtr[2] = {out[0].data(), out[1].data()};
        float* inPtr[2] = {inScratch[0].data(), inScratch[1].data()};
        AudioBusBuffers inputs{};
        inputs.numChannels = 2;
        inputs.channelBuffers32 = inPtr;
        AudioBusBuffers outputs{};
        outputs.numChannels = 2;
        outputs.channelBuffers32 = outPtr;

        ProcessContext context{};
        const double seconds = static_cast<double>(pos) / m_sampleRate;
        context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid
                        | ProcessContext::kProjectTimeMusicValid | ProcessContext::kBarPositionValid;
        context.sampleRate = m_sampleRate;
        context.projectTimeSamples = pos;
        context.continousTimeSamples = pos;
        // The tempo and position the file's tempo map gives at the block's start.
        context.projectTimeMusic = sequence.quartersAt(seconds);
        // Start of the current bar in quarters: at 7.5 with bars of 3, floor(2.5) * 3 = 6.
        context.barPositionMusic = std::floor(context.projectTimeMusic / barLength) * barLength;
        context.tempo = sequence.tempoAt(seconds);
        context.timeSigNumerator = sequence.numerator;
        context.timeSigDenominator = sequence.denominator;

        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = n;
        // A plug-in without an audio input bus, as many instruments are, gets no input buffers at
        // all.
        data.numInputs = m_component->getBusCount(kAudio, kInput) > 0 ? 1 : 0;
        data.inputs = data.numInputs ? &inputs : nullptr;
        data.numOutputs = 1;
        data.outputs = &outputs;
        data.inputParameterChanges = changes.get();
        data.inputEvents = events.get();
        data.outputEvents = outEvents.get();
        data.processContext = &context;
        if (m_processor->process(data) != kResultOk)
            return fail("process failed");
        // Nothing was rendered, so the sink is not called and pos stays; the held-back event
        // follows on the same frame.
        if (n == 0)
            continue;
        const float* block[2] = {out[0].data(), out[1].data()};
        if (!sink(block, n))
            return false;
        // Moved on first, so the timers run up to the end of the block just delivered.
        pos += n;
        // The UI thread's timers, as time passes.
        m_runLoop->advanceTo(static_cast<double>(pos) * 1000.0 / m_sampleRate);
    }
    return true;
}

// out is written only on success. A side that refuses to give its state ends the session through
// fail().
bool PluginSession::saveState(std::vector<char>& out)
{
    if (!m_component)
        return false;
    auto stream = IPtr<MemoryStream>::adopt(new MemoryStream());
    // The header is reserved as zeros first, because the two sizes are known only once both sides
    // have written.
    stream->data.assign(kStateHeader, 0);
    std::memcpy(stream->data.data(), kStateMagic, 4);
    std::memcpy(stream->data.data() + 4, &kStateVersion, 4);
    stream->position = static_cast<int64>(kStateHeader);
    if (m_component->getState(stream.get()) != kResultOk)
        return fail("the processor gave no state");
    const int64 processorSize = stream->position - static_cast<int64>(kStateHeader);
    if (m_controller && m_controller->getState(stream.get()) != kResultOk)
        return fail("the controller gave no state");
    // If the processor wrote 100 bytes and the controller 40, the position is 164, and 164 - 24 -
    // 100 = 40. Without a controller this comes to 0.
    const int64 controllerSize = stream->position - static_cast<int64>(kStateHeader) - processorSize;
    put64(stream->data, 8, processorSize);
    put64(stream->data, 16, controllerSize);
    out = stream->data;
    return true;
}

// Expects the layout saveState() writes. A refusal at any point stops the session, so a failed
// load leaves nothing to render with.
bool PluginSession::loadState(const std::vector<char>& in)
{
    if (!m_component || in.size() < kStateHeader || std::memcmp(in.data(), kStateMagic, 4) != 0)
        return fail("not a zuna-host state file");
    const int64 processorSize = get64(in, 8);
    const int64 controllerSize = get64(in, 16);
    // Negative sizes are ruled out first; two non-negative int64 values then cannot overflow as a
    // uint64 sum. The subtraction cannot wrap, since in is known to hold a full header.
    if (processorSize < 0 || controllerSize < 0
        || static_cast<uint64>(processorSize) + static_cast<uint64>(controllerSize) > in.size() - kStateHeader)
        return fail("the state file is damaged");

    // The processor reads from the middle of the stream, in small pieces.
    auto stream = IPtr<MemoryStream>::adopt(new MemoryStream(in));
    stream->position = static_cast<int64>(kStateHeader);
    stream->maxRead = 1000;
    if (m_component->setState(stream.get()) != kResultOk)
        return fail("the processor refused the state");
    if (m_controller) {
        // The controller first sees the processor's state, to bring its parameters in line, and
        // then its own. The position is set anew each time, because how far the previous reader
        // got is not known.
        stream->position = static_cast<int64>(kStateHeader);
        m_controller->setComponentState(stream.get());
        stream->position = static_cast<int64>(kStateHeader) + processorSize;
        if (controllerSize > 0 && m_controller->setState(stream.get()) != kResultOk)
            return fail("the controller refused the state");
    }
    return true;
}

} // namespace zunahost
