#pragma once
// Work an instance does once the host side around it is set up (after the processor's and
// the controller's initialise), such as loading its default preset.

namespace veskPlugin {

class IPostInitInterface {
public:
    virtual ~IPostInitInterface() = default;
    virtual bool postInitialize() = 0;
};

} // namespace veskPlugin
