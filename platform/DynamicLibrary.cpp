/*
 * Opens shared libraries with dlopen and sorts failures into kinds by searching the loader's
 * message, since dlerror gives text and no code. A library object owns its handle and closes it on
 * destruction, so a symbol taken from it must not be used after that. The version is read
 * separately, from the file name alone, without loading anything.
 */
#include "platform/DynamicLibrary.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

namespace platform {

DynamicLibrary::~DynamicLibrary()
{
    if (m_handle)
        dlclose(m_handle);
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& path, Error& error, std::string& message)
{
    error = Error::None;
    message.clear();
    // Clears an error left by an earlier call, so the text read below belongs to this dlopen.
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        message = text ? text : "";
        if (message.find("No such file") != std::string::npos || message.find("not found") != std::string::npos)
            error = Error::NotFound;
        else if (message.find("Cannot allocate memory") != std::string::npos
                 || message.find("out of memory") != std::string::npos)
            error = Error::OutOfMemory;
        else
            error = Error::Failed;
        return nullptr;
    }
    std::unique_ptr<DynamicLibrary> library(new DynamicLibrary(handle));
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && map->l_name[0]) {
        char resolved[PATH_MAX];
        library->m_filePath = realpath(map->l_name, resolved) ? resolved : map->l_name;
    }
    return library;
}

void* DynamicLibrary::symbol(const char* name) const { return m_handle && name ? dlsym(m_handle, name) : nullptr; }

FileVersion sharedLibraryVersion(const std::string& path)
{
    FileVersion v;
    char resolved[PATH_MAX];
    const std::string file = realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    const size_t slash = file.rfind('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const size_t so = name.rfind(".so.");
    if (so == std::string::npos)
        return v;
    int32_t parts[3] = {};
    const char* p = name.c_str() + so + 4;
    // For "libx.so.2.1.7" the parts become 2, 1 and 7; for "libx.so.2" the last two stay 0. A part
    // that is not a number from 0 to 65535 makes the whole version 0.0.0, and a fourth part is
    // ignored.
    for (int i = 0; i < 3 && *p; ++i) {
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        if (end == p || value < 0 || value > 65535)
            return FileVersion{};
        parts[i] = static_cast<int32_t>(value);
        p = *end == '.' ? end + 1 : end;
        if (*end != '.' && *end != 0)
            return FileVersion{};
    }
    v.major = parts[0];
    v.minor = parts[1];
    v.build = parts[2];
    return v;
}

} // namespace platform
