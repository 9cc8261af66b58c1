// zuna-host: a headless VST 3 host for checking the plug-in from the command line.
//
//   zuna-host scan <Name.vst3 | module.so>
//       Loads the module as a Linux host does and prints what a host sees of it: the
//       factory information and every class record. Exit status 0 when the module loaded
//       and its records are consistent, 1 otherwise, 2 on wrong usage.

#include "tools/zuna-host/HostApplication.h"
#include "tools/zuna-host/Vst3Module.h"

#include "platform/vst3/classid.h"
#include "platform/vst3/refcount.h"
#include "platform/vst3/strings.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace Steinberg;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: zuna-host scan <Name.vst3 | module.so>\n");
    return 2;
}

// A fixed 8-bit field as text, never reading past its end.
template <std::size_t N>
std::string field(const char (&text)[N])
{
    return std::string(text, strnlen(text, N));
}

template <std::size_t N>
std::string field(const char16 (&text)[N])
{
    return text16ToUtf8(text, N);
}

std::string cardinalityText(int32 cardinality)
{
    std::string text = std::to_string(cardinality);
    if (cardinality == PClassInfo::kManyInstances)
        text += " (many instances)";
    return text;
}

// Prints one class; answers false when the records disagree with each other.
bool printClass(IPluginFactory* factory, IPluginFactory2* factory2, IPluginFactory3* factory3, int32 index)
{
    std::printf("Class %d:\n", index);
    PClassInfo info{};
    if (factory->getClassInfo(index, &info) != kResultOk) {
        std::printf("  getClassInfo failed\n");
        return false;
    }
    bool consistent = true;
    std::printf("  cid: %s\n", uidToString(info.cid).c_str());
    std::printf("  category: %s\n", field(info.category).c_str());
    std::printf("  name: %s\n", field(info.name).c_str());
    std::printf("  cardinality: %s\n", cardinalityText(info.cardinality).c_str());
    if (!factory2)
        return true;

    PClassInfo2 info2{};
    if (factory2->getClassInfo2(index, &info2) != kResultOk) {
        std::printf("  getClassInfo2 failed\n");
        return false;
    }
    if (std::memcmp(info2.cid, info.cid, sizeof(TUID)) != 0 || field(info2.name) != field(info.name)
        || field(info2.category) != field(info.category) || info2.cardinality != info.cardinality) {
        std::printf("  class record 2 differs from class record 1\n");
        consistent = false;
    }
    std::printf("  class flags: 0x%x\n", info2.classFlags);
    std::printf("  sub-categories: %s\n", field(info2.subCategories).c_str());
    std::printf("  vendor: %s\n", field(info2.vendor).c_str());
    std::printf("  version: %s\n", field(info2.version).c_str());
    std::printf("  sdk version: %s\n", field(info2.sdkVersion).c_str());
    if (!factory3)
        return consistent;

    PClassInfoW infoW{};
    if (factory3->getClassInfoUnicode(index, &infoW) != kResultOk) {
        std::printf("  getClassInfoUnicode failed\n");
        return false;
    }
    if (std::memcmp(infoW.cid, info2.cid, sizeof(TUID)) != 0 || field(infoW.name) != field(info2.name)
        || field(infoW.vendor) != field(info2.vendor) || field(infoW.version) != field(info2.version)
        || field(infoW.sdkVersion) != field(info2.sdkVersion) || field(infoW.category) != field(info2.category)
        || field(infoW.subCategories) != field(info2.subCategories) || infoW.classFlags != info2.classFlags) {
        std::printf("  unicode class record differs from class record 2\n");
        consistent = false;
    }
    return consistent;
}

int scan(const std::string& path)
{
    zunahost::Vst3Module module;
    if (!module.open(path)) {
        std::fprintf(stderr, "zuna-host: %s\n", module.error().c_str());
        return 1;
    }
    IPluginFactory* factory = module.factory();
    std::printf("Module: %s\n", module.binaryPath().c_str());

    const auto factory2 = queryInterfaceOf<IPluginFactory2>(factory);
    const auto factory3 = queryInterfaceOf<IPluginFactory3>(factory);
    std::printf("Interfaces: IPluginFactory%s%s\n", factory2 ? " IPluginFactory2" : "", factory3 ? " IPluginFactory3" : "");
    bool ok = true;
    if (factory3) {
        auto* host = new zunahost::HostApplication();
        if (factory3->setHostContext(host) != kResultOk)
            std::printf("setHostContext: refused\n");
        host->release();
    }

    PFactoryInfo info{};
    if (factory->getFactoryInfo(&info) != kResultOk) {
        std::printf("getFactoryInfo failed\n");
        ok = false;
    } else {
        std::printf("Factory:\n");
        std::printf("  vendor: %s\n", field(info.vendor).c_str());
        std::printf("  url: %s\n", field(info.url).c_str());
        std::printf("  email: %s\n", field(info.email).c_str());
        std::printf("  flags: 0x%x%s\n", static_cast<unsigned>(info.flags),
                    (info.flags & PFactoryInfo::kUnicode) ? " (unicode)" : "");
    }

    const int32 count = factory->countClasses();
    std::printf("Classes: %d\n", count);
    for (int32 i = 0; i < count; ++i)
        ok = printClass(factory, factory2.get(), factory3.get(), i) && ok;
    std::fflush(stdout);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "scan") == 0)
        return scan(argv[2]);
    return usage();
}
