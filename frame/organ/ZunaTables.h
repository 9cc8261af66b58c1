#pragma once
// The organ's fixed tables: the parts of its patch, the host parameters it publishes beyond
// the DSP's own two, and the default controller map. The organ DSP and the generator of the
// embedded default assignment file both read them, so the file always matches the DSP.

#include "frame/assignments/DefaultAssignmentPair.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace organ {

// The parts of the fixed patch, in patch order, and the DSP itself.
enum class Module : int32_t { Organ = 0, Input = 1, Amp = 2, Cabinet = 3, Dsp = 4 };

// Part names below the patch node "patch", indexed by Module (the DSP has none).
constexpr const char* kPatchNodeName = "patch";
constexpr const char* kPartNames[4] = {"Plexo", "Input", "Amp", "Convolver"};

// The DSP's own parameters, which the host sees first.
constexpr int32_t kScannerPower = 0; // CVPower
constexpr int32_t kScannerMode = 1;  // Vibrato
constexpr int32_t kDspParameterCount = 2;

// Parameters of the parts that the DSP itself touches.
constexpr int32_t kOrganLevel = 6;    // organ part P1_LEVEL
constexpr int32_t kFirstDrawbar = 16; // organ part D1_Drawbar .. D9_Drawbar
constexpr int32_t kLastDrawbar = 24;
constexpr int32_t kInputLevel = 0; // input part Level

// One extra host parameter: the module and parameter it stands for, the parameter's name
// and the name the host shows (both come from the module's own record, except the first,
// which its translator renames).
struct HostRecord {
    Module module;
    int32_t index;
    const char* name;
    const char* hostName;
};

// After this many records the instrument silences the input (the effect edition the organ).
constexpr int32_t kRecordsBeforeSilencing = 18;

// The amplifier's and the cabinet's records, which both editions publish last.
constexpr HostRecord kAmpCabinetRecords[] = {
    {Module::Amp, 1, "PreShape", "Character"},    {Module::Amp, 2, "Drive", "Drive"},
    {Module::Amp, 6, "HighCut", "High Cut"},      {Module::Cabinet, 0, "Speed", "Speed"},
    {Module::Cabinet, 1, "Slow", "Slow Rate"},    {Module::Cabinet, 2, "Fast", "Fast Rate"},
    {Module::Cabinet, 7, "Xover", "Crossover"},   {Module::Cabinet, 8, "Balance", "Drum / Horn"},
    {Module::Cabinet, 11, "Width", "Mic Spread"}, {Module::Cabinet, 12, "Output", "Output"},
    {Module::Cabinet, 17, "AccDec", "Acc / Dec"},
};

// An edition's records: its own first, then the amplifier's and the cabinet's.
template <std::size_t N>
constexpr std::array<HostRecord, N + std::size(kAmpCabinetRecords)> withAmpCabinet(const HostRecord (&own)[N])
{
    std::array<HostRecord, N + std::size(kAmpCabinetRecords)> all{};
    for (std::size_t i = 0; i < N; ++i)
        all[i] = own[i];
    for (std::size_t i = 0; i < std::size(kAmpCabinetRecords); ++i)
        all[N + i] = kAmpCabinetRecords[i];
    return all;
}

// The instrument's records: the organ part's and the DSP's first.
constexpr HostRecord kOrganHostRecords[] = {
    {Module::Organ, 6, "P1_LEVEL", "Organ Input"},
    {Module::Organ, 16, "D1_Drawbar", "Drawbar 1"},
    {Module::Organ, 17, "D2_Drawbar", "Drawbar 2"},
    {Module::Organ, 18, "D3_Drawbar", "Drawbar 3"},
    {Module::Organ, 19, "D4_Drawbar", "Drawbar 4"},
    {Module::Organ, 20, "D5_Drawbar", "Drawbar 5"},
    {Module::Organ, 21, "D6_Drawbar", "Drawbar 6"},
    {Module::Organ, 22, "D7_Drawbar", "Drawbar 7"},
    {Module::Organ, 23, "D8_Drawbar", "Drawbar 8"},
    {Module::Organ, 24, "D9_Drawbar", "Drawbar 9"},
    {Module::Organ, 25, "Mode", "Tonewheels"},
    {Module::Organ, 26, "PercSwitch", "Percussion"},
    {Module::Organ, 27, "PercLoudSoft", "Perc. Level"},
    {Module::Organ, 28, "PercShortLong", "Perc. Decay"},
    {Module::Organ, 29, "Perc2nd", "Perc. Harm."},
    {Module::Organ, 30, "KeyClick", "Key Click"},
    {Module::Dsp, 0, "CVPower", "Scanner"},
    {Module::Dsp, 1, "Vibrato", "Scanner Mode"},
};
static_assert(std::size(kOrganHostRecords) == kRecordsBeforeSilencing, "the instrument's own records come first");
constexpr auto kHostRecords = withAmpCabinet(kOrganHostRecords);
constexpr int32_t kHostRecordCount = static_cast<int32_t>(kHostRecords.size());

// The effect edition's records: the input part's level, renamed "Ext. Level" by its
// translator, then the amplifier's and the cabinet's as in the instrument. It publishes
// nothing of the organ part, which it keeps silent.
constexpr HostRecord kInputHostRecords[] = {{Module::Input, 0, "Level", "Ext. Level"}};
constexpr auto kEffectHostRecords = withAmpCabinet(kInputHostRecords);
constexpr int32_t kEffectHostRecordCount = static_cast<int32_t>(kEffectHostRecords.size());

// The default controller map, per target, in the order the DSP adds them. Every drawbar
// controller of the organ part then runs inverted.
constexpr DefaultAssignmentPair kDspPairs[] = {{76, kScannerPower}, {77, kScannerMode}, {0, 0}};
constexpr DefaultAssignmentPair kCabinetPairs[] = {{7, 12}, {1, 0},  {20, 8},  {21, 11},
                                                   {22, 1}, {23, 2}, {24, 17}, {0, 0}};
constexpr DefaultAssignmentPair kOrganPairs[] = {{79, 25}, {74, 16}, {71, 17}, {91, 18}, {93, 19}, {73, 20}, {72, 21},
                                                 {5, 22},  {84, 23}, {85, 24}, {75, 26}, {10, 30}, {11, 6},  {0, 0}};
constexpr DefaultAssignmentPair kAmpPairs[] = {{92, 1}, {95, 2}, {78, 6}, {0, 0}};

struct DefaultTable {
    Module module;
    const DefaultAssignmentPair* pairs;
};
constexpr DefaultTable kDefaultTables[4] = {
    {Module::Dsp, kDspPairs}, {Module::Cabinet, kCabinetPairs}, {Module::Organ, kOrganPairs}, {Module::Amp, kAmpPairs}};

} // namespace organ
