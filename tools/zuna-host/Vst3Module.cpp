/*
 * Turns a bundle or library path into a loaded module with its plug-in factory, and takes both
 * down again. Opening derives the binary's path, loads it, looks up its entry points, enters it
 * and asks for the factory; a step that fails records its text and closes. The handle, the entered
 * flag and the factory pointer record how far opening got, so closing undoes just that much.
 */
#include "tools/zuna-host/Vst3Module.h"

#include <dlfcn.h>

namespace zunahost {

namespace {

using GetFactoryProc = Steinberg::IPluginFactory* (*)();
using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

template <class Proc>
Proc symbol(void* handle, const char* name)
{
    return reinterpret_cast<Proc>(dlsym(handle, name));
}

} // namespace

std::string moduleBinaryPath(const std::string& bundleOrBinary)
{
    std::string bundle = bundleOrBinary;
    while (bundle.size() > 1 && bundle.back() == '/')
        bundle.pop_back();
    if (!endsWith(bundle, ".vst3"))
        return bundleOrBinary;
    const std::size_t slash = bundle.find_last_of('/');
    const std::string file = bundle.substr(slash == std::string::npos ? 0 : slash + 1);
    // Drops the five characters of ".vst3": "/p/Name.vst3/" loses its slash, file is "Name.vst3",
    // name is "Name", and the result ends in "/Contents/x86_64-linux/Name.so".
    const std::string name = file.substr(0, file.size() - 5);
    return bundle + "/Contents/x86_64-linux/" + name + ".so";
}

bool Vst3Module::fail(std::string message)
{
    m_error = std::move(message);
    close();
    return false;
}

bool Vst3Module::open(const std::string& bundleOrBinary)
{
    close();
    m_error.clear();
    m_binary = moduleBinaryPath(bundleOrBinary);
    m_handle = dlopen(m_binary.c_str(), RTLD_LOCAL | RTLD_LAZY);
    if (!m_handle) {
        const char* why = dlerror();
        return fail(std::string("cannot load ") + m_binary + ": " + (why ? why : "unknown error"));
    }
    auto entry = symbol<ModuleEntryProc>(m_handle, "ModuleEntry");
    auto exit = symbol<ModuleExitProc>(m_handle, "ModuleExit");
    auto getFactory = symbol<GetFactoryProc>(m_handle, "GetPluginFactory");
    if (!entry || !exit)
        return fail("not a VST 3 module: ModuleEntry or ModuleExit is missing");
    if (!getFactory)
        return fail("not a VST 3 module: GetPluginFactory is missing");
    if (!entry(m_handle))
        return fail("ModuleEntry failed");
    // Set only after ModuleEntry succeeded, so that close() skips ModuleExit for a module that was
    // never entered.
    m_entered = true;
    m_factory = getFactory();
    if (!m_factory)
        return fail("GetPluginFactory answered no factory");
    return true;
}

void Vst3Module::close()
{
    // The factory's code lives in the library, so it goes before dlclose. Nulling the pointers
    // makes a second close() harmless.
    if (m_factory) {
        m_factory->release();
        m_factory = nullptr;
    }
    if (m_handle) {
        if (m_entered) {
            if (auto exit = symbol<ModuleExitProc>(m_handle, "ModuleExit"))
                exit();
        }
        dlclose(m_handle);
        m_handle = nullptr;
    }
    m_entered = false;
}

} // namespace zunahost
