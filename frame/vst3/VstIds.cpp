/*
 * Reads the plug-in's host identity from the description document and keeps it in one process-wide
 * record. Each value is looked up by its own load of the document, then used as text or converted
 * to a class id or VST 2 id. The record is writable only through the fill functions; others get a
 * const reference to it and see later fills.
 */
#include "frame/vst3/VstIds.h"

#include "frame/info/DescriptionDocument.h"
#include "platform/vst3/classid.h"

#include <QDomDocument>
#include <QDomElement>

namespace veskVst {

namespace {

ClassIdentity& identity()
{
    static ClassIdentity id;
    return id;
}

} // namespace

QString readVstIdsValueFrom(const QString& path, const QString& key)
{
    QDomDocument doc;
    if (!veskPlugin::loadDescriptionDocument(path, doc))
        return QString();
    // Qt answers a missing element with a null one whose text is empty, so the chain needs no
    // checks.
    return doc.documentElement().firstChildElement(QStringLiteral("VST_IDS")).firstChildElement(key).text();
}

QString readVstIdsValue(const QString& key) { return readVstIdsValueFrom(veskPlugin::descriptionDocumentPath(), key); }

Steinberg::Uid classIdFromDescriptionIn(const QString& path, bool controller)
{
    // Kept in a local because the string view below points into its bytes.
    const QByteArray text = readVstIdsValueFrom(path, controller ? QStringLiteral("ControllerFUID")
                                                                 : QStringLiteral("ProcessorFUID"))
                                .toLatin1();
    Steinberg::Uid id{};
    Steinberg::parseClassIdText(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), id);
    return id;
}

Steinberg::Uid classIdFromDescription(bool controller)
{
    return classIdFromDescriptionIn(veskPlugin::descriptionDocumentPath(), controller);
}

int32_t vst2UniqueIdFromText(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    uint32_t id = 0;
    // "ABCD" gives 0x44434241 and "AB" gives 0x00004241. The cast to unsigned char stops a byte of
    // 0x80 or more from sign-extending over the higher bytes.
    for (int i = 0; i < 4 && i < bytes.size(); ++i)
        id |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return static_cast<int32_t>(id);
}

const ClassIdentity& classIdentity() { return identity(); }

void fillClassIdentityFrom(const QString& path)
{
    // Overwrites the shared record field by field without a lock. With an unreadable document the
    // ids become zero and the texts empty, but the version is still set.
    ClassIdentity& id = identity();
    id.processorClassId = classIdFromDescriptionIn(path, false);
    id.controllerClassId = classIdFromDescriptionIn(path, true);
    id.vst2UniqueId = vst2UniqueIdFromText(readVstIdsValueFrom(path, QStringLiteral("VSTID2")));
    id.className = readVstIdsValueFrom(path, QStringLiteral("Name")).toUtf8().toStdString();
    id.classVersion = kClassVersion;
    id.classSubCategories = readVstIdsValueFrom(path, QStringLiteral("Category")).toUtf8().toStdString();
}

void fillClassIdentity() { fillClassIdentityFrom(veskPlugin::descriptionDocumentPath()); }

} // namespace veskVst
