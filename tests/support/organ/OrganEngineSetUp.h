#pragma once
// The organ's fixed set-up of the older engine, as the organ's DSP writes it into its organ
// part (tests/frame/organ checks that it does): part 1 the drawbar part on the first bank of
// tonewheel tables, part 2 an effect part with the scanner as its insert effect. Rigs of the
// engine alone leave the effect part's writes out.

#include "organ/voice/VortaGlobalIds.h"
#include "organ/voice/VortaPartIds.h"

#include <cstddef>
#include <cstdint>

namespace rig {

struct EngineWrite {
    int32_t part, id;
    float value;
};

constexpr int32_t kDrawbarPart = 1;
constexpr int32_t kScannerPart = 2;
constexpr int32_t kOrganPartCount = 2;
constexpr float kDrawbarType = 0.1f;    // PartId::PartType of the drawbar part
constexpr float kEffectType = 0.0f;     // and of the effect part
constexpr float kScannerInsert = 0.42f; // EffectPartId::InsertType of the scanner

// (engine part, id, value), in the order the organ writes them.
constexpr EngineWrite kOrganSetUp[] = {
    {kDrawbarPart, vorta::DrawbarId::ToneBank, 0.0f},
    {kDrawbarPart, vorta::PartId::PartType, kDrawbarType},
    {kDrawbarPart, vorta::PartId::AmpPeakVelocity, 0.5f},
    {kDrawbarPart, vorta::PartId::FilterType, 0.0f},
    {kDrawbarPart, vorta::PartId::Muted, 0.0f},
    {kScannerPart, vorta::PartId::PartType, kEffectType},
    {kScannerPart, vorta::EffectPartId::InsertType, kScannerInsert},
    {kScannerPart, vorta::EffectPartId::ScannerRate, 0.5f},
    {kScannerPart, vorta::EffectPartId::ScannerDepth, 0.5f},
    {kScannerPart, vorta::PartId::Muted, 0.0f},
    {0, vorta::Global::PercussionGain, 0.75f},
    {kDrawbarPart, vorta::PartId::AmpAttack, 0.0f},
    {kDrawbarPart, vorta::PartId::FilterAttack, 0.0f},
    {0, vorta::Global::ControllerSlot7, 0.0f},
    {0, vorta::Global::ControllerSlot9, 0.0f},
    {0, vorta::Global::ControllerSlot5, 0.0f},
};

// The two parts alone, without the organ's other values: the drawbar part on the first bank
// and the scanner part, both unmuted.
constexpr EngineWrite kTwoPartSetUp[] = {
    {kDrawbarPart, vorta::DrawbarId::ToneBank, 0.0f},
    {kDrawbarPart, vorta::PartId::PartType, kDrawbarType},
    {kDrawbarPart, vorta::PartId::Muted, 0.0f},
    {kScannerPart, vorta::PartId::PartType, kEffectType},
    {kScannerPart, vorta::EffectPartId::InsertType, kScannerInsert},
    {kScannerPart, vorta::PartId::Muted, 0.0f},
};

// Writes a set-up through an organ part (anything with setEngineParameter and setActiveParts)
// and makes its two parts the active ones, as the organ does.
template <class Part, size_t N>
void setUpOrganPart(Part& part, const EngineWrite (&writes)[N])
{
    for (const EngineWrite& w : writes)
        part.setEngineParameter(w.part, w.id, w.value);
    part.setActiveParts(kOrganPartCount);
}
template <class Part>
void setUpOrganPart(Part& part)
{
    setUpOrganPart(part, kOrganSetUp);
}

} // namespace rig
