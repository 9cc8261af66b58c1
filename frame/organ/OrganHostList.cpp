#include "frame/organ/OrganHostList.h"

#include "frame/assignments/InstanceAssignments.h"
#include "frame/router/Router.h"
#include "framework/ParameterType.h"

#include <cstdio>
#include <utility>

namespace organ {

namespace {
// The organ DSP's value types. Only the two levels, the scanner switch and the scanner modes are
// in use.
const vqParameterTypedB s_organInput("%+.1f", "dB", -100.0f, 6.0f, "-Inf");
const vqParameterTypedB s_level12("%+.1f", "dB", -100.0f, 12.0f, "-Inf");
const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeInt s_eight("%d", nullptr, 0, 8, 1);
const vqParameterTypeInt s_midiValue("%d", nullptr, 0, 127, 10);
const vqParameterTypeString s_tonewheels("Dirty|Used|New|Syn1|Syn2");
const vqParameterTypeString s_percLevel("Soft|Loud");
const vqParameterTypeString s_percDecay("Long|Short");
const vqParameterTypeString s_percHarmonic("2nd|3rd");
const vqParameterTypeString s_scannerModes("V1|C1|V2|C2|V3|C3");

// The scanner switch: on from half way, as the DSP's scanner setting reads it (the plain
// on/off text turns on only above half way, and 0.5 would show "Off" while the scanner plays).
class ScannerPowerType : public vqParameterTypeOnOff {
public:
    constexpr ScannerPowerType() = default;
    void formatValue(char* text, float value) const override
    {
        std::snprintf(text, TextCapacity, "%s", value >= 0.5f ? "On" : "Off");
    }
};
const ScannerPowerType s_scannerPower;

// Both editions publish their level at full: +6 dB for the organ, +12 dB for the host's input.
constexpr float kLevelDefault = 1.0f;
} // namespace

const vqParameterType& scannerPowerType() { return s_scannerPower; }
const vqParameterType& scannerModeType() { return s_scannerModes; }
const vqParameterType& organInputType() { return s_organInput; }
const vqParameterType& externalLevelType() { return s_level12; }

PlexoParameterTranslator::PlexoParameterTranslator(const vqParameterType* type, float defaultValue, const char* name)
    : m_type(type), m_default(defaultValue), m_name(name ? name : "")
{
}

void PlexoParameterTranslator::apply(RouterParameterInfo* record)
{
    record->defaultValue = m_default;
    record->type = m_type;
    record->setDisplayName(m_name.c_str());
    record->setName(m_name.c_str());
}

namespace {
int32_t publishRecords(Router& router, const OrganModules& modules, const HostRecord* records, int32_t count,
                       const vqParameterType* firstType)
{
    int32_t appended = 0;
    for (int32_t r = 0; r < count; ++r) {
#if !defined(ZUNA_EDITION_FX)
        if (r == kRecordsBeforeSilencing)
            if (veskPlugin::IDSPInterface* input = modules.of(Module::Input))
                input->setParameter(kInputLevel, 0.0f);
#endif
        const HostRecord& record = records[r];
        veskPlugin::IDSPInterface* target = modules.of(record.module);
        if (!target)
            continue;
        ParameterTranslator* translator = nullptr;
        if (r == 0)
            translator = new PlexoParameterTranslator(firstType, kLevelDefault, record.hostName);
        router.addParameter(new RouterParameterInfo(target, record.index, "", translator));
        ++appended;
    }
    return appended;
}
} // namespace

int32_t publishHostParameters(Router& router, const OrganModules& modules)
{
#if defined(ZUNA_EDITION_FX)
    // The effect edition plays the host's audio, not the organ.
    if (veskPlugin::IDSPInterface* organPart = modules.of(Module::Organ))
        organPart->setParameter(kOrganLevel, 0.0f);
    return publishRecords(router, modules, kEffectHostRecords.data(), kEffectHostRecordCount, &s_level12);
#else
    return publishRecords(router, modules, kHostRecords.data(), kHostRecordCount, &s_organInput);
#endif
}

void addDefaultAssignments(InstanceAssignments& assignments, const OrganModules& modules)
{
    for (const DefaultTable& table : kDefaultTables) {
#if defined(ZUNA_EDITION_FX)
        // The effect edition's organ part stays silent: no controller reaches it (its
        // level's controller would make it sound).
        if (table.module == Module::Organ)
            continue;
#endif
        veskPlugin::IDSPInterface* target = modules.of(table.module);
        if (!target)
            continue;
        assignments.addDefaultAssignments(table.pairs, target);
        if (table.module != Module::Organ)
            continue;
        // Every default drawbar controller runs inverted: at 0 it pulls the drawbar out.
        for (int32_t drawbar = kFirstDrawbar; drawbar <= kLastDrawbar; ++drawbar)
            assignments.editFirst(target, drawbar, [](CBrightfoldAssignment& a) {
                std::swap(a.min, a.max);
                a.untouchedDefault = 0;
            });
    }
}

} // namespace organ
