#pragma once
// Shared pieces of the toolkit tests: the application object, skin images made in code and
// served as embedded resources, and a painter double that owns layers for a plain widget.

#include "vqHXPI/vqQtGUI/render/RenderData.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QResource>
#include <QTemporaryDir>
#include <QWidget>

#include <map>
#include <memory>

inline QApplication& toolkitTestApp()
{
    static int argc = 1;
    static char name[] = "toolkit-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Images served under ":/" + name for as long as the object lives. The images are written
// to a temporary folder and compiled into a resource file by Qt's resource compiler.
class SkinResources {
public:
    explicit SkinResources(const std::map<QString, QImage>& images)
    {
        QString qrc = QStringLiteral("<RCC><qresource prefix=\"/\">\n");
        int index = 0;
        for (const auto& [name, image] : images) {
            const QString file = dir.filePath(QStringLiteral("img%1.png").arg(index++));
            image.save(file, "PNG");
            qrc += QStringLiteral("<file alias=\"%1\">%2</file>\n").arg(name, file);
        }
        qrc += QStringLiteral("</qresource></RCC>\n");
        const QString qrcPath = dir.filePath(QStringLiteral("skin.qrc"));
        QFile out(qrcPath);
        if (out.open(QIODevice::WriteOnly))
            out.write(qrc.toUtf8());
        out.close();
        rcc = dir.filePath(QStringLiteral("skin.rcc"));
        const int rc = QProcess::execute(QStringLiteral(ZUNA_RCC_PATH),
                                         {QStringLiteral("-binary"), qrcPath, QStringLiteral("-o"), rcc});
        ok = rc == 0 && QResource::registerResource(rcc);
    }
    ~SkinResources()
    {
        if (ok)
            QResource::unregisterResource(rcc);
    }
    bool ok = false;

private:
    QTemporaryDir dir;
    QString rcc;
};

// A solid image, premultiplied.
inline QImage solidImage(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Layers for a plain widget: counts invalidations and numbers its layers from 1.
class LayerOwnerDouble : public RenderDataOwner {
public:
    explicit LayerOwnerDouble(QWidget* w = nullptr) : widget(w) {}
    void invalidate() override { ++invalidations; }
    QWidget* layerWidget() const override { return widget; }
    int layerNumber(const RenderData* layer) const override
    {
        for (size_t i = 0; i < layers.size(); ++i)
            if (layers[i].get() == layer)
                return int(i) + 1;
        return 0;
    }
    RenderData& add()
    {
        layers.push_back(std::make_unique<RenderData>(this));
        return *layers.back();
    }

    QWidget* widget;
    int invalidations = 0;
    std::vector<std::unique_ptr<RenderData>> layers;
};
