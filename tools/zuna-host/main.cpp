// zuna-host: a headless host of VST 3 modules and VST 2 libraries for checking the plug-in
// from the command line.
//
//   zuna-host scan <Name.vst3 | module.so | vst2-library.so>
//       Loads the plug-in as a Linux host does and prints what a host sees of it: of a VST 3
//       module the factory information and every class record, of a VST 2 library the
//       effect's record and what its dispatcher answers; then of an instance made of it, its
//       buses (or pins), latency and tail, its parameters (hidden ones counted) and programs.
//       Exit status 0 when the plug-in loaded and its records are consistent, 1 otherwise,
//       2 on wrong usage.
//
//   zuna-host render <Name.vst3 | module.so | vst2-library.so> [in.mid] <out.wav> [options]
//       Initialises processor and controller, renders the Standard MIDI File into a 32-bit
//       float stereo WAV and prints its length and peak. Notes reach a VST 3 plug-in as events,
//       controllers as parameter changes through its MIDI mapping, program changes through
//       its program-change parameter, system-exclusive messages (F0 ... F7) as data events;
//       the transport follows the file's tempo map; a VST 2 library takes every message as a
//       VST event at its sample and its states are its bank chunk. The file ends at its last event or end
//       of track; keys and sustain pedal still down there are let go. Formats 0, 1 and 2
//       (its tracks one after another) are read. Options:
//         --rate <Hz>            sample rate (44100)
//         --block <frames>       block size (512)
//         --tail <seconds>       rendered after the file's end (1)
//         --load-state <file>    restores a state saved before, ahead of rendering
//         --save-state <file>    saves the state after rendering
//         --audio-in <in.wav>    plays the WAV file into the plug-in's audio input (at the
//                                file's rate unless --rate is given, converted to that rate
//                                when it is another); the MIDI file may then
//                                be left out, and the render lasts as long as the longer input;
//                                a WAV file given in the MIDI file's place is taken the same way
//       The render goes to the file block by block. A render may last at most one hour
//       (kMaxRenderSeconds) and no longer than a WAV file holds; a longer one is refused
//       before anything is rendered.
//       Exit status 0 on success, 1 when a step fails, 2 on wrong usage, 3 when the processor
//       refuses to initialise (a module whose plug-in instance is not registered).
//
//   zuna-host editor <Name.vst3 | module.so | vst2-library.so> [options]
//       Opens the plug-in's editor in an X11 window as a Linux host does (on a private Xvfb
//       when there is no display), plays it from a scripted user and writes screenshots of the
//       window as PNG files. Options, the user's steps run in the order given:
//         --page <page>          opens the editor on a page through the editor state: by the
//                                name its button shows (ORGAN, CABINET, SETUP) or by its
//                                action (FirstPage, SecondPage, SetupPage, TweakPage,
//                                ShowMissingContentPage), in any case; another is refused
//         --move X,Y | --click X,Y | --right-click X,Y | --hold X,Y,MS | --drag X1,Y1,X2,Y2
//                                pointer input in window coordinates (XTest); a point
//                                outside the editor's window is refused before any step runs
//         --key <keysym> | --type <text>   keyboard input (Down, Return, Escape, ...)
//         --wait <ms>            lets time pass
//         --watch X,Y,W,H        remembers how a region of the window looks now
//         --until-settled <ms>   waits, at most ms, until the watched region has changed
//                                and then stood still for half a second
//         --cc <n>=<0..127>      a MIDI control change from the host (channel 1)
//         --param <id>=<0..1>    a host parameter change
//         --shot <file.png>      a screenshot at this point
//         --screenshot <file.png>   a screenshot after the last step
//         --audio <file.wav>     records what the plug-in plays while the editor is open
//         --print-edits          prints the begin, perform and end edits the host heard
//         --print-param <id>     prints a parameter's value at the end
//         --settle <ms>          time before the first step (800)
//         --reopen <n>           closes and opens the view n times first
//       Exit status 0 on success, 1 when a step fails, 2 on wrong usage.
//
//   zuna-host modules [--details <Type>]
//       Lists every type of the engine's module library under column heads: its name, its
//       category, whether it can be created, whether it is the user's or only for trying
//       out the engine, and a line about it; then the organ chain's insert effects (their
//       number, name and class). With --details: the type's parameters (name, range,
//       default and the text of the default) and the data ids it reads, with the kind of
//       content each wants.
//
//   zuna-host render-module <Type> [in.wav] [in.mid] <out.wav> [options]
//       Renders through one module of the library, by type name, in an engine instance and
//       patch, or through one insert effect (fx:NUMBER, fx:NAME, a bare number or its class
//       name). A WAV file enters through the host input part ahead of the module (at the
//       file's rate unless --rate is given); a MIDI file reaches the patch at its times,
//       system-exclusive messages included; both may be given together. The transport plays
//       from the first block, as a host's does, at the file's tempo (or --tempo). What a MIDI
//       group or processor sends on plays through an instrument below it (FMSynth unless
//       --instrument says otherwise). The render lasts as long as its inputs, at least
//       --bars bars (four without any input), plus the tail. Options:
//         --rate <Hz>  --block <frames>  --tail <seconds>
//         --tempo <bpm>          the transport's tempo
//         --bars <n>             the render lasts at least n bars
//         --param NAME=TEXT      sets a parameter from a display text, read by its own parser;
//                                a value past the range is set to its end, with a warning
//         --param-norm NAME=V    sets a parameter to a normalised value 0..1
//         --data ID=TEXT         gives the module a text data block (DrumSynth's content
//                                folder is 283; modules --details lists a type's ids)
//         --data-file ID=FILE    gives the module a file's bytes as a data block
//         --midi-out <out.mid>   writes what a MIDI module sends on as a Standard MIDI File
//                                and prints a one-line summary
//         --instrument <Type|none>  the instrument below a MIDI module
//       The settings take effect before time 0: the idle work, the processor prepared
//       afresh and one silent block run first, as when a host activates a restored plug-in;
//       a parameter the module changed on its own meanwhile (a player its prepare stops, a
//       kit it loads) is then set again, so that each --param stands.
//       Each MIDI message reaches the patch after the song position moved to its sample.
//       A WAV input at another rate than --rate is converted to it. --midi-out ends every
//       note it writes: at the note-off of the key it was sent from, at the next one-shot
//       trigger, or where the render ends.
//       Writes a 32-bit float stereo WAV and prints its length and peak. Exit status 0 on
//       success, 1 when a step fails (an unknown type or parameter, unreadable text for a
//       parameter, unreadable input, a data block the module refuses, a module or the
//       instrument below it left without the content it plays), 2 on wrong usage.

#include "tools/zuna-host/EditorHost.h"
#include "tools/zuna-host/HostApplication.h"
#include "tools/zuna-host/MidiFile.h"
#include "tools/zuna-host/ModuleRender.h"
#include "tools/zuna-host/PluginSession.h"
#include "tools/zuna-host/Resampler.h"
#include "tools/zuna-host/Vst2Session.h"
#include "tools/zuna-host/Vst3Module.h"
#include "tools/zuna-host/WavFile.h"

#include "platform/vst3/classid.h"
#include "platform/vst3/refcount.h"
#include "platform/vst3/strings.h"
#include "platform/vst3/unitinfo.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>

using namespace Steinberg;

namespace {

constexpr double kMaxRenderSeconds = 3600.0;

int usage()
{
    std::fprintf(
        stderr,
        "usage: zuna-host scan <Name.vst3 | module.so | vst2-library.so>\n"
        "       zuna-host render <Name.vst3 | module.so | vst2-library.so> [in.mid | in.wav] <out.wav> [--rate Hz]\n"
        "                        [--block frames]\n"
        "                        [--tail seconds] [--load-state file] [--save-state file] [--audio-in in.wav]\n"
        "       zuna-host editor <Name.vst3 | module.so | vst2-library.so> [--page ORGAN|CABINET|SETUP|action]\n"
        "                        [--move X,Y] [--click X,Y]\n"
        "                        [--right-click X,Y] [--hold X,Y,MS] [--drag X1,Y1,X2,Y2] [--key keysym] [--type text] "
        "[--wait ms]\n"
        "                        [--watch X,Y,W,H] [--until-settled ms]\n"
        "                        [--cc n=value] [--param id=value] [--shot file.png]\n"
        "                        [--screenshot file.png] [--audio file.wav] [--print-edits]\n"
        "                        [--print-param id] [--settle ms] [--reopen n]\n"
        "       zuna-host modules [--details Type]\n"
        "       zuna-host render-module <Type | fx:N | fx:Name> [in.wav] [in.mid] <out.wav> [--rate Hz]\n"
        "                        [--block frames] [--tail seconds] [--tempo bpm] [--bars n]\n"
        "                        [--param NAME=TEXT]... [--param-norm NAME=V]... [--data ID=TEXT]...\n"
        "                        [--data-file ID=FILE]... [--midi-out out.mid] [--instrument Type|none]\n");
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

const char* busKind(Vst::MediaType type, Vst::BusDirection direction)
{
    if (type == Vst::kAudio)
        return direction == Vst::kInput ? "audio in" : "audio out";
    return direction == Vst::kInput ? "event in" : "event out";
}

std::string parameterFlags(int32 flags)
{
    std::string text;
    const auto add = [&](int32 bit, const char* name) {
        if (flags & bit)
            text += std::string(text.empty() ? " [" : ", ") + name;
    };
    add(Vst::ParameterInfo::kCanAutomate, "automatable");
    add(Vst::ParameterInfo::kIsReadOnly, "read-only");
    add(Vst::ParameterInfo::kIsList, "list");
    add(Vst::ParameterInfo::kIsHidden, "hidden");
    add(Vst::ParameterInfo::kIsProgramChange, "program change");
    add(Vst::ParameterInfo::kIsBypass, "bypass");
    return text.empty() ? text : text + "]";
}

// What a host sees of the plug-in once it made and set it up: buses, latency and tail,
// parameters and program lists.
bool printHostView(IPluginFactory* factory)
{
    zunahost::PluginSession session;
    if (!session.start(factory, 44100.0, 512)) {
        std::printf("Instance: %s\n", session.error().c_str());
        return false;
    }
    Vst::IComponent* component = session.component();
    std::printf("Instance at 44100 Hz in blocks of 512:\n");
    for (const Vst::MediaType type : {Vst::kAudio, Vst::kEvent})
        for (const Vst::BusDirection direction : {Vst::kInput, Vst::kOutput})
            for (int32 b = 0; b < component->getBusCount(type, direction); ++b) {
                Vst::BusInfo bus{};
                if (component->getBusInfo(type, direction, b, bus) != kResultOk)
                    continue;
                std::printf("  bus %s %d: %s, %d channel%s%s%s\n", busKind(type, direction), b, field(bus.name).c_str(),
                            bus.channelCount, bus.channelCount == 1 ? "" : "s", bus.busType == Vst::kAux ? ", aux" : "",
                            (bus.flags & Vst::BusInfo::kDefaultActive) ? ", active by default" : "");
            }
    std::printf("  latency: %u samples\n", session.processor()->getLatencySamples());
    std::printf("  tail: %u samples\n", session.processor()->getTailSamples());
    Vst::IEditController* controller = session.controller();
    const int32 count = controller ? controller->getParameterCount() : 0;
    // Hidden ones a host shows nowhere: counted, not listed.
    int32 hidden = 0;
    Vst::ParamID firstHidden = 0, lastHidden = 0;
    for (int32 i = 0; i < count; ++i) {
        Vst::ParameterInfo info{};
        if (controller->getParameterInfo(i, info) == kResultOk && (info.flags & Vst::ParameterInfo::kIsHidden)) {
            firstHidden = hidden++ == 0 ? info.id : std::min(firstHidden, info.id);
            lastHidden = std::max(lastHidden, info.id);
        }
    }
    std::printf("Parameters: %d (%d shown", count, count - hidden);
    if (hidden > 0)
        std::printf(", %d hidden with ids %u to %u", hidden, firstHidden, lastHidden);
    std::printf(")\n");
    for (int32 i = 0; i < count; ++i) {
        Vst::ParameterInfo info{};
        if (controller->getParameterInfo(i, info) != kResultOk || (info.flags & Vst::ParameterInfo::kIsHidden))
            continue;
        Vst::String128 text{};
        controller->getParamStringByValue(info.id, info.defaultNormalizedValue, text);
        const std::string units = field(info.units);
        const std::string steps = info.stepCount > 0 ? " (" + std::to_string(info.stepCount + 1) + " steps)" : "";
        std::printf("  %u %s%s: default %s%s (%.4f)%s\n", info.id, field(info.title).c_str(), steps.c_str(),
                    field(text).c_str(), units.empty() ? "" : (" " + units).c_str(), info.defaultNormalizedValue,
                    parameterFlags(info.flags).c_str());
    }
    const auto units = queryInterfaceOf<Vst::IUnitInfo>(controller);
    const int32 lists = units ? units->getProgramListCount() : 0;
    std::printf("Program lists: %d\n", lists);
    for (int32 l = 0; l < lists; ++l) {
        Vst::ProgramListInfo list{};
        if (units->getProgramListInfo(l, list) != kResultOk)
            continue;
        std::printf("  %d %s: %d programs\n", list.id, field(list.name).c_str(), list.programCount);
        for (int32 p = 0; p < list.programCount; ++p) {
            Vst::String128 name{};
            if (units->getProgramName(list.id, p, name) == kResultOk)
                std::printf("    %d %s\n", p, field(name).c_str());
        }
    }
    return true;
}

// A VST 2 library as a Linux VST 2 host sees it: the effect's record and what its
// dispatcher answers.
int scanVst2(const std::string& path)
{
    zunahost::Vst2Session session;
    if (!session.start(path, 44100.0, 512)) {
        std::fprintf(stderr, "zuna-host: %s\n", session.error().c_str());
        return 1;
    }
    AEffect* effect = session.effect();
    const auto id = static_cast<uint32_t>(effect->uniqueID);
    const char idText[5] = {static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                            static_cast<char>(id), 0};
    std::printf("Module: %s\n", path.c_str());
    std::printf("Format: VST 2 (VSTPluginMain), VST version %ld\n",
                static_cast<long>(session.dispatch(vst2::effGetVstVersion)));
    std::printf("Effect:\n");
    std::printf("  name: %s\n", session.text(vst2::effGetEffectName, 0, vst2::kVstMaxEffectNameLen).c_str());
    std::printf("  vendor: %s\n", session.text(vst2::effGetVendorString, 0, vst2::kVstMaxVendorStrLen).c_str());
    std::printf("  product: %s\n", session.text(vst2::effGetProductString, 0, vst2::kVstMaxProductStrLen).c_str());
    std::printf("  vendor version: %ld\n", static_cast<long>(session.dispatch(vst2::effGetVendorVersion)));
    std::printf("  unique id: '%s' (%d), version %d\n", idText, effect->uniqueID, effect->version);
    const intptr_t category = session.dispatch(vst2::effGetPlugCategory);
    std::printf("  category: %s\n", category == vst2::kPlugCategSynth    ? "instrument"
                                    : category == vst2::kPlugCategEffect ? "effect"
                                                                         : std::to_string(category).c_str());
    std::string flags;
    const auto flag = [&](int32_t bit, const char* name) {
        if (effect->flags & bit)
            flags += std::string(flags.empty() ? "" : ", ") + name;
    };
    flag(vst2::effFlagsHasEditor, "editor");
    flag(vst2::effFlagsCanReplacing, "replacing");
    flag(vst2::effFlagsCanDoubleReplacing, "double replacing");
    flag(vst2::effFlagsProgramChunks, "state chunks");
    flag(vst2::effFlagsIsSynth, "instrument");
    std::printf("  flags: 0x%x (%s)\n", static_cast<unsigned>(effect->flags), flags.c_str());
    std::string can;
    for (const char* what : {"receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents", "sendVstMidiEvent",
                             "receiveVstTimeInfo", "offline", "bypass", "midiProgramNames"})
        if (session.dispatch(vst2::effCanDo, 0, 0, const_cast<char*>(what)) > 0)
            can += std::string(can.empty() ? "" : ", ") + what;
    std::printf("  can do: %s\n", can.empty() ? "nothing it names" : can.c_str());
    std::printf("Instance at 44100 Hz in blocks of 512:\n");
    for (const bool input : {true, false}) {
        const int32_t pins = input ? effect->numInputs : effect->numOutputs;
        std::printf("  audio %s: %d channel%s", input ? "in" : "out", pins, pins == 1 ? "" : "s");
        for (int32_t p = 0; p < pins; ++p) {
            VstPinProperties pin{};
            if (session.dispatch(input ? vst2::effGetInputProperties : vst2::effGetOutputProperties, p, 0, &pin))
                std::printf("%s%s", p == 0 ? " (" : ", ", std::string(pin.label, strnlen(pin.label, 64)).c_str());
            if (p + 1 == pins)
                std::printf(")");
        }
        std::printf("\n");
    }
    std::printf("  MIDI channels: %ld in, %ld out\n",
                static_cast<long>(session.dispatch(vst2::effGetNumMidiInputChannels)),
                static_cast<long>(session.dispatch(vst2::effGetNumMidiOutputChannels)));
    std::printf("  latency: %d samples\n", effect->initialDelay);
    std::printf("  tail: %ld samples\n", static_cast<long>(session.dispatch(vst2::effGetTailSize)));
    std::printf("Parameters: %d\n", effect->numParams);
    for (int32_t i = 0; i < effect->numParams; ++i) {
        const std::string name = session.text(vst2::effGetParamName, i, vst2::kVstMaxLabelLen);
        const std::string display = session.text(vst2::effGetParamDisplay, i, vst2::kVstMaxLabelLen);
        const std::string label = session.text(vst2::effGetParamLabel, i, vst2::kVstMaxLabelLen);
        std::printf("  %d %s: %s%s (%.4f)%s\n", i, name.c_str(), display.c_str(),
                    label.empty() ? "" : (" " + label).c_str(), static_cast<double>(effect->getParameter(effect, i)),
                    session.dispatch(vst2::effCanBeAutomated, i) ? " [automatable]" : "");
    }
    std::printf("Programs: %d\n", effect->numPrograms);
    for (int32_t p = 0; p < effect->numPrograms; ++p)
        std::printf("  %d %s\n", p, session.text(vst2::effGetProgramNameIndexed, p, vst2::kVstMaxProgNameLen).c_str());
    std::fflush(stdout);
    return effect->magic == vst2::kEffectMagic ? 0 : 1;
}

int scan(const std::string& path)
{
    std::string why;
    const zunahost::ModuleFormat format = zunahost::moduleFormat(path, why);
    if (format == zunahost::ModuleFormat::Unknown) {
        std::fprintf(stderr, "zuna-host: %s\n", why.c_str());
        return 1;
    }
    if (format == zunahost::ModuleFormat::Vst2)
        return scanVst2(path);
    zunahost::Vst3Module module;
    if (!module.open(path)) {
        std::fprintf(stderr, "zuna-host: %s\n", module.error().c_str());
        return 1;
    }
    IPluginFactory* factory = module.factory();
    std::printf("Module: %s\n", module.binaryPath().c_str());

    const auto factory2 = queryInterfaceOf<IPluginFactory2>(factory);
    const auto factory3 = queryInterfaceOf<IPluginFactory3>(factory);
    std::printf("Interfaces: IPluginFactory%s%s\n", factory2 ? " IPluginFactory2" : "",
                factory3 ? " IPluginFactory3" : "");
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
    ok = printHostView(factory) && ok;
    std::fflush(stdout);
    return ok ? 0 : 1;
}

struct RenderOptions {
    double rate = 44100.0;
    int block = 512;
    double tail = 1.0;
    std::string loadState;
    std::string saveState;
    std::string audioIn;
    bool rateGiven = false;
};

bool parseOptions(int argc, char** argv, int first, RenderOptions& options)
{
    for (int i = first; i < argc; i += 2) {
        if (i + 1 >= argc)
            return false;
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        char* end = nullptr;
        if (key == "--rate") {
            options.rate = std::strtod(value, &end);
            options.rateGiven = true;
            if (*end || !(options.rate >= 8000.0 && options.rate <= 384000.0))
                return false;
        } else if (key == "--block") {
            const long block = std::strtol(value, &end, 10);
            if (*end || block < 1 || block > 65536)
                return false;
            options.block = static_cast<int>(block);
        } else if (key == "--tail") {
            options.tail = std::strtod(value, &end);
            if (*end || !(options.tail >= 0.0 && options.tail <= 60.0))
                return false;
        } else if (key == "--load-state") {
            options.loadState = value;
        } else if (key == "--save-state") {
            options.saveState = value;
        } else if (key == "--audio-in") {
            options.audioIn = value;
        } else {
            return false;
        }
    }
    return true;
}

// Reads an input WAV file; the render takes the file's rate unless one was given, and a file
// at another rate is converted to it (it plays at its own pitch and length). False, with the
// message printed, for a file that cannot be read or converted.
bool readInputWav(const std::string& path, std::vector<std::vector<float>>& audio, double& rate, bool rateGiven)
{
    int fileRate = 0;
    if (!zunahost::readWav(path, audio, fileRate) || audio.empty()) {
        std::fprintf(stderr, "zuna-host: %s: not a readable WAV file\n", path.c_str());
        return false;
    }
    if (!rateGiven) {
        if (fileRate >= 8000 && fileRate <= 384000)
            rate = fileRate;
        return true;
    }
    if (fileRate == static_cast<int>(rate))
        return true;
    std::string error;
    if (fileRate <= 0 || !zunahost::resampleChannels(audio, fileRate, rate, error)) {
        std::fprintf(stderr, "zuna-host: %s: %s\n", path.c_str(),
                     error.empty() ? "the file names no sample rate to convert from" : error.c_str());
        return false;
    }
    std::printf("Resampled %s from %d Hz to %.0f Hz\n", path.c_str(), fileRate, rate);
    return true;
}

// The steps of a render after the plug-in started, the same for either format: the state
// restored, the render written block by block, its figures printed, the state saved.
template <typename Session>
int renderSession(Session& session, const zunahost::MidiSequence& sequence,
                  const std::vector<std::vector<float>>* input, const std::vector<std::vector<float>>& audio,
                  const std::string& inputName, const std::string& wavPath, const RenderOptions& options)
{
    int status = 0;
    if (!options.loadState.empty()) {
        std::ifstream in(options.loadState, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "zuna-host: cannot read %s\n", options.loadState.c_str());
            return 1;
        }
        if (!session.loadState(bytes)) {
            std::fprintf(stderr, "zuna-host: %s: %s\n", options.loadState.c_str(), session.error().c_str());
            return 1;
        }
        std::printf("State restored from %s\n", options.loadState.c_str());
    }
    const int64 frames = session.framesFor(sequence, options.tail, input ? static_cast<int64>(audio[0].size()) : 0);
    const auto limit = static_cast<int64>(std::min<double>(
        kMaxRenderSeconds * options.rate, static_cast<double>(zunahost::FloatWavWriter::maxFrames(2))));
    if (frames > limit) {
        std::fprintf(stderr,
                     "zuna-host: %s: the render would last %.1f s; zuna-host renders at most %.0f s "
                     "(%lld frames at %.0f Hz), and no more than a WAV file holds\n",
                     inputName.c_str(), static_cast<double>(frames) / options.rate, kMaxRenderSeconds,
                     static_cast<long long>(limit), options.rate);
        return 1;
    }
    zunahost::FloatWavWriter wav;
    if (!wav.open(wavPath, 2, static_cast<int>(options.rate))) {
        std::fprintf(stderr, "zuna-host: %s\n", wav.error().c_str());
        return 1;
    }
    float peak = 0.0f;
    bool finite = true;
    const bool rendered = session.render(
        sequence, options.tail,
        [&](const float* const* block, int32 n) {
            for (int c = 0; c < 2; ++c)
                for (int32 i = 0; i < n; ++i) {
                    finite = finite && std::isfinite(block[c][i]);
                    peak = std::max(peak, std::fabs(block[c][i]));
                }
            return wav.append(block, n);
        },
        input);
    if (!rendered) {
        std::fprintf(stderr, "zuna-host: %s\n", !wav.error().empty() ? wav.error().c_str() : session.error().c_str());
        return 1;
    }
    if (!wav.finish()) {
        std::fprintf(stderr, "zuna-host: %s\n", wav.error().c_str());
        return 1;
    }
    const auto renderedFrames = static_cast<std::size_t>(wav.frames());
    std::printf("Rendered: %zu frames, %.3f s at %.0f Hz in blocks of %d\n", renderedFrames,
                static_cast<double>(renderedFrames) / options.rate, options.rate, options.block);
    if (peak > 0.0f)
        std::printf("Peak: %.6f (%.1f dBFS)\n", static_cast<double>(peak), 20.0 * std::log10(peak));
    else
        std::printf("Peak: 0 (silent)\n");
    std::printf("Wrote %s\n", wavPath.c_str());
    if (!finite) {
        std::fprintf(stderr, "zuna-host: the plug-in produced samples that are not finite\n");
        status = 1;
    }
    if (!options.saveState.empty()) {
        std::vector<char> state;
        if (!session.saveState(state)) {
            std::fprintf(stderr, "zuna-host: %s\n", session.error().c_str());
            return 1;
        }
        std::ofstream out(options.saveState, std::ios::binary | std::ios::trunc);
        out.write(state.data(), static_cast<std::streamsize>(state.size()));
        if (!out) {
            std::fprintf(stderr, "zuna-host: cannot write %s\n", options.saveState.c_str());
            return 1;
        }
        std::printf("State saved to %s (%zu bytes)\n", options.saveState.c_str(), state.size());
    }
    std::fflush(stdout);
    return status;
}

int render(const std::string& bundle, const std::string& midiPath, const std::string& wavPath, RenderOptions options)
{
    zunahost::MidiSequence sequence;
    std::string error;
    if (!midiPath.empty() && !zunahost::readMidiFile(midiPath, sequence, error)) {
        std::fprintf(stderr, "zuna-host: %s: %s\n", midiPath.c_str(), error.c_str());
        return 1;
    }
    for (const std::string& warning : sequence.warnings)
        std::fprintf(stderr, "zuna-host: %s: %s\n", midiPath.c_str(), warning.c_str());
    // A file of tempo and texts only (the wrong track exported) renders, but says so.
    if (!midiPath.empty()
        && std::none_of(sequence.messages.begin(), sequence.messages.end(), [](const zunahost::MidiMessage& m) {
               return !m.isSysEx() && (m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0;
           }))
        std::fprintf(stderr, "zuna-host: %s: the file plays no notes\n", midiPath.c_str());
    std::vector<std::vector<float>> audio;
    if (!options.audioIn.empty() && !readInputWav(options.audioIn, audio, options.rate, options.rateGiven))
        return 1;
    const std::vector<std::vector<float>>* input = audio.empty() ? nullptr : &audio;
    const std::string& inputName = midiPath.empty() ? options.audioIn : midiPath;
    std::string why;
    const zunahost::ModuleFormat format = zunahost::moduleFormat(bundle, why);
    if (format == zunahost::ModuleFormat::Unknown) {
        std::fprintf(stderr, "zuna-host: %s\n", why.c_str());
        return 1;
    }
    if (format == zunahost::ModuleFormat::Vst2) {
        zunahost::Vst2Session session;
        if (!session.start(bundle, options.rate, options.block)) {
            std::fprintf(stderr, "zuna-host: %s\n", session.error().c_str());
            return 1;
        }
        return renderSession(session, sequence, input, audio, inputName, wavPath, options);
    }
    zunahost::Vst3Module module;
    if (!module.open(bundle)) {
        std::fprintf(stderr, "zuna-host: %s\n", module.error().c_str());
        return 1;
    }
    zunahost::PluginSession session;
    if (!session.start(module.factory(), options.rate, options.block)) {
        std::fprintf(stderr, "zuna-host: %s\n", session.error().c_str());
        return session.initialiseRefused() ? 3 : 1;
    }
    return renderSession(session, sequence, input, audio, inputName, wavPath, options);
}

bool endsWith(const std::string& text, const char* suffix)
{
    const std::string s(suffix);
    if (text.size() < s.size())
        return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - s.size() + i])) != s[i])
            return false;
    return true;
}

bool isMidiPath(const std::string& path) { return endsWith(path, ".mid") || endsWith(path, ".midi"); }

// A data id as a number or as its four characters ("imai").
bool readDataId(const char* text, const char* end, int32_t& id)
{
    const std::string key(text, end);
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    if (key.size() == 4 && !std::all_of(key.begin(), key.end(), digit)) {
        for (const char c : key)
            if (!std::isprint(static_cast<unsigned char>(c)))
                return false;
        id = static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(key[0])) << 24)
                                  | (static_cast<uint32_t>(static_cast<uint8_t>(key[1])) << 16)
                                  | (static_cast<uint32_t>(static_cast<uint8_t>(key[2])) << 8)
                                  | static_cast<uint32_t>(static_cast<uint8_t>(key[3])));
        return true;
    }
    char* stop = nullptr;
    const long value = std::strtol(key.c_str(), &stop, 10);
    if (key.empty() || *stop || value < 0 || value > 0x7FFFFFFF)
        return false;
    id = static_cast<int32_t>(value);
    return true;
}

struct ModuleCommand {
    std::string type;
    std::string midiIn;
    std::string wavIn;
    std::string wavOut;
    std::string midiOut;
    bool rateGiven = false;
    zunahost::ModuleRenderSettings settings;
};

// render-module <Type> [in.wav] [in.mid] <out.wav> [options]. False with a message for
// what cannot be read.
bool parseModuleCommand(int argc, char** argv, ModuleCommand& command, std::string& error)
{
    command.type = argv[2];
    int i = 3;
    std::vector<std::string> paths;
    for (; i < argc && std::strncmp(argv[i], "--", 2) != 0; ++i)
        paths.emplace_back(argv[i]);
    if (paths.empty() || paths.size() > 3) {
        error = "render-module takes at most one WAV input, one MIDI input and the output WAV";
        return false;
    }
    command.wavOut = paths.back();
    paths.pop_back();
    for (const std::string& path : paths) {
        std::string& slot = isMidiPath(path) ? command.midiIn : command.wavIn;
        if (!slot.empty()) {
            error = "two " + std::string(isMidiPath(path) ? "MIDI" : "WAV") + " inputs: " + slot + " and " + path;
            return false;
        }
        slot = path;
    }
    zunahost::ModuleRenderSettings& settings = command.settings;
    for (; i < argc; i += 2) {
        const std::string key = argv[i];
        if (i + 1 >= argc) {
            error = key + " wants a value";
            return false;
        }
        const char* value = argv[i + 1];
        char* end = nullptr;
        const char* equals = std::strchr(value, '=');
        if (key == "--rate") {
            settings.sampleRate = std::strtod(value, &end);
            command.rateGiven = true;
            if (*end || !(settings.sampleRate >= 8000.0 && settings.sampleRate <= 384000.0)) {
                error = "--rate takes 8000 to 384000 Hz";
                return false;
            }
        } else if (key == "--block") {
            const long block = std::strtol(value, &end, 10);
            if (*end || block < 1 || block > 65536) {
                error = "--block takes 1 to 65536 frames";
                return false;
            }
            settings.blockSize = static_cast<int>(block);
        } else if (key == "--tail") {
            settings.tailSeconds = std::strtod(value, &end);
            if (*end || !(settings.tailSeconds >= 0.0 && settings.tailSeconds <= 60.0)) {
                error = "--tail takes 0 to 60 seconds";
                return false;
            }
        } else if (key == "--tempo") {
            settings.tempo = std::strtod(value, &end);
            if (*end || !(settings.tempo >= 10.0 && settings.tempo <= 999.0)) {
                error = "--tempo takes 10 to 999 beats per minute";
                return false;
            }
        } else if (key == "--bars") {
            settings.bars = std::strtod(value, &end);
            if (*end || !(settings.bars > 0.0 && settings.bars <= 10000.0)) {
                error = "--bars takes a number of bars above 0";
                return false;
            }
        } else if (key == "--param" || key == "--param-norm") {
            if (!equals || equals == value) {
                error = key + " takes NAME=" + (key == "--param" ? "TEXT" : "VALUE");
                return false;
            }
            settings.parameters.push_back({std::string(value, equals), std::string(equals + 1), key == "--param-norm"});
        } else if (key == "--data" || key == "--data-file") {
            // ID=TEXT: a text block ended by a zero; ID=FILE: the file's bytes.
            int32_t id = 0;
            if (!equals || !readDataId(value, equals, id)) {
                error = key + " takes ID=" + (key == "--data" ? "TEXT" : "FILE") + " (a number or four characters)";
                return false;
            }
            std::vector<uint8_t> bytes;
            if (key == "--data") {
                bytes.assign(equals + 1, equals + 1 + std::strlen(equals + 1) + 1);
            } else {
                std::ifstream in(equals + 1, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                if (!in.good() && !in.eof()) {
                    error = std::string("cannot read ") + (equals + 1);
                    return false;
                }
            }
            settings.dataBlocks.emplace_back(id, std::move(bytes));
        } else if (key == "--midi-out") {
            command.midiOut = value;
            settings.captureMidi = true;
        } else if (key == "--instrument") {
            settings.instrument = std::strcmp(value, "none") == 0 ? std::string() : std::string(value);
        } else {
            error = "unknown option " + key;
            return false;
        }
    }
    // Without any input, a sequencer still plays: four bars unless --bars says otherwise.
    if (command.midiIn.empty() && command.wavIn.empty() && settings.bars <= 0.0)
        settings.bars = 4.0;
    return true;
}

int details(const std::string& type)
{
    std::string error;
    if (!zunahost::printDetails(type, stdout, error)) {
        std::fprintf(stderr, "zuna-host: %s\n", error.c_str());
        return 1;
    }
    std::fflush(stdout);
    return 0;
}

int renderModule(int argc, char** argv)
{
    ModuleCommand command;
    std::string error;
    if (!parseModuleCommand(argc, argv, command, error)) {
        std::fprintf(stderr, "zuna-host: %s\n", error.c_str());
        return usage();
    }
    zunahost::ModuleRenderSettings& settings = command.settings;
    zunahost::MidiSequence sequence;
    std::vector<std::vector<float>> audio;
    const bool hasMidi = !command.midiIn.empty();
    const bool hasAudio = !command.wavIn.empty();
    if (hasMidi && !zunahost::readMidiFile(command.midiIn, sequence, error)) {
        std::fprintf(stderr, "zuna-host: %s: %s\n", command.midiIn.c_str(), error.c_str());
        return 1;
    }
    if (hasAudio && !readInputWav(command.wavIn, audio, settings.sampleRate, command.rateGiven))
        return 1;
    const zunahost::MidiSequence* midi = hasMidi ? &sequence : nullptr;
    const std::vector<std::vector<float>>* input = hasAudio ? &audio : nullptr;
    settings.tempo = zunahost::renderTempo(midi, settings);
    const uint64_t frames = zunahost::moduleRenderFrames(midi, input, settings);
    const auto limit = static_cast<uint64_t>(std::min<double>(
        kMaxRenderSeconds * settings.sampleRate, static_cast<double>(zunahost::FloatWavWriter::maxFrames(2))));
    if (frames > limit) {
        std::fprintf(stderr,
                     "zuna-host: %s: the render would last %.1f s; zuna-host renders at most %.0f s "
                     "(%llu frames at %.0f Hz), and no more than a WAV file holds\n",
                     hasMidi ? command.midiIn.c_str() : command.wavIn.c_str(),
                     static_cast<double>(frames) / settings.sampleRate, kMaxRenderSeconds,
                     static_cast<unsigned long long>(limit), settings.sampleRate);
        return 1;
    }
    // Everything the command asks of the module is settled before anything is written.
    std::unique_ptr<zunahost::Renderer> renderer = zunahost::openRenderer(command.type, settings, hasAudio, error);
    if (!renderer) {
        std::fprintf(stderr, "zuna-host: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& line : renderer->appliedSettings())
        std::printf("Set %s\n", line.c_str());
    for (const std::string& line : renderer->warnings())
        std::fprintf(stderr, "zuna-host: warning: %s\n", line.c_str());
    if (!renderer->chainNote().empty())
        std::printf("%s\n", renderer->chainNote().c_str());
    zunahost::FloatWavWriter wav;
    if (!wav.open(command.wavOut, 2, static_cast<int>(settings.sampleRate))) {
        std::fprintf(stderr, "zuna-host: %s\n", wav.error().c_str());
        return 1;
    }
    float peak = 0.0f;
    bool finite = true;
    const bool rendered = renderer->render(
        midi, input,
        [&](const float* const* block, int32_t n) {
            for (int c = 0; c < 2; ++c)
                for (int32_t i = 0; i < n; ++i) {
                    finite = finite && std::isfinite(block[c][i]);
                    peak = std::max(peak, std::fabs(block[c][i]));
                }
            return wav.append(block, n);
        },
        error);
    if (!rendered) {
        std::fprintf(stderr, "zuna-host: %s\n", !wav.error().empty() ? wav.error().c_str() : error.c_str());
        return 1;
    }
    if (!wav.finish()) {
        std::fprintf(stderr, "zuna-host: %s\n", wav.error().c_str());
        return 1;
    }
    const auto renderedFrames = static_cast<std::size_t>(wav.frames());
    std::printf("Rendered through %s: %zu frames, %.3f s at %.0f Hz in blocks of %d\n", renderer->name().c_str(),
                renderedFrames, static_cast<double>(renderedFrames) / settings.sampleRate, settings.sampleRate,
                settings.blockSize);
    if (peak > 0.0f)
        std::printf("Peak: %.6f (%.1f dBFS)\n", static_cast<double>(peak), 20.0 * std::log10(peak));
    else
        std::printf("Peak: 0 (silent)\n");
    std::printf("Wrote %s\n", command.wavOut.c_str());
    if (const std::vector<zunahost::CapturedMessage>* sent = renderer->midiOut()) {
        const double tempo = zunahost::renderTempo(midi, settings);
        const std::vector<uint8_t> file = zunahost::capturedMidiFile(*sent, renderer->name(), tempo,
                                                                     settings.sampleRate);
        if (file.empty() || !zunahost::writeFile(command.midiOut, file)) {
            std::fprintf(stderr, "zuna-host: cannot write %s\n", command.midiOut.c_str());
            return 1;
        }
        std::printf("%s\n", zunahost::capturedSummary(*sent, settings.sampleRate).c_str());
        std::printf("Wrote %s\n", command.midiOut.c_str());
    }
    std::fflush(stdout);
    if (!finite) {
        std::fprintf(stderr, "zuna-host: the module produced samples that are not finite\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Whatever goes wrong ends with a message and status 1, never an abort.
    try {
        if (argc == 2 && std::strcmp(argv[1], "modules") == 0) {
            zunahost::listModules(stdout);
            std::fflush(stdout);
            return 0;
        }
        if (argc == 4 && std::strcmp(argv[1], "modules") == 0 && std::strcmp(argv[2], "--details") == 0)
            return details(argv[3]);
        if (argc >= 4 && std::strcmp(argv[1], "render-module") == 0)
            return renderModule(argc, argv);
        if (argc == 3 && std::strcmp(argv[1], "scan") == 0)
            return scan(argv[2]);
        if (argc >= 3 && std::strcmp(argv[1], "editor") == 0) {
            zunahost::EditorOptions options;
            std::string error;
            if (!zunahost::parseEditorOptions(argc, argv, 3, options, error)) {
                std::fprintf(stderr, "zuna-host: %s\n", error.c_str());
                return usage();
            }
            return zunahost::runEditor(argv[2], options);
        }
        if (argc >= 4 && std::strcmp(argv[1], "render") == 0) {
            // The MIDI file may be left out when audio comes in.
            const bool midiGiven = argc >= 5 && std::strncmp(argv[4], "--", 2) != 0;
            RenderOptions options;
            if (!parseOptions(argc, argv, midiGiven ? 5 : 4, options) || (!midiGiven && options.audioIn.empty()))
                return usage();
            // A WAV file in the MIDI file's place is audio for the input.
            std::string midiPath = midiGiven ? argv[3] : "";
            if (options.audioIn.empty() && endsWith(midiPath, ".wav")) {
                options.audioIn = midiPath;
                midiPath.clear();
            }
            return render(argv[2], midiPath, midiGiven ? argv[4] : argv[3], options);
        }
        return usage();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "zuna-host: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zuna-host: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "zuna-host: failed\n");
    }
    return 1;
}
