#pragma once
// The process's information object: reads the identity part of the description document,
// scopes the product's settings and sets up the product's logger registry. At most one
// exists at a time; the host layer creates it by name and finds its identity under
// InterfaceId::PluginInfo.

#include "frame/info/PluginInfoInterface.h"
#include "frame/plugin/PluginObjectModel.h"

#include <QString>

class CBrightfoldInitObject : public veskPlugin::CInitObject,
                              public veskPlugin::IHXPIPluginInfoInterface {
public:
    // Reads the edition's embedded document.
    CBrightfoldInitObject();
    // Reads the document at documentPath instead (a resource or a file).
    explicit CBrightfoldInitObject(const QString& documentPath);
    // Deletes the process-wide logger registry.
    ~CBrightfoldInitObject() override;

    const char* getVendorNames() override { return m_vendorNames; }
    int32_t getVendorID() override { return m_vendorId; }
    const char* getProductNames() override { return m_productNames; }
    int32_t getProductID() override { return m_productId; }
    int32_t getProductVersion() override { return m_productVersion; }
    int32_t getProductCategory() override { return m_productCategory; }
    int32_t getInputStemFormat() override { return m_inputStemFormat; }
    int32_t getOutputStemFormat() override { return m_outputStemFormat; }
    int32_t getSidechainStemFormat() override { return m_sidechainStemFormat; }
    const char* getAuxOutputNames() override { return m_auxOutputNames; }
    int32_t getNumMidiChannels() override { return m_numMidiChannels; }
    const char* getExtraText() override { return m_extraText; }
    intptr_t reserved13() override { return 0; }
    int32_t getFeatures() override { return m_features; }

    // The name of the product's settings store read from the document; empty when the
    // document gave none.
    const QString& settingsProductName() const { return m_settingsProductName; }

protected:
    // Reads the identity part of the document. False when the document, "Info" or "HXPI"
    // is missing; fields not reached keep their defaults.
    bool parseConfig(const QString& path);

private:
    int32_t m_productId;
    int32_t m_vendorId;
    int32_t m_productVersion;
    int32_t m_productCategory;
    int32_t m_inputStemFormat;
    int32_t m_outputStemFormat;
    int32_t m_sidechainStemFormat;
    int32_t m_numMidiChannels;
    char m_extraText[128];
    char m_productNames[64];
    char m_vendorNames[64];
    char m_auxOutputNames[1024];
    int32_t m_features;
    QString m_settingsProductName;
};
