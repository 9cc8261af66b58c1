#pragma once
// What the value catalogue tests share: a module of the library built by its registry type
// name, and a list type's step names, which stored patch texts hold and must read exactly so.

#include "engine/core/modules/ModuleRegistry.h"
#include "framework/ParameterType.h"
#include "framework/StreamInfo.h"
#include "framework/vqDSP.h"

#include <gtest/gtest.h>

#include <string>

namespace enginetest {

struct CatalogueModule {
    explicit CatalogueModule(const char* type)
    {
        Vesk::Z6::registerModuleLibrary();
        const Vesk::Z6::ModuleTypeEntry* e = Vesk::Z6::findModuleType(type);
        if (e && e->factory)
            dsp = e->factory(nullptr, &info);
    }
    ~CatalogueModule()
    {
        if (dsp)
            dsp->release();
    }
    CatalogueModule(const CatalogueModule&) = delete;
    CatalogueModule& operator=(const CatalogueModule&) = delete;

    void set(const char* name, float v) { dsp->setParameter(dsp->findParameterIndex(name, 0), v); }
    const vqParameterInfo* record(const char* name) const
    {
        return dsp->getParameterInfo(dsp->findParameterIndex(name, 0));
    }
    veskPlugin::vqStreamInfo info;
    vqDSP* dsp = nullptr;
};

// A list type's step names, joined by '|'.
inline std::string joinedValueNames(const vqParameterType* type)
{
    int32_t count = 0;
    const char* const* names = type->getValueNames(&count);
    std::string text;
    for (int32_t i = 0; i < count; ++i)
        text += (i ? "|" : "") + std::string(names[i]);
    return text;
}

// Every step name of a list type reads back to its own step.
inline void expectNamesReadBack(const vqParameterType* type)
{
    int32_t count = 0;
    const char* const* names = type->getValueNames(&count);
    for (int32_t i = 0; i < count; ++i)
        EXPECT_EQ(type->toStep(type->parseText(names[i], 0.0f)), i) << names[i];
}

} // namespace enginetest
