/*
 * Defines the value types that the pattern sequencers' parameter rows point to, so one object
 * serves them all.
 */
#include "engine/sequencers/common/PatternRows.h"

namespace Vesk::Z6::PatternRows {

const vqParameterTypeOnOff kOnOff;
const vqParameterTypePercent kPercent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString kSpeeds("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
// The sync law calls listIndex with 4 and the groove law with 8, so the number and order of
// entries must match those calls.
const vqParameterTypeString kSyncModes("Bar|Beat|1/16|Off");
const vqParameterTypeString kGrooveModes("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");

} // namespace Vesk::Z6::PatternRows
