#include "organ/OrganTypes.h"

#include "engine/core/modules/ModuleRegistry.h"
#include "organ/chain/Convolver.h"
#include "organ/chain/LeslieAmp.h"
#include "organ/voice/PlexoPart.h"

namespace organ {

void registerPartTypes()
{
    using Vesk::Z6::PartCategory::Effect;
    using Vesk::Z6::PartCategory::Instrument;
    // The modules come with the organ voice engine and the signal chain.
    Vesk::Z6::registerModuleType("PlexoPart", &createPlexoPart, Instrument);
    Vesk::Z6::registerModuleType("LeslieAmp", createLeslieAmp, Effect);
    Vesk::Z6::registerModuleType("Convolver", createConvolver, Effect);
}

} // namespace organ
