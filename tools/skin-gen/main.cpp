// Draws the editor's skin: every image the editor's forms and dialogs name, at the sizes
// and frame counts they expect, into <output folder>, and writes the resource lists that
// embed them: Skin.qrc (the editor's images, registered when the library loads) and
// DialogImages.qrc and DialogImagesAndLogos.qrc (the two dialog bundles the information
// object registers). The pictures come from SkinInventory.cpp; everything is
// deterministic, so every run writes the same files.
//
// usage: zuna-skin-gen <output folder> [--report]

#include "SkinInventory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Opaque pictures are stored without alpha; PNG at its strongest compression.
bool writePng(const QImage& image, const QString& path)
{
    QImage stored = image.convertToFormat(QImage::Format_ARGB32);
    bool opaque = true;
    for (int y = 0; y < stored.height() && opaque; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(stored.constScanLine(y));
        for (int x = 0; x < stored.width(); ++x)
            if (qAlpha(line[x]) != 255) {
                opaque = false;
                break;
            }
    }
    if (opaque)
        stored = stored.convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImageWriter writer(path, "png");
    writer.setQuality(0); // strongest compression
    return writer.write(stored);
}

bool writeQrc(const QString& path, const QStringList& files)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream s(&out);
    s << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n";
    for (const QString& f : files)
        s << "    <file>" << f << "</file>\n";
    s << "  </qresource>\n</RCC>\n";
    return s.status() == QTextStream::Ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zuna-skin-gen <output folder> [--report]\n");
        return 2;
    }
    const bool report = argc > 2 && std::strcmp(argv[2], "--report") == 0;
    // Drawing text needs a GUI application; no display is used.
    static char name[] = "zuna-skin-gen";
    static char platformSwitch[] = "-platform";
    static char platform[] = "offscreen";
    static char* args[] = {name, platformSwitch, platform, nullptr};
    static int count = 3;
    // Kept to the end of the process: the platform's screen and the font caches go with it.
    static QGuiApplication* app = new QGuiApplication(count, args);
    (void)app;

    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    std::map<unsigned, QStringList> bundles;
    qint64 bytes = 0;
    int files = 0;
    for (const skin::SkinImage& entry : skin::inventory()) {
        for (int frame = 0; frame < entry.frames; ++frame) {
            const QString file = entry.frames > 1 ? skin::frameName(entry.name, frame) : entry.name;
            const QImage image = entry.draw(frame);
            if (image.width() != entry.width || image.height() != entry.height) {
                std::fprintf(stderr, "zuna-skin-gen: %s is %dx%d, not %dx%d\n", qPrintable(file), image.width(),
                             image.height(), entry.width, entry.height);
                return 1;
            }
            const QString path = folder + QLatin1Char('/') + file;
            if (!writePng(image, path)) {
                std::fprintf(stderr, "zuna-skin-gen: cannot write %s\n", qPrintable(path));
                return 1;
            }
            bytes += QFileInfo(path).size();
            ++files;
            for (unsigned bundle : {skin::Editor, skin::Dialogs, skin::DialogsAndLogos})
                if (entry.bundles & bundle)
                    bundles[bundle].append(file);
        }
    }
    if (!writeQrc(folder + QStringLiteral("/Skin.qrc"), bundles[skin::Editor])
        || !writeQrc(folder + QStringLiteral("/DialogImages.qrc"), bundles[skin::Dialogs])
        || !writeQrc(folder + QStringLiteral("/DialogImagesAndLogos.qrc"), bundles[skin::DialogsAndLogos])) {
        std::fprintf(stderr, "zuna-skin-gen: cannot write the resource lists\n");
        return 1;
    }
    if (report)
        std::printf("%d images, %lld bytes\n", files, static_cast<long long>(bytes));
    return 0;
}
