#include "organ/chain/fx/FX.h"

#include "organ/chain/fx/FX_Delay.h"
#include "organ/chain/fx/FX_Resonators.h"
#include "organ/chain/fx/FX_Reverb.h"
#include "organ/chain/fx/FX_Rotary.h"
#include "organ/chain/fx/FX_Rooms.h"
#include "organ/chain/fx/FX_ScannerVib.h"
#include "organ/chain/fx/FX_Stereo.h"
#include "organ/chain/fx/FX_TapeDel.h"
#include "organ/chain/fx/FX_Chorus.h"
#include "organ/chain/fx/FX_PhaserFlanger.h"
#include "organ/chain/fx/FX_Pitch.h"
#include "organ/chain/fx/FX_AmpSim.h"
#include "organ/chain/fx/FX_Distortion.h"
#include "organ/chain/fx/FX_Dynamics.h"
#include "organ/chain/fx/FX_EQ.h"
#include "organ/chain/fx/FX_Filter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace organ {

namespace {

const char* const kKindNames[10] = {"", "Mix", "Sync", "Rate", "Depth", "Delay", "Gain", "Feedback", "Phase", "HF Damp"};

// ln 400: a Rate slot spans 1/20 .. 20 around 1 at its middle.
constexpr double kRateLogSpan = 5.9914646;

bool validSlot(int32_t index) { return index >= 0 && index < FX::kParameterCount; }

} // namespace

FX::FX() = default;
FX::~FX() = default;

void FX::init(float) {}
void FX::restart() { tailCountdown = 0; }
void FX::setControlLink(float*) {}
void FX::setTempo(float, float) {}
void FX::process(float*, int32_t, double, bool*) {}

void FX::setParameter(int32_t index, float value)
{
    if (validSlot(index))
        paramValue[index] = value;
}

float FX::getParameter(int32_t index) { return validSlot(index) ? paramValue[index] : 0.0f; }

const char* FX::kindName(int32_t kind) { return kind >= 1 && kind <= 9 ? kKindNames[kind] : ""; }

void FX::formatKindValue(int32_t kind, float value, char* text)
{
    const double v = value;
    switch (kind) {
    case FXKindSync:
        std::snprintf(text, kTextCapacity, "%s", v > 0.5 ? "ON" : "OFF");
        break;
    case FXKindRate:
        if (v > 0.5)
            std::snprintf(text, kTextCapacity, "%.2f Hz", std::exp((v - 0.5) * kRateLogSpan));
        else
            std::snprintf(text, kTextCapacity, "%.2f s", std::exp((0.5 - v) * kRateLogSpan));
        break;
    case FXKindDelay:
        std::snprintf(text, kTextCapacity, "%.1f ms", 40.0 * v * v);
        break;
    case FXKindGain:
        std::snprintf(text, kTextCapacity, "%.1f dB", 36.0 * v - 18.0);
        break;
    case FXKindPhase:
        // The degree sign is the single Windows-1252 byte; readers convert from Latin-1.
        std::snprintf(text, kTextCapacity, "%.0f\xB0", 360.0 * v);
        break;
    case FXKindHFDamp:
        std::snprintf(text, kTextCapacity, "%.0f %%", 100.0 * (1.0 - v));
        break;
    default:
        std::snprintf(text, kTextCapacity, "%.0f %%", 100.0 * v);
        break;
    }
}

void FX::getParameterName(int32_t index, char* text)
{
    if (!text)
        return;
    text[0] = '\0';
    if (validSlot(index))
        std::snprintf(text, kTextCapacity, "%s", kindName(paramKind[index]));
}

void FX::getParameterDisplay(int32_t index, char* text)
{
    if (!text)
        return;
    text[0] = '\0';
    if (validSlot(index))
        formatKindValue(paramKind[index], paramValue[index], text);
}

bool FX::tailHasRunOut(bool* silent, int32_t frames, int32_t extraTail)
{
    if (!silent || !*silent) {
        tailCountdown = tailLength + extraTail;
        return false;
    }
    if (tailCountdown < 0)
        return true;
    tailCountdown -= frames;
    *silent = false;
    return false;
}

FX* createFx(int32_t type)
{
    // Members join this table as their classes arrive; every other number makes nothing.
    switch (type) {
    case FX_ScannerVib::kType:
        return new FX_ScannerVib;
    case FX_Delay::kType:
        return new FX_Delay;
    case FX_StereoDel::kType:
        return new FX_StereoDel;
    case FX_LongDel::kType:
        return new FX_LongDel;
    case FX_TapeDel::kType:
        return new FX_TapeDel;
    case FX_DuckDelay::kType:
        return new FX_DuckDelay;
    case FX_GrainDel::kType:
        return new FX_GrainDel;
    case FX_DiffuserDel::kType:
        return new FX_DiffuserDel;
    case FX_Reverb::kType:
        return new FX_Reverb;
    case FX_HallRev::kType:
        return new FX_HallRev;
    case FX_PlateRev::kType:
        return new FX_PlateRev;
    case FX_ReverseVerb::kType:
        return new FX_ReverseVerb;
    case FX_NuVerb::kType:
        return new FX_NuVerb;
    case FX_Tullverb::kType:
        return new FX_Tullverb;
    case FX_NonLinRev::kType:
        return new FX_NonLinRev;
    case FX_EarlyRef::kType:
        return new FX_EarlyRef;
    case FX_Overheads::kType:
        return new FX_Overheads;
    case FX_PanTrem::kType:
        return new FX_PanTrem;
    case FX_Stereo::kType:
        return new FX_Stereo;
    case FX_StereoEnh::kType:
        return new FX_StereoEnh;
    case FX_Mod_L_R::kType:
        return new FX_Mod_L_R;
    case FX_Resonators::kType:
        return new FX_Resonators;
    case FX_Rotary::kType:
        return new FX_Rotary;
    case FX_Rotary2::kType:
        return new FX_Rotary2;
    case FX_Flanger::kType:
        return new FX_Flanger;
    case FX_StepFlange::kType:
        return new FX_StepFlange;
    case FX_Phaser::kType:
        return new FX_Phaser;
    case FX_DeepPhaser::kType:
        return new FX_DeepPhaser;
    case FX_BiPhaser::kType:
        return new FX_BiPhaser;
    case FX_ChoRev::kType:
        return new FX_ChoRev;
    case FX_Chorus::kType:
        return new FX_Chorus;
    case FX_QuadChorus::kType:
        return new FX_QuadChorus;
    case FX_SpaceChorus::kType:
        return new FX_SpaceChorus;
    case FX_Ensemble::kType:
        return new FX_Ensemble;
    case FX_Pitch::kType:
        return new FX_Pitch;
    case FX_Detune::kType:
        return new FX_Detune;
    case FX_Filter::kType:
        return new FX_Filter;
    case FX_Wah::kType:
        return new FX_Wah;
    case FX_TalkBox::kType:
        return new FX_TalkBox;
    case FX_ShelfEQ::kType:
        return new FX_ShelfEQ;
    case FX_ParaEQ::kType:
        return new FX_ParaEQ;
    case FX_HiLoFilter::kType:
        return new FX_HiLoFilter;
    case FX_Enhancer::kType:
        return new FX_Enhancer;
    case FX_Limiter::kType:
        return new FX_Limiter;
    case FX_Compressor::kType:
        return new FX_Compressor;
    case FX_MultiBand::kType:
        return new FX_MultiBand;
    case FX_Punch::kType:
        return new FX_Punch;
    case FX_Maximizer::kType:
        return new FX_Maximizer;
    case FX_Gate::kType:
        return new FX_Gate;
    case FX_Distort::kType:
        return new FX_Distort;
    case FX_Overdrive::kType:
        return new FX_Overdrive;
    case FX_Degrade::kType:
        return new FX_Degrade;
    case FX_AmpSim::kType:
        return new FX_AmpSim;
    case FX_TubeDrive::kType:
        return new FX_TubeDrive;
    case FX_Waveshaper::kType:
        return new FX_Waveshaper;
    default:
        return nullptr;
    }
}

} // namespace organ
