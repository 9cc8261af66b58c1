// The content ids the registry answers for a type come from the module's own table: each
// table agrees with the data slots the module's parameter table declares, and the types
// that take content answer theirs.
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/library/LibraryTypes.h"
#include "framework/FourCC.h"

#include "engine/support/EngineModuleRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

using namespace Vesk::Z6;

TEST(ModuleDataIds, EveryTableAgreesWithTheModulesDataSlots)
{
    registerModuleLibrary();
    int tables = 0;
    for (int32_t i = 0; i < moduleRegistrySize(); ++i) {
        const ModuleTypeEntry& entry = *moduleRegistryEntry(i);
        const ModuleDataId* ids = moduleDataIds(entry.name);
        if (!ids)
            continue;
        SCOPED_TRACE(entry.name);
        ++tables;
        ASSERT_NE(entry.factory, nullptr);
        ASSERT_NE(ids->kind, nullptr) << "a table lists at least one id";
        enginetest::EngineModuleRig rig(entry.name);
        ASSERT_TRUE(rig.ok());
        vqDSP* module = rig.module();
        std::set<int32_t> seen;
        for (const ModuleDataId* d = ids; d->kind; ++d) {
            EXPECT_GT(std::strlen(d->kind), 5u);
            EXPECT_GE(d->count, 1);
            for (int32_t id = d->first; id < d->first + d->count; ++id) {
                EXPECT_TRUE(seen.insert(id).second) << "id " << id << " listed twice";
                // An id that is also a record of the parameter table is one of the module's
                // data slots (a record without a value type): text exactly when tagged so.
                const vqParameterInfo* record = module->getParameterInfo(id);
                if (!record || !record->name || id >= module->getParameterCount(true))
                    continue;
                EXPECT_EQ(record->type, nullptr) << "id " << id << " is the parameter " << record->name;
                EXPECT_EQ(record->tag == vesk::fourCC("text"), d->text) << "id " << id << " (" << record->name << ")";
            }
        }
    }
    EXPECT_GE(tables, 1);
}

TEST(ModuleDataIds, TypesAnswerTheContentTheyTake)
{
    registerModuleLibrary();
    struct Row {
        const char* type;
        int32_t id;
        bool text;
        const char* kind; // how the kind text starts
    };
    const Row rows[] = {
        {"DrumSynth", 283, true, "folder"},
        {"Sampler", 195, true, "SFZ/bank sample map"},
        {"Stretcher", 37, true, "WAV/AIFF sample"},
        {"RexPlayer", 20, true, "REX loop"},
        {"PolyPhraseSeq", 19, false, "pattern block"},
        {"PolyPhraseSeq", 30, false, "pattern block"},
        {"PolyPhraseSeq", vesk::fourCC("imai"), false, "Standard MIDI File"},
        {"TuningScales", 11, true, "tuning file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.id));
        const ModuleDataId* found = nullptr;
        for (const ModuleDataId* d = moduleDataIds(row.type); d && d->kind; ++d)
            if (row.id >= d->first && row.id < d->first + d->count)
                found = d;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->text, row.text);
        EXPECT_EQ(std::string(found->kind).rfind(row.kind, 0), 0u) << found->kind;
    }
    // Types that take no content, unknown names and no name answer nothing.
    for (const char* none : {"Delay", "TestSynth", "NoSuchType", "delay"})
        EXPECT_EQ(moduleDataIds(none), nullptr) << none;
    EXPECT_EQ(moduleDataIds(nullptr), nullptr);
}
