/*
 * Checks how the plug-in's identity travels from an XML document embedded as a Qt resource,
 * through the id and text readers, into the class records that a host reads from the factory. The
 * expected values are fixed at compile time for one edition, while edge cases such as ids of the
 * wrong length or broken XML use documents written to a temporary directory. The later tests cover
 * lifetimes: the shared factory, the objects it creates, and the module's entry and exit count.
 * The factory, the class creators, the entry count and the recorded UI thread outlive a single
 * test, so each test that changes them has to put them back for the next one.
 */
#include "frame/info/DescriptionDocuments.h"

#include "frame/info/DescriptionDocument.h"
#include "frame/info/QtApplicationSetup.h"
#include "frame/vst3/VstEntry.h"
#include "frame/vst3/VstIds.h"
#include "frame/vst3/VstOwnInterfaceIds.h"
#include "framework/UiThread.h"
#include "platform/support/CountedComponent.h"
#include "platform/vst3/PluginFactory.h"
#include "platform/vst3/classid.h"
#include "platform/vst3/pluginbase.h"

#include <QCoreApplication>
#include <QResource>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace {

// The edition's document as authored in resources/.
struct EditionFacts {
    const char* processorText;
    const char* controllerText;
    // Memory order reverses the first four bytes and then each of the next two byte pairs, and
    // keeps the last eight bytes. AFC644B1 E016 DE74 77EE... therefore becomes B144C6AF 16E0 74DE
    // 77EE...
    const char* processorBytes; // the same ids in memory order, worked out by hand
    const char* controllerBytes;
    const char* name;
    const char* subCategories;
    const char* isSynthEffect;
    // The four-character code with its first character in the lowest byte: "Zuna" is 5A 75 6E 61,
    // which reads as 0x616E755A.
    int32_t vst2Id;
};

#if ZUNA_EDITION_FX
const EditionFacts kEdition{"AFC644B1E01E968477EE520BF924F36E",
                            "6B967DECBE44AD04337A7E311C8F744F",
                            "B144C6AF1EE0849677EE520BF924F36E",
                            "EC7D966B44BE04AD337A7E311C8F744F",
                            "ZunaFX",
                            "Fx",
                            "true",
                            0x5846755A};
#else
const EditionFacts kEdition{"AFC644B1E016DE7477EE520BF924F36E",
                            "6B96856FBE44AD04337A7E311C8F744F",
                            "B144C6AF16E074DE77EE520BF924F36E",
                            "6F85966B44BE04AD337A7E311C8F744F",
                            "Zuna",
                            "Instrument|Synth",
                            "",
                            0x616E755A};
#endif

// Releases every reference the test took, so the next GetPluginFactory starts afresh.
struct FactoryRefs {
    std::vector<IPluginFactory*> held;
    IPluginFactory* get()
    {
        IPluginFactory* f = veskVst::getPluginFactory();
        // A null result is passed on to the test but not stored, so the destructor can release
        // every entry without a check.
        if (f)
            held.push_back(f);
        return f;
    }
    // Runs when the test leaves its scope, also after a failed ASSERT. The object must not be
    // copied, because both copies would release the same references.
    ~FactoryRefs()
    {
        for (IPluginFactory* f : held)
            f->release();
    }
};

TEST(DescriptionDocument, EmbeddedUncompressedUnderTheEditionsName)
{
#if ZUNA_EDITION_FX
    EXPECT_EQ(veskPlugin::descriptionDocumentPath(), ":/PluginConfigFX.xml");
#else
    EXPECT_EQ(veskPlugin::descriptionDocumentPath(), ":/PluginConfig.xml");
#endif
    QResource resource(veskPlugin::descriptionDocumentPath());
    ASSERT_TRUE(resource.isValid());
    // With a compressed resource, QResource::data() would hand out the packed bytes instead of
    // readable XML.
    EXPECT_EQ(resource.compressionAlgorithm(), QResource::NoCompression);
    EXPECT_GT(resource.size(), 0);
}

TEST(VstIds, EmbeddedDocumentNamesTheEditionsClasses)
{
    EXPECT_EQ(veskVst::readVstIdsValue("ProcessorFUID"), kEdition.processorText);
    EXPECT_EQ(veskVst::readVstIdsValue("ControllerFUID"), kEdition.controllerText);
    EXPECT_EQ(veskVst::readVstIdsValue("Name"), kEdition.name);
    EXPECT_EQ(veskVst::readVstIdsValue("Category"), kEdition.subCategories);
    EXPECT_EQ(veskVst::readVstIdsValue("IsSynthEffect"), kEdition.isSynthEffect);
    // QString equality treats null and empty as the same, so this accepts either for an unknown
    // element.
    EXPECT_EQ(veskVst::readVstIdsValue("NoSuchElement"), QString());
    // The argument picks the class: false for the processor, true for the controller. The result
    // is compared in memory order, not in the order of the document's text.
    EXPECT_EQ(uidToString(veskVst::classIdFromDescription(false)), kEdition.processorBytes);
    EXPECT_EQ(uidToString(veskVst::classIdFromDescription(true)), kEdition.controllerBytes);
}

struct RecordCase {
    // Position in the factory's class list; the cases below fix the processor at 0 and the
    // controller at 1.
    int32 index;
    bool controller;
    const char* category;
    uint32 flags;
    bool hasSubCategories;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of RecordCase. It makes a failure name the class instead of dumping the parameter's raw bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << (c.controller ? "controller" : "processor"); }

class FactoryRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(FactoryRecord, CarriesTheDocumentsIdentity)
{
    const RecordCase& c = GetParam();
    FactoryRefs refs;
    // Declared after refs and so destroyed before it, which means the test's references to the
    // factory are dropped last.
    auto factory = queryInterfaceOf<IPluginFactory2>(refs.get());
    ASSERT_TRUE(factory);
    ASSERT_EQ(factory->countClasses(), 2);

    PClassInfo2 info{};
    ASSERT_EQ(factory->getClassInfo2(c.index, &info), kResultOk);
    EXPECT_EQ(uidToString(info.cid), c.controller ? kEdition.controllerBytes : kEdition.processorBytes);
    // Repeats the comparison on the 16 raw bytes, so the record is tied to the id reader itself
    // and not just to the expected text.
    EXPECT_EQ(Uid(veskVst::classIdFromDescription(c.controller)), *reinterpret_cast<const Uid*>(info.cid));
    EXPECT_STREQ(info.category, c.category);
    EXPECT_STREQ(info.name, kEdition.name);
    EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
    EXPECT_EQ(info.classFlags, c.flags);
    EXPECT_STREQ(info.subCategories, c.hasSubCategories ? kEdition.subCategories : "");
    EXPECT_STREQ(info.vendor, "");
    EXPECT_STREQ(info.version, "1.4.0.82a3f41");
    EXPECT_STREQ(info.sdkVersion, "VST 3.7.7");
}

INSTANTIATE_TEST_SUITE_P(BothClasses, FactoryRecord,
                         ::testing::Values(RecordCase{0, false, "Audio Module Class", 1, true},
                                           RecordCase{1, true, "Component Controller Class", 0, false}));

TEST(FactoryInfo, NamesTheMakerWithUnicodeTexts)
{
    FactoryRefs refs;
    PFactoryInfo info{};
    ASSERT_EQ(refs.get()->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Veskara");
    EXPECT_STREQ(info.url, veskVst::kFactoryUrl);
    EXPECT_STREQ(info.email, veskVst::kFactoryEmail);
    // 16 is 1 << 4, the SDK's flag for a factory whose class texts are Unicode.
    EXPECT_EQ(info.flags, 16);
}

// Uses bare pointers instead of FactoryRefs because the values returned by release are what is
// being tested. The count goes 1, 2, 1, 0 and starts again at 1 for the fresh factory. This holds
// only if earlier tests have returned all their references.
TEST(GetPluginFactory, TwoCallsShareOneFactoryAndTheLastReleaseClearsIt)
{
    IPluginFactory* first = veskVst::getPluginFactory();
    IPluginFactory* second = veskVst::getPluginFactory();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(static_cast<PluginFactory*>(first)->referenceCount(), 2u);
    EXPECT_EQ(second->release(), 1u);
    // From here on, first and second point to a factory that is gone and must not be used.
    EXPECT_EQ(first->release(), 0u);

    // A new factory, with one reference only: the old pointer was cleared, not reused.
    IPluginFactory* fresh = veskVst::getPluginFactory();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(static_cast<PluginFactory*>(fresh)->referenceCount(), 1u);
    EXPECT_EQ(fresh->countClasses(), 2);
    EXPECT_EQ(fresh->release(), 0u);
}

struct IdTextCase {
    const char* processorText;
    const char* processorBytes;
};

void PrintTo(const IdTextCase& c, std::ostream* os) { *os << std::strlen(c.processorText) << " characters"; }

class ClassIdFromDocument : public ::testing::TestWithParam<IdTextCase> {};

TEST_P(ClassIdFromDocument, OnlyExactly32CharactersGiveAnId)
{
    // The directory is removed with this object, so it has to outlive the reads below.
    QTemporaryDir dir;
    const QString path = testdocs::write(
        dir, "ids.xml",
        testdocs::document("", QStringLiteral("<ProcessorFUID>%1</ProcessorFUID>"
                                              "<ControllerFUID>6B96856FBE44AD04337A7E311C8F744F</ControllerFUID>")
                                   .arg(GetParam().processorText)));
    // A text of 31 or 33 characters gives sixteen zero bytes; it is neither padded nor cut to fit.
    EXPECT_EQ(uidToString(veskVst::classIdFromDescriptionIn(path, false)), GetParam().processorBytes);
    // The other id of the same document is unaffected.
    EXPECT_EQ(uidToString(veskVst::classIdFromDescriptionIn(path, true)), "6F85966B44BE04AD337A7E311C8F744F");
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ClassIdFromDocument,
    ::testing::Values(IdTextCase{"AFC644B1E016DE7477EE520BF924F36E", "B144C6AF16E074DE77EE520BF924F36E"},
                      IdTextCase{"AFC644B1E016DE7477EE520BF924F36", "00000000000000000000000000000000"},
                      IdTextCase{"AFC644B1E016DE7477EE520BF924F36E0", "00000000000000000000000000000000"},
                      IdTextCase{"", "00000000000000000000000000000000"}));

// A plain test may share the name of the parameterised suite, since GoogleTest registers that one
// with its prefix, as Lengths/ClassIdFromDocument.
TEST(ClassIdFromDocument, MissingDocumentOrSectionGivesZeroIdsAndEmptyTexts)
{
    QTemporaryDir dir;
    const QString noSection = testdocs::write(dir, "bare.xml", "<PlugIn><Info/></PlugIn>");
    // The Name element is complete and the error comes after it, so the empty text expected below
    // shows that values read before a parse error are discarded.
    const QString broken = testdocs::write(dir, "broken.xml", "<PlugIn><VST_IDS><Name>Zuna</Name>");
    for (const QString& path : {noSection, broken, dir.filePath("missing.xml")}) {
        EXPECT_EQ(uidToString(veskVst::classIdFromDescriptionIn(path, false)), std::string(32, '0'))
            << path.toStdString();
        EXPECT_EQ(veskVst::readVstIdsValueFrom(path, "Name"), QString()) << path.toStdString();
    }
}

struct Vst2IdCase {
    const char* text;
    uint32_t id;
};

void PrintTo(const Vst2IdCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Vst2UniqueId : public ::testing::TestWithParam<Vst2IdCase> {};

TEST_P(Vst2UniqueId, FirstCharacterIsTheLowestByte)
{
    // The cast makes both sides unsigned. Short texts leave the upper bytes zero, as "Zu" gives
    // 0x0000755A, and characters after the fourth are ignored, as "Zunas" gives the same id as
    // "Zuna".
    EXPECT_EQ(static_cast<uint32_t>(veskVst::vst2UniqueIdFromText(GetParam().text)), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Texts, Vst2UniqueId,
                         ::testing::Values(Vst2IdCase{"Zuna", 0x616E755A}, // 'Z' lowest, 'a' highest
                                           Vst2IdCase{"ZuFX", 0x5846755A}, Vst2IdCase{"Zu", 0x0000755A},
                                           Vst2IdCase{"Zunas", 0x616E755A}, Vst2IdCase{"", 0}));

// Brings the separately tested conversions together: the reordered class ids, the plain texts and
// the packed four-character id must all arrive in one structure.
TEST(ClassIdentity, FilledFromTheEditionsDocument)
{
    veskVst::fillClassIdentity();
    const veskVst::ClassIdentity& id = veskVst::classIdentity();
    EXPECT_EQ(uidToString(id.processorClassId), kEdition.processorBytes);
    EXPECT_EQ(uidToString(id.controllerClassId), kEdition.controllerBytes);
    EXPECT_EQ(id.className, kEdition.name);
    EXPECT_EQ(id.classSubCategories, kEdition.subCategories);
    EXPECT_EQ(id.classVersion, "1.4.0.82a3f41");
    EXPECT_EQ(id.vst2UniqueId, kEdition.vst2Id);
}

// A class implementation as the processor's translation unit would provide it, and how
// many of it live.
int providedAlive = 0;
// The cast names the base whose FUnknown is returned, which the compiler needs to be told when a
// class reaches FUnknown by more than one path.
FUnknown* createProvided() { return static_cast<IPluginBase*>(new testsupport::CountedComponent(providedAlive)); }

TEST(FactoryCreate, ClassesWithoutAnImplementationAnswerNotImplemented)
{
    const Uid processor = veskVst::classIdFromDescription(false);
    const Uid controller = veskVst::classIdFromDescription(true);
    {
        FactoryRefs refs;
        IPluginFactory* factory = refs.get();
        for (const Uid* cid : {&processor, &controller}) {
            // A non-null start value, never dereferenced, so that the null check below proves
            // createInstance cleared the pointer on failure.
            void* obj = reinterpret_cast<void*>(1);
            EXPECT_EQ(factory->createInstance(cid->data(), iids::IPluginBase.data(), &obj), kNotImplemented);
            EXPECT_EQ(obj, nullptr);
        }
    }

    // Registered for the processor alone, so the controller must still answer kNotImplemented
    // below.
    veskVst::provideClassCreator(veskVst::FactoryClass::Processor, &createProvided);
    {
        FactoryRefs refs;
        IPluginFactory* factory = refs.get();
        void* obj = nullptr;
        ASSERT_EQ(factory->createInstance(processor.data(), iids::IPluginBase.data(), &obj), kResultOk);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(providedAlive, 1);
        // A result of 0 means createInstance left the caller with the sole reference; this release
        // destroys the object and brings providedAlive back to 0.
        EXPECT_EQ(static_cast<IPluginBase*>(obj)->release(), 0u);
        EXPECT_EQ(factory->createInstance(controller.data(), iids::IPluginBase.data(), &obj), kNotImplemented);
    }
    // The registration does not belong to a factory, so it would carry over into later tests if it
    // were not withdrawn here.
    veskVst::provideClassCreator(veskVst::FactoryClass::Processor, nullptr);
    EXPECT_EQ(providedAlive, 0);
}

TEST(ModuleEntry, CountsCallsRecordsTheUiThreadOnceAndRefusesAnUnmatchedExit)
{
    ASSERT_EQ(veskVst::moduleEntryCount(), 0);
    std::thread::id hostThread;
    // The first entry runs on another thread so that the recorded id differs from the test's own
    // thread. Otherwise the second entry, made from the test's thread, could overwrite the id
    // unnoticed. The join comes before hostThread is read, which rules out a race.
    std::thread([&hostThread] {
        hostThread = std::this_thread::get_id();
        EXPECT_TRUE(veskVst::moduleEntry(nullptr));
    }).join();
    EXPECT_EQ(vesk::uiThreadId(), hostThread);
    EXPECT_TRUE(veskVst::moduleEntry(nullptr)); // a second entry initialises nothing again
    EXPECT_EQ(vesk::uiThreadId(), hostThread);
    EXPECT_EQ(veskVst::moduleEntryCount(), 2);

    EXPECT_TRUE(veskVst::moduleExit());
    EXPECT_TRUE(veskVst::moduleExit());
    // The count is already 0 here; the call must fail and leave it there, not take it to -1.
    EXPECT_FALSE(veskVst::moduleExit());
    EXPECT_EQ(veskVst::moduleEntryCount(), 0);
    // The recorded thread has ended, so the test's own thread takes its place for whatever runs
    // next.
    vesk::recordUiThread();
}

TEST(ModuleEntry, LastExitDeletesTheApplicationThePlugInMade)
{
    // The host's platform choice; "minimal" keeps the sanitizer builds free of the offscreen
    // plug-in's own leaks.
    qputenv("QT_QPA_PLATFORM", "minimal");
    ASSERT_TRUE(veskVst::moduleEntry(nullptr));
    ASSERT_TRUE(veskVst::moduleEntry(nullptr));
    // Has to follow the qputenv above, as Qt reads that variable while a GUI application is being
    // constructed. A true result also confirms that no application existed, so the one deleted
    // below is the plug-in's.
    ASSERT_TRUE(veskPlugin::createApplicationIfNone());
    // Two entries were made, so this exit leaves the count at 1 and the application must survive;
    // the next one reaches 0 and deletes it.
    EXPECT_TRUE(veskVst::moduleExit());
    EXPECT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_TRUE(veskVst::moduleExit());
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

// An interface is looked up by its id alone, so two equal ids could hand a caller a pointer to the
// wrong interface.
TEST(OwnInterfaceIds, DifferFromEachOtherAndFromTheHostInterfaces)
{
    namespace own = veskVst::ownIids;
    const std::vector<Uid> ours = {own::IVstParameterProperties, own::IVstProgramChange, own::IVstPostInit,
                                   own::IVstGetProgramName,      own::IVeskVstHasEditor, own::IVstHostVendorSpecific,
                                   own::IVstSetCurrentProgram,   own::IVstHostType};
    const std::vector<Uid> hosts = {iids::FUnknown,        iids::IPluginBase,     iids::IPluginFactory,
                                    iids::IPluginFactory2, iids::IPluginFactory3, iids::IComponent,
                                    iids::IAudioProcessor, iids::IEditController, iids::IHostApplication,
                                    iids::IMidiMapping,    iids::IUnitInfo,       iids::IConnectionPoint};
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // Starting at i + 1 skips comparing an id with itself and visits each pair once: 28 pairs
        // for 8 ids, plus 96 comparisons with the 12 host ids.
        for (std::size_t j = i + 1; j < ours.size(); ++j)
            EXPECT_NE(ours[i], ours[j]) << i << " " << j;
        for (const Uid& h : hosts)
            EXPECT_NE(ours[i], h) << i;
    }
    // The controller's identifiers are stored like every interface id on Linux.
    EXPECT_EQ(uidToString(own::IVstPostInit), "B0717284EDED43559C41295DB4AD1193");
}

} // namespace
