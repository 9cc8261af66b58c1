// The built VST 2 library as a host sees it: loaded with dlopen, its one entry called with a
// host callback, the organ opened, set up and played in blocks of odd lengths; its notes
// sound at their pitch from their delta frame on, and its chunk survives a round trip while
// a damaged one is refused.
#include "frame/vst2/vst2_test_host.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <thread>
#include <string>
#include <vector>

#ifndef ZUNA_VST2_LIBRARY
#error "ZUNA_VST2_LIBRARY names the built library"
#endif

namespace {

using namespace vst2test;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;

using EntryProc = AEffect* (*)(audioMasterCallback);

double level(const std::vector<float>& x, std::size_t first, std::size_t count, double hz)
{
    std::complex<double> sum = 0.0;
    double wsum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(count));
        const double phase = -2.0 * kPi * hz * static_cast<double>(i) / kRate;
        sum += std::complex<double>(std::cos(phase), std::sin(phase)) * (static_cast<double>(x[first + i]) * w);
        wsum += w;
    }
    return 2.0 * std::abs(sum) / wsum;
}

// The frequency of the strongest component within a quarter tone of hz.
double strongestNear(const std::vector<float>& x, std::size_t first, std::size_t count, double hz, double* strength)
{
    double best = 0.0;
    double at = 0.0;
    for (double f = hz * 0.985; f <= hz * 1.015; f += 0.5) {
        const double l = level(x, first, count, f);
        if (l > best) {
            best = l;
            at = f;
        }
    }
    *strength = best;
    return at;
}

class Library : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = dlopen(ZUNA_VST2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        entry = reinterpret_cast<EntryProc>(dlsym(handle, "VSTPluginMain"));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(dlsym(handle, "GetPluginFactory"), nullptr) << "the VST 2 library exports its own entry only";
        currentHost() = &host;
    }
    void TearDown() override
    {
        if (effect)
            call(vst2::effClose);
        currentHost() = nullptr;
        // The library stays loaded: Qt keeps references into it for the rest of the process.
    }
    intptr_t call(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    void open()
    {
        effect = entry(&hostCallback);
        ASSERT_NE(effect, nullptr);
        ASSERT_EQ(effect->magic, vst2::kEffectMagic);
        call(vst2::effOpen);
        call(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
        call(vst2::effSetBlockSize, 0, 512);
        call(vst2::effMainsChanged, 0, 1);
    }
    // Renders the lengths in turn, appending the left channel; events go with the first.
    void render(const std::vector<int32_t>& lengths, VstEvents* events = nullptr)
    {
        for (int32_t n : lengths) {
            if (events) {
                call(vst2::effProcessEvents, 0, 0, events);
                events = nullptr;
            }
            std::vector<float> inL(static_cast<std::size_t>(n), 0.0f), inR(inL), outL(inL.size(), -9.0f), outR(outL);
            float* ins[2] = {inL.data(), inR.data()};
            float* outs[2] = {outL.data(), outR.data()};
            effect->processReplacing(effect, ins, outs, n);
            left.insert(left.end(), outL.begin(), outL.end());
        }
    }

    TestHost host;
    void* handle = nullptr;
    EntryProc entry = nullptr;
    AEffect* effect = nullptr;
    std::vector<float> left;
};

TEST_F(Library, RefusesAHostThatDoesNotAnswerTheVersionQuery)
{
    host.version = 0;
    EXPECT_EQ(entry(&hostCallback), nullptr);
}

TEST_F(Library, ANoteSoundsAtItsPitchFromItsDeltaFrame)
{
    open();
    EXPECT_NE(effect->flags & vst2::effFlagsIsSynth, 0);
    EXPECT_GT(effect->numParams, 0);
    // Silence first, in blocks of one and five samples.
    render({1, 5, 1, 333});
    const std::size_t noteAt = left.size() + 1234;
    VstMidiEvent on = midiEvent(1234, 0x90, 69, 110);
    EventBlock block({reinterpret_cast<VstEvent*>(&on)});
    render({5000, 1, 4096, 777, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000}, block.get());

    for (float v : left)
        ASSERT_TRUE(std::isfinite(v));
    double before = 0.0;
    for (std::size_t i = 0; i < noteAt; ++i)
        before = std::max(before, static_cast<double>(std::fabs(left[i])));
    EXPECT_LT(before, 1e-4) << "nothing sounds before the note's delta frame";
    double soon = 0.0;
    for (std::size_t i = noteAt; i < noteAt + 4800; ++i)
        soon = std::max(soon, static_cast<double>(std::fabs(left[i])));
    EXPECT_GT(soon, 1e-2) << "the note sounds within 100 ms";

    // The 8' of key 69 at 440 Hz (the slow rotor moves it by a few tenths of a percent at
    // most), well above the neighbouring keys that are not played.
    const std::size_t first = noteAt + 12000;
    const std::size_t count = 32768;
    ASSERT_LE(first + count, left.size());
    double strength = 0.0;
    const double at = strongestNear(left, first, count, 440.0, &strength);
    EXPECT_NEAR(at, 440.0, 440.0 * 0.004);
    const double absent = std::max(level(left, first, count, 466.16), level(left, first, count, 415.30));
    EXPECT_GT(20.0 * std::log10(strength / absent), 20.0);
}

TEST_F(Library, ChunksRoundTripAndDamagedOnesChangeNothing)
{
    open();
    ASSERT_GT(effect->numParams, 2);
    effect->setParameter(effect, 1, 0.25f);
    void* data = nullptr;
    const intptr_t size = call(vst2::effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 16);
    const std::vector<char> chunk(static_cast<char*>(data), static_cast<char*>(data) + size);

    effect->setParameter(effect, 1, 0.75f);
    ASSERT_EQ(call(vst2::effSetChunk, 0, size, const_cast<char*>(chunk.data())), 1);
    EXPECT_NEAR(effect->getParameter(effect, 1), 0.25f, 1e-6f);

    effect->setParameter(effect, 1, 0.75f);
    std::vector<char> truncated(chunk.begin(), chunk.begin() + 20);
    EXPECT_EQ(call(vst2::effSetChunk, 0, static_cast<intptr_t>(truncated.size()), truncated.data()), 0);
    EXPECT_NEAR(effect->getParameter(effect, 1), 0.75f, 1e-6f);

    // The organ still plays after both.
    VstMidiEvent on = midiEvent(0, 0x90, 60, 100);
    EventBlock block({reinterpret_cast<VstEvent*>(&on)});
    render({4096, 4096}, block.get());
    double peak = 0.0;
    for (float v : left)
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
    EXPECT_GT(peak, 1e-2);
}

TEST_F(Library, ParametersHaveNamesAndValueTexts)
{
    open();
    for (int32_t i = 0; i < effect->numParams; ++i) {
        VstParameterProperties p{};
        ASSERT_EQ(call(vst2::effGetParameterProperties, i, 0, &p), 1) << i;
        EXPECT_GT(std::string(p.label).size(), 0u) << i;
        char display[64] = {};
        call(vst2::effGetParamDisplay, i, 0, display);
        EXPECT_LT(std::string(display).size(), 8u) << i;
    }
}

// The rotary cabinet rings on after the last note: the tail the host is told must hold that
// ring, or a bounce ends with it cut off. Measured at two rates, the second after the host
// switched to it.
TEST_F(Library, TheReportedTailHoldsTheRingAfterTheLastNote)
{
    open();
    for (const float rate : {48000.0f, 96000.0f}) {
        call(vst2::effMainsChanged, 0, 0);
        call(vst2::effSetSampleRate, 0, 0, nullptr, rate);
        call(vst2::effMainsChanged, 0, 1);
        left.clear();
        const auto blocks = static_cast<int>(rate / 2 / 512); // half a second
        VstMidiEvent on = midiEvent(0, 0x90, 48, 110);
        EventBlock press({reinterpret_cast<VstEvent*>(&on)});
        render(std::vector<int32_t>(static_cast<std::size_t>(blocks), 512), press.get());
        const std::size_t releasedAt = left.size();
        VstMidiEvent off = midiEvent(0, 0x80, 48, 0);
        EventBlock release({reinterpret_cast<VstEvent*>(&off)});
        render(std::vector<int32_t>(static_cast<std::size_t>(blocks), 512), release.get());

        double held = 0.0;
        for (std::size_t i = releasedAt - static_cast<std::size_t>(rate / 10); i < releasedAt; ++i)
            held = std::max(held, static_cast<double>(std::fabs(left[i])));
        ASSERT_GT(held, 1e-2) << rate;
        // The ring lasts until the last sample 70 dB below the held note.
        std::size_t ring = 0;
        for (std::size_t i = releasedAt; i < left.size(); ++i)
            if (std::fabs(left[i]) > held * std::pow(10.0, -70.0 / 20.0))
                ring = i - releasedAt + 1;
        const auto tail = static_cast<std::size_t>(call(vst2::effGetTailSize));
        EXPECT_GE(tail, ring) << "at " << rate << " Hz the ring lasts " << ring << " samples";
        EXPECT_LE(tail, static_cast<std::size_t>(rate)) << "a tail of a second or more keeps hosts rendering silence";
    }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUNA_VST2_LIBRARY_LEAK_CHECKER 1
#endif
#endif
#if defined(ZUNA_VST2_LIBRARY_LEAK_CHECKER)
extern "C" void __lsan_disable();
#endif

namespace vst2_library_unit {
void ignoreLeaksFromHere()
{
#if defined(ZUNA_VST2_LIBRARY_LEAK_CHECKER)
    __lsan_disable();
#endif
}
} // namespace vst2_library_unit

// A scanning host (Qtractor's) loads the library, opens and closes the organ, opens it a
// second time without closing it and unloads the library, then does the same again in the
// same process. The Qt application the library made goes at unload, and that tear-down must
// not depend on the order in which the library's static objects are destroyed. Runs in a
// fresh process of its own, where nothing else holds the library.
TEST(LibraryUnload, UnloadsWithAnEffectStillOpenTwiceInOneProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // What the effect left open holds goes with the process, which the leak
            // checker would count against it at exit.
            vst2_library_unit::ignoreLeaksFromHere();
            for (int round = 0; round < 2; ++round) {
                void* handle = dlopen(ZUNA_VST2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
                if (!handle)
                    _exit(2);
                auto entry = reinterpret_cast<EntryProc>(dlsym(handle, "VSTPluginMain"));
                TestHost host;
                currentHost() = &host;
                AEffect* scanned = entry ? entry(&hostCallback) : nullptr;
                if (!scanned)
                    _exit(3);
                scanned->dispatcher(scanned, vst2::effOpen, 0, 0, nullptr, 0.0f);
                scanned->dispatcher(scanned, vst2::effClose, 0, 0, nullptr, 0.0f);
                if (!entry(&hostCallback))
                    _exit(4);
                currentHost() = nullptr;
                if (dlclose(handle) != 0)
                    _exit(5);
                // Really gone, so that the next round loads it afresh.
                if (dlopen(ZUNA_VST2_LIBRARY, RTLD_NOW | RTLD_NOLOAD))
                    _exit(6);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- Presets as programs -----------------------------------------------------------------

namespace fs = std::filesystem;

void appendBig32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A preset file of the instrument holding a value list only: one record 'elck' whose payload
// is 01 01 01 01 and per value 'd' '_' 0 0 with the value as a big-endian double.
void writePreset(const fs::path& file, const std::vector<double>& values)
{
    std::string payload("\x01\x01\x01\x01", 4);
    for (const double value : values) {
        payload.append("d_\0\0", 4);
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        appendBig32(payload, static_cast<uint32_t>(bits >> 32));
        appendBig32(payload, static_cast<uint32_t>(bits));
    }
    std::string record;
    appendBig32(record, static_cast<uint32_t>(56 + payload.size()));
    appendBig32(record, 1);
    record += "KexoZunaZunaelck";
    record.append(32, '\0');
    record += payload;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << record;
}

// A temporary folder with a data folder of presets, a home and a temporary folder; the
// variables that name them are set while it lives.
struct Sandbox {
    fs::path base;
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::string> unset;

    // withPresets false: no preset folder anywhere, as for a new user before any install.
    explicit Sandbox(bool withPresets = true)
    {
        std::string pattern = (fs::temp_directory_path() / "zuna-vst2-XXXXXX").string();
        base = mkdtemp(pattern.data());
        for (const char* sub : {"share", "home", "tmp"})
            fs::create_directories(base / sub);
        if (withPresets) {
            // Drawbar 1 (the second host parameter) tells the presets apart.
            writePreset(presets() / "Default.rsq", {1.0, 0.125});
            writePreset(presets() / "Gospel.rsq", {1.0, 0.375});
            writePreset(presets() / "Jazz.rsq", {1.0, 0.625});
            std::ofstream(presets() / "Broken.rsq", std::ios::binary) << std::string(100, 'x');
        }
        set("XDG_DATA_DIRS", (base / "share").string());
        set("HOME", (base / "home").string());
        set("TMPDIR", (base / "tmp").string());
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            set(name, nullptr);
    }
    ~Sandbox()
    {
        for (const auto& [name, value] : saved)
            setenv(name.c_str(), value.c_str(), 1);
        for (const std::string& name : unset)
            unsetenv(name.c_str());
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    void set(const char* name, const char* value)
    {
        if (const char* old = std::getenv(name))
            saved.emplace_back(name, old);
        else
            unset.emplace_back(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    void set(const char* name, const std::string& value) { set(name, value.c_str()); }
    fs::path presets() const { return base / "share/Veskara/Zuna/Presets"; }

    std::set<std::string> tree() const
    {
        std::set<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(base))
            entries.insert(entry.path().lexically_relative(base).string());
        return entries;
    }
};

// The VST 2 library links the preset controller: hosts see the presets of the data folders
// as programs, choose and name them, and a new instance starts on "Default".
TEST_F(Library, ProgramsAreThePresetsAndANewInstanceStartsOnDefault)
{
    Sandbox sandbox;
    open();
    ASSERT_EQ(effect->numPrograms, 4);
    std::vector<std::string> names;
    for (int32_t i = 0; i < effect->numPrograms; ++i) {
        char name[vst2::kVstMaxProgNameLen] = {};
        EXPECT_EQ(call(vst2::effGetProgramNameIndexed, i, 0, name), 1);
        names.emplace_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Broken", "Default", "Gospel", "Jazz"}));
    EXPECT_EQ(call(vst2::effGetProgram), 1);
    EXPECT_NEAR(effect->getParameter(effect, 1), 0.125f, 1e-6f);

    call(vst2::effSetProgram, 0, 3);
    EXPECT_EQ(call(vst2::effGetProgram), 3);
    EXPECT_NEAR(effect->getParameter(effect, 1), 0.625f, 1e-6f);
    char current[vst2::kVstMaxProgNameLen] = {};
    EXPECT_EQ(call(vst2::effGetProgramName, 0, 0, current), 1);
    EXPECT_STREQ(current, "Jazz");

    // The damaged preset is refused: the program, its name and the values stay.
    call(vst2::effSetProgram, 0, 0);
    EXPECT_EQ(call(vst2::effGetProgram), 3);
    EXPECT_NEAR(effect->getParameter(effect, 1), 0.625f, 1e-6f);

    // A MIDI program change selects its program too (at the next tick, on the UI thread).
    VstMidiEvent change = midiEvent(0, 0xC0, 2, 0);
    EventBlock block({reinterpret_cast<VstEvent*>(&change)});
    render({256}, block.get());
    for (int i = 0; i < 10 && call(vst2::effGetProgram) != 2; ++i) {
        usleep(50 * 1000);
        call(vst2::effIdle);
    }
    EXPECT_EQ(call(vst2::effGetProgram), 2);
    EXPECT_NEAR(effect->getParameter(effect, 1), 0.375f, 1e-6f);
}

#ifdef ZUNA_FACTORY_DATA_DIR
// With the factory presets the build made, a new instance starts on "Default" and hosts see
// the whole set.
TEST_F(Library, ANewInstanceStartsOnTheFactoryDefault)
{
    Sandbox sandbox;
    sandbox.set("XDG_DATA_DIRS", ZUNA_FACTORY_DATA_DIR);
    open();
    EXPECT_EQ(effect->numPrograms, 11);
    char name[vst2::kVstMaxProgNameLen] = {};
    EXPECT_EQ(call(vst2::effGetProgramName, 0, 0, name), 1);
    EXPECT_STREQ(name, "Default");
}
#endif

// A host thread other than the UI thread changes the program: the call returns at once and
// the preset loads on the UI thread's next tick.
TEST_F(Library, AProgramChangeFromAnotherThreadReturnsAtOnce)
{
    Sandbox sandbox;
    open();
    ASSERT_EQ(call(vst2::effGetProgram), 1);
    std::thread worker([this] { call(vst2::effSetProgram, 0, 3); });
    worker.join();
    for (int i = 0; i < 10 && call(vst2::effGetProgram) != 3; ++i) {
        usleep(50 * 1000);
        call(vst2::effIdle);
    }
    EXPECT_EQ(call(vst2::effGetProgram), 3);
    EXPECT_NEAR(effect->getParameter(effect, 1), 0.625f, 1e-6f);
}

// An instantiation under a temporary home, with presets installed in a data folder or with
// no preset folder anywhere, writes nothing: not in the home, not in the temporary folder,
// not at the file-system root, not in the system's folders; and it prints nothing, to
// standard output or error. Without presets it offers one program, "Default". Answers what
// the process should exit with.
int instantiateInASandbox(bool withPresets)
{
    Sandbox sandbox(withPresets);
    const std::set<std::string> before = sandbox.tree();
    unsetenv("ZUNA_TRACE");
    // What the plug-in prints goes to a file outside the sandbox.
    char logName[] = "/tmp/zuna-vst2-stderr-XXXXXX";
    const int log = mkstemp(logName);
    const int savedError = dup(2);
    const int savedOutput = dup(1);
    std::fflush(stdout);
    if (log < 0 || savedError < 0 || savedOutput < 0 || dup2(log, 2) < 0 || dup2(log, 1) < 0)
        return 3;
    const bool rootDocuments = fs::exists("/Documents");
    const bool optVeskara = fs::exists("/opt/Veskara");
    void* handle = dlopen(ZUNA_VST2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto entry = handle ? reinterpret_cast<EntryProc>(dlsym(handle, "VSTPluginMain")) : nullptr;
    TestHost host;
    currentHost() = &host;
    AEffect* effect = entry ? entry(&hostCallback) : nullptr;
    if (!effect)
        _exit(2);
    auto call = [effect](int32_t opcode, int32_t index, intptr_t value, void* ptr) {
        return effect->dispatcher(effect, opcode, index, value, ptr, 0.0f);
    };
    call(vst2::effOpen, 0, 0, nullptr);
    effect->dispatcher(effect, vst2::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(vst2::effSetBlockSize, 0, 512, nullptr);
    call(vst2::effMainsChanged, 0, 1, nullptr);
    const int32_t programs = effect->numPrograms;
    char firstProgram[vst2::kVstMaxProgNameLen] = {};
    call(vst2::effGetProgramNameIndexed, 0, 0, firstProgram);
    call(vst2::effSetProgram, 0, 3, nullptr);
    std::vector<float> l(512), r(512);
    float* ins[2] = {l.data(), r.data()};
    float* outs[2] = {l.data(), r.data()};
    effect->processReplacing(effect, ins, outs, 512);
    void* chunk = nullptr;
    call(vst2::effGetChunk, 0, 0, &chunk);
    call(vst2::effMainsChanged, 0, 0, nullptr);
    call(vst2::effClose, 0, 0, nullptr);
    currentHost() = nullptr;
    dlclose(handle);
    std::fflush(stdout);
    dup2(savedError, 2);
    dup2(savedOutput, 1);
    std::ifstream printedFile(logName);
    const std::string printed((std::istreambuf_iterator<char>(printedFile)), std::istreambuf_iterator<char>());
    unlink(logName);

    int status = 0;
    // A plug-in starts quietly, installed or not.
    if (!printed.empty()) {
        std::cerr << "printed: " << printed << "\n";
        status = 1;
    }
    if (!withPresets && (programs != 1 || std::string(firstProgram) != "Default")) {
        std::cerr << "programs: " << programs << ", the first \"" << firstProgram << "\"\n";
        status = 1;
    }
    for (const std::string& made : sandbox.tree())
        if (!before.count(made)) {
            std::cerr << "made: " << made << "\n";
            status = 1;
        }
    if (fs::exists("/Documents") != rootDocuments || fs::exists("/opt/Veskara") != optVeskara) {
        std::cerr << "wrote at the file-system root or below /opt\n";
        status = 1;
    }
    return status;
}

// Runs in a fresh process, so that the Qt application starts under that environment too.
TEST(LibraryFiles, AnInstanceWritesNothingOutsideItsFolders)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(instantiateInASandbox(true)), ::testing::ExitedWithCode(0), "");
}

// A new user's first instance, before any preset exists, is as quiet and offers "Default".
TEST(LibraryFiles, AFirstInstanceWithNoPresetFolderAnywherePrintsNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(instantiateInASandbox(false)), ::testing::ExitedWithCode(0), "");
}

} // namespace
