/*
 * Maps class names to creator functions, with one table per factory type in a single process-wide
 * registry. Registering stores a creator, and creating by name looks it up and calls it. The
 * plug-in instance's name is also remembered, so unregistering needs no argument.
 */
#include "frame/plugin/ClassRegistry.h"

#include "frame/plugin/PluginObjectModel.h"

#include <memory>

namespace vesk {

namespace {

struct Registry {
    std::map<std::string, registry_detail::Table> tables;
    std::string registeredInstanceName;
    bool hasInstanceName = false;
};

// Created on first use, which is the first registration at load, so it is destroyed
// after every other static object of the library.
std::unique_ptr<Registry>& registryPtr()
{
    static std::unique_ptr<Registry> r = std::make_unique<Registry>();
    return r;
}

Registry& registry()
{
    auto& r = registryPtr();
    // Null once destroyClassFactoryRegistry has run; a later call then gets a fresh, empty
    // registry.
    if (!r)
        r = std::make_unique<Registry>();
    return *r;
}

} // namespace

namespace registry_detail {
// Map nodes do not move, so the reference stays valid while other tables are added, until the
// registry is destroyed.
Table& tableFor(const char* factoryKey) { return registry().tables[factoryKey]; }
} // namespace registry_detail

void initObjectFactory()
{
    // The comma expression creates the table as a side effect, and the static runs it once even
    // when first calls coincide.
    static const bool once = (registry_detail::tableFor(typeid(InitObjectFactory*).name()), true);
    (void)once;
}

void pluginInstanceFactory()
{
    static const bool once = (registry_detail::tableFor(typeid(PluginInstanceFactory*).name()), true);
    (void)once;
}

void registerInitObjectCreator(const std::string& name, InitObjectFactory::Creator creator)
{
    initObjectFactory();
    registerCreator<InitObjectFactory>(name, creator);
}

void registerPluginInstanceCreator(const std::string& name, PluginInstanceFactory::Creator creator)
{
    pluginInstanceFactory();
    // One name is kept: registering a second name replaces it, and unregistering then removes the
    // second.
    registry().registeredInstanceName = name;
    registry().hasInstanceName = true;
    registerCreator<PluginInstanceFactory>(name, creator);
}

void unregisterPluginInstanceCreator()
{
    Registry& r = registry();
    if (!r.hasInstanceName)
        return;
    unregisterCreator<PluginInstanceFactory>(r.registeredInstanceName);
    r.registeredInstanceName.clear();
    r.hasInstanceName = false;
}

veskPlugin::CInitObject* createInitObjectByName(const std::string& name)
{
    auto creator = findCreator<InitObjectFactory>(name);
    return creator ? creator() : nullptr;
}

veskPlugin::CPlugin* createPluginInstanceByName(const std::string& name, veskPlugin::CExternalInterfaceAdapter* adapter)
{
    auto creator = findCreator<PluginInstanceFactory>(name);
    return creator ? creator(adapter) : nullptr;
}

void destroyClassFactoryRegistry() { registryPtr().reset(); }

} // namespace vesk
