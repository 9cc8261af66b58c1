#pragma once
// The toolkit's shared style. Menus that implement vqMenuInfo draw their own frame and items
// and size their items; focus rectangles on a transparent background are not drawn; menus
// open sub-menus after a short delay and track the mouse. vqCommonStyle is its plain
// companion, which answers the sub-control and sub-element geometry. UI thread only.

#include <QCommonStyle>

class vqCommonStyle : public QCommonStyle {
    Q_OBJECT
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};

class vqStyle : public QCommonStyle {
    Q_OBJECT
public:
    vqStyle();
    ~vqStyle() override;

    // The process's instance, made on first use and kept until releaseShared.
    static vqStyle* shared();
    static void releaseShared();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

private:
    vqCommonStyle companion;
};
