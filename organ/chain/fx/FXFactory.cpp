/*
 * Maps a type number to a newly allocated effect, handed back through the base pointer. The
 * including code then needs only FX, whose virtual destructor lets the owner delete the object
 * without knowing its class.
 */
#include "organ/chain/fx/FXFactory.h"

#include "organ/chain/fx/FX_AmpSim.h"
#include "organ/chain/fx/FX_Chorus.h"
#include "organ/chain/fx/FX_Delay.h"
#include "organ/chain/fx/FX_Distortion.h"
#include "organ/chain/fx/FX_Dynamics.h"
#include "organ/chain/fx/FX_EQ.h"
#include "organ/chain/fx/FX_Filter.h"
#include "organ/chain/fx/FX_PhaserFlanger.h"
#include "organ/chain/fx/FX_Pitch.h"
#include "organ/chain/fx/FX_Resonators.h"
#include "organ/chain/fx/FX_Reverb.h"
#include "organ/chain/fx/FX_Rooms.h"
#include "organ/chain/fx/FX_Rotary.h"
#include "organ/chain/fx/FX_ScannerVib.h"
#include "organ/chain/fx/FX_Stereo.h"
#include "organ/chain/fx/FX_TapeDel.h"

namespace organ {

// Allocates, so it belongs off the audio thread like init. The caller must run init with the real
// rate before the effect can be relied on to process.
FX* createFx(int32_t type)
{
    // Members join this table as their classes arrive; every other number makes nothing.
    switch (type) {
    // Each label is the class's own kType, so the number is defined in one place, and two members
    // claiming the same number stop the build with a duplicate case. A new member needs its header
    // included above and a line here; its class must derive publicly from FX and override
    // everything abstract, or the return does not compile.
    case FX_ScannerVib::kType: return new FX_ScannerVib;
    case FX_Delay::kType: return new FX_Delay;
    case FX_StereoDel::kType: return new FX_StereoDel;
    case FX_LongDel::kType: return new FX_LongDel;
    case FX_TapeDel::kType: return new FX_TapeDel;
    case FX_DuckDelay::kType: return new FX_DuckDelay;
    case FX_GrainDel::kType: return new FX_GrainDel;
    case FX_DiffuserDel::kType: return new FX_DiffuserDel;
    case FX_Reverb::kType: return new FX_Reverb;
    case FX_HallRev::kType: return new FX_HallRev;
    case FX_PlateRev::kType: return new FX_PlateRev;
    case FX_ReverseVerb::kType: return new FX_ReverseVerb;
    case FX_NuVerb::kType: return new FX_NuVerb;
    case FX_Tullverb::kType: return new FX_Tullverb;
    case FX_NonLinRev::kType: return new FX_NonLinRev;
    case FX_EarlyRef::kType: return new FX_EarlyRef;
    case FX_Overheads::kType: return new FX_Overheads;
    case FX_PanTrem::kType: return new FX_PanTrem;
    case FX_Stereo::kType: return new FX_Stereo;
    case FX_StereoEnh::kType: return new FX_StereoEnh;
    case FX_Mod_L_R::kType: return new FX_Mod_L_R;
    case FX_Resonators::kType: return new FX_Resonators;
    case FX_Rotary::kType: return new FX_Rotary;
    case FX_Rotary2::kType: return new FX_Rotary2;
    case FX_Flanger::kType: return new FX_Flanger;
    case FX_StepFlange::kType: return new FX_StepFlange;
    case FX_Phaser::kType: return new FX_Phaser;
    case FX_DeepPhaser::kType: return new FX_DeepPhaser;
    case FX_BiPhaser::kType: return new FX_BiPhaser;
    case FX_ChoRev::kType: return new FX_ChoRev;
    case FX_Chorus::kType: return new FX_Chorus;
    case FX_QuadChorus::kType: return new FX_QuadChorus;
    case FX_SpaceChorus::kType: return new FX_SpaceChorus;
    case FX_Ensemble::kType: return new FX_Ensemble;
    case FX_Pitch::kType: return new FX_Pitch;
    case FX_Detune::kType: return new FX_Detune;
    case FX_Filter::kType: return new FX_Filter;
    case FX_Wah::kType: return new FX_Wah;
    case FX_TalkBox::kType: return new FX_TalkBox;
    case FX_ShelfEQ::kType: return new FX_ShelfEQ;
    case FX_ParaEQ::kType: return new FX_ParaEQ;
    case FX_HiLoFilter::kType: return new FX_HiLoFilter;
    case FX_Enhancer::kType: return new FX_Enhancer;
    case FX_Limiter::kType: return new FX_Limiter;
    case FX_Compressor::kType: return new FX_Compressor;
    case FX_MultiBand::kType: return new FX_MultiBand;
    case FX_Punch::kType: return new FX_Punch;
    case FX_Maximizer::kType: return new FX_Maximizer;
    case FX_Gate::kType: return new FX_Gate;
    case FX_Distort::kType: return new FX_Distort;
    case FX_Overdrive::kType: return new FX_Overdrive;
    case FX_Degrade::kType: return new FX_Degrade;
    // Type 103 lands here. The constructor has already applied the slots, but the delay lines are
    // empty, so process returns at once and the input passes unchanged until init sizes them.
    case FX_AmpSim::kType: return new FX_AmpSim;
    case FX_TubeDrive::kType: return new FX_TubeDrive;
    case FX_Waveshaper::kType: return new FX_Waveshaper;
    // An unknown number, zero and negatives without a class included, is an ordinary result rather
    // than an error, so callers must test for null before using the pointer.
    default: return nullptr;
    }
}

} // namespace organ
