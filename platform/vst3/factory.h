/*
 * Describes a module's classes and creates instances of them for the host. The host counts the
 * classes, reads a record by index, and passes the cid it found there to createInstance together
 * with the identifier of the interface it wants. The factory interfaces extend one another by
 * single inheritance, so a host can query for a derived one to get richer records or stay with the
 * base methods. The records are written through pointers to the host's memory, so asserts fix
 * their sizes and offsets.
 */
#pragma once
// The class factory a VST 3 module exports, and its information records.

#include "platform/vst3/funknown.h"

#include <cstddef>

namespace Steinberg {

struct PFactoryInfo {
    enum : int32 {
        kNoFlags = 0,
        kClassesDiscardable = 1 << 0,
        kLicenseCheck = 1 << 1,
        kComponentNonDiscardable = 1 << 3,
        kUnicode = 1 << 4,
    };
    // Enumerators rather than data members: they serve as array bounds and add no bytes to the
    // record. Each size includes the terminator, so a vendor name has at most 63 bytes of text.
    enum : int32 { kURLSize = 256, kEmailSize = 128, kNameSize = 64 };

    char8 vendor[kNameSize];
    char8 url[kURLSize];
    char8 email[kEmailSize];
    int32 flags;
};

struct PClassInfo {
    // The largest int32, meaning no limit on the number of instances.
    enum : int32 { kManyInstances = 0x7FFFFFFF };
    enum : int32 { kCategorySize = 32, kNameSize = 64 };

    // 16 raw bytes that may contain zeros, so copy them with memcpy and not as a string.
    TUID cid;
    int32 cardinality;
    char8 category[kCategorySize];
    char8 name[kNameSize];
};

// Class flags of PClassInfo2 and PClassInfoW.
enum ComponentFlags : uint32 {
    kDistributable = 1 << 0,
    kSimpleModeSupported = 1 << 1,
};

// Begins with the same fields at the same offsets as PClassInfo; classFlags starts at 116, right
// where PClassInfo ends.
struct PClassInfo2 {
    enum : int32 { kCategorySize = 32, kNameSize = 64, kVendorSize = 64, kVersionSize = 64, kSubCategoriesSize = 128 };

    TUID cid;
    int32 cardinality;
    char8 category[kCategorySize];
    char8 name[kNameSize];
    uint32 classFlags;
    // Several entries share this text, separated by a vertical bar, as in Fx|Delay.
    char8 subCategories[kSubCategoriesSize];
    char8 vendor[kVendorSize];
    char8 version[kVersionSize];
    char8 sdkVersion[kVersionSize];
};

// Category and sub-categories stay 8-bit here; the other texts are UTF-16.
struct PClassInfoW {
    enum : int32 { kCategorySize = 32, kNameSize = 64, kVendorSize = 64, kVersionSize = 64, kSubCategoriesSize = 128 };

    TUID cid;
    int32 cardinality;
    char8 category[kCategorySize];
    char16 name[kNameSize];
    uint32 classFlags;
    char8 subCategories[kSubCategoriesSize];
    char16 vendor[kVendorSize];
    char16 version[kVersionSize];
    char16 sdkVersion[kVersionSize];
};

static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4, "PFactoryInfo layout");
static_assert(offsetof(PFactoryInfo, vendor) == 0, "PFactoryInfo::vendor");
static_assert(offsetof(PFactoryInfo, url) == 64, "PFactoryInfo::url");
static_assert(offsetof(PFactoryInfo, email) == 320, "PFactoryInfo::email");
static_assert(offsetof(PFactoryInfo, flags) == 448, "PFactoryInfo::flags");

static_assert(sizeof(PClassInfo) == 116 && alignof(PClassInfo) == 4, "PClassInfo layout");
static_assert(offsetof(PClassInfo, cid) == 0, "PClassInfo::cid");
static_assert(offsetof(PClassInfo, cardinality) == 16, "PClassInfo::cardinality");
static_assert(offsetof(PClassInfo, category) == 20, "PClassInfo::category");
static_assert(offsetof(PClassInfo, name) == 52, "PClassInfo::name");

static_assert(sizeof(PClassInfo2) == 440 && alignof(PClassInfo2) == 4, "PClassInfo2 layout");
static_assert(offsetof(PClassInfo2, cid) == 0, "PClassInfo2::cid");
static_assert(offsetof(PClassInfo2, cardinality) == 16, "PClassInfo2::cardinality");
static_assert(offsetof(PClassInfo2, category) == 20, "PClassInfo2::category");
static_assert(offsetof(PClassInfo2, name) == 52, "PClassInfo2::name");
static_assert(offsetof(PClassInfo2, classFlags) == 116, "PClassInfo2::classFlags");
static_assert(offsetof(PClassInfo2, subCategories) == 120, "PClassInfo2::subCategories");
static_assert(offsetof(PClassInfo2, vendor) == 248, "PClassInfo2::vendor");
static_assert(offsetof(PClassInfo2, version) == 312, "PClassInfo2::version");
static_assert(offsetof(PClassInfo2, sdkVersion) == 376, "PClassInfo2::sdkVersion");

// name takes 64 * 2 = 128 bytes here, so it ends at 52 + 128 = 180 and everything after it lies
// further on than in PClassInfo2, where classFlags is at 116. The two records can't be cast into
// each other.
static_assert(sizeof(PClassInfoW) == 696 && alignof(PClassInfoW) == 4, "PClassInfoW layout");
static_assert(offsetof(PClassInfoW, cid) == 0, "PClassInfoW::cid");
static_assert(offsetof(PClassInfoW, cardinality) == 16, "PClassInfoW::cardinality");
static_assert(offsetof(PClassInfoW, category) == 20, "PClassInfoW::category");
static_assert(offsetof(PClassInfoW, name) == 52, "PClassInfoW::name");
static_assert(offsetof(PClassInfoW, classFlags) == 180, "PClassInfoW::classFlags");
static_assert(offsetof(PClassInfoW, subCategories) == 184, "PClassInfoW::subCategories");
static_assert(offsetof(PClassInfoW, vendor) == 312, "PClassInfoW::vendor");
static_assert(offsetof(PClassInfoW, version) == 440, "PClassInfoW::version");
static_assert(offsetof(PClassInfoW, sdkVersion) == 568, "PClassInfoW::sdkVersion");

class IPluginFactory : public FUnknown {
public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    // index runs from 0 to countClasses() - 1, and the same range applies to the index of
    // getClassInfo2 and getClassInfoUnicode.
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    // cid and iid point at 16 raw bytes each.
    virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;

    static constexpr const Uid& iid = iids::IPluginFactory;

protected:
    ~IPluginFactory() = default;
};

class IPluginFactory2 : public IPluginFactory {
public:
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;

    // Hides the iid inherited from IPluginFactory; without this line IPluginFactory2::iid would
    // still compile but name the base interface.
    static constexpr const Uid& iid = iids::IPluginFactory2;

protected:
    ~IPluginFactory2() = default;
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    // A factory that keeps context beyond the call must add a reference and release it later.
    virtual tresult setHostContext(FUnknown* context) = 0;

    static constexpr const Uid& iid = iids::IPluginFactory3;

protected:
    ~IPluginFactory3() = default;
};

} // namespace Steinberg
