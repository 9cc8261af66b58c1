#include "frame/info/SettingsSandbox.h"

#include "frame/info/BrightfoldInitObject.h"
#include "frame/info/BrightfoldLoggerRegistry.h"
#include "frame/plugin/Loggers.h"
#include "frame/info/QtApplicationSetup.h"
#include "platform/DebugOutput.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

using vesk::loggerKey;

namespace {

// The settings store the embedded document names.
#if ZUNA_EDITION_FX
const QString kProduct = QStringLiteral("ZunaFX");
#else
const QString kProduct = QStringLiteral("Zuna");
#endif

// Captures what the streams write to standard error and to the debugger output.
struct Captured {
    std::ostringstream err;
    std::string debug;
    std::streambuf* oldErr = nullptr;
    platform::DebugSink oldSink;
    Captured()
    {
        oldErr = std::cerr.rdbuf(err.rdbuf());
        oldSink = platform::setDebugSink([this](const std::string& text) { debug += text; });
    }
    ~Captured()
    {
        std::cerr.rdbuf(oldErr);
        platform::setDebugSink(oldSink);
    }
};

// Each test starts and ends with a fresh plain registry as the process-wide one.
struct Loggers : ::testing::Test {
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        delete vesk::loggerRegistry();
        new vesk::LoggerRegistry();
    }
};

struct KeyTextCase {
    vesk::LoggerKey key;
    const char* text;
};

void PrintTo(const KeyTextCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class LoggerKeyText : public ::testing::TestWithParam<KeyTextCase> {};

TEST_P(LoggerKeyText, ReadsTheCharactersOfTheKey) { EXPECT_EQ(vesk::loggerKeyText(GetParam().key), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Keys, LoggerKeyText,
                         ::testing::Values(KeyTextCase{0x6D696469, "midi"}, // 'midi', m most significant
                                           KeyTextCase{loggerKey("midi"), "midi"},
                                           KeyTextCase{loggerKey("routerIO"), "routerIO"},
                                           KeyTextCase{0x6D696400, ""}, // lowest byte zero: empty
                                           KeyTextCase{0, ""}));

TEST_F(Loggers, SameKeySameCellAndTheLoadTimeStreamIsPrefixedWithTheKeyText)
{
    vesk::LoggerRegistry* registry = vesk::loggerRegistry();
    ASSERT_NE(registry, nullptr);
    vesk::LoggerCell* cell = registry->getEntry(loggerKey("midi"));
    EXPECT_EQ(registry->getEntry(loggerKey("midi")), cell);
    EXPECT_NE(registry->getEntry(loggerKey("dsp")), cell);
    EXPECT_EQ(*cell, nullptr); // asking never creates a stream

    std::unique_ptr<vesk::IDebugStream> stream(registry->createStream(loggerKey("midi")));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(static_cast<vesk::ConsoleOutputStream*>(stream.get())->prefix(), "[midi] ");
}

TEST_F(Loggers, ConsoleStreamWritesALineToBothOutputs)
{
    Captured captured;
    vesk::ConsoleOutputStream stream("[MIDI] ");
    stream.write("note on");
    EXPECT_EQ(captured.err.str(), "[MIDI] note on\n");
    EXPECT_EQ(captured.debug, "[MIDI] note on\n");
}

TEST_F(Loggers, WithoutADebuggerSinkTheLineReachesStandardErrorOnce)
{
    // Debugger output is standard error here; the line must not print twice.
    testing::internal::CaptureStderr();
    vesk::ConsoleOutputStream stream("[MIDI] ");
    stream.write("note on");
    std::cerr.flush();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[MIDI] note on\n");
}

TEST_F(Loggers, ReplacementAdoptsTheCellsOfTheOldRegistry)
{
    vesk::LoggerCell* cell = vesk::loggerRegistry()->getEntry(loggerKey("midi"));
    *cell = new vesk::ConsoleOutputStream("[old] ");
    auto* replacement = new vesk::LoggerRegistry();
    EXPECT_EQ(vesk::loggerRegistry(), replacement);
    EXPECT_EQ(replacement->getEntry(loggerKey("midi")), cell);
    ASSERT_NE(*cell, nullptr); // the old registry left cells and streams in place
    EXPECT_EQ(static_cast<vesk::ConsoleOutputStream*>(*cell)->prefix(), "[old] ");
    EXPECT_EQ(replacement->entryCount(), 1u);
}

// The settings switch each logger when the product's registry takes over.
struct SwitchCase {
    const char* what;
    bool stored;
    const char* value;
    const char* prefix; // null: the logger stays off
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.what; }

class ProductLoggers : public Loggers,
                       public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ProductLoggers, SettingsSwitchEachLoggerWhenTheInformationObjectStarts)
{
    const SwitchCase& c = GetParam();
    if (c.stored)
        testsettings::store("VeskaraTech", kProduct, "log/midi", QString::fromUtf8(c.value));
    else
        testsettings::removeKey("VeskaraTech", kProduct, "log/midi");

    // A cell handed out by the load-time registry, before the information object exists.
    vesk::LoggerCell* cell = vesk::loggerRegistry()->getEntry(loggerKey("midi"));
    *cell = vesk::loggerRegistry()->createStream(loggerKey("midi"));
    {
        CBrightfoldInitObject info; // reads the embedded document: settings of VeskaraTech/<product>
        ASSERT_EQ(vesk::loggerRegistry()->getEntry(loggerKey("midi")), cell);
        if (!c.prefix) {
            EXPECT_EQ(*cell, nullptr) << c.what;
        } else {
            ASSERT_NE(*cell, nullptr) << c.what;
            Captured captured;
            (*cell)->write("note on");
            EXPECT_EQ(captured.err.str(), std::string(c.prefix) + "note on\n");
            EXPECT_EQ(captured.debug, std::string(c.prefix) + "note on\n");
        }
        // A logger first asked for now stays off until the registry is replaced again.
        EXPECT_EQ(*vesk::loggerRegistry()->getEntry(loggerKey("late")), nullptr);
    }
    // The information object took the registry and its cells with it.
    EXPECT_EQ(vesk::loggerRegistry(), nullptr);
    EXPECT_EQ(vesk::loggerStream(loggerKey("midi")), nullptr);
    testsettings::removeKey("VeskaraTech", kProduct, "log/midi");
}

INSTANTIATE_TEST_SUITE_P(Settings, ProductLoggers,
                         ::testing::Values(SwitchCase{"tag stored", true, "MIDI", "[MIDI] "},
                                           SwitchCase{"empty tag", true, "", nullptr},
                                           SwitchCase{"no key", false, "", nullptr}));

TEST_F(Loggers, KeyWithoutTextReadsTheBareLogFolderKey)
{
    veskPlugin::setProductIdentity("VeskaraTech", "LoggerTest");
    testsettings::store("VeskaraTech", "LoggerTest", "log/", "ANON");
    CBrightfoldLoggerRegistry registry; // becomes the process-wide one for this test
    std::unique_ptr<vesk::IDebugStream> stream(registry.createStream(0x6D696400));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(static_cast<vesk::ConsoleOutputStream*>(stream.get())->prefix(), "[ANON] ");
}

TEST_F(Loggers, NextInformationObjectStartsWithAnEmptyRegistry)
{
    delete vesk::loggerRegistry();
    ASSERT_EQ(vesk::loggerRegistry(), nullptr);
    CBrightfoldInitObject info;
    ASSERT_NE(vesk::loggerRegistry(), nullptr);
    EXPECT_EQ(vesk::loggerRegistry()->entryCount(), 0u);
}

} // namespace
