#pragma once
// What the organ DSP needs of its organ part beyond the part's parameters: the bank store
// that reads the embedded bank container, and the older multitimbral engine behind the part.
// The organ part implements it; the DSP finds it on the part's module by a cross-cast.

#include <cstdint>
#include <cstdio>

namespace organ {

class IOrganPartEngine {
public:
    virtual ~IOrganPartEngine() = default;
    // Opens the embedded bank container and has the bank store read it. False when the
    // container could not be opened or read; the part then plays without its tables.
    virtual bool loadBankContainer() = 0;
    // Whether the bank store's listing switch is on, and its listing of loaded banks and
    // items, written to an open file (which it closes).
    virtual bool bankListingEnabled() = 0;
    virtual void writeBankListing(std::FILE* file) = 0;
    // An engine value: part 0 the globals, parts 1 and above that part's element; the value
    // is clamped to 0..1.
    virtual void setEngineParameter(int32_t part, int32_t id, float value) = 0;
    // The number of active engine parts (and with it whether the engine has parts).
    virtual void setActiveParts(int32_t count) = 0;
};

} // namespace organ
