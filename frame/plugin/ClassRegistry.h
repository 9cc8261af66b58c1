#pragma once
// Process-wide registry of creator functions by class name, one table per factory type.
// The host layer never names the organ's classes: it creates the information object and
// the plug-in instance through this registry.

#include <map>
#include <string>
#include <typeinfo>

class QWidget;

namespace veskPlugin {
class CInitObject;
class CPlugin;
class CExternalInterfaceAdapter;
} // namespace veskPlugin

namespace vesk {

// Factory types. Each has its own table in the registry.
template <class T>
struct CFactory {
    using Creator = T* (*)();
};
template <class T, class A>
struct CFactory1 {
    using Creator = T* (*)(A);
};

using InitObjectFactory = CFactory<veskPlugin::CInitObject>;
using PluginInstanceFactory = CFactory1<veskPlugin::CPlugin, veskPlugin::CExternalInterfaceAdapter*>;

namespace registry_detail {
using AnyCreator = void (*)();
using Table = std::map<std::string, AnyCreator>;
// The table of one factory type, created empty when absent.
Table& tableFor(const char* factoryKey);
} // namespace registry_detail

// Generic access for any factory type F (the editor's page factory uses it too).
template <class F>
void registerCreator(const std::string& name, typename F::Creator creator)
{
    registry_detail::tableFor(typeid(F*).name())[name] = reinterpret_cast<registry_detail::AnyCreator>(creator);
}

template <class F>
typename F::Creator findCreator(const std::string& name)
{
    auto& table = registry_detail::tableFor(typeid(F*).name());
    auto it = table.find(name);
    return it == table.end() ? nullptr : reinterpret_cast<typename F::Creator>(it->second);
}

template <class F>
bool unregisterCreator(const std::string& name)
{
    return registry_detail::tableFor(typeid(F*).name()).erase(name) != 0;
}

// Make sure the registry and the factory's table exist (thread-safe, once per process).
void initObjectFactory();
void pluginInstanceFactory();

void registerInitObjectCreator(const std::string& name, InitObjectFactory::Creator creator);
// Keeps the name so that unregisterPluginInstanceCreator can remove it at unload.
void registerPluginInstanceCreator(const std::string& name, PluginInstanceFactory::Creator creator);
void unregisterPluginInstanceCreator();

// Null for a name that is not registered. The caller owns the result.
veskPlugin::CInitObject* createInitObjectByName(const std::string& name);
veskPlugin::CPlugin* createPluginInstanceByName(const std::string& name,
                                                veskPlugin::CExternalInterfaceAdapter* adapter);

// Frees every table (at unload).
void destroyClassFactoryRegistry();

} // namespace vesk
