// zuna-module-fingerprint: one hash per library module type, rate and setting of what the
// module plays, for checking that a change which should not touch the sound did not.
//
//   zuna-module-fingerprint [--data Type:ID=TEXT]... [--keep NAME]... [Type...]
//                                          every creatable type when none is named
//
// Each type is built in a patch of an engine instance, at 44.1 and 96 kHz, three times:
// with its defaults, and with every typed parameter at a value fixed by its index and a seed
// (1, 2). The values are set before the module is prepared, so prepare applies them; after 40
// blocks of seeded noise every value changes again, after 80 they go back to their defaults
// (both through the hand-over to the next block), and the last 20 blocks are silence. Six
// channels go in and are hashed out with the flags after every block; a note plays from
// block 2 to block 30 and the MIDI a module sends on is hashed too. Prints
// "<Type> <rate> <setting> <hash>" a line. zuna-host render-module cannot reach these paths:
// it sets parameters only after the patch is prepared, and the defaults of many effects pass
// the signal unchanged. A MIDI group or processor gives what it plays to child parts, which
// are not built here: its renders through an instrument (tools/render-folder) check it.
//
// An instrument plays from the patch's voices, so it is built as the patch's part and played
// through the instance (its stereo out hashed): its content first (--data Type:ID=TEXT, as
// render-module's --data, loaded by the idle work), its settings made and applied by a prepare
// of its own, then as above; the note plays from block 2 to block 60, over the change at 40.
// Settings that leave it silent (a MIDI mute, a key window above the note) are what they are;
// --keep NAME leaves the parameters of that name at their defaults in the seeded settings.

#include "engine/core/instance/Z6Instance.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/patch/PartRecord.h"
#include "engine/core/patch/Z6Patch.h"
#include "framework/StreamInfo.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Vesk::Z6;

namespace {

constexpr int32_t kBlock = 512;
constexpr int kChannels = 6;

uint64_t hashBytes(uint64_t h, const void* data, size_t n)
{
    const auto* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 1099511628211ull; // FNV-1a
    }
    return h;
}

float settingValue(uint32_t seed, int32_t index)
{
    uint32_t x = seed * 2654435761u + static_cast<uint32_t>(index) * 40503u + 12345u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<float>(x % 1000) / 999.0f;
}

// Parameters the seeded settings leave at their defaults (--keep NAME).
std::vector<std::string> g_kept;

bool kept(const vqParameterInfo& info)
{
    return info.name && std::find(g_kept.begin(), g_kept.end(), info.name) != g_kept.end();
}

void setAll(vqDSP& module, uint32_t seed, bool defaults)
{
    for (int32_t i = 0; i < module.getParameterCount(true); ++i) {
        const vqParameterInfo* info = module.getParameterInfo(i);
        if (info && info->type)
            module.setParameter(i, defaults || kept(*info) ? info->defaultValue : settingValue(seed, i));
    }
}

// The content blocks an instrument takes before it plays: id and text.
using DataBlocks = std::vector<std::pair<int32_t, std::string>>;

// An instrument as the patch's part, played through the instance.
uint64_t instrumentFingerprint(const ModuleTypeEntry& entry, float rate, uint32_t seed, const DataBlocks& data)
{
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(rate);
    info.setMaxBlockSize(kBlock);
    info.setInputCount(2);
    info.setOutputCount(2);
    info.setTempo(120.0);
    auto instance = std::make_unique<Z6Instance>(nullptr, &info);
    instance->prepare(&info);
    const std::string text = std::string("<Z6Patch Version=\"1.0\"><Z6Part Type=\"") + entry.name
                             + "\" id=\"module\" Name=\"module\"/></Z6Patch>";
    Z6Patch* patch = instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
    if (!patch)
        return 0;
    instance->setPatch(0, patch);
    vqDSP* module = patch->getPartModule(0);
    if (!module)
        return 0;
    for (const auto& block : data)
        module->setData(block.first, block.second.c_str(), static_cast<int32_t>(block.second.size()) + 1);
    instance->idle();
    if (seed)
        setAll(*module, seed, false);
    module->setStreamInfo(&info);
    instance->idle();
    uint64_t h = 1469598103934665603ull;
    std::vector<float> in[2], out[2];
    for (int c = 0; c < 2; ++c) {
        in[c].assign(kBlock, 0.0f);
        out[c].assign(kBlock, 0.0f);
    }
    for (int b = 0; b < 120; ++b) {
        if (b == 40)
            setAll(*module, seed + 7, false);
        if (b == 80)
            setAll(*module, 0, true);
        if (b == 2 || b == 60) {
            const uint8_t note[8] = {static_cast<uint8_t>(b == 2 ? 0x90 : 0x80), 60, 100, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7};
            instance->midiEvent(note, 0, true);
        }
        float* ins[2] = {in[0].data(), in[1].data()};
        float* outs[2] = {out[0].data(), out[1].data()};
        for (auto& channel : out)
            std::fill(channel.begin(), channel.end(), 0.0f);
        uint32_t flags = 0;
        instance->process(ins, outs, kBlock, &flags, 0);
        instance->idle();
        for (int c = 0; c < 2; ++c)
            h = hashBytes(h, outs[c], sizeof(float) * kBlock);
    }
    return h;
}

uint64_t fingerprint(const ModuleTypeEntry& entry, float rate, uint32_t seed)
{
    veskPlugin::vqStreamInfo info;
    info.setSampleRate(rate);
    info.setMaxBlockSize(kBlock);
    info.setInputCount(2);
    info.setOutputCount(2);
    info.setTempo(120.0);
    auto instance = std::make_unique<Z6Instance>(nullptr, &info);
    instance->prepare(&info);
    const std::string text = "<Z6Patch Version=\"1.0\"/>";
    Z6Patch* patch = instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
    if (!patch)
        return 0;
    instance->setPatch(0, patch);
    vqDSP* module = entry.factory(patch, &info);
    if (seed)
        setAll(*module, seed, false);
    module->setStreamInfo(&info);
    module->transportChanged(0x68, 0.0);
    uint64_t h = 1469598103934665603ull;
    uint32_t noise = 22222u + seed;
    std::vector<float> in[kChannels], out[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        in[c].assign(kBlock, 0.0f);
        out[c].assign(kBlock, 0.0f);
    }
    for (int b = 0; b < 120; ++b) {
        if (b == 40)
            setAll(*module, seed + 7, false);
        if (b == 80)
            setAll(*module, 0, true);
        if (b == 2 || b == 30) {
            const uint8_t note[3] = {static_cast<uint8_t>(b == 2 ? 0x90 : 0x80), 60, 100};
            module->midiEvent(note, 0, true);
        }
        const bool silent = b >= 100;
        float* ins[kChannels];
        float* outs[kChannels];
        for (int c = 0; c < kChannels; ++c) {
            for (float& x : in[c]) {
                noise = noise * 1664525u + 1013904223u;
                x = silent ? 0.0f : (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * (c < 2 ? 0.5f : 0.2f);
            }
            std::fill(out[c].begin(), out[c].end(), 0.0f);
            ins[c] = in[c].data();
            outs[c] = out[c].data();
        }
        uint32_t flags = silent ? ProcessFlag::InputSilent : 0x700000u;
        module->process(ins, outs, kBlock, &flags, 0);
        for (int c = 0; c < kChannels; ++c)
            h = hashBytes(h, outs[c], sizeof(float) * kBlock);
        h = hashBytes(h, &flags, sizeof flags);
        for (int32_t k = 0;; ++k) {
            int32_t length = 0, offset = 0;
            const uint8_t* bytes = module->getMidiOutput(k, kBlock, &length, &offset);
            if (!bytes || length <= 0)
                break;
            h = hashBytes(h, bytes, static_cast<size_t>(length));
            h = hashBytes(h, &offset, sizeof offset);
        }
    }
    module->release();
    return h;
}

} // namespace

int main(int argc, char** argv)
{
    registerModuleLibrary();
    std::vector<const ModuleTypeEntry*> types;
    std::map<std::string, DataBlocks> data;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--data") == 0 && a + 1 < argc) {
            // Type:ID=TEXT
            const std::string setting = argv[++a];
            const size_t colon = setting.find(':'), equals = setting.find('=');
            if (colon == std::string::npos || equals == std::string::npos || equals < colon) {
                std::fprintf(stderr, "zuna-module-fingerprint: --data takes Type:ID=TEXT, not %s\n", setting.c_str());
                return 1;
            }
            data[setting.substr(0, colon)].emplace_back(
                std::atoi(setting.substr(colon + 1, equals - colon - 1).c_str()), setting.substr(equals + 1));
            continue;
        }
        if (std::strcmp(argv[a], "--keep") == 0 && a + 1 < argc) {
            g_kept.emplace_back(argv[++a]);
            continue;
        }
        const ModuleTypeEntry* e = findModuleType(argv[a]);
        if (!e || !e->factory) {
            std::fprintf(stderr, "zuna-module-fingerprint: no module type named %s\n", argv[a]);
            return 1;
        }
        types.push_back(e);
    }
    if (types.empty())
        for (int32_t i = 0; i < moduleRegistrySize(); ++i)
            if (moduleRegistryEntry(i)->factory)
                types.push_back(moduleRegistryEntry(i));
    for (const ModuleTypeEntry* e : types)
        for (float rate : {44100.0f, 96000.0f})
            for (uint32_t seed : {0u, 1u, 2u})
                std::printf("%s %.0f %s %016llx\n", e->name, static_cast<double>(rate),
                            seed ? (seed == 1 ? "mixA" : "mixB") : "defaults",
                            static_cast<unsigned long long>(e->category == PartCategory::Instrument
                                                                ? instrumentFingerprint(*e, rate, seed, data[e->name])
                                                                : fingerprint(*e, rate, seed)));
    return 0;
}
