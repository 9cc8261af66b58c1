#include "frame/info/BrightfoldInitObject.h"

#include "frame/info/BrightfoldLoggerRegistry.h"
#include "frame/info/DescriptionDocument.h"
#include "frame/info/QtApplicationSetup.h"
#include "frame/info/ToolkitHooks.h"

#include <QDomDocument>
#include <QDomElement>

#include <cstring>

namespace {

constexpr int32_t fourCharCode(const char (&text)[5])
{
    return static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24)
                                | (static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16)
                                | (static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8)
                                | static_cast<uint32_t>(static_cast<unsigned char>(text[3])));
}

// The first four bytes of the text, first character in the highest byte; missing bytes 0.
int32_t fourCharCodeOf(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i)
        code = (code << 8) | (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u);
    return static_cast<int32_t>(code);
}

// The text of the element's first child node; empty when the element or its text is missing.
QString firstText(const QDomElement& element) { return element.firstChild().toText().data(); }

int32_t decimalOf(const QString& text) { return text.toInt(); } // 0 when not a number

// OR of the numbers of every sibling element named name, starting at the first.
int32_t orOfAll(const QDomElement& parent, const QString& name)
{
    int32_t bits = 0;
    for (QDomElement e = parent.firstChildElement(name); !e.isNull(); e = e.nextSiblingElement(name))
        bits |= decimalOf(firstText(e));
    return bits;
}

// Copies UTF-8 into a fixed buffer, cut at a character boundary and terminated.
template <std::size_t N>
void copyUtf8(char (&dst)[N], const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), N - 1);
    if (n < static_cast<std::size_t>(bytes.size()))
        while (n > 0 && (static_cast<unsigned char>(bytes[static_cast<int>(n)]) & 0xC0) == 0x80)
            --n;
    std::memcpy(dst, bytes.constData(), n);
    std::memset(dst + n, 0, N - n);
}

template <std::size_t N>
void copyLiteral(char (&dst)[N], const char* text)
{
    std::memset(dst, 0, N);
    std::strncpy(dst, text, N - 1);
}

intptr_t answerNone(int32_t) { return 0; }

} // namespace

CBrightfoldInitObject::CBrightfoldInitObject() : CBrightfoldInitObject(veskPlugin::descriptionDocumentPath()) {}

CBrightfoldInitObject::CBrightfoldInitObject(const QString& documentPath)
    : veskPlugin::CInitObject(vesk::InterfaceId::PluginInfo)
{
    // The dialogs' images, and the application's query hook: clicks on a child widget's
    // own window stay with that widget.
    veskPlugin::registerDialogImageBundles();
    if (const veskPlugin::ToolkitHooks* toolkit = veskPlugin::toolkitHooks(); toolkit && toolkit->setQueryHook)
        toolkit->setQueryHook(&answerNone);

    m_productId = fourCharCode("BFpl");
    m_vendorId = fourCharCode("Kexo");
    m_productVersion = 1;
    m_productCategory = 2048;
    m_inputStemFormat = 1;
    m_outputStemFormat = 1;
    m_sidechainStemFormat = -100;
    m_numMidiChannels = 0;
    copyLiteral(m_extraText, "");
    copyLiteral(m_productNames, "BF unknown\nUnkn");
    copyLiteral(m_vendorNames, "Veskara\nVESK");
    copyLiteral(m_auxOutputNames, "");
    m_features = 0;

    // A document that cannot be read leaves the defaults; the object still works.
    parseConfig(documentPath);

    // The product's registry adopts the cells handed out so far; from here on the
    // product's settings decide which loggers write.
    (new CBrightfoldLoggerRegistry())->recreateStreams();
}

CBrightfoldInitObject::~CBrightfoldInitObject()
{
    delete vesk::loggerRegistry();
    veskPlugin::unregisterDialogImageBundles();
}

bool CBrightfoldInitObject::parseConfig(const QString& path)
{
    QDomDocument doc;
    if (!veskPlugin::loadDescriptionDocument(path, doc))
        return false;
    const QDomElement info = doc.documentElement().firstChildElement(QStringLiteral("Info"));
    if (info.isNull())
        return false;

    m_settingsProductName = info.firstChildElement(QStringLiteral("SettingsProductName")).text();
    if (m_settingsProductName.isEmpty())
        m_settingsProductName = info.firstChildElement(QStringLiteral("Name")).text();

    const QDomElement hxpi = info.firstChildElement(QStringLiteral("HXPI"));
    if (hxpi.isNull())
        return false;
    auto text = [&hxpi](const char* key) { return firstText(hxpi.firstChildElement(QLatin1String(key))); };

    m_productId = fourCharCodeOf(text("productID"));
    m_vendorId = fourCharCodeOf(text("vendorID"));
    m_productVersion = decimalOf(text("productVersion"));
    m_inputStemFormat = decimalOf(text("inputStemFormat"));
    m_outputStemFormat = decimalOf(text("outputStemFormat"));
    m_sidechainStemFormat = decimalOf(text("sidechainStemFormat"));
    m_numMidiChannels = decimalOf(text("numMidiChannels"));
    copyLiteral(m_extraText, "");
    m_features |= orOfAll(hxpi, QStringLiteral("feature"));
    m_productCategory |= orOfAll(hxpi, QStringLiteral("productCategory"));
    copyUtf8(m_productNames, text("productNames"));
    copyUtf8(m_vendorNames, text("vendorNames"));
    copyUtf8(m_auxOutputNames, text("auxOutputNames"));

    veskPlugin::setProductIdentity(QStringLiteral("VeskaraTech"), m_settingsProductName);
    return true;
}
