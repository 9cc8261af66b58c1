/*
 * Joins the engine instance to the plug-in's preset data. Construction sets a default preset path
 * and loads the patch held in the description document; later, blocks arriving by id become the
 * preset's path and name. Setting a path also derives the name, and ids that are not preset text
 * go on to the engine instance.
 */
#include "frame/organ/BrightfoldDSP.h"

#include "frame/router/AutomationInterface.h"
#include "frame/info/DescriptionDocument.h"
#include "framework/StreamInfo.h"
#include "framework/FourCC.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QTextStream>

#include <cstring>

namespace {

const int32_t kPrst = vesk::fourCC("prst");
const int32_t kPlfi = vesk::fourCC("plfi");

// The children of the document's engine configuration as one patch state text; empty when
// the document or the element is missing.
QByteArray engineConfiguration()
{
    QDomDocument doc;
    if (!veskPlugin::loadDescriptionDocument(veskPlugin::descriptionDocumentPath(), doc))
        return QByteArray();
    const QDomElement config = doc.documentElement().firstChildElement(QStringLiteral("ConfigureZ6Instance"));
    if (config.isNull())
        return QByteArray();
    QByteArray text;
    {
        // The inner scope ends the stream before text is returned: its destructor flushes what it
        // still buffers.
        QTextStream out(&text, QIODevice::WriteOnly);
        out.setCodec("UTF-8");
        for (QDomNode child = config.firstChild(); !child.isNull(); child = child.nextSibling())
            child.save(out, 0);
    }
    return text;
}

} // namespace

CBrightfoldDSP::CBrightfoldDSP(veskPlugin::IDSPParentInterface* parent, veskPlugin::IStreamInfoInterface* streamInfo)
    : Vesk::Z6::Z6Instance(dynamic_cast<vqDSP_Parent*>(parent), dynamic_cast<veskPlugin::vqStreamInfo*>(streamInfo)),
      vesk::CInterfaceComponent(vesk::InterfaceId::Router)
{
    // The 9 counts the eight characters of "/Default" and the closing zero; the name derived from
    // it is "Default".
    setPresetText(PresetPathData, "/Default", 9);
    const QByteArray text = engineConfiguration();
    if (!text.isEmpty()) {
        m_patch = loadPatchFromState(text.constData(), static_cast<int32_t>(text.size()));
        m_patchMessage = lastPatchMessage();
    }
}

CBrightfoldDSP::~CBrightfoldDSP() = default;

void CBrightfoldDSP::storeText(std::string& text, bool& set, const void* data, int32_t length)
{
    // Below 2 there is no room for a character and its closing zero, so a null block or a length
    // of 1 clears the text.
    if (data && length >= 2) {
        // The block normally ends with its zero; a block without one still stops at its end.
        // An empty text is no text, as a shorter block is: saved, it would come back as one.
        const char* bytes = static_cast<const char*>(data);
        text.assign(bytes, strnlen(bytes, static_cast<size_t>(length)));
        set = !text.empty();
    } else {
        text.clear();
        set = false;
    }
}

bool CBrightfoldDSP::setPresetText(int32_t id, const void* data, int32_t length)
{
    if (id == PresetNameData) {
        storeText(m_name, m_hasName, data, length);
        notifyObserver(vqObserver::KindState, PresetNameData, 0.0f);
        return true;
    }
    if (id == PresetPathData) {
        storeText(m_path, m_hasPath, data, length);
        if (m_hasPath) {
            // The name is what follows the last slash: "/Organs/Full" gives "Full", and a path
            // without a slash is its own name.
            const size_t slash = m_path.rfind('/');
            m_name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
            m_hasName = true;
        } else {
            m_name.clear();
            m_hasName = false;
        }
        notifyObserver(vqObserver::KindState, PresetPathData, 0.0f);
        // The name changed with the path: what shows the name hears it as well.
        notifyObserver(vqObserver::KindState, PresetNameData, 0.0f);
        return true;
    }
    if (id == kPlfi) {
        // The block's own data is ignored here: what goes out is the name held now, or an empty
        // text when there is none.
        if (m_automation)
            m_automation->programNameChanged(m_hasName ? m_name.c_str() : "");
        return true;
    }
    if (id == kPrst) {
        // The path must be set first, because that derives the name the kPlfi step then passes to
        // m_automation; the other way round it would announce the previous name.
        setPresetText(PresetPathData, data, length);
        setPresetText(kPlfi, nullptr, 0);
        return true;
    }
    return false;
}

// Position 0 lists kPrst and other positions give 0. The name needs no entry, since setting the
// path again rebuilds it.
int32_t CBrightfoldDSP::getDataID(int32_t position) { return position == 0 ? kPrst : 0; }

const void* CBrightfoldDSP::getData(int32_t id, int32_t* length)
{
    const std::string* text = nullptr;
    if (id == PresetNameData)
        text = presetName();
    else if (id == PresetPathData || id == kPrst)
        text = presetPath();
    if (text) {
        // The length includes the closing zero, so "/Default" reports 9, the same form
        // setPresetText takes back. The pointer returned below leads into the string itself and
        // holds only until that text changes.
        if (length)
            *length = static_cast<int32_t>(text->size()) + 1;
        return text->c_str();
    }
    return Z6Instance::getData(id, length);
}

bool CBrightfoldDSP::setData(int32_t id, const void* data, int32_t length)
{
    if (setPresetText(id, data, length))
        return true;
    return Z6Instance::setData(id, data, length);
}

void CBrightfoldDSP::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    drainMidi();
    processInstance(inputs, outputs, frames, flags, offset);
}

bool CBrightfoldDSP::postMidi(const uint8_t*) { return true; }

void CBrightfoldDSP::drainMidi() {}
