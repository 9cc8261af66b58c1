#pragma once
// The four-character ids the pattern sequencers share: the messages they send their owner
// and the data ids their owner and the editor set or ask for. One list, so that every
// sequencer answers to the same ids.

#include "engine/core/patch/PartRecord.h"
#include "framework/FourCC.h"

#include <cstdint>

namespace Vesk::Z6::SequencerTags {

// Transport.
constexpr int32_t kTagPlay = vesk::fourCC("play");
constexpr int32_t kTagStop = vesk::fourCC("stop");
constexpr int32_t kTagStopClear = PartTag::StopAndClear; // the patch's stop that also clears what is held
constexpr int32_t kTagStart = vesk::fourCC("strt");
constexpr int32_t kTagPrepare = vesk::fourCC("prer");
constexpr int32_t kTagRecord = vesk::fourCC("reco");
constexpr int32_t kTagTransport = vesk::fourCC("tran");
constexpr int32_t kTagUntrigger = vesk::fourCC("untr");

// Playback state as the editor reads it.
constexpr int32_t kTagPattern = vesk::fourCC("patt");
constexpr int32_t kTagEvent = vesk::fourCC("crev");
constexpr int32_t kTagBeat = vesk::fourCC("beat");
constexpr int32_t kTagCurrentPosition = vesk::fourCC("curp");
constexpr int32_t kTagLoopFrames = vesk::fourCC("lpfr");
constexpr int32_t kTagInfo = vesk::fourCC("CADi");
constexpr int32_t kTagSounding = vesk::fourCC("CADs");
constexpr int32_t kTagGrooveDisplay = vesk::fourCC("grve");

// Editing.
constexpr int32_t kTagEdit = vesk::fourCC("edit");
constexpr int32_t kTagView = vesk::fourCC("vwpt");
constexpr int32_t kTagRandom = vesk::fourCC("rand");
constexpr int32_t kTagImport = vesk::fourCC("imai");
constexpr int32_t kTagNewGroove = vesk::fourCC("nwgr");

// The owner's settings.
constexpr int32_t kTagKeyRange = vesk::fourCC("keyr");
constexpr int32_t kTagScale = vesk::fourCC("scal");
constexpr int32_t kTagPartList = PartTag::ChildList; // the part's own entry in the patch

} // namespace Vesk::Z6::SequencerTags
