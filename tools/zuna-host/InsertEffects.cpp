#include "tools/zuna-host/InsertEffects.h"

#include "tools/zuna-host/ParameterText.h"

#include "organ/chain/fx/FXFactory.h"
#include "platform/Denormals.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <typeinfo>
#include <vector>

namespace zunahost {

namespace {

using organ::FX;

// Type numbers lie in 0..110; every other number makes nothing.
constexpr int32_t kLastType = 110;
// One semitone of the top-key pitch (the natural logarithm of the pitch ratio).
constexpr float kSemitoneLog = 0.057762265f;
constexpr float kNoKeyHeld = -10.0f;

std::string effectName(FX& fx)
{
    char text[FX::kTextCapacity] = {};
    fx.getParameterName(FX::kEffectName, text);
    return text;
}

// The effect's class name as the compiler knows it, without its namespace.
std::string className(const FX& fx)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(fx).name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : typeid(fx).name();
    std::free(demangled);
    const std::size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string slotName(FX& fx, int32_t slot)
{
    char text[FX::kTextCapacity] = {};
    fx.getParameterName(slot, text);
    return text;
}

// The value text a slot shows for v, read with the slot set to v and then put back. Members
// show what the value made of their state (a delay in seconds at the rate), so the value is
// set as the engine sets it; the caller sets the effect up afresh before it renders.
std::string slotText(FX& fx, int32_t slot, float v)
{
    const float kept = fx.paramValue[slot];
    fx.setParameter(slot, v);
    char text[FX::kTextCapacity] = {};
    fx.getParameterDisplay(slot, text);
    fx.setParameter(slot, kept);
    // The degree sign is one Latin-1 byte; the terminal reads UTF-8.
    std::string out;
    for (const char c : std::string(text))
        out += static_cast<unsigned char>(c) == 0xB0 ? std::string("\xC2\xB0") : std::string(1, c);
    return out;
}

std::vector<ParameterName> slotNames(FX& fx)
{
    std::vector<ParameterName> names;
    for (int32_t i = 0; i < FX::kParameterCount; ++i) {
        const std::string name = slotName(fx, i);
        if (!name.empty())
            names.push_back({i, name, ""});
    }
    return names;
}

class InsertEffectRenderer : public Renderer {
public:
    bool open(int32_t number, const ModuleRenderSettings& settings, std::string& error)
    {
        m_fx.reset(organ::createFx(number));
        if (!m_fx) {
            error = "no insert effect of type " + std::to_string(number);
            return false;
        }
        m_number = number;
        m_settings = settings;
        m_name = effectName(*m_fx);
        if (settings.captureMidi || !settings.dataBlocks.empty()) {
            error = "fx:" + std::to_string(number) + " " + m_name + " is an insert effect: it "
                    + (settings.captureMidi ? "sends no MIDI on" : "takes no data blocks");
            return false;
        }
        // As the engine part sets a new effect up: tempo, control link, rate, then the slots.
        // A slot's value text may depend on the rate (a delay in seconds), so the settings
        // are read after it.
        const double tempo = renderTempo(nullptr, settings);
        m_fx->setTempo(static_cast<float>(tempo), static_cast<float>(tempo / 60.0 / settings.sampleRate));
        m_fx->setControlLink(m_link);
        m_fx->init(static_cast<float>(settings.sampleRate));
        for (int32_t i = 0; i < FX::kParameterCount; ++i)
            m_fx->setParameter(i, m_fx->paramValue[i]);
        for (const ParameterSetting& setting : settings.parameters)
            if (!apply(setting, error))
                return false;
        // Reading value texts moved the slots about: the effect starts at rest from the
        // values it keeps.
        m_fx->init(static_cast<float>(settings.sampleRate));
        for (int32_t i = 0; i < FX::kParameterCount; ++i)
            m_fx->setParameter(i, m_fx->paramValue[i]);
        return true;
    }

    bool render(const MidiSequence* midi, const Audio* audio, const BlockSink& sink, std::string& error) override
    {
        const double rate = m_settings.sampleRate;
        const int block = std::max(m_settings.blockSize, 1);
        const double quartersPerFrame = renderTempo(midi, m_settings) / 60.0 / rate;
        std::vector<float> frames(2 * static_cast<size_t>(block));
        std::vector<float> outL(static_cast<size_t>(block)), outR(static_cast<size_t>(block));
        bool held[128] = {};
        const bool done = runBlocks(
            midi, audio, m_settings,
            // The keys held reach the effect through the top-key pitch, at the message's sample.
            [&](const MidiMessage& m, uint64_t) { follow(m, held); },
            [&](uint64_t start, int32_t n, float* left, float* right) {
                bool silent = true;
                for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
                    frames[2 * i] = left[i];
                    frames[2 * i + 1] = right[i];
                    silent = silent && left[i] == 0.0f && right[i] == 0.0f;
                }
                {
                    // As in the organ's chain, which runs inside the plug-ins' process.
                    const platform::ScopedNoDenormals noDenormals;
                    m_fx->process(frames.data(), n, static_cast<double>(start) * quartersPerFrame, &silent);
                }
                for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
                    outL[i] = frames[2 * i];
                    outR[i] = frames[2 * i + 1];
                }
                const float* outs[2] = {outL.data(), outR.data()};
                return sink(outs, n);
            });
        if (!done)
            error = "the rendered audio could not be written";
        return done;
    }

private:
    bool apply(const ParameterSetting& setting, std::string& error)
    {
        const std::vector<ParameterName> names = slotNames(*m_fx);
        const int found = findParameterName(names, setting.name);
        if (found < 0) {
            error = unknownParameterMessage("fx:" + std::to_string(m_number) + " " + m_name, setting.name, names);
            return false;
        }
        const int32_t slot = names[static_cast<std::size_t>(found)].index;
        float value = 0.0f;
        if (setting.normalised ? !readNormalisedValue(setting.text, value)
                               : !m_fx->parseParameterDisplay(slot, setting.text.c_str(), value)) {
            error = std::string(setting.normalised ? "--param-norm " : "--param ") + setting.name + ": '" + setting.text
                    + "' cannot be read as a value of " + names[static_cast<std::size_t>(found)].name + " ("
                    + slotText(*m_fx, slot, 0.0f) + " .. " + slotText(*m_fx, slot, 1.0f) + ")";
            return false;
        }
        m_fx->setParameter(slot, value);
        if (!setting.normalised) {
            const std::string warning = rangeWarning(names[static_cast<std::size_t>(found)].name, setting.text, value,
                                                     slotText(*m_fx, slot, 0.0f), slotText(*m_fx, slot, 1.0f),
                                                     slotText(*m_fx, slot, value));
            if (!warning.empty())
                m_warnings.push_back(warning);
        }
        char line[256];
        std::snprintf(line, sizeof line, "%s = %s (%.4f)", names[static_cast<std::size_t>(found)].name.c_str(),
                      slotText(*m_fx, slot, value).c_str(), static_cast<double>(value));
        m_applied.emplace_back(line);
        return true;
    }

    // Notes on and off move the top-key pitch: the highest key held, or none.
    void follow(const MidiMessage& m, bool (&held)[128])
    {
        const uint8_t status = m.bytes[0] & 0xF0;
        if (m.isSysEx() || (status != 0x80 && status != 0x90))
            return;
        held[m.bytes[1] & 0x7F] = status == 0x90 && m.bytes[2] > 0;
        m_link[0] = kNoKeyHeld;
        for (int key = 127; key >= 0; --key)
            if (held[key]) {
                m_link[0] = static_cast<float>(key) * kSemitoneLog;
                break;
            }
    }

    std::unique_ptr<FX> m_fx;
    int32_t m_number = -1;
    ModuleRenderSettings m_settings;
    // The engine-wide pair the effect reads and writes: top-key pitch, rotor position.
    float m_link[2] = {kNoKeyHeld, 0.0f};
};

} // namespace

bool findInsertEffect(const std::string& type, int32_t& number, std::string& error)
{
    std::string key = type;
    const bool prefixed = key.size() > 3 && comparable(key.substr(0, 3)) == "fx" && key[2] == ':';
    if (prefixed)
        key = key.substr(3);
    const bool isClass = !prefixed && key.size() > 3 && key.compare(0, 3, "FX_") == 0;
    char* end = nullptr;
    const long asNumber = std::strtol(key.c_str(), &end, 10);
    const bool numeric = !key.empty() && *end == '\0';
    if (!prefixed && !isClass && !numeric)
        return false;
    for (int32_t t = 0; t <= kLastType; ++t) {
        std::unique_ptr<FX> fx(organ::createFx(t));
        if (!fx)
            continue;
        const bool match = numeric   ? t == asNumber
                           : isClass ? className(*fx) == key
                                     : comparable(effectName(*fx)) == comparable(key) || className(*fx) == key;
        if (match) {
            number = t;
            return true;
        }
    }
    error = "no insert effect " + type + " (zuna-host modules lists them)";
    return false;
}

void listInsertEffects(std::FILE* out)
{
    int count = 0;
    for (int32_t t = 0; t <= kLastType; ++t) {
        std::unique_ptr<FX> fx(organ::createFx(t));
        if (!fx)
            continue;
        if (count++ == 0) {
            std::fprintf(out, "Insert effects (render-module fx:NUMBER or fx:NAME):\n");
            std::fprintf(out, "%-7s %-20s %s\n", "Number", "Name", "Class");
        }
        std::fprintf(out, "fx:%-4d %-20s %s\n", t, effectName(*fx).c_str(), className(*fx).c_str());
    }
    std::fprintf(out, "%d insert effects\n", count);
}

std::unique_ptr<Renderer> openInsertEffect(int32_t number, const ModuleRenderSettings& settings, std::string& error)
{
    auto renderer = std::make_unique<InsertEffectRenderer>();
    if (!renderer->open(number, settings, error))
        return nullptr;
    return renderer;
}

bool printInsertEffectDetails(int32_t number, std::FILE* out, std::string& error)
{
    float link[2] = {kNoKeyHeld, 0.0f}; // outlives the effect that points at it
    std::unique_ptr<FX> fx(organ::createFx(number));
    if (!fx) {
        error = "no insert effect of type " + std::to_string(number);
        return false;
    }
    // As a render sets the effect up: with the control link (some slots exist, or read, only
    // with one) and at a rate, since some value texts follow it.
    fx->setControlLink(link);
    fx->init(44100.0f);
    std::fprintf(out, "fx:%d %s (%s): insert effect, %d slots at 44100 Hz\n", number, effectName(*fx).c_str(),
                 className(*fx).c_str(), FX::kParameterCount);
    std::fprintf(out, "Parameters (name: range; default):\n");
    for (int32_t i = 0; i < FX::kParameterCount; ++i) {
        const std::string name = slotName(*fx, i);
        if (name.empty())
            continue;
        const float v = fx->paramValue[i];
        std::fprintf(out, "  %3d %s: %s .. %s; default %s (%.4f)\n", i, name.c_str(), slotText(*fx, i, 0.0f).c_str(),
                     slotText(*fx, i, 1.0f).c_str(), slotText(*fx, i, v).c_str(), static_cast<double>(v));
    }
    std::fprintf(out, "Data ids: none (insert effects take no data blocks)\n");
    return true;
}

} // namespace zunahost
