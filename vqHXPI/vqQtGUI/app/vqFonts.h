#pragma once
// The faces the toolkit's texts are drawn in. They travel in the plug-in's own resources
// (":/fonts/"), so that an editor reads the same on every machine: a family a form names
// ("Arial") or none at all (the style's default) would otherwise be whatever face the
// machine's font configuration puts in its place, with other widths and heights.
//
// The faces are added to the process's font database under their own family names; the
// application's fonts and substitutions are left alone, so a host's own widgets keep theirs.
//
// UI thread, with a GUI application object.

#include <QString>
#include <QStringList>

namespace vqFonts {

// The bundled sans face, metric-compatible with Arial (Liberation Sans, regular and bold);
// registered on first use. Without the face in the resources, its family name all the same.
QString sansFamily();

// The family a form's family is drawn in: the bundled sans face for "Arial", "Helvetica", the
// generic sans families and an empty name (the default); any other family as it is.
QString resolveFamily(const QString& family);

// Registers the face in a resource file, once per process and again should the font
// database have dropped it; its families, empty when the resource is missing or no font.
QStringList registerFace(const QString& resource);

} // namespace vqFonts
