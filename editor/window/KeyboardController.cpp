/*
 * Carries notes and wheel moves from the editor's widgets to the DSP as MIDI messages, and shows
 * the keys the DSP holds on the keyboards. The signals of attached keyboards and wheels end in
 * post, which drops them when there is no target. syncHeldKeys goes the other way: it compares the
 * DSP's held-key record with the keys mirrored last time and changes only the differences. A
 * change counter lets it return early, so attachToWidget and setTarget reset that counter to have
 * the marks redone.
 */
#include "editor/window/KeyboardController.h"

#include "frame/organ/AsyncMidiInterface.h"
#include "frame/organ/BrightfoldDSP.h"
#include "vqHXPI/vqQtGUI/widgets/vqKeyboardDisplay.h"

#include <QWidget>

#include <algorithm>

namespace {

// Sets or clears a key's sounding mark through the keyboard's own slots (they repaint).
void markKey(vqKeyboardDisplay* keyboard, int key, bool sounding)
{
    if (sounding)
        QMetaObject::invokeMethod(keyboard, "testNoteOn", Qt::DirectConnection, Q_ARG(int, key), Q_ARG(int, 127));
    else
        QMetaObject::invokeMethod(keyboard, "testNoteOff", Qt::DirectConnection, Q_ARG(int, key));
}

// Truncates to a 7-bit data byte: 0.5 gives 63, 1.0 gives 127, and results outside 0..127 are
// clamped.
uint8_t wheelByte(double value) { return static_cast<uint8_t>(std::clamp(static_cast<int>(value * 127.0), 0, 127)); }

} // namespace

CBrightfoldKeyboardController::CBrightfoldKeyboardController(veskPlugin::IDSPAsyncMidiInterface* target)
    : m_target(target)
{
    m_shownKeys.fill(-1);
}

// Removing the keyboards can still post a note-off for a key held by the mouse, so the target must
// be alive at this point.
CBrightfoldKeyboardController::~CBrightfoldKeyboardController() { removeKeyboards(); }

void CBrightfoldKeyboardController::setTarget(veskPlugin::IDSPAsyncMidiInterface* target)
{
    if (!target || target == m_target)
        return;
    m_target = target;
    // m_shownKeys is kept, so the next sync can clear marks of the old target's keys that the new
    // one does not hold.
    resetMirror();
}

void CBrightfoldKeyboardController::post(uint8_t status, uint8_t data1, uint8_t data2)
{
    if (!m_target)
        return;
    const uint8_t message[4] = {status, data1, data2, 0};
    m_target->postMidi(message);
}

void CBrightfoldKeyboardController::noteOn(int key, int vel)
{
    post(0x90, static_cast<uint8_t>(key), static_cast<uint8_t>(vel));
}

void CBrightfoldKeyboardController::noteOff(int key) { post(0x80, static_cast<uint8_t>(key), 0x40); }

// The position fills the high seven bits of the bend and the low seven stay 0, so the wheel moves
// in 128 steps.
void CBrightfoldKeyboardController::movePitchWheel(double val) { post(0xE0, 0x00, wheelByte(val)); }

void CBrightfoldKeyboardController::releasePitchWheel(QMouseEvent*) { post(0xE0, 0x00, 0x3F); }

void CBrightfoldKeyboardController::moveModWheel(double val) { post(0xB0, 0x01, wheelByte(val)); }

void CBrightfoldKeyboardController::addKeyboard(QObject* keyboard)
{
    if (!keyboard)
        return;
    // Qt calls a slot once per connection, so connecting a keyboard twice would post each of its
    // notes twice.
    for (const QPointer<QObject>& known : m_keyboards)
        if (known == keyboard)
            return;
    m_keyboards.append(keyboard);
    connect(keyboard, SIGNAL(noteOn(int, int)), this, SLOT(noteOn(int, int)));
    connect(keyboard, SIGNAL(noteOff(int)), this, SLOT(noteOff(int)));
}

void CBrightfoldKeyboardController::removeKeyboards()
{
    for (const QPointer<QObject>& keyboard : m_keyboards)
        if (keyboard) {
            // The page goes or the view closes under a held key: its release would reach
            // nobody, so the note ends now, while the keyboard still reaches the organ.
            if (auto* display = qobject_cast<vqKeyboardDisplay*>(keyboard.data()))
                display->releaseHeldNote();
            disconnect(keyboard, SIGNAL(noteOn(int, int)), this, SLOT(noteOn(int, int)));
            disconnect(keyboard, SIGNAL(noteOff(int)), this, SLOT(noteOff(int)));
        }
    m_keyboards.clear();
}

void CBrightfoldKeyboardController::attachToWidget(QWidget* widget)
{
    if (!widget)
        return;
    for (vqKeyboardDisplay* keyboard : widget->findChildren<vqKeyboardDisplay*>())
        addKeyboard(keyboard);
    resetMirror();
    // A keyboard may carry marks that m_shownKeys knows nothing of, and the sync would leave those
    // standing. Clearing them all first lets the sync below start from blank keys.
    for (const QPointer<QObject>& known : m_keyboards) {
        auto* keyboard = qobject_cast<vqKeyboardDisplay*>(known.data());
        if (!keyboard)
            continue;
        const int end = std::min(keyboard->highestKey(), 128);
        for (int key = 0; key < end; ++key)
            if (keyboard->isSounding(key))
                markKey(keyboard, key, false);
    }
    syncHeldKeys();
    // The wheels are looked up by name only here, so the names must be set before attaching.
    if (!m_pitchWheelName.isEmpty())
        if (QWidget* wheel = widget->findChild<QWidget*>(m_pitchWheelName)) {
            connect(wheel, SIGNAL(valueChanged(double)), this, SLOT(movePitchWheel(double)));
            connect(wheel, SIGNAL(mouseReleaseEvent(QMouseEvent*)), this, SLOT(releasePitchWheel(QMouseEvent*)));
        }
    if (!m_modWheelName.isEmpty())
        if (QWidget* wheel = widget->findChild<QWidget*>(m_modWheelName))
            connect(wheel, SIGNAL(valueChanged(double)), this, SLOT(moveModWheel(double)));
}

void CBrightfoldKeyboardController::syncHeldKeys()
{
    if (m_keyboards.isEmpty() || !m_target)
        return;
    auto* dsp = dynamic_cast<CBrightfoldDSP*>(m_target);
    Vesk::Z6::Z6Patch* patch = dsp ? dsp->patch() : nullptr;
    if (!patch)
        return;
    const Vesk::Z6::HeldNotes& held = patch->heldNotes();
    const int32_t counter = held.changeCount.get();
    // A stored 0 means "mirror again", so after resetMirror the comparison runs even if the record
    // has not changed.
    if (counter == m_shownCounter && m_shownCounter != 0)
        return;
    // The audio thread may be changing the record meanwhile; this clamp and the 0x7F mask keep
    // counts and keys within the arrays and the MIDI range.
    const int32_t count = std::clamp<int32_t>(held.count.get(), 0, 128);
    std::array<int16_t, 128> keys;
    keys.fill(-1);
    for (int32_t i = 0; i < count; ++i)
        keys[size_t(i)] = static_cast<int16_t>(held.keys[i].get() & 0x7F);

    // With 60 and 64 shown and 64 and 67 now held, the first inner loop marks 67, the second
    // clears 60, and 64 is not touched or repainted.
    for (const QPointer<QObject>& known : m_keyboards) {
        auto* keyboard = qobject_cast<vqKeyboardDisplay*>(known.data());
        if (!keyboard)
            continue;
        for (int32_t i = 0; i < count; ++i)
            if (keys[size_t(i)] >= 0 && !keyboard->isSounding(keys[size_t(i)]))
                markKey(keyboard, keys[size_t(i)], true);
        for (int32_t i = 0; i < m_shownCount; ++i) {
            const int key = m_shownKeys[size_t(i)];
            if (key < 0)
                continue;
            const bool stillHeld = std::find(keys.begin(), keys.begin() + count, key) != keys.begin() + count;
            if (!stillHeld && keyboard->isSounding(key))
                markKey(keyboard, key, false);
        }
    }
    // Replaced only after the last keyboard, since each one is compared with the same previous
    // keys.
    m_shownKeys = keys;
    m_shownCount = count;
    m_shownCounter = counter;
}
