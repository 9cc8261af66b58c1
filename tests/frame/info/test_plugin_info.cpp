/*
 * Checks how the product information object turns an XML description document into identity
 * numbers and names. hxpi() builds the identity block, load() wraps it in a document, writes it to
 * a temporary folder and constructs the object, which reads the file at once; the tests then
 * compare its getters. Reading can also set Qt's organisation and application names, which belong
 * to the whole process, so the fixture resets them before each test. The last test takes another
 * way and gets the object by class name and its identity by interface id.
 */
#include "frame/info/DescriptionDocuments.h"
#include "frame/info/SettingsSandbox.h"

#include "frame/info/BrightfoldInitObject.h"
#include "frame/plugin/ClassRegistry.h"
#include "frame/plugin/Loggers.h"
#include "frame/info/QtApplicationSetup.h"
#include "framework/StreamInfo.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using veskPlugin::IHXPIPluginInfoInterface;

namespace {

// Packs four characters into 32 bits, the first one highest: "BFpl" gives 0x4246706C. The array of
// five counts the closing zero, so text of another length does not compile. Each character goes
// through uint8_t so that a negative char cannot spread its sign into the higher bytes.
constexpr int32_t code(const char (&t)[5])
{
    return static_cast<int32_t>((uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16)
                                | (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3])));
}

// The identity block of the product's document, with one part replaced.
QString hxpi(const QString& replaceTag = QString(), const QString& replacement = QString())
{
    // The entities used here are declared in the DOCTYPE that testdocs::document() writes, so the
    // block is only readable inside that document. The reference &#10; puts a line feed between
    // the two product names.
    QStringList parts = {
        "<productID>Zuna</productID>",
        "<vendorID>Kexo</vendorID>",
        "<productVersion>1</productVersion>",
        "<productCategory>&ePlugInCategory_SWGenerators;</productCategory>",
        "<inputStemFormat>&ePlugIn_StemFormat_Stereo;</inputStemFormat>",
        "<outputStemFormat>&ePlugIn_StemFormat_Stereo;</outputStemFormat>",
        "<sidechainStemFormat>&ePlugIn_StemFormat_Error;</sidechainStemFormat>",
        "<numMidiChannels>1</numMidiChannels>",
        "<feature>0</feature>",
        "<productNames>Zuna&#10;Zuna</productNames>",
        "<vendorNames>Veskara</vendorNames>",
        "<auxOutputNames></auxOutputNames>",
    };
    // The match includes the closing bracket, so only the element of exactly that name is
    // replaced. An empty replacement drops the element, and a replacement may hold several
    // elements. A tag that is not in the list changes nothing.
    if (!replaceTag.isEmpty())
        for (QString& p : parts)
            if (p.startsWith("<" + replaceTag + ">"))
                p = replacement;
    return "<HXPI>" + parts.join("") + "</HXPI>";
}

struct InfoFixture : ::testing::Test {
    // The name "Before" serves as a marker: a test that still finds it knows that reading the
    // document left the application names alone.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QCoreApplication::setOrganizationName("Before");
        QCoreApplication::setApplicationName("Before");
    }
    // Each call overwrites the same doc.xml. The object has read it by the time it is returned.
    std::unique_ptr<CBrightfoldInitObject> load(const QString& infoChildren)
    {
        const QString path = testdocs::write(dir, "doc.xml", testdocs::document(infoChildren, ""));
        return std::make_unique<CBrightfoldInitObject>(path);
    }
    // Removes its folder when the fixture goes, after the objects that the tests hold as locals.
    QTemporaryDir dir;
};

// Constructed without a path, the object reads the document built into the program. Only the
// product id, the product names and the name used for settings depend on the edition.
TEST_F(InfoFixture, EmbeddedDocumentGivesTheEditionsIdentity)
{
    CBrightfoldInitObject info;
#if ZUNA_EDITION_FX
    EXPECT_EQ(info.getProductID(), code("Zufx"));
    EXPECT_STREQ(info.getProductNames(), "ZunaFX\nZunaFX");
    const char* product = "ZunaFX";
#else
    EXPECT_EQ(info.getProductID(), 0x5A756E61); // 'Zuna': 'Z' highest, 'a' lowest
    EXPECT_STREQ(info.getProductNames(), "Zuna\nZuna");
    const char* product = "Zuna";
#endif
    EXPECT_EQ(info.getVendorID(), code("Kexo"));
    EXPECT_EQ(info.getProductVersion(), 1);
    EXPECT_EQ(info.getProductCategory(), 2048);
    EXPECT_EQ(info.getInputStemFormat(), 1);
    EXPECT_EQ(info.getOutputStemFormat(), 1);
    EXPECT_EQ(info.getSidechainStemFormat(), -100);
    EXPECT_EQ(info.getNumMidiChannels(), 1);
    EXPECT_EQ(info.getFeatures(), 0);
    EXPECT_STREQ(info.getVendorNames(), "Veskara");
    EXPECT_STREQ(info.getAuxOutputNames(), "");
    EXPECT_STREQ(info.getExtraText(), "");
    EXPECT_EQ(info.reserved13(), 0);
    EXPECT_EQ(info.settingsProductName(), product);
    EXPECT_EQ(QCoreApplication::organizationName(), "VeskaraTech");
    EXPECT_EQ(QCoreApplication::applicationName(), product);
    EXPECT_EQ(veskPlugin::productApplicationName(), product);
}

TEST_F(InfoFixture, NoDocumentKeepsEveryDefaultAndTheApplicationNames)
{
    // A file that cannot be found is no failure: construction completes and the defaults stay.
    CBrightfoldInitObject info(dir.filePath("missing.xml"));
    EXPECT_EQ(info.getProductID(), code("BFpl"));
    EXPECT_STREQ(info.getVendorNames(), "Veskara\nVESK");
    EXPECT_STREQ(info.getProductNames(), "BF unknown\nUnkn");
    EXPECT_EQ(info.getVendorID(), code("Kexo"));
    EXPECT_EQ(info.getProductVersion(), 1);
    EXPECT_EQ(info.getProductCategory(), 2048);
    EXPECT_EQ(info.getSidechainStemFormat(), -100);
    EXPECT_EQ(info.getNumMidiChannels(), 0);
    EXPECT_EQ(QCoreApplication::applicationName(), "Before");
}

// Both name elements are present, yet the application names stay untouched: without an HXPI
// element they are not applied.
TEST_F(InfoFixture, MissingHxpiKeepsTheIdentityAndSkipsTheApplicationNames)
{
    auto info = load("<Name>Zuna</Name><SettingsProductName>Zuna</SettingsProductName>");
    EXPECT_EQ(info->getProductID(), code("BFpl"));
    EXPECT_STREQ(info->getVendorNames(), "Veskara\nVESK");
    EXPECT_EQ(QCoreApplication::organizationName(), "Before");
    EXPECT_EQ(QCoreApplication::applicationName(), "Before");
}

// An HXPI element that is present but empty is not the same as a missing one. The values are read
// and replace the defaults, so the sidechain format goes from -100 to 0 and the product id from
// "BFpl" to 0. The category is the exception, as it is only added to.
TEST_F(InfoFixture, EmptyHxpiReadsEveryNumberAsZeroAndEveryTextAsEmpty)
{
    auto info = load("<SettingsProductName>Zuna</SettingsProductName><HXPI/>");
    EXPECT_EQ(info->getProductID(), 0);
    EXPECT_EQ(info->getVendorID(), 0);
    EXPECT_EQ(info->getProductVersion(), 0);
    EXPECT_EQ(info->getInputStemFormat(), 0);
    EXPECT_EQ(info->getOutputStemFormat(), 0);
    EXPECT_EQ(info->getSidechainStemFormat(), 0);
    EXPECT_EQ(info->getNumMidiChannels(), 0);
    EXPECT_EQ(info->getFeatures(), 0);
    EXPECT_EQ(info->getProductCategory(), 2048); // nothing OR-ed into the default
    EXPECT_STREQ(info->getProductNames(), "");
    EXPECT_STREQ(info->getVendorNames(), "");
    EXPECT_STREQ(info->getAuxOutputNames(), "");
    EXPECT_EQ(QCoreApplication::applicationName(), "Zuna");
}

// One replaced element of the identity block and what it reads as.
struct HxpiCase {
    // Printed as the case's name and again when the comparison fails.
    const char* what;
    const char* tag;
    const char* replacement;
    // A pointer to an interface method, so one test body can serve cases that read different
    // values.
    int32_t (IHXPIPluginInfoInterface::*getter)();
    int32_t expected;
};

// GoogleTest finds this by argument type; without it the report would show the raw bytes of the
// struct.
void PrintTo(const HxpiCase& c, std::ostream* os) { *os << c.what; }

// Takes load() and the folder from InfoFixture. WithParamInterface adds only the parameter,
// whereas TestWithParam would bring in a second Test base.
class HxpiElement : public InfoFixture,
                    public ::testing::WithParamInterface<HxpiCase> {};

TEST_P(HxpiElement, ReadsAsDocumented)
{
    const HxpiCase& c = GetParam();
    auto info = load("<SettingsProductName>Zuna</SettingsProductName>" + hxpi(c.tag, c.replacement));
    EXPECT_EQ((info.get()->*c.getter)(), c.expected) << c.what;
}

// In the two-character case 'Z' lands in the top byte and 'u' in the next, giving 0x5A750000. The
// features are the entity's 1 and the plain 4, so 1 | 4 is 5; the categories give 2048 | 1 | 16,
// which is 2065. The version "one" reads as 0 and does not fall back to the default of 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, HxpiElement,
    ::testing::Values(HxpiCase{"two-character product id fills the two highest bytes", "productID",
                               "<productID>Zu</productID>", &IHXPIPluginInfoInterface::getProductID, 0x5A750000},
                      HxpiCase{"longer product id keeps its first four bytes", "productID",
                               "<productID>Zunas</productID>", &IHXPIPluginInfoInterface::getProductID, 0x5A756E61},
                      HxpiCase{"two features are OR-ed", "feature",
                               "<feature>&eFeatureWantsRelink;</feature><feature>4</feature>",
                               &IHXPIPluginInfoInterface::getFeatures, 5},
                      HxpiCase{"no feature element", "feature", "", &IHXPIPluginInfoInterface::getFeatures, 0},
                      HxpiCase{"categories are OR-ed into the default", "productCategory",
                               "<productCategory>1</productCategory><productCategory>16</productCategory>",
                               &IHXPIPluginInfoInterface::getProductCategory, 2048 | 1 | 16},
                      HxpiCase{"an entity gives its number", "sidechainStemFormat",
                               "<sidechainStemFormat>&ePlugIn_StemFormat_Error;</sidechainStemFormat>",
                               &IHXPIPluginInfoInterface::getSidechainStemFormat, -100},
                      HxpiCase{"text that is no number reads 0", "productVersion",
                               "<productVersion>one</productVersion>", &IHXPIPluginInfoInterface::getProductVersion, 0},
                      HxpiCase{"an empty element reads 0", "numMidiChannels", "<numMidiChannels/>",
                               &IHXPIPluginInfoInterface::getNumMidiChannels, 0}));

// The element is present but empty, and the application name follows the fallback too. The
// organisation name does not occur in the written document, so it has another source.
TEST_F(InfoFixture, EmptySettingsProductNameFallsBackToName)
{
    auto info = load("<Name>Zuna</Name><SettingsProductName></SettingsProductName>" + hxpi());
    EXPECT_EQ(info->settingsProductName(), "Zuna");
    EXPECT_EQ(QCoreApplication::organizationName(), "VeskaraTech");
    EXPECT_EQ(QCoreApplication::applicationName(), "Zuna");
}

TEST_F(InfoFixture, NamesLongerThanTheirBuffersAreCutAtACharacterBoundary)
{
    // In UTF-8 the 'ö' takes bytes 63 and 64. A plain cut after 63 bytes would leave its first
    // half at the end, so the whole character has to go and 62 bytes remain.
    const QString longNames = QString(62, 'n') + QChar(0x00F6) + "tail"; // 62 bytes, then two-byte 'ö'
    auto info = load("<SettingsProductName>Zuna</SettingsProductName>"
                     + hxpi("productNames", "<productNames>" + longNames + "</productNames>"));
    EXPECT_EQ(std::string(info->getProductNames()), std::string(62, 'n'));
}

// ---- Created by name and found by interface id ---------------------------------------

veskPlugin::CInitObject* createInfo() { return new CBrightfoldInitObject(); }

TEST(InfoObject, CreatedByNameAnswersItsIdentityUnderInterface1004Only)
{
    // From here the name leads to createInfo(); the caller owns what createInitObjectByName()
    // returns, hence the unique_ptr.
    vesk::registerInitObjectCreator("VESKInitObject", &createInfo);
    std::unique_ptr<veskPlugin::CInitObject> info(vesk::createInitObjectByName("VESKInitObject"));
    ASSERT_NE(info, nullptr);

    auto* identity = vesk::findInterface<IHXPIPluginInfoInterface>(info.get(), vesk::InterfaceId::PluginInfo);
    ASSERT_NE(identity, nullptr);
    EXPECT_STREQ(identity->getVendorNames(), "Veskara");
    // The component under InterfaceId::PluginInfo is not stream information: the failed cast answers null.
    EXPECT_EQ(vesk::findInterface<veskPlugin::IStreamInfoInterface>(info.get(), vesk::InterfaceId::PluginInfo),
              nullptr);
    // The reverse case: the type is right but the id is not. Id and type both have to fit.
    EXPECT_EQ(vesk::findInterface<IHXPIPluginInfoInterface>(info.get(), vesk::InterfaceId::StreamInfo), nullptr);
    EXPECT_EQ(vesk::createInitObjectByName("NoSuchObject"), nullptr);
    // The registration is shared by the whole process, so it is dropped for the tests that follow.
    // info is still alive at this point and is destroyed after the registry.
    vesk::destroyClassFactoryRegistry();
}

} // namespace
