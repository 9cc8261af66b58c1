/*
 * Picks the edition's XML document at compile time and parses a document into the caller's
 * QDomDocument.
 */
#include "frame/info/DescriptionDocument.h"

#include <QDomDocument>
#include <QFile>

namespace veskPlugin {

QString descriptionDocumentName()
{
#if ZUNA_EDITION_FX
    return QStringLiteral("PluginConfigFX.xml");
#else
    return QStringLiteral("PluginConfig.xml");
#endif
}

QString descriptionDocumentPath() { return QStringLiteral(":/") + descriptionDocumentName(); }

bool loadDescriptionDocument(const QString& path, QDomDocument& doc)
{
    // Cleared before the open, so a file that cannot be opened leaves none of the caller's earlier
    // content behind.
    doc = QDomDocument();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (!doc.setContent(&file)) {
        doc = QDomDocument();
        return false;
    }
    return true;
}

} // namespace veskPlugin
