#pragma once
// zuna-host's engine side: the module library as the registry holds it, and rendering
// through one module of it in an engine instance and patch, as the plug-in would run it,
// without a plug-in format in between; or through one of the organ chain's insert effects.

#include "tools/zuna-host/Renderer.h"

#include <cstdio>
#include <memory>
#include <string>

namespace zunahost {

// One line per library type: its name, its category and whether it can be created.
// Answers the number of types that can be.
int listModules(std::FILE* out);

// The target named by type: a library module by its type name, or an insert effect by
// "fx:NUMBER", "fx:NAME" or its class name ("FX_ScannerVib"). Null with error set when there
// is no such target, a setting or data block is refused, or the patch cannot be built.
// audioIn: the render has an audio input (a host input part goes ahead of a module).
std::unique_ptr<Renderer> openRenderer(const std::string& type, const ModuleRenderSettings& settings, bool audioIn,
                                       std::string& error);

// Prints a type's parameters (name, range, default and its text) and the data ids it
// reads with the kind of content each wants; false with error set for an unknown type.
bool printDetails(const std::string& type, std::FILE* out, std::string& error);

} // namespace zunahost
