/*
 * Keeps a module's class records in a vector and serves hosts from it: descriptions by index, new
 * objects by class id. registerClass fills the list and refuses duplicate ids, so the first match
 * in createInstance is the only one. The class info calls share entry for their range check and
 * then copy the record out in the form asked for. Reference counting decides the factory's own
 * lifetime.
 */
#include "platform/vst3/PluginFactory.h"

#include "platform/vst3/strings.h"

#include <cstring>
#include <new>

namespace Steinberg {

PluginFactory::PluginFactory(const PFactoryInfo& info) : m_info(info) {}

PluginFactory::~PluginFactory() = default;

// Records stay in registration order, and that position is the index hosts pass to the class info
// calls. A refused duplicate leaves the list unchanged.
bool PluginFactory::registerClass(const PClassInfo2& info, CreateFunction create, void* context)
{
    for (const ClassEntry& e : m_classes)
        if (sameUid(e.info.cid, info.cid))
            return false;
    m_classes.push_back(ClassEntry{info, create, context});
    return true;
}

// The pointer leads into the vector, so it holds only until the next registerClass, which may move
// the records.
const PluginFactory::ClassEntry* PluginFactory::entry(int32 index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_classes.size())
        return nullptr;
    return &m_classes[static_cast<std::size_t>(index)];
}

tresult PluginFactory::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (answerInterface<IPluginFactory3>(this, iid, obj) || answerInterface<IPluginFactory2>(this, iid, obj)
        || answerInterface<IPluginFactory>(this, iid, obj) || answerInterface<FUnknown>(this, iid, obj))
        return kResultOk;
    return kNoInterface;
}

uint32 PluginFactory::addRef() { return m_refs.retain(); }

uint32 PluginFactory::release()
{
    const uint32 count = m_refs.drop();
    if (count == 0)
        delete this;
    return count;
}

tresult PluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (!info)
        return kInvalidArgument;
    *info = m_info;
    return kResultOk;
}

int32 PluginFactory::countClasses() { return static_cast<int32>(m_classes.size()); }

tresult PluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    const ClassEntry* e = entry(index);
    if (!e || !info)
        return kInvalidArgument;
    // The sizes are those of the destination fields, so the matching fields of PClassInfo2 must be
    // at least as long.
    std::memcpy(info->cid, e->info.cid, sizeof(TUID));
    info->cardinality = e->info.cardinality;
    std::memcpy(info->category, e->info.category, sizeof info->category);
    std::memcpy(info->name, e->info.name, sizeof info->name);
    return kResultOk;
}

tresult PluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    const ClassEntry* e = entry(index);
    if (!e || !info)
        return kInvalidArgument;
    *info = e->info;
    return kResultOk;
}

tresult PluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    const ClassEntry* e = entry(index);
    if (!e || !info)
        return kInvalidArgument;
    std::memcpy(info->cid, e->info.cid, sizeof(TUID));
    info->cardinality = e->info.cardinality;
    // Category and subcategories stay 8-bit even in this wide record and are copied as they are;
    // only the four texts below are widened.
    std::memcpy(info->category, e->info.category, sizeof info->category);
    info->classFlags = e->info.classFlags;
    std::memcpy(info->subCategories, e->info.subCategories, sizeof info->subCategories);
    // The 8-bit fields are terminated within their size, so they read as C strings.
    copyText16(info->name, e->info.name);
    copyText16(info->vendor, e->info.vendor);
    copyText16(info->version, e->info.version);
    copyText16(info->sdkVersion, e->info.sdkVersion);
    return kResultOk;
}

tresult PluginFactory::createInstance(FIDString cid, FIDString iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid)
        return kInvalidArgument;
    for (const ClassEntry& e : m_classes) {
        // Despite the FIDString type, cid and iid carry the raw bytes of an id, not readable text.
        if (!sameUid(e.info.cid, cid))
            continue;
        if (!e.create)
            return kNotImplemented;
        FUnknown* instance = nullptr;
        // No exception may reach the host.
        try {
            instance = e.create(e.context);
        } catch (const std::bad_alloc&) {
            return kOutOfMemory;
        } catch (...) {
            return kInternalError;
        }
        if (!instance)
            return kInternalError;
        // With a count of 1 from creation, a match raises it to 2 and the release below returns it
        // to 1 for the host. Without a match the release brings it to 0 and the object goes.
        const tresult result = instance->queryInterface(iid, obj);
        // The creator's reference: the object lives on only through the answered interface.
        instance->release();
        // This also catches an object that answers kResultOk but leaves the pointer null. Whatever
        // code the object gave, the host sees kNoInterface.
        if (result != kResultOk || !*obj) {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    return kNoInterface;
}

tresult PluginFactory::setHostContext(FUnknown* context)
{
    // Each call replaces the former context, and null clears it.
    m_hostContext = IPtr<FUnknown>(context);
    return kResultOk;
}

} // namespace Steinberg
