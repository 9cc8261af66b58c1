/*
 * Keeps a tree of named nodes and walks it by '/'-separated paths. Lookups by name go through the
 * virtual collectChildren, so a subclass that overrides it changes what hasChild, findChild and
 * the path functions see. A path is followed one component at a time and gives null as soon as a
 * step fails; an attribute path resolves its node part first and then asks that node.
 */
#include "framework/Node.h"

#include <algorithm>

namespace vesk {

Node::Node(INode* parent)
{
    if (parent) {
        // Runs while this node is still under construction: its name is empty and no subclass part
        // exists yet, so the parent can do little more than store the pointer.
        parent->addChild(this);
        m_parent = parent;
    }
}

Node::~Node()
{
    if (m_parent)
        m_parent->removeChild(this);
    // Only this class's own operations: a subclass is already gone.
    std::vector<INode*> children;
    // A copy of the list, because removeChild erases from m_children while the loop runs.
    Node::collectChildren(children, std::string());
    for (INode* child : children)
        Node::removeChild(child);
}

INode* Node::getParent() { return m_parent; }
void Node::setParent(INode* parent) { m_parent = parent; }
std::string Node::getName() { return m_name; }
void Node::setName(const std::string& name) { m_name = name; }
void Node::addChild(INode* child) { m_children.push_back(child); }

bool Node::removeChildByName(const std::string& name)
{
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if ((*it)->getName() == name) {
            // Saved before the erase, which invalidates the iterator.
            INode* child = *it;
            m_children.erase(it);
            child->setParent(nullptr);
            return true;
        }
    }
    return false;
}

bool Node::removeChild(INode* child)
{
    // A child that was added twice loses only its first entry here, yet its parent is cleared.
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end())
        return false;
    m_children.erase(it);
    child->setParent(nullptr);
    return true;
}

bool Node::hasChild(const std::string& name)
{
    std::vector<INode*> found;
    collectChildren(found, name);
    return !found.empty();
}

INode* Node::findChild(const std::string& name)
{
    std::vector<INode*> found;
    collectChildren(found, name);
    return found.empty() ? nullptr : found.front();
}

std::vector<INode*> Node::findChildren(const std::string& name)
{
    std::vector<INode*> found;
    collectChildren(found, name);
    return found;
}

INode::IAttribute* Node::getAttribute(const std::string&) { return nullptr; }
bool Node::hasAttribute(const std::string&) { return false; }

void Node::collectChildren(std::vector<INode*>& out, const std::string& name)
{
    if (name.empty()) {
        out = m_children;
        return;
    }
    for (INode* child : m_children)
        if (child->getName() == name)
            out.push_back(child);
}

bool Node::removeAllChildren()
{
    std::vector<INode*> children;
    collectChildren(children, std::string());
    for (INode* child : children)
        removeChild(child);
    return true;
}

namespace {

// One step of a path from node: null when it cannot be followed.
INode* step(INode* node, const std::string& component)
{
    // Going up from the top of the tree gives null, so the whole path fails.
    if (component == "..")
        return node->getParent();
    if (component == ".")
        return node;
    return node->findChild(component);
}

} // namespace

INode* resolveNodePath(INode* const& start, const std::string& path)
{
    INode* node = start;
    if (!node)
        return nullptr;
    std::string component;
    component.reserve(20);
    for (char c : path) {
        if (c != '/') {
            component.push_back(c);
            continue;
        }
        if (component.empty())
            continue;
        node = step(node, component);
        if (!node)
            return nullptr;
        component.clear();
    }
    // In "a/../b" the loop handles "a" and ".."; "b" is left over because no '/' follows it.
    if (component.empty())
        return node;
    return step(node, component);
}

INode::IAttribute* resolveAttributePath(INode* const& start, const std::string& path)
{
    const auto slash = path.rfind('/');
    INode* node = nullptr;
    std::string attribute;
    if (slash == std::string::npos) {
        node = start;
        attribute = path;
    } else {
        // "osc/level" splits into node "osc" and attribute "level"; "/level" has an empty node
        // part, which resolves to start itself.
        node = resolveNodePath(start, path.substr(0, slash));
        attribute = path.substr(slash + 1);
    }
    return node ? node->getAttribute(attribute) : nullptr;
}

std::string buildNodePath(INode* const& root, INode* node)
{
    std::string path;
    // Climbs from the node and puts each name in front. When root is not an ancestor, the climb
    // ends at the top and the topmost name is part of the path.
    while (node && node != root) {
        path.insert(0, node->getName() + '/');
        node = node->getParent();
    }
    return path;
}

} // namespace vesk
