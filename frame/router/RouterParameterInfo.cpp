/*
 * Builds an extra host parameter by copying its target's record into owned storage and letting an
 * optional translator rewrite it, after which value calls go straight to the target.
 */
#include "frame/router/RouterParameterInfo.h"

ParameterTranslator::~ParameterTranslator() = default;
void ParameterTranslator::apply(RouterParameterInfo*) {}
float ParameterTranslator::toHost(float value) { return value; }
float ParameterTranslator::toTarget(float value) { return value; }

RouterParameterInfo::RouterParameterInfo(veskPlugin::IDSPInterface* target, int32_t targetIndex, const char* namePrefix,
                                         ParameterTranslator* translator)
    : vqParameterInfo{0, nullptr, 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
      m_target(target),
      m_targetIndex(targetIndex),
      m_namePrefix(namePrefix ? namePrefix : ""),
      m_translator(translator)
{
    // Without a target, or when it gives no record, the zeroed fields from the initialiser list
    // stay.
    if (const vqParameterInfo* record = m_target ? m_target->getParameterInfo(m_targetIndex) : nullptr) {
        index = record->index;
        tag = record->tag;
        defaultValue = record->defaultValue;
        type = record->type;
        help = record->help;
        kind = record->kind;
        setName(record->name);
        if (record->displayName)
            setDisplayName((m_namePrefix + record->displayName).c_str());
    }
    // The translator runs after the copy so that it can override it, and the target then starts
    // from the rewritten default.
    if (m_translator) {
        m_translator->apply(this);
        if (m_target && m_targetIndex >= 0)
            m_target->setParameter(m_targetIndex, defaultValue);
    }
}

RouterParameterInfo::~RouterParameterInfo() = default;

float RouterParameterInfo::getValue() { return m_target ? m_target->getParameter(m_targetIndex) : 0.0f; }

void RouterParameterInfo::setValue(float value)
{
    if (m_target)
        m_target->setParameter(m_targetIndex, value);
}

void RouterParameterInfo::setName(const char* text)
{
    // The published pointer refers to the owned copy, and assigning may move that text, so the
    // pointer is set again each time. Null text publishes a null pointer, not an empty string.
    m_nameCopy = text ? text : "";
    name = text ? m_nameCopy.c_str() : nullptr;
}

void RouterParameterInfo::setDisplayName(const char* text)
{
    m_displayNameCopy = text ? text : "";
    displayName = text ? m_displayNameCopy.c_str() : nullptr;
}
