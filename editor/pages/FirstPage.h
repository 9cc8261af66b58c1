#pragma once
// The organ's playing surface: the nine drawbars, key click, the scanner's switch and mode
// dial, percussion and its three switches, the tone-wheel selector, the rotary speed
// switch with its lamp, the output knob, a keyboard strip that shows (and plays) the keys
// and a click area over the logo that shows the version. Every control is a toolkit widget
// bound through its "target"; the page itself reads and writes no parameter.

#include "editor/controller/Page.h"

class QWidget;
class vqCircularSwitch;
class vqFader;
class vqFrame;
class vqKeyboardDisplay;
class vqMultiStateButton;
class vqPoti;

class Ui_FirstPage {
public:
    vqFrame* Background;
    vqPoti* KeyClick;
    vqFader* Drawbar1;
    vqFrame* vqFrame_1;
    vqFader* Drawbar2;
    vqFrame* vqFrame_2;
    vqFader* Drawbar3;
    vqFrame* vqFrame_3;
    vqFader* Drawbar4;
    vqFrame* vqFrame_4;
    vqFader* Drawbar5;
    vqFrame* vqFrame_5;
    vqFader* Drawbar6;
    vqFrame* vqFrame_6;
    vqFader* Drawbar7;
    vqFrame* vqFrame_7;
    vqFader* Drawbar8;
    vqFrame* vqFrame_8;
    vqFader* Drawbar9;
    vqFrame* vqFrame_9;
    vqMultiStateButton* CVPower;
    vqMultiStateButton* PercSwitch;
    vqMultiStateButton* vqMultiStateButton_3;
    vqMultiStateButton* vqMultiStateButton_4;
    vqMultiStateButton* vqMultiStateButton_5;
    vqKeyboardDisplay* Keyboard;
    vqFader* vqFader_1;
    vqFrame* SpeedLED;
    vqPoti* OutputLevel;
    vqFrame* instrumentNameLogo;
    vqCircularSwitch* ToneWheels;
    vqCircularSwitch* CVDial;

    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);
};

class FirstPage : public Page,
                  public Ui_FirstPage {
    Q_OBJECT
public:
    explicit FirstPage(QWidget* parent);
    ~FirstPage() override;

    static Page* create(QWidget* parent);
};
