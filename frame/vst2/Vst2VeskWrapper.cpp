/*
 * Builds a VST 2 effect from a VST 3 class factory and answers the host calls that need more than
 * the generic wrapper gives. create makes the processor, finds its controller, copies the
 * factory's descriptive texts into the adapter and then initialises it. Later calls first query
 * the controller or processor for an optional interface and mostly fall back to the base class
 * when it is not offered. In the other direction, the VST 3 side reaches the host through the
 * interfaces that queryInterface hands out. Texts returned to callers live in member buffers that
 * the next such request overwrites.
 */
#include "frame/vst2/Vst2VeskWrapper.h"

#include "frame/vst3/VeskVstController.h"
#include "frame/vst3/VeskVstProcess.h"
#include "framework/FourCC.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace Steinberg::Vst {

namespace {

const int32 kKovCode = vesk::fourCC("Kov!");
const int32 kKovCodeUpper = vesk::fourCC("KOV!");
const int32 kNameRequest = vesk::fourCC("gNAM");
const int32 kQorCode = vesk::fourCC("Qor!");
const int32 kQorCodeUpper = vesk::fourCC("QOR!");
const int32 kVekCode = vesk::fourCC("vekR");

// Fills a zeroed buffer of size bytes through the host callback; the text when the host
// answered non-zero, else empty.
void askHostText(Vst2Wrapper& wrapper, int32 opcode, char* buffer, std::size_t size)
{
    std::memset(buffer, 0, size);
    // A host may write into the buffer and still answer 0, so the buffer is cleared again in that
    // case.
    if (!wrapper.hostCallback() || wrapper.callHost(opcode, 0, 0, buffer, 0.0f) == 0)
        std::memset(buffer, 0, size);
    // Ends the text even when the host filled the whole buffer.
    buffer[size - 1] = 0;
}

} // namespace

VESKVst2Wrapper::VESKVst2Wrapper(IAudioProcessor* processor, IEditController* controller, const Uid& processorClass,
                                 audioMasterCallback host, int32 uniqueId)
    : Vst2Wrapper(processor, controller, processorClass, host, uniqueId)
{
    // -1 means the host has not been asked yet; classifyHost gives 0 to 5, so it cannot clash with
    // a real answer.
    m_hostType = -1;
}

// The VST 3 side may still ask for the host type or vendor while it ends.
VESKVst2Wrapper::~VESKVst2Wrapper() { terminate(); }

int32 VESKVst2Wrapper::vendorVersionOf(const char* text)
{
    long major = 1;
    long minor = 0;
    long sub = 0;
    long build = 0;
    const int read = text ? std::sscanf(text, "%ld.%ld.%ld.%ld", &major, &minor, &sub, &build) : 0;
    uint32 version = static_cast<uint32>(read >= 1 ? major : 1) << 24;
    if (read >= 2)
        version += static_cast<uint32>(minor & 0xFF) << 16;
    if (read >= 3)
        version += static_cast<uint32>(sub & 0xFF) << 8;
    if (read >= 4)
        version += static_cast<uint32>(build & 0xFF);
    return static_cast<int32>(version);
}

VESKVst2Wrapper* VESKVst2Wrapper::create(IPluginFactory* factory, const Uid& processorClass, int32 uniqueId,
                                         audioMasterCallback host)
{
    if (!factory)
        return nullptr;
    void* object = nullptr;
    // Each return from here on releases the factory once, so the reference passed in is used up by
    // this call.
    if (factory->createInstance(processorClass.data(), IAudioProcessor::iid.data(), &object) != kResultOk || !object) {
        factory->release();
        return nullptr;
    }
    // The cast from void* is valid because the instance was requested under the IAudioProcessor
    // id. The dynamic_cast gives null for a processor of another class, and the VST 2 hand-overs
    // are then skipped.
    auto* processor = static_cast<IAudioProcessor*>(object);
    auto* own = dynamic_cast<VeskVstProcess*>(processor);
    if (own)
        own->setVst2HostCallback(host);

    IEditController* controller = nullptr;
    // A processor that is also the edit controller serves as both, and take() keeps the reference
    // that the query obtained. Otherwise the component names a separate controller class for the
    // factory to make. If neither works the controller stays null and the adapter is still built,
    // which is why later methods test controller() before using it.
    if (IPtr<IEditController> same = queryInterfaceOf<IEditController>(processor)) {
        controller = same.take();
    } else if (IPtr<IComponent> component = queryInterfaceOf<IComponent>(processor)) {
        TUID controllerClass = {};
        void* made = nullptr;
        if (component->getControllerClassId(controllerClass) == kResultOk
            && factory->createInstance(controllerClass, IEditController::iid.data(), &made) == kResultOk)
            controller = static_cast<IEditController*>(made);
    }

    auto* adapter = new VESKVst2Wrapper(processor, controller, processorClass, host, uniqueId);
    if (own)
        own->setVst2Effect(adapter->getAeffect());

    // The descriptive data is optional: a factory without this interface leaves the adapter's own
    // values in place. It is set before init so that it is already there when initialisation runs.
    if (IPtr<IPluginFactory2> factory2 = queryInterfaceOf<IPluginFactory2>(factory)) {
        PFactoryInfo info{};
        // The record's texts are fixed-size arrays that may lack a terminator, so strnlen bounds
        // each copy.
        if (factory2->getFactoryInfo(&info) == kResultOk)
            adapter->setVendor(std::string(info.vendor, strnlen(info.vendor, sizeof info.vendor)));
        const int32 count = factory2->countClasses();
        for (int32 i = 0; i < count; ++i) {
            PClassInfo2 record{};
            // Classes are matched by id, and the first match ends the search; a record that cannot
            // be read is passed over.
            if (factory2->getClassInfo2(i, &record) != kResultOk || !sameUid(record.cid, processorClass.data()))
                continue;
            adapter->setSubCategories(
                std::string(record.subCategories, strnlen(record.subCategories, sizeof record.subCategories)));
            adapter->setEffectName(std::string(record.name, strnlen(record.name, sizeof record.name)));
            const std::string version(record.version, strnlen(record.version, sizeof record.version));
            adapter->setVendorVersion(vendorVersionOf(version.c_str()));
            break;
        }
    }

    if (!adapter->init()) {
        // The processor was given the adapter's effect pointer above, so it is withdrawn before
        // the adapter is deleted.
        if (own)
            own->setVst2Effect(nullptr);
        delete adapter;
        factory->release();
        return nullptr;
    }
    factory->release();
    return adapter;
}

bool VESKVst2Wrapper::init()
{
    // The controller's post-initialisation runs after the base has succeeded. A missing controller
    // or interface does not count as failure.
    if (!Vst2Wrapper::init())
        return false;
    if (IEditController* c = controller())
        if (IPtr<IVstPostInit> post = queryInterfaceOf<IVstPostInit>(c))
            post->postInit();
    return true;
}

tresult VESKVst2Wrapper::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    // The adapter's own interfaces are tried first, and the base gets the ids that none of them
    // matches.
    if (answerInterface<IVstHostVendorSpecific>(this, iid, obj)
        || answerInterface<IVstSetCurrentProgram>(this, iid, obj) || answerInterface<IVstHostType>(this, iid, obj))
        return kResultOk;
    return Vst2Wrapper::queryInterface(iid, obj);
}

int32 VESKVst2Wrapper::canDo(const char* text)
{
    if (!text)
        return 0;
    // Names compare without regard to case. The answers follow the VST 2 convention: 1 for yes, -1
    // for no and 0 for not known. This one returns a special number by which a host can recognise
    // the extension.
    if (strcasecmp(text, "hasKovExtensions") == 0)
        return kKovAnswer;
    if (strcasecmp(text, "sendSysexToVelkorPro") == 0 || strcasecmp(text, "sendVstMidiEvent") == 0)
        return hasEventOutput() ? 1 : -1;
    if (strcasecmp(text, "sendVstEvents") == 0 || strcasecmp(text, "receiveVstEvents") == 0)
        return -1;
    if (strcasecmp(text, "receiveVstMidiEvent") == 0)
        return hasEventInput() ? 1 : -1;
    if (strcasecmp(text, "receiveVstTimeInfo") == 0)
        return 1;
    // These three are left to the base class; any other unknown name gets 0 without asking it.
    if (strcasecmp(text, "offline") == 0 || strcasecmp(text, "midiProgramNames") == 0
        || strcasecmp(text, "bypass") == 0)
        return Vst2Wrapper::canDo(text);
    return 0;
}

intptr_t VESKVst2Wrapper::vendorSpecific(int32 code, intptr_t value, void* ptr, float opt)
{
    if ((code == kKovCode || code == kKovCodeUpper) && value == kNameRequest) {
        // The address of the name goes through ptr: without one there is nowhere to put it.
        if (!ptr)
            return 0;
        // The program index arrives in the float argument, and -1 stands for the current program.
        int32 index = static_cast<int32>(opt);
        if (index == -1)
            index = currentProgram();
        // The name is kept in a member because the host receives its address, not a copy. It stays
        // readable after the return, until the next name request clears it.
        std::memset(m_programName, 0, sizeof m_programName);
        IPtr<IVstGetProgramName> names = controller() ? queryInterfaceOf<IVstGetProgramName>(controller())
                                                      : IPtr<IVstGetProgramName>();
        if (names) {
            uint32 length = kProgramNameSize;
            names->getProgramName(index, m_programName, &length, true, true);
        } else {
            programName(index, m_programName, sizeof m_programName);
        }
        m_programName[kProgramNameSize - 1] = 0;
        *static_cast<char**>(ptr) = m_programName;
        return kNameAnswer;
    }
    // Kov codes with a value other than the name request also arrive here. These codes go to the
    // processor, and one without the interface answers 0; the base class is not tried for them.
    if (code == kKovCode || code == kKovCodeUpper || code == kQorCode || code == kQorCodeUpper || code == kVekCode) {
        auto* own = dynamic_cast<VeskVST2Interface*>(processor());
        return own ? own->vendorSpecific(code, value, ptr, opt) : 0;
    }
    return Vst2Wrapper::vendorSpecific(code, value, ptr, opt);
}

void VESKVst2Wrapper::setProgram(int32 program)
{
    // The current program is not set here: the load itself reports it (IVstSetCurrentProgram)
    // once it succeeded, so a preset the instance refuses never becomes the current program.
    if (IEditController* c = controller())
        if (IPtr<IVstProgramChange> change = queryInterfaceOf<IVstProgramChange>(c))
            if (change->setProgram(program))
                return;
    Vst2Wrapper::setProgram(program);
}

bool VESKVst2Wrapper::getParameterProperties(int32 index, VstParameterProperties* properties)
{
    // The base fills the record first, so the controller can then replace single fields. The
    // category flag is set last, since either of them may have supplied the label.
    if (!Vst2Wrapper::getParameterProperties(index, properties))
        return false;
    bool result = true;
    if (IEditController* c = controller())
        if (IPtr<IVstParameterProperties> own = queryInterfaceOf<IVstParameterProperties>(c))
            result = own->getParameterProperties(index, properties);
    if (result && properties->categoryLabel[0] != 0)
        properties->flags |= vst2::kVstParameterSupportsDisplayCategory;
    return result;
}

bool VESKVst2Wrapper::hasEditor()
{
    // A controller that offers the interface decides alone, even when it answers no.
    if (IEditController* c = controller())
        if (IPtr<IVeskVstHasEditor> own = queryInterfaceOf<IVeskVstHasEditor>(c))
            return own->hasEditor();
    return Vst2Wrapper::hasEditor();
}

intptr_t VESKVst2Wrapper::hostVendorSpecific(int32 index, intptr_t value, void* pointer, float option)
{
    return hostCallback() ? callHost(vst2::audioMasterVendorSpecific, index, value, pointer, option) : 0;
}

const char* VESKVst2Wrapper::getHostVendor()
{
    askHostText(*this, vst2::audioMasterGetVendorString, m_hostVendor, sizeof m_hostVendor);
    return m_hostVendor;
}

const char* VESKVst2Wrapper::getHostProduct()
{
    askHostText(*this, vst2::audioMasterGetProductString, m_hostProduct, sizeof m_hostProduct);
    return m_hostProduct;
}

void VESKVst2Wrapper::setCurrentProgram(int32 index) { setCurrentProgramIndex(index); }

int32 VESKVst2Wrapper::classifyHost(const char* product)
{
    const char* p = product ? product : "";
    // The order and kind of comparison matter: these names must match whole but in any case,
    // Cubase may appear anywhere in the text, as in "Cubase Pro", and WaveLab and Symbiosis must
    // match exactly. So "wavelab" falls through to 1, as does an empty or null product.
    if (strcasecmp(p, "Qor") == 0 || strcasecmp(p, "Bastorn") == 0)
        return 0;
    if (strcasecmp(p, "QRX") == 0)
        return 4;
    if (strcasestr(p, "cubase"))
        return 2;
    if (std::strcmp(p, "WaveLab") == 0 || std::strcmp(p, "WaveLab Elements") == 0)
        return 3;
    if (std::strcmp(p, "Symbiosis") == 0)
        return 5;
    return 1;
}

int32 VESKVst2Wrapper::getHostType()
{
    // The host is asked once and the result kept, including the 1 that results when it gives no
    // name.
    if (m_hostType != -1)
        return m_hostType;
    // Hosts are asked for at most 64 bytes; the rest of the room guards against ones that
    // write more, and the text is cut at 127 characters.
    char product[256] = {};
    askHostText(*this, vst2::audioMasterGetProductString, product, sizeof product);
    product[127] = 0;
    m_hostType = classifyHost(product);
    return m_hostType;
}

} // namespace Steinberg::Vst
