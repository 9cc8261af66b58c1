#pragma once
// The flags word that the caller and each module's process share through a pointer.

#include "framework/DSPInterfaces.h"

#include <cstdint>

namespace Vesk::Z6 {

namespace ProcessFlag {
// The same bits as the module base's, with the layout values spelled out.
constexpr uint32_t InputSilent = veskPlugin::ProcessFlag::InputSilent;   // set by the caller: silent input
constexpr uint32_t OutputSilent = veskPlugin::ProcessFlag::OutputSilent; // set by a module: silent output
constexpr uint32_t ClearOutputs = veskPlugin::ProcessFlag::ClearOutputs; // zero the outputs (module base)
// Channel layout, counted in the internal order L R Ls Rs C LFE Lc Rc.
constexpr uint32_t LayoutMask = veskPlugin::ProcessFlag::LayoutMask;
constexpr uint32_t Layout4 = 0x00100000u;
constexpr uint32_t Layout5 = 0x00300000u;
constexpr uint32_t Layout6 = 0x00700000u;
constexpr uint32_t Layout8 = 0x00F00000u;
}

// Channels carried according to the layout bits: 2 when none is set, else the highest
// bit decides (23: 8, 22: 6, 21: 5, 20 alone: 4).
constexpr int layoutChannelCount(uint32_t flags)
{
    if ((flags & ProcessFlag::LayoutMask) == 0)
        return 2;
    if (flags & (1u << 23))
        return 8;
    if (flags & (1u << 22))
        return 6;
    if (flags & (1u << 21))
        return 5;
    return 4;
}

// The layout bits that announce count channels (2 or less: none).
constexpr uint32_t layoutForChannelCount(int count)
{
    return count >= 8   ? ProcessFlag::Layout8
           : count >= 6 ? ProcessFlag::Layout6
           : count >= 5 ? ProcessFlag::Layout5
           : count >= 3 ? ProcessFlag::Layout4
                        : 0u;
}

static_assert(layoutChannelCount(0) == 2 && layoutChannelCount(ProcessFlag::Layout4) == 4
              && layoutChannelCount(ProcessFlag::Layout5) == 5 && layoutChannelCount(ProcessFlag::Layout6) == 6
              && layoutChannelCount(ProcessFlag::Layout8) == 8);

} // namespace Vesk::Z6
