#pragma once
// The embedded description document: the product's identity, the settings scope, the host
// class ids and the engine patch. Each edition embeds its own document; every reader opens
// the one this build's edition names.

#include <QString>

class QDomDocument;

namespace veskPlugin {

// "PluginConfig.xml", or "PluginConfigFX.xml" in the effect edition.
QString descriptionDocumentName();
// ":/" + descriptionDocumentName().
QString descriptionDocumentPath();

// Reads and parses the document at path (a resource or a file). False when it cannot be
// opened or parsed; doc is then empty.
bool loadDescriptionDocument(const QString& path, QDomDocument& doc);

} // namespace veskPlugin
