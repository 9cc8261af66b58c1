#include "engine/support/ParameterLawCheck.h"

#include "framework/ParameterType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace enginetest {

using Vesk::Z6::DeclaredParameters;
using Vesk::Z6::LawStatement;

namespace {

// Levels in dB, full scale ones ("dB FS") too.
bool shownInDecibels(const vqParameterType& type)
{
    return type.unit && (std::strcmp(type.unit, "dB") == 0 || std::strcmp(type.unit, "dB FS") == 0);
}

float rangeOf(const vqParameterType& type)
{
    if (const auto* f = dynamic_cast<const vqParameterTypeFloat*>(&type))
        return std::fabs(f->maximum - f->minimum);
    return std::fabs(type.toDisplayValue(1.0f) - type.toDisplayValue(0.0f));
}

// The values a sweep samples: inside every step of a stepped type (its centre and 0.4 of a
// step to either side), else 41 points from 0 to 1.
std::vector<float> sweep(const vqParameterType& type)
{
    std::vector<float> x;
    const int32_t steps = type.getStepCount();
    if (steps > 0) {
        for (int32_t k = 0; k <= steps; ++k)
            for (float f : {-0.4f, 0.0f, 0.4f}) {
                const float v = (static_cast<float>(k) + f) / static_cast<float>(steps);
                if (v >= 0.0f && v <= 1.0f)
                    x.push_back(v);
            }
    } else {
        for (int32_t i = 0; i <= 40; ++i)
            x.push_back(static_cast<float>(i) / 40.0f);
    }
    return x;
}

// Half a unit of the last digit a "%.Nf" value text prints (0 for other texts): a value
// closer than that to the shown one reads the same.
float halfLastDigit(const vqParameterType& type)
{
    const char* f = type.format ? std::strchr(type.format, '%') : nullptr;
    if (!f || !std::strchr(f, 'f'))
        return 0.0f;
    const char* dot = std::strchr(f, '.');
    const int digits = dot && dot < std::strchr(f, 'f') ? std::atoi(dot + 1) : 6;
    return 0.5f * std::pow(10.0f, static_cast<float>(-digits));
}

// Whether the applied value reads as the shown one, by the type's kind.
bool agree(const vqParameterType& type, float shown, float applied)
{
    if (type.getStepCount() > 0)
        return applied == shown;
    const float printed = halfLastDigit(type);
    if (shownInDecibels(type)) {
        if (shown < -90.0f && !(applied > -90.0f))
            return true; // both as good as silent
        return std::fabs(applied - shown) <= std::max(0.1f, printed);
    }
    return std::fabs(applied - shown) <= std::max({0.005f * std::fabs(shown), 0.002f * rangeOf(type), printed});
}

std::string describe(const vqParameterType& type, float x)
{
    char text[vqParameterType::TextCapacity];
    type.formatValueWithUnit(text, x);
    std::string s = text;
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Holds one parameter's applied value to its shown one over its sweep, in the state the
// module is in; state names that state in the messages.
void holdParameter(const std::string& typeName, vqDSP& module, DeclaredParameters& laws, int32_t index,
                   const std::string& state, LawSummary& summary)
{
    const vqParameterInfo* info = module.getParameterInfo(index);
    ASSERT_NE(info, nullptr);
    const std::string name = info->name ? info->name : "#" + std::to_string(index);
    if (laws.lawStatement(index) != LawStatement::Applied || !info->type)
        return;
    for (float x : sweep(*info->type)) {
        const float applied = laws.appliedValue(index, x);
        if (std::isnan(applied)) {
            // A curve of its own in this state: the declaration must say so.
            EXPECT_NE(laws.lawReason(index), nullptr)
                << typeName << " " << name << " (" << state << ") answers no applied value at " << x
                << " and gives no reason";
            continue;
        }
        const float shown = info->type->toDisplayValue(x);
        EXPECT_TRUE(agree(*info->type, shown, applied))
            << typeName << " " << name << " (" << state << ") at " << x << " shows " << shown << " ("
            << describe(*info->type, x) << ") and applies " << applied;
    }
    ++summary.held;
}

} // namespace

void holdDeclaredModule(const std::string& type, vqDSP& module, DeclaredParameters& laws, float rate,
                        const std::function<void()>& reprepare, bool listStatements, LawSummary& summary)
{
    const int32_t count = module.getParameterCount(true);
    ASSERT_EQ(laws.declaredCount(), count) << type;
    if (listStatements) {
        summary.declared.insert(type);
        for (int32_t i = 0; i < count; ++i) {
            const vqParameterInfo* info = module.getParameterInfo(i);
            const char* reason = laws.lawReason(i);
            if (laws.lawStatement(i) != LawStatement::Applied) {
                ASSERT_NE(reason, nullptr) << type << " parameter " << i;
            }
            if (reason)
                summary.ownCurves.insert(
                    type + " " + (info && info->name ? info->name : "#" + std::to_string(i))
                    + (laws.lawStatement(i) == LawStatement::StoredOnly ? " (stored only): " : ": ") + reason);
        }
    }
    const std::string rateText = std::to_string(static_cast<int>(rate)) + " Hz";
    std::vector<const vqParameterType*> usual(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        usual[static_cast<size_t>(i)] = module.getParameterInfo(i) ? module.getParameterInfo(i)->type : nullptr;
        holdParameter(type, module, laws, i, "defaults, " + rateText, summary);
    }
    // Every step of every switch; a parameter whose type the step changes is held again there.
    for (int32_t s = 0; s < count; ++s) {
        const vqParameterInfo* switchInfo = module.getParameterInfo(s);
        if (!switchInfo || !switchInfo->type || switchInfo->type->getStepCount() < 1
            || switchInfo->type->getStepCount() > 32)
            continue;
        const float kept = module.getParameter(s);
        for (int32_t k = 0; k <= switchInfo->type->getStepCount(); ++k) {
            module.setParameter(s, switchInfo->type->fromStep(switchInfo->type->firstStep + k));
            reprepare();
            for (int32_t i = 0; i < count; ++i) {
                const vqParameterInfo* info = module.getParameterInfo(i);
                if (i != s && info && info->type != usual[static_cast<size_t>(i)])
                    holdParameter(type, module, laws, i,
                                  std::string(switchInfo->name) + " "
                                      + describe(*switchInfo->type, module.getParameter(s)) + ", " + rateText,
                                  summary);
            }
        }
        module.setParameter(s, kept);
        reprepare();
    }
}

std::string describeLaws(const LawSummary& summary)
{
    std::ostringstream report;
    report << summary.declared.size() << " declared types, " << summary.held
           << " parameter states held to their display;\n"
           << summary.ownCurves.size() << " with a curve of their own somewhere, or only stored:\n";
    for (const std::string& line : summary.ownCurves)
        report << "  " << line << "\n";
    return report.str();
}

} // namespace enginetest
