#pragma once
// A named command of the editor that a node hands out as an attribute (page changes, preset
// steps, MIDI learn entries, notifications). The dispatcher wires a widget's click, or its
// press and release, to trigger() and untrigger().

#include "framework/Node.h"

#include <QObject>
#include <QString>

class Action : public QObject,
               public vesk::INode::IAttribute {
    Q_OBJECT
public:
    Action() : QObject(nullptr) {}
    ~Action() override = default;

    // Subclasses may decorate the name.
    virtual void setName(const QString& name) { m_name = name; }
    virtual QString name() const { return m_name; }
signals:
    void triggerStart();
    void triggerEnd();
    // The state the action stands for changed.
    void dspStateChanged();

public slots:
    // Performs the action: triggerStart() before the work, triggerEnd() after, true when it ran.
    virtual bool trigger() = 0;
    // Ends a press-and-hold; nothing to end by default.
    virtual bool untrigger() { return false; }

private:
    QString m_name;
};
