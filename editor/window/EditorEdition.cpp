#include "editor/window/EditorEdition.h"

#include "frame/presets/PresetFile.h"

namespace editorEdition {

#if defined(ZUNA_EDITION_FX) && ZUNA_EDITION_FX
QString productName() { return QStringLiteral("ZunaFX"); }
int32_t productCode() { return veskRsq::EffectVersion; }
QString contentFileName() { return QStringLiteral("ZunaFX.big"); }
#else
QString productName() { return QStringLiteral("Zuna"); }
int32_t productCode() { return veskRsq::InstrumentVersion; }
QString contentFileName() { return QStringLiteral("Zuna.big"); }
#endif

// The page choices are the organ editor's in both editions so far.
QString startPage() { return QStringLiteral("FirstPage"); }
bool showsOrganPage() { return true; }
bool organLevelEnabled() { return true; }

QString versionText() { return QStringLiteral("1.4.0.82a3f41"); }

} // namespace editorEdition
