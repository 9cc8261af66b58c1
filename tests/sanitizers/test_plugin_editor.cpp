// Each shipped library's editor opened in an X11 window and closed again three times while
// the audio thread plays, the UI thread moving host parameters and restoring a state with
// the editor open, as a user and a host would; a VST 3 editor also turns to its setup page,
// whose background a worker thread blurs, and back. The sanitizer builds watch every access
// between the editor, the UI thread and the audio thread.
#include "sanitizers/PluginHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace pluginharness;

class EditorThreads : public ::testing::TestWithParam<Library> {};

TEST_P(EditorThreads, OpensAndClosesWhileAudioPlaysAndStatesArrive)
{
    std::string why;
    std::unique_ptr<PluginHost> host = PluginHost::open(GetParam(), why);
    ASSERT_TRUE(host) << why;
    host->idle(40);
    const std::vector<char> saved = host->saveState();
    ASSERT_FALSE(saved.empty());
    // A VST 2 editor tells its size once open; the window follows its requests.
    int width = 800, height = 600;
    if (GetParam().vst3) {
        ASSERT_TRUE(host->editorSize(width, height));
        ASSERT_GT(width, 0);
        ASSERT_GT(height, 0);
    }
    HostWindow window(width, height);
    ASSERT_TRUE(window.valid());

    AudioThread audio(*host);
    const int parameters = host->parameterCount();
    ASSERT_GT(parameters, 0);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(host->openEditor(window)) << "round " << round;
        for (int step = 0; step < 12; ++step) {
            host->setParameter((round * 12 + step) % parameters, static_cast<double>(step % 4) / 3.0);
            host->idle(15);
            window.drain();
        }
        if (GetParam().vst3) {
            EXPECT_TRUE(host->showPage("SetupPage")) << "round " << round;
            host->idle(60);
            window.drain();
        }
        EXPECT_TRUE(host->restoreState(saved)) << "round " << round;
        host->idle(60);
        window.drain();
        host->closeEditor();
        host->idle(20);
    }
    audio.stop();
    EXPECT_TRUE(audio.finite());
}

INSTANTIATE_TEST_SUITE_P(Libraries, EditorThreads, ::testing::ValuesIn(libraries()),
                         [](const ::testing::TestParamInfo<Library>& p) { return std::string(p.param.name); });

} // namespace
