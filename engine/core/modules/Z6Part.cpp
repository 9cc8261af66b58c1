/*
 * Passes silence on through the flag word alone, which may be null; the samples stay untouched,
 * and OutputSilent is only cleared, never set.
 */
#include "engine/core/modules/Z6Part.h"

#include "engine/core/modules/ProcessFlags.h"

namespace Vesk::Z6 {

void Z6Part::process(float**, float**, int32_t, uint32_t* flags, int32_t)
{
    if (flags && !(*flags & ProcessFlag::InputSilent))
        *flags &= ~static_cast<uint32_t>(ProcessFlag::OutputSilent);
}

vqDSP* Z6Part::create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new Z6Part(parent, streamInfo);
}

} // namespace Vesk::Z6
