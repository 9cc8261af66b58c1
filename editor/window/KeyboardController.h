#pragma once
// Joins the editor's on-screen keyboards (and pitch and modulation wheels, where an editor
// has them) to the DSP: clicked keys and moved wheels become short MIDI messages posted to
// the DSP's asynchronous MIDI input, which the audio thread drains at the start of its next
// block. The other way, the keys the organ holds (from the host, the keyboard or anything
// else) are mirrored on every keyboard at each editor idle.
//
// UI thread only. The held-key record is written by the audio thread: its change counter is
// read first, and a mirror taken in the middle of a change is put right at the next idle.

#include "frame/editor/EditorParts.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>

class QMouseEvent;
class QWidget;

namespace veskPlugin {
class IDSPAsyncMidiInterface;
}

class CBrightfoldKeyboardController : public QObject,
                                      public veskEditor::IKeyboardBridge {
    Q_OBJECT
public:
    explicit CBrightfoldKeyboardController(veskPlugin::IDSPAsyncMidiInterface* target);
    ~CBrightfoldKeyboardController() override;

    virtual void setTarget(veskPlugin::IDSPAsyncMidiInterface* target);
    // The next syncHeldKeys mirrors again.
    virtual void resetMirror() { m_shownCounter = 0; }
    virtual void addKeyboard(QObject* keyboard);
    virtual void removeKeyboards();
    virtual void attachToWidget(QWidget* widget);
    virtual void detachFromWidget(QWidget* widget)
    {
        (void)widget;
        removeKeyboards();
    }
    virtual void syncHeldKeys();
    void setPitchWheelName(const QString& name) override { m_pitchWheelName = name; }
    void setModWheelName(const QString& name) override { m_modWheelName = name; }

    int keyboardCount() const { return m_keyboards.size(); }

    // IKeyboardBridge
    void connectWidgets(QWidget* root) override { attachToWidget(root); }
    void disconnectWidgets(QWidget* root) override { detachFromWidget(root); }
    void idle() override { syncHeldKeys(); }

public slots:
    void noteOn(int key, int vel);
    void noteOff(int key);
    void movePitchWheel(double val);
    void releasePitchWheel(QMouseEvent* e);
    void moveModWheel(double val);

private:
    void post(uint8_t status, uint8_t data1, uint8_t data2);

    QList<QPointer<QObject>> m_keyboards;
    veskPlugin::IDSPAsyncMidiInterface* m_target;
    int32_t m_shownCount = 0;
    int32_t m_shownCounter = 0;
    std::array<int16_t, 128> m_shownKeys;
    QString m_pitchWheelName;
    QString m_modWheelName;
};
