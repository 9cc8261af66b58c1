#pragma once
// The organ chain's insert effects in zuna-host: found by type number or by the name each
// effect gives itself, rendered on their own as the engine part that holds one runs it, and
// described with their twelve slots.

#include "tools/zuna-host/Renderer.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace zunahost {

// The type number of an insert effect named "fx:NUMBER", "fx:NAME" (the effect's own name,
// ignoring case and blanks), a bare number, or a class name "FX_...". False when type names
// none of these forms; false with error set when it has such a form but no effect answers.
bool findInsertEffect(const std::string& type, int32_t& number, std::string& error);

// One line per effect: "fx:54  Scanner Vibrato".
void listInsertEffects(std::FILE* out);

std::unique_ptr<Renderer> openInsertEffect(int32_t number, const ModuleRenderSettings& settings, std::string& error);

bool printInsertEffectDetails(int32_t number, std::FILE* out, std::string& error);

} // namespace zunahost
