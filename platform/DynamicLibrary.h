#pragma once
// Loading a shared library at run time by file name and binding its entry points (dlopen
// and dlsym), with the library's file version. The engine loads one outside library this
// way: the REX decoder.
//
// A library's version comes from its file name, as Linux installs versioned libraries:
// "name.so.MAJOR.MINOR.BUILD" (the name asked for is usually a link to such a file). A file
// without such a suffix has version 0.0.0.

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

struct FileVersion {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t build = 0;
};

class DynamicLibrary {
public:
    enum class Error { None, NotFound, OutOfMemory, Failed };

    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads path: with a '/' the file itself, otherwise the name through the system's
    // library search (which never looks in the current folder). Null with error set when
    // it cannot be loaded; message then holds the loader's text.
    static std::unique_ptr<DynamicLibrary> open(const std::string& path, Error& error, std::string& message);

    // The entry point of that name, or null.
    void* symbol(const char* name) const;
    // The file the library was loaded from, links resolved; empty when unknown.
    const std::string& filePath() const { return m_filePath; }

private:
    explicit DynamicLibrary(void* handle) : m_handle(handle) {}

    void* m_handle;
    std::string m_filePath;
};

// The version in the file name of path (links resolved).
FileVersion sharedLibraryVersion(const std::string& path);

} // namespace platform
