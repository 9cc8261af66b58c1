#pragma once
// The host's program list and program changes as the instance offers them:
// InterfaceId::ProgramList and InterfaceId::ProgramChange, both answered by the preset
// controller. Programs are the presets its browser lists, numbered in list order.

#include <cstdint>

namespace veskPlugin {

class IProgramChangeInterface {
public:
    virtual ~IProgramChangeInterface() = default;
    // Selects program index; see the implementation for the threads it may come from.
    virtual bool changeProgram(int32_t index) = 0;
    virtual int32_t currentProgram() = 0;
};

class IProgramListInterface {
public:
    virtual ~IProgramListInterface() = default;
    virtual int32_t programCount() = 0;
    // Copies the name (or the path below the preset roots) of a program as UTF-8 into text.
    // length: in, the capacity of text in bytes (at least 1); out, the length copied when
    // the whole text fitted, else unchanged (the text is cut before the first character that
    // does not fit whole, and zero-terminated). An empty text (also for an index outside the
    // list) answers false with length 0 and leaves the buffer alone.
    virtual bool programName(int32_t index, char* text, uint32_t* length) = 0;
    virtual bool programPath(int32_t index, char* text, uint32_t* length) = 0;
};

} // namespace veskPlugin
