// The drum model files from arbitrary bytes: every line read as a kit line and as a macro
// line; whatever is taken must lie within the component parameters and the macro table, and
// the pitch text of any value read must stay a short text.
#include "engine/instruments/drums/DrumKitFiles.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace Vesk::Z6::Drums;

namespace {
void trap(bool failed)
{
    if (failed)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    MacroFileReader reader;
    forEachLine(text, size, [&](const char* line, size_t length) {
        trap(line < text || line + length > text + size);
        KitSetting s{};
        if (parseKitLine(line, length, s)) {
            trap(s.index < kFirstComponentParameter || s.index >= kDrumParameterCount || !(s.value > -1.0f));
            trap(pitchText(s.value * 1000.0f).size() > 63);
        }
        MacroFileEntry e{};
        int32_t pitch = 0;
        switch (reader.readLine(line, length, e, pitch)) {
        case MacroFileReader::Macro:
            trap(e.macro < 0 || e.macro >= kMacroCount);
            trap(e.target < kFirstComponentParameter || e.target >= kDrumParameterCount);
            trap(e.name[kMacroNameCapacity - 1] != 0 || e.curve < 0);
            trap(pitchText(e.maximum).size() > 63);
            break;
        case MacroFileReader::Pitch: trap(pitch < kFirstComponentParameter || pitch >= kDrumParameterCount); break;
        default: break;
        }
    });
    return 0;
}
