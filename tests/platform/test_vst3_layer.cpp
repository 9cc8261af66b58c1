/*
 * Checks the VST 3 layer from the bottom up: identifiers, class id text, fixed-size text fields,
 * then the factory and reference counting. The Factory fixture registers two classes, one with a
 * creator and one without, and passes the address of its Counters as the creator's context.
 * Created components are counted there, so teardown can demand that each one is gone and that the
 * fixture holds the factory's last reference. Factory calls go through C++ and through a hand-laid
 * table of function pointers. CountingHost serves as host context and as the target of the smart
 * pointer test.
 */
#include "platform/support/CountedComponent.h"
#include "platform/vst3/PluginFactory.h"
#include "platform/vst3/classid.h"
#include "platform/vst3/hostapplication.h"
#include "platform/vst3/pluginbase.h"
#include "platform/vst3/strings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace Steinberg;

namespace {

std::string hexOf(const char* bytes, std::size_t n)
{
    std::string s;
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        // The cast matters where char is signed: 0xE8 would be widened to a negative int and print
        // as FFFFFFE8, of which the three-byte buffer keeps just "FF".
        std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(bytes[i]));
        s += b;
    }
    return s;
}

// ---- Identifiers -------------------------------------------------------------------------

TEST(Vst3Identifiers, WordsAreStoredMostSignificantByteFirst)
{
    // The hosts' own bytes for IComponent on Linux.
    const unsigned char expected[16] = {0xE8, 0x31, 0xFF, 0x31, 0xF2, 0xD5, 0x43, 0x01,
                                        0x92, 0x8E, 0xBB, 0xEE, 0x25, 0x69, 0x78, 0x02};
    // Compares memory, not words: the first word 0xE831FF31 must lie as E8 31 FF 31, where a plain
    // little-endian integer would lie as 31 FF 31 E8.
    EXPECT_EQ(std::memcmp(iids::IComponent.data(), expected, 16), 0);
    EXPECT_EQ(uidToString(iids::IComponent), "E831FF31F2D54301928EBBEE25697802");
    EXPECT_EQ(uidToString(iids::FUnknown), "0000000000000000C000000000000046");
    EXPECT_EQ(uidToString(IPluginFactory3::iid), "4555A2ABC1234E579B12291036878931");
}

TEST(Vst3Identifiers, TableHoldsNoDuplicates)
{
    // Kept by hand: an identifier added to the table is compared only once it is listed here too.
    const std::vector<const Uid*> all = {&iids::FUnknown,
                                         &iids::IPluginBase,
                                         &iids::IPluginFactory,
                                         &iids::IPluginFactory2,
                                         &iids::IPluginFactory3,
                                         &iids::IComponent,
                                         &iids::IAudioProcessor,
                                         &iids::IEditController,
                                         &iids::IEditController2,
                                         &iids::IComponentHandler,
                                         &iids::IComponentHandler2,
                                         &iids::IConnectionPoint,
                                         &iids::IMessage,
                                         &iids::IAttributeList,
                                         &iids::IHostApplication,
                                         &iids::IBStream,
                                         &iids::ISizeableStream,
                                         &iids::IParameterChanges,
                                         &iids::IParamValueQueue,
                                         &iids::IEventList,
                                         &iids::IPlugView,
                                         &iids::IPlugFrame,
                                         &iids::IPlugViewContentScaleSupport,
                                         &iids::IUnitInfo,
                                         &iids::IProgramListData,
                                         &iids::IMidiMapping,
                                         &iids::IProcessContextRequirements,
                                         &iids::IRunLoop,
                                         &iids::IEventHandler,
                                         &iids::ITimerHandler,
                                         &iids::IStreamAttributes,
                                         &iids::INoteExpressionController,
                                         &iids::IKeyswitchController,
                                         &iids::IInfoListener,
                                         &iids::IAudioPresentationLatency,
                                         &iids::IPlugInterfaceSupport,
                                         &iids::IUnitHandler,
                                         &iids::IComponentHandlerBusActivation,
                                         &iids::IParameterFinder};
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j)
            EXPECT_NE(*all[i], *all[j]) << i << " and " << j;
}

struct ClassIdCase {
    const char* text;
    bool accepted;
    const char* bytes; // memory order, as hex
};

void PrintTo(const ClassIdCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ClassIdText : public ::testing::TestWithParam<ClassIdCase> {};

TEST_P(ClassIdText, ParsesTheComCompatibleLayoutOrLeavesZero)
{
    const ClassIdCase& c = GetParam();
    // Starts as all ones so that a refused text must be seen to write zeros; a parser that merely
    // returned false would leave FF bytes and fail.
    Uid id = makeUid(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(parseClassIdText(c.text, id), c.accepted);
    EXPECT_EQ(hexOf(id.data(), 16), c.bytes);
}

// In the accepted text 01234567 becomes 67 45 23 01, 89AB becomes AB 89, CDEF becomes EF CD, and
// the last eight bytes keep their order. The G in a refused text comes after fifteen good pairs,
// so bytes already parsed must not remain in the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassIdText,
    ::testing::Values(
        // 32 digits: first word little-endian, then two little-endian 16-bit numbers, then bytes.
        ClassIdCase{"0123456789ABCDEF0011223344556677", true, "67452301AB89EFCD0011223344556677"},
        ClassIdCase{"0123456789abcdef0011223344556677", true, "67452301AB89EFCD0011223344556677"},
        ClassIdCase{"0123456789ABCDEF001122334455667", false, "00000000000000000000000000000000"},
        ClassIdCase{"0123456789ABCDEF00112233445566778", false, "00000000000000000000000000000000"},
        ClassIdCase{"", false, "00000000000000000000000000000000"},
        ClassIdCase{"0123456789ABCDEF00112233445566G7", false, "00000000000000000000000000000000"},
        ClassIdCase{"{123456789ABCDEF0011223344556677", false, "00000000000000000000000000000000"}));

// ---- Fixed text fields -------------------------------------------------------------------

TEST(Vst3Text, EightBitFieldsAreCutAndTerminated)
{
    char field[8];
    // Filled with x so that the zeros found below must come from copyText8, including the last
    // byte, well beyond the terminator of a four-letter text.
    std::memset(field, 'x', sizeof field);
    copyText8(field, "Zuna");
    EXPECT_STREQ(field, "Zuna");
    EXPECT_EQ(field[7], '\0');
    copyText8(field, "Instrument|Synth");
    EXPECT_STREQ(field, "Instrum");
    // "abcdef" then a two-byte character that no longer fits whole.
    copyText8(field, "abcdef\xC3\xB6");
    // C3 would still have fitted as the seventh byte but B6 would not; the copy stops after six
    // rather than leave half a character.
    EXPECT_STREQ(field, "abcdef");
    copyText8(field, nullptr);
    EXPECT_STREQ(field, "");
}

TEST(Vst3Text, SixteenBitFieldsConvertUtf8)
{
    char16 field[8];
    copyText16(field, "Zu\xC3\xB6n\xF0\x9F\x8E\xB9"); // "Zuön" + a character beyond the BMP
    // U+1F3B9 less 0x10000 is 0xF3B9; its upper ten bits 0x3C give D83C and its lower ten 0x3B9
    // give DFB9. The closing 0 makes memcmp check the terminator as well.
    const char16 expected[] = {u'Z', u'u', u'\u00F6', u'n', 0xD83C, 0xDFB9, 0};
    EXPECT_EQ(std::memcmp(field, expected, sizeof expected), 0);
    EXPECT_EQ(text16ToUtf8(field, 8), "Zu\xC3\xB6n\xF0\x9F\x8E\xB9");

    // Cut before a surrogate pair that would not fit whole; malformed bytes become U+FFFD.
    char16 small[6];
    // Six units leave room for five and a terminator: after "abcd" one is free, and the pair needs
    // two.
    copyText16(small, "abcd\xF0\x9F\x8E\xB9");
    EXPECT_EQ(text16ToUtf8(small, 6), "abcd");
    // The literal is split because a hex escape takes in every hex digit that follows, and b is
    // one.
    copyText16(small, "a\xFF"
                      "b");
    // One bad byte costs one replacement character, and the valid b behind it is still read.
    EXPECT_EQ(small[1], char16(0xFFFD));
    EXPECT_EQ(small[2], u'b');
}

// ---- The factory -------------------------------------------------------------------------

// How many of the factory's created objects live.
struct Counters {
    int alive = 0;
};

FUnknown* createTestComponent(void* context)
{
    return static_cast<IPluginBase*>(new testsupport::CountedComponent(static_cast<Counters*>(context)->alive));
}
FUnknown* createNothing(void*) { return nullptr; }
FUnknown* createThrowing(void*) { throw std::bad_alloc(); }

PClassInfo2 record(const Uid& cid, const char* name)
{
    // A later test compares two of these records with memcmp, so the bytes behind the short texts
    // must come out the same each time; the empty braces start them from zero.
    PClassInfo2 info{};
    std::memcpy(info.cid, cid.data(), 16);
    info.cardinality = PClassInfo::kManyInstances;
    copyText8(info.category, "Audio Module Class");
    copyText8(info.name, name);
    info.classFlags = kDistributable;
    copyText8(info.subCategories, "Instrument|Synth");
    copyText8(info.version, "1.0.0.1");
    copyText8(info.sdkVersion, "VST 3.7.7");
    return info;
}

const Uid kFirst = makeUid(1, 2, 3, 4);
const Uid kSecond = makeUid(5, 6, 7, 8);
const Uid kUnknown = makeUid(9, 9, 9, 9);

struct Factory : ::testing::Test {
    void SetUp() override
    {
        PFactoryInfo info{};
        copyText8(info.vendor, "Veskara");
        info.flags = PFactoryInfo::kUnicode;
        factory = new PluginFactory(info);
        ASSERT_TRUE(factory->registerClass(record(kFirst, "Zuna \xC3\x96rgel"), &createTestComponent, &counters));
        ASSERT_TRUE(factory->registerClass(record(kSecond, "Second"), nullptr));
    }
    void TearDown() override
    {
        // Null when a test has already given up the factory itself. Otherwise release must return
        // 0: a test that kept a reference fails here.
        if (factory) {
            EXPECT_EQ(factory->release(), 0u);
        }
        EXPECT_EQ(counters.alive, 0);
    }
    Counters counters;
    PluginFactory* factory = nullptr;
};

// The host calls through the vtable as a C caller would: self first, slots in order.
struct FactoryVtable {
    // The order of these members is what is being tested: three slots from FUnknown, four from
    // IPluginFactory, one from IPluginFactory2 and two from IPluginFactory3. Reordering them makes
    // the calls land in other functions with wrong arguments.
    tresult (*queryInterface)(void*, const char*, void**);
    uint32 (*addRef)(void*);
    uint32 (*release)(void*);
    tresult (*getFactoryInfo)(void*, PFactoryInfo*);
    int32 (*countClasses)(void*);
    tresult (*getClassInfo)(void*, int32, PClassInfo*);
    tresult (*createInstance)(void*, const char*, const char*, void**);
    tresult (*getClassInfo2)(void*, int32, PClassInfo2*);
    tresult (*getClassInfoUnicode)(void*, int32, PClassInfoW*);
    tresult (*setHostContext)(void*, void*);
};

TEST_F(Factory, SlotsAreInTheHostsOrder)
{
    // Cast to the interface before the type is lost in void*, so the address is that of the object
    // part whose first word points to the table; the double dereference below reads that pointer,
    // then the table.
    void* self = static_cast<IPluginFactory3*>(factory);
    const FactoryVtable& vt = **static_cast<FactoryVtable**>(self);

    EXPECT_EQ(vt.addRef(self), 2u);
    EXPECT_EQ(vt.release(self), 1u);
    PFactoryInfo info{};
    EXPECT_EQ(vt.getFactoryInfo(self, &info), kResultOk);
    EXPECT_STREQ(info.vendor, "Veskara");
    EXPECT_EQ(vt.countClasses(self), 2);
    PClassInfo c1{};
    EXPECT_EQ(vt.getClassInfo(self, 1, &c1), kResultOk);
    EXPECT_STREQ(c1.name, "Second");
    PClassInfo2 c2{};
    EXPECT_EQ(vt.getClassInfo2(self, 0, &c2), kResultOk);
    EXPECT_STREQ(c2.subCategories, "Instrument|Synth");
    PClassInfoW cw{};
    EXPECT_EQ(vt.getClassInfoUnicode(self, 0, &cw), kResultOk);
    EXPECT_EQ(cw.name[5], u'\u00D6');
    EXPECT_EQ(vt.setHostContext(self, nullptr), kResultOk);

    void* obj = nullptr;
    EXPECT_EQ(vt.createInstance(self, kFirst.data(), iids::IPluginBase.data(), &obj), kResultOk);
    ASSERT_NE(obj, nullptr);
    static_cast<IPluginBase*>(obj)->release();
    // A successful query adds a reference, which the release at the end returns; TearDown counts
    // on it.
    EXPECT_EQ(vt.queryInterface(self, iids::IPluginFactory2.data(), &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<IPluginFactory2*>(factory));
    vt.release(self);
}

TEST_F(Factory, AnswersItsInterfacesWithOneMoreReference)
{
    for (const Uid* iid : {&iids::FUnknown, &iids::IPluginFactory, &iids::IPluginFactory2, &iids::IPluginFactory3}) {
        void* obj = nullptr;
        ASSERT_EQ(factory->queryInterface(iid->data(), &obj), kResultOk);
        EXPECT_EQ(obj, static_cast<void*>(static_cast<IPluginFactory3*>(factory)));
        EXPECT_EQ(factory->referenceCount(), 2u);
        factory->release();
    }
    // A non-null start value shows that a failed query clears the output, and the count below that
    // it takes no reference.
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->queryInterface(iids::IComponent.data(), &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(factory->referenceCount(), 1u);
}

TEST_F(Factory, RecordsAreCopiedWholeAndTheUnicodeRecordMatches)
{
    PClassInfo2 info2{};
    ASSERT_EQ(factory->getClassInfo2(0, &info2), kResultOk);
    const PClassInfo2 expected = record(kFirst, "Zuna \xC3\x96rgel");
    EXPECT_EQ(std::memcmp(&info2, &expected, sizeof info2), 0);

    PClassInfoW w{};
    ASSERT_EQ(factory->getClassInfoUnicode(0, &w), kResultOk);
    EXPECT_EQ(std::memcmp(w.cid, kFirst.data(), 16), 0);
    EXPECT_EQ(text16ToUtf8(w.name, 64), "Zuna \xC3\x96rgel");
    EXPECT_EQ(text16ToUtf8(w.version, 64), "1.0.0.1");
    EXPECT_EQ(text16ToUtf8(w.sdkVersion, 64), "VST 3.7.7");
    EXPECT_STREQ(w.category, "Audio Module Class");
    EXPECT_STREQ(w.subCategories, "Instrument|Synth");
    EXPECT_EQ(w.classFlags, static_cast<uint32>(kDistributable));
}

TEST_F(Factory, BadIndicesAndNullOutputsAreInvalidArguments)
{
    PClassInfo info{};
    PClassInfo2 info2{};
    PClassInfoW infoW{};
    // The two classes have indices 0 and 1, so these are the nearest values outside on either
    // side.
    for (int32 index : {-1, 2}) {
        EXPECT_EQ(factory->getClassInfo(index, &info), kInvalidArgument);
        EXPECT_EQ(factory->getClassInfo2(index, &info2), kInvalidArgument);
        EXPECT_EQ(factory->getClassInfoUnicode(index, &infoW), kInvalidArgument);
    }
    EXPECT_EQ(factory->getClassInfo(0, nullptr), kInvalidArgument);
    EXPECT_EQ(factory->getFactoryInfo(nullptr), kInvalidArgument);
    EXPECT_EQ(factory->createInstance(kFirst.data(), iids::IPluginBase.data(), nullptr), kInvalidArgument);
    EXPECT_FALSE(factory->registerClass(record(kFirst, "again"), nullptr));
    EXPECT_EQ(factory->countClasses(), 2);
}

struct CreateCase {
    const char* what;
    const Uid* cid;
    const Uid* iid;
    PluginFactory::CreateFunction replaceFirst; // null: keep the working creator
    tresult result;
    bool object;
};

void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.what; }

// Factory already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FactoryCreate : public Factory,
                      public ::testing::WithParamInterface<CreateCase> {};

TEST_P(FactoryCreate, AnswersTheCreatedInterfaceOrNothing)
{
    const CreateCase& c = GetParam();
    // A case with its own creator gets a fresh factory, since registering kFirst again would be
    // refused. The new one takes the old one's place in the fixture, so TearDown releases it.
    if (c.replaceFirst) {
        factory->release();
        PFactoryInfo info{};
        factory = new PluginFactory(info);
        factory->registerClass(record(kFirst, "x"), c.replaceFirst, &counters);
    }
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->createInstance(c.cid->data(), c.iid->data(), &obj), c.result) << c.what;
    EXPECT_EQ(obj != nullptr, c.object) << c.what;
    // When the creator ran but the object lacks the interface, 0 here means the factory dropped
    // its creation reference.
    EXPECT_EQ(counters.alive, c.object ? 1 : 0) << c.what;
    if (obj) {
        // The cast starts from IPluginBase, the interface the pointer was asked for. Reaching 0
        // shows that the caller held the single reference.
        EXPECT_EQ(static_cast<FUnknown*>(static_cast<IPluginBase*>(obj))->release(), 0u) << c.what;
    }
}

// An unknown class gives kNoInterface, like a missing interface, while a listed one without a
// creator gives kNotImplemented. The bad_alloc must be caught inside createInstance and turned
// into a result.
INSTANTIATE_TEST_SUITE_P(
    Cases, FactoryCreate,
    ::testing::Values(
        CreateCase{"created and asked for its interface", &kFirst, &iids::IPluginBase, nullptr, kResultOk, true},
        CreateCase{"an interface it lacks releases it again", &kFirst, &iids::IComponent, nullptr, kNoInterface, false},
        CreateCase{"unknown class id", &kUnknown, &iids::IPluginBase, nullptr, kNoInterface, false},
        CreateCase{"listed class without a creator", &kSecond, &iids::IPluginBase, nullptr, kNotImplemented, false},
        CreateCase{"creator gives nothing", &kFirst, &iids::IPluginBase, &createNothing, kInternalError, false},
        CreateCase{"creator runs out of memory", &kFirst, &iids::IPluginBase, &createThrowing, kOutOfMemory, false}));

// A host context that counts its references.
class CountingHost : public Vst::IHostApplication {
public:
    virtual ~CountingHost() = default;
    tresult queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return ++refs; }
    // Counts only and deletes nothing, so a host can live on the stack.
    uint32 release() override { return --refs; }
    tresult getName(Vst::String128) override { return kResultOk; }
    tresult createInstance(TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }
    uint32 refs = 1;
};

TEST_F(Factory, HoldsTheHostContextUntilReplacedOrDestroyed)
{
    CountingHost first, second;
    EXPECT_EQ(factory->setHostContext(&first), kResultOk);
    EXPECT_EQ(first.refs, 2u);
    EXPECT_EQ(factory->hostContext(), &first);
    factory->setHostContext(&second);
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(second.refs, 2u);
    factory->release();
    // Without this TearDown would release a factory that is already destroyed.
    factory = nullptr;
    EXPECT_EQ(second.refs, 1u);
}

TEST(Vst3RefCount, IPtrAddsAndReleasesExactlyOnce)
{
    CountingHost host;
    {
        IPtr<FUnknown> a(&host);
        EXPECT_EQ(host.refs, 2u);
        IPtr<FUnknown> b = a;
        EXPECT_EQ(host.refs, 3u);
        // Moving hands the reference over: the count stays at 3 and b is empty.
        IPtr<FUnknown> c = std::move(b);
        EXPECT_EQ(host.refs, 3u);
        EXPECT_FALSE(b);
        host.addRef();
        // adopt takes over the reference added by hand just above, so the count is 4, not 5. At
        // the closing brace a, c and adopted release one each, and host is back at 1.
        IPtr<FUnknown> adopted = IPtr<FUnknown>::adopt(&host);
        EXPECT_EQ(host.refs, 4u);
    }
    EXPECT_EQ(host.refs, 1u);
    EXPECT_FALSE(queryInterfaceOf<IPluginBase>(&host));
}

} // namespace
