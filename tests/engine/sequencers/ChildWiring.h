#pragma once
// A sequencer wired to one child that hears its MIDI output, as a patch wires a part and its
// children. The records live in the wiring, which must outlive the playing.

#include "engine/core/patch/PartRecord.h"
#include "framework/vqDSP.h"

namespace seqtest {

struct ChildWiring {
    ChildWiring(vqDSP* module, vqDSP* listener)
    {
        own.module = module;
        child.module = listener;
        child.receivesMidi = 1;
        entries[0].record = &own;
        entries[0].childCount = 1;
        entries[1].record = &child;
        module->setData(Vesk::Z6::PartTag::ChildList, &entries[0], sizeof(Vesk::Z6::PartEntry));
    }
    Vesk::Z6::PartRecord own, child;
    Vesk::Z6::PartEntry entries[3];
};

} // namespace seqtest
