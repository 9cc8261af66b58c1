/*
 * Builds the table of the skin's images once and hands it out by reference. An entry holds a
 * drawing function rather than a picture, so filling the table paints nothing; painting happens
 * when a caller runs an entry's draw with a frame number. Two small helpers make single pictures
 * and numbered series look alike, so a caller can loop over the frames of an entry without asking
 * which kind it is. The same frame number goes to draw and to frameName, which keeps each picture
 * paired with its resource name.
 */
#include "SkinInventory.h"

#include "SkinArt.h"

#include <QRegularExpression>

namespace skin {

namespace {

// Wraps a drawing function without arguments in one that takes a frame number and ignores it, so
// single pictures fit the same field as series. Entries go to the Editor bundle unless a mask is
// passed.
SkinImage one(const char* name, int w, int h, std::function<QImage()> draw, unsigned bundles = Editor)
{
    return {QString::fromLatin1(name), 1, w, h, bundles, [draw = std::move(draw)](int) { return draw(); }};
}

// The name must be that of frame 0, ending in zeros before ".png", or frameName would give every
// frame the same name. Frames count from 0, so 65 frames are drawn as 0 to 64.
SkinImage series(const char* first, int frames, int w, int h, std::function<QImage(int)> draw)
{
    return {QString::fromLatin1(first), frames, w, h, Editor, std::move(draw)};
}

// Each size is written twice, once for the entry and once inside its lambda; nothing here compares
// the two, so change them together.
std::vector<SkinImage> build()
{
    std::vector<SkinImage> t;
    // Page backgrounds (the pages' forms place their controls on them).
    t.push_back(one("png/Backgrounds/ZunaBackgroundNoKeys.png", 860, 375, [] { return organPage(860, 375); }));
    t.push_back(one("png/Backgrounds/ZunaCabinetBackground.png", 860, 375, [] { return cabinetPage(860, 375); }));
    t.push_back(one("png/Backgrounds/ZunaTweakPageBackground.png", 860, 375, [] { return tweakPage(860, 375); }));
    t.push_back(one("png/visualized.png", 64, 64, [] { return editorBackground(64, 64); }));

    // Knobs: value k of 64 at 30 + 300 k / 64 degrees.
    t.push_back(series("png/Dials/organDarkDials/zunadials0000.png", 65, 38, 40,
                       [](int f) { return dial(DialKind::Dark, f, 65, 38, 40); }));
    t.push_back(series("png/Dials/organLightDials/zunadials0000.png", 65, 38, 40,
                       [](int f) { return dial(DialKind::Light, f, 65, 38, 40); }));
    t.push_back(series("png/Dials/BigSmartDial/smart_dial0000.png", 65, 50, 50,
                       [](int f) { return dial(DialKind::Smart, f, 65, 50, 50); }));
    // Selectors: one frame per position.
    t.push_back(series("png/Dials/TWSelector/zunadials0000.png", 5, 38, 40,
                       [](int f) { return toneWheelSelector(f, 38, 40); }));
    // The six frames match the six legends, V1 to C3, that organPage prints around this dial at
    // scannerAngle(0) to scannerAngle(5).
    t.push_back(series("png/Dials/CVDial/CVDial_0000.png", 6, 60, 60, [](int f) { return scannerDial(f, 60, 60); }));
    t.push_back(series("png/Switches/SpeedSwitchPngs/SpeedSwitch0000.png", 65, 60, 60,
                       [](int f) { return speedSwitch(f, 65, 60, 60); }));

    // Drawbars and the shadow of their slot.
    t.push_back(one("png/Drawbars/BrownDrawbar.png", 31, 138, [] { return drawbar(DrawbarColour::Brown, 31, 138); }));
    t.push_back(one("png/Drawbars/WhiteDrawbar.png", 31, 138, [] { return drawbar(DrawbarColour::White, 31, 138); }));
    t.push_back(one("png/Drawbars/BlackDrawbar.png", 31, 138, [] { return drawbar(DrawbarColour::Black, 31, 138); }));
    t.push_back(one("png/Drawbars/DrawbarShadow.png", 20, 12, [] { return drawbarShadow(20, 12); }));

    // Rocker tabs: Down is the off state, Up the on state.
    struct Rocker {
        const char* down;
        const char* up;
        const char* upper;
        const char* lower;
    };
    // Each row gives two entries, and the upper legend is the one for the on state: "ON" stands
    // above "OFF".
    const Rocker rockers[] = {
        {"png/Switches/OnOffDown.png", "png/Switches/OnOffUp.png", "ON", "OFF"},
        {"png/Switches/LoudSoftDown.png", "png/Switches/LoudSoftUp.png", "LOUD", "SOFT"},
        {"png/Switches/ShortLongDown.png", "png/Switches/ShortLongUp.png", "SHORT", "LONG"},
        {"png/Switches/3RD2NDDown.png", "png/Switches/3RD2NDUp.png", "3RD", "2ND"},
    };
    for (const Rocker& r : rockers) {
        const QString upper = QString::fromLatin1(r.upper), lower = QString::fromLatin1(r.lower);
        // The lambda runs long after this loop has ended, so it must capture by value; a reference
        // to upper or lower would dangle.
        t.push_back(one(r.down, 37, 63, [=] { return rocker(upper, lower, false, 37, 63); }));
        t.push_back(one(r.up, 37, 63, [=] { return rocker(upper, lower, true, 37, 63); }));
    }

    // Lamps and LEDs.
    t.push_back(one("png/LEDs/LEDOn.png", 18, 22, [] { return lamp(true, 18, 22); }));
    t.push_back(one("png/LEDs/LEDOff.png", 18, 22, [] { return lamp(false, 18, 22); }));
    t.push_back(one("png/LEDs/SwitchLEDOn.png", 15, 6, [] { return switchLed(true, 15, 6); }));
    t.push_back(one("png/LEDs/SwitchLEDOff.png", 15, 6, [] { return switchLed(false, 15, 6); }));
    t.push_back(series("png/Automation/AutoLEDsmall00.png", 4, 6, 6, [](int f) { return automationLed(f, 6, 6); }));
    t.push_back(one("png/Misc/EditorDialDisplay.png", 43, 22, [] { return dialDisplay(43, 22); }));

    // Keys: C D E F G A B, then the last key; C# D# F# G# A#.
    t.push_back(
        series("png/Keyboard/released/whiteOff00.png", 8, 18, 112, [](int f) { return whiteKey(f, false, 18, 112); }));
    // whiteKey looks at the frame only to tell 7, the last key with its rounder corner; frames 0
    // to 6 come out alike but keep their own names.
    t.push_back(
        series("png/Keyboard/pressed/whiteON00.png", 8, 18, 112, [](int f) { return whiteKey(f, true, 18, 112); }));
    // blackKey ignores the frame, so the five pictures of a series are identical and differ only
    // in name.
    t.push_back(
        series("png/Keyboard/released/blackOFF00.png", 5, 12, 66, [](int f) { return blackKey(f, false, 12, 66); }));
    t.push_back(
        series("png/Keyboard/pressed/blackON00.png", 5, 12, 66, [](int f) { return blackKey(f, true, 12, 66); }));

    // The footer: its frame, display and buttons at the sizes of the footer's widgets.
    t.push_back(one("png/Footer/FooterFrame.png", 860, 36, [] { return footerFrame(true, 860, 36); }));
    // Without the browser, footerFrame leaves out the recess of the preset section; the rest of
    // the strip is the same.
    t.push_back(one("png/Footer/FooterFrameNoBrowser.png", 860, 36, [] { return footerFrame(false, 860, 36); }));
    t.push_back(one("png/Footer/MultiPurposeDisplay.png", 20, 27, [] { return footerDisplay(20, 27); }));
    struct Button {
        const char* off;
        const char* on;
        FooterButton kind;
        int w, h;
    };
    const Button buttons[] = {
        {"png/Footer/ButtonLeftOff.png", "png/Footer/ButtonLeftOn.png", FooterButton::Left, 23, 23},
        {"png/Footer/ButtonRightOff.png", "png/Footer/ButtonRightOn.png", FooterButton::Right, 23, 23},
        {"png/Footer/ButtonSaveOff.png", "png/Footer/ButtonSaveOn.png", FooterButton::Save, 41, 23},
        {"png/Footer/OrganOff.png", "png/Footer/OrganOn.png", FooterButton::Organ, 55, 21},
        {"png/Footer/CabinetOff.png", "png/Footer/CabinetOn.png", FooterButton::Cabinet, 56, 21},
        {"png/Footer/SetupOff.png", "png/Footer/SetupOn.png", FooterButton::Setup, 55, 21},
    };
    // Capturing the reference b by value copies the whole row, so the lambda keeps its kind and
    // size after the array is gone. The name pointers in the copy point to string literals, which
    // outlive it.
    for (const Button& b : buttons) {
        t.push_back(one(b.off, b.w, b.h, [=] { return footerButton(b.kind, false, b.w, b.h); }));
        t.push_back(one(b.on, b.w, b.h, [=] { return footerButton(b.kind, true, b.w, b.h); }));
    }

    // The setup page.
    t.push_back(one("png/Setup/FerruleSetupBackground.png", 860, 375, [] { return setupBackground(860, 375); }));
    t.push_back(one("png/Setup/SetupXOff.png", 20, 20, [] { return setupClose(false, 20, 20); }));
    t.push_back(one("png/Setup/SetupXOn.png", 20, 20, [] { return setupClose(true, 20, 20); }));
    t.push_back(one("png/Setup/SetupPageButtonOff.png", 40, 22, [] { return setupButton(false, 40, 22); }));
    t.push_back(one("png/Setup/SetupPageButtonOn.png", 40, 22, [] { return setupButton(true, 40, 22); }));

    // Texts prerendered at their widgets' sizes, read from the resource root: the setup
    // page's buttons (51 x 24; off white, on black) and its title (119 x 18, 150 of 255).
    for (const char* b : {"load", "reset", "save"}) {
        // Capitalises the legend only: "load" is drawn as "Load", while the resource names below
        // keep the lower case, as in prerendered_loadButton.png and prerendered9_loadButton.png.
        const QString text = QString::fromLatin1(b).left(1).toUpper() + QString::fromLatin1(b).mid(1);
        const QByteArray off = QByteArray("prerendered_") + b + "Button.png";
        const QByteArray on = QByteArray("prerendered9_") + b + "Button.png";
        // The -1 moves the text's box up one pixel; the two flags choose regular weight and
        // vertical centring.
        t.push_back({QString::fromLatin1(off), 1, 51, 24, Editor,
                     [=](int) { return prerenderedText(text, 51, 24, -1, 0xffffffff, 255, false, false); }});
        t.push_back({QString::fromLatin1(on), 1, 51, 24, Editor,
                     [=](int) { return prerenderedText(text, 51, 24, -1, 0xff000000, 255, false, false); }});
    }
    t.push_back(one("prerendered8_CCLabel.png", 119, 18, [] {
        // Here the flags choose bold and top alignment, which also takes the smaller font size,
        // 9.6 instead of 10.5.
        return prerenderedText(QStringLiteral("MIDI ASSIGNMENTS"), 119, 18, 0, 0xffffffff, 150, true, true);
    }));

    // Dialogs, in the two bundles the information object registers.
    const unsigned both = Dialogs | DialogsAndLogos;
    // The bundles value is a bit mask, so one entry can belong to both: 2 | 4 = 6. The corner of
    // 27 leaves 80 - 2 * 27 = 26 pixels of flat centre to stretch.
    t.push_back(one(
        "png/DialogBackground.png", 80, 80, [] { return dialogBackground(80, 80, 27); }, both));
    // The same drawing with a corner of 18, which leaves 54 - 2 * 18 = 18 pixels of centre.
    t.push_back(one(
        "png/SmallDialogBackground.png", 54, 54, [] { return dialogBackground(54, 54, 18); }, both));
    // Same drawing as the setup page's button but wider, under a name without the "Setup/" folder,
    // so the two do not collide. Slicing 10 off each side leaves 80 columns to stretch.
    t.push_back(one(
        "png/SetupPageButtonOff.png", 100, 25, [] { return setupButton(false, 100, 25); }, both));
    t.push_back(one(
        "png/SetupPageButtonOn.png", 100, 25, [] { return setupButton(true, 100, 25); }, both));
    t.push_back(one(
        "png/VeskLogo.png", 96, 24, [] { return logo(QStringLiteral("VESKARA"), 96, 24); }, DialogsAndLogos));
    t.push_back(one(
        "png/DravinLogo.png", 80, 24, [] { return logo(QStringLiteral("DRAVIN"), 80, 24); }, DialogsAndLogos));
    // Eight pixels of width are enough, because footerStrip varies only from top to bottom and its
    // columns are all alike.
    t.push_back(one(
        "png/FooterBg.png", 8, 36, [] { return footerStrip(8, 36); }, DialogsAndLogos));
    return t;
}

} // namespace

const std::vector<SkinImage>& inventory()
{
    // Built on the first call; later calls return the same table, so references to its entries
    // stay valid until the program ends.
    static const std::vector<SkinImage> table = build();
    return table;
}

// For example, "AutoLEDsmall00.png" with frame 3 gives "AutoLEDsmall03.png".
QString frameName(const QString& first, int frame)
{
    // The group takes the whole run of zeros directly before ".png"; zeros elsewhere in the name
    // are left alone.
    static const QRegularExpression zeros(QStringLiteral("(0+)\\.png$"));
    const QRegularExpressionMatch m = zeros.match(first);
    // A single picture has no such run and keeps its name whatever the frame.
    if (!m.hasMatch())
        return first;
    const int width = m.capturedLength(1);
    QString name = first;
    // The width is a minimum: in a run of two, frame 7 becomes "07", but frame 100 would make the
    // name one character longer.
    name.replace(m.capturedStart(1), width, QStringLiteral("%1").arg(frame, width, 10, QLatin1Char('0')));
    return name;
}

} // namespace skin
