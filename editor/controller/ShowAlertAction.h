#pragma once
// A warning the user reads and closes: a modeless message box with a title and a text,
// kept above other windows, placed near the middle of its screen and deleted when closed.
// The instance queues one when it refuses settings from a newer version; it then runs on
// the instance's next tick, on the UI thread.

#include "frame/plugin/BrightfoldPlugin.h"
#include "vqHXPI/vqQtGUI/core/Action.h"

#include <QPointer>
#include <QString>

class QMessageBox;

class ShowAlertAction : public Action,
                        public veskPlugin::IInstanceAction {
    Q_OBJECT
public:
    static constexpr const char* IncompatibleTitle = "incompatible settings";
    static constexpr const char* IncompatibleText =
        "The settings you are trying to load are incompatible with this version of the plug-in. \n"
        " Please upgrade to the latest version!";

    ShowAlertAction(const QString& title, const QString& text) : m_title(title), m_text(text) {}

    // The box last shown by any alert while it is open (tests).
    static QMessageBox* lastShown();

public slots:
    bool trigger() override;

private:
    QString m_title;
    QString m_text;
};
