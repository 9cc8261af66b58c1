#pragma once
// Objects of the plug-in frame find each other by integer interface id, never by type.
// Lookup is two steps: getInterface() yields a component, then the caller cross-casts it
// to the interface it wants; a failed cast counts as a missing id (see findInterface).

#include <map>

namespace vesk {

// Empty root of every framework object (components, nodes, attributes).
class IObject {
public:
    virtual ~IObject() = default;
};

// Interface ids in use across the plug-in.
namespace InterfaceId {
enum : int {
    StreamInfo = 1,     // vqStreamInfo (IStreamInfoInterface)
    Automation = 2,     // the processor's host adapter (IAutomationInterface)
    MidiInput = 3,      // the instance's MIDI assignments (IMIDIInterface)
    Dsp = 4,            // the organ DSP's component
    ProgramList = 5,    // preset controller (IProgramListInterface)
    ProgramChange = 6,  // preset controller (IProgramChangeInterface)
    Plugin = 7,         // the plug-in instance itself
    Router = 1002,      // the host-facing Router (IDSPInterface)
    HostAdapter = 1003, // the processor's host adapter, second registration
    PluginInfo = 1004,  // the information object (IHXPIPluginInfoInterface)
    Editor = 1005,      // the editor (IHXPIGUIInterface)
    VendorInit = 5001,  // vendor-specific initialisation; nothing registers it
};
}

class CInterfaceComponent : public IObject {
public:
    CInterfaceComponent() = default;
    explicit CInterfaceComponent(int id) : m_id(id) {}
    CInterfaceComponent(const CInterfaceComponent&) = delete;
    CInterfaceComponent& operator=(const CInterfaceComponent&) = delete;
    ~CInterfaceComponent() override = default;

    // Itself when id is its own id, else null.
    virtual CInterfaceComponent* getInterface(const int& id);
    // A plain component holds nothing: null / false.
    virtual CInterfaceComponent* addComponent(CInterfaceComponent* component);
    virtual bool removeInterface(const int& id);
    virtual bool removeComponent(CInterfaceComponent* component);
    virtual void setOwner(CInterfaceComponent* owner);
    virtual bool isTopLevel();
    virtual int getID();
    // Stores the id only; an entry already made under the old id in a compound stays there.
    virtual void setID(int id);

protected:
    CInterfaceComponent* m_owner = nullptr;
    int m_id = 0;
};

// A component that holds other components.
class CInterfaceCompound : public CInterfaceComponent {
public:
    using CInterfaceComponent::CInterfaceComponent;
    virtual CInterfaceComponent* insertInterface(CInterfaceComponent* component, const int& id) = 0;
    virtual int clearInterfaces() = 0;
};

// Keeps a map from id to component (not owned) and answers for every entry.
class CMappedInterfaceCompound : public CInterfaceCompound {
public:
    using CInterfaceCompound::CInterfaceCompound;

    // Own id first (an entry under the own id is unreachable), then the map.
    CInterfaceComponent* getInterface(const int& id) override;
    // Registers under the component's virtual getID().
    CInterfaceComponent* addComponent(CInterfaceComponent* component) override;
    bool removeInterface(const int& id) override;
    // Erases the entry under the component's id, whatever that entry holds.
    bool removeComponent(CInterfaceComponent* component) override;
    // Inserts only when id is free; null when it was taken (the existing entry stays).
    CInterfaceComponent* insertInterface(CInterfaceComponent* component, const int& id) override;
    int clearInterfaces() override;

private:
    std::map<int, CInterfaceComponent*> m_map;
};

// The two-step lookup: component by id, then the run-time cross-cast to I.
template <class I>
I* findInterface(CInterfaceComponent* from, int id)
{
    if (!from)
        return nullptr;
    return dynamic_cast<I*>(from->getInterface(id));
}

} // namespace vesk
