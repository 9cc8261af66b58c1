/*
 * Adds the bundled sans font files to Qt's font database and maps requested family names to the
 * family to draw in. resolveFamily sends an empty or generic sans name to sansFamily, which
 * registers the faces through registerFace and takes the first family found. registerFace
 * remembers each face id by resource path for the life of the process, and adds the file again
 * only when that id no longer yields families.
 */
#include "vqHXPI/vqQtGUI/app/vqFonts.h"

#include <QFontDatabase>
#include <QHash>

namespace vqFonts {

namespace {

const char* const kSansFaces[] = {":/fonts/LiberationSans-Regular.ttf", ":/fonts/LiberationSans-Bold.ttf"};

} // namespace

QStringList registerFace(const QString& resource)
{
    static QHash<QString, int> faces;
    const auto known = faces.constFind(resource);
    if (known != faces.constEnd()) {
        const QStringList families = QFontDatabase::applicationFontFamilies(*known);
        if (!families.isEmpty())
            return families;
    }
    const int face = QFontDatabase::addApplicationFont(resource);
    if (face < 0) {
        faces.remove(resource);
        return {};
    }
    faces.insert(resource, face);
    return QFontDatabase::applicationFontFamilies(face);
}

QString sansFamily()
{
    QString family;
    for (const char* face : kSansFaces) {
        // Registered even when a family is already found, so that the bold file is loaded too.
        const QStringList families = registerFace(QLatin1String(face));
        if (family.isEmpty() && !families.isEmpty())
            family = families.first();
    }
    return family.isEmpty() ? QStringLiteral("Liberation Sans") : family;
}

QString resolveFamily(const QString& family)
{
    static const char* const kSansNames[] = {"Arial", "Helvetica", "sans-serif", "Sans Serif", "Sans"};
    const QString name = family.trimmed();
    if (name.isEmpty())
        return sansFamily();
    for (const char* sans : kSansNames)
        if (name.compare(QLatin1String(sans), Qt::CaseInsensitive) == 0)
            return sansFamily();
    return family;
}

} // namespace vqFonts
