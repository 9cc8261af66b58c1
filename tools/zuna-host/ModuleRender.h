#pragma once
// zuna-host's engine side: the module library as the registry holds it, and rendering
// through one module of it in an engine instance and patch, as the plug-in would run it,
// without a plug-in format in between.

#include "tools/zuna-host/MidiFile.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zunahost {

// One line per library type: its name, its category and whether it can be created.
// Answers the number of types that can be.
int listModules(std::FILE* out);

struct ModuleRenderSettings {
    double sampleRate = 44100.0;
    int blockSize = 512;
    double tailSeconds = 1.0;
    // Text data blocks the module is given after it is made (id, text), as an editor would
    // (a content folder, a pattern text).
    std::vector<std::pair<int32_t, std::string>> dataTexts;
};

// Receives each rendered block (two channels of n frames); false stops the render.
using BlockSink = std::function<bool(const float* const* channels, int32_t n)>;

// Frames a render of this input lasts: the input's length (or the MIDI file's) plus the tail.
uint64_t moduleRenderFrames(const MidiSequence* midi, const std::vector<std::vector<float>>* audio,
                            const ModuleRenderSettings& settings);

// Renders through the module of type typeName block by block into sink: audio (one or two
// channels at the render rate) enters the patch through the host input part ahead of the
// module; MIDI reaches the patch at its times, the transport playing at the file's tempo.
// The render lasts moduleRenderFrames(). False with error set when the type has no module,
// the patch cannot be built or the sink refuses a block.
bool renderThroughModule(const std::string& typeName, const MidiSequence* midi,
                         const std::vector<std::vector<float>>* audio, const ModuleRenderSettings& settings,
                         const BlockSink& sink, std::string& error);

} // namespace zunahost
