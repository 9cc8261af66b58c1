// tools/check-format's tidy over small git trees: which findings fail against its baseline,
// which sources it picks from the history, and that it never passes by checking nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace check_format_unit {

namespace fs = std::filesystem;

struct Output {
    // Stays -1 when the command could not be started or ended without an exit code; real codes lie
    // in 0..255.
    int status = -1;
    std::string output;
};

// The redirection is appended to the text, so in a chain joined by && it covers the last command.
Output shell(const std::string& command)
{
    Output run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t n = 0;
    // Reads to the end before pclose, since closing early could kill a command that is still
    // writing and lose its status.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// One empty-bodied if: bugprone-suspicious-semicolon finds it wherever it stands.
const char* const kSuspicious = "int pick(int x)\n{\n    if (x > 1);\n    return x;\n}\n";
const char* const kClean = "int pick(int x)\n{\n    return x;\n}\n";

// A git repository holding the script and .clang-tidy of this tree, product sources under
// engine/core/, and a compilation database naming them; removed afterwards.
class Repo {
public:
    Repo()
    {
        // mkdtemp overwrites the X characters in place, so the name must be a writable array.
        char name[] = "/tmp/zuna-check-format-XXXXXX";
        if (mkdtemp(name))
            m_root = name;
        fs::create_directories(m_root / "tools");
        fs::copy_file(ZUNA_CHECK_FORMAT, m_root / "tools/check-format");
        fs::copy_file(fs::path(ZUNA_CHECK_FORMAT).parent_path().parent_path() / ".clang-tidy", m_root / ".clang-tidy");
        // A fixed branch name shuts out the default set on the machine: were it main, the later
        // "branch main" would fail.
        git("init -q -b trunk");
    }
    ~Repo()
    {
        std::error_code ignored;
        if (!m_root.empty())
            fs::remove_all(m_root, ignored);
    }
    // A copy would share the folder, and the first destructor would remove it for both.
    Repo(const Repo&) = delete;
    Repo& operator=(const Repo&) = delete;

    // Creates or replaces a file. The temporary stream closes at the end of its statement, so the
    // text is on disk before a tool reads it. A .cpp path enters the database once, however often
    // it is rewritten; a baseline text does not.
    void write(const std::string& path, const std::string& text)
    {
        fs::create_directories((m_root / path).parent_path());
        std::ofstream(m_root / path) << text;
        const bool known = std::find(m_sources.begin(), m_sources.end(), path) != m_sources.end();
        if (!known && path.size() > 4 && path.compare(path.size() - 4, 4, ".cpp") == 0)
            m_sources.push_back(path);
        writeDatabase();
    }

    // The identity is given on the command line, so no git configuration is needed. The message
    // stands in single quotes and must contain none.
    void commit(const std::string& message)
    {
        git("add -A && git -c user.name=t -c user.email=t@t commit -q -m '" + message + "'");
    }

    Output git(const std::string& arguments) { return shell("cd '" + m_root.string() + "' && git " + arguments); }

    Output check(const std::string& options)
    {
        return shell("cd '" + m_root.string() + "' && tools/check-format --build build --jobs 2 " + options);
    }

    // A file that cannot be opened reads as an empty text.
    std::string read(const std::string& path) const
    {
        std::ifstream in(m_root / path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    void writeDatabase()
    {
        fs::create_directories(m_root / "build");
        std::ofstream db(m_root / "build/compile_commands.json");
        db << "[\n";
        // JSON allows no comma after the last entry, hence the test on i + 1.
        for (size_t i = 0; i < m_sources.size(); ++i) {
            const std::string file = (m_root / m_sources[i]).string();
            db << "{\"directory\": \"" << m_root.string() << "\", \"command\": \"c++ -std=c++17 -c " << file
               << "\", \"file\": \"" << file << "\"}" << (i + 1 < m_sources.size() ? ",\n" : "\n");
        }
        db << "]\n";
    }

    fs::path m_root;
    std::vector<std::string> m_sources;
};

bool haveTidy() { return shell("command -v clang-tidy-14").status == 0; }

// The repository is a member, so a test gets a new one, built before SetUp decides whether to
// skip.
class CheckFormatTidy : public testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTidy())
            GTEST_SKIP() << "clang-tidy-14 is not installed";
    }
    Repo repo;
};

// The steps share one repository and build on each other: a run is judged against the baseline and
// sources the steps before it left. ASSERT guards the writing of the baseline, without which the
// rest would mean nothing.
TEST_F(CheckFormatTidy, FindingsBeyondTheBaselineFailAndTheBaselineOnlyShrinks)
{
    repo.write("engine/core/Known.cpp", kSuspicious);
    repo.write("engine/core/Other.cpp", kClean);
    repo.commit("first");

    Output run = repo.check("--tidy-all");
    EXPECT_EQ(run.status, 1) << run.output;
    // The place is that of the semicolon: third line of kSuspicious, after four spaces and the ten
    // characters of "if (x > 1)", so column 15.
    EXPECT_NE(run.output.find("engine/core/Known.cpp:3:15: warning: potentially unintended semicolon "
                              "[bugprone-suspicious-semicolon]"),
              std::string::npos)
        << run.output;

    run = repo.check("--tidy-all --write-baseline");
    ASSERT_EQ(run.status, 0) << run.output;
    // The listed form has no line or column, which is what lets a finding move within its file and
    // stay known.
    const std::string listed = "engine/core/Known.cpp: warning: potentially unintended semicolon "
                               "[bugprone-suspicious-semicolon]";
    EXPECT_NE(repo.read("tools/tidy-baseline.txt").find("\n" + listed + "  # \n"), std::string::npos);
    // A listed finding says why it is kept.
    run = repo.check("--tidy-all");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(listed + ": (baseline) no reason given"), std::string::npos) << run.output;
    repo.write("tools/tidy-baseline.txt", listed + "  # the branch is meant to be empty\n");
    run = repo.check("--tidy-all");
    EXPECT_EQ(run.status, 0) << run.output;
    // Rewriting the baseline must carry over the reason typed by hand.
    run = repo.check("--tidy-all --write-baseline");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(repo.read("tools/tidy-baseline.txt").find("\n" + listed + "  # the branch is meant to be empty\n"),
              std::string::npos);

    // Lines moved by an edit elsewhere in the file stay known.
    repo.write("engine/core/Known.cpp", std::string("// moved\n\n") + kSuspicious);
    run = repo.check("--tidy-all");
    EXPECT_EQ(run.status, 0) << run.output;

    // The same finding once more in a listed file names both places; in another file it is new.
    repo.write("engine/core/Known.cpp",
               std::string(kSuspicious) + "int pick2(int y)\n{\n    if (y);\n    return y;\n}\n");
    run = repo.check("--tidy-all");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("engine/core/Known.cpp:3:15:"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("engine/core/Known.cpp:8:11: warning: potentially unintended semicolon "
                              "[bugprone-suspicious-semicolon]  (the baseline lists 1 of 2 such)"),
              std::string::npos)
        << run.output;
    repo.write("engine/core/Known.cpp", kSuspicious);
    repo.write("engine/core/Other.cpp", kSuspicious);
    run = repo.check("--tidy-all");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("engine/core/Other.cpp:3:15:"), std::string::npos) << run.output;

    // A mended finding leaves a stale line, which the whole tree's run names.
    repo.write("engine/core/Known.cpp", kClean);
    repo.write("engine/core/Other.cpp", kClean);
    run = repo.check("--tidy-all");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("engine/core/Known.cpp: warning: potentially unintended semicolon "
                              "[bugprone-suspicious-semicolon]: (baseline) no longer found"),
              std::string::npos)
        << run.output;
}

struct HistoryCase {
    const char* name;
    // Commits made in order on the branch "trunk": each writes one source.
    std::vector<std::pair<std::string, std::string>> commits;
    // Then, if set, a branch "main" at the first commit (as a developer's clone has it).
    bool mainAtFirst;
    int expectedStatus;
    // A file the run must report a finding in ("" for none), and one it must not.
    const char* reported;
    const char* notReported;
    // Text the run must print in any case; it shows by which rule the sources were picked.
    const char* says;
};

// In the third case the newest commit is clean and the finding lies one commit earlier, so it
// shows up only if the run goes back to main.
const std::vector<HistoryCase> kHistoryCases = {
    {"the newest commit's sources are checked, not those before it",
     {{"engine/core/Old.cpp", kSuspicious}, {"engine/core/New.cpp", kSuspicious}},
     false,
     1,
     "engine/core/New.cpp:3:15:",
     "engine/core/Old.cpp",
     "changed since"},
    {"a commit without finding passes though older ones have some",
     {{"engine/core/Old.cpp", kSuspicious}, {"engine/core/New.cpp", kClean}},
     false,
     0,
     "",
     "engine/core/Old.cpp",
     "changed since"},
    {"a branch off main is checked from where it left main",
     {{"engine/core/Base.cpp", kClean}, {"engine/core/Branch.cpp", kSuspicious}, {"engine/core/Later.cpp", kClean}},
     true,
     1,
     "engine/core/Branch.cpp:3:15:",
     "",
     "changed since"},
    {"a lone commit (a clone of one commit) is checked, never skipped",
     {{"engine/core/Only.cpp", kSuspicious}},
     false,
     1,
     "engine/core/Only.cpp:3:15:",
     "",
     "no parent here: tidy over 40 product sources picked by its id"},
};

class CheckFormatHistory : public testing::TestWithParam<HistoryCase> {
protected:
    void SetUp() override
    {
        if (!haveTidy())
            GTEST_SKIP() << "clang-tidy-14 is not installed";
    }
};

TEST_P(CheckFormatHistory, PicksTheChangedSourcesOrTheWholeTree)
{
    const HistoryCase& c = GetParam();
    Repo repo;
    for (size_t i = 0; i < c.commits.size(); ++i) {
        repo.write(c.commits[i].first, c.commits[i].second);
        repo.commit("step " + std::to_string(i));
        if (i == 0 && c.mainAtFirst) {
            // Creates the branch without switching to it, so the later commits go to trunk and
            // main stays at the first.
            ASSERT_EQ(repo.git("branch main").status, 0);
        }
    }
    const Output run = repo.check("--tidy");
    EXPECT_EQ(run.status, c.expectedStatus) << run.output;
    if (*c.reported) {
        EXPECT_NE(run.output.find(c.reported), std::string::npos) << run.output;
    }
    // An empty text is found at position 0 of every output, so without this guard a case with
    // nothing to exclude would fail.
    if (*c.notReported) {
        EXPECT_EQ(run.output.find(c.notReported), std::string::npos) << run.output;
    }
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
}

// googletest takes only letters, digits and underscores in these names: "commit's" becomes
// "commit_s". The cast matters because isalnum is undefined for negative values.
std::string caseName(const testing::TestParamInfo<HistoryCase>& param)
{
    std::string name;
    for (const char* p = param.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Histories, CheckFormatHistory, testing::ValuesIn(kHistoryCases), caseName);

} // namespace check_format_unit
