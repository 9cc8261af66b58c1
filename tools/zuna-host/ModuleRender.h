#pragma once
// zuna-host's engine side: the module library as the registry holds it, and rendering
// through one module of it in an engine instance and patch, as the plug-in would run it,
// without a plug-in format in between.

#include "tools/zuna-host/MidiFile.h"

#include <cstdio>
#include <string>
#include <vector>

namespace zunahost {

// One line per library type: its name, its category and whether it can be created.
// Answers the number of types that can be.
int listModules(std::FILE* out);

struct ModuleRenderSettings {
    double sampleRate = 44100.0;
    int blockSize = 512;
    double tailSeconds = 1.0;
};

// Renders through the module of type typeName: audio (one or two channels at the render
// rate) enters the patch through the host input part ahead of the module; MIDI reaches the
// patch at its times, the transport playing at the file's tempo. out gets two channels of
// the input's length (or the file's) plus the tail. False with error set when the type has
// no module or the patch cannot be built.
bool renderThroughModule(const std::string& typeName, const MidiSequence* midi,
                         const std::vector<std::vector<float>>* audio, const ModuleRenderSettings& settings,
                         std::vector<std::vector<float>>& out, std::string& error);

} // namespace zunahost
