#pragma once
// The fine adjustments the first two pages leave out, 24 of them, each shown the same way:
// a knob, a two-line caption above it and a value display ("value unit") below it, the
// display bound to the same parameter as its knob.

#include "editor/controller/Page.h"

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
};

class TweakPage : public Page, public Ui_TweakPage {
    Q_OBJECT
public:
    explicit TweakPage(QWidget* parent);
    ~TweakPage() override;

    static Page* create(QWidget* parent);
};
