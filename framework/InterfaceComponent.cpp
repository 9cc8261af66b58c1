/*
 * Gives framework objects an integer id and lets a compound answer for the components registered
 * in it. A lookup compares the compound's own id first and then searches its map; a miss comes
 * back as null. The map holds plain pointers, so a component has to be taken out before it is
 * deleted.
 */
#include "framework/InterfaceComponent.h"

namespace vesk {

CInterfaceComponent* CInterfaceComponent::getInterface(const int& id) { return id == m_id ? this : nullptr; }

CInterfaceComponent* CInterfaceComponent::addComponent(CInterfaceComponent*) { return nullptr; }
bool CInterfaceComponent::removeInterface(const int&) { return false; }
bool CInterfaceComponent::removeComponent(CInterfaceComponent*) { return false; }
void CInterfaceComponent::setOwner(CInterfaceComponent* owner) { m_owner = owner; }
bool CInterfaceComponent::isTopLevel() { return m_owner == nullptr || m_owner == this; }
int CInterfaceComponent::getID() { return m_id; }
void CInterfaceComponent::setID(int id) { m_id = id; }

CInterfaceComponent* CMappedInterfaceCompound::getInterface(const int& id)
{
    if (id == m_id)
        return this;
    auto it = m_map.find(id);
    return it == m_map.end() ? nullptr : it->second;
}

CInterfaceComponent* CMappedInterfaceCompound::addComponent(CInterfaceComponent* component)
{
    if (!component)
        return nullptr;
    const int id = component->getID();
    return insertInterface(component, id);
}

bool CMappedInterfaceCompound::removeInterface(const int& id) { return m_map.erase(id) != 0; }

bool CMappedInterfaceCompound::removeComponent(CInterfaceComponent* component)
{
    if (!component)
        return false;
    return m_map.erase(component->getID()) != 0;
}

CInterfaceComponent* CMappedInterfaceCompound::insertInterface(CInterfaceComponent* component, const int& id)
{
    // emplace leaves an existing entry untouched, so the first registration of an id wins: a
    // second component offered under id 7 gets null back while the first keeps answering.
    auto [it, inserted] = m_map.emplace(id, component);
    return inserted ? component : nullptr;
}

int CMappedInterfaceCompound::clearInterfaces()
{
    const int n = static_cast<int>(m_map.size());
    m_map.clear();
    return n;
}

} // namespace vesk
