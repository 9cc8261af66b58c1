/*
 * Drives a single module through a real instance by placing it between a part that injects samples
 * and a part that captures what comes out. The constructor sets up the stream information, the
 * instance and the patch in that order, then plays silence and resets its counters. Transport
 * setters and midi() queue their messages, and block() delivers them, lends both end parts
 * pointers to the caller's data and runs the instance. Afterwards the frame count and, while
 * playing, the song position move on, so event frames continue across calls.
 */
#include "EngineModuleRig.h"

#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/modules/ProcessFlags.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace enginetest {

using namespace Vesk::Z6;

// Feeds the rig's input into the buffers.
class RigSource : public vqDSP {
public:
    using vqDSP::vqDSP;
    void feed(const float* l, const float* r) { m_left = l, m_right = r; }
    void process(float**, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        // Without input the buffers are left untouched and only the flag reports silence.
        if (!m_left || !outputs) {
            *flags |= ProcessFlag::InputSilent;
            return;
        }
        std::memcpy(outputs[0] + offset, m_left, sizeof(float) * static_cast<size_t>(frames));
        std::memcpy(outputs[1] + offset, m_right, sizeof(float) * static_cast<size_t>(frames));
        // Moving the pointers on lets several calls share one feed: pieces of 256 and 185 frames
        // read from 0 and then from 256.
        m_left += frames;
        m_right += frames;
        *flags &= ~(ProcessFlag::InputSilent | ProcessFlag::OutputSilent | ProcessFlag::ClearOutputs);
    }

private:
    const float* m_left = nullptr;
    const float* m_right = nullptr;
};

// Records what the module left in the buffers, the flags and the MIDI that reaches it.
class RigRecorder : public vqDSP {
public:
    using vqDSP::vqDSP;
    void process(float**, float** outputs, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        // The target is set only while block() runs; outside it no audio is stored, though MIDI
        // events still are.
        if (!target)
            return;
        target->left.insert(target->left.end(), outputs[0] + offset, outputs[0] + offset + frames);
        target->right.insert(target->right.end(), outputs[1] + offset, outputs[1] + offset + frames);
        lastFlags = *flags;
    }
    bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool) override
    {
        if (!bytes)
            return false;
        // As long as each kind is: MIDI 3 bytes, the patch's pitch and per-key tune
        // events 12, notes 32, extended notes 48.
        const uint8_t kind = bytes[0] & 0xF0;
        // The length comes from the first byte alone. A new event kind shorter than 32 bytes needs
        // its own branch, or the copy below reads past its end.
        const size_t n = bytes[0] >= 0x80                                                ? 3
                         : kind == EventKind::Pitch || kind == EventKind::KeyPitchOffset ? 12
                         : kind == EventKind::ExtendedNoteOn                             ? 48
                                                                                         : 32;
        // The bytes are copied, so a record stays valid after the sender's buffer is gone.
        events.push_back({blockStart + offset, std::vector<uint8_t>(bytes, bytes + n)});
        return true;
    }
    EngineModuleRig::Output* target = nullptr;
    uint32_t lastFlags = 0;
    int64_t blockStart = 0;
    std::vector<RecordedEvent> events;
};

namespace {

template <class T>
vqDSP* make(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* info)
{
    return new T(parent, info);
}

} // namespace

void registerRigParts()
{
    registerModuleType("RigSource", make<RigSource>, PartCategory::Instrument);
    registerModuleType("RigRecorder", make<RigRecorder>, PartCategory::Instrument);
}

EngineModuleRig::EngineModuleRig(const std::string& typeName, const RigSettings& settings)
{
    registerRigParts();
    m_info.setSampleRate(settings.sampleRate);
    m_info.setMaxBlockSize(settings.maxBlock);
    m_info.setInputCount(2);
    // Two auxiliary pairs give 2 + 2 * 2 = 6 outputs; a negative count is treated as none.
    m_info.setOutputCount(2 + 2 * std::max(settings.auxPairs, 0));
    m_info.setTempo(settings.tempo);
    m_info.setBarLength(settings.barLength);
    m_info.setPlaying(settings.playing);
    // The instance receives the address of m_info, so the settings are filled in first. m_info is
    // declared before m_instance and is therefore destroyed after it.
    m_instance = std::make_unique<Z6Instance>(nullptr, &m_info);
    m_instance->prepare(&m_info);
    for (int32_t pair = 0; pair < settings.auxPairs; ++pair) {
        // The first value is the index of the pair's left output: 2 for pair 0, 4 for pair 1.
        const int32_t mapping[2] = {2 + 2 * pair, 1};
        m_instance->setData(InstanceTag::AuxOutput, mapping, sizeof mapping);
    }

    // The registry outlives a single rig, so a known type serves as the sign that the library was
    // already registered.
    if (!findModuleType("Z6Part"))
        registerModuleLibrary();
    // Returning here leaves m_module null, which makes ok() false and every run empty.
    const ModuleTypeEntry* entry = findModuleType(typeName.c_str());
    if (!entry || !entry->factory)
        return;
    m_category = entry->category;
    const bool processor = m_category == PartCategory::MidiProcessor || m_category == PartCategory::MidiGroup;
    const std::string text = "<Z6Patch Version=\"1.0\">"
                             "<Z6Part Type=\"RigSource\" id=\"source\" Name=\"source\"/>"
                             "<Z6Part Type=\""
                             + typeName + "\" id=\"module\" Name=\"module\"" + (processor ? " Children=\"1\"" : "")
                             + "/>"
                               "<Z6Part Type=\"RigRecorder\" id=\"recorder\" Name=\"recorder\"/>"
                               "</Z6Patch>";
    m_patch = m_instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
    if (!m_patch)
        return;
    m_instance->setPatch(0, m_patch);
    // The indices follow the order of the parts in the text above, so the two must change
    // together.
    m_source = dynamic_cast<RigSource*>(m_patch->getPartModule(0));
    m_module = m_patch->getPartModule(1);
    m_recorder = dynamic_cast<RigRecorder*>(m_patch->getPartModule(2));
    // Clearing m_module also keeps run() from reaching block(), which uses both end parts without
    // a null check.
    if (!m_source || !m_recorder) {
        m_module = nullptr;
        return;
    }
    // The patch fades a new part in: let that pass in silence, then start at position 0.
    processSilence(static_cast<int32_t>(0.1f * settings.sampleRate), 256);
    // The warm-up counted frames and, with playing set, moved the position. Writing m_info
    // directly instead of calling setPosition() queues no jump for the first measured block.
    m_frames = 0;
    m_info.setPosition(0.0);
    m_info.setBarStart(0.0);
    m_recorder->events.clear();
}

EngineModuleRig::~EngineModuleRig() = default;

int32_t EngineModuleRig::parameterIndex(const char* name) const
{
    // The -1 for an absent module lets set() and get() work on an unusable rig without touching
    // it.
    return m_module ? m_module->findParameterIndex(name, 0) : -1;
}

bool EngineModuleRig::set(const char* name, float normalised)
{
    const int32_t i = parameterIndex(name);
    if (i < 0)
        return false;
    m_module->setParameter(i, normalised);
    return true;
}

float EngineModuleRig::get(const char* name) const
{
    const int32_t i = parameterIndex(name);
    // An unknown name gives 0, the same as a parameter at zero; parameterIndex() tells them apart.
    return i < 0 ? 0.0f : m_module->getParameter(i);
}

void EngineModuleRig::setTempo(double bpm)
{
    m_info.setTempo(bpm);
    // Flags are combined with OR, so several changes before one block arrive in a single call.
    m_pendingTransport |= veskPlugin::TransportFlag::TempoChanged;
}

void EngineModuleRig::setBarLength(double quarterNotes)
{
    m_info.setBarLength(quarterNotes);
    m_pendingTransport |= veskPlugin::TransportFlag::BarLengthChanged;
}

void EngineModuleRig::setPlaying(bool playing)
{
    // Repeating the current state must not report a start or stop.
    if (playing == m_info.isPlaying())
        return;
    m_info.setPlaying(playing);
    m_pendingTransport |= playing ? veskPlugin::TransportFlag::Started : veskPlugin::TransportFlag::Stopped;
}

void EngineModuleRig::setPosition(double quarterNotes)
{
    // The distance is taken before the old position is overwritten: from 3.5 to 8 it is 4.5.
    m_pendingJump = quarterNotes - m_info.getPosition();
    m_info.setPosition(quarterNotes);
    if (m_info.isPlaying())
        m_pendingTransport |= veskPlugin::TransportFlag::PositionJumped;
}

void EngineModuleRig::midi(uint8_t status, uint8_t data1, uint8_t data2)
{
    m_pendingMidi.push_back({status, data1, data2});
}

const std::vector<RecordedEvent>& EngineModuleRig::events() const
{
    // Gives the returned reference something lasting to point at when there is no recorder.
    static const std::vector<RecordedEvent> none;
    return m_recorder ? m_recorder->events : none;
}

void EngineModuleRig::clearEvents()
{
    if (m_recorder)
        m_recorder->events.clear();
}

EngineModuleRig::Output EngineModuleRig::process(const std::vector<float>& left, const std::vector<float>& right,
                                                 int32_t block)
{
    // The shorter channel sets the length, so neither read runs past its end.
    return run(&left, &right, static_cast<int32_t>(std::min(left.size(), right.size())), block);
}

EngineModuleRig::Output EngineModuleRig::processSilence(int32_t frames, int32_t block)
{
    return run(nullptr, nullptr, frames, block);
}

EngineModuleRig::Output EngineModuleRig::run(const std::vector<float>* left, const std::vector<float>* right,
                                             int32_t frames, int32_t blockLength)
{
    Output out;
    // A block length below 1 would keep the loop from ever advancing.
    if (!m_module || blockLength < 1)
        return out;
    for (int32_t done = 0; done < frames; done += blockLength) {
        // The last block takes the remainder: 1000 frames in blocks of 441 run as 441, 441 and
        // 118, giving three entries in the output's flags.
        const int32_t n = std::min(blockLength, frames - done);
        block(left ? left->data() + done : nullptr, right ? right->data() + done : nullptr, n, out);
    }
    return out;
}

void EngineModuleRig::block(const float* left, const float* right, int32_t frames, Output& out)
{
    // Transport goes first, then MIDI, then audio, so notes queued for this block meet the new
    // tempo or position.
    if (m_pendingTransport) {
        m_instance->transportChanged(m_pendingTransport, m_pendingJump);
        m_pendingTransport = 0;
        m_pendingJump = 0.0;
    }
    for (const auto& message : m_pendingMidi)
        m_instance->midiEvent(message.data(), 0, true);
    m_pendingMidi.clear();

    // Null pointers from processSilence() make the source raise its silent flag.
    m_source->feed(left, right);
    m_recorder->target = &out;
    m_recorder->blockStart = m_frames;
    const auto hostCount = static_cast<size_t>(m_info.getOutputCount());
    // The host input is silence shared by both channels; test audio enters through the source part
    // instead.
    std::vector<float> hostIn(static_cast<size_t>(frames), 0.0f);
    std::vector<std::vector<float>> host(hostCount, std::vector<float>(static_cast<size_t>(frames)));
    float* ins[2] = {hostIn.data(), hostIn.data()};
    std::vector<float*> outs;
    for (auto& channel : host)
        outs.push_back(channel.data());
    uint32_t flags = 0;
    m_instance->process(ins, outs.data(), frames, &flags, 0);
    out.flags.push_back(m_recorder->lastFlags);
    // The first block creates the channels; later blocks find the size unchanged and append to
    // them.
    out.host.resize(hostCount);
    for (size_t c = 0; c < hostCount; ++c)
        out.host[c].insert(out.host[c].end(), host[c].begin(), host[c].end());
    // Both parts drop their borrowed pointers here, since the output and the input vectors belong
    // to the caller.
    m_recorder->target = nullptr;
    m_source->feed(nullptr, nullptr);

    m_frames += frames;
    if (m_info.isPlaying()) {
        // Frames to quarter notes: 480 frames at 120 bpm and 48000 Hz add 480 * 120 / 60 / 48000 =
        // 0.02. The tempo is read per block, so a change affects only later steps.
        const double qn = frames * m_info.getTempo() / 60.0 / m_info.getSampleRate();
        const double position = m_info.getPosition() + qn;
        m_info.setPosition(position);
    }
}

} // namespace enginetest
