#pragma once
// The product's identity as the host layer reads it from the information object
// (InterfaceId::PluginInfo).

#include <cstdint>

namespace veskPlugin {

class IHXPIPluginInfoInterface {
public:
    virtual ~IHXPIPluginInfoInterface() = default;
    // Names texts hold several names of decreasing length, one per line; hosts pick the
    // one that fits.
    virtual const char* getVendorNames() = 0;
    virtual int32_t getVendorID() = 0;
    virtual const char* getProductNames() = 0;
    virtual int32_t getProductID() = 0;
    virtual int32_t getProductVersion() = 0;
    virtual int32_t getProductCategory() = 0;
    virtual int32_t getInputStemFormat() = 0;
    virtual int32_t getOutputStemFormat() = 0;
    virtual int32_t getSidechainStemFormat() = 0;
    // Names of the auxiliary outputs, separated by '\'.
    virtual const char* getAuxOutputNames() = 0;
    virtual int32_t getNumMidiChannels() = 0;
    virtual const char* getExtraText() = 0;
    virtual intptr_t reserved13() = 0;
    virtual int32_t getFeatures() = 0;
};

} // namespace veskPlugin
