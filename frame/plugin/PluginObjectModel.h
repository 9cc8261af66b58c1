#pragma once
// The two format-independent objects the host layer creates by class name: the process's
// information object and one plug-in instance per processor. Everything else is reached
// through interface ids on them.

#include "framework/InterfaceComponent.h"

#include <cstdint>

namespace veskPlugin {

// The process's information object; answers InterfaceId::PluginInfo itself.
class CInitObject : public vesk::CMappedInterfaceCompound {
public:
    using vesk::CMappedInterfaceCompound::CMappedInterfaceCompound;
};

// The host-side component that the VST 3 processor hands to the instance's creator.
class CExternalInterfaceAdapter : public vesk::CInterfaceComponent {
public:
    using vesk::CInterfaceComponent::CInterfaceComponent;
};

// The plug-in instance's contract: the compound plus these operations, in this order.
// What an instance would make of a chunk, judged before anything is applied.
enum class ChunkCheck {
    Accepted,     // it would be applied
    Damaged,      // it would be refused: cut short or malformed
    Incompatible, // it comes from a newer version: refused, with an alert when applied
};

class CPlugin : public vesk::CMappedInterfaceCompound {
public:
    using vesk::CMappedInterfaceCompound::CMappedInterfaceCompound;

    // Deletes the instance; the processor calls it at terminate.
    virtual void release() = 0;
    // Periodic UI-thread work, before guiIdle on every tick.
    virtual void timerTick() = 0;
    // Editor idle work, right after timerTick.
    virtual void guiIdle() = 0;
    // Applies a state chunk; false when the id is not accepted.
    virtual bool setChunk(uint32_t chunkId, const void* data, int32_t length) = 0;
    // Produces a state chunk and its length; null when none. The caller owns the array
    // and frees it with delete[].
    virtual char* getChunk(uint32_t chunkId, int32_t* length) = 0;
    // True after the last wrapped chunk was refused as coming from a newer version.
    virtual bool incompatibleState() = 0;
    // Reads a chunk as setChunk would, applying nothing; a state is applied only when every
    // one of its chunks is accepted.
    virtual ChunkCheck checkChunk(uint32_t, const void*, int32_t) { return ChunkCheck::Accepted; }
};

} // namespace veskPlugin
