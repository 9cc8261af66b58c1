#pragma once
// The pictures of the skin, one function per kind. Each returns one frame at its final
// size; the inventory (SkinInventory.cpp) says which names, sizes and frame counts they
// serve. Angles are degrees clockwise from six o'clock, as the widgets measure them.

#include <QImage>
#include <QString>

namespace skin {

// ---- controls (SkinControls.cpp) --------------------------------------------------------

enum class DialKind { Dark, Light, Smart };
// A knob whose pointer turns from 30 to 330 degrees over the frames.
QImage dial(DialKind kind, int frame, int frames, int w, int h);
// Pointer knobs that stop at their positions: the tone-wheel selector (5 positions over
// 270 degrees) and the scanner dial (6 positions over 300, turned by -90), each position in
// the middle of the slice of the range that selects it (selectorAngle).
QImage toneWheelSelector(int frame, int w, int h);
QImage scannerDial(int frame, int w, int h);
// The half-moon rotor switch: its lever swings from slow over brake to fast.
QImage speedSwitch(int frame, int frames, int w, int h);

enum class DrawbarColour { Brown, White, Black };
QImage drawbar(DrawbarColour colour, int w, int h);
QImage drawbarShadow(int w, int h);

// A rocker tab with two legends; up shows the upper legend's side pressed in.
QImage rocker(const QString& upper, const QString& lower, bool up, int w, int h);
QImage lamp(bool on, int w, int h);
QImage switchLed(bool on, int w, int h);
// The automation state LED: 0 none, 1 reading, 2 writing, 3 touching.
QImage automationLed(int state, int w, int h);
QImage dialDisplay(int w, int h);
QImage footerDisplay(int w, int h);

// ---- keyboard (SkinKeys.cpp) ------------------------------------------------------------

// Frames 0..6 are C D E F G A B (notched for their black neighbours), 7 an unnotched key.
QImage whiteKey(int frame, bool pressed, int w, int h);
QImage blackKey(int frame, bool pressed, int w, int h);

// ---- panels, footer, setup and dialogs (SkinPanels.cpp) ---------------------------------

QImage organPage(int w, int h);
QImage cabinetPage(int w, int h);
QImage tweakPage(int w, int h);
QImage editorBackground(int w, int h);

QImage footerFrame(bool withBrowser, int w, int h);
QImage footerStrip(int w, int h);
enum class FooterButton { Left, Right, Save, Organ, Cabinet, Setup };
QImage footerButton(FooterButton kind, bool on, int w, int h);

QImage setupBackground(int w, int h);
QImage setupClose(bool on, int w, int h);
QImage setupButton(bool on, int w, int h);
QImage dialogBackground(int w, int h, int corner);
QImage logo(const QString& name, int w, int h);
// Text prerendered at a widget's size: centred, moved by dy, in colour at alpha.
QImage prerenderedText(const QString& text, int w, int h, int dy, QRgb colour, int alpha, bool bold, bool top);

} // namespace skin
