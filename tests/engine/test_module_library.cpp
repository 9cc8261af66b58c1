// The whole module library, type by type: every registered type with a factory is built in
// a patch, prepared at 44.1, 48 and 96 kHz and run on seeded noise and on silence in host
// block sizes (1536, 441, 1). Its output must stay finite and bounded, its tail must end
// once the input falls silent, and a block split in two must give the same output as the
// block in one piece; two instances of a type, with others made between them, must play
// alike. At every rate a host runs (8 to 192 kHz), with extreme and random settings and
// input up to four times full scale, it must stay finite and within what its settings can
// boost. Later packages add their modules to the registry and are covered here without a
// line of test code of their own.
#include "engine/core/base/XmlTree.h"
#include "engine/core/instance/Z6Instance.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/modules/ProcessFlags.h"
#include "framework/StreamInfo.h"

#include "engine/support/Measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Vesk::Z6;

namespace {

constexpr float kBound = 64.0f; // far above any sane level: catches blow-ups, not loudness

std::vector<std::string> typesWithFactories()
{
    registerModuleLibrary();
    std::vector<std::string> names;
    for (int32_t i = 0; i < moduleRegistrySize(); ++i)
        if (moduleRegistryEntry(i)->factory)
            names.push_back(moduleRegistryEntry(i)->name);
    return names;
}

// One module of a type, built with a patch of a running engine instance as its parent.
class Host {
public:
    Host(const std::string& type, float rate, int32_t maxBlock)
    {
        info.setSampleRate(rate);
        info.setMaxBlockSize(maxBlock);
        info.setInputCount(2);
        info.setOutputCount(2);
        info.setTempo(120.0);
        instance = std::make_unique<Z6Instance>(nullptr, &info);
        instance->prepare(&info);
        const std::string text = "<Z6Patch Version=\"1.0\"/>";
        patch = instance->loadPatchFromState(text.data(), static_cast<int32_t>(text.size()));
        instance->setPatch(0, patch);
        const ModuleTypeEntry* entry = findModuleType(type.c_str());
        if (patch && entry && entry->factory) {
            module = entry->factory(patch, &info);
            module->setStreamInfo(&info);
            module->transportChanged(0x68, 0.0); // as for a part newly placed in a patch
            // A host asks for the latency once the part is placed; a module may settle its
            // look-ahead on that first query (a short mode that looks ahead only within
            // the block depends on the block boundaries by design).
            int32_t length = 0;
            module->getData(0x6C746379, &length); // 'ltcy'
        }
    }
    ~Host()
    {
        if (module)
            module->release();
    }

    // One block in place; the flags after it.
    uint32_t block(float* l, float* r, int32_t frames, bool silent)
    {
        // Sized first: a longer block reallocates the scratch channels.
        for (auto& s : scratch)
            s.assign(static_cast<size_t>(std::max(frames, 1)), 0.0f);
        float* channels[8] = {l,
                              r,
                              scratch[0].data(),
                              scratch[1].data(),
                              scratch[2].data(),
                              scratch[3].data(),
                              scratch[4].data(),
                              scratch[5].data()};
        uint32_t flags = silent ? (ProcessFlag::InputSilent | ProcessFlag::ClearOutputs) : 0u;
        module->process(channels, channels, frames, &flags, 0);
        return flags;
    }

    veskPlugin::vqStreamInfo info;
    std::unique_ptr<Z6Instance> instance;
    Z6Patch* patch = nullptr;
    vqDSP* module = nullptr;
    std::vector<float> scratch[6];
};

struct Case {
    std::string type;
    float rate;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const std::string& type : typesWithFactories())
        for (float rate : {44100.0f, 48000.0f, 96000.0f})
            all.push_back({type, rate});
    return all;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.type + "_" + std::to_string(static_cast<int>(info.param.rate));
}

class ModuleLibrary : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(ModuleLibrary, NoiseAndSilenceStayFiniteBoundedAndTheTailEnds)
{
    const Case& c = GetParam();
    for (int32_t block : {1536, 441, 1}) {
        Host host(c.type, c.rate, 1536);
        ASSERT_NE(host.module, nullptr) << c.type;
        const auto frames = static_cast<size_t>(block == 1 ? 0.05f * c.rate : 0.5f * c.rate);
        auto l = measure::noise(frames, 11, 0.5f), r = measure::noise(frames, 12, 0.5f);
        for (size_t done = 0; done < frames; done += static_cast<size_t>(block)) {
            const int32_t n = static_cast<int32_t>(std::min(frames - done, static_cast<size_t>(block)));
            host.block(l.data() + done, r.data() + done, n, false);
        }
        ASSERT_TRUE(measure::allFinite(l) && measure::allFinite(r)) << c.type << " block " << block;
        ASSERT_LT(std::max(measure::peak(l), measure::peak(r)), kBound) << c.type << " block " << block;
        if (block == 1)
            continue;
        // Silence: within 30 s the module reports a silent output, or its output stays
        // below -120 dB for a whole second.
        bool ended = false;
        int64_t quiet = 0;
        std::vector<float> sl(static_cast<size_t>(block)), sr(static_cast<size_t>(block));
        for (int64_t done = 0; done < static_cast<int64_t>(30.0f * c.rate) && !ended; done += block) {
            sl.assign(sl.size(), 0.0f);
            sr.assign(sr.size(), 0.0f);
            const uint32_t flags = host.block(sl.data(), sr.data(), block, true);
            ASSERT_TRUE(measure::allFinite(sl) && measure::allFinite(sr)) << c.type;
            const float level = std::max(measure::peak(sl), measure::peak(sr));
            ASSERT_LT(level, kBound) << c.type;
            quiet = level < 1e-6f ? quiet + block : 0;
            ended = (flags & ProcessFlag::OutputSilent) || quiet >= static_cast<int64_t>(c.rate);
        }
        EXPECT_TRUE(ended) << c.type << ": the tail never ends (block " << block << ")";
    }
}

TEST_P(ModuleLibrary, ABlockSplitInTwoSoundsLikeTheWholeBlock)
{
    const Case& c = GetParam();
    for (int32_t block : {1536, 441}) {
        for (int32_t split : {1, block / 3, block - 1}) {
            Host whole(c.type, c.rate, 1536), parts(c.type, c.rate, 1536);
            ASSERT_NE(whole.module, nullptr);
            // The same history: a second of noise in blocks of 441 lets every glide settle.
            const auto warm = static_cast<size_t>(c.rate);
            auto wl = measure::noise(warm, 21, 0.5f), wr = measure::noise(warm, 22, 0.5f);
            auto pl = wl, pr = wr;
            for (size_t done = 0; done < warm; done += 441) {
                const int32_t n = static_cast<int32_t>(std::min<size_t>(441, warm - done));
                whole.block(wl.data() + done, wr.data() + done, n, false);
                parts.block(pl.data() + done, pr.data() + done, n, false);
            }
            auto al = measure::noise(static_cast<size_t>(block), 31, 0.5f),
                 ar = measure::noise(static_cast<size_t>(block), 32, 0.5f);
            auto bl = al, br = ar;
            whole.block(al.data(), ar.data(), block, false);
            parts.block(bl.data(), br.data(), split, false);
            parts.block(bl.data() + split, br.data() + split, block - split, false);
            for (int32_t i = 0; i < block; ++i) {
                ASSERT_EQ(al[static_cast<size_t>(i)], bl[static_cast<size_t>(i)])
                    << c.type << " block " << block << " split at " << split << ", sample " << i;
                ASSERT_EQ(ar[static_cast<size_t>(i)], br[static_cast<size_t>(i)])
                    << c.type << " block " << block << " split at " << split << ", sample " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryType, ModuleLibrary, ::testing::ValuesIn(cases()), caseName);

namespace {

// The rates hosts run at, from telephone quality up: the modules' coefficients are
// frequencies over the rate, and the low rates are where they break.
std::vector<Case> everyRateCases()
{
    std::vector<Case> all;
    for (const std::string& type : typesWithFactories())
        for (float rate : {8000.0f, 11025.0f, 16000.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f})
            all.push_back({type, rate});
    return all;
}

// The loudest a type may get for noise of peak a on both inputs. 42 dB above the input
// holds every type's resonances and boosts but those listed, whose settings state more;
// a run-away goes far beyond any of them.
double loudest(const std::string& type, double a)
{
    // Output +20 dB, two bells of +18 dB and two shelves of +12 dB: 80 dB where they meet,
    // as low rates crowd the upper ones together below Nyquist.
    if (type == "ParametricEQ" || type == "SurroundParametricEQ")
        return 10000.0 * a;
    // Three bands of +15 dB and the output's +20 dB.
    if (type == "ThreeBandEQ")
        return 512.0 * a;
    // Output and trim of +12 dB each, bass and mid of +12 dB and the cabinet's shaping
    // values (mid, shelf, comb of +12 dB, resonances up to a Q of 5): its chain saturates,
    // so the level hardly follows the input.
    if (type == "AmpSimulator")
        return 1024.0 * std::max(a, 1.0);
    // The vocoded bands are the carrier's bands times the modulator's band levels, and the
    // top octave the carrier's times the modulator's (500 at "Vocoder Hi" at its top): the
    // level follows the product of both inputs.
    if (type == "Vocoder" || type == "MIDIVocoder")
        return 1024.0 * a * a;
    // The drive adds 16 times a square law of the resonant band (4h^2 at full saturation).
    if (type == "Vinyl")
        return 1024.0 * a * a;
    return 128.0 * a;
}

class ModuleLibraryAtEveryRate : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(ModuleLibraryAtEveryRate, AnySettingAndLoudInputStayFiniteAndBounded)
{
    const Case& c = GetParam();
    uint32_t seed = 2166136261u;
    for (char ch : c.type)
        seed = (seed ^ static_cast<uint8_t>(ch)) * 16777619u;
    auto uniform = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    // The defaults, every value at 0, every value at 1, then random rows where the ends come
    // up often: that is where coefficients break.
    for (int32_t row = 0; row < 6; ++row) {
        std::vector<float> values;
        for (float amplitude : {1.0f, 4.0f}) {
            Host host(c.type, c.rate, 1536);
            ASSERT_NE(host.module, nullptr) << c.type;
            const int32_t count = host.module->getParameterCount(true);
            if (values.empty())
                for (int32_t i = 0; i < count; ++i) {
                    const float r = uniform();
                    values.push_back(row == 1 ? 0.0f : row == 2 ? 1.0f : r < 0.2f ? 0.0f : r > 0.8f ? 1.0f : uniform());
                }
            if (row > 0)
                for (int32_t i = 0; i < count; ++i)
                    host.module->setParameter(i, values[static_cast<size_t>(i)]);
            const auto frames = static_cast<size_t>(0.25f * c.rate);
            auto l = measure::noise(frames, 41, amplitude), r = measure::noise(frames, 42, amplitude);
            for (size_t done = 0; done < frames; done += 512) {
                const int32_t n = static_cast<int32_t>(std::min<size_t>(512, frames - done));
                host.block(l.data() + done, r.data() + done, n, false);
            }
            ASSERT_TRUE(measure::allFinite(l) && measure::allFinite(r))
                << c.type << " row " << row << ", input " << amplitude;
            EXPECT_LT(std::max(measure::peak(l), measure::peak(r)), loudest(c.type, amplitude))
                << c.type << " row " << row << ", input " << amplitude;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryType, ModuleLibraryAtEveryRate, ::testing::ValuesIn(everyRateCases()), caseName);

namespace {

// Half a second of seeded noise with a chord held over it, in blocks of 441: what one
// instance of a type plays. MIDI reaches instruments and note processors alike.
std::pair<std::vector<float>, std::vector<float>> renderChord(Host& host)
{
    const size_t frames = 22050;
    auto l = measure::noise(frames, 41, 0.5f), r = measure::noise(frames, 42, 0.5f);
    for (uint8_t key : {48, 60, 64, 67}) {
        const uint8_t on[4] = {0x90, key, 100, 0};
        host.module->midiEvent(on, 0, true);
    }
    for (size_t done = 0; done < frames; done += 441)
        host.block(l.data() + done, r.data() + done, static_cast<int32_t>(std::min<size_t>(441, frames - done)), false);
    return {l, r};
}

class ModuleLibraryInstances : public ::testing::TestWithParam<std::string> {};

} // namespace

// A module plays the same whatever the process made before it: its random sources are its
// own, seeded alike in every instance.
TEST_P(ModuleLibraryInstances, PlayAlikeWhateverTheProcessMadeBefore)
{
    const std::string& type = GetParam();
    Host first(type, 44100.0f, 1536);
    ASSERT_NE(first.module, nullptr);
    const auto expected = renderChord(first);
    {
        // Seven more of the type made in between.
        const ModuleTypeEntry* entry = findModuleType(type.c_str());
        for (int i = 0; i < 7; ++i) {
            vqDSP* other = entry->factory(first.patch, &first.info);
            other->setStreamInfo(&first.info);
            other->release();
        }
    }
    Host second(type, 44100.0f, 1536);
    const auto played = renderChord(second);
    for (size_t i = 0; i < expected.first.size(); ++i) {
        ASSERT_EQ(expected.first[i], played.first[i]) << type << ", sample " << i;
        ASSERT_EQ(expected.second[i], played.second[i]) << type << ", sample " << i;
    }
}

namespace {

// A patch's state text with the stretching player's view block cut to the 40 bytes its reader
// takes: the rest (play position, frame count, curve addresses, a change counter) is for the
// live editor only, and no two players save it alike.
std::string comparable(std::string text)
{
    const std::string open = "<ViewData>";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const size_t start = at + open.size(), end = text.find('<', start);
        if (end != std::string::npos && end - start > 80)
            text.erase(start + 80, end - start - 80);
    }
    return text;
}

// Switches a part puts back when it is prepared, as a song's patch is once loaded: the file
// previewer stops.
bool resetOnPrepare(const std::string& type, const char* name)
{
    return type == "Preview" && std::string(name) == "Play";
}

} // namespace

// What a musician set and played survives a saved song: a patch holding a part of the type
// plays a chord and is saved; the text loads into a new patch, whose part holds the same
// settings. A value saved between its steps comes back on its step, and one then at its
// default is left out, but from the second save on the text stays as it is. Settings: random
// ones, their mirror image (every switch the other way), and every value at its top.
TEST_P(ModuleLibraryInstances, ASavedPartComesBackAsItWasSaved)
{
    const std::string& type = GetParam();
    for (int32_t row = 0; row < 3; ++row) {
        SCOPED_TRACE(type + (row == 0 ? ", random settings" : row == 1 ? ", mirrored settings" : ", every value at 1"));
        Host played(type, 44100.0f, 1536);
        const std::string text = "<Z6Patch Version=\"1.0\"><Z6Part Type=\"" + type
                                 + "\" id=\"p\" Name=\"p\"/></Z6Patch>";
        auto load = [&](const std::string& state) {
            Z6Patch* patch = played.instance->loadPatchFromState(state.data(), static_cast<int32_t>(state.size()));
            if (patch)
                played.instance->setPatch(0, patch); // the instance frees it
            return patch;
        };
        auto save = [](Z6Patch* patch) {
            int32_t length = 0;
            const char* written = patch->writeState(&length);
            return written ? std::string(written, static_cast<size_t>(length)) : std::string();
        };
        Z6Patch* patch = load(text);
        ASSERT_NE(patch, nullptr);
        vqDSP* part = patch->getPartModule(0);
        ASSERT_NE(part, nullptr);
        uint32_t seed = 2166136261u;
        for (char ch : type)
            seed = (seed ^ static_cast<uint8_t>(ch)) * 16777619u;
        const int32_t count = part->getParameterCount(true);
        for (int32_t i = 0; i < count; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float r = static_cast<float>(seed >> 8) / 16777216.0f;
            patch->setPartParameterAt(0, i, row == 0 ? r : row == 1 ? 1.0f - r : 1.0f);
        }
        std::vector<float> l(441), r(441);
        for (uint8_t key : {48, 60, 64, 67}) {
            const uint8_t on[3] = {0x90, key, 100};
            played.instance->midiEvent(on, 0, true);
        }
        for (int32_t done = 0; done < 22050; done += 441) {
            float* buffers[2] = {l.data(), r.data()};
            uint32_t flags = 0;
            played.instance->process(buffers, buffers, 441, &flags, 0);
        }

        // What the part holds, read before its patch is replaced.
        std::vector<float> values(static_cast<size_t>(count));
        std::vector<const vqParameterType*> types(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            const vqParameterInfo* info = part->getParameterInfo(i);
            values[static_cast<size_t>(i)] = part->getParameter(i);
            types[static_cast<size_t>(i)] = info && info->name ? info->type : nullptr;
        }
        const std::string saved = save(patch);
        Z6Patch* loaded = load(saved);
        ASSERT_NE(loaded, nullptr) << "the saved patch is refused";
        vqDSP* back = loaded->getPartModule(0);
        ASSERT_NE(back, nullptr);
        // The public settings; hidden ones may follow others (a mode presets its own).
        auto expectSettings = [&](vqDSP* checked) {
            for (int32_t i = 0; i < checked->getParameterCount(false); ++i) {
                const vqParameterType* kind = types[static_cast<size_t>(i)];
                if (!kind)
                    continue;
                const float was = values[static_cast<size_t>(i)], is = checked->getParameter(i);
                const char* name = checked->getParameterInfo(i)->name;
                if (resetOnPrepare(type, name))
                    continue;
                if (kind->getStepCount() > 0) {
                    EXPECT_EQ(kind->toStep(was), kind->toStep(is)) << name;
                } else {
                    EXPECT_NEAR(was, is, 1e-6f) << name;
                }
            }
        };
        expectSettings(back);
        const std::string resaved = save(loaded);
        Z6Patch* reloaded = load(resaved);
        ASSERT_NE(reloaded, nullptr) << "the patch saved after a load is refused";
        EXPECT_EQ(comparable(resaved), comparable(save(reloaded))) << "the patch saves differently at every load";
        {
            // The part's own text taken into a part in use with every setting the other way.
            SCOPED_TRACE("the part's text over the part set the other way");
            vqDSP* again = reloaded->getPartModule(0);
            ASSERT_NE(again, nullptr);
            int32_t partLength = 0;
            char* partText = reloaded->getPartState(0, &partLength, true);
            ASSERT_NE(partText, nullptr);
            const std::string partState(partText, static_cast<size_t>(partLength));
            xmlFreeText(partText);
            for (int32_t i = 0; i < count; ++i)
                if (types[static_cast<size_t>(i)])
                    reloaded->setPartParameterAt(0, i, 1.0f - again->getParameter(i));
            ASSERT_TRUE(reloaded->applyPartState(0, partState.data(), partLength, false));
            expectSettings(again);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryType, ModuleLibraryInstances, ::testing::ValuesIn(typesWithFactories()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

namespace {

bool named(const vqParameterType* type)
{
    int32_t names = 0;
    return type && type->getStepCount() > 0 && type->getValueNames(&names) && names > 0;
}

// A parameter whose type a switch turns into a list of names (a time into note lengths when
// its sync is on), or back.
struct Retyped {
    int32_t value;
    int32_t toggle;
};

std::vector<Retyped> retypedParameters(vqDSP& module)
{
    std::vector<Retyped> found;
    const int32_t count = module.getParameterCount(false);
    for (int32_t q = 0; q < count; ++q) {
        const vqParameterInfo* switchInfo = module.getParameterInfo(q);
        if (!switchInfo || !switchInfo->type || switchInfo->type->getStepCount() != 1)
            continue;
        const float kept = module.getParameter(q);
        std::vector<const vqParameterType*> off, on;
        module.setParameter(q, 0.0f);
        for (int32_t p = 0; p < count; ++p)
            off.push_back(module.getParameterInfo(p) ? module.getParameterInfo(p)->type : nullptr);
        module.setParameter(q, 1.0f);
        for (int32_t p = 0; p < count; ++p)
            on.push_back(module.getParameterInfo(p) ? module.getParameterInfo(p)->type : nullptr);
        module.setParameter(q, kept);
        for (int32_t p = 0; p < count; ++p)
            if (p != q && off[static_cast<size_t>(p)] && on[static_cast<size_t>(p)]
                && off[static_cast<size_t>(p)] != on[static_cast<size_t>(p)]
                && named(off[static_cast<size_t>(p)]) != named(on[static_cast<size_t>(p)]))
                found.push_back({p, q});
    }
    return found;
}

} // namespace

// A value shown as note lengths while a switch is on, and as a number while it is off, comes
// back from a saved song at every step and both ways, whichever of the two the part lists
// first, and whichever way the part it is taken into stands.
TEST(ModuleLibrarySyncedValues, ComeBackAtEveryStepWhicheverWayTheSwitchStands)
{
    int32_t pairs = 0;
    for (const std::string& type : typesWithFactories()) {
        Host host(type, 44100.0f, 512);
        ASSERT_NE(host.module, nullptr) << type;
        for (const Retyped& r : retypedParameters(*host.module)) {
            ++pairs;
            const char* valueName = host.module->getParameterInfo(r.value)->name;
            const char* switchName = host.module->getParameterInfo(r.toggle)->name;
            for (float position : {0.0f, 1.0f}) {
                host.module->setParameter(r.toggle, position);
                const vqParameterType* shown = host.module->getParameterInfo(r.value)->type;
                std::vector<float> values;
                if (named(shown))
                    for (int32_t k = 0; k <= shown->getStepCount(); ++k)
                        values.push_back(shown->fromStep(k));
                else
                    values = {0.0f, 0.2f, 0.5f, 0.9f, 1.0f};
                for (float v : values) {
                    SCOPED_TRACE(type + " " + valueName + " " + std::to_string(v) + " with " + switchName + " "
                                 + std::to_string(position));
                    // The part's text, as a patch saves it, with just the two set.
                    const std::string empty = "<Z6Patch Version=\"1.0\"><Z6Part Type=\"" + type
                                              + "\" id=\"p\" Name=\"p\"/></Z6Patch>";
                    Z6Patch* source = host.instance->loadPatchFromState(empty.data(),
                                                                        static_cast<int32_t>(empty.size()));
                    ASSERT_NE(source, nullptr);
                    source->setPartParameterAt(0, r.toggle, position);
                    source->setPartParameterAt(0, r.value, v);
                    int32_t length = 0;
                    char* text = source->getPartState(0, &length, true);
                    ASSERT_NE(text, nullptr);
                    const std::string part(text, static_cast<size_t>(length));
                    xmlFreeText(text);
                    const float expected = source->getPartModule(0)->getParameter(r.value);
                    source->release();
                    // Into a part whose switch stands the other way.
                    Z6Patch* target = host.instance->loadPatchFromState(empty.data(),
                                                                        static_cast<int32_t>(empty.size()));
                    ASSERT_NE(target, nullptr);
                    target->setPartParameterAt(0, r.toggle, 1.0f - position);
                    ASSERT_TRUE(target->applyPartState(0, part.data(), length, false));
                    vqDSP* back = target->getPartModule(0);
                    EXPECT_EQ(back->getParameter(r.toggle) >= 0.5f, position >= 0.5f);
                    if (named(shown)) {
                        EXPECT_EQ(shown->toStep(back->getParameter(r.value)), shown->toStep(expected));
                    } else {
                        EXPECT_NEAR(back->getParameter(r.value), expected, 1e-6f);
                    }
                    target->release();
                }
            }
        }
    }
    EXPECT_GT(pairs, 10) << "the library's synced times and rates";
}

TEST(ModuleLibraryRegistry, EveryBuiltTypeKeepsItsCategory)
{
    // A type's category decides who gets MIDI and how solo routes it; the modules of this
    // library are effects unless they say otherwise.
    for (const std::string& type : typesWithFactories()) {
        const ModuleTypeEntry* e = findModuleType(type.c_str());
        ASSERT_NE(e, nullptr);
        EXPECT_GE(e->category, 0) << type;
        EXPECT_LE(e->category, 4) << type;
    }
    EXPECT_EQ(findModuleType("Delay")->category, PartCategory::Effect);
    EXPECT_NE(findModuleType("Delay")->factory, nullptr);
}
