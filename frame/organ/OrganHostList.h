#pragma once
// What the organ DSP publishes and sets up around its patch: the extra host parameters of
// its parts and the default controller map, for whichever parts the patch holds.

#include "frame/router/RouterParameterInfo.h"
#include "frame/organ/ZunaTables.h"

#include <string>

class InstanceAssignments;
class Router;
class vqParameterType;

namespace veskPlugin {
class IDSPInterface;
}

namespace organ {

// The DSP and the modules of its four parts; a part whose module could not be built is null.
struct OrganModules {
    veskPlugin::IDSPInterface* dsp = nullptr;
    veskPlugin::IDSPInterface* parts[4] = {};

    veskPlugin::IDSPInterface* of(Module module) const
    {
        return module == Module::Dsp ? dsp : parts[static_cast<int32_t>(module)];
    }
};

// Publishes a part's level under its own name, value type and default: the organ's
// "Organ Input" in the instrument, the input's "Ext. Level" in the effect edition.
class PlexoParameterTranslator : public ParameterTranslator {
public:
    PlexoParameterTranslator(const vqParameterType* type, float defaultValue, const char* name);
    void apply(RouterParameterInfo* record) override;

private:
    const vqParameterType* m_type;
    float m_default;
    std::string m_name;
};

// Value types of the DSP's own parameters, of the instrument's "Organ Input" and of the
// effect edition's "Ext. Level" host parameter.
const vqParameterType& scannerPowerType();
const vqParameterType& scannerModeType();
const vqParameterType& organInputType();
const vqParameterType& externalLevelType();

// Appends the edition's records of every module present to the router, in the table's
// order, the first through its translator, which also sets that level to its default: the
// instrument's kHostRecords ("Organ Input" first; at its place in the list the input is
// silenced), or the effect edition's kEffectHostRecords ("Ext. Level" first; the organ part
// is silenced before). Answers the number appended.
int32_t publishHostParameters(Router& router, const OrganModules& modules);

// Adds the default controller map of every module present, then inverts the first
// assignment of each drawbar of the organ part. The effect edition leaves the organ part out.
void addDefaultAssignments(InstanceAssignments& assignments, const OrganModules& modules);

} // namespace organ
