#pragma once
// Every image of the skin in one table: resource name, frame count, size, the bundles that
// carry it, and the function that draws a frame.

#include <QImage>
#include <QString>

#include <functional>
#include <vector>

namespace skin {

// The editor's images, registered when the library loads; and the two bundles of dialog
// images, which the plug-in's information object registers.
enum Bundle : unsigned { Editor = 1u, Dialogs = 2u, DialogsAndLogos = 4u };

struct SkinImage {
    // The resource name (without ":/"); for a series the first frame's name, whose
    // trailing run of zeros numbers the frames.
    QString name;
    int frames;
    int width;
    int height;
    unsigned bundles;
    std::function<QImage(int frame)> draw;
};

const std::vector<SkinImage>& inventory();

// The name of frame n of an entry: the run of zeros before ".png" replaced by n, as wide.
QString frameName(const QString& first, int frame);

} // namespace skin
