#pragma once
// The setup page: a full-screen page with the MIDI assignment buttons (reset, save, load)
// and a close button, over a copy of the page shown before. It first shows the sharp
// snapshot (its first render layer) over the blurred copy (its second) and dissolves the
// one into the other over a second once the blurred copy has come.

#include "editor/controller/Page.h"

#include <QTimeLine>

class QWidget;
class vqFrame;
class vqPushButton;

class Ui_SetupPage {
public:
    vqFrame* background;
    vqFrame* SetupBox;
    vqPushButton* leaveSetupPage;
    vqFrame* CCLabel;
    vqPushButton* resetButton;
    vqPushButton* saveButton;
    vqPushButton* loadButton;

    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};

class SetupPage : public FullScreenPage,
                  public Ui_SetupPage {
    Q_OBJECT
public:
    explicit SetupPage(QWidget* parent);
    ~SetupPage() override;

    static Page* create(QWidget* parent);
    QTimeLine& fadeTimeLine() { return m_fadeTimeLine; }

public slots:
    void onTimeLine(qreal t);
    void setBackground(QImage image) override;
    void setUnalteredBackground(QImage image) override;

private:
    QTimeLine m_fadeTimeLine;
};

namespace fullScreenPages {
// Puts the image in front of the frames of the page's layer (0-based) and repaints.
void putInFront(vqFrame* page, int layerIndex, const QImage& image);
// The first layer's intensity for a point t of the fade.
void fadeFirstLayer(vqFrame* page, qreal t);
} // namespace fullScreenPages
