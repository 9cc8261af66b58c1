#include "editor/window/EditorEdition.h"

#include "edition/Edition.h"

namespace editorEdition {

// The edition's identity lives in edition/; the editor only hands it out as Qt text.
QString productName() { return QString::fromLatin1(edition::productName()); }
int32_t productCode() { return edition::productCode(); }
QString contentFileName() { return QString::fromLatin1(edition::contentFileName()); }
QString startPage() { return QString::fromLatin1(edition::startPage()); }
QString disabledSecondPageKnob() { return QString::fromLatin1(edition::disabledSecondPageKnob()); }

// An edition that does not open on the organ's page has no organ to show there.
bool showsOrganPage() { return startPage() == QLatin1String("FirstPage"); }

QString versionText() { return QStringLiteral("1.4.0.82a3f41"); }

} // namespace editorEdition
