#pragma once
// The sound path after the organ: the host input's level and lamp, the organ's level, the
// amplifier's character, drive and high cut, and the rotary cabinet's balance, spread,
// slow and fast speeds, acceleration, output and speed switch with its lamp.

#include "editor/controller/Page.h"

class QWidget;
class vqFader;
class vqFrame;
class vqPoti;

class Ui_SecondPage {
public:
    vqFrame* Background;
    vqPoti* InputLevel;
    vqPoti* Character;
    vqPoti* Drive;
    vqPoti* HighCut;
    vqPoti* DrumHorn;
    vqPoti* Spread;
    vqPoti* SlowSpeed;
    vqPoti* FastSpeed;
    vqPoti* AccDec;
    vqPoti* HornTrim;
    vqFrame* SpeedLED;
    vqFader* vqFader_1;
    vqPoti* Output;
    vqFrame* InputLED;

    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);
};

class SecondPage : public Page,
                   public Ui_SecondPage {
    Q_OBJECT
public:
    explicit SecondPage(QWidget* parent);
    ~SecondPage() override;

    // The page with the knob the edition does not use disabled and dimmed.
    static Page* create(QWidget* parent);
};
