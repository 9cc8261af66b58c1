// The organ part: its parameter table, the mapping of its parameters onto the engine, MIDI
// into the engine, the block render with its DC blocker, and program loading.
#include "organ/voice/PlexoPart.h"

#include "engine/core/modules/EngineValueTypes.h"
#include "engine/core/modules/NoteEvent.h"
#include "engine/core/patch/PartRecord.h"
#include "framework/StreamInfo.h"
#include "framework/UiThread.h"
#include "organ/voice/TempoDivisions.h"
#include "organ/voice/MidiControllers.h"
#include "organ/voice/VQVorta.h"
#include "organ/voice/VQVortaPhrasePlayer.h"
#include "organ/voice/VortaGlobalIds.h"
#include "organ/voice/VortaModIds.h"
#include "organ/voice/VortaPartIds.h"
#include "organ/voice/bank/VQVortaContent.h"
#include "organ/voice/bank/VortaContent.h"
#include "organ/voice/VortaCurves.h"
#include "organ/voice/VortaPhraseSeam.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace vorta;

namespace {

// ---- Value types, built when the library loads.
const vqParameterTypePercent s_knobPercent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypePercent s_percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypedB s_level("%+.1f", "dB", -100.0f, 6.0f, "-Inf");
const vqParameterTypePan s_pan("LCR", nullptr, 200.0f);
const vqParameterTypeInt s_transpose("%+d", "semi", -36, 72, 12);
const vqParameterTypeFloat s_fineTune("%+.0f", "cent", -100.0f, 100.0f);
const vqParameterTypeString
    s_mwWave("Off|Sine|Sine Sync|Tri|Tri Sync|Saw|Saw Sync|Square|Sqr Sync|S&H|S&H Sync|Random");
const vqParameterTypeString s_modDest("Pitch|Wave|Filter|Volume|Pan");
const vqParameterTypeBiSquared s_depthPercent("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeBiSquared s_depthSemitones("%+.2f", "semi", -12.0f, 12.0f);
const vqParameterTypeInt s_drawbar("%d", nullptr, 0, 8, 1);
const vqParameterTypeString s_tonewheels("Dirty|Used|New|Syn1|Syn2");
const vqParameterTypeOnOff s_onOff;
// The drawbar part takes the second of these only above one half: so do their names.
const Vesk::Z6::Z6SwitchedList s_percLevel("Soft|Loud", {0.5f});
const Vesk::Z6::Z6SwitchedList s_percDecay("Long|Short", {0.5f});
const Vesk::Z6::Z6SwitchedList s_percHarmonic("2nd|3rd", {0.5f});
// 128 categories: four names, then empty ones.
const vqParameterTypeString s_category("Plexo!.dat file not found|2|3|4"
                                       "||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||"
                                       "||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||||");
const vqParameterTypeInt s_program("%d", nullptr, 0, 127, 10);

// The drawbar part's modulation slots the wheel and aftertouch drive.
constexpr int32_t kWheelSlot = 0;
constexpr int32_t kAftertouchSlot = 1;

// The table; the tag holds the engine id the parameter writes. The wheel rate's type is the
// instance's live text, set in the instance's copy.
const vqParameterInfo kParameters[kPlexoParameterCount] = {
    {0, "P1_KNOB1", Global::Knob1, 0.6f, "Edit 1", &s_knobPercent, nullptr, 0, nullptr},
    {1, "P1_KNOB2", Global::Knob2, 0.5f, "Edit 2", &s_knobPercent, nullptr, 0, nullptr},
    {2, "P1_KNOB3", Global::Knob3, 0.35f, "Edit 3", &s_knobPercent, nullptr, 0, nullptr},
    {3, "P1_KNOB4", Global::Knob4, 0.32f, "Edit 4", &s_knobPercent, nullptr, 0, nullptr},
    {4, "P1_KNOB5", Global::Knob5, 0.5f, "Edit 5", &s_knobPercent, nullptr, 0, nullptr},
    {5, "P1_KNOB6", Global::Knob6, 0.3f, "Edit 6", &s_knobPercent, nullptr, 0, nullptr},
    {6, "P1_LEVEL", Global::Level, 0.707f, "Level", &s_level, nullptr, 0, nullptr},
    {7, "P1_PAN", Global::MasterPan, 0.5f, "Pan", &s_pan, nullptr, 0, nullptr},
    {8, "P1_SEMI", Global::Transpose, 0.5f, "Transpose", &s_transpose, nullptr, 0, nullptr},
    {9, "P1_CENT", Global::FineTune, 0.5f, "Fine Tune", &s_fineTune, nullptr, 0, nullptr},
    {10, "P1_MW_WAVE", Global::LfoBShape, 0.09f, "MW Wave", &s_mwWave, nullptr, 0, nullptr},
    {11, "P1_MW_RATE", Global::LfoBRate, 0.71f, "MW Rate", nullptr, nullptr, 0, nullptr},
    {12, "P1_MW_DEST", modSlotId(kWheelSlot, ModSlotField::Destination), 0.0f, "MW Dest", &s_modDest, nullptr, 0,
     nullptr},
    {13, "P1_MW_DEPTH", modSlotId(kWheelSlot, ModSlotField::Amount), 0.6f, "MW Depth", &s_depthPercent, nullptr, 0,
     nullptr},
    {14, "P1_AT_DEST", modSlotId(kAftertouchSlot, ModSlotField::Destination), 0.5f, "AT Dest", &s_modDest, nullptr, 0,
     nullptr},
    {15, "P1_AT_DEPTH", modSlotId(kAftertouchSlot, ModSlotField::Amount), 0.82f, "AT Depth", &s_depthPercent, nullptr,
     0, nullptr},
    {16, "D1_Drawbar", DrawbarId::Drawbar1, 1.0f, "Drawbar 1", &s_drawbar, nullptr, 0, nullptr},
    {17, "D2_Drawbar", DrawbarId::Drawbar2, 1.0f, "Drawbar 2", &s_drawbar, nullptr, 0, nullptr},
    {18, "D3_Drawbar", DrawbarId::Drawbar3, 1.0f, "Drawbar 3", &s_drawbar, nullptr, 0, nullptr},
    {19, "D4_Drawbar", DrawbarId::Drawbar4, 1.0f, "Drawbar 4", &s_drawbar, nullptr, 0, nullptr},
    {20, "D5_Drawbar", DrawbarId::Drawbar5, 1.0f, "Drawbar 5", &s_drawbar, nullptr, 0, nullptr},
    {21, "D6_Drawbar", DrawbarId::Drawbar6, 0.0f, "Drawbar 6", &s_drawbar, nullptr, 0, nullptr},
    {22, "D7_Drawbar", DrawbarId::Drawbar7, 0.0f, "Drawbar 7", &s_drawbar, nullptr, 0, nullptr},
    {23, "D8_Drawbar", DrawbarId::Drawbar8, 0.0f, "Drawbar 8", &s_drawbar, nullptr, 0, nullptr},
    {24, "D9_Drawbar", DrawbarId::Drawbar9, 0.0f, "Drawbar 9", &s_drawbar, nullptr, 0, nullptr},
    {25, "Mode", DrawbarId::ToneSet, 0.16f, "Tonewheels", &s_tonewheels, nullptr, 0, nullptr},
    {26, "PercSwitch", DrawbarId::PercussionOn, 0.0f, "Percussion", &s_onOff, nullptr, 0, nullptr},
    {27, "PercLoudSoft", DrawbarId::PercussionLevel, 1.0f, "Perc. Level", &s_percLevel, nullptr, 0, nullptr},
    {28, "PercShortLong", DrawbarId::PercussionDecay, 1.0f, "Perc. Decay", &s_percDecay, nullptr, 0, nullptr},
    {29, "Perc2nd", DrawbarId::PercussionThird, 1.0f, "Perc. Harm.", &s_percHarmonic, nullptr, 0, nullptr},
    {30, "KeyClick", DrawbarId::ClickLevel, 0.655f, "Key Click", &s_percent, nullptr, 0, nullptr},
    {31, "KeyClickLength", DrawbarId::ClickLength, 0.8f, "Key Click Length", &s_percent, nullptr, 0, nullptr},
    {32, "KeyClickOff", DrawbarId::ReleaseClickLevel, 0.35f, "Key Click Off Volume", &s_percent, nullptr, 0, nullptr},
    {33, "CVGrain", EffectPartId::ScannerGrit, 0.0f, "CV Grain", &s_percent, nullptr, 0, nullptr},
    {34, "CVAmpMod", EffectPartId::ScannerAmpMod, 0.5f, "CV Amp Mod", &s_percent, nullptr, 0, nullptr},
    {35, "P1_CATEGORY", 0, 0.0f, "Category", &s_category, nullptr, 0, nullptr},
    {36, "P1_PART", 0, 0.024f, "Name", &s_program, nullptr, 0, nullptr},
};

constexpr int32_t kProgramNameSlot = 6; // m_displayNames: six knobs, then the program name

// Engine part numbers of the organ's set-up.
constexpr int32_t kDrawbarPart = 1;
constexpr int32_t kScannerPart = 2;

// Wheel wave entries of the MW Wave list by the engine's wave code 0..15.
int32_t waveEntryOfCode(int32_t code)
{
    switch (code) {
    case LfoShape::Sine: return 1;
    case LfoShape::Triangle: return 3;
    case LfoShape::FallingSaw: return 5;
    case LfoShape::Square: return 7;
    case LfoShape::RandomJumps: return 9;  // S&H
    case LfoShape::RandomGlide: return 11; // Random
    default: return 0;                     // Off
    }
}

// Destination entries (Pitch, Wave, Filter, Volume, Pan) by the coded destination.
int32_t destinationEntryOfCode(int32_t code)
{
    switch (code) {
    case ModDestination::Wave: return 1;
    case ModDestination::Cutoff:
    case ModDestination::Resonance: return 2;
    case ModDestination::Volume: return 3;
    case ModDestination::Pan: return 4;
    default: return 0;
    }
}

float limited(float v) { return v >= 0.0f ? std::min(v, 1.0f) : 0.0f; }

// A terminated copy of text, cut to capacity.
void copyText(char* out, size_t capacity, const char* text)
{
    size_t n = 0;
    while (n + 1 < capacity && text[n])
        ++n;
    std::memmove(out, text, n);
    out[n] = '\0';
}

} // namespace

// ---------------------------------------------------------------------------------------
// Live text

void vorta::vqParameterTypeLiveText::formatValue(char* text, float) const
{
    std::memcpy(text, m_text, sizeof m_text);
    text[kCapacity - 1] = '\0';
}

void vorta::vqParameterTypeLiveText::setText(const char* text)
{
    std::snprintf(m_text, sizeof m_text, "%s", text ? text : "");
}

// ---------------------------------------------------------------------------------------
// Construction

vqDSP* createPlexoPart(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
{
    return new PlexoPart(parent, streamInfo, std::make_unique<VQVortaContent>());
}

PlexoPart::PlexoPart(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo, std::unique_ptr<IVortaContent> store)
    : vqDSP(parent, streamInfo), m_bankStore(std::move(store))
{
    std::memcpy(m_records, kParameters, sizeof m_records);
    m_records[Plexo::MwRate].type = &m_rateText;
    m_engine = std::make_unique<VQVorta>(m_bankStore.get());
    setOutputFinishBlocker();
    setupParameters(m_records, kPlexoPublicCount, kPlexoParameterCount);
    // Set-up, before any block: the engine takes every public default at once.
    for (int32_t i = 0; i < kPlexoPublicCount; ++i) {
        setParameter(i, getParameter(i));
        applyToEngine(i, getParameter(i));
    }
    m_pendingWrites.store(0, std::memory_order_relaxed);
}

PlexoPart::~PlexoPart()
{
    if (m_preparedReady.load(std::memory_order_acquire)) {
        m_bankStore->freeBlock(m_prepared.record);
        for (uint8_t* block : m_prepared.snapshots.blocks)
            delete[] block;
    }
    m_engine.reset();
    m_bankStore.reset();
}

// ---------------------------------------------------------------------------------------
// Parameters

void PlexoPart::applyModulationDestination(bool aftertouch, int32_t step)
{
    const int32_t d = step + 1 + (step > 2 ? 1 : 0);
    const int32_t id = modSlotId(aftertouch ? kAftertouchSlot : kWheelSlot, ModSlotField::Destination);
    for (int32_t p = 1; p <= m_engine->partCount; ++p)
        m_engine->setParameter(p, id, static_cast<float>(d) / 15.0f);
}

void PlexoPart::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kPlexoParameterCount)
        return;
    value = limited(value);
    vqDSP::setParameter(index, value);
    // Host, editor, state, presets and controllers all write here, from any thread: the
    // value waits in its slot, and the engine takes it on the audio thread before the next
    // MIDI event or block, whichever comes first.
    m_pendingWrites.fetch_or(uint64_t(1) << index, std::memory_order_release);
    notifyObserver(vqObserver::KindParameter, index, value);
}

void PlexoPart::applyPendingWrites()
{
    // Index order: the category is in place before a program of it loads.
    uint64_t pending = m_pendingWrites.exchange(0, std::memory_order_acquire);
    for (int32_t index = 0; pending; ++index, pending >>= 1)
        if (pending & 1u)
            applyToEngine(index, getParameter(index));
}

void PlexoPart::applyToEngine(int32_t index, float value)
{
    const vqParameterType* type = m_records[index].type;
    const int32_t step = type ? type->toStep(value) : 0;
    VQVorta& e = *m_engine;
    switch (index) {
    case Plexo::MwWave: {
        e.setParameter(0, Global::LfoBSync, (step & 1) ? 0.0f : 0.75f);
        const int32_t w = (step + 3) / 2 + (step == 11 || step == 12 ? 1 : 0);
        e.setParameter(0, Global::LfoBShape, static_cast<float>(w) / 15.0f);
        break;
    }
    case Plexo::MwRate: e.setParameter(0, Global::LfoBRate, value); break;
    case Plexo::MwDest: applyModulationDestination(false, step); break;
    case Plexo::AtDest: applyModulationDestination(true, step); break;
    case Plexo::MwDepth:
    case Plexo::AtDepth:
        for (int32_t p = 1; p <= e.partCount; ++p)
            e.setParameter(p, modSlotId(index == Plexo::MwDepth ? kWheelSlot : kAftertouchSlot, ModSlotField::Amount),
                           value);
        break;
    case Plexo::Tonewheels: {
        const int32_t n = std::min(static_cast<int32_t>(4.0f * value + 0.5f), 4);
        e.setParameter(kDrawbarPart, DrawbarId::ToneSet, static_cast<float>(n) / 127.0f);
        break;
    }
    case Plexo::ScannerGrit:
    case Plexo::ScannerAmpMod: {
        const int32_t id = index == Plexo::ScannerGrit ? EffectPartId::ScannerGrit : EffectPartId::ScannerAmpMod;
        e.setParameter(kScannerPart, id, value);
        break;
    }
    case Plexo::Category: m_category = step; break;
    case Plexo::Program:
        m_program = step;
        loadProgram(m_category, step);
        m_programLoadCount.fetch_add(1, std::memory_order_relaxed);
        break;
    default:
        if (index <= Plexo::FineTune)
            e.setParameter(0, m_records[index].tag, value); // knobs, level, pan, transpose, fine tune
        else if (index >= Plexo::Drawbar1 && index <= Plexo::KeyClickOff)
            e.setParameter(kDrawbarPart, m_records[index].tag, value);
        break;
    }
}

const vqParameterInfo* PlexoPart::getParameterInfo(int32_t index)
{
    if (index < 0 || index >= kPlexoParameterCount)
        return nullptr;
    vqParameterInfo& r = m_records[index];
    // Only what this side owns: the stored values, the program's texts as the idle path
    // read them, the knob values the audio thread hands over. Never the engine itself.
    if (index <= Plexo::Knob1 + 5) {
        r.defaultValue = m_knobValue[index].load(std::memory_order_relaxed);
        copyText(m_displayNames[index], sizeof m_displayNames[index], m_texts.knobName[index]);
        r.displayName = m_displayNames[index];
    } else if (index == Plexo::MwRate) {
        const float v = getParameter(Plexo::MwRate);
        // The wave list: Off, then each wave free and synced in turn, then Random (free).
        const int32_t wave = s_mwWave.toStep(getParameter(Plexo::MwWave));
        char text[vqParameterTypeLiveText::kCapacity];
        if (wave == 0) {
            std::snprintf(text, sizeof text, "-");
        } else if (wave % 2 == 0) {
            tempoDivisionName(text, v);
        } else {
            const float b = 6.8024f * v - 3.4012f;
            if (b >= 0.0f)
                std::snprintf(text, sizeof text, "%.2f Hz", std::exp(b));
            else
                std::snprintf(text, sizeof text, "%.2f sec", std::exp(-b));
        }
        m_rateText.setText(text);
    } else if (index == Plexo::MwDepth || index == Plexo::AtDepth) {
        const vqParameterType* dest = m_records[index - 1].type;
        const bool pitch = dest && dest->toStep(getParameter(index - 1)) == 0;
        r.type = pitch ? static_cast<const vqParameterType*>(&s_depthSemitones) : &s_depthPercent;
    } else if (index == Plexo::Program) {
        copyText(m_displayNames[kProgramNameSlot], sizeof m_displayNames[kProgramNameSlot], m_texts.programName);
        r.displayName = m_displayNames[kProgramNameSlot];
    }
    return &r;
}

const void* PlexoPart::getData(int32_t id, int32_t* length)
{
    int32_t unused = 0;
    if (!length)
        length = &unused;
    *length = 0;
    const char* text = nullptr;
    if (id >= 0 && id <= 5)
        text = m_texts.knobName[id];
    else if (id == 36)
        text = m_texts.programName;
    else if (id == 38)
        text = m_texts.programTextB;
    else if (id == 39) {
        *length = 4;
        m_loadCountAnswer = m_programLoadCount.load(std::memory_order_relaxed);
        return &m_loadCountAnswer;
    } else
        return nullptr;
    copyText(m_text, sizeof m_text, text);
    *length = static_cast<int32_t>(std::strlen(m_text));
    return m_text;
}

void PlexoPart::setOutputFinishBlocker()
{
    // The master mix's one pass has the steps of the AVX form only.
    VQVorta::OutputFinish& finish = m_engine->outputFinish;
    finish.dcCoefficient = m_dcCoefficient;
    finish.dcState = m_dcKernel == vorta::stereoDcBlockAvx ? m_dcState : nullptr;
}

bool PlexoPart::setData(int32_t id, const void* data, int32_t length)
{
    if (id != Vesk::Z6::PartTag::StopAndClear)
        return vqDSP::setData(id, data, length);
    m_engine->restartEffects();
    m_dcState[0] = m_dcState[1] = 0.0f;
    return true;
}

// ---------------------------------------------------------------------------------------
// Programs

void PlexoPart::loadProgram(int32_t category, int32_t program)
{
    if (!vesk::isUiThread()) {
        // Reading the record is file work: the idle path reads it, the next block applies it.
        m_programRequest.store((category << 8) | (program & 0xFF), std::memory_order_release);
        return;
    }
    if (category < 0 || category > 127 || !m_bankStore)
        return;
    int32_t length = 0;
    uint8_t* record = m_bankStore->loadItem(BankKind::Patch, category, program, &length);
    if (!record)
        return;
    VQVorta::readPatchTexts(record, length, m_texts);
    applyProgram(record, length, nullptr);
}

void PlexoPart::applyProgram(uint8_t* record, int32_t length, VQVorta::PatchSnapshots* snapshots)
{
    VQVorta& e = *m_engine;
    e.setParameter(0, Global::PhraseOn, 0.0f);
    sendToEngine(0xB0, Cc::AllSoundOff, 0);
    e.loadPatch(record, length, snapshots);
    if (!m_bankStore->dispose(record, nullptr))
        m_bankStore->freeBlock(record);

    for (int32_t i = 0; i < 12; ++i)
        e.setScaleTuning(i, m_tuningCents[i]);
    sendToEngine(0xB0, Cc::Expression, m_lastExpression);
    e.setParameter(0, Global::MasterPan, getParameter(Plexo::Pan));
    e.setParameter(0, Global::Transpose, getParameter(Plexo::Transpose));
    e.setParameter(0, Global::FineTune, getParameter(Plexo::FineTune));
    e.setParameter(0, Global::PhraseOn, 0.0f);
    const float level = getParameter(Plexo::Level);
    if (level > 0.001f)
        e.setParameter(0, Global::Level, level);
    else
        setParameter(Plexo::Level, e.globals[Global::Level]);
    for (int32_t k = 0; k < 6; ++k) {
        const float knob = e.globals[kKnobGlobals[k].value];
        m_knobValue[k].store(knob, std::memory_order_relaxed);
        setParameter(Plexo::Knob1 + k, knob);
    }
    int32_t wave = waveEntryOfCode(choice(e.globals[Global::LfoBShape], 15.9f, 15));
    if (choice(e.globals[Global::LfoBSync], 4.9f, 4) > 2 && (wave == 1 || wave == 3 || wave == 5 || wave == 7))
        ++wave;
    setParameter(Plexo::MwWave, static_cast<float>(wave) / 11.0f);
    setParameter(Plexo::MwRate, e.globals[Global::LfoBRate]);
    const VQVortaElement* p1 = e.part(1);
    const auto destination = [p1](int32_t slot) {
        const int32_t code = choice(p1->params[modSlotId(slot, ModSlotField::Destination)], 15.9f, 15);
        return static_cast<float>(destinationEntryOfCode(code)) / 4.0f;
    };
    setParameter(Plexo::MwDest, destination(kWheelSlot));
    setParameter(Plexo::MwDepth, p1->params[modSlotId(kWheelSlot, ModSlotField::Amount)]);
    setParameter(Plexo::AtDest, destination(kAftertouchSlot));
    setParameter(Plexo::AtDepth, p1->params[modSlotId(kAftertouchSlot, ModSlotField::Amount)]);
}

// ---------------------------------------------------------------------------------------
// MIDI

void PlexoPart::sendToEngine(uint8_t status, uint8_t data1, uint8_t data2)
{
    const uint8_t message[4] = {status, data1, data2, 0};
    m_engine->handleEvent(message, false);
}

bool PlexoPart::midiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    return handleMidiEvent(bytes, offset, fromHost);
}

bool PlexoPart::engineMessage(const uint8_t* bytes, uint8_t message[4])
{
    message[3] = 0;
    const uint8_t s = bytes[0];
    switch (s) {
    case 0x10: // engine note event: key at 1, velocity at 2
        message[0] = 0x90;
        message[1] = bytes[1] & 0x7F;
        message[2] = bytes[2] & 0x7F;
        return true;
    case 0x30: { // engine bend event: -1..+1 as a float at 4, the ranges at 1 and 2
        float bend = 0.0f;
        std::memcpy(&bend, bytes + 4, 4);
        bend = engineBend(bend, bytes[1], bytes[2]);
        int32_t b = 0;
        if (bend == bend)
            b = static_cast<int32_t>(std::clamp(bend * 8192.0f, -8192.0f, 8191.0f));
        b += 8192;
        message[0] = 0xE0;
        message[1] = static_cast<uint8_t>(b & 0x7F);
        message[2] = static_cast<uint8_t>(b >> 7);
        return true;
    }
    case 0xB0:
        switch (bytes[1] & 0x7F) {
        case Cc::ModWheel:
        case Cc::PortamentoTime:
        case Cc::Expression:
        case Cc::Sustain:
        case Cc::PortamentoOn:
        case Cc::Sostenuto:
        case Cc::SoftPedal:
        case Cc::AllSoundOff:
        case Cc::ResetControllers:
        case Cc::AllNotesOff:
            message[0] = 0xB0;
            message[1] = bytes[1] & 0x7F;
            message[2] = bytes[2] & 0x7F;
            return true;
        default: return false;
        }
    case 0xC0:
    case 0xF0: return false;
    default:
        message[0] = s;
        // System messages after 0xF0 carry no data bytes to read.
        message[1] = s > 0xF0 ? 0 : bytes[1] & 0x7F;
        message[2] = s > 0xF0 ? 0 : bytes[2] & 0x7F;
        return true;
    }
}

int32_t PlexoPart::bendRangeCode(int32_t semitones) { return semitones <= 12 ? std::max(semitones, 0) : 15; }

float PlexoPart::engineBend(float bend, int32_t upSemitones, int32_t downSemitones)
{
    // The engine bends by its range code's semitones; between 12 and 24 it has no code of
    // its own, so the bend is scaled within code 15's 24 semitones.
    const int32_t range = std::clamp(bend > 0.0f ? upSemitones : downSemitones, 0, 24);
    return bendRangeCode(range) == 15 ? bend * static_cast<float>(range) / 24.0f : bend;
}

void PlexoPart::applyBendRanges(int32_t upSemitones, int32_t downSemitones)
{
    const int32_t up = bendRangeCode(std::min(upSemitones, 24));
    const int32_t down = bendRangeCode(std::min(downSemitones, 24));
    if (m_engine->bendUpRange != up)
        m_engine->setParameter(0, Global::BendUpRange, static_cast<float>(up) / 15.0f);
    if (m_engine->bendDownRange != down)
        m_engine->setParameter(0, Global::BendDownRange, static_cast<float>(down) / 15.0f);
}

bool PlexoPart::handleMidiEvent(const uint8_t* bytes, int32_t, bool)
{
    if (!bytes)
        return true;
    // A note sets up its percussion, click and tone set as it starts: a write that came
    // before it on the same sample must be in the engine by then.
    if (m_pendingWrites.load(std::memory_order_relaxed))
        applyPendingWrites();
    // The patch's pitch event carries its bend ranges (which registered parameter 0 sets
    // there): the engine bends by them.
    if (bytes[0] == Vesk::Z6::EventKind::Pitch)
        applyBendRanges(bytes[1], bytes[2]);
    if (bytes[0] == 0xF0) {
        handleTuningSysEx(bytes);
        return true;
    }
    if (bytes[0] == 0xB0) {
        const uint8_t controller = bytes[1] & 0x7F;
        const uint8_t value = bytes[2] & 0x7F;
        switch (controller) {
        case Cc::Expression: m_lastExpression = value; break;
        case Cc::DataEntry:
            if (m_rpnNumber == 0) {
                const int32_t range = value <= 12 ? value : (value == 24 ? 15 : 12);
                m_engine->setParameter(0, Global::BendUpRange, static_cast<float>(range) / 15.0f);
                m_engine->setParameter(0, Global::BendDownRange, static_cast<float>(range) / 15.0f);
            }
            return true;
        case Cc::RpnLsb: m_rpnNumber = (m_rpnNumber & 0x3F80) + value; return true;
        case Cc::RpnMsb: m_rpnNumber = (value << 7) + (m_rpnNumber & 0x7F); return true;
        default: break;
        }
    }
    uint8_t message[4];
    if (engineMessage(bytes, message))
        m_engine->handleEvent(message, false);
    return true;
}

void PlexoPart::handleTuningSysEx(const uint8_t* message)
{
    // F0 7F dd 08 08|09 ff gg hh, then 12 values of one or two bytes each. Every byte is
    // read only while no status byte (the terminator) has come before it.
    constexpr int32_t kMaxData = 7 + 24;
    uint8_t d[kMaxData + 1];
    int32_t n = 0;
    while (n < kMaxData && !(message[1 + n] & 0x80)) {
        d[1 + n] = message[1 + n];
        ++n;
    }
    if (n < 7 || d[1] != 0x7F || d[3] != 8 || (d[4] != 8 && d[4] != 9))
        return;
    const bool twoBytes = d[4] == 9;
    if (n < 7 + (twoBytes ? 24 : 12))
        return; // cut short: nothing is applied
    if (!(d[7] & 1))
        return; // not for channel 1
    for (int32_t i = 0; i < 12; ++i) {
        float cents;
        if (twoBytes) {
            const int32_t first = d[8 + 2 * i];
            const int32_t second = d[9 + 2 * i];
            cents = static_cast<float>((first - 64) * 128 + second) * 0.01220703125f;
        } else {
            cents = static_cast<float>(d[8 + i] - 64);
        }
        m_engine->setScaleTuning(i, cents);
        m_tuningCents[i] = cents;
    }
}

// ---------------------------------------------------------------------------------------
// Stream, transport and rendering

bool PlexoPart::prepare(veskPlugin::vqStreamInfo* info)
{
    vqDSP::prepare(info);
    veskPlugin::vqStreamInfo* stream = getStreamInfo();
    float rate = 44100.0f;
    int32_t maxBlock = 1536;
    if (stream) {
        if (stream->getSampleRate() >= 1.0f && std::isfinite(stream->getSampleRate()))
            rate = stream->getSampleRate();
        if (stream->getMaxBlockSize() > 0)
            maxBlock = stream->getMaxBlockSize();
    }
    m_maxBlock = maxBlock;
    m_bankStore->prepare(maxBlock);
    // The drawbar tables are the costly part of a load: made for the host's rate only.
    if (!stream || stream->rateSettled())
        m_bankStore->prepareRate(rate);
    else
        m_bankStore->expectRate();
    m_engine->prepare(rate, maxBlock);
    m_dcState[0] = m_dcState[1] = 0.0f;
    m_dcCoefficient = 250.0f / rate;
    setOutputFinishBlocker();
    m_streamReady = true;
    return true;
}

void PlexoPart::transportChanged(uint32_t flags, double)
{
    veskPlugin::vqStreamInfo* stream = getStreamInfo();
    if (!stream)
        return;
    // The phrase player times its steps in song position and reads bit 0 of the word as
    // "the host plays": only then does it carry its steps along a jump or a start elsewhere.
    // The transport notice has no such bit; the stream knows.
    const uint32_t playing = stream->isPlaying() ? 1u : 0u;
    m_engine->transportChanged(stream->getTempo(), stream->getQuarterNotesPerSample(), stream->getPosition(),
                               stream->getBarStart(), flags | playing);
}

// Within process: one call less for every block.
__attribute__((always_inline)) inline void PlexoPart::renderBlock(VQVorta& e, float** outputs, int32_t count,
                                                                  double position, int32_t offset, bool* sounded)
{
    int32_t remaining = count;
    int32_t start = offset;
    double p = position;
    // The engine's own player at rest, the usual case, answers without a call.
    IVortaPhrasePlayer* player = e.phrasePlayer;
    if (player && player == e.ownPhrasePlayer.get() && e.ownPhrasePlayer->restThrough(remaining, p))
        player = nullptr;
    if (player) {
        uint8_t event[4] = {};
        int32_t at = player->nextEvent(remaining, p, event);
        while (at >= 0 && at < remaining) {
            if (at > 0) {
                if (!e.render(outputs, at, p, start))
                    *sounded = true;
                start += at;
                remaining -= at;
                p += at * e.quarterNotesPerSample;
            }
            e.handleEvent(event, true);
            at = player->nextEvent(remaining, p, event);
        }
    }
    if (remaining > 0 && !e.render(outputs, remaining, p, start))
        *sounded = true;
}

void PlexoPart::process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset)
{
    (void)inputs;
    VQVorta& e = *m_engine; // the engine stays for the part's life
    e.takePreparedWork();
    applyPendingWrites();
    if (m_preparedReady.load(std::memory_order_acquire)) {
        applyProgram(m_prepared.record, m_prepared.length, &m_prepared.snapshots);
        m_prepared = PreparedProgram{};
        m_preparedReady.store(false, std::memory_order_release);
    }
    if (!outputs || !outputs[0] || !outputs[1] || count <= 0 || offset < 0)
        return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    // The engine clears the outputs before it first writes them, and blocks DC in its master
    // mix when that is the block's last write; what it leaves undone follows here.
    VQVorta::OutputFinish& finish = e.outputFinish;
    finish.left = left;
    finish.right = right;
    finish.outputs = outputs;
    finish.offset = offset;
    finish.frames = count;
    finish.clear = flags && (*flags & veskPlugin::ProcessFlag::ClearOutputs);
    finish.dcDone = false;

    veskPlugin::vqStreamInfo* stream = getStreamInfo();
    double position = stream ? stream->getPosition() : 0.0;
    bool sounded = false;
    // The engine renders at most the prepared block at a time; a host block within it, at once.
    if (m_streamReady && count <= m_maxBlock) {
        renderBlock(e, outputs, count, position, offset, &sounded);
    } else {
        for (int32_t done = m_streamReady ? 0 : count; done < count;) {
            const int32_t n = std::min(count - done, m_maxBlock);
            renderBlock(e, outputs, n, position, offset + done, &sounded);
            position += n * e.quarterNotesPerSample;
            done += n;
        }
    }
    if (sounded && flags)
        *flags &= ~veskPlugin::ProcessFlag::OutputSilent;

    // Outside a call no pass is the caller's.
    finish.left = nullptr;
    finish.frames = 0;
    // The master mix blocked DC and settled the state itself.
    if (finish.dcDone)
        return;
    // Zeros the engine did not write, through a blocker at rest, stay zeros.
    if (finish.clear) {
        std::fill(left, left + count, 0.0f);
        std::fill(right, right + count, 0.0f);
        if (m_dcState[0] == 0.0f && m_dcState[1] == 0.0f)
            return;
    }
    m_dcKernel(left, right, count, m_dcCoefficient, m_dcState);
    vorta::settleDcState(m_dcState);
}

void PlexoPart::idle()
{
    m_engine->processIdleWork();
    const int32_t request = m_programRequest.exchange(-1, std::memory_order_acq_rel);
    if (request >= 0 && !m_preparedReady.load(std::memory_order_acquire)) {
        const int32_t category = request >> 8;
        int32_t length = 0;
        uint8_t* record = category <= 127 ? m_bankStore->loadItem(BankKind::Patch, category, request & 0xFF, &length)
                                          : nullptr;
        if (record) {
            m_prepared.record = record;
            m_prepared.length = length;
            VQVorta::copyPatchSnapshots(record, length, m_prepared.snapshots);
            VQVorta::readPatchTexts(record, length, m_texts);
            m_preparedReady.store(true, std::memory_order_release);
        }
    }
    m_bankStore->updateMemory();
    vqDSP::idle();
}

// ---------------------------------------------------------------------------------------
// The organ DSP's hold on the engine

bool PlexoPart::loadBankContainer() { return m_bankStore->loadEmbeddedContainer(); }
bool PlexoPart::bankListingEnabled() { return m_bankStore->diagnostics(); }

void PlexoPart::writeBankListing(std::FILE* file)
{
    if (file)
        m_bankStore->writeListing(file);
}

void PlexoPart::setEngineParameter(int32_t part, int32_t id, float value) { m_engine->setParameter(part, id, value); }

void PlexoPart::setActiveParts(int32_t count)
{
    m_engine->partCount = std::clamp(count, 0, kAllPartCount);
    m_engine->hasParts = m_engine->partCount > 0 ? 1 : 0;
}
