// The registry's installed tables, in a program that links no library: tables installed from
// static initialisers (as the library and the organ chain install theirs) register on the
// first lookup, every library's types in order before every supplier's, whatever the order
// they were installed in; a supplier fills a library's placeholder where it stands.
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/patch/PartRecord.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

using namespace Vesk::Z6;

namespace registry_tables_unit {

// Never called: the tests compare factories, they build no modules.
vqDSP* factoryA(vqDSP_Parent*, veskPlugin::vqStreamInfo*) { return nullptr; }
vqDSP* factoryC(vqDSP_Parent*, veskPlugin::vqStreamInfo*) { return nullptr; }
vqDSP* factoryE(vqDSP_Parent*, veskPlugin::vqStreamInfo*) { return nullptr; }
vqDSP* supplierB(vqDSP_Parent*, veskPlugin::vqStreamInfo*) { return nullptr; }
vqDSP* supplierD(vqDSP_Parent*, veskPlugin::vqStreamInfo*) { return nullptr; }
vqDSP* latecomer(vqDSP_Parent*, veskPlugin::vqStreamInfo*) { return nullptr; }

// A library with a placeholder ("B", built by the supplier), a supplier installed before a
// second library, and that second library.
const ModuleTypeEntry kFirstLibrary[] = {
    {"A", factoryA, PartCategory::Instrument},
    {"B", nullptr, PartCategory::MidiEffect},
    {"C", factoryC, PartCategory::Effect},
};
const ModuleTypeEntry kSupplier[] = {
    {"B", supplierB, PartCategory::Effect}, // the library's category stays
    {"D", supplierD, PartCategory::MidiGroup},
};
const ModuleTypeEntry kSecondLibrary[] = {
    {"E", factoryE, PartCategory::Effect},
};

struct InstallAtLoad {
    InstallAtLoad()
    {
        installModuleTable(kFirstLibrary, static_cast<int32_t>(std::size(kFirstLibrary)), TableRole::Library);
        installModuleTable(kSupplier, static_cast<int32_t>(std::size(kSupplier)), TableRole::Supplier);
        installModuleTable(kSecondLibrary, static_cast<int32_t>(std::size(kSecondLibrary)), TableRole::Library);
    }
};
const InstallAtLoad g_installAtLoad;

std::vector<std::string> registeredNames()
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < moduleRegistrySize(); ++i)
        names.emplace_back(moduleRegistryEntry(i)->name);
    return names;
}

class RegistryTables : public ::testing::Test {
protected:
    void SetUp() override { destroyModuleRegistry(); }
    void TearDown() override { destroyModuleRegistry(); }
};

} // namespace registry_tables_unit

using namespace registry_tables_unit;

TEST_F(RegistryTables, LibrariesRegisterInOrderBeforeSuppliersOnTheFirstLookup)
{
    // Types registered ahead (the organ's parts) keep their places in front.
    registerModuleType("Organ", factoryA, PartCategory::Instrument);
    EXPECT_EQ(moduleRegistrySize(), 1) << "nothing installed registers before the first lookup";
    PartRecord record;
    createModuleByName(record, "A", nullptr, nullptr);
    EXPECT_TRUE(moduleLibraryRegistered());
    const std::vector<std::string> expected = {"Organ", "A", "B", "C", "E", "D"};
    EXPECT_EQ(registeredNames(), expected);

    const ModuleTypeEntry* placeholder = findModuleType("B");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->factory, &supplierB);
    EXPECT_EQ(placeholder->category, PartCategory::MidiEffect);
    EXPECT_EQ(findModuleType("D")->factory, &supplierD);

    // Freeing the registry (an unload) keeps the installed tables: the next load registers
    // the same types in the same order.
    destroyModuleRegistry();
    EXPECT_EQ(moduleRegistrySize(), 0);
    registerModuleLibrary();
    EXPECT_EQ(registeredNames(), std::vector<std::string>(expected.begin() + 1, expected.end()));
}

TEST_F(RegistryTables, ATableIsKeptOnceAndRoomIsForFour)
{
    const int32_t count = static_cast<int32_t>(std::size(kFirstLibrary));
    EXPECT_TRUE(installModuleTable(kFirstLibrary, count, TableRole::Library)) << "already kept";
    EXPECT_FALSE(installModuleTable(nullptr, 1, TableRole::Library));
    EXPECT_FALSE(installModuleTable(kFirstLibrary + 1, 0, TableRole::Library));

    // The fourth table (a supplier of types already built) fits; a fifth does not.
    static const ModuleTypeEntry kFourth[] = {{"A", latecomer, PartCategory::Effect}};
    static const ModuleTypeEntry kFifth[] = {{"F", latecomer, PartCategory::Effect}};
    EXPECT_TRUE(installModuleTable(kFourth, 1, TableRole::Supplier));
    EXPECT_FALSE(installModuleTable(kFifth, 1, TableRole::Library));

    registerModuleLibrary();
    const std::vector<std::string> expected = {"A", "B", "C", "E", "D"};
    EXPECT_EQ(registeredNames(), expected);
    EXPECT_EQ(findModuleType("A")->factory, &factoryA) << "the first registration wins";
    EXPECT_EQ(findModuleType("F"), nullptr);
}
