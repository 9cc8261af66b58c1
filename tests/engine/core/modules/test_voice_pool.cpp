/*
 * Checks how a shared pool of voices is handed out, limited and taken back. A user bound to a
 * PatchVoices allocates from that patch's pool, so one allocation can meet limits set on the user,
 * the patch and the pool, and each picks a voice to give up when it is full. Under processor load
 * the pool sheds voices as well, either directly or through the owner's releaseVoice. The load
 * guard drives that last path: it times a block and acts on the result when the next block begins.
 */
#include "engine/core/modules/LoadGuard.h"
#include "engine/core/modules/VoiceManager.h"
#include "engine/core/modules/VoiceUser.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

using namespace Vesk::Z6;

namespace {

// A voice user that, like an instrument with a release, lets a released voice ring out
// instead of returning it at once.
class RingingUser : public Z6VoiceUser {
public:
    // Fills the caller's two handover values while the voice still has them, then only marks the
    // voice as ending. The voice is not returned to the pool here, so it stays active and still
    // counts towards the limits.
    void releaseVoice(Z6Voice* voice, float* handover) override
    {
        if (handover) {
            handover[0] = voice->firstHandoverValue();
            handover[1] = voice->secondHandoverValue();
        }
        voice->state = 1; // quick release; it returns once it has ended
        released.push_back(voice);
    }
    // The voices in the order they were released, so a test can see which one a limit chose.
    std::vector<Z6Voice*> released;
};

class VoicePoolTest : public ::testing::Test {
protected:
    VoicePoolTest() : patch(pool.get())
    {
        // Zero puts no limit on the patch: tests below run up to 40 voices with it.
        patch.limit = 0;
        user.bind(&patch);
    }
    // Starts n voices with the given levels (later ones are newer).
    std::vector<Z6Voice*> start(Z6VoiceUser& u, const std::vector<float>& levels)
    {
        // Levels are set after allocation because a new voice starts at kFreshLevel. The check is
        // an EXPECT since ASSERT macros can only be used in functions returning void.
        std::vector<Z6Voice*> v;
        for (float level : levels) {
            Z6Voice* voice = u.allocateVoice(0, nullptr);
            EXPECT_NE(voice, nullptr);
            voice->level = level;
            v.push_back(voice);
        }
        return v;
    }
    bool isActive(Z6Voice* v) { return pool->node(v->nodeIndex)->active; }

    // The order of these members matters. The pool is built first because the patch takes its
    // address, and the user is destroyed first, so it can return its voices while the patch and
    // the pool still exist.
    std::unique_ptr<Z6VoiceManager> pool = std::make_unique<Z6VoiceManager>();
    PatchVoices patch;
    Z6VoiceUser user;
};

} // namespace

TEST_F(VoicePoolTest, AFreshPoolHandsOutNodesInOrderAndReusesTheLastFreed)
{
    EXPECT_EQ(pool->effectiveLimit(), 1024);
    EXPECT_EQ(pool->cpuLimit(), 1024);
    auto v = start(user, {1, 1, 1});
    EXPECT_EQ(v[0]->nodeIndex, 0);
    EXPECT_EQ(v[1]->nodeIndex, 1);
    EXPECT_EQ(v[2]->nodeIndex, 2);
    EXPECT_EQ(v[0]->state, 4);
    EXPECT_EQ(pool->activeCount(), 3);
    user.releaseVoice(v[1], nullptr);
    EXPECT_EQ(pool->activeCount(), 2);
    // Node 1 was freed last and is handed out first; only then does the pool go on to the unused
    // node 3.
    EXPECT_EQ(user.allocateVoice(0, nullptr)->nodeIndex, 1);
    EXPECT_EQ(user.allocateVoice(0, nullptr)->nodeIndex, 3);
    EXPECT_EQ(user.voiceCount(), 4);
    EXPECT_EQ(patch.count, 4);
}

TEST_F(VoicePoolTest, LimitsCombine)
{
    pool->setPolyphonyLimit(32);
    EXPECT_EQ(pool->effectiveLimit(), 32);
    // A request above the pool's 1024 voices is cut down to 1024.
    pool->setPolyphonyLimit(5000);
    EXPECT_EQ(pool->polyphonyLimit(), 1024);
}

TEST_F(VoicePoolTest, OverloadStealsTheQuietestVoiceOnePerBlock)
{
    pool->setPolyphonyLimit(32);
    std::vector<float> levels;
    for (int i = 0; i < 20; ++i)
        levels.push_back(10.0f + i);
    // Makes voice 7 the only quiet one among levels 10 to 29, so the choice is certain.
    levels[7] = 0.5f;
    auto v = start(user, levels);
    pool->applyCpuLimit(true, false, 512);
    EXPECT_EQ(pool->activeCount(), 19);
    EXPECT_FALSE(isActive(v[7]));
    EXPECT_EQ(user.voiceCount(), 19);
    EXPECT_EQ(pool->cpuLimit(), 19);
    // The effective limit is the smaller of the polyphony limit and the processor limit: 19
    // against 32 here, and 32 again once the processor limit is lifted to 1024.
    EXPECT_EQ(pool->effectiveLimit(), 19);
    pool->applyCpuLimit(true, false, 512); // the next overloaded block: one more
    EXPECT_EQ(pool->activeCount(), 18);
    EXPECT_EQ(pool->cpuLimit(), 18);
    pool->applyCpuLimit(false, false, 512);
    EXPECT_EQ(pool->cpuLimit(), 1024);
    EXPECT_EQ(pool->effectiveLimit(), 32);
}

TEST_F(VoicePoolTest, ModerateOverloadLetsTheOwnerEndTheVoiceItsOwnWay)
{
    for (bool ringing : {true, false}) {
        // Each pass starts with a new pool. The patch has to be rebuilt with it, since it was made
        // from the old pool's address.
        pool = std::make_unique<Z6VoiceManager>();
        patch = PatchVoices(pool.get());
        patch.limit = 0;
        RingingUser ringer;
        Z6VoiceUser plain;
        Z6VoiceUser& u = ringing ? static_cast<Z6VoiceUser&>(ringer) : plain;
        u.bind(&patch);
        std::vector<float> levels(20, 5.0f);
        levels[3] = 1.0f;
        auto v = start(u, levels);
        pool->applyCpuLimit(true, true, 256);
        // The limit is set from the voices still active after the release. The ringing user keeps
        // its voice sounding, so 20 remain; the plain user returns it at once, so 19 do.
        EXPECT_EQ(pool->cpuLimit(), ringing ? 20 : 19);
        EXPECT_EQ(pool->effectiveLimit(), ringing ? 20 : 19);
        if (ringing) {
            ASSERT_EQ(ringer.released.size(), 1u);
            EXPECT_EQ(ringer.released[0], v[3]);
            EXPECT_EQ(v[3]->state, 1);
        }
        // Ends the ringing voices too, so the pool is empty for both kinds of user.
        u.releaseAllVoices();
        EXPECT_EQ(pool->activeCount(), 0);
    }
}

TEST_F(VoicePoolTest, FewVoicesFloorTheLimitAtSixteenAndReleaseNothing)
{
    auto v = start(user, std::vector<float>(10, 1.0f));
    pool->applyCpuLimit(true, false, 64);
    // The limit does not follow the count below 16, and 10 voices already fit under that, so none
    // is shed.
    EXPECT_EQ(pool->cpuLimit(), 16);
    EXPECT_EQ(pool->activeCount(), 10);
}

TEST_F(VoicePoolTest, TiesGoToTheNewerVoice)
{
    auto v = start(user, std::vector<float>(18, 3.0f));
    v[4]->level = 1.0f;
    v[11]->level = 1.0f;
    pool->applyCpuLimit(true, false, 64);
    EXPECT_TRUE(isActive(v[4]));
    EXPECT_FALSE(isActive(v[11]));
}

TEST_F(VoicePoolTest, AtTheLimitANewNoteTakesOverTheQuietestVoiceOfAnyUser)
{
    pool->setPolyphonyLimit(4);
    Z6VoiceUser other;
    other.bind(&patch);
    auto mine = start(user, {5, 6});
    auto theirs = start(other, {2, 7});
    Z6Voice* taken = user.allocateVoice(0, nullptr);
    // The levels are 5, 6, 2 and 7, so the voice at 2 goes although another user holds it. It
    // changes owner in place and its level is reset.
    EXPECT_EQ(taken, theirs[0]);
    EXPECT_EQ(taken->owner, &user);
    EXPECT_EQ(pool->node(taken->nodeIndex)->owner, &user);
    EXPECT_EQ(pool->activeCount(), 4) << "the node keeps its place in the active list";
    EXPECT_EQ(other.voiceCount(), 1);
    EXPECT_EQ(user.voiceCount(), 3);
    EXPECT_EQ(taken->level, Z6Voice::kFreshLevel);
    EXPECT_EQ(patch.count, 4);
}

TEST_F(VoicePoolTest, AUserLimitGivesUpItsQuietestRunningVoiceWithItsHandover)
{
    user.setVoiceLimit(2);
    auto v = start(user, {3, 1});
    v[1]->handover[0] = 440.0f;
    v[1]->handover[1] = 0.25f;
    float handover[2] = {};
    // Two voices are running and two are allowed, so the one at level 1 is released first and its
    // handover values are written to the caller's array for the new note to start from.
    Z6Voice* third = user.allocateVoice(0, handover);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(handover[0], 440.0f);
    EXPECT_EQ(handover[1], 0.25f);
    EXPECT_EQ(third, v[1]) << "the given-up voice went back to the pool and came straight out again";
    EXPECT_EQ(third->level, Z6Voice::kFreshLevel);
    EXPECT_TRUE(isActive(v[0]));
    EXPECT_EQ(user.voiceCount(), 2);
    EXPECT_EQ(pool->activeCount(), 2);
}

TEST_F(VoicePoolTest, GroupsKeepOneSoundingVoiceAndThePatchLimitWeighsAge)
{
    RingingUser ringer;
    ringer.bind(&patch);
    Z6Voice* a = ringer.allocateVoice(3, nullptr);
    a->level = 0.8f; // it has sounded
    // Group 3 already has a sounding voice, so starting this one releases it. Voices of group 0 do
    // not displace each other this way, as the start helper shows.
    Z6Voice* b = ringer.allocateVoice(3, nullptr);
    ASSERT_EQ(ringer.released.size(), 1u);
    EXPECT_EQ(ringer.released[0], a) << "the older voice of the group is released";
    EXPECT_EQ(b->group, 3);
    EXPECT_FLOAT_EQ(b->priority, 1.0f);

    // Patch limit 3, voices newest first at levels 1.0, 0.5, 0.5: scores 1.0, 1.5, 1.4.
    PatchVoices limited(pool.get());
    // Counts only voices of users bound to this patch: the two from above share the pool but not
    // this limit.
    limited.limit = 3;
    RingingUser r2;
    r2.bind(&limited);
    r2.setPriority(1);
    auto v = start(r2, {0.5f, 0.5f, 1.0f});
    EXPECT_TRUE(r2.released.empty());
    // The fourth voice exceeds the limit of 3. By level alone one of the 0.5 voices would go; the
    // age weighting makes the choice fall on the newest instead.
    r2.allocateVoice(0, nullptr);
    ASSERT_EQ(r2.released.size(), 1u);
    EXPECT_EQ(r2.released[0], v[2]) << "the newest, at 1.0, scores lowest";
    EXPECT_FLOAT_EQ(v[0]->priority, 2.0f) << "patch priority 1 plus the user's offset";
}

TEST_F(VoicePoolTest, DestroyingAUserReturnsItsVoices)
{
    {
        Z6VoiceUser temporary;
        temporary.bind(&patch);
        start(temporary, {1, 2, 3});
        EXPECT_EQ(pool->activeCount(), 3);
    }
    EXPECT_EQ(pool->activeCount(), 0);
    EXPECT_EQ(patch.count, 0);
    EXPECT_EQ(patch.head, nullptr);
    // Node 0 is already free, so the pool must notice this and leave its count at 0.
    pool->freeVoice(pool->node(0)->voice); // a second return is ignored
    EXPECT_EQ(pool->activeCount(), 0);
}

TEST_F(VoicePoolTest, AVoiceTypeCanBeBuiltInTheBlock)
{
    struct PitchVoice : Z6Voice {
        float firstHandoverValue() override { return pitch; }
        float pitch = 220.0f;
        float buffer[300] = {};
    };
    Z6Voice* v = user.allocateVoice(0, nullptr);
    v->level = 2.0f;
    // Rebuilds the voice as the derived type at the same address and carries over its owner and
    // level. The 300 floats of the buffer check that the block has room for a much larger voice.
    PitchVoice* typed = v->become<PitchVoice>();
    EXPECT_EQ(static_cast<Z6Voice*>(typed), v);
    EXPECT_EQ(typed->owner, &user);
    EXPECT_EQ(typed->level, 2.0f);
    float handover[2] = {};
    user.releaseVoice(typed, handover);
    EXPECT_EQ(handover[0], 220.0f);
}

namespace {
// The clock function takes no argument, so the time it returns is kept here and moved on by hand.
// It carries over from test to test, which does no harm as only differences between readings
// count.
int64_t g_now = 0;
int64_t fakeClock() { return g_now; }
} // namespace

TEST_F(VoicePoolTest, TheLoadGuardShedsAtMostOneVoicePerBlockAndRecovers)
{
    Z6LoadGuard guard;
    guard.setClock(fakeClock);
    guard.setLimit(0.0f, 48000.0f); // 20 per cent of real time
    // Nanoseconds per sample in whole numbers: 1000000000 / 48000 gives 20833, and 20 per cent of
    // that is 4166.
    const int64_t perSample = 1000000000LL / 48000;
    EXPECT_EQ(guard.loadThreshold, perSample * 20 / 100);
    start(user, std::vector<float>(40, 1.0f));

    auto block = [&](double loadPercent) {
        guard.beginBlock(*pool);
        g_now += static_cast<int64_t>(perSample * 512 * loadPercent / 100.0);
        guard.endBlock(512);
    };
    block(50); // measured; judged at the next block
    EXPECT_EQ(pool->activeCount(), 40);
    // Each call judges the block before it, so these five calls act on five blocks of 50 per cent
    // and bring the count from 40 down to 35.
    for (int i = 1; i <= 5; ++i) {
        block(50);
        EXPECT_EQ(pool->activeCount(), 40 - i) << "one voice per overloaded block";
    }
    EXPECT_EQ(pool->cpuLimit(), 35);
    block(25); // judges the last 50 % block: stolen
    EXPECT_EQ(pool->activeCount(), 34);
    block(5); // judges the 25 % block, within 10 per cent over: released through the owner
    EXPECT_EQ(pool->activeCount(), 33);
    EXPECT_EQ(pool->cpuLimit(), 33);
    block(5); // judges a light block: the limit is lifted, nothing more is shed
    EXPECT_EQ(pool->cpuLimit(), 1024);
    EXPECT_EQ(pool->activeCount(), 33);
}

// Blocks over the limit once the last voice has gone (an organ plays none from the pool):
// with nothing to shed the limit is lifted, as after a light block.
TEST_F(VoicePoolTest, AnOverloadedBlockWithNoVoiceLeftLiftsTheLimit)
{
    Z6LoadGuard guard;
    guard.setClock(fakeClock);
    guard.setLimit(0.0f, 48000.0f); // 20 per cent of real time
    const int64_t perSample = 1000000000LL / 48000;
    auto block = [&] {
        guard.beginBlock(*pool);
        g_now += perSample * 512; // 100 per cent of real time
        guard.endBlock(512);
    };
    {
        Z6VoiceUser temporary;
        temporary.bind(&patch);
        start(temporary, std::vector<float>(40, 1.0f));
        // The first block is only measured; the second judges it, sheds one of the 40 voices and
        // sets the limit to 39.
        block();
        block();
        EXPECT_EQ(pool->cpuLimit(), 39) << "a voice shed";
    }
    ASSERT_EQ(pool->activeCount(), 0);
    // The user has gone and taken its voices with it. Each pass still judges a block at 100 per
    // cent, yet the limit must be lifted rather than held at the floor of 16.
    for (int i = 0; i < 3; ++i) {
        block();
        EXPECT_EQ(pool->cpuLimit(), 1024) << "block " << i;
    }
}
