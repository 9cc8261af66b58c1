#pragma once
// A VST 3 module loaded the way Linux hosts load one: dlopen, ModuleEntry, GetPluginFactory;
// and on close: release the factory, ModuleExit, dlclose.

#include "platform/vst3/factory.h"

#include <string>

namespace zunahost {

// The shared object inside a bundle: <dir>/Name.vst3 -> <dir>/Name.vst3/Contents/x86_64-linux/Name.so.
// A path that does not end in ".vst3" is taken as the shared object itself.
std::string moduleBinaryPath(const std::string& bundleOrBinary);

class Vst3Module {
public:
    Vst3Module() = default;
    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;
    ~Vst3Module() { close(); }

    // False with error() set when any step fails; what was opened is closed again.
    bool open(const std::string& bundleOrBinary);
    void close();

    Steinberg::IPluginFactory* factory() const { return m_factory; }
    const std::string& binaryPath() const { return m_binary; }
    const std::string& error() const { return m_error; }

private:
    bool fail(std::string message);

    void* m_handle = nullptr;
    bool m_entered = false;
    Steinberg::IPluginFactory* m_factory = nullptr;
    std::string m_binary;
    std::string m_error;
};

} // namespace zunahost
