#pragma once
// The three interfaces of every audio and MIDI module, slot by slot, and the static record
// that describes one module parameter.

#include <cstdint>

class vqParameterType;

namespace veskPlugin {
class IStreamInfoInterface;
}

// The static record of one parameter. A module's table is a constant array of these,
// indexed by parameter index.
struct vqParameterInfo {
    // Kind bits.
    enum : int32_t {
        NotAutomatable = 1, // the host may not automate it, and MIDI learn does not offer it
        Setting = 2,        // mode selectors and internal settings; no behaviour of its own
    };

    int32_t index;               // equals the record's position in the table
    const char* name;            // identifier in paths, state text and assignments; null: unnamed slot
    int32_t tag;                 // 'text', 'butn', or a small number the module interprets; mostly 0
    float defaultValue;          // normalised 0..1
    const char* displayName;     // shown to the user and the host
    const vqParameterType* type; // formats, parses and steps the value; null for typeless slots
    const char* help;            // often null
    int32_t kind;                // NotAutomatable | Setting
    const char* shortName;       // for narrow host displays; null: the display name is used
};

namespace veskPlugin {

class IDSPInterface;

// What a module's parent receives: data blocks and child notifications.
class IDSPParentInterface {
public:
    virtual ~IDSPParentInterface() = default;
    // Data blocks by four-character id. A module lists its ids through getDataID(0, 1, ...)
    // up to the first 0; unknown ids answer false / null with length 0.
    virtual bool setData(int32_t id, const void* data, int32_t length) = 0;
    virtual const void* getData(int32_t id, int32_t* length) = 0;
    virtual int32_t getDataID(int32_t position) = 0;
    virtual void childParameterChanged(IDSPInterface* child, int32_t index, float value) = 0;
    virtual void childNotice(IDSPInterface* child, int32_t code) = 0;
};

// Bits of the transport flags of transportChanged.
namespace TransportFlag {
enum : uint32_t {
    Stopped = 0x02,
    Started = 0x04,
    PositionJumped = 0x08, // offset: the jump in quarter notes
    TempoChanged = 0x20,
    BarLengthChanged = 0x40,
};
}

// Bits of the process-flags word that the caller and each module update through a pointer.
namespace ProcessFlag {
enum : uint32_t {
    InputSilent = 0x1,
    OutputSilent = 0x2,
    ClearOutputs = 0x4,
    LayoutMask = 0xF00000,
};
}

// A module as the host side sees it: processing and normalised float parameters.
class IDSPInterface : public virtual IDSPParentInterface {
public:
    // Announces the end of the module to its observers, then deletes it.
    virtual void release() = 0;
    virtual bool setStreamInfo(IStreamInfoInterface* info) = 0;
    virtual void transportChanged(uint32_t flags, double offset) = 0;
    virtual void process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset) = 0;
    virtual int32_t reserved10() = 0;
    virtual int32_t reserved11() = 0;
    // All parameters when all is true, else the public ones (those shown to host and editor).
    virtual int32_t getParameterCount(bool all) = 0;
    virtual void setParameter(int32_t index, float value) = 0;
    virtual float getParameter(int32_t index) = 0;
    virtual const vqParameterInfo* getParameterInfo(int32_t index) = 0;
    // An offset to show beside the value; valid is set non-zero when there is one.
    virtual float getParameterOffset(int32_t index, int32_t* valid) = 0;
    virtual bool isParameterAutomatable(int32_t index) = 0;
    // The own host index under which this DSP presents a child's parameter, else -1.
    virtual int32_t indexOfChildParameter(IDSPInterface* child, int32_t index) = 0;
};

// A module's MIDI input, idle and output.
class IMIDIInterface {
public:
    virtual ~IMIDIInterface() = default;
    // bytes: a status byte and its data, or a complete system-exclusive message. fromHost is
    // true for messages from the host's event input.
    virtual bool midiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) = 0;
    virtual bool handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost) = 0;
    virtual void idle() = 0;
    // Output messages after a block, asked for positions 0, 1, ... until null or length 0.
    virtual const uint8_t* getMidiOutput(int32_t position, int32_t blockLength, int32_t* length, int32_t* offset) = 0;
};

} // namespace veskPlugin
