#include "frame/plugin/ClassRegistry.h"
#include "frame/plugin/PluginObjectModel.h"

#include <gtest/gtest.h>

#include <memory>

namespace class_registry_unit {

namespace {

struct TestInit : veskPlugin::CInitObject {
    TestInit() : veskPlugin::CInitObject(vesk::InterfaceId::PluginInfo) {}
};

struct TestPlugin : veskPlugin::CPlugin {
    TestPlugin(veskPlugin::CExternalInterfaceAdapter* a, int tag) : adapter(a), tag(tag) {}
    void release() override { delete this; }
    void timerTick() override {}
    void guiIdle() override {}
    bool setChunk(uint32_t, const void*, int32_t) override { return false; }
    char* getChunk(uint32_t, int32_t* length) override
    {
        *length = 0;
        return nullptr;
    }
    bool incompatibleState() override { return false; }
    veskPlugin::CExternalInterfaceAdapter* adapter;
    int tag;
};

veskPlugin::CInitObject* makeInit() { return new TestInit; }
veskPlugin::CPlugin* makeFirst(veskPlugin::CExternalInterfaceAdapter* a) { return new TestPlugin(a, 1); }
veskPlugin::CPlugin* makeSecond(veskPlugin::CExternalInterfaceAdapter* a) { return new TestPlugin(a, 2); }

struct OtherThing {};
using OtherFactory = vesk::CFactory<OtherThing>;

struct Registry : ::testing::Test {
    void TearDown() override { vesk::destroyClassFactoryRegistry(); }
};

} // namespace

TEST_F(Registry, CreatesByNameAndPassesTheAdapter)
{
    vesk::registerInitObjectCreator("VESKInitObject", &makeInit);
    vesk::registerPluginInstanceCreator("VESKPluginInstance", &makeFirst);
    std::unique_ptr<veskPlugin::CInitObject> init(vesk::createInitObjectByName("VESKInitObject"));
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->getInterface(vesk::InterfaceId::PluginInfo), init.get());

    veskPlugin::CExternalInterfaceAdapter adapter(vesk::InterfaceId::HostAdapter);
    auto* plugin = static_cast<TestPlugin*>(vesk::createPluginInstanceByName("VESKPluginInstance", &adapter));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->adapter, &adapter);
    plugin->release();
}

TEST_F(Registry, SecondRegistrationReplacesTheFirst)
{
    vesk::registerPluginInstanceCreator("VESKPluginInstance", &makeFirst);
    vesk::registerPluginInstanceCreator("VESKPluginInstance", &makeSecond);
    auto* plugin = static_cast<TestPlugin*>(vesk::createPluginInstanceByName("VESKPluginInstance", nullptr));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->tag, 2);
    plugin->release();
}

TEST_F(Registry, UnregisterRemovesOnlyTheInstanceCreator)
{
    vesk::registerInitObjectCreator("VESKInitObject", &makeInit);
    vesk::registerPluginInstanceCreator("VESKPluginInstance", &makeFirst);
    vesk::unregisterPluginInstanceCreator();
    EXPECT_EQ(vesk::createPluginInstanceByName("VESKPluginInstance", nullptr), nullptr);
    std::unique_ptr<veskPlugin::CInitObject> init(vesk::createInitObjectByName("VESKInitObject"));
    EXPECT_NE(init, nullptr);
}

TEST_F(Registry, UnknownNamesAndEmptyFactoryTypesAnswerNull)
{
    EXPECT_EQ(vesk::createInitObjectByName("Nope"), nullptr);
    EXPECT_EQ(vesk::createPluginInstanceByName("Nope", nullptr), nullptr);
    EXPECT_EQ(vesk::findCreator<OtherFactory>("VESKInitObject"), nullptr);
}

TEST_F(Registry, FactoryTypesKeepSeparateTables)
{
    vesk::registerInitObjectCreator("Shared", &makeInit);
    EXPECT_EQ(vesk::createPluginInstanceByName("Shared", nullptr), nullptr);
    std::unique_ptr<veskPlugin::CInitObject> init(vesk::createInitObjectByName("Shared"));
    EXPECT_NE(init, nullptr);
}

} // namespace class_registry_unit
