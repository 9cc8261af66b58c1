#pragma once
// The organ editor's main form, laid on the editor frame's content widget: the page area
// "PageFrame", in which the controller shows one page at a time, and the footer with the
// patch name, the preset buttons, the information display, the page buttons and the
// version area.

class MultiPurposeDisplay;
class QVBoxLayout;
class QWidget;
class vqFrame;
class vqPushButton;

class Ui_ZunaFrame {
public:
    QVBoxLayout* vboxLayout;
    vqFrame* PageFrame;
    vqFrame* Footer;
    vqPushButton* PatchName;
    vqPushButton* PresetLeft;
    vqPushButton* PresetRight;
    MultiPurposeDisplay* MultiDisplay;
    vqPushButton* FirstPage;
    vqPushButton* SecondPage;
    vqPushButton* TweakPage;
    vqPushButton* PresetSave;
    vqFrame* vqFrame_3;
    vqPushButton* SetupPage;

    void setupUi(QWidget* frame);
    void retranslateUi(QWidget* frame);
};
