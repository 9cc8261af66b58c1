#include "frame/vst3/HostContextTables.h"

#include "frame/plugin/ClassRegistry.h"
#include "frame/plugin/PluginObjectModel.h"

#include <algorithm>

namespace veskVst::hostTables {

namespace {

struct InstanceEntry {
    Steinberg::FUnknown* context;
    IProcessorPeer* processor;
};

struct ControllerEntry {
    Steinberg::FUnknown* context;
    IControllerPeer* controller;
    IProcessorPeer* processor;
};

struct Tables {
    std::vector<InstanceEntry> instances;
    std::vector<ControllerEntry> controllers;
    Steinberg::FUnknown* lastContext = nullptr;
    veskPlugin::CInitObject* informationObject = nullptr;
};

// Created empty at load, freed at unload.
Tables& tables()
{
    static Tables t;
    return t;
}

} // namespace

void enterProcessor(Steinberg::FUnknown* context, IProcessorPeer* processor)
{
    if (!processor)
        return;
    removeProcessor(processor);
    tables().instances.push_back({context, processor});
}

bool removeProcessor(IProcessorPeer* processor)
{
    auto& list = tables().instances;
    const auto it = std::find_if(list.begin(), list.end(),
                                 [processor](const InstanceEntry& e) { return e.processor == processor; });
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

bool isEntered(const IProcessorPeer* processor)
{
    if (!processor)
        return false;
    for (const InstanceEntry& e : tables().instances)
        if (e.processor == processor)
            return true;
    return false;
}

IProcessorPeer* processorForContext(Steinberg::FUnknown* context)
{
    const auto& list = tables().instances;
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->context == context && it->processor->pluginInstance())
            return it->processor;
    return nullptr;
}

Steinberg::FUnknown* contextOf(const IProcessorPeer* processor)
{
    for (const InstanceEntry& e : tables().instances)
        if (e.processor == processor)
            return e.context;
    return nullptr;
}

std::size_t processorCount() { return tables().instances.size(); }

Steinberg::FUnknown* lastContext() { return tables().lastContext; }

void setLastContext(Steinberg::FUnknown* context) { tables().lastContext = context; }

void enterController(Steinberg::FUnknown* context, IControllerPeer* controller, IProcessorPeer* processor)
{
    if (!controller)
        return;
    removeController(controller);
    tables().controllers.push_back({context, controller, processor});
}

void removeController(IControllerPeer* controller)
{
    auto& list = tables().controllers;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [controller](const ControllerEntry& e) { return e.controller == controller; }),
               list.end());
}

IProcessorPeer* boundProcessorOf(const IControllerPeer* controller)
{
    for (const ControllerEntry& e : tables().controllers)
        if (e.controller == controller)
            return isEntered(e.processor) ? e.processor : nullptr;
    return nullptr;
}

IControllerPeer* controllerOf(const IProcessorPeer* processor)
{
    const auto& list = tables().controllers;
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->processor == processor)
            return it->controller;
    return nullptr;
}

std::vector<IControllerPeer*> controllersBoundTo(const IProcessorPeer* processor)
{
    std::vector<IControllerPeer*> found;
    for (const ControllerEntry& e : tables().controllers)
        if (e.processor == processor)
            found.push_back(e.controller);
    return found;
}

std::vector<IControllerPeer*> controllersUnder(Steinberg::FUnknown* context)
{
    std::vector<IControllerPeer*> found;
    for (const ControllerEntry& e : tables().controllers)
        if (e.context == context)
            found.push_back(e.controller);
    return found;
}

std::size_t controllerCount() { return tables().controllers.size(); }

veskPlugin::CInitObject* informationObject() { return tables().informationObject; }

veskPlugin::CInitObject* ensureInformationObject()
{
    Tables& t = tables();
    if (!t.informationObject) {
        vesk::initObjectFactory();
        t.informationObject = vesk::createInitObjectByName("VESKInitObject");
    }
    return t.informationObject;
}

bool releaseInformationObjectIfUnused()
{
    Tables& t = tables();
    if (!t.instances.empty() || !t.informationObject)
        return false;
    delete t.informationObject;
    t.informationObject = nullptr;
    return true;
}

} // namespace veskVst::hostTables
