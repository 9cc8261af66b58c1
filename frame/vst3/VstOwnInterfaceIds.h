#pragma once
// Identifiers of the product's own VST 3 interfaces: the ones the controller answers and
// the ones the VST 2 adapter offers as host context. Fixed for the life of the product:
// hosts and the adapter match them byte for byte.

#include "platform/vst3/funknown.h"

namespace veskVst::ownIids {

using Steinberg::makeUid;

// Answered by the controller.
inline constexpr Steinberg::Uid IVstParameterProperties = makeUid(0x096D39B5, 0x321F4889, 0xA4B39AD3, 0x4C5EAB32);
inline constexpr Steinberg::Uid IVstProgramChange = makeUid(0x55D0700D, 0x118F4F5D, 0x8B10EE79, 0x4A596780);
inline constexpr Steinberg::Uid IVstPostInit = makeUid(0xB0717284, 0xEDED4355, 0x9C41295D, 0xB4AD1193);
inline constexpr Steinberg::Uid IVstGetProgramName = makeUid(0x640D448B, 0xBB754E90, 0x0AE49D65, 0x79CC1B30);
inline constexpr Steinberg::Uid IVeskVstHasEditor = makeUid(0x8DE4324C, 0xD0F44B38, 0xB1877FA4, 0x51C309F7);

// Offered by the VST 2 adapter as the host context.
inline constexpr Steinberg::Uid IVstHostVendorSpecific = makeUid(0xD254A440, 0xDBA26A65, 0x4E4C4CEB, 0x5F891113);
inline constexpr Steinberg::Uid IVstSetCurrentProgram = makeUid(0xFB829144, 0x8FEB3326, 0xCB79D2D2, 0x3621A88A);
inline constexpr Steinberg::Uid IVstHostType = makeUid(0x7DCE352B, 0xBCA60B6E, 0x664E0BB3, 0x9086D70E);

} // namespace veskVst::ownIids
