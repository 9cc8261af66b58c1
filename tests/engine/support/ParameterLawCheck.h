#pragma once
// Holds a declared module's parameters to their display: what the knob shows and what the DSP
// takes stand together. A declared module states, per parameter, the quantity its law hands
// the DSP in the units the parameter's type shows (applied), or that the DSP's quantity is a
// curve of its own, or that the value is only stored; holdDeclaredModule sweeps each applied
// parameter over its range and holds the applied value to the shown one, at the module's
// values as they stand and in every state in which a switch gives the parameter another type
// (a band's shelf or bell range, a rate shown as note lengths while synced). GoogleTest
// failures name the type, the parameter, the state and the value.
//
// Tolerances are stated by what a musician reads off the display: 0.1 dB for a level (a
// tenth of the smallest change of level anyone hears), 0.5 % of the value (under a tenth of
// a semitone for a frequency) or 0.2 % of the range near zero for other continuous
// quantities, or half the last digit the value text prints where that is coarser (a delay
// that moves in whole samples, shown in tenths of a millisecond); the exact step for a
// stepped one, sampled inside each step away from the rounding edges.

#include "engine/core/modules/DeclaredModule.h"
#include "framework/vqDSP.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace enginetest {

struct LawSummary {
    std::set<std::string> declared;
    std::vector<std::string> undeclared;
    std::set<std::string> ownCurves; // "type name: reason", the stored-only ones marked so
    int32_t held = 0;                // parameter states held to their display
};

// Holds module (of type typeName, prepared at rate) as laws declares it. reprepare applies
// every stored value as prepare applies it. With listStatements, every parameter that
// states no applied value must give its reason, and the reasons go into the summary, with
// the type among the declared ones (once per type: at the first rate a caller holds).
void holdDeclaredModule(const std::string& typeName, vqDSP& module, Vesk::Z6::DeclaredParameters& laws, float rate,
                        const std::function<void()>& reprepare, bool listStatements, LawSummary& summary);

// The declared types, the states held, and the own curves and stored-only values with their
// reasons, one a line.
std::string describeLaws(const LawSummary& summary);

} // namespace enginetest
