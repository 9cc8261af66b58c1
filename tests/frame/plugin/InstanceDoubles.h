#pragma once
// Doubles for the plug-in instance's seams: an instance whose alert is a recording action,
// MIDI assignments with a small record format, and an editor.

#include "frame/plugin/BrightfoldPlugin.h"
#include "frame/plugin/QDataStreamQt43.h"

#include <QString>

#include <string>
#include <vector>

namespace doubles {

struct ActionLog {
    std::vector<std::string> triggered;
    int deleted = 0;
};

class Action : public veskPlugin::IInstanceAction {
public:
    Action(ActionLog& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    ~Action() override { ++m_log.deleted; }
    bool trigger() override
    {
        m_log.triggered.push_back(m_name);
        return true;
    }

private:
    ActionLog& m_log;
    std::string m_name;
};

class Instance : public CBrightfoldPlugin {
public:
    Instance() : CBrightfoldPlugin(nullptr) {}
    ActionLog actions;
    QString alertTitle;
    QString alertText;

protected:
    veskPlugin::IInstanceAction* createAlertAction(const QString& title, const QString& text) override
    {
        alertTitle = title;
        alertText = text;
        return new Action(actions, "alert");
    }
};

// Records are (int32 slot, text path); a slot above 131 ends the read with false.
class Assignments : public veskPlugin::IInstanceAssignments {
public:
    struct Record {
        int32_t slot;
        QString path;
        bool operator==(const Record& o) const { return slot == o.slot && path == o.path; }
    };

    bool midiEvent(const uint8_t*, int32_t, bool) override { return false; }
    bool handleMidiEvent(const uint8_t*, int32_t, bool) override { return false; }
    void idle() override { ++idles; }
    const uint8_t* getMidiOutput(int32_t, int32_t, int32_t* length, int32_t*) override
    {
        *length = 0;
        return nullptr;
    }
    QByteArray toByteArray() override
    {
        if (records.empty())
            return QByteArray();
        QByteArray bytes;
        QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
        out << static_cast<qint32>(records.size());
        for (const Record& r : records)
            out << static_cast<qint32>(r.slot) << r.path;
        return bytes;
    }
    bool readAssignments(QDataStream& stream, int32_t count) override
    {
        ++reads;
        lastCount = count;
        std::vector<Record> read;
        if (!parse(stream, count, read))
            return false;
        records = read;
        return true;
    }
    bool checkAssignments(QDataStream& stream, int32_t count) override
    {
        ++checks;
        std::vector<Record> read;
        return parse(stream, count, read);
    }
    static bool parse(QDataStream& stream, int32_t count, std::vector<Record>& out)
    {
        for (int32_t i = 0; i < count; ++i) {
            qint32 slot = 0;
            QString path;
            stream >> slot >> path;
            if (stream.status() != QDataStream::Ok || slot > 131)
                return false;
            out.push_back({slot, path});
        }
        return true;
    }

    std::vector<Record> records;
    int idles = 0;
    int reads = 0;
    int checks = 0;
    int32_t lastCount = -1;
};

class Editor : public vesk::CInterfaceComponent,
               public veskPlugin::IHXPIGUIInterface,
               public veskPlugin::IIncompatibleSettingsDisplay {
public:
    Editor() : vesk::CInterfaceComponent(vesk::InterfaceId::Editor) {}
    void release() override {}
    int32_t getSize(int32_t*, int32_t*) override { return 0; }
    void reserved3() override {}
    void reserved4() override {}
    void storeValue(int32_t) override {}
    void attach(void*, int32_t, int32_t) override {}
    void detach() override {}
    void idle() override { ++idles; }
    void setParameterFromHost(int32_t, float) override {}
    void setAutomationState(int32_t, int32_t) override {}
    int32_t parameterAt(int32_t, int32_t) override { return -1; }
    void redraw(int32_t, int32_t, int32_t, int32_t) override {}
    void reserved13() override {}
    void setPressHook(void*) override {}
    bool setEditorState(const void*, int32_t, bool) override { return false; }
    const void* getEditorState(int32_t* length) override
    {
        *length = 0;
        return nullptr;
    }
    void reserved17() override {}
    void reserved18() override {}
    void reserved19() override {}
    void showIncompatibleSettings(bool compatible) override { shown.push_back(compatible); }

    int idles = 0;
    std::vector<bool> shown;
};

} // namespace doubles
