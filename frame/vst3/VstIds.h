#pragma once
// The host identity of the two classes, read from the "VST_IDS" section of the
// description document: class ids, name, sub-categories and the VST 2 unique id.

#include "platform/vst3/funknown.h"

#include <QString>

#include <cstdint>
#include <string>

namespace veskVst {

// The class version both class records announce.
constexpr const char* kClassVersion = "1.4.0.82a3f41";

// The text of element key inside "VST_IDS" of the edition's document; empty when either
// element is missing or the document cannot be read. Reads the document on every call.
QString readVstIdsValue(const QString& key);
// The same for the document at path.
QString readVstIdsValueFrom(const QString& path, const QString& key);

// The class id named by "ControllerFUID" (controller) or "ProcessorFUID"; all zero unless
// the text is exactly 32 hexadecimal digits.
Steinberg::Uid classIdFromDescription(bool controller);
Steinberg::Uid classIdFromDescriptionIn(const QString& path, bool controller);

// The VST 2 unique id of a "VSTID2" text: its first four bytes in memory order read as a
// little-endian int32, so the first character is the lowest byte; missing bytes are 0.
int32_t vst2UniqueIdFromText(const QString& text);

// The process-wide class identity. It starts zero and empty and changes only when it is
// filled, which the factory does before building its class records.
struct ClassIdentity {
    Steinberg::Uid processorClassId{};
    Steinberg::Uid controllerClassId{};
    std::string className;
    std::string classSubCategories;
    std::string classVersion;
    int32_t vst2UniqueId = 0;
};
const ClassIdentity& classIdentity();

// Fills the class identity from the edition's document (or the document at path).
void fillClassIdentity();
void fillClassIdentityFrom(const QString& path);

} // namespace veskVst
