#include "frame/vst3/VstTestInstance.h"

#include "frame/plugin/ClassRegistry.h"
#include "framework/StreamInfo.h"
#include "framework/FourCC.h"
#include "framework/ParameterType.h"
#include "platform/Denormals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vsttest {

namespace {

// One parameter of every value-type kind the host sees through the controller.
const vqParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeInt kSteps("%d", "", 0, 4, 1);
const vqParameterTypedB kLevel("%.1f", "dB", -60.0f, 6.0f, "-Inf");
const vqParameterTypeExp kCutoff(nullptr, "Hz", 20.0f, 20000.0f);
const vqParameterTypeNote kKey("%s%d", "", 0, 127, 12);
const vqParameterTypeOnOff kSwitch;
const vqParameterTypeString kSpeed("Slow|Fast|Stop");
const vqParameterTypePan kPan("LCR", "", 200.0f);
const vqParameterTypeSec kAttack(nullptr, "s", 0.001f, 10.0f);
const vqParameterTypeFloat kDrive("%.2f", "", 0.0f, 1.0f);

// The first field of each row repeats its position, so inserting or moving a row means
// renumbering. Index 5 is also the one isParameterAutomatable can refuse. In row 6, 60/127 is key
// 60 placed on the 0 to 127 range of kKey.
const vqParameterInfo kTable[RecordingDsp::kTotalCount] = {
    {0, "Volume", 0, 0.5f, "Volume", &kPercent, nullptr, 0, "Vol"},
    {1, "Mode", 0, 0.0f, "Mode", &kSteps, nullptr, 0, nullptr},
    {2, "Raw", 0, 0.0f, "Raw", nullptr, nullptr, 0, nullptr},
    {3, "Fixed", 0, 0.25f, "Fixed Setting", &kPercent, nullptr, vqParameterInfo::NotAutomatable, nullptr},
    {4, "Level", 0, 0.75f, "Output Level", &kLevel, nullptr, 0, "Lvl"},
    {5, "Cutoff", 0, 0.5f, "Cutoff", &kCutoff, nullptr, 0, nullptr},
    {6, "Key", 0, 60.0f / 127.0f, "Split Key", &kKey, nullptr, 0, nullptr},
    {7, "Switch", 0, 0.0f, "Switch", &kSwitch, nullptr, 0, nullptr},
    {8, "Speed", 0, 0.0f, "Rotor Speed", &kSpeed, nullptr, 0, "Speed"},
    {9, "Pan", 0, 0.5f, "Pan", &kPan, nullptr, 0, nullptr},
    {10, "Attack", 0, 0.3f, "Attack Time", &kAttack, nullptr, 0, nullptr},
    {11, "Drive", 0, 0.0f, "Drive", &kDrive, nullptr, 0, nullptr},
    {12, "Hidden12", 0, 0.0f, "Hidden12", nullptr, nullptr, 0, nullptr},
    {13, "Hidden13", 0, 0.0f, "Hidden13", nullptr, nullptr, 0, nullptr},
};

// Reads the id from its high byte down, so 0x63686E6B gives "chnk". Bytes outside printable ASCII
// become '?', so two different ids can log the same text.
std::string tagText(int32_t id)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((static_cast<uint32_t>(id) >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

std::string hexBytes(const uint8_t* bytes, int count)
{
    std::string text;
    // Room for a space, two digits and the terminator.
    char b[4];
    for (int i = 0; i < count; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        text += b;
    }
    return text;
}

class NoAction : public veskPlugin::IInstanceAction {
public:
    bool trigger() override { return true; }
};

veskPlugin::CPlugin* createInstance(veskPlugin::CExternalInterfaceAdapter* adapter) { return new Instance(adapter); }
veskPlugin::CInitObject* createInfo() { return new InfoObject(); }

} // namespace

// ---------------------------------------------------------------------------------------
// RecordingDsp

RecordingDsp::RecordingDsp() : vqDSP(nullptr, nullptr) { setupParameters(kTable, kPublicCount, kTotalCount); }

// Reports the change to the router only; nothing is stored or logged here, and without a router
// the call has no effect.
void RecordingDsp::changeFromDsp(int32_t index, float value)
{
    if (router)
        router->childParameterChanged(this, index, value);
}

bool RecordingDsp::setData(int32_t id, const void* data, int32_t length)
{
    // Logged before the id is checked, so refused blocks show up in the log too.
    log.push_back("data " + tagText(id) + " " + std::to_string(length));
    if (id == vesk::fourCC("chnk") || id == vesk::fourCC("chna") || id == vesk::fourCC("midi")
        || std::find(dataIds.begin(), dataIds.end(), id) != dataIds.end()) {
        // 'chna' restores what 'chnk' gave.
        const int32_t key = id == vesk::fourCC("chna") ? vesk::fourCC("chnk") : id;
        // Null data still creates an entry, an empty one, so getData then finds the block and
        // reports length 0 instead of returning null.
        blocks[key] = data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(length))
                           : std::string();
        return true;
    }
    return false;
}

const void* RecordingDsp::getData(int32_t id, int32_t* length)
{
    const auto it = blocks.find(id);
    if (it == blocks.end()) {
        *length = 0;
        return nullptr;
    }
    *length = static_cast<int32_t>(it->second.size());
    // Points into the stored block, so it holds only until setData replaces that block.
    return it->second.data();
}

// Lists dataIds alone; the three ids that setData accepts by itself do not appear unless added
// there. 0 marks a position out of range.
int32_t RecordingDsp::getDataID(int32_t position)
{
    return position >= 0 && position < static_cast<int32_t>(dataIds.size())
               ? dataIds[static_cast<std::size_t>(position)]
               : 0;
}

bool RecordingDsp::prepare(veskPlugin::vqStreamInfo* info)
{
    // Without stream info the former rate stays. Voices already sounding keep the step worked out
    // at the rate of their note-on.
    if (info)
        sampleRate = info->getSampleRate();
    ++prepareCount;
    return vqDSP::prepare(info);
}

void RecordingDsp::process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset)
{
    chunks.push_back(count);
    log.push_back("render " + std::to_string(count));
    // Sampled inside the render, because it is the state during the call that a test wants to
    // know.
    flushedDenormals = platform::ScopedNoDenormals::active();
    lastInputs[0] = inputs ? inputs[0] : nullptr;
    lastInputs[1] = inputs ? inputs[1] : nullptr;
    for (int c = 0; c < 2; ++c)
        lastInputSample[c] = lastInputs[c] && count > 0 ? lastInputs[c][0] : 0.0f;
    // Touch every sample the caller handed over, so that a short buffer shows up under the
    // address sanitizer.
    volatile float sink = 0.0f;
    for (int c = 0; c < 2; ++c)
        if (inputs && inputs[c])
            for (int32_t i = 0; i < count; ++i)
                sink = sink + inputs[c][i];
    for (int c = 0; c < 2; ++c) {
        if (!outputs || !outputs[c])
            continue;
        // Samples are overwritten, not added to, and a channel outside the tone range gets zeros.
        // Phases are only read here, so both channels start from the same point.
        for (int32_t i = 0; i < count; ++i) {
            double sum = 0.0;
            if (tone && c >= toneFirstChannel && c < toneChannels)
                for (const Voice& v : m_voices)
                    sum += v.gain * masterVolume * std::sin(v.phase + v.step * i);
            outputs[c][offset + i] = static_cast<float>(sum);
        }
    }
    // Advances by the whole block once both channels are done, which keeps the wave continuous
    // across blocks. At 440 Hz and 44100, 441 samples are 4.4 turns, and the remainder of 0.4
    // turn, about 2.513, is kept.
    for (Voice& v : m_voices)
        v.phase = std::fmod(v.phase + v.step * count, 2.0 * M_PI);
    if (flags)
        *flags &= ~static_cast<uint32_t>(veskPlugin::ProcessFlag::ClearOutputs);
}

void RecordingDsp::setParameter(int32_t index, float value)
{
    char text[64];
    // Four significant digits: 0.123456 is logged as 0.1235, so expected log texts must be rounded
    // alike.
    std::snprintf(text, sizeof text, "param %d %.4g", index, static_cast<double>(value));
    log.push_back(text);
    vqDSP::setParameter(index, value);
}

bool RecordingDsp::isParameterAutomatable(int32_t index) { return !(notAutomatable5 && index == 5); }

bool RecordingDsp::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    // No length is passed in, so the message must end with F7 for the scan to stop. F0 7F 7F 04 01
    // 00 40 F7 gives n = 8 and a volume of 64 * 128 / 16383, about 0.5.
    if (bytes[0] == 0xF0) {
        int n = 1;
        while (bytes[n - 1] != 0xF7)
            ++n;
        log.push_back("midi " + hexBytes(bytes, n));
        // The universal master volume, F0 7F id 04 01 lsb msb F7, scales the tones.
        if (n == 8 && bytes[1] == 0x7F && bytes[3] == 0x04 && bytes[4] == 0x01)
            masterVolume = static_cast<float>(bytes[6] * 128 + bytes[5]) / 16383.0f;
        return true;
    }
    const int n = (bytes[0] & 0xF0) == 0xD0 ? 2 : 3;
    log.push_back("midi " + hexBytes(bytes, n));
    const uint8_t status = bytes[0] & 0xF0;
    // A note-on with velocity 0 falls through to the release branch. Key 69 gives 440 Hz and key
    // 81 gives 880; velocity 127 gives a gain of 0.25.
    if (status == 0x90 && bytes[2] > 0) {
        const double frequency = 440.0 * std::pow(2.0, (bytes[1] - 69) / 12.0);
        m_voices.push_back({bytes[1], 0.0, 2.0 * M_PI * frequency / sampleRate, 0.25f * bytes[2] / 127.0f});
    } else if (status == 0x80 || status == 0x90) {
        // Ends every voice on that key, whatever the channel, including those stacked by repeated
        // note-ons.
        m_voices.erase(
            std::remove_if(m_voices.begin(), m_voices.end(), [&](const Voice& v) { return v.key == bytes[1]; }),
            m_voices.end());
    }
    return true;
}

void RecordingDsp::transportChanged(uint32_t flags, double offset)
{
    char text[64];
    std::snprintf(text, sizeof text, "transport %X %.3f", flags, offset);
    log.push_back(text);
}

// ---------------------------------------------------------------------------------------
// MidiInput

bool MidiInput::midiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    // Refuses events until the instance has built its router and called setTarget.
    return m_router ? m_router->midiEvent(bytes, offset, fromHost) : false;
}

bool MidiInput::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    return midiEvent(bytes, offset, fromHost);
}

const uint8_t* MidiInput::getMidiOutput(int32_t position, int32_t, int32_t* length, int32_t* offset)
{
    *length = 0;
    *offset = 0;
    // Asking past the last message empties the queue, so a caller reads positions upward from 0
    // until it gets null. Message 2 is reported at offset 20.
    if (!m_dsp || position < 0 || position >= static_cast<int32_t>(m_dsp->midiOut.size())) {
        if (m_dsp)
            m_dsp->midiOut.clear();
        return nullptr;
    }
    m_current = m_dsp->midiOut[static_cast<std::size_t>(position)];
    *length = static_cast<int32_t>(m_current.size());
    *offset = position * 10;
    return m_current.data();
}

// ---------------------------------------------------------------------------------------
// Instance

Instance::Instance(veskPlugin::CExternalInterfaceAdapter* adapter) : CBrightfoldPlugin(adapter)
{
    insertInterface(&m_midi, m_midi.getID());
    // Read only at construction, so the switch must be set before the instance is created.
    if (withEditor()) {
        insertInterface(&m_editor, m_editor.getID());
        setEditor(&m_editor);
    }
    alive().push_back(this);
}

Instance::~Instance()
{
    alive().erase(std::remove(alive().begin(), alive().end(), this), alive().end());
    removeInterface(m_midi.getID());
    removeInterface(m_editor.getID());
    setEditor(nullptr);
    // Exists only if the router interface was ever requested. The base class lets go of it before
    // the release, since its own destructor runs after this body.
    if (m_router) {
        removeInterface(vesk::InterfaceId::Router);
        setDspInterface(nullptr);
        m_router->release(); // with the DSP
    }
}

std::vector<Instance*>& Instance::alive()
{
    static std::vector<Instance*> list;
    return list;
}

bool& Instance::toneMode()
{
    // A local static is ready on first use, even when another file's static initialiser sets it,
    // as the test bundle does. Each DSP copies the value when it is built.
    static bool tone = false;
    return tone;
}

bool& Instance::withEditor()
{
    static bool editor = false;
    return editor;
}

vesk::CInterfaceComponent* Instance::getInterface(const int& id)
{
    // Built once, on first demand. m_router is set before the automation lookup, so a nested
    // request for the router would not build a second one.
    if (id == vesk::InterfaceId::Router && !m_router) {
        auto* parent = dynamic_cast<veskPlugin::IDSPParentInterface*>(hostAdapter());
        m_router = new Router(parent);
        m_dsp = new RecordingDsp();
        m_dsp->tone = toneMode();
        m_dsp->router = m_router;
        m_router->attachDsp(m_dsp);
        m_router->setAutomation(
            vesk::findInterface<veskPlugin::IAutomationInterface>(this, vesk::InterfaceId::Automation));
        setDsp(m_dsp);
        setDspInterface(m_router);
        m_midi.setTarget(m_router, m_dsp);
        insertInterface(m_router, vesk::InterfaceId::Router);
    }
    // The new router is already inserted by now, so the base lookup can find it.
    return CBrightfoldPlugin::getInterface(id);
}

void Instance::timerTick()
{
    ++ticks;
    CBrightfoldPlugin::timerTick();
}

veskPlugin::IInstanceAction* Instance::createAlertAction(const QString&, const QString&) { return new NoAction(); }

// ---------------------------------------------------------------------------------------
// InfoObject

InfoObject::InfoObject() : veskPlugin::CInitObject(vesk::InterfaceId::PluginInfo)
{
    ++liveCount();
    // Not lowered by the destructor, so created minus live is the number destroyed.
    ++createdCount();
}

InfoObject::~InfoObject() { --liveCount(); }

int& InfoObject::liveCount()
{
    static int count = 0;
    return count;
}

int& InfoObject::createdCount()
{
    static int count = 0;
    return count;
}

std::string& InfoObject::auxOutputNames()
{
    static std::string names;
    return names;
}

void registerTestClasses()
{
    // Rig::start calls this on every start, so the same names are registered repeatedly within one
    // process.
    vesk::registerInitObjectCreator("VESKInitObject", &createInfo);
    vesk::registerPluginInstanceCreator("VESKPluginInstance", &createInstance);
}

} // namespace vsttest
