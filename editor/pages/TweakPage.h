#pragma once
// The fine adjustments the first two pages leave out, 24 of them, each shown the same way:
// a knob, a two-line caption above it and a value display ("value unit") below it, the
// display bound to the same parameter as its knob.

#include "editor/controller/Page.h"

#include <QFont>

#include <array>

class QWidget;
class vqFrame;
class vqPoti;

class Ui_TweakPage {
public:
    static constexpr int GroupCount = 24;

    struct Group {
        vqFrame* container;
        vqPoti* knob;
        vqFrame* caption;
        vqFrame* valueDisplay;
    };

    vqFrame* Background;
    std::array<Group, GroupCount> groups;

    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);

    // The captions' face: the condensed bold one the skin bundle carries (drawn the same on
    // every machine, whatever fonts it has), at a size where the longest caption fits its
    // 81-pixel box.
    static QFont captionFont();
};

class TweakPage : public Page,
                  public Ui_TweakPage {
    Q_OBJECT
public:
    explicit TweakPage(QWidget* parent);
    ~TweakPage() override;

    static Page* create(QWidget* parent);
};
