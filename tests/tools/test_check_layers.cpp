// tools/check-layers over small trees: which includes it refuses, how it resolves them, and
// the include circles it finds.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace check_layers_unit {

namespace fs = std::filesystem;

// Runs the check-layers tool over small source trees in temporary folders and compares its printed
// lines and exit status with the expected ones. A Tree is filled through add(), and check() runs
// the tool on it and splits the output into lines. Two tables drive the parameterized tests:
// kCases holds trees checked without a baseline, and kBaselineCases holds baseline texts laid over
// the one tree in kKnownTree. The last test lets the tool write the baseline itself and then runs
// it with and without that file.
struct CheckRun {
    // Stays -1 when the tool could not be started or ended without an exit code, so it matches
    // neither the 0 nor the 1 the tests expect.
    int status = -1;
    // Standard output and standard error together, without the line ends.
    std::vector<std::string> lines;
};

// A tree of product sources in a folder of its own, removed afterwards.
class Tree {
public:
    Tree()
    {
        // mkdtemp replaces the X characters in place, which a string literal would not allow. If
        // it fails, m_root stays empty and the destructor removes nothing.
        char name[] = "/tmp/zuna-check-layers-XXXXXX";
        if (mkdtemp(name))
            m_root = name;
    }
    ~Tree()
    {
        // With an error code to fill, remove_all reports a failed removal there instead of
        // throwing out of the destructor.
        std::error_code ignored;
        if (!m_root.empty())
            fs::remove_all(m_root, ignored);
    }
    // Two objects naming one folder would each remove it, the first while the other still needs
    // it.
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // Creates the folders on the way and replaces a file that is already there. The temporary
    // stream closes with its statement, so the text is complete before check() starts the tool.
    void add(const std::string& path, const std::string& text)
    {
        const fs::path file = m_root / path;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    // Gives the whole text, or an empty one when the file cannot be opened; a baseline that was
    // not written therefore fails the searches in it rather than stopping the test.
    std::string read(const std::string& path) const
    {
        std::ifstream in(m_root / path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The root is passed as an argument, so the result does not hang on the folder the tests are
    // started from. The object stays unchanged, but the tool may write into the tree, as it does
    // with --write-baseline.
    CheckRun check(const std::string& options = "") const
    {
        CheckRun run;
        const std::string command = std::string(ZUNA_CHECK_LAYERS) + " --root '" + m_root.string() + "' " + options
                                    + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return run;
        char buffer[4096];
        std::string line;
        // fgets hands over at most 4095 characters at a time, so a longer line comes in pieces and
        // is gathered until its line end arrives. A line of 5000 characters comes as 4095 and then
        // 905 with the line end, and is stored once.
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            line += buffer;
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
                run.lines.push_back(line);
                line.clear();
            }
        }
        // A last line without a line end would otherwise be lost, and the comparison would miss
        // that the tool printed it.
        if (!line.empty())
            run.lines.push_back(line);
        // Reached only after the output has been read to its end, so the tool is not cut off while
        // writing.
        const int status = pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

private:
    fs::path m_root;
};

// Puts the lines back into one text for the failure messages.
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

// One tree and what the tool must say about it. The files are pairs of path and text, and the path
// decides the layer a source belongs to.
struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    // Every line the check must print, whole and in order; none means it passes silently.
    std::vector<std::string> expected;
};

const std::vector<Case> kCases = {
    {"includes down the table and within a layer pass",
     {{"platform/Clock.h", "#pragma once\n"},
      {"framework/Node.h", "#pragma once\n#include \"platform/Clock.h\"\n"},
      {"engine/core/Patch.h", "#pragma once\n#include \"framework/Node.h\"\n#include <vector>\n"},
      {"engine/core/Patch.cpp", "#include \"engine/core/Patch.h\"\n#include \"engine/dsp/Filter.h\"\n"},
      {"engine/dsp/Filter.h", "#pragma once\n"},
      {"editor/Page.cpp", "#include \"platform/Clock.h\"\n#include \"engine/core/Patch.h\"\n#include <QWidget>\n"}},
     {}},
    {"an include up the table names the file, the line and both layers",
     {{"framework/Node.cpp", "#include \"framework/Node.h\"\n\n#include \"frame/plugin/Info.h\"\n"},
      {"framework/Node.h", "#pragma once\n"},
      {"frame/plugin/Info.h", "#pragma once\n"}},
     {"framework/Node.cpp:3: includes frame/plugin/Info.h (layer framework -> layer frame not allowed)"}},
    {"the library and the organ use neither each other",
     {{"organ/chain/Amp.cpp", "#include \"engine/effects/Drive.h\"\n"},
      {"engine/effects/Drive.cpp", "  #  include \"organ/chain/Amp.h\"\n"},
      {"engine/effects/Drive.h", "#pragma once\n"},
      {"organ/chain/Amp.h", "#pragma once\n"}},
     {"engine/effects/Drive.cpp:1: includes organ/chain/Amp.h (layer library -> layer organ not allowed)",
      "organ/chain/Amp.cpp:1: includes engine/effects/Drive.h (layer organ -> layer library not allowed)",
      "engine/effects/Drive.cpp:1: include circle between 2 folders (2 units: engine/effects/Drive, "
      "organ/chain/Amp): engine/effects/Drive.cpp:1 -> organ/chain/Amp; organ/chain/Amp.cpp:1 -> "
      "engine/effects/Drive"}},
    {"the library's families use neither each other, only the layers below; its table uses them all",
     {{"engine/core/Voice.h", "#pragma once\n"},
      {"engine/effects/time/Tremolo.h", "#pragma once\n#include \"engine/core/Voice.h\"\n"},
      {"engine/instruments/piano/Piano.h", "#pragma once\n#include \"engine/core/Voice.h\"\n"},
      {"engine/instruments/piano/Piano.cpp",
       "#include \"engine/instruments/piano/Piano.h\"\n#include \"../../effects/time/Tremolo.h\"\n"},
      {"engine/library/Types.cpp",
       "#include \"engine/effects/time/Tremolo.h\"\n#include \"engine/instruments/piano/Piano.h\"\n"},
      {"engine/midi/queue/Queue.h", "#pragma once\n"},
      {"engine/sequencers/step/Step.cpp",
       "#include \"engine/core/Voice.h\"\n#include \"engine/midi/queue/Queue.h\"\n"}},
     {"engine/instruments/piano/Piano.cpp:2: includes engine/effects/time/Tremolo.h (layer library: family "
      "instruments -> family effects not allowed: what families share belongs in a layer below)",
      "engine/sequencers/step/Step.cpp:2: includes engine/midi/queue/Queue.h (layer library: family sequencers "
      "-> family midi not allowed: what families share belongs in a layer below)"}},
    {"product code includes no test file, whatever its layer",
     {{"bench/bench_voice.cpp", "#include \"tests/organ/VoiceRig.h\"\n"},
      {"tools/gen/main.cpp", "#include <tests/organ/VoiceRig.h>\n"},
      {"tests/organ/VoiceRig.h", "#pragma once\n#include \"editor/Page.h\"\n"},
      {"editor/Page.h", "#pragma once\n"}},
     {"bench/bench_voice.cpp:1: includes tests/organ/VoiceRig.h (layer bench -> tests not allowed: product code "
      "includes no test file)",
      "tools/gen/main.cpp:1: includes tests/organ/VoiceRig.h (layer tools -> tests not allowed: product code "
      "includes no test file)"}},
    {"the test support serves the benchmarks and the tests, and nothing of the product",
     {{"tests/support/organ/Rig.h",
       "#pragma once\n#include \"organ/voice/Engine.h\"\n#include \"tests/organ/Spectrum.h\"\n"},
      {"organ/voice/Engine.h", "#pragma once\n"},
      {"tests/organ/Spectrum.h", "#pragma once\n"},
      {"tests/organ/test_voice.cpp", "#include \"tests/support/organ/Rig.h\"\n#include \"organ/Spectrum.h\"\n"},
      {"bench/bench_voice.cpp", "#include \"tests/support/organ/Rig.h\"\n"},
      {"frame/organ/Dsp.cpp", "#include \"tests/support/organ/Rig.h\"\n"},
      {"tools/gen/main.cpp", "#include <tests/support/organ/Rig.h>\n"}},
     {"frame/organ/Dsp.cpp:1: includes tests/support/organ/Rig.h (layer frame -> layer support not allowed: only "
      "the benchmarks and the tests use the test support)",
      "tools/gen/main.cpp:1: includes tests/support/organ/Rig.h (layer tools -> layer support not allowed: only "
      "the benchmarks and the tests use the test support)",
      "tests/support/organ/Rig.h:3: includes tests/organ/Spectrum.h (layer support -> tests not allowed: the test "
      "support includes no test file)"}},
    {"a quoted include is looked for beside the includer first, then from the root",
     {{"tools/gen/main.cpp", "#include \"Canvas.h\"\n#include \"Missing.h\"\n#include \"engine/core/Gone.h\"\n"},
      {"tools/gen/Canvas.h", "#pragma once\n#include \"editor/Page.h\"\n"},
      {"editor/Page.h", "#pragma once\n"}},
     {"tools/gen/main.cpp:2: includes Missing.h (no such file in the tree)",
      "tools/gen/main.cpp:3: includes engine/core/Gone.h (no such file in the tree)"}},
    {"includes inside comments are not read",
     {{"framework/Node.cpp", "/* Once:\n#include \"editor/Page.h\"\n*/\n// #include \"editor/Page.h\"\n"
                             "#include \"framework/Node.h\" /* keeps\n#include \"editor/Page.h\" */\n"},
      {"framework/Node.h", "#pragma once\n"},
      {"editor/Page.h", "#pragma once\n"}},
     {}},
    {"a source outside every layer is named",
     {{"plugins/Extra.cpp", "#include <vector>\n"}},
     {"plugins/Extra.cpp:1: stands in no layer (add its folder to the table)"}},
    {"tests, build trees and resources are not read",
     {{"tests/engine/test_patch.cpp", "#include \"editor/Page.h\"\n#include \"Nowhere.h\"\n"},
      {"build/dev/gen/Tables.cpp", "#include \"editor/Page.h\"\n"},
      {"build-asan/gen/Tables.cpp", "#include \"Nowhere.h\"\n"},
      {"resources/Skin.h", "#include \"Nowhere.h\"\n"},
      {"editor/Page.h", "#pragma once\n"}},
     {}},
    {"units of two folders that include each other are a circle",
     {{"editor/window/Form.h", "#pragma once\n"},
      {"editor/window/Form.cpp", "#include \"editor/window/Form.h\"\n#include \"editor/controller/Ctrl.h\"\n"},
      {"editor/controller/Ctrl.h", "#pragma once\n"},
      {"editor/controller/Ctrl.cpp", "#include \"editor/controller/Ctrl.h\"\n\n#include \"editor/window/Form.h\"\n"}},
     {"editor/controller/Ctrl.cpp:3: include circle between 2 folders (2 units: editor/controller/Ctrl, "
      "editor/window/Form): editor/controller/Ctrl.cpp:3 -> editor/window/Form; editor/window/Form.cpp:2 -> "
      "editor/controller/Ctrl"}},
    {"a longer loop inside one folder is a circle too; a header and its source are not",
     {{"organ/voice/A.h", "#pragma once\n#include \"organ/voice/B.h\"\n"},
      {"organ/voice/A.cpp", "#include \"organ/voice/A.h\"\n"},
      {"organ/voice/B.h", "#pragma once\n"},
      {"organ/voice/B.cpp", "#include \"organ/voice/B.h\"\n#include \"organ/voice/C.h\"\n"},
      {"organ/voice/C.h", "#pragma once\n"},
      {"organ/voice/C.cpp", "#include \"organ/voice/C.h\"\n#include \"organ/voice/A.h\"\n"},
      {"organ/voice/D.cpp", "#include \"organ/voice/A.h\"\n"}},
     {"organ/voice/A.h:2: include circle inside organ/voice (3 units: organ/voice/A, organ/voice/B, "
      "organ/voice/C): organ/voice/A.h:2 -> organ/voice/B; organ/voice/B.cpp:2 -> organ/voice/C; "
      "organ/voice/C.cpp:2 -> organ/voice/A"}},
};

// googletest finds this by the argument's type, so it must stay in the namespace of Case. Failure
// messages then show the name of the case instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Holds no state: the test body builds its own tree, so the cases cannot affect each other.
class CheckLayers : public testing::TestWithParam<Case> {};

TEST_P(CheckLayers, PrintsOneLinePerViolationAndFailsOnAny)
{
    const Case& c = GetParam();
    Tree tree;
    for (const auto& [path, text] : c.files)
        tree.add(path, text);
    const CheckRun run = tree.check();
    // Compares the whole list, so a missing, additional or reordered line fails as much as a wrong
    // one. For a case that passes, the list is empty and the tool must print nothing.
    EXPECT_EQ(run.lines, c.expected) << joined(run.lines);
    // One violation is enough for status 1, and more of them do not raise it.
    EXPECT_EQ(run.status, c.expected.empty() ? 0 : 1) << joined(run.lines);
}

// Makes a case name fit for googletest, which takes letters, digits and underscores. A run of
// other characters becomes a single underscore, and one at the start is dropped: "each other,
// only" gives "each_other_only". Names that differ only in punctuation would become equal, which
// googletest refuses within one suite.
std::string testName(const char* text)
{
    std::string name;
    for (const char* p = text; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Trees, CheckLayers, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& row) { return testName(row.param.name); });

// The known violations: a tree with two upward includes and an include circle, checked
// against baselines that list them, miss one, or list what no longer occurs.
const std::vector<std::pair<std::string, std::string>> kKnownTree = {
    {"framework/Node.cpp", "#include \"framework/Node.h\"\n#include \"frame/plugin/Info.h\"\n"},
    {"framework/Node.h", "#pragma once\n"},
    {"frame/plugin/Info.h", "#pragma once\n"},
    {"engine/core/Patch.cpp", "#include \"frame/plugin/Info.h\"\n"},
    {"organ/voice/A.h", "#pragma once\n#include \"organ/voice/B.h\"\n"},
    {"organ/voice/B.h", "#pragma once\n"},
    {"organ/voice/B.cpp", "#include \"organ/voice/B.h\"\n#include \"organ/voice/A.h\"\n"},
};

// The status is a field of its own here, unlike in Case: with a baseline the tool prints its
// counts even when it passes, so an empty list cannot stand for success.
struct BaselineCase {
    const char* name;
    // The full text of the baseline file; its line numbers appear in the expected messages.
    std::string baseline;
    std::vector<std::string> expected;
    int status;
};

// These three lines list all that is wrong in kKnownTree: two includes up the table and one
// circle. They carry no line numbers of the sources, and each ends with its own line end so that
// they can be joined into a file. They must stay above kBaselineCases, which is built from them at
// program start in the order of definition.
const std::string kNodeLine = "framework/Node.cpp -> frame/plugin/Info.h\n";
const std::string kPatchLine = "engine/core/Patch.cpp -> frame/plugin/Info.h\n";
const std::string kCircleLine = "circle: organ/voice/A organ/voice/B\n";

// A found circle counts as known when the listed one contains all its units. The tree's circle is
// A and B: listed as A, B and C it is known, but the line must be rewritten; listed as A and C it
// misses B, so the circle is new and the line is stale, giving 2 known, 1 new and 1 line to
// delete. Known and new add up to 3 in every row, the violations of the tree. Lines to delete or
// rewrite also cause status 1, even with nothing new.
const std::vector<BaselineCase> kBaselineCases = {
    {"listed violations pass and are only counted",
     "# known\n\n" + kNodeLine + kPatchLine + kCircleLine,
     {"check-layers: known violations (tools/layers-baseline.txt): 3, new: 0, baseline lines to delete or rewrite: 0"},
     0},
    {"a violation the baseline misses fails with its own line",
     kNodeLine + kCircleLine,
     {"engine/core/Patch.cpp:1: includes frame/plugin/Info.h (layer engine -> layer frame not allowed)",
      "check-layers: known violations (tools/layers-baseline.txt): 2, new: 1, baseline lines to delete or rewrite: 0"},
     1},
    {"a baseline line that no longer occurs fails so the baseline only shrinks",
     kNodeLine + kPatchLine + "editor/Page.cpp -> frame/plugin/Gone.h\n" + kCircleLine,
     {"tools/layers-baseline.txt:3: no longer occurs, delete the line: editor/Page.cpp -> frame/plugin/Gone.h",
      "check-layers: known violations (tools/layers-baseline.txt): 3, new: 0, baseline lines to delete or rewrite: 1"},
     1},
    {"a circle that lost units is still known but its line must be rewritten",
     kNodeLine + kPatchLine + "circle: organ/voice/A organ/voice/B organ/voice/C\n",
     {"tools/layers-baseline.txt:3: the circle is smaller now, write it as: circle: organ/voice/A organ/voice/B",
      "check-layers: known violations (tools/layers-baseline.txt): 3, new: 0, baseline lines to delete or rewrite: 1"},
     1},
    {"a circle with a unit the baseline does not list is new",
     kNodeLine + kPatchLine + "circle: organ/voice/A organ/voice/C\n",
     {"organ/voice/A.h:2: include circle inside organ/voice (2 units: organ/voice/A, organ/voice/B): "
      "organ/voice/A.h:2 -> organ/voice/B; organ/voice/B.cpp:2 -> organ/voice/A",
      "tools/layers-baseline.txt:3: no longer occurs, delete the line: circle: organ/voice/A organ/voice/C",
      "check-layers: known violations (tools/layers-baseline.txt): 2, new: 1, baseline lines to delete or rewrite: 1"},
     1},
};

// An overload for this table's type, as the one above takes only Case.
void PrintTo(const BaselineCase& c, std::ostream* out) { *out << c.name; }

// A fixture has one parameter type, so the second table needs a class of its own.
class CheckLayersBaseline : public testing::TestWithParam<BaselineCase> {};

TEST_P(CheckLayersBaseline, FailsOnWhatItDoesNotListAndOnWhatNoLongerOccurs)
{
    const BaselineCase& c = GetParam();
    Tree tree;
    for (const auto& [path, text] : kKnownTree)
        tree.add(path, text);
    // Placed where the tool looks by itself under the root, so check() needs no option to use it.
    tree.add("tools/layers-baseline.txt", c.baseline);
    const CheckRun run = tree.check();
    EXPECT_EQ(run.lines, c.expected) << joined(run.lines);
    EXPECT_EQ(run.status, c.status) << joined(run.lines);
}

INSTANTIATE_TEST_SUITE_P(Baselines, CheckLayersBaseline, testing::ValuesIn(kBaselineCases),
                         [](const testing::TestParamInfo<BaselineCase>& row) { return testName(row.param.name); });

// Goes full circle on one tree: the tool writes the baseline, passes with it, and names the
// violations again when told to ignore it. The order matters, since the second run depends on the
// file the first one left behind.
TEST(CheckLayersBaselineFile, WrittenBaselineListsEveryViolationAndThenPasses)
{
    Tree tree;
    for (const auto& [path, text] : kKnownTree)
        tree.add(path, text);
    const CheckRun written = tree.check("--write-baseline");
    // Writing the baseline must succeed although the tree has violations; without the file the
    // later checks would say nothing, so the test stops here.
    ASSERT_EQ(written.status, 0) << joined(written.lines);
    const std::string baseline = tree.read("tools/layers-baseline.txt");
    // Searches for each line with its line end, so text added after an entry would fail, while the
    // order of the entries and other lines around them are left free.
    for (const std::string& line : {kNodeLine, kPatchLine, kCircleLine})
        EXPECT_NE(baseline.find(line), std::string::npos) << line << "in\n" << baseline;

    // Only the status is compared, as the counts printed on a pass are covered by the table above.
    const CheckRun again = tree.check();
    EXPECT_EQ(again.status, 0) << joined(again.lines);
    // Without the baseline every violation is named again.
    const CheckRun all = tree.check("--no-baseline");
    EXPECT_EQ(all.status, 1);
    // Two includes and one circle, with no line of counts: that one belongs to runs with a
    // baseline.
    EXPECT_EQ(all.lines.size(), 3u) << joined(all.lines);
}

} // namespace check_layers_unit
