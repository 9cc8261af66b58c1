/*
 * Answers who belongs to whom among processors, controllers and host contexts by linear search
 * through vectors in one shared static object. Vector order carries meaning: new entries go to the
 * end, so a search from the back finds the most recent. The token registry and the entry tables
 * are separate, and leaving one does not leave the other. Entries hold bare pointers that some
 * searches call through, so a party must be taken out before it is destroyed.
 */
#include "frame/vst3/HostContextTables.h"

#include "frame/plugin/ClassRegistry.h"
#include "frame/plugin/PluginObjectModel.h"

#include <algorithm>

namespace veskVst::hostTables {

namespace {

// At most one entry exists per processor, since enterProcessor removes the old one before it
// appends.
struct InstanceEntry {
    Steinberg::FUnknown* context;
    IProcessorPeer* processor;
};

// The processor pointer may name one that has since left the instances; boundProcessorOf filters
// that on reading.
struct ControllerEntry {
    Steinberg::FUnknown* context;
    IControllerPeer* controller;
    IProcessorPeer* processor;
};

struct Connection {
    IProcessorPeer* processor;
    IControllerPeer* controller;
};

struct Tables {
    std::vector<InstanceEntry> instances;
    std::vector<ControllerEntry> controllers;
    std::vector<std::pair<uint64_t, IProcessorPeer*>> processorPeers;
    std::vector<std::pair<uint64_t, IControllerPeer*>> controllerPeers;
    std::vector<Connection> connections;
    // Processors and controllers draw from this one counter, and enterPeer increments before use,
    // so two new registrations in a row differ by one and 0 stays free to mean no peer.
    uint64_t nextToken = 0x5A554E41ull << 32; // tokens of this process count up from here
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

// Removing first keeps the entry unique and refreshes its age: with A, B in the list, entering A
// again gives B, A, and anyProcessorUnder then prefers A.
void enterProcessor(Steinberg::FUnknown* context, IProcessorPeer* processor)
{
    if (!processor)
        return;
    removeProcessor(processor);
    tables().instances.push_back({context, processor});
}

// Controller entries naming the processor are left as they are; boundProcessorOf answers null for
// them until the processor is entered again.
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

IProcessorPeer* anyProcessorUnder(Steinberg::FUnknown* context)
{
    const auto& list = tables().instances;
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->context == context && it->processor->pluginInstance())
            return it->processor;
    return nullptr;
}

// Example: under one context with A bound, B free and C without an instance, the answer is B; once
// C has an instance and still no controller, the answer is null.
IProcessorPeer* soleUnclaimedProcessor(Steinberg::FUnknown* context)
{
    IProcessorPeer* found = nullptr;
    for (const InstanceEntry& e : tables().instances) {
        if (e.context != context || !e.processor->pluginInstance() || controllerOf(e.processor)
            || connectedControllerOf(e.processor))
            continue;
        if (found)
            return nullptr; // more than one: the context does not say which
        found = e.processor;
    }
    return found;
}

// ---- Live peers and connections

namespace {
// Registering the same peer again answers the token it already has, so a token sent out earlier
// stays valid.
template <class Peer>
uint64_t enterPeer(std::vector<std::pair<uint64_t, Peer*>>& list, Peer* peer)
{
    for (const auto& e : list)
        if (e.second == peer)
            return e.first;
    const uint64_t token = ++tables().nextToken;
    list.emplace_back(token, peer);
    return token;
}

// Compares numbers only: a token from a message yields a pointer only while a registration holds
// it.
template <class Peer>
Peer* peerWithToken(const std::vector<std::pair<uint64_t, Peer*>>& list, uint64_t token)
{
    for (const auto& e : list)
        if (e.first == token)
            return e.second;
    return nullptr;
}
} // namespace

uint64_t registerProcessor(IProcessorPeer* processor)
{
    return processor ? enterPeer(tables().processorPeers, processor) : 0;
}

// Drops the token and the connection, but not the entry in the instances, which removeProcessor
// takes out.
void unregisterProcessor(IProcessorPeer* processor)
{
    auto& list = tables().processorPeers;
    list.erase(std::remove_if(list.begin(), list.end(), [processor](const auto& e) { return e.second == processor; }),
               list.end());
    auto& pairs = tables().connections;
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                               [processor](const Connection& c) { return c.processor == processor; }),
                pairs.end());
}

uint64_t registerController(IControllerPeer* controller)
{
    return controller ? enterPeer(tables().controllerPeers, controller) : 0;
}

// The entry in the controllers stays until removeController.
void unregisterController(IControllerPeer* controller)
{
    auto& list = tables().controllerPeers;
    list.erase(std::remove_if(list.begin(), list.end(), [controller](const auto& e) { return e.second == controller; }),
               list.end());
    forgetConnections(controller);
}

IProcessorPeer* processorWithToken(uint64_t token)
{
    return token ? peerWithToken(tables().processorPeers, token) : nullptr;
}

IControllerPeer* controllerWithToken(uint64_t token)
{
    return token ? peerWithToken(tables().controllerPeers, token) : nullptr;
}

// Each end keeps one pair at most: with (P1, C1) and (P2, C2) noted, noting (P1, C2) drops both
// and leaves only the new one. Noting the same pair twice leaves one.
void noteConnection(IProcessorPeer* processor, IControllerPeer* controller)
{
    if (!processor || !controller)
        return;
    auto& pairs = tables().connections;
    pairs.erase(
        std::remove_if(pairs.begin(), pairs.end(),
                       [&](const Connection& c) { return c.processor == processor || c.controller == controller; }),
        pairs.end());
    pairs.push_back({processor, controller});
}

void forgetConnections(const IControllerPeer* controller)
{
    auto& pairs = tables().connections;
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                               [controller](const Connection& c) { return c.controller == controller; }),
                pairs.end());
}

IProcessorPeer* connectedProcessorOf(const IControllerPeer* controller)
{
    for (const Connection& c : tables().connections)
        if (c.controller == controller)
            return c.processor;
    return nullptr;
}

IControllerPeer* connectedControllerOf(const IProcessorPeer* processor)
{
    for (const Connection& c : tables().connections)
        if (c.processor == processor)
            return c.controller;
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

// The controller moves to the end of the list, so after C1 and then C2 are entered for P,
// controllerOf answers C2; entering C1 again makes it C1.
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
            return e.processor && isEntered(e.processor) ? e.processor : nullptr;
    return nullptr;
}

IControllerPeer* controllerOf(const IProcessorPeer* processor)
{
    // Waiting controllers are stored with a null processor, so without this test a null argument
    // would match one of them.
    if (!processor)
        return nullptr;
    const auto& list = tables().controllers;
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->processor == processor)
            return it->controller;
    return nullptr;
}

// The list is a copy, so the caller may bind or remove controllers while walking it.
std::vector<IControllerPeer*> controllersBoundTo(const IProcessorPeer* processor)
{
    std::vector<IControllerPeer*> found;
    if (!processor)
        return found;
    for (const ControllerEntry& e : tables().controllers)
        if (e.processor == processor)
            found.push_back(e.controller);
    return found;
}

// A null context is a key like any other here: it finds the controllers entered with null.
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
    // A failed creation leaves the pointer null, so the next call tries again.
    if (!t.informationObject) {
        vesk::initObjectFactory();
        t.informationObject = vesk::createInitObjectByName("VESKInitObject");
    }
    return t.informationObject;
}

// Entered controllers do not count here. Call it after removeProcessor, or the leaving processor
// itself keeps the object alive; pointers got earlier from ensureInformationObject dangle once it
// answers true.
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
