/*
 * Exercises components that answer to an integer id, and a compound that files other components
 * under ids while being a component itself. A lookup therefore has to settle between the
 * compound's own id and its entries. The fixture gives each test a fresh compound with id 7 and
 * three loose components, and a lookup returns the very pointer that was put in. The closing test
 * adds the typed lookup, where an entry must also cast to the requested interface.
 */
#include "framework/InterfaceComponent.h"

#include <gtest/gtest.h>

namespace interface_component_unit {

using vesk::CInterfaceComponent;
using vesk::CMappedInterfaceCompound;

namespace {

struct IGreeter {
    virtual ~IGreeter() = default;
    virtual int greet() = 0;
};

// The two bases are unrelated, so getting from the component pointer to IGreeter takes a cast
// across the object, which works only if its real type has both.
struct Greeter : CInterfaceComponent,
                 IGreeter {
    explicit Greeter(int id) : CInterfaceComponent(id) {}
    int greet() override { return 42; }
};

// A component whose id is computed, to show that addComponent asks through getID().
struct ComputedId : CInterfaceComponent {
    int getID() override { return 77; }
};

struct Compound : ::testing::Test {
    CMappedInterfaceCompound compound{7};
    CInterfaceComponent a{1}, b{2}, c{3};
};

} // namespace

TEST_F(Compound, OwnIdWinsOverAnEntryUnderTheSameId)
{
    // The insert is accepted, yet looking up 7 still gives the compound: its own id takes
    // precedence and hides the entry.
    ASSERT_EQ(compound.insertInterface(&a, 7), &a);
    EXPECT_EQ(compound.getInterface(7), &compound);
}

TEST_F(Compound, TakenIdKeepsTheFirstEntry)
{
    EXPECT_EQ(compound.insertInterface(&a, 1), &a);
    // Null signals the refusal; an existing entry is not replaced.
    EXPECT_EQ(compound.insertInterface(&b, 1), nullptr);
    CInterfaceComponent sameId(1);
    EXPECT_EQ(compound.addComponent(&sameId), nullptr);
    EXPECT_EQ(compound.getInterface(1), &a);
}

TEST_F(Compound, AddComponentUsesTheVirtualId)
{
    ComputedId computed;
    EXPECT_EQ(compound.addComponent(&computed), &computed);
    EXPECT_EQ(compound.getInterface(77), &computed);
    EXPECT_EQ(compound.getInterface(0), nullptr);
}

TEST_F(Compound, RemoveComponentErasesWhateverItsIdHolds)
{
    compound.insertInterface(&a, 2); // a under b's id
    // Removal goes by b's id, 2, and does not compare pointers, so it drops the entry for a
    // although b was never added.
    EXPECT_TRUE(compound.removeComponent(&b));
    EXPECT_EQ(compound.getInterface(2), nullptr);
    EXPECT_FALSE(compound.removeComponent(&b));
    EXPECT_FALSE(compound.removeInterface(2));
}

TEST_F(Compound, ClearCountsEntriesAndLeavesOnlyTheOwnId)
{
    // The count covers entries only, so an empty compound reports 0 even though it still answers
    // to 7.
    EXPECT_EQ(compound.clearInterfaces(), 0);
    compound.addComponent(&a);
    compound.addComponent(&b);
    compound.addComponent(&c);
    EXPECT_EQ(compound.clearInterfaces(), 3);
    for (int id : {1, 2, 3})
        EXPECT_EQ(compound.getInterface(id), nullptr) << id;
    EXPECT_EQ(compound.getInterface(7), &compound);
}

TEST_F(Compound, ChangingAnIdLeavesTheEntryUnderTheOldId)
{
    compound.addComponent(&a);
    a.setID(9);
    // The key is fixed at insertion. To be found under 9, a would have to be removed before setID
    // and added again afterwards.
    EXPECT_EQ(compound.getInterface(1), &a);
    EXPECT_EQ(compound.getInterface(9), nullptr);
}

TEST(InterfaceComponent, PlainComponentAnswersOnlyItsOwnId)
{
    CInterfaceComponent plain(5), other(6);
    EXPECT_EQ(plain.getInterface(5), &plain);
    EXPECT_EQ(plain.getInterface(6), nullptr);
    // With nowhere to file others, a plain component refuses additions with null and removals with
    // false, even for its own id 5.
    EXPECT_EQ(plain.addComponent(&other), nullptr);
    EXPECT_FALSE(plain.removeInterface(5));
    EXPECT_FALSE(plain.removeComponent(&other));
}

TEST(InterfaceComponent, TopLevelWhenUnownedOrSelfOwned)
{
    CInterfaceComponent x(1), owner(2);
    EXPECT_TRUE(x.isTopLevel());
    x.setOwner(&x);
    EXPECT_TRUE(x.isTopLevel());
    x.setOwner(&owner);
    EXPECT_FALSE(x.isTopLevel());
}

TEST(InterfaceComponent, FailedCrossCastCountsAsMissing)
{
    CMappedInterfaceCompound compound(100);
    Greeter greeter(1);
    CInterfaceComponent plain(2);
    compound.addComponent(&greeter);
    compound.addComponent(&plain);

    IGreeter* found = vesk::findInterface<IGreeter>(&compound, 1);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->greet(), 42);
    // Id 2 is present but plain is no IGreeter, id 3 is absent, and the last call has no compound;
    // the caller sees null each time and cannot tell these apart.
    EXPECT_EQ(vesk::findInterface<IGreeter>(&compound, 2), nullptr);
    EXPECT_EQ(vesk::findInterface<IGreeter>(&compound, 3), nullptr);
    EXPECT_EQ(vesk::findInterface<IGreeter>(nullptr, 1), nullptr);
}

} // namespace interface_component_unit
