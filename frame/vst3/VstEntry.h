#pragma once
// The VST 3 module entry: the one class factory of the process and the module's
// initialisation count. The exported C functions of the bundle call these.
//
// The factory announces two classes, the audio processor and the edit controller, with
// the identity of the description document. Their creators are provided by the
// translation units that implement the classes, at load; a class whose creator has not
// been provided stays listed, and creating it answers kNotImplemented with no object.

#include "platform/vst3/factory.h"

namespace veskVst {

constexpr const char* kSdkVersionText = "VST 3.7.7";
constexpr const char* kFactoryVendor = "Veskara";
constexpr const char* kFactoryUrl = "https://www.veskara.example/";
constexpr const char* kFactoryEmail = "https://www.veskara.example/support/";

enum class FactoryClass { Processor, Controller };

// Makes a new instance with one reference for the caller, or null.
using ClassCreator = Steinberg::FUnknown* (*)();

// Called by the class's own translation unit (from a static initialiser); a null creator
// withdraws it. Factories created afterwards use it.
void provideClassCreator(FactoryClass cls, ClassCreator creator);

// GetPluginFactory: the process's factory with one reference added for the caller. The
// factory is created on the first call and again after its last reference was released.
Steinberg::IPluginFactory* getPluginFactory();

// ModuleEntry / ModuleExit: counted. The first entry records the calling thread as the UI
// thread; the exit that ends the count deletes a Qt application object the plug-in made.
// moduleExit answers false when there was no matching entry.
bool moduleEntry(void* handle);
bool moduleExit();
int moduleEntryCount();

} // namespace veskVst
