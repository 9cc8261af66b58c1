// The patch's state text: the patch with its parts, parameters, assignments and names as
// XML, and the "Z6Part" texts of single parts.
#include "engine/core/patch/Z6Patch.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/modules/ModuleRegistry.h"
#include "engine/core/base/XmlTree.h"
#include "platform/CLocaleText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

namespace Vesk::Z6 {

namespace {

using namespace PatchParam;

// Marks parameters whose data block is text. Reader and writer both test it: tagged blocks travel
// as plain text, the other untyped ones as hex digits.
constexpr int32_t kTextTag = vesk::fourCC("text");

// Ignores case, and a null on either side counts as no match, so callers can pass the name of a
// nameless node.
bool sameName(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// "%d" as the state text reads it: 0 when there is no number.
int32_t readInt(const char* text, bool* read = nullptr)
{
    // Cleared before the early returns, so a caller can tell a written "0" from text without a
    // number.
    if (read)
        *read = false;
    if (!text)
        return 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text)
        return 0;
    if (read)
        *read = true;
    // strtol saturates at the range of long, which can be wider than int32_t. The clamp keeps the
    // cast in range: "99999999999" becomes 2147483647.
    return static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

// "%.8f" with the trailing zeros removed, keeping one digit after the point.
void formatNumber(char* out, size_t size, float v)
{
    // Fixed to the C locale because the search for '.' below, and the saved text itself, must not
    // depend on the user's decimal sign.
    platform::formatInCLocale(out, size, "%.8f", static_cast<double>(v));
    char* point = std::strchr(out, '.');
    if (!point)
        return;
    char* last = out + std::strlen(out) - 1;
    // Stops at the first digit after the point: 0.5 is printed as "0.50000000" and cut to "0.5",
    // while 1 becomes "1.0" and not "1.".
    while (last > point + 1 && *last == '0')
        *last-- = 0;
}

// Returns -1 for a character that is no hex digit; the block reader in readParameterValue turns
// that into 0.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Indexed by source kind, so the order must follow the AssignSource kinds. parseSource takes the
// length to skip from here and sourceText the text to write, so both directions change together.
const char* const kSourcePrefix[AssignSource::KindCount] = {"CC", "Edit", "Keyswitch", "DrumPad", "AutoLane"};

// The source a "Source" text names: kind and index, or false.
bool parseSource(const char* text, int32_t& kind, int32_t& index)
{
    // The second character is examined below, so at least two are required.
    if (!text || !text[0] || !text[1])
        return false;
    int32_t k;
    // The second letter alone picks the kind, because C, d, e, r and u differ across the five
    // prefixes. A new prefix needs a second letter that none of the others has. The match is
    // case-sensitive.
    switch (text[1]) {
    case 'C': k = AssignSource::Controller; break;
    case 'd': k = AssignSource::Knob; break;
    case 'e': k = AssignSource::Keyswitch; break;
    case 'r': k = AssignSource::DrumPad; break;
    case 'u': k = AssignSource::AutoLane; break;
    default: return false;
    }
    const size_t skip = std::strlen(kSourcePrefix[k]);
    // The text must be longer than its prefix, otherwise text + skip could point past the
    // terminator.
    if (std::strlen(text) <= skip)
        return false;
    bool read = false;
    int32_t n = readInt(text + skip, &read);
    if (!read)
        return false;
    // "Edit1" skips four characters, reads 1 and gives index 0, while "CC7" keeps 7.
    if (k != AssignSource::Controller)
        --n; // the others count from 1
    // Tested after the shift, so "Edit0" becomes -1 and is refused like a number past the end of
    // its kind.
    if (n < 0 || n >= AssignSource::kSizes[k])
        return false;
    // The outputs are written on success alone. readAssignmentElement relies on this: it presets
    // kind to -1 and ignores the return value.
    kind = k;
    index = n;
    return true;
}

void sourceText(char* out, size_t size, int32_t kind, int32_t index)
{
    // The inverse of parseSource: knob index 0 is written as "Edit1" and controller index 7 as
    // "CC7".
    std::snprintf(out, size, "%s%d", kSourcePrefix[kind], kind == AssignSource::Controller ? index : index + 1);
}

bool finite(float v) { return std::isfinite(v); }

} // namespace

// Collects messages one per line in m_lastMessage and logs each. setState empties the text when it
// starts; the part methods below append to what is already there.
void Z6Patch::note(const std::string& message)
{
    if (!m_lastMessage.empty())
        m_lastMessage += '\n';
    m_lastMessage += message;
    engineLog(LogMask::Always, "%s", message.c_str());
}

// On true the caller owns root and must delete the tree. On false root is null, nothing is left to
// free, and the reason has been noted under the name given in what.
bool Z6Patch::parseStrict(const char* text, int32_t length, XmlNode*& root, const char* what)
{
    root = nullptr;
    bool complete = false;
    // A null text or a length of zero or less does not reach the parser and is reported like text
    // without an element.
    root = text && length > 0 ? xmlParseComplete(text, length, &complete) : nullptr;
    if (!root) {
        note(std::string(what) + " state refused: the text holds no XML element");
        return false;
    }
    // The parser can return a tree for text that breaks off. It is deleted here, so a state that
    // arrived in part is refused as a whole instead of being applied up to the break.
    if (!complete) {
        xmlDeleteTree(root);
        root = nullptr;
        note(std::string(what) + " state refused: the XML text is cut short or its elements do not close");
        return false;
    }
    return true;
}

// Returns the Type value and sets name, both pointing into the tree, so they last no longer than
// the tree does. Null means the root is not "Z6Part" or has no Type value.
const char* Z6Patch::findPartElement(const XmlNode* root, const char*& name)
{
    name = nullptr;
    if (!root || !sameName(root->name, "Z6Part"))
        return nullptr;
    const char* type = nullptr;
    // Attributes stand before child elements in the sibling list, so the scan ends at the first
    // element.
    for (const XmlNode* c = root->firstChild; c && c->isAttribute; c = c->nextSibling) {
        // The first Type that has a value wins, and the same holds for Name; later duplicates are
        // passed over.
        if (!type && sameName(c->name, "Type"))
            type = c->value;
        else if (!name && sameName(c->name, "Name"))
            name = c->value;
        if (type && name)
            break;
    }
    return type;
}

// A null result means the XML was refused. A returned tree can still come with a null type, when
// the root is no usable "Z6Part", so callers must test both. type and name point into the tree.
XmlTreePtr Z6Patch::parsePart(const char* text, int32_t length, const char*& type, const char*& name)
{
    type = name = nullptr;
    XmlNode* root = nullptr;
    if (!parseStrict(text, length, root, "part"))
        return nullptr;
    type = findPartElement(root, name);
    return XmlTreePtr(root);
}

// The tree goes back to the caller because name points into it. It stays set even when no record
// results, so the return value decides success, not the tree.
PartRecord* Z6Patch::createPartOfText(const char* text, int32_t length, XmlTreePtr& tree, const char*& name)
{
    const char* type = nullptr;
    tree = parsePart(text, length, type, name);
    if (!tree)
        return nullptr;
    PartRecord* record = type ? createPart(type) : nullptr;
    if (!record)
        note(std::string("part text refused: ")
             + (type ? "no module of type " + std::string(type) : std::string("no \"Z6Part\" root with a Type")));
    return record;
}

// Parses the text and accepts it for this record if the Type is exactly the record's own, case
// included. Use name together with a returned tree, since it points into that tree.
XmlTreePtr Z6Patch::parsePartFor(const PartRecord* record, const char* text, int32_t length, const char*& name)
{
    const char* type = nullptr;
    XmlTreePtr tree = parsePart(text, length, type, name);
    if (!tree)
        return nullptr;
    if (!type || !record->typeName || std::strcmp(type, record->typeName) != 0) {
        note(std::string("part state refused: its type is not ") + (record->typeName ? record->typeName : ""));
        return nullptr;
    }
    return tree;
}

// ---------------------------------------------------------------------------------------
// Reading

bool Z6Patch::setState(const char* text, int32_t length, bool parametersOnly, bool skipAssignments)
{
    // Emptied first, so that afterwards the text describes this call alone.
    m_lastMessage.clear();
    engineLog(LogMask::PatchState, "patch setState:");
    if (!text) {
        note("patch state refused: no text");
        return false;
    }
    // A full load builds a new part array and is refused once one exists. A parameters-only load
    // leaves the parts alone and may run at any time.
    if (!parametersOnly && newestArray()) {
        engineLog(LogMask::Always, "Z6Patch::setState should not be called if parts already exist!");
        m_lastMessage = "patch state refused: the patch already has parts";
        return false;
    }
    XmlNode* parsed = nullptr;
    if (!parseStrict(text, length, parsed, "patch"))
        return false;
    // From here the tree frees itself on every return. The names, ids and postponed elements used
    // below point into it, so it has to live until the end of the method.
    XmlTreePtr tree(parsed);
    if (!sameName(parsed->name, "Z6Patch")) {
        note(std::string("patch state refused: the root element is \"") + (parsed->name ? parsed->name : "")
             + "\", not \"Z6Patch\"");
        return false;
    }

    // These eight belong to the patch's place in its surroundings during a parameters-only load:
    // they are read here, and whatever the text says about them is overwritten at the end.
    static constexpr int32_t kKept[8] = {Mute, Solo, Level, Pan, OutputBus, MidiChannel, MidiBus, AutomationChannel};
    float kept[8] = {};
    PartArray* array = nullptr;
    int32_t filled = 0;
    if (parametersOnly) {
        for (int k = 0; k < 8; ++k)
            kept[k] = getParameter(kKept[k]);
        // The writer leaves out public parameters that stand at their default, so a missing
        // element means the default. Without this reset such parameters would keep their values
        // from before the load.
        for (int32_t i = 0; i <= SoloSafe; ++i)
            if (std::find(std::begin(kKept), std::end(kKept), i) == std::end(kKept))
                setParameter(i, m_info[i].defaultValue);
    } else {
        // Counted first so that the array is allocated once. Modules receive the address of their
        // entry below, and growing the array would move the entries.
        int32_t n = 0;
        for (const XmlNode* c = parsed->firstChild; c; c = c->nextSibling)
            if (!c->isAttribute && sameName(c->name, "Z6Part"))
                ++n;
        m_partCount.store(0, std::memory_order_release);
        // Filled completely before it is published: the audio thread never meets a
        // half-built part.
        array = new PartArray(n + 1);
    }

    // Position of the last patch parameter found; the lookup is given the index after it. It
    // starts at -1, so the first lookup gets 0, and after index 4 the next gets 5.
    int32_t lastIndex = -1;
    for (const XmlNode* c = parsed->firstChild; c; c = c->nextSibling) {
        const char* name = c->name ? c->name : "";
        if (sameName(name, "Z6Part") && !c->isAttribute) {
            // array is null in this mode, so parts have to be skipped before anything touches an
            // entry.
            if (parametersOnly)
                continue;
            // The entry at filled is not claimed yet. If the part fails, filled stays where it is
            // and the next part uses the same entry.
            PartEntry& entry = array->entries[filled];
            PartRecord* record = newPartRecord();
            const char* id = nullptr;
            const char* type = nullptr;
            for (const XmlNode* a = c->firstChild; a && a->isAttribute; a = a->nextSibling) {
                // Fetched again for each attribute, because the Type attribute creates the module
                // in the middle of this loop. Mute and Solo take effect only after Type, which is
                // why the writer puts Type first.
                vqDSP* module = record->module;
                if (sameName(a->name, "Name")) {
                    // The record owns its name as a char array, so an earlier one is released
                    // before the copy, also when Name occurs twice.
                    delete[] record->partName;
                    const char* v = a->value ? a->value : "";
                    record->partName = new char[std::strlen(v) + 1];
                    std::strcpy(record->partName, v);
                } else if (sameName(a->name, "Type")) {
                    type = a->value;
                    // One module per record: a second Type changes the text used in messages but
                    // creates nothing.
                    if (module || !a->value)
                        continue;
                    createModuleByName(*record, a->value, this, getStreamInfo());
                    if (!record->module)
                        continue;
                    // The id may stand before Type. It was remembered then and is applied now that
                    // a module exists.
                    if (id)
                        record->module->setName(id);
                    // The slots are made as soon as the module exists, so the attributes and
                    // elements that follow find them in place.
                    createSlots(record);
                    // The module gets the address of the entry itself, not of a local copy. The
                    // entry still has no record here; that is filled in once the attributes are
                    // done.
                    record->module->setData(PartTag::ChildList, &entry, static_cast<int32_t>(sizeof(PartEntry)));
                    record->module->setData(PartTag::SharedSettings, &m_shared,
                                            static_cast<int32_t>(sizeof(PatchSharedSettings)));
                } else if (sameName(a->name, "id")) {
                    id = a->value ? a->value : "";
                    if (module)
                        module->setName(id);
                } else if (sameName(a->name, "Mute")) {
                    if (module) {
                        const char* v = a->value ? a->value : "";
                        // Accepts text starting with 1, T or t, or with "On" in any case. "Off"
                        // fails on its second letter and unmutes, as does an empty value.
                        const bool onText = v[0] == '1' || v[0] == 'T' || v[0] == 't'
                                            || ((v[0] == 'O' || v[0] == 'o') && (v[1] == 'N' || v[1] == 'n'));
                        setPartParameter(record, kMuteCode, onText ? 1.0f : 0.0f);
                    }
                } else if (sameName(a->name, "Solo")) {
                    if (module)
                        setPartParameter(record, kSoloCode, xmlIsTrue(a) ? 1.0f : 0.0f);
                } else if (sameName(a->name, "Children")) {
                    // Never past the end of the list, whatever the text says.
                    entry.childCount = std::clamp(readInt(a->value), 0, std::max(array->size - 2 - filled, 0));
                } else {
                    engineLog(LogMask::PatchState, "  ignored attribute: %s = %s", a->name ? a->name : "",
                              a->value ? a->value : "");
                }
            }
            const char* partName = record->partName ? record->partName : "";
            // A part without a module is dropped and the load goes on. The message names the part,
            // so setState can return true with a non-empty m_lastMessage.
            if (!record->module) {
                engineLog(LogMask::Always, "  failed to create %s \"%s\"", type ? type : "", partName);
                engineLog(LogMask::Always, " ");
                m_lastMessage += m_lastMessage.empty() ? "" : "\n";
                m_lastMessage += std::string("part \"") + partName + "\" left out: no module of type \""
                                 + (type ? type : "") + "\"";
                // A Children attribute may already have set the count. It is cleared because the
                // next part reuses this entry.
                entry.childCount = 0;
                freePartRecord(record);
                continue;
            }
            engineLog(LogMask::PatchState, "  created %s \"%s\"", type ? type : "", partName);
            // The record joins the array only now, with its module known to exist. Until this
            // point a failure could still free it.
            entry.record = record;
            entry.owned = 1;
            ++filled;
            int32_t partIndex = -1;
            // Values not in the writer's exact form are collected here and applied after the
            // part's other elements. The list holds pointers into the tree.
            std::vector<LaterValue> later;
            // A second pass over the same children, this time for elements: by now the module, its
            // slots and its name are complete.
            for (const XmlNode* e = c->firstChild; e; e = e->nextSibling) {
                if (e->isAttribute)
                    continue;
                if (sameName(e->name, "Z6Assign")) {
                    if (!skipAssignments)
                        readAssignmentElement(e, record, false);
                } else if (!readParameterElement(record, e, partIndex, record->module, &later)) {
                    engineLog(LogMask::PatchState, "  ignored: %s = %s", e->name ? e->name : "",
                              e->value ? e->value : "");
                }
            }
            readLaterValues(record, record->module, later);
            engineLog(LogMask::PatchState, " ");
        } else if (sameName(name, "id")) {
            // There is no attribute test on this branch, so an "id" child element names the patch
            // just as the attribute does.
            setName(c->value ? c->value : "");
        } else if (sameName(name, "Z6Assign") && !c->isAttribute) {
            if (!skipAssignments)
                readAssignmentElement(c, &m_ownRecord, false);
        } else if (sameName(name, "Z6System") && !c->isAttribute) {
            readSystemElement(c);
        } else if (!c->isAttribute && readNameElement(c)) {
            // a controller, Smart Knob or keyswitch name
        } else if (!readParameterElement(&m_ownRecord, c, lastIndex, this)) {
            // Root attributes are offered as parameters too, so "Version" ends here unless a
            // parameter has that name.
            engineLog(LogMask::PatchState, "  ignored: %s = %s", name, c->value ? c->value : "");
        }
    }

    if (parametersOnly) {
        // Put back last, after defaults and text, so that neither has an effect on these eight.
        for (int k = 0; k < 8; ++k)
            setParameter(kKept[k], kept[k]);
    } else {
        // Parts left out make the list shorter than the one the Children values were written for,
        // so the counts are brought in line with the filled entries before the array is published.
        normaliseChildCounts(array->entries.get(), filled);
        m_partCount.store(filled, std::memory_order_release);
        publish(array);
        countPitchChange();
        countParameterChange();
    }
    return true;
}

// Finds the parameter an element names and hands its text on. True means the element was dealt
// with, which includes being put on the later list; false lets the caller log it as ignored.
bool Z6Patch::readParameterElement(PartRecord* record, const XmlNode* element, int32_t& lastIndex, vqDSP* module,
                                   std::vector<LaterValue>* later)
{
    if (!record || !element || !element->name || !module)
        return false;
    const int32_t index = module->findParameterIndex(element->name, lastIndex + 1);
    if (index < 0)
        return false;
    // Moved as soon as the name is found, even if the value is refused afterwards, so the next
    // lookup goes on from here.
    lastIndex = index;
    return readParameterValue(record, element, index, module, later);
}

// Second round for postponed values. Passing no list makes readParameterValue parse each text
// leniently now instead of postponing it again.
void Z6Patch::readLaterValues(PartRecord* record, vqDSP* module, const std::vector<LaterValue>& later)
{
    for (const LaterValue& v : later)
        if (!readParameterValue(record, v.element, v.index, module, nullptr))
            engineLog(LogMask::PatchState, "  ignored: %s = %s", v.element->name,
                      v.element->value ? v.element->value : "");
}

namespace {

// A continuous value as the writer writes one: a number and nothing else, from 0 to 1. A
// note length such as "16" or "1/4" is a name of another type.
bool writtenAsNumber(const char* text, float& value)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is refused along
    // with numbers outside 0 to 1.
    if (!xmlParseFloat(text, value) || !(value >= 0.0f && value <= 1.0f))
        return false;
    // The parse alone is not enough, since text may follow the number. "0.5 x" is refused for its
    // x, and "1/4" for its slash.
    for (const char* p = text; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)) && !std::strchr(" \t+-.,eE", *p))
            return false;
    return true;
}

// A stepped value as the writer writes one: exactly the name of the step it reads as ("1.0"
// is no name, though it begins like "1T").
bool writtenAsName(const vqParameterType* type, const char* text, float& value)
{
    // NaN is passed as the fallback because no step can have it, so getting it back shows that the
    // text named nothing.
    value = type->parseText(text, std::numeric_limits<float>::quiet_NaN());
    if (std::isnan(value))
        return false;
    char name[vqParameterType::TextCapacity + 8] = {};
    type->formatValue(name, value);
    // The value is turned back into text and compared byte for byte, so a name that was merely
    // guessed at or differs in case does not count.
    return std::strcmp(name, text) == 0;
}

} // namespace

bool Z6Patch::readParameterValue(PartRecord* record, const XmlNode* element, int32_t index, vqDSP* module,
                                 std::vector<LaterValue>* later)
{
    // The patch's own values are written by their table records (a synced LFO rate as its
    // number, not the note length shown), so they are read by them too.
    const bool own = record == &m_ownRecord;
    // The index goes straight into the patch's table below, so it is checked against the table's
    // size first.
    if (own && (index < 0 || index >= PatchParam::Count))
        return false;
    const vqParameterInfo* info = own ? &patchParameterTable()[index] : module->getParameterInfo(index);
    if (!info)
        return false;
    const char* text = element->value;
    // A parameter with a type holds one value from 0 to 1; one without holds a data block, handled
    // further down.
    if (info->type) {
        const vqParameterType* type = info->type;
        float value = info->defaultValue;
        // Three forms, matching writePartParameters: a step's name, a step's number when the steps
        // have no names, or a decimal number for a continuous value.
        if (type->getStepCount() > 0) {
            int32_t names = 0;
            if (type->getValueNames(&names) && names > 0) {
                if (!writtenAsName(type, text ? text : "", value)) {
                    // With a list, doubtful text is postponed and counts as handled. Without one
                    // it is parsed right here, falling back to the default.
                    if (later) {
                        later->push_back({index, element});
                        return true;
                    }
                    value = type->parseText(text ? text : "", info->defaultValue);
                }
            } else {
                // readInt gives 0 for missing or unreadable text, so such an element selects step
                // 0.
                value = type->fromStep(readInt(text));
            }
        } else if (!writtenAsNumber(text, value)) {
            if (later) {
                later->push_back({index, element});
                return true;
            }
            // The strict attempt may have left a number it turned down, so the default is restored
            // before the lenient parse. "1.5" fails the strict check, is read again here and ends
            // as 1.0 after the clamp.
            value = info->defaultValue;
            xmlParseFloat(text, value);
        }
        // Has to come before the clamp: clamping would pass NaN through and turn infinity into a
        // valid-looking 1.0.
        if (!finite(value)) {
            engineLog(LogMask::PatchState, "  not a value: %s = %s", element->name, text ? text : "");
            return false;
        }
        value = std::clamp(value, 0.0f, 1.0f);
        setDestination(record, index, value);
        engineLog(LogMask::PatchState, "  %s = %s (%.4f)", element->name, text ? text : "", static_cast<double>(value));
        return true;
    }
    bool accepted;
    if (info->tag == kTextTag) {
        const char* t = text ? text : "";
        // The block includes the terminator, hence the + 1. The writer cuts it off again with
        // strnlen.
        accepted = module->setData(index, t, static_cast<int32_t>(std::strlen(t) + 1));
    } else {
        std::vector<uint8_t> bytes;
        // Two digits make one byte and a single digit at the end is dropped: "0A1" gives the one
        // byte 0x0A. Missing text gives an empty block.
        const size_t n = text ? std::strlen(text) / 2 : 0;
        bytes.reserve(n);
        for (size_t k = 0; k < n; ++k) {
            const int hi = hexDigit(text[2 * k]);
            const int lo = hexDigit(text[2 * k + 1]);
            // The first digit is the high half. A character that is no hex digit counts as 0, so
            // "G5" becomes 0x05 and the bytes after it keep their places.
            bytes.push_back(static_cast<uint8_t>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo)));
        }
        accepted = module->setData(index, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    if (!accepted)
        return false;
    engineLog(LogMask::PatchState, "  %s = %s", element->name, text ? text : "");
    return true;
}

// Reads one "Z6Assign", which is either an assignment (Source and Dest) or a name for a source
// (Source and Name). The new object ends up with addAssignment or is deleted, on each way out.
// With loadInactive, the assignment may be added switched off.
void Z6Patch::readAssignmentElement(const XmlNode* element, PartRecord* destination, bool loadInactive)
{
    auto* a = new Z6Assignment;
    a->destination = destination;
    int32_t kind = -1;
    int32_t index = -1;
    const char* source = nullptr;
    const char* dest = nullptr;
    const char* name = nullptr;
    vqDSP* module = destination ? destination->module : nullptr;
    for (const XmlNode* c = element->firstChild; c && c->isAttribute; c = c->nextSibling) {
        const char* v = c->value;
        if (sameName(c->name, "Source")) {
            source = v;
            // Reset first, so a repeated Source that cannot be read does not leave the earlier one
            // in force.
            kind = -1;
            parseSource(v, kind, index);
        } else if (sameName(c->name, "Dest")) {
            dest = v;
            a->destinationParameter = -1;
            if (!v || !module)
                continue;
            // For a part, "Mute" means the part's own mute even if its module has a parameter of
            // that name. The patch's own record looks through its parameters first.
            if (destination != &m_ownRecord && std::strcmp(v, "Mute") == 0) {
                a->destinationParameter = kMuteCode;
                continue;
            }
            // Counts with true, as the writer does, so that parameters beyond the public ones can
            // be destinations too. Names must match exactly, and the first match wins.
            const int32_t count = module->getParameterCount(true);
            for (int32_t i = 0; i < count; ++i) {
                const vqParameterInfo* info = module->getParameterInfo(i);
                if (info && info->name && std::strcmp(info->name, v) == 0) {
                    a->destinationParameter = i;
                    break;
                }
            }
            // Reached when no parameter had the name. So for "Solo" a module's own parameter comes
            // before the part's solo, the reverse of "Mute" on a part.
            if (a->destinationParameter < 0 && std::strcmp(v, "Mute") == 0)
                a->destinationParameter = kMuteCode;
            else if (a->destinationParameter < 0 && std::strcmp(v, "Solo") == 0)
                a->destinationParameter = kSoloCode;
        } else if (sameName(c->name, "Name")) {
            name = v;
        } else if (sameName(c->name, "Mode")) {
            a->mode = Z6Assignment::modeFromName(v);
        } else if (sameName(c->name, "Min")) {
            float m = 0.0f;
            // Text that is no finite number leaves the assignment's initial value in place.
            if (xmlParseFloat(v, m) && finite(m))
                a->min = m;
        } else if (sameName(c->name, "Max")) {
            float m = 1.0f;
            if (xmlParseFloat(v, m) && finite(m))
                a->max = m;
        } else if (sameName(c->name, "Active")) {
            a->active = xmlIsTrue(c);
        } else if (sameName(c->name, "SourceValue")) {
            float m = 0.5f;
            // The test on kind sees only a Source that came earlier in the element, so the writer
            // has to keep Source first.
            if (kind != AssignSource::AutoLane && xmlParseFloat(v, m) && finite(m))
                a->current = m;
        }
    }
    // Drum pad sources are written without a Dest, so mode and destination are fixed here,
    // whatever the attributes said.
    if (kind == AssignSource::DrumPad) {
        a->mode = AssignMode::DrumPad;
        a->destinationParameter = 0;
    }
    const char* lead = destination == &m_ownRecord ? "" : "  ";
    if (a->destinationParameter != -1 && kind >= 0 && destination) {
        // Decided before addAssignment, which would itself fill the controller's list. With
        // loadInactive an assignment comes in switched off, except on a controller that had none
        // so far.
        if (loadInactive && (kind != AssignSource::Controller || m_assignments.controllers[index]))
            a->active = 0;
        // From here the assignment belongs to the patch and must not be deleted.
        addAssignment(kind, index, a);
        engineLog(LogMask::PatchState, "%s  Assign %s to %s%s", lead, source ? source : "", dest ? dest : "", "");
        return;
    }
    // Without a usable destination, a Name labels the source. The range test relies on
    // controllers, knobs and keyswitches being the first three kinds, the ones that have name
    // lists.
    if (name && kind >= 0 && kind <= AssignSource::Keyswitch) {
        Z6Assignment** head = m_assignments.head(kind, index);
        // A named source gives up its untouched default assignment. The head is cleared before the
        // old one is retired, so a reader starting from the head can no longer reach it.
        if (*head && (*head)->untouchedDefault) {
            Z6Assignment* old = *head;
            storeRelease(*head, nullptr);
            retireAssignment(old, true);
        }
        auto& names = kind == AssignSource::Controller ? m_controllerNames[index]
                      : kind == AssignSource::Knob     ? m_knobNames[index]
                                                       : m_keyswitchNames[index];
        names = std::make_unique<std::string>(name);
        if (kind == AssignSource::Keyswitch)
            m_keyswitchNamed[index] = true;
        engineLog(LogMask::PatchState, "  %s name = %s", source ? source : "", name);
        // The object only served to collect the attributes; a name needs no assignment.
        delete a;
        return;
    }
    engineLog(LogMask::Always, "%s  Assign %s to %s%s", lead, source ? source : "", dest ? dest : "", " - failed!");
    delete a;
}

void Z6Patch::readSystemElement(const XmlNode* element)
{
    for (const XmlNode* c = element->firstChild; c; c = c->nextSibling) {
        if (c->isAttribute)
            continue;
        if (sameName(c->name, "Debug")) {
            bool read = false;
            int32_t level = readInt(c->value, &read);
            // No value means level 0, text without a number means 65535, and a number is taken as
            // it is.
            if (!c->value)
                level = 0;
            else if (!read)
                level = 65535;
            setEngineLogLevel(level);
            engineLog(LogMask::Always, "  Enabled Z6 debug text output (level %d)", level);
        } else if (sameName(c->name, "FactoryPatch")) {
            const int32_t kind = readInt(c->value);
            // Kinds 1 and 2 are known; other numbers, and text that reads as 0, change nothing.
            if (kind != 1 && kind != 2)
                continue;
            auto* owner = dynamic_cast<Z6PatchOwner*>(getOwner());
            // The owner may be absent or of another class. The start note is then 24 for kind 1
            // and 84 for kind 2.
            const int32_t key = owner ? owner->keyswitchStartNote(kind == 2) : (kind == 2 ? 84 : 24);
            setParameter(KeyswitchStartNote, patchParameterTable()[KeyswitchStartNote].type->fromStep(key));
        }
    }
}

// Reads names given as numbered elements, such as "KnobName3". True means the element is used up,
// even if its number is out of range; false sends it on to the parameter lookup.
bool Z6Patch::readNameElement(const XmlNode* element)
{
    const char* name = element->name;
    if (!name)
        return false;
    int32_t kind;
    size_t skip;
    if (std::strncmp(name, "CCName", 6) == 0) {
        kind = AssignSource::Controller;
        skip = 6;
    } else if (std::strncmp(name, "KnobName", 8) == 0) {
        kind = AssignSource::Knob;
        skip = 8;
    } else if (std::strncmp(name, "KeyName", 7) == 0) {
        kind = AssignSource::Keyswitch;
        skip = 7;
    } else {
        return false;
    }
    // A digit must follow the prefix, otherwise the element could be a parameter whose name merely
    // begins the same way.
    if (!std::isdigit(static_cast<unsigned char>(name[skip])))
        return false;
    int32_t n = readInt(name + skip);
    // "KnobName3" goes to index 2, while "CCName3" stays at 3, the same counting as in
    // parseSource.
    if (kind != AssignSource::Controller)
        --n;
    if (n < 0 || n >= AssignSource::kSizes[kind])
        return true; // other numbers are ignored
    const char* v = element->value ? element->value : "";
    auto& slot = kind == AssignSource::Controller ? m_controllerNames[n]
                 : kind == AssignSource::Knob     ? m_knobNames[n]
                                                  : m_keyswitchNames[n];
    // An empty value removes the name, so a null pointer is the one form of "unnamed" that the
    // writer has to test for.
    if (*v)
        slot = std::make_unique<std::string>(v);
    else
        slot.reset();
    if (kind == AssignSource::Keyswitch)
        m_keyswitchNamed[n] = *v != 0;
    // A keyswitch that has lost its name and has no assignments is no longer kept as the current
    // one; the selection goes back to 0.
    if (kind == AssignSource::Keyswitch && !*v && n == m_currentKeyswitch && !m_assignments.keyswitches[n])
        setParameter(CurrentKeyswitch, 0.0f);
    return true;
}

// Brings a part to exactly what the element says: defaults first, then the text. Assignments are
// read if withAssignments is set, and a false flag loads them through the loadInactive path.
void Z6Patch::applyPartElement(const XmlNode* element, PartRecord* record, bool flag, bool setIds, bool withAssignments)
{
    vqDSP* module = record->module;
    module->resetToDefaults();
    // The reset acts on the module. Sending each value through setPartParameter brings the record
    // in step, which matters because the writer takes modulated values from the slots.
    for (int32_t i = 0; i < record->count; ++i) {
        const vqParameterInfo* info = module->getParameterInfo(i);
        if (info && info->type)
            setPartParameter(record, i, module->getParameter(i));
    }
    int32_t lastIndex = -1;
    std::vector<LaterValue> later;
    for (const XmlNode* c = element->firstChild; c; c = c->nextSibling) {
        if (c->isAttribute) {
            // Of the attributes only the id is used here. Type was checked and Name applied by the
            // caller.
            if (setIds && sameName(c->name, "id"))
                module->setName(c->value ? c->value : "");
            engineLog(LogMask::PatchState, "  %s = %s", c->name ? c->name : "", c->value ? c->value : "");
            continue;
        }
        if (sameName(c->name, "Z6Assign")) {
            if (withAssignments)
                readAssignmentElement(c, record, !flag);
        } else if (!readParameterElement(record, c, lastIndex, module, &later)) {
            engineLog(LogMask::PatchState, "  ignored: %s = %s", c->name ? c->name : "", c->value ? c->value : "");
        }
    }
    // Needs the element's tree, so the caller must keep it until this method returns.
    readLaterValues(record, module, later);
}

// Replaces the part's parameter values: those missing from the text return to their defaults.
// False means there is no such part or the text was refused, and in both cases the part is
// untouched.
bool Z6Patch::setPartState(int32_t index, const char* text, int32_t length, bool setName, bool setIds,
                           bool withAssignments)
{
    PartEntry* e = newestEntry(index);
    if (!e)
        return false;
    const char* name = nullptr;
    const XmlTreePtr tree = parsePartFor(e->record, text, length, name);
    if (!tree)
        return false;
    if (setName && name)
        setPartName(index, name);
    applyPartElement(tree.get(), e->record, true, setIds, withAssignments);
    return true;
}

// Lays the text over the part without a reset, so parameters it does not mention keep their
// values. Assignments are skipped, and a Name in the text is taken without asking.
bool Z6Patch::applyPartState(int32_t index, const char* text, int32_t length, bool setIds)
{
    PartEntry* e = newestEntry(index);
    if (!e)
        return false;
    const char* name = nullptr;
    const XmlTreePtr tree = parsePartFor(e->record, text, length, name);
    if (!tree)
        return false;
    if (name)
        setPartName(index, name);
    int32_t lastIndex = -1;
    std::vector<LaterValue> later;
    for (const XmlNode* c = tree->firstChild; c; c = c->nextSibling) {
        if (c->isAttribute) {
            if (setIds && sameName(c->name, "id"))
                e->record->module->setName(c->value ? c->value : "");
            continue;
        }
        if (sameName(c->name, "Z6Assign"))
            continue;
        if (!readParameterElement(e->record, c, lastIndex, e->record->module, &later))
            engineLog(LogMask::PatchState, "  ignored: %s = %s", c->name ? c->name : "", c->value ? c->value : "");
    }
    readLaterValues(e->record, e->record->module, later);
    return true;
}

// ---------------------------------------------------------------------------------------
// Writing

void Z6Patch::writePartParameters(PartRecord* record, XmlNode* node, bool all)
{
    vqDSP* module = record->module;
    const bool own = record == &m_ownRecord;
    // Parameters from publicCount up to total are written even at their default; the test further
    // down can leave out public ones only.
    const int32_t total = module->getParameterCount(true);
    const int32_t publicCount = module->getParameterCount(false);
    char text[vqParameterType::TextCapacity + 8];
    for (int32_t i = 0; i < total; ++i) {
        // The table record, not the one getParameterInfo may have re-typed for display.
        const vqParameterInfo* info = own ? &patchParameterTable()[i] : module->getParameterInfo(i);
        if (!info || !info->name)
            continue;
        // The record has count parameter slots, with Mute and Solo behind them, so the index is
        // checked before a slot is read.
        const bool inSlots = i < record->count && record->parameterSlots;
        // With a modulation chain on the slot, the slot's value is saved instead of the module's,
        // and it is saved even when it equals the default.
        const bool modulatedSlot = inSlots && record->parameterSlots[i].chain;
        if (info->type) {
            const float value = modulatedSlot ? record->parameterSlots[i].value.get() : module->getParameter(i);
            // A public, unmodulated parameter at its default is left out, and the full load
            // depends on that meaning "default". Setting all writes it anyway.
            if (!all && i < publicCount && !modulatedSlot && value == info->defaultValue)
                continue;
            const vqParameterType* type = info->type;
            int32_t names = 0;
            // The order of these tests must match readParameterValue, or a text written in one
            // form would be read back as another.
            if (type->getStepCount() > 0 && type->getValueNames(&names) && names > 0)
                type->formatValue(text, value);
            else if (type->getStepCount() > 0)
                std::snprintf(text, sizeof text, "%d", type->toStep(value));
            else
                formatNumber(text, sizeof text, value);
            xmlAddTextNode(node, XmlFlag::AsChild, info->name, text);
            continue;
        }
        int32_t length = 0;
        const auto* data = static_cast<const uint8_t*>(module->getData(i, &length));
        if (!data || length <= 0) {
            // With all, an empty block still gets an element without a value, which shows that the
            // parameter exists.
            if (all)
                xmlAddTextNode(node, XmlFlag::AsChild, info->name, nullptr);
            continue;
        }
        if (info->tag == kTextTag) {
            // The block holds its terminator; what follows a zero is not text.
            const std::string t(reinterpret_cast<const char*>(data),
                                strnlen(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
            xmlAddTextNode(node, XmlFlag::AsChild, info->name, t.c_str());
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            std::string hex;
            hex.reserve(static_cast<size_t>(length) * 2);
            for (int32_t k = 0; k < length; ++k) {
                // High half first, as the reader expects: byte 10 becomes "0A" and 255 becomes
                // "FF".
                hex += kHex[data[k] >> 4];
                hex += kHex[data[k] & 15];
            }
            xmlAddTextNode(node, XmlFlag::AsChild, info->name, hex.c_str());
        }
    }
    writeAssignments(record, node);
}

// Assignments are listed by source, so each call walks the lists of every source and picks those
// that lead to this record. Its cost grows with the number of sources, not with the record's own
// assignments.
void Z6Patch::writeAssignments(PartRecord* record, XmlNode* node)
{
    char text[32];
    for (int32_t kind = 0; kind < AssignSource::KindCount; ++kind) {
        for (int32_t i = 0; i < AssignSource::kSizes[kind]; ++i) {
            for (const Z6Assignment* a = *m_assignments.head(kind, i); a; a = a->nextInSource) {
                // Default assignments nobody has changed are not part of the saved state.
                if (a->destination != record || a->untouchedDefault)
                    continue;
                XmlNode* e = xmlAddTextNode(node, XmlFlag::AsChild, "Z6Assign", nullptr);
                sourceText(text, sizeof text, kind, i);
                // Source goes first because the reader needs the kind before it meets SourceValue.
                xmlAddTextNode(e, XmlFlag::AsChild | XmlFlag::Attribute, "Source", text);
                if (kind != AssignSource::DrumPad) {
                    const char* dest = nullptr;
                    if (a->destinationParameter == kMuteCode)
                        dest = "Mute";
                    else if (a->destinationParameter == kSoloCode)
                        dest = "Solo";
                    else if (const vqParameterInfo* info = record->module->getParameterInfo(a->destinationParameter))
                        dest = info->name;
                    xmlAddTextNode(e, XmlFlag::AsChild | XmlFlag::Attribute, "Dest", dest ? dest : "");
                }
                // Min is left out at 0 and Max at 1, as is Active when on and Mode when Direct.
                // The reader then keeps what a new Z6Assignment starts with, so those initial
                // values must stay the same.
                if (a->min != 0.0f) {
                    formatNumber(text, sizeof text, a->min);
                    xmlAddTextNode(e, XmlFlag::AsChild | XmlFlag::Attribute, "Min", text);
                }
                if (a->max != 1.0f) {
                    formatNumber(text, sizeof text, a->max);
                    xmlAddTextNode(e, XmlFlag::AsChild | XmlFlag::Attribute, "Max", text);
                }
                if (!a->active)
                    xmlAddTextNode(e, XmlFlag::AsChild | XmlFlag::Attribute, "Active", "0");
                if (a->mode != AssignMode::Direct)
                    if (const char* mode = Z6Assignment::modeName(a->mode))
                        xmlAddTextNode(e, XmlFlag::AsChild | XmlFlag::Attribute, "Mode", mode);
                // The comparison uses the order of the modes: a mode added after Proportional will
                // have its current value saved as well.
                if (a->mode == AssignMode::Relative || a->mode > AssignMode::Proportional) {
                    formatNumber(text, sizeof text, a->current);
                    xmlAddTextNode(e, XmlFlag::AsChild | XmlFlag::Attribute, "SourceValue", text);
                }
            }
        }
    }
}

// Writes names as "Z6Assign" elements with Source and Name but no Dest, the form that
// readAssignmentElement takes as a label.
void Z6Patch::writeNameElements(XmlNode* root)
{
    char text[32];
    auto write = [&](int32_t kind, int32_t index, const std::unique_ptr<std::string>& name) {
        if (!name)
            return;
        XmlNode* e = xmlAddTextNode(root, XmlFlag::AsChild, "Z6Assign", nullptr);
        sourceText(text, sizeof text, kind, index);
        xmlAddTextNode(e, XmlFlag::AsChild | XmlFlag::Attribute, "Source", text);
        xmlAddTextNode(e, XmlFlag::AsChild | XmlFlag::Attribute, "Name", name->c_str());
    };
    for (int32_t i = 0; i < AssignSource::kControllers; ++i)
        write(AssignSource::Controller, i, m_controllerNames[i]);
    for (int32_t i = 0; i < AssignSource::kKnobs; ++i)
        write(AssignSource::Knob, i, m_knobNames[i]);
    for (int32_t i = 0; i < AssignSource::kKeyswitches; ++i)
        write(AssignSource::Keyswitch, i, m_keyswitchNames[i]);
}

// The returned text belongs to the patch and lasts until the next call, which frees it. Callers
// must neither free it nor keep the pointer.
const char* Z6Patch::writeState(int32_t* length)
{
    XmlNode* root = xmlAddTextNode(nullptr, 0, "Z6Patch", nullptr);
    xmlAddTextNode(root, XmlFlag::AsChild | XmlFlag::Attribute, "Version", "1.0");
    const std::string id = getName();
    if (!id.empty())
        xmlAddTextNode(root, XmlFlag::AsChild | XmlFlag::Attribute, "id", id.c_str());
    if (PartArray* array = newestArray()) {
        // The count is stored separately from the array, so the smaller of the two bounds the
        // loop.
        const int32_t count = std::min(getPartCount(), array->size);
        for (int32_t i = 0; i < count; ++i) {
            PartEntry& entry = array->entries[i];
            PartRecord* r = entry.record;
            // The list ends at the first entry without a module.
            if (!r || !r->module)
                break;
            XmlNode* part = xmlAddTextNode(root, XmlFlag::AsChild, "Z6Part", nullptr);
            const int flags = XmlFlag::AsChild | XmlFlag::Attribute;
            xmlAddTextNode(part, flags, "Type", r->typeName ? r->typeName : "");
            if (r->partName)
                xmlAddTextNode(part, flags, "Name", r->partName);
            // The two slots after the parameters hold Mute at count and Solo at count + 1. They
            // are written when on, with a text setState reads as true.
            if (r->parameterSlots && r->parameterSlots[r->count].value >= 0.5f)
                xmlAddTextNode(part, flags, "Mute", "On");
            if (r->parameterSlots && r->parameterSlots[r->count + 1].value >= 0.5f)
                xmlAddTextNode(part, flags, "Solo", "On");
            if (entry.childCount != 0)
                xmlAddNode(part, flags, "Children", "%d", entry.childCount.get());
            const std::string partId = r->module->getName();
            if (!partId.empty())
                xmlAddTextNode(part, flags, "id", partId.c_str());
            writePartParameters(r, part, false);
        }
    }
    // The patch's own values follow the parts, and the source names come last. Both sit directly
    // under the root.
    writePartParameters(&m_ownRecord, root, false);
    writeNameElements(root);
    int32_t n = 0;
    char* text = xmlWriteDocument(root, &n, "UTF-8");
    xmlDeleteTree(root);
    // The previous text is released once the new one is finished. If writing failed, m_stateText
    // becomes null and the length 0.
    xmlFreeText(m_stateText);
    m_stateText = text;
    if (length)
        *length = text ? n : 0;
    return text;
}

// Writes one part as a text of its own. Unlike writeState it leaves out Mute, Solo and Children
// and does not keep the text, so the caller has to free it. An index without a part gives null and
// length 0.
char* Z6Patch::getPartState(int32_t index, int32_t* length, bool all)
{
    if (length)
        *length = 0;
    PartEntry* e = newestEntry(index);
    if (!e)
        return nullptr;
    PartRecord* r = e->record;
    XmlNode* root = xmlAddTextNode(nullptr, 0, "Z6Part", nullptr);
    const int flags = XmlFlag::AsChild | XmlFlag::Attribute;
    xmlAddTextNode(root, flags, "Version", "1.0");
    xmlAddTextNode(root, flags, "Type", r->typeName ? r->typeName : "");
    if (r->partName)
        xmlAddTextNode(root, flags, "Name", r->partName);
    const std::string partId = r->module->getName();
    if (!partId.empty())
        xmlAddTextNode(root, flags, "id", partId.c_str());
    writePartParameters(r, root, all);
    int32_t n = 0;
    char* text = xmlWriteDocument(root, &n, "UTF-8");
    xmlDeleteTree(root);
    if (length)
        *length = text ? n : 0;
    return text;
}

} // namespace Vesk::Z6
