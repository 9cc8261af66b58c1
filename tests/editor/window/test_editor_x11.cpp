// The organ's editor as a Linux host shows it: zuna-host opens the plug-in's view in an X11
// window of its own on a private Xvfb server, plays it with real input (XTest) and writes
// screenshots, the audio played meanwhile and the edits the host heard. Each run gets a
// home, data and settings folders of its own. Without Xvfb the suite is skipped.
#include "tools/zuna-host/WavFile.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QRawFont>
#include <QSettings>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kHost = ZUNA_HOST;
const std::string kBundle = ZUNA_BUNDLE;
const std::string kFxBundle = ZUNA_FX_BUNDLE;

Xvfb* g_server = nullptr;
std::string g_skipReason;

struct HostRun {
    int status = -1;
    std::string output;
    // Lines of the output that begin with prefix, in order.
    std::vector<std::string> lines(const std::string& prefix) const
    {
        std::vector<std::string> found;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }
    double parameter(unsigned id) const
    {
        for (const std::string& line : lines("param " + std::to_string(id) + " "))
            return std::stod(line.substr(line.rfind(' ') + 1));
        return -1.0;
    }
};

class EditorOnX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (g_server || !g_skipReason.empty())
            return;
        auto* server = new Xvfb;
        if (server->start()) {
            g_server = server;
        } else {
            g_skipReason = server->error();
            delete server;
        }
    }
    static void TearDownTestSuite()
    {
        delete g_server;
        g_server = nullptr;
    }

    void SetUp() override
    {
        if (!g_server)
            GTEST_SKIP() << "Xvfb cannot start: " << g_skipReason;
        ASSERT_TRUE(m_home.isValid());
        for (const char* folder : {"data", "config", "system-config", "cwd"})
            QDir(m_home.path()).mkpath(QString::fromLatin1(folder));
    }

    QString path(const QString& name) const { return m_home.path() + QLatin1Char('/') + name; }
    std::string file(const char* name) const { return path(QString::fromLatin1(name)).toStdString(); }
    QString assignmentFolder() const { return path(QStringLiteral("data/Veskara/Zuna/MIDIAssignments")); }

    // Offers the tweak page on this machine.
    void offerTweakPage() const
    {
        QSettings machine(path(QStringLiteral("system-config/VeskaraTech/Zuna.conf")), QSettings::IniFormat);
        machine.setValue(QStringLiteral("TweakPage"), 1);
    }

    HostRun editor(const std::string& arguments) const
    {
        return run("'" + kHost + "' editor '" + kBundle + "' " + arguments);
    }
    HostRun fxEditor(const std::string& arguments) const
    {
        return run("'" + kHost + "' editor '" + kFxBundle + "' " + arguments);
    }

    // A program on the suite's display, in the run's own home and folders.
    HostRun run(const std::string& program) const
    {
        const std::string home = m_home.path().toStdString();
        const std::string command = "cd '" + home + "/cwd' && env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY="
                                    + g_server->display() + " HOME='" + home + "' XDG_DATA_HOME='" + home
                                    + "/data' XDG_CONFIG_HOME='" + home + "/config' XDG_CONFIG_DIRS='" + home
                                    + "/system-config' ZUNA_HOST_UNDER_XVFB=1 " + program + " 2>&1";
        HostRun run;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return run;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            run.output += buffer;
        const int status = pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    QTemporaryDir m_home;
};

// ---------------------------------------------------------------------------------------
// Pictures

QImage shot(const std::string& file)
{
    QImage image(QString::fromStdString(file));
    return image.convertToFormat(QImage::Format_RGB32);
}

// The skin's picture at a point of the window, where it lies unobstructed at origin.
struct Sample {
    const char* image;
    int x;
    int y;
    QPoint origin;
};

::testing::AssertionResult showsSkin(const QImage& screen, const Sample& sample)
{
    const QImage skin =
        QImage(QStringLiteral(":/") + QLatin1String(sample.image)).convertToFormat(QImage::Format_ARGB32);
    if (skin.isNull())
        return ::testing::AssertionFailure() << sample.image << " is not in the skin";
    const QPoint at = sample.origin + QPoint(sample.x, sample.y);
    const QColor want(skin.pixel(sample.x, sample.y));
    const QColor got(screen.pixel(at));
    const int d = std::max(
        {std::abs(want.red() - got.red()), std::abs(want.green() - got.green()), std::abs(want.blue() - got.blue())});
    if (d <= 6)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sample.image << " (" << sample.x << ", " << sample.y << ") is "
                                         << want.name().toStdString() << ", the window shows "
                                         << got.name().toStdString() << " at (" << at.x() << ", " << at.y() << ")";
}

int distinctColours(const QImage& image)
{
    std::map<QRgb, int> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            ++colours[image.pixel(x, y)];
    return static_cast<int>(colours.size());
}

// Mean absolute difference of two pictures over a rectangle.
double difference(const QImage& a, const QImage& b, const QRect& r)
{
    double sum = 0.0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * r.width() * r.height());
}

// The saturation of a rectangle's mean colour. Unlike the mean of each pixel's saturation it
// stays put when a black veil darkens the rectangle (a darkened pixel's saturation is mostly
// rounding), and drops only when the colours themselves fade to grey.
double saturationOfMean(const QImage& image, const QRect& r)
{
    double rgb[3] = {0.0, 0.0, 0.0};
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            rgb[0] += qRed(pixel);
            rgb[1] += qGreen(pixel);
            rgb[2] += qBlue(pixel);
        }
    const double high = std::max({rgb[0], rgb[1], rgb[2]});
    const double low = std::min({rgb[0], rgb[1], rgb[2]});
    return high > 0.0 ? (high - low) / high : 0.0;
}

// How much of the display's green text a rectangle shows: its pixels near the text colour.
int greenText(const QImage& image, const QRect& r)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c(image.pixel(x, y));
            if (c.green() > 120 && c.green() > c.red() + 30 && c.green() > c.blue() + 60)
                ++n;
        }
    return n;
}

// The host's console carries none of Qt's complaints about the editor's windows: a menu or
// dialog refused the window it should stand above, or the runtime folder a session lacks.
::testing::AssertionResult quietConsole(const std::string& output)
{
    for (const char* complaint : {"must be a top level window", "QStandardPaths"})
        if (output.find(complaint) != std::string::npos)
            return ::testing::AssertionFailure() << "the console says \"" << complaint << "\":\n" << output;
    return ::testing::AssertionSuccess();
}

const QPoint kPage(0, 0);
const QPoint kFooter(0, 375);
const QRect kDrawbar1(315, 81, 24, 121);
const QRect kDisplay(296, 381, 133, 23);

const Sample kFooterSamples[] = {
    {"png/Footer/FooterFrame.png", 20, 18, kFooter},
    {"png/Footer/FooterFrame.png", 120, 5, kFooter},
    {"png/Footer/FooterFrame.png", 170, 30, kFooter},
    {"png/Footer/FooterFrame.png", 850, 20, kFooter},
};

// ---------------------------------------------------------------------------------------
// Pages

struct PageCase {
    const char* action;
    std::vector<Sample> samples;
};

class PagesOnX11 : public EditorOnX11,
                   public ::testing::WithParamInterface<PageCase> {};

TEST_P(PagesOnX11, EachPageShowsTheSkinWhereItsFormPutsIt)
{
    const PageCase& page = GetParam();
    offerTweakPage();
    const HostRun run = editor(std::string("--page ") + page.action + " --screenshot '" + file("page.png") + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(run.lines("editor 860x411").size(), 1u) << run.output;
    const QImage screen = shot(file("page.png"));
    ASSERT_EQ(screen.size(), QSize(860, 411));
    EXPECT_GT(distinctColours(screen), 500) << "not blank";
    for (const Sample& sample : page.samples)
        EXPECT_TRUE(showsSkin(screen, sample));
    for (const Sample& sample : kFooterSamples)
        EXPECT_TRUE(showsSkin(screen, sample));
}

INSTANTIATE_TEST_SUITE_P(Pages, PagesOnX11,
                         ::testing::Values(PageCase{"FirstPage",
                                                    {{"png/Backgrounds/ZunaBackgroundNoKeys.png", 20, 10, kPage},
                                                     {"png/Backgrounds/ZunaBackgroundNoKeys.png", 430, 20, kPage},
                                                     {"png/Backgrounds/ZunaBackgroundNoKeys.png", 840, 25, kPage},
                                                     {"png/Backgrounds/ZunaBackgroundNoKeys.png", 40, 250, kPage},
                                                     {"png/Backgrounds/ZunaBackgroundNoKeys.png", 820, 250, kPage},
                                                     {"png/Backgrounds/ZunaBackgroundNoKeys.png", 400, 345, kPage}}},
                                           PageCase{"SecondPage",
                                                    {{"png/Backgrounds/ZunaCabinetBackground.png", 20, 10, kPage},
                                                     {"png/Backgrounds/ZunaCabinetBackground.png", 430, 20, kPage},
                                                     {"png/Backgrounds/ZunaCabinetBackground.png", 840, 60, kPage},
                                                     {"png/Backgrounds/ZunaCabinetBackground.png", 200, 300, kPage},
                                                     {"png/Backgrounds/ZunaCabinetBackground.png", 100, 340, kPage}}},
                                           PageCase{"TweakPage",
                                                    {{"png/Backgrounds/ZunaTweakPageBackground.png", 780, 60, kPage},
                                                     {"png/Backgrounds/ZunaTweakPageBackground.png", 855, 200, kPage},
                                                     {"png/Backgrounds/ZunaTweakPageBackground.png", 600, 360, kPage},
                                                     {"png/Backgrounds/ZunaTweakPageBackground.png", 5, 5, kPage}}},
                                           PageCase{"SetupPage", {}}, PageCase{"ShowMissingContentPage", {}}),
                         [](const ::testing::TestParamInfo<PageCase>& p) { return std::string(p.param.action); });

// The rotor speed switch (slow, brake, fast; the instrument's host parameter 23, the effect
// edition's 6) as the host sees it: a click on a legend, or on the lever's pivot for brake,
// selects that setting, in both editions.
struct SpeedClick {
    const char* what;
    bool effect; // the effect edition, which opens on the cabinet page
    const char* page;
    int x, y;
    int setting;
};

void PrintTo(const SpeedClick& click, std::ostream* out) { *out << click.what; }

class SpeedSwitchOnX11 : public EditorOnX11,
                         public ::testing::WithParamInterface<SpeedClick> {};

TEST_P(SpeedSwitchOnX11, AClickOnALegendSelectsItsSetting)
{
    const SpeedClick& click = GetParam();
    // From the other end: the click must change the setting.
    const std::string start = click.setting == 0 ? "=1" : "=0";
    const std::string speed = click.effect ? "6" : "23";
    const std::string arguments = std::string(click.page ? std::string("--page ") + click.page + " " : "") + "--param "
                                  + speed + start + " --wait 500 --click " + std::to_string(click.x) + ","
                                  + std::to_string(click.y) + " --wait 300 --print-param " + speed;
    const HostRun run = click.effect ? fxEditor(arguments) : editor(arguments);
    ASSERT_EQ(run.status, 0) << run.output;
    const double value = run.parameter(click.effect ? 6 : 23);
    ASSERT_GE(value, 0.0) << run.output;
    EXPECT_EQ(std::lround(value * 2), click.setting) << "the speed parameter is " << value;
}

INSTANTIATE_TEST_SUITE_P(Speed, SpeedSwitchOnX11,
                         ::testing::Values(SpeedClick{"OrganSlow", false, nullptr, 102, 370, 0},
                                           SpeedClick{"OrganFast", false, nullptr, 142, 370, 2},
                                           SpeedClick{"CabinetFast", false, "SecondPage", 558, 167, 2},
                                           SpeedClick{"EffectSlow", true, nullptr, 518, 167, 0},
                                           SpeedClick{"EffectBrake", true, nullptr, 539, 161, 1},
                                           SpeedClick{"EffectFast", true, nullptr, 558, 167, 2}),
                         [](const ::testing::TestParamInfo<SpeedClick>& p) { return std::string(p.param.what); });

TEST_F(EditorOnX11, FullScreenPagesLieOverADesaturatedCopyOfThePageBefore)
{
    const HostRun first = editor("--screenshot '" + file("first.png") + "'");
    ASSERT_EQ(first.status, 0) << first.output;
    // The footer's setup button opens the setup page over the first page, at once with a
    // sharp copy of it; the blurred copy comes from a worker thread and fades in. The host
    // waits for the panel to come and rest, then for the wood to change and rest, however
    // long the worker takes on a loaded machine.
    const HostRun setup = editor("--watch 330,100,180,150 --click 571,392 --until-settled 30000 "
                                 "--watch 480,5,60,45 --until-settled 30000 --screenshot '"
                                 + file("setup.png") + "'");
    ASSERT_EQ(setup.status, 0) << setup.output;
    ASSERT_EQ(setup.lines("settled").size(), 2u) << setup.output;
    const QImage before = shot(file("first.png"));
    const QImage after = shot(file("setup.png"));
    // The wood above the panel, near the middle: the worker's veils (a diagonal, a vignette)
    // leave it bright enough to measure, where the corners go all but black.
    const QRect wood(480, 5, 60, 45);
    EXPECT_GT(saturationOfMean(before, wood), 0.3);
    // A fifth of the saturation, whichever veil (none, a diagonal or a vignette) the worker
    // chose to darken the copy with.
    EXPECT_LT(saturationOfMean(after, wood), 0.5 * saturationOfMean(before, wood)) << setup.output;
    EXPECT_GT(difference(before, after, QRect(300, 70, 250, 230)), 10.0) << "the setup panel";
}

// ---------------------------------------------------------------------------------------
// Playing the organ from the editor

// A click on a switch or a selector is an edit of its own: the host hears its begin, the
// value and its end, in that order (hosts take edits only between the two), and a right
// click on a knob, whose menu takes the pointer, ends what its press began.
TEST_F(EditorOnX11, AClickOnASwitchOrASelectorAndAKnobsMenuReachTheHostAsWholeEdits)
{
    // Percussion (13), scanner (0), tonewheels (12), scanner mode (1), rotor speed (23),
    // then the key click knob's menu (17), closed again. The scanner's switch and mode are
    // shown to the host twice (0 and 18, 1 and 19): it hears each step under both.
    const HostRun run = editor("--print-edits --click 625,140 --click 200,140 --click 60,170 --click 282,176 "
                               "--click 150,372 --right-click 571,155 --key Escape");
    ASSERT_EQ(run.status, 0) << run.output;
    std::string heard;
    for (const std::string& line : run.lines("")) {
        if (line.rfind("beginEdit ", 0) == 0 || line.rfind("endEdit ", 0) == 0)
            heard += line + "\n";
        else if (line.rfind("performEdit ", 0) == 0)
            heard += line.substr(0, line.rfind(' ')) + "\n";
    }
    std::string expected;
    for (const char* id : {"13", "0", "12", "1", "23"}) {
        const std::string twin = id == std::string("0") ? "18" : id == std::string("1") ? "19" : "";
        for (const char* step : {"beginEdit ", "performEdit ", "endEdit "})
            expected += step + std::string(id) + "\n" + (twin.empty() ? "" : step + twin + "\n");
    }
    expected += "beginEdit 17\nendEdit 17\n";
    EXPECT_EQ(heard, expected) << run.output;
}

TEST_F(EditorOnX11, DraggingADrawbarEditsItsHostParameterAndAHostChangeMovesItTheSameWay)
{
    // Drawbar 1 is host parameter 3, pulled out to 8 at the start.
    const HostRun drag = editor("--shot '" + file("before.png")
                                + "' --drag 327,170,327,92 --print-edits --print-param 3 "
                                  "--screenshot '"
                                + file("dragged.png") + "'");
    ASSERT_EQ(drag.status, 0) << drag.output;
    const auto begins = drag.lines("beginEdit 3");
    const auto performs = drag.lines("performEdit 3 ");
    const auto ends = drag.lines("endEdit 3");
    ASSERT_EQ(begins.size(), 1u) << drag.output;
    ASSERT_EQ(ends.size(), 1u) << drag.output;
    ASSERT_GE(performs.size(), 2u) << drag.output;
    EXPECT_EQ(performs.back(), "performEdit 3 0.000000");
    // In the order the host heard them: begin, the edits, end.
    const std::string& out = drag.output;
    EXPECT_LT(out.find("beginEdit 3"), out.find("performEdit 3 "));
    EXPECT_LT(out.rfind("performEdit 3 "), out.find("endEdit 3"));
    EXPECT_DOUBLE_EQ(drag.parameter(3), 0.0);

    const QImage before = shot(file("before.png"));
    const QImage dragged = shot(file("dragged.png"));
    EXPECT_GT(difference(before, dragged, kDrawbar1), 15.0) << "the drawbar moved";

    // The host pushes the same drawbar in: the editor shows what the drag showed.
    // The editor takes the host's change in on its next tick: the host waits for the drawbar
    // to move and come to rest rather than for a time.
    const HostRun host = editor("--watch 317,80,20,100 --param 3=0 --until-settled 30000 --print-param 3 --screenshot '"
                                + file("host.png") + "'");
    ASSERT_EQ(host.status, 0) << host.output;
    EXPECT_DOUBLE_EQ(host.parameter(3), 0.0);
    const QImage moved = shot(file("host.png"));
    EXPECT_LT(difference(moved, dragged, kDrawbar1), 2.0);
    EXPECT_GT(difference(moved, before, kDrawbar1), 15.0);
}

// The frequency whose period the signal repeats at, by autocorrelation, between lo and hi.
double fundamental(const std::vector<float>& x, size_t from, size_t length, int rate, double lo, double hi)
{
    const int minLag = static_cast<int>(rate / hi);
    const int maxLag = static_cast<int>(rate / lo);
    double best = -1.0;
    int bestLag = 0;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        double sum = 0.0;
        double energy = 0.0;
        for (size_t i = from; i < from + length; ++i) {
            sum += static_cast<double>(x[i]) * x[i + static_cast<size_t>(lag)];
            energy += static_cast<double>(x[i + static_cast<size_t>(lag)]) * x[i + static_cast<size_t>(lag)];
        }
        const double r = energy > 0.0 ? sum / std::sqrt(energy) : 0.0;
        if (r > best) {
            best = r;
            bestLag = lag;
        }
    }
    return bestLag ? static_cast<double>(rate) / bestLag : 0.0;
}

double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

TEST_F(EditorOnX11, ClickingAKeyOnTheKeyboardSoundsTheNote)
{
    // Middle C (key 60) on the strip, low on the white key: a loud note while held.
    const HostRun run = editor("--wait 400 --hold 392,305,900 --wait 700 --audio '" + file("key.wav") + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::vector<float>> audio;
    int rate = 0;
    ASSERT_TRUE(zunahost::readWav(file("key.wav"), audio, rate));
    ASSERT_EQ(rate, 44100);
    const std::vector<float>& left = audio[0];
    // Where the note sounds: the loudest 100 ms.
    const size_t window = 4410;
    size_t loudest = 0;
    double peak = 0.0;
    for (size_t at = 0; at + window < left.size(); at += window / 2) {
        const double level = rms(left, at, at + window);
        if (level > peak) {
            peak = level;
            loudest = at;
        }
    }
    EXPECT_GT(peak, 0.01) << "the note sounds";
    EXPECT_LT(rms(left, 0, 4410), peak * 0.01) << "silent before the click";
    EXPECT_LT(rms(left, left.size() - 4410, left.size()), peak * 0.05) << "and after the release";
    // The drawbars at the start (16', 5 1/3', 8', 4', 2 2/3') are all partials of the
    // 16' tone an octave below middle C: the sound repeats at 130.8 Hz.
    ASSERT_GT(left.size(), loudest + 2 * window);
    const double f = fundamental(left, loudest, 3 * window / 2, rate, 60.0, 600.0);
    EXPECT_NEAR(f, 130.81, 130.81 * 0.02);
}

TEST_F(EditorOnX11, MidiLearnFromAControlsMenuAssignsAControllerThatThenMovesIt)
{
    // The right-click opens the drawbar's menu at the pointer: its title, a separator, then
    // "Learn MIDI CC" one row below. The host waits for the menu to come and rest.
    const HostRun run = editor("--watch 340,200,80,40 --right-click 327,170 --until-settled 30000 --shot '"
                               + file("menu.png")
                               + "' --click 357,195 --wait 300 "
                                 "--cc 16=0 --wait 500 --print-param 3 --screenshot '"
                               + file("learned.png") + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    const QImage menu = shot(file("menu.png"));
    EXPECT_GT(greenText(menu, QRect(330, 185, 100, 70)), 40) << "the menu's entries";
    EXPECT_TRUE(quietConsole(run.output));
    EXPECT_DOUBLE_EQ(run.parameter(3), 0.0) << run.output;
    const QImage learned = shot(file("learned.png"));
    const HostRun reference = editor("--param 3=0 --wait 300 --screenshot '" + file("reference.png") + "'");
    ASSERT_EQ(reference.status, 0) << reference.output;
    EXPECT_LT(difference(learned, shot(file("reference.png")), kDrawbar1), 2.0);

    // The assignment outlives the editor: the next run's controller moves the drawbar out.
    const HostRun next = editor("--cc 16=127 --wait 500 --print-param 3");
    ASSERT_EQ(next.status, 0) << next.output;
    EXPECT_DOUBLE_EQ(next.parameter(3), 1.0) << next.output;
}

// The top of the window, where the setup page's blurred backdrop and the file dialogs come.
const std::string kWatchTop = "--watch 400,5,60,30 ";

// A click, the host then waiting for the top of the window to change and rest, however
// loaded the machine.
std::string clickUntilTopSettles(const std::string& click)
{
    return kWatchTop + "--click " + click + " --until-settled 30000 ";
}

// The footer's setup button, waiting for the page's backdrop.
const std::string kOpenSetup = clickUntilTopSettles("571,392");

// A click that opens a file or folder dialog, waiting for it to come and rest; then a name
// typed and Return, waiting for the dialog to go.
std::string inFileDialog(const std::string& click, const std::string& name)
{
    return clickUntilTopSettles(click) + "--type '" + name + "' " + kWatchTop + "--key Return --until-settled 30000 ";
}

TEST_F(EditorOnX11, TheSetupPageSavesAndLoadsAssignmentFiles)
{
    // Footer's setup button, then the page's Save: the dialog opens in the assignment folder.
    const HostRun save = editor(kOpenSetup + inFileDialog("424,195", "mine"));
    ASSERT_EQ(save.status, 0) << save.output;
    EXPECT_TRUE(quietConsole(save.output));
    QFile saved(assignmentFolder() + QStringLiteral("/mine.veskMIDI"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << save.output;
    QFile embedded(QStringLiteral(":/MIDIAssignments/Default.veskMIDI"));
    ASSERT_TRUE(embedded.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), embedded.readAll()) << "the set the organ starts with";

    // A file holding one assignment: controller 16 moves drawbar 1 (host parameter 3).
    QByteArray one;
    {
        QDataStream out(&one, QIODevice::WriteOnly);
        out.setVersion(9);
        out << qint32(1) << qint32(16) << QStringLiteral("patch/Plexo/") << qint32(16) << qint32(0) << 0.0f << 1.0f
            << qint32(3);
    }
    QFile other(assignmentFolder() + QStringLiteral("/other.veskMIDI"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(one);
    other.close();

    const HostRun load = editor(kOpenSetup + inFileDialog("424,165", "other.veskMIDI")
                                + "--cc 16=0 --wait 500 --cc 74=127 --wait 400 --print-param 3");
    ASSERT_EQ(load.status, 0) << load.output;
    EXPECT_DOUBLE_EQ(load.parameter(3), 0.0) << "controller 74 moved it before; now only 16 does";
    QFile last(assignmentFolder() + QStringLiteral("/Last.veskMIDI"));
    ASSERT_TRUE(last.open(QIODevice::ReadOnly)) << "a loaded file is kept for the next run";
    EXPECT_EQ(last.readAll(), one);
}

TEST_F(EditorOnX11, TheInformationDisplayShowsAChangeThenFadesAndUncoversThePatchName)
{
    const HostRun run = editor("--wait 3500 --shot '" + file("idle.png") + "' --drag 327,170,327,92 --shot '"
                               + file("shown.png") + "' --wait 1500 --shot '" + file("fading.png")
                               + "' --wait 2000 --screenshot '" + file("gone.png") + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    const QImage idle = shot(file("idle.png"));
    const QImage shown = shot(file("shown.png"));
    const QImage fading = shot(file("fading.png"));
    const QImage gone = shot(file("gone.png"));
    EXPECT_GT(greenText(shown, kDisplay), 40) << "the drawbar's name, value and unit";
    EXPECT_GT(difference(idle, shown, kDisplay), 5.0) << "another text than the patch name";
    EXPECT_LT(greenText(fading, kDisplay), greenText(shown, kDisplay)) << "fading";
    EXPECT_LT(difference(idle, gone, kDisplay), 1.0) << "the patch name again";
}

// A desktop set to larger fonts (150 %: 144 dpi) leaves the skin's images as they are: the
// information display's text, in points, must not outgrow its field and lose both ends.
TEST_F(EditorOnX11, TheInformationDisplaysTextFitsItsFieldWhenTheDesktopsFontsAreLarger)
{
    const std::string steps = "--page CABINET --wait 2500 --drag 450,150,450,140 --shot ";
    const HostRun usual = editor(steps + "'" + file("usual.png") + "'");
    ASSERT_EQ(usual.status, 0) << usual.output;
    const HostRun larger = run("env QT_FONT_DPI=144 '" + kHost + "' editor '" + kBundle + "' " + steps + "'"
                               + file("larger.png") + "'");
    ASSERT_EQ(larger.status, 0) << larger.output;
    const QImage a = shot(file("usual.png"));
    const QImage b = shot(file("larger.png"));
    EXPECT_GT(greenText(a, kDisplay), 40) << "the spread's name, value and unit";
    EXPECT_LT(difference(a, b, kDisplay), 1.0) << "the text drawn at another size";
}

// The missing-content page cuts a long folder in its middle to the label's width as the
// label draws it, at the skin's density: on a screen whose fonts are set smaller or larger
// the line is the same, not cut a second time at its end or shorter than the label.
TEST_F(EditorOnX11, TheMissingContentPageCutsALongFolderAlikeAtEveryFontSize)
{
    QSettings user(path(QStringLiteral("config/VeskaraTech/Zuna.conf")), QSettings::IniFormat);
    user.setValue(QStringLiteral("ContentLocation"),
                  QStringLiteral("/home/somebody/Music/Instruments/Veskara/Content/Organs/Tonewheel/Zuna/Factory"));
    user.sync();
    const QRect label(238, 118, 383, 83);
    std::vector<QImage> shots;
    for (const char* dpi : {"", "72", "144"}) {
        const std::string name = std::string("missing") + dpi + ".png";
        const std::string fonts = *dpi ? std::string("env QT_FONT_DPI=") + dpi + " " : std::string();
        const HostRun run = this->run(fonts + "'" + kHost + "' editor '" + kBundle
                                      + "' --page ShowMissingContentPage --screenshot '" + file(name.c_str()) + "'");
        ASSERT_EQ(run.status, 0) << run.output;
        shots.push_back(shot(file(name.c_str())));
    }
    EXPECT_LT(difference(shots[0], shots[1], label), 0.5) << "fonts set smaller";
    EXPECT_LT(difference(shots[0], shots[2], label), 0.5) << "fonts set larger";
}

TEST_F(EditorOnX11, TheMissingContentPageStoresTheFolderChosenAndReturnsToTheOrgan)
{
    QDir(m_home.path()).mkpath(QStringLiteral("content"));
    const std::string content = file("content");
    // The host waits for the folder dialog to come over the top of the window and rest, and
    // after Return for it to go and the organ to rest there, however loaded the machine.
    const HostRun run = editor("--page ShowMissingContentPage --wait 500 " + inFileDialog("429,243", content)
                               + "--screenshot '" + file("after.png") + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(run.lines("settled").size(), 2u) << run.output;
    QSettings user(path(QStringLiteral("config/VeskaraTech/Zuna.conf")), QSettings::IniFormat);
    EXPECT_EQ(user.value(QStringLiteral("ContentLocation")).toString().toStdString(), content);
    const QImage after = shot(file("after.png"));
    EXPECT_TRUE(showsSkin(after, {"png/Backgrounds/ZunaBackgroundNoKeys.png", 430, 20, kPage}));
}

// The host closes the editor (removes the view, then the instance) while the footer's Save
// dialog is open: the run ends as any other, with the dialog gone. A dialog with a loop of
// its own kept the host inside its click for ever.
TEST_F(EditorOnX11, TheHostClosesTheEditorWhileItsSaveDialogIsOpen)
{
    const HostRun run = this->run("env -u XDG_RUNTIME_DIR timeout 60 '" + kHost + "' editor '" + kBundle
                                  + "' --wait 800 --shot '" + file("before.png") + "' "
                                  + clickUntilTopSettles("225,392") + "--shot '" + file("dialog.png") + "'");
    ASSERT_EQ(run.status, 0) << "124: the host was still waiting after a minute\n" << run.output;
    EXPECT_EQ(run.lines("screenshot ").size(), 2u) << run.output;
    // The dialog, over the middle of the editor.
    EXPECT_GT(difference(shot(file("before.png")), shot(file("dialog.png")), QRect(330, 150, 200, 100)), 10.0);
    EXPECT_TRUE(quietConsole(run.output));
}

TEST_F(EditorOnX11, TheViewClosesAndOpensAgainTenTimes)
{
    const HostRun run = editor("--reopen 10 --screenshot '" + file("again.png") + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.lines("reopened 10 times").size(), 1u) << run.output;
    EXPECT_TRUE(showsSkin(shot(file("again.png")), {"png/Backgrounds/ZunaBackgroundNoKeys.png", 430, 20, kPage}));
}

TEST_F(EditorOnX11, TheVst2LibraryOpensItsEditorInTheHostsWindowAndClosesItTenTimes)
{
    const HostRun probe = run(std::string("'") + ZUNA_VST2_PROBE + "' '" + ZUNA_VST2_LIBRARY + "' '" + file("vst2.png")
                              + "' 10");
    ASSERT_EQ(probe.status, 0) << probe.output;
    EXPECT_EQ(probe.lines("has editor 1").size(), 1u) << probe.output;
    EXPECT_EQ(probe.lines("size 860x411").size(), 1u) << probe.output;
    EXPECT_EQ(probe.lines("children while open 1").size(), 1u)
        << "the editor's own window in the host's" << probe.output;
    EXPECT_EQ(probe.lines("opened and closed 10 times").size(), 1u) << probe.output;
    const QImage editor = shot(file("vst2.png"));
    ASSERT_EQ(editor.size(), QSize(860, 411));
    EXPECT_TRUE(showsSkin(editor, {"png/Backgrounds/ZunaBackgroundNoKeys.png", 430, 20, kPage}));
}

// ---------------------------------------------------------------------------------------
// The effect edition: the organ's editor on its cabinet page, without a way to the organ

const QRect kInputLevel(62, 130, 36, 40);
const QRect kOrganLevel(120, 130, 36, 40);
const QRect kPageButtons(436, 383, 106, 20);
const QRect kWideDisplay(291, 379, 254, 27);

const std::vector<Sample> kCabinetSamples = {
    {"png/Backgrounds/ZunaCabinetBackground.png", 20, 10, kPage},
    {"png/Backgrounds/ZunaCabinetBackground.png", 430, 20, kPage},
    {"png/Backgrounds/ZunaCabinetBackground.png", 840, 60, kPage},
    {"png/Backgrounds/ZunaCabinetBackground.png", 200, 300, kPage},
};

double meanLightness(const QImage& image, const QRect& r)
{
    double sum = 0.0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            sum += QColor(image.pixel(x, y)).lightnessF();
    return sum / (r.width() * r.height());
}

// Mean column of the display's green text in a rectangle (-1 without text).
double greenTextCentre(const QImage& image, const QRect& r)
{
    double sum = 0.0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c(image.pixel(x, y));
            if (c.green() > 120 && c.green() > c.red() + 30 && c.green() > c.blue() + 60)
                sum += x, ++n;
        }
    return n ? sum / n : -1.0;
}

// The width in pixels of the light text in a rectangle, from its first column to its last
// (0 without).
int lightTextWidth(const QImage& image, const QRect& r)
{
    int first = -1, last = -1;
    for (int x = r.left(); x <= r.right(); ++x)
        for (int y = r.top(); y <= r.bottom(); ++y)
            if (QColor(image.pixel(x, y)).lightness() > 180) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
    return first < 0 ? 0 : last - first + 1;
}

// A line's advance in a face of the skin bundle, at any size (read through the offscreen
// platform's font database: the suite has no application object of its own otherwise).
double advance(const char* face, const QString& text)
{
    static int argc = 1;
    static char name[] = "test_editor_x11";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* const app = QGuiApplication::instance()
                                            ? nullptr
                                            : new QGuiApplication(argc, argv); // for the process
    (void)app;
    QFile file{QString::fromLatin1(face)};
    if (!file.open(QIODevice::ReadOnly))
        return 0.0;
    const QRawFont raw(file.readAll(), 100);
    double sum = 0.0;
    for (const QPointF& step : raw.advancesForGlyphIndexes(raw.glyphIndexesForString(text)))
        sum += step.x();
    return sum;
}

TEST_F(EditorOnX11, TheEffectEditionOpensOnTheCabinetPageWithTheOrganLevelGreyedAndNoPageButtons)
{
    const HostRun fx = fxEditor("--settle 300 --shot '" + file("info.png") + "' --wait 3500 --screenshot '"
                                + file("fx.png") + "'");
    ASSERT_EQ(fx.status, 0) << fx.output;
    ASSERT_EQ(fx.lines("editor 860x411").size(), 1u) << fx.output;
    const HostRun organ = editor("--page SecondPage --wait 3500 --screenshot '" + file("organ.png") + "'");
    ASSERT_EQ(organ.status, 0) << organ.output;
    const QImage info = shot(file("info.png"));
    const QImage screen = shot(file("fx.png"));
    const QImage instrument = shot(file("organ.png"));

    for (const Sample& sample : kCabinetSamples)
        EXPECT_TRUE(showsSkin(screen, sample));
    // The organ's level knob greyed instead of the input's.
    EXPECT_LT(meanLightness(screen, kOrganLevel), meanLightness(instrument, kOrganLevel) - 0.05);
    EXPECT_GT(meanLightness(screen, kInputLevel), meanLightness(instrument, kInputLevel) + 0.05);
    // The page buttons' place belongs to the display: the patch name sits in the middle of
    // the wider field (centre 418) rather than of the instrument's (362).
    EXPECT_GT(difference(screen, instrument, kPageButtons), 10.0) << "no ORGAN and CABINET buttons";
    // Each within a quarter of the way between the two middles.
    const double apart = 418.0 - 362.0;
    EXPECT_NEAR(greenTextCentre(screen, kWideDisplay), 418.0, apart / 4);
    EXPECT_NEAR(greenTextCentre(instrument, kWideDisplay), 362.0, apart / 4);
    // Right after opening the display shows the product's name ("ZunaFX"), then the patch's.
    EXPECT_GT(greenText(info, kWideDisplay), 40);
    EXPECT_GT(difference(info, screen, kWideDisplay), 2.0);

    // The greyed knob is inert: a drag leaves it as it was.
    const HostRun dragged = fxEditor("--drag 138,150,138,90 --wait 3500 --screenshot '" + file("dragged.png") + "'");
    ASSERT_EQ(dragged.status, 0) << dragged.output;
    EXPECT_LT(difference(shot(file("dragged.png")), screen, kOrganLevel), 1.0);
}

TEST_F(EditorOnX11, TheEffectEditionsDefaultPageIsTheCabinetPage)
{
    const HostRun run = fxEditor("--page _defaultpage_ --screenshot '" + file("default.png") + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    const QImage screen = shot(file("default.png"));
    for (const Sample& sample : kCabinetSamples)
        EXPECT_TRUE(showsSkin(screen, sample));
}

// A stored editor state that names the organ's page (a session's, the instrument's) finds
// no organ in the effect edition: it opens the cabinet page, not drawbars that play nothing.
TEST_F(EditorOnX11, TheEffectEditionOpensTheCabinetPageForAStateThatNamesTheOrgansPage)
{
    for (const char* page : {"ORGAN", "TweakPage"}) {
        const std::string name = std::string("named-") + page + ".png";
        const HostRun run = fxEditor(std::string("--page ") + page + " --screenshot '" + file(name.c_str()) + "'");
        ASSERT_EQ(run.status, 0) << run.output;
        const QImage screen = shot(file(name.c_str()));
        for (const Sample& sample : kCabinetSamples)
            EXPECT_TRUE(showsSkin(screen, sample)) << page;
    }
}

TEST_F(EditorOnX11, TheEffectEditionAsksForItsOwnContentFileAndKeepsItsOwnAssignments)
{
    // The effect edition names its own file: its line is the instrument's with "FX" more,
    // and so wider by the share of the line those letters take in the face it is drawn in.
    const QRect line(215, 182, 430, 20);
    const HostRun fx = fxEditor("--page ShowMissingContentPage --screenshot '" + file("fx.png") + "'");
    ASSERT_EQ(fx.status, 0) << fx.output;
    const HostRun organ = editor("--page ShowMissingContentPage --screenshot '" + file("organ.png") + "'");
    ASSERT_EQ(organ.status, 0) << organ.output;
    const int fxWidth = lightTextWidth(shot(file("fx.png")), line);
    const int organWidth = lightTextWidth(shot(file("organ.png")), line);
    ASSERT_GT(organWidth, 0);
    const char* const face = ":/fonts/LiberationSans-Bold.ttf";
    const double organAdvance = advance(face, QStringLiteral("PLEASE LOCATE THE CONTENT FILE \"Zuna.big\""));
    const double fxAdvance = advance(face, QStringLiteral("PLEASE LOCATE THE CONTENT FILE \"ZunaFX.big\""));
    ASSERT_GT(organAdvance, 0.0) << "the face travels in the skin bundle";
    const double wider = organWidth * (fxAdvance / organAdvance - 1.0);
    EXPECT_NEAR(fxWidth - organWidth, wider, wider / 2)
        << "the effect edition's line: " << fxWidth << " pixels, the instrument's " << organWidth;

    // The setup page's Save opens in the edition's own assignment folder.
    const HostRun save = fxEditor(kOpenSetup + inFileDialog("424,195", "mine"));
    ASSERT_EQ(save.status, 0) << save.output;
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("data/Veskara/ZunaFX/MIDIAssignments/mine.veskMIDI"))))
        << save.output;
    EXPECT_FALSE(QDir(assignmentFolder()).exists());
}

// Clicks in the editor print nothing to the host's console; with ZUNA_TRACE set in the
// host's environment each press is traced, to standard output and to the debug output.
TEST_F(EditorOnX11, APressIsTracedOnlyWhenTracesAreAskedFor)
{
    const std::string clicks = "--wait 400 " + kOpenSetup + "--click 300,200 --wait 400";
    const HostRun quiet = editor(clicks);
    ASSERT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_TRUE(quiet.lines("got MouseButtonPress").empty()) << quiet.output;
    EXPECT_EQ(quiet.output.find("Error:"), std::string::npos) << quiet.output;

    const HostRun traced = run("ZUNA_TRACE=1 '" + kHost + "' editor '" + kBundle + "' " + clicks);
    ASSERT_EQ(traced.status, 0) << traced.output;
    // The footer's setup button, then the setup page's box, each as the standard output's
    // line and the debug output's.
    const std::vector<std::string> lines = traced.lines("got MouseButtonPress event for SetupPage de vqPushButton");
    ASSERT_EQ(lines.size(), 2u) << traced.output;
    EXPECT_EQ(traced.lines("got MouseButtonPress event for SetupBox de vqFrame").size(), 2u) << traced.output;
}

} // namespace
