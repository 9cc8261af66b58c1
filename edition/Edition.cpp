/*
 * Fixes one edition's names, codes and preset layout at compile time: a nonzero ZUNA_EDITION_FX
 * selects the effect's constants, an undefined or zero one the instrument's.
 */
#include "edition/Edition.h"

#include "framework/FourCC.h"

namespace edition {

using vesk::fourCC;

#if defined(ZUNA_EDITION_FX) && ZUNA_EDITION_FX

const char* productName() { return "ZunaFX"; }
int32_t productCode() { return fourCC("Zufx"); }
const char* contentFileName() { return "ZunaFX.big"; }
const char* startPage() { return "SecondPage"; }
const char* disabledSecondPageKnob() { return "Output"; }
// Slots 2 to 19 (2 + 18 - 1), ending just before the instrument's single placeholder at 20.
PresetPlaceholders presetPlaceholders() { return {2, 18}; }
bool soundsOrgan() { return false; }

#else

const char* productName() { return "Zuna"; }
int32_t productCode() { return fourCC("Zuna"); }
const char* contentFileName() { return "Zuna.big"; }
const char* startPage() { return "FirstPage"; }
const char* disabledSecondPageKnob() { return "InputLevel"; }
PresetPlaceholders presetPlaceholders() { return {20, 1}; }
bool soundsOrgan() { return true; }

#endif

} // namespace edition
