// zuna-preset-gen <folder>
//
// Writes the instrument's factory preset set into folder, as preset files (".rsq") of the
// instrument, made the way the preset controller saves them: the organ instance is built,
// set up and asked for its state chunk ('Kexo') and the values of its host parameters
// ('elck').
//
//   Default                  the instrument as it starts
//   <registration> Slow/Fast classic drawbar registrations, each with the rotary cabinet at
//                            its slow and at its fast speed
//
// Parameters are set by their names and display texts ("8" for a drawbar, "Fast" for the
// rotary), so the set follows the instrument's own value types. The output depends on
// nothing but the sources: the same build writes the same bytes.

#include "engine/core/modules/ModuleRegistry.h"
#include "frame/organ/FakingRouter.h"
#include "frame/organ/ZunaDSP.h"
#include "frame/organ/ZunaInitObject.h"
#include "frame/organ/ZunaPlugin.h"
#include "frame/plugin/PluginObjectModel.h"
#include "frame/presets/PresetFile.h"
#include "frame/presets/PresetTransfer.h"
#include "framework/ParameterType.h"

#include <QDir>
#include <QString>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The instance's host side: a parent without a host behind it.
class Host : public veskPlugin::CExternalInterfaceAdapter,
             public veskPlugin::IDSPParentInterface {
public:
    Host() : veskPlugin::CExternalInterfaceAdapter(vesk::InterfaceId::Automation) {}
    bool setData(int32_t, const void*, int32_t) override { return false; }
    const void* getData(int32_t, int32_t* length) override
    {
        if (length)
            *length = 0;
        return nullptr;
    }
    int32_t getDataID(int32_t) override { return 0; }
    void childParameterChanged(veskPlugin::IDSPInterface*, int32_t, float) override {}
    void childNotice(veskPlugin::IDSPInterface*, int32_t) override {}
};

using Settings = std::vector<std::pair<const char*, const char*>>;

struct Registration {
    const char* name;
    const char* drawbars; // nine digits, 16' to 1'
    Settings settings;    // further parameters by name and display text
};

// Percussion and scanner as each registration is usually played.
const Registration kRegistrations[] = {
    {"Full Organ", "888888888", {{"PercSwitch", "Off"}, {"CVPower", "On"}, {"Vibrato", "C3"}}},
    {"Jazz",
     "888000000",
     {{"PercSwitch", "On"},
      {"PercLoudSoft", "Soft"},
      {"PercShortLong", "Short"},
      {"Perc2nd", "3rd"},
      {"CVPower", "On"},
      {"Vibrato", "C3"}}},
    {"Gospel", "888800000", {{"PercSwitch", "Off"}, {"CVPower", "On"}, {"Vibrato", "C3"}}},
    {"Ballad", "808000000", {{"PercSwitch", "Off"}, {"CVPower", "On"}, {"Vibrato", "V2"}}},
    {"Percussive",
     "800000000",
     {{"PercSwitch", "On"},
      {"PercLoudSoft", "Loud"},
      {"PercShortLong", "Short"},
      {"Perc2nd", "3rd"},
      {"CVPower", "Off"}}},
};

const std::pair<const char*, const char*> kRotarySpeeds[] = {{"Slow", "Slow"}, {"Fast", "Fast"}};

// Writes one preset of a fresh instance with the settings applied; false with a message.
bool writePreset(const QString& folder, const QString& name, const Settings& settings)
{
    Host host;
    ZunaPlugin plugin(&host);
    if (!plugin.getInterface(vesk::InterfaceId::Router) || !plugin.fakingRouter() || !plugin.dsp()) {
        std::fprintf(stderr, "zuna-preset-gen: the organ instance could not be built\n");
        return false;
    }
    FakingRouter* router = plugin.fakingRouter();
    for (const auto& [parameter, text] : settings) {
        int32_t index = -1;
        const vqParameterInfo* info = nullptr;
        for (int32_t i = 0; i < router->getParameterCount(false) && index < 0; ++i) {
            info = router->getParameterInfo(i);
            if (info && info->name && std::strcmp(info->name, parameter) == 0)
                index = i;
        }
        if (index < 0 || !info->type) {
            std::fprintf(stderr, "zuna-preset-gen: %s: no host parameter %s with a value type\n", qPrintable(name),
                         parameter);
            return false;
        }
        const float value = info->type->parseText(text, router->getParameter(index));
        router->setParameter(index, value);
        char shown[vqParameterType::TextCapacity] = {};
        info->type->formatValue(shown, router->getParameter(index));
        if (std::strcmp(shown, text) != 0) {
            std::fprintf(stderr, "zuna-preset-gen: %s: %s shows \"%s\", not \"%s\"\n", qPrintable(name), parameter,
                         shown, text);
            return false;
        }
    }
    PresetTransfer transfer(&plugin, plugin.dsp(), router, veskRsq::InstrumentVersion);
    const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".rsq");
    if (!transfer.save(file, name)) {
        std::fprintf(stderr, "zuna-preset-gen: %s\n", qPrintable(transfer.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zuna-preset-gen <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "zuna-preset-gen: cannot make %s\n", argv[1]);
        return 1;
    }
    organ::registerPartTypes();
    bool ok = writePreset(folder, QStringLiteral("Default"), {});
    for (const Registration& r : kRegistrations)
        for (const auto& [suffix, speed] : kRotarySpeeds) {
            Settings settings;
            static const char* const kDrawbars[9] = {"D1_Drawbar", "D2_Drawbar", "D3_Drawbar",
                                                     "D4_Drawbar", "D5_Drawbar", "D6_Drawbar",
                                                     "D7_Drawbar", "D8_Drawbar", "D9_Drawbar"};
            static const char* const kDigits[9] = {"0", "1", "2", "3", "4", "5", "6", "7", "8"};
            for (int d = 0; d < 9; ++d)
                settings.emplace_back(kDrawbars[d], kDigits[r.drawbars[d] - '0']);
            settings.insert(settings.end(), r.settings.begin(), r.settings.end());
            settings.emplace_back("Speed", speed);
            ok = writePreset(folder, QString::fromLatin1(r.name) + QLatin1Char(' ') + QLatin1String(suffix), settings)
                 && ok;
        }
    Vesk::Z6::destroyModuleRegistry();
    return ok ? 0 : 1;
}
