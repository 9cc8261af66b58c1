#pragma once
// Description documents for tests: the shape of the product's document with chosen parts,
// written to a temporary folder.

#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace testdocs {

// A whole document around the given Info children and VST_IDS children.
inline QString document(const QString& infoChildren, const QString& vstIdsChildren)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE PlugIn [\n"
                          "  <!ENTITY ePlugInCategory_SWGenerators \"2048\">\n"
                          "  <!ENTITY ePlugIn_StemFormat_Stereo \"1\">\n"
                          "  <!ENTITY ePlugIn_StemFormat_Error \"-100\">\n"
                          "  <!ENTITY eFeatureWantsRelink \"1\">\n"
                          "  <!ENTITY eFeatureWantsStreaming \"4\">\n"
                          "]>\n"
                          "<PlugIn><Info>%1</Info><VST_IDS>%2</VST_IDS></PlugIn>\n")
        .arg(infoChildren, vstIdsChildren);
}

// Writes text as name inside dir; answers the file's path.
inline QString write(const QTemporaryDir& dir, const QString& name, const QString& text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
    return path;
}

} // namespace testdocs
