#include "tools/zuna-host/ModuleRender.h"

#include "tools/zuna-host/InsertEffects.h"
#include "tools/zuna-host/ModuleDescriptions.h"
#include "tools/zuna-host/ParameterText.h"

#include "engine/core/instance/Z6Instance.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/library/LibraryTypes.h"
#include "framework/StreamInfo.h"
#include "framework/ParameterType.h"
#include "platform/Denormals.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

namespace zunahost {

using namespace Vesk::Z6;

namespace {

const char* categoryName(int32_t category)
{
    switch (category) {
    case PartCategory::MidiGroup: return "MIDI group";
    case PartCategory::MidiProcessor: return "MIDI processor";
    case PartCategory::Instrument: return "instrument";
    case PartCategory::MidiEffect: return "MIDI effect";
    case PartCategory::Effect: return "effect";
    default: return "other";
    }
}

bool sendsMidiOn(int32_t category)
{
    return category == PartCategory::MidiGroup || category == PartCategory::MidiProcessor;
}

// A value's text with its unit, without the blank an empty unit leaves.
std::string valueText(const vqParameterType& type, float value)
{
    char text[vqParameterType::TextCapacity] = {};
    type.formatValueWithUnit(text, value);
    std::string s(text);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string rangeText(const vqParameterType& type)
{
    int32_t count = 0;
    const char* const* names = type.getValueNames(&count);
    if (names && count > 0) {
        std::string list;
        for (int32_t i = 0; i < count; ++i)
            list += (i ? "|" : "") + std::string(names[i] ? names[i] : "");
        return list;
    }
    std::string text = valueText(type, 0.0f) + " .. " + valueText(type, 1.0f);
    if (type.getStepCount() > 0)
        text += " (" + std::to_string(type.getStepCount() + 1) + " steps)";
    return text;
}

// A data id as --data takes it: four characters shown with their number ("'imai' (1768776041)").
std::string idText(int32_t id)
{
    const char c[4] = {static_cast<char>((id >> 24) & 0xFF), static_cast<char>((id >> 16) & 0xFF),
                       static_cast<char>((id >> 8) & 0xFF), static_cast<char>(id & 0xFF)};
    for (const char k : c)
        if (!std::isalnum(static_cast<unsigned char>(k)))
            return std::to_string(id);
    return "'" + std::string(c, 4) + "' (" + std::to_string(id) + ")";
}

// The record of a type's content table that covers id, or null.
const ModuleDataId* dataRecord(const std::string& type, int32_t id)
{
    for (const ModuleDataId* d = moduleDataIds(type.c_str()); d && d->kind; ++d)
        if (id >= d->first && id - d->first < d->count)
            return d;
    return nullptr;
}

// A data block as a message shows it: its text in quotes, or its length.
std::string blockText(const std::vector<uint8_t>& bytes)
{
    const auto zero = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    const bool text = !bytes.empty() && zero == bytes.end() - 1
                      && std::all_of(bytes.begin(), zero, [](uint8_t c) { return c >= 0x20 || c == '\t'; });
    if (text)
        return "\"" + std::string(bytes.begin(), zero) + "\"";
    return "(" + std::to_string(bytes.size()) + " bytes)";
}

// How to give a data id: --data for a text, --data-file for bytes.
std::string dataOption(const ModuleDataId& d)
{
    return std::string(d.text ? "--data " : "--data-file ") + std::to_string(d.first) + (d.text ? "=TEXT" : "=FILE");
}

std::string refusedDataMessage(const std::string& type, int32_t id, const std::vector<uint8_t>& bytes)
{
    std::string message = type + " refused data " + idText(id) + " " + blockText(bytes);
    if (const ModuleDataId* d = dataRecord(type, id))
        return message + ": it wants " + d->kind;
    return message + ": it takes no content there (zuna-host modules --details " + type + " lists its data ids)";
}

// For a module that still lacks its content after its settings: what it was given for its
// content, or that it was given none, and what it wants.
std::string missingContentMessage(const std::string& type, const ModuleRenderSettings& settings)
{
    const ModuleDataId* ids = moduleDataIds(type.c_str());
    if (!ids || !ids->kind)
        return type + " has no content, and renders silence without it";
    // The first record of the table names the content the module plays.
    const ModuleDataId& content = *ids;
    for (const auto& data : settings.dataBlocks)
        if (data.first >= content.first && data.first - content.first < content.count)
            return type + " could not load its content from data " + idText(data.first) + " " + blockText(data.second)
                   + ": it wants " + content.kind;
    return type + " has no content, and renders silence without it: give it " + dataOption(content) + " ("
           + content.kind + ")";
}

std::vector<ParameterName> parameterNames(vqDSP& module)
{
    std::vector<ParameterName> names;
    for (int32_t i = 0; i < module.getParameterCount(true); ++i) {
        const vqParameterInfo* info = module.getParameterInfo(i);
        if (info && info->name && info->type)
            names.push_back({i, info->name, info->displayName ? info->displayName : ""});
    }
    return names;
}

// The engine instance and patch around one library module, as the plug-in would hold it:
// the host input part ahead of it when audio comes in, and below a MIDI module the part that
// catches what it sends on and the instrument that plays it.
class PatchRenderer : public Renderer {
public:
    // Builds the patch around the module and gives it its data blocks, then its parameters
    // (a kit or file a block loads is what the parameters refine).
    bool open(const std::string& type, const ModuleRenderSettings& settings, bool audioIn, std::string& error);
    // Lets the settings take effect before time 0 (settle), sets again each parameter the
    // module's own work undid meanwhile and checks that the module has the content it
    // plays; false with error set when it lacks it.
    bool ready(std::string& error);
    bool render(const MidiSequence* midi, const Audio* audio, const BlockSink& sink, std::string& error) override;
    const std::vector<CapturedMessage>* midiOut() const override
    {
        return m_capture ? &m_capture->messages() : nullptr;
    }

    vqDSP* module() const { return m_module; }
    int32_t category() const { return m_category; }

private:
    bool applyParameter(const ParameterSetting& setting, std::string& error);
    void settle();
    void restoreParameters();

    // A parameter as --param or --param-norm left it: its index and the value it then held.
    struct SetValue {
        int32_t index;
        float value;
    };

    ModuleRenderSettings m_settings;
    veskPlugin::vqStreamInfo m_info;
    std::unique_ptr<Z6Instance> m_instance;
    Z6Patch* m_patch = nullptr;
    vqDSP* m_module = nullptr;
    vqDSP* m_instrument = nullptr;
    int32_t m_modulePart = -1;
    int32_t m_category = PartCategory::Effect;
    MidiCapture* m_capture = nullptr;
    std::vector<SetValue> m_set;
};

bool PatchRenderer::open(const std::string& type, const ModuleRenderSettings& settings, bool audioIn,
                         std::string& error)
{
    registerModuleLibrary();
    MidiCapture::registerType();
    const ModuleTypeEntry* entry = findModuleType(type.c_str());
    if (!entry || !entry->factory || type == MidiCapture::kTypeName) {
        error = entry && !entry->factory ? "the type " + type + " has no module yet" : "no module type named " + type;
        return false;
    }
    m_settings = settings;
    m_name = type;
    m_category = entry->category;
    const bool midiModule = sendsMidiOn(m_category);
    if (settings.captureMidi && !midiModule) {
        error = type + " sends no MIDI on: it is "
                + (m_category == PartCategory::Instrument   ? "an instrument"
                   : m_category == PartCategory::MidiEffect ? "a MIDI effect"
                                                            : "an effect")
                + "; MIDI groups and MIDI processors send MIDI on";
        return false;
    }
    std::string instrument = midiModule ? settings.instrument : std::string();
    if (!instrument.empty()) {
        const ModuleTypeEntry* voice = findModuleType(instrument.c_str());
        if (!voice || !voice->factory || instrument == MidiCapture::kTypeName) {
            error = "no module type named " + instrument + " to play what " + type + " sends on";
            return false;
        }
        m_chainNote = "Played through " + instrument;
    }

    const double rate = settings.sampleRate;
    const int block = std::max(settings.blockSize, 1);
    m_info.setSampleRate(static_cast<float>(rate));
    m_info.setMaxBlockSize(block);
    m_info.setInputCount(2);
    m_info.setOutputCount(2);
    m_info.setBarLength(4.0);
    m_info.setTempo(120.0);
    // A file render: the engine sheds no voice for a block the machine was slow to render.
    m_info.setOffline(true);
    m_instance = std::make_unique<Z6Instance>(nullptr, &m_info);
    m_instance->prepare(&m_info);

    const int below = (settings.captureMidi ? 1 : 0) + (instrument.empty() ? 0 : 1);
    std::string text = "<Z6Patch Version=\"1.0\">";
    if (audioIn)
        text += "<Z6Part Type=\"AudioInput\" id=\"input\" Name=\"input\"/>";
    text += "<Z6Part Type=\"" + type + "\" id=\"module\" Name=\"module\"";
    if (m_category == PartCategory::MidiGroup && below > 0)
        text += " Children=\"" + std::to_string(below) + "\"";
    text += "/>";
    if (settings.captureMidi)
        text += "<Z6Part Type=\"" + std::string(MidiCapture::kTypeName) + "\" id=\"capture\" Name=\"capture\"/>";
    if (!instrument.empty())
        text += "<Z6Part Type=\"" + instrument + "\" id=\"instrument\" Name=\"instrument\"/>";
    text += "</Z6Patch>";
    m_patch = m_instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
    if (!m_patch) {
        error = "the patch was refused: " + m_instance->lastPatchMessage();
        return false;
    }
    m_instance->setPatch(0, m_patch);
    for (int32_t i = 0; i < m_patch->getPartCount(); ++i) {
        const char* part = m_patch->getPartName(i);
        if (part && std::strcmp(part, "module") == 0) {
            m_module = m_patch->getPartModule(i);
            m_modulePart = i;
        } else if (part && std::strcmp(part, "capture") == 0) {
            m_capture = dynamic_cast<MidiCapture*>(m_patch->getPartModule(i));
        } else if (part && std::strcmp(part, "instrument") == 0) {
            m_instrument = m_patch->getPartModule(i);
        }
    }
    if (!m_module || (settings.captureMidi && !m_capture)) {
        error = "the patch was built without its " + std::string(m_module ? "MIDI catcher" : "module");
        return false;
    }
    for (const auto& data : settings.dataBlocks)
        if (!m_module->setData(data.first, data.second.data(), static_cast<int32_t>(data.second.size()))) {
            error = refusedDataMessage(type, data.first, data.second);
            return false;
        }
    for (const ParameterSetting& setting : settings.parameters)
        if (!applyParameter(setting, error))
            return false;
    return true;
}

bool PatchRenderer::ready(std::string& error)
{
    settle();
    restoreParameters();
    // A module that still lacks its content would render silence: said instead.
    if (m_module->waitsForContent()) {
        error = missingContentMessage(m_name, m_settings);
        return false;
    }
    if (m_instrument && m_instrument->waitsForContent()) {
        error = "the instrument " + m_settings.instrument + " below " + m_name + " has no content (--data goes to "
                + m_name + "); choose another with --instrument";
        return false;
    }
    return true;
}

void PatchRenderer::settle()
{
    // As a host activates a plug-in whose state it has just restored: the idle work (content
    // the settings asked for loads there), the processor prepared afresh (glides start at
    // their targets), one silent block with the transport stopped (what a module takes on
    // its first block: a voice count, a kit handed to the audio thread), the idle work
    // again. What sounds at time 0 is what the settings asked for.
    m_instance->idle();
    m_instance->prepare(&m_info);
    m_instance->idle();
    const auto block = static_cast<size_t>(std::max(m_settings.blockSize, 1));
    std::vector<float> silence[4];
    for (auto& channel : silence)
        channel.assign(block, 0.0f);
    float* ins[2] = {silence[0].data(), silence[1].data()};
    float* outs[2] = {silence[2].data(), silence[3].data()};
    uint32_t flags = 0;
    {
        const platform::ScopedNoDenormals noDenormals;
        m_instance->process(ins, outs, static_cast<int32_t>(block), &flags, 0);
    }
    m_instance->idle();
    // What a MIDI module sent meanwhile is where the render starts from.
    if (m_capture)
        m_capture->rewind();
}

void PatchRenderer::restoreParameters()
{
    // The settle is the module's own work, not the user's: a prepare that stops a player
    // (Preview's Play) or a kit that loads on the idle path and sets its sounds
    // (DrumSynth's) must not undo what was asked for. As a musician who turns the knobs
    // after the module has loaded, each such value is set again; the first block takes it,
    // ahead of the first note.
    for (const SetValue& set : m_set)
        if (m_module->getParameter(set.index) != set.value)
            m_patch->setPartParameterAt(m_modulePart, set.index, set.value);
}

bool PatchRenderer::applyParameter(const ParameterSetting& setting, std::string& error)
{
    const std::vector<ParameterName> names = parameterNames(*m_module);
    const int found = findParameterName(names, setting.name);
    if (found < 0) {
        error = unknownParameterMessage(m_name, setting.name, names);
        return false;
    }
    const int32_t index = names[static_cast<std::size_t>(found)].index;
    const vqParameterInfo* info = m_module->getParameterInfo(index);
    float value = 0.0f;
    if (setting.normalised) {
        if (!readNormalisedValue(setting.text, value)) {
            error = "--param-norm " + setting.name + ": '" + setting.text + "' is not a value from 0 to 1";
            return false;
        }
    } else if (!parseDisplayText(*info->type, setting.text, value)) {
        error = "--param " + setting.name + ": '" + setting.text + "' cannot be read as a value of " + info->name + " ("
                + rangeText(*info->type) + ")";
        return false;
    }
    m_patch->setPartParameterAt(m_modulePart, index, value);
    const float now = m_module->getParameter(index);
    const auto same = std::find_if(m_set.begin(), m_set.end(), [&](const SetValue& s) { return s.index == index; });
    if (same != m_set.end())
        same->value = now;
    else
        m_set.push_back({index, now});
    if (!setting.normalised) {
        const std::string warning = rangeWarning(info->name, setting.text, value, valueText(*info->type, 0.0f),
                                                 valueText(*info->type, 1.0f), valueText(*info->type, now));
        if (!warning.empty())
            m_warnings.push_back(warning);
    }
    char line[256];
    std::snprintf(line, sizeof line, "%s = %s (%.4f)", info->name, valueText(*info->type, now).c_str(),
                  static_cast<double>(now));
    m_applied.emplace_back(line);
    return true;
}

bool PatchRenderer::render(const MidiSequence* midi, const Audio* audio, const BlockSink& sink, std::string& error)
{
    const double rate = m_settings.sampleRate;
    const double tempo = renderTempo(midi, m_settings);
    const double barLength = barQuarters(midi);
    const double quartersPerFrame = tempo / 60.0 / rate;

    // The transport starts with the first block, as a host's does: playing, at its tempo and
    // bar length, from position 0 on the bar grid.
    m_info.setTempo(tempo);
    m_info.setBarLength(barLength);
    m_info.setBarStart(0.0);
    m_info.setPosition(0.0);
    m_info.setPlaying(true);
    m_instance->transportChanged(veskPlugin::TransportFlag::Started | veskPlugin::TransportFlag::TempoChanged
                                     | veskPlugin::TransportFlag::BarLengthChanged,
                                 0.0);

    std::vector<float> outL(static_cast<size_t>(std::max(m_settings.blockSize, 1)));
    std::vector<float> outR(outL.size());
    const bool done = runBlocks(
        midi, audio, m_settings,
        [&](const MidiMessage& m, uint64_t frame) {
            // The song position first, then the message: a sequencer it starts starts there.
            m_info.setPosition(static_cast<double>(frame) * quartersPerFrame);
            if (m_capture)
                m_capture->startBlock(frame);
            if (m.isSysEx()) {
                m_instance->midiEvent(m.sysex.data(), 0, true);
                return;
            }
            // Padded past its length, for readers that look ahead of a short message.
            const uint8_t bytes[8] = {m.bytes[0], m.bytes[1], m.length < 3 ? uint8_t(0) : m.bytes[2], 0xF7, 0xF7, 0xF7,
                                      0xF7,       0xF7};
            m_instance->midiEvent(bytes, 0, true);
        },
        [&](uint64_t start, int32_t n, float* left, float* right) {
            float* ins[2] = {left, right};
            std::fill(outL.begin(), outL.end(), 0.0f);
            std::fill(outR.begin(), outR.end(), 0.0f);
            float* outs[2] = {outL.data(), outR.data()};
            uint32_t flags = 0;
            m_info.setPosition(static_cast<double>(start) * quartersPerFrame);
            if (m_capture)
                m_capture->startBlock(start);
            {
                // As the plug-ins' process does: decaying tails flush to zero instead of
                // turning denormal.
                const platform::ScopedNoDenormals noDenormals;
                m_instance->process(ins, outs, n, &flags, 0);
            }
            // The idle work an editor's timer would run between blocks (content a module loads).
            m_instance->idle();
            return sink(outs, n);
        });
    if (!done) {
        error = "the rendered audio could not be written";
        return false;
    }
    if (m_capture)
        m_capture->finish(moduleRenderFrames(midi, audio, m_settings));
    return true;
}

} // namespace

int listModules(std::FILE* out)
{
    registerModuleLibrary();
    int creatable = 0;
    int tests = 0;
    // Made: whether render-module can build it; For: the user's, or only for trying out the
    // engine.
    std::fprintf(out, "%-24s %-15s %-4s %-5s %s\n", "Type", "Category", "Made", "For", "Description");
    for (int32_t i = 0; i < moduleRegistrySize(); ++i) {
        const ModuleTypeEntry* e = moduleRegistryEntry(i);
        const bool can = e->factory != nullptr;
        creatable += can ? 1 : 0;
        const ModuleDescription* d = moduleDescription(e->name);
        const bool test = d && d->test;
        tests += test ? 1 : 0;
        std::fprintf(out, "%-24s %-15s %-4s %-5s %s\n", e->name, categoryName(e->category), can ? "yes" : "no",
                     test ? "tests" : "user", d ? d->text : "");
    }
    std::fprintf(out, "%d types, %d can be created, %d only for trying out the engine\n", moduleRegistrySize(),
                 creatable, tests);
    listInsertEffects(out);
    return creatable;
}

std::unique_ptr<Renderer> openRenderer(const std::string& type, const ModuleRenderSettings& settings, bool audioIn,
                                       std::string& error)
{
    int32_t effect = -1;
    if (findInsertEffect(type, effect, error))
        return openInsertEffect(effect, settings, error);
    if (!error.empty())
        return nullptr;
    auto renderer = std::make_unique<PatchRenderer>();
    if (!renderer->open(type, settings, audioIn, error) || !renderer->ready(error))
        return nullptr;
    return renderer;
}

bool printDetails(const std::string& type, std::FILE* out, std::string& error)
{
    int32_t effect = -1;
    if (findInsertEffect(type, effect, error))
        return printInsertEffectDetails(effect, out, error);
    if (!error.empty())
        return false;
    ModuleRenderSettings settings;
    settings.instrument.clear();
    PatchRenderer renderer;
    if (!renderer.open(type, settings, false, error))
        return false;
    vqDSP& module = *renderer.module();
    const int32_t total = module.getParameterCount(true);
    const int32_t shown = module.getParameterCount(false);
    std::fprintf(out, "%s: %s, %d parameters (%d shown to the host)\n", type.c_str(), categoryName(renderer.category()),
                 total, shown);
    if (const ModuleDescription* d = moduleDescription(type.c_str()))
        std::fprintf(out, "  %s%s\n", d->text, d->test ? " (only for trying out the engine)" : "");
    std::fprintf(out, "Parameters (name: range; default):\n");
    for (int32_t i = 0; i < total; ++i) {
        const vqParameterInfo* info = module.getParameterInfo(i);
        if (!info || !info->name || !info->type)
            continue;
        std::fprintf(out, "  %3d %s%s%s: %s; default %s (%.4f)%s\n", i, info->name,
                     info->displayName && std::strcmp(info->displayName, info->name) != 0 ? " \"" : "",
                     info->displayName && std::strcmp(info->displayName, info->name) != 0
                         ? (std::string(info->displayName) + "\"").c_str()
                         : "",
                     rangeText(*info->type).c_str(), valueText(*info->type, info->defaultValue).c_str(),
                     static_cast<double>(info->defaultValue), i >= shown ? " [hidden]" : "");
    }
    const ModuleDataId* ids = moduleDataIds(type.c_str());
    if (!ids || !ids->kind) {
        std::fprintf(out, "Data ids: none that take content\n");
        return true;
    }
    std::fprintf(out, "Data ids (--data ID=TEXT for a text, --data-file ID=FILE for bytes):\n");
    for (const ModuleDataId* d = ids; d->kind; ++d) {
        const std::string last = std::to_string(d->first + d->count - 1);
        const std::string range = d->count > 1 ? std::to_string(d->first) + ".." + last : idText(d->first);
        std::fprintf(out, "  %s (%s): %s\n", range.c_str(), d->text ? "text" : "bytes", d->kind);
    }
    return true;
}

} // namespace zunahost
