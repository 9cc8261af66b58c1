#pragma once
// The named object tree. A node links to its parent and children but owns neither:
// whoever created a node deletes it (a patch its parts, a module its parameter handles).

#include "framework/InterfaceComponent.h"

#include <string>
#include <vector>

namespace vesk {

class INode : public IObject {
public:
    // A named attribute handed out by a node; users cross-cast it to what they expect
    // (a module parameter, an editor action).
    class IAttribute : public IObject {};

    virtual INode* getParent() = 0;
    virtual void setParent(INode* parent) = 0;
    virtual std::string getName() = 0;
    virtual void setName(const std::string& name) = 0;
    virtual void addChild(INode* child) = 0;
    virtual bool removeChildByName(const std::string& name) = 0;
    virtual bool removeChild(INode* child) = 0;
    virtual bool hasChild(const std::string& name) = 0;
    virtual INode* findChild(const std::string& name) = 0;
    virtual std::vector<INode*> findChildren(const std::string& name) = 0;
    virtual IAttribute* getAttribute(const std::string& name) = 0;
    virtual bool hasAttribute(const std::string& name) = 0;
};

class Node : public INode {
public:
    // With a parent, the new node appends itself to the parent's child list.
    explicit Node(INode* parent = nullptr);
    // Leaves the parent's list and detaches (never deletes) the children.
    ~Node() override;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    INode* getParent() override;
    // Stores the parent only; callers pair it with addChild/removeChild.
    void setParent(INode* parent) override;
    std::string getName() override;
    void setName(const std::string& name) override;
    // Appends without touching the child's parent and without a duplicate test.
    void addChild(INode* child) override;
    bool removeChildByName(const std::string& name) override;
    bool removeChild(INode* child) override;
    bool hasChild(const std::string& name) override;
    INode* findChild(const std::string& name) override;
    std::vector<INode*> findChildren(const std::string& name) override;
    IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;

    // Non-empty name: appends the children of that name. Empty name: all children,
    // replacing what out held.
    virtual void collectChildren(std::vector<INode*>& out, const std::string& name);
    virtual bool removeAllChildren();

private:
    std::vector<INode*> m_children;
    INode* m_parent = nullptr;
    std::string m_name;
};

// '/'-separated paths, always relative to start: "." stays, ".." goes up, any other
// component is the first child of that name. A leading, doubled or trailing '/' adds nothing.
INode* resolveNodePath(INode* const& start, const std::string& path);
// Everything before the last '/' is a node path; the rest names an attribute of that node.
INode::IAttribute* resolveAttributePath(INode* const& start, const std::string& path);
// "child/grandchild/" below root; the root's own name is never included.
std::string buildNodePath(INode* const& root, INode* node);

} // namespace vesk
