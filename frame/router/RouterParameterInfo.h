#pragma once
// An extra host parameter of a Router: it stands for one parameter of some module inside
// the DSP, whose record it copies, and may convert values on the way through a translator.

#include "framework/DSPInterfaces.h"

#include <memory>
#include <string>

class RouterParameterInfo;

// Converts between an extra parameter's host value and the value of the parameter behind it.
// The base changes nothing.
class ParameterTranslator {
public:
    virtual ~ParameterTranslator();
    // May rewrite the published record (default, value type, names).
    virtual void apply(RouterParameterInfo* record);
    // Target value to host value.
    virtual float toHost(float value);
    // Host value to target value.
    virtual float toTarget(float value);
};

class RouterParameterInfo : public vqParameterInfo {
public:
    // Copies the target's record (the display name behind the prefix; no short name). With a
    // translator: lets it rewrite the record, then sets the target to the record's default.
    // Takes ownership of the translator.
    RouterParameterInfo(veskPlugin::IDSPInterface* target, int32_t targetIndex, const char* namePrefix,
                        ParameterTranslator* translator);
    virtual ~RouterParameterInfo();
    RouterParameterInfo(const RouterParameterInfo&) = delete;
    RouterParameterInfo& operator=(const RouterParameterInfo&) = delete;

    // The target parameter's own value, read and written directly; the Router applies the
    // translator.
    virtual float getValue();
    virtual void setValue(float value);

    veskPlugin::IDSPInterface* target() const { return m_target; }
    int32_t targetIndex() const { return m_targetIndex; }
    ParameterTranslator* translator() const { return m_translator.get(); }
    const std::string& namePrefix() const { return m_namePrefix; }

    // Set while an editor gesture on it is under way (the Router's business).
    bool isTouched() const { return m_touched; }
    void setTouched(bool touched) { m_touched = touched; }

    // For translators: owned copies of the new texts; null clears.
    void setName(const char* text);
    void setDisplayName(const char* text);

private:
    veskPlugin::IDSPInterface* m_target;
    int32_t m_targetIndex;
    std::string m_namePrefix;
    std::unique_ptr<ParameterTranslator> m_translator;
    bool m_touched = false;
    std::string m_displayNameCopy;
    std::string m_nameCopy;
};
