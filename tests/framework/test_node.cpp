/*
 * Checks a tree of named nodes: resolving slash-separated paths to nodes or attributes, building a
 * path back from a node, and keeping parent and child links right through removal and destruction.
 * A node joins its parent's children when it is constructed with that parent, and gets its name
 * afterwards. The tests own the nodes through unique_ptr or on the stack, so the links in the tree
 * carry no ownership.
 */
#include "framework/Node.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace node_unit {

using vesk::INode;
using vesk::Node;

namespace {

struct NamedAttribute : INode::IAttribute {
    explicit NamedAttribute(std::string n) : name(std::move(n)) {}
    std::string name;
};

// A node that hands out one attribute per requested name, remembering the last request.
struct AttributeNode : Node {
    using Node::Node;
    // The node keeps ownership of the result, and the next request frees it, so a pointer from an
    // earlier call must not be used after a later one.
    IAttribute* getAttribute(const std::string& name) override
    {
        last = std::make_unique<NamedAttribute>(name);
        return last.get();
    }
    std::unique_ptr<NamedAttribute> last;
};

std::unique_ptr<Node> makeNode(INode* parent, const std::string& name)
{
    auto n = std::make_unique<Node>(parent);
    n->setName(name);
    return n;
}

// root ─┬─ a ── x
//       └─ b
struct Tree : ::testing::Test {
    // Declaration order matters: a parent must exist before its children are built from its
    // pointer, and destruction runs in reverse, from x up to root.
    std::unique_ptr<Node> root = makeNode(nullptr, "root");
    std::unique_ptr<Node> a = makeNode(root.get(), "a");
    std::unique_ptr<Node> b = makeNode(root.get(), "b");
    std::unique_ptr<Node> x = makeNode(a.get(), "x");
    INode* start = root.get();
};

} // namespace

TEST_F(Tree, PathsResolve)
{
    struct Case {
        const char* path;
        INode* expected;
    };
    // Empty parts and "." stay on the current node, so "a//x/" reaches x. "a/../b" goes to a, back
    // to root, then to b. Stepping above the top or missing a name gives null, and the parts after
    // it cannot recover.
    const Case cases[] = {
        {"a/../b", b.get()}, {"a//x/", x.get()},   {"/a", a.get()},          {"", root.get()},
        {".", root.get()},   {"./a/x", x.get()},   {"a/x/..", a.get()},      {"..", nullptr},
        {"../x", nullptr},   {"missing", nullptr}, {"a/missing/x", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vesk::resolveNodePath(start, c.path), c.expected) << '"' << c.path << '"';
    INode* none = nullptr;
    EXPECT_EQ(vesk::resolveNodePath(none, "a"), nullptr);
}

TEST_F(Tree, DuplicateNamesResolveToTheFirstUntilItLeaves)
{
    // This node joins after a, so it stays hidden behind the same name until a is unlinked.
    auto second = makeNode(root.get(), "a");
    EXPECT_EQ(vesk::resolveNodePath(start, "a"), a.get());
    EXPECT_TRUE(root->removeChild(a.get()));
    EXPECT_EQ(a->getParent(), nullptr);
    EXPECT_EQ(vesk::resolveNodePath(start, "a"), second.get());
}

TEST_F(Tree, EmptyNameMatchesEveryChild)
{
    // An empty name works as a wildcard over direct children: findChild gives the first, hasChild
    // tells whether there are any. Root counts 2, since x is a grandchild.
    EXPECT_EQ(root->findChild(""), a.get());
    EXPECT_TRUE(root->hasChild(""));
    EXPECT_FALSE(b->hasChild(""));
    EXPECT_EQ(root->findChildren("").size(), 2u);
}

TEST_F(Tree, RemovalByNameAndByPointer)
{
    Node stranger;
    EXPECT_FALSE(root->removeChild(&stranger));
    EXPECT_EQ(root->findChildren("").size(), 2u);
    EXPECT_TRUE(root->removeChildByName("b"));
    EXPECT_EQ(b->getParent(), nullptr);
    EXPECT_FALSE(root->removeChildByName("b"));
    EXPECT_TRUE(root->removeAllChildren());
    EXPECT_FALSE(root->hasChild(""));
    // Removal only cuts the link; the node itself lives on and can still be read through the
    // fixture's pointer.
    EXPECT_EQ(a->getParent(), nullptr);
}

TEST(NodeAttributes, AttributePathsAskTheRightNode)
{
    AttributeNode root;
    AttributeNode* child = new AttributeNode(&root);
    child->setName("Plexo");
    // Declared after root, so the child is destroyed first, while its parent still exists.
    std::unique_ptr<AttributeNode> owned(child);
    INode* start = &root;

    // The last part of the path names the attribute and the parts before it lead to the node. With
    // no slash, the start node itself is asked, and the child must stay untouched.
    auto* attr = dynamic_cast<NamedAttribute*>(vesk::resolveAttributePath(start, "D1_Drawbar"));
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(attr->name, "D1_Drawbar");
    EXPECT_NE(root.last, nullptr);
    EXPECT_EQ(child->last, nullptr);

    attr = dynamic_cast<NamedAttribute*>(vesk::resolveAttributePath(start, "./Plexo/D1_Drawbar"));
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(attr, child->last.get());

    // A trailing slash leaves an empty attribute name, which is passed on to the child as it is.
    attr = dynamic_cast<NamedAttribute*>(vesk::resolveAttributePath(start, "Plexo/"));
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(attr->name, "");
    EXPECT_EQ(attr, child->last.get());

    EXPECT_EQ(vesk::resolveAttributePath(start, "Missing/D1_Drawbar"), nullptr);
    Node plain;
    INode* plainStart = &plain;
    EXPECT_EQ(vesk::resolveAttributePath(plainStart, "anything"), nullptr);
}

TEST_F(Tree, BuildNodePath)
{
    INode* r = root.get();
    EXPECT_EQ(vesk::buildNodePath(r, root.get()), "");
    // The start's own name is left out and each name is followed by a slash.
    EXPECT_EQ(vesk::buildNodePath(r, x.get()), "a/x/");
    INode* fromA = a.get();
    // Climbing from b meets root but never a, so root's name is included. Resolving "root/b/" from
    // a would fail, as a has no child called root.
    EXPECT_EQ(vesk::buildNodePath(fromA, b.get()), "root/b/"); // outside the subtree: up to the top
}

TEST(NodeLifetime, DestroyingAParentDetachesItsChildren)
{
    auto parent = makeNode(nullptr, "p");
    auto child = makeNode(parent.get(), "c");
    auto grandchild = makeNode(child.get(), "g");
    parent.reset();
    // Only the link to the destroyed parent is cut; the child keeps its own subtree.
    EXPECT_EQ(child->getParent(), nullptr);
    EXPECT_EQ(child->findChild("g"), grandchild.get());
}

TEST(NodeLifetime, DestroyingAChildLeavesItsParentsList)
{
    auto parent = makeNode(nullptr, "p");
    auto child = makeNode(parent.get(), "c");
    auto other = makeNode(parent.get(), "d");
    // The dying child has to leave the parent's list, or the searches below would follow a
    // dangling pointer.
    child.reset();
    EXPECT_EQ(parent->findChildren("").size(), 1u);
    EXPECT_EQ(parent->findChild(""), other.get());
}

} // namespace node_unit
