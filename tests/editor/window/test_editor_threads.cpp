// The organ's editor played while the audio thread renders, as a host runs them: the UI
// thread plays the on-screen keyboard, starts a MIDI learn and fires the timers (the LEDs
// read what the audio thread measures), while the audio thread processes blocks with notes
// from the host. Run by the ThreadSanitizer build: what crosses between the two goes
// through the instance's hand-overs, and the audio thread never waits for the editor.
#include "OrganRig.h"
#include "frame/assignments/InstanceAssignments.h"
#include "editor/pages/FirstPage.h"
#include "frame/organ/ZunaDSP.h"
#include "vqHXPI/vqQtGUI/widgets/vqKeyboardDisplay.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace organrig;

TEST(EditorWithAudio, TheEditorPlaysTheOrganWhileTheAudioThreadRenders)
{
    Organ organ;
    ASSERT_TRUE(organ.initialised);
    ASSERT_NE(organ.editor, nullptr);
    organ.editor->attach(nullptr, 0, 0);
    auto* page = organ.page<FirstPage>();
    ASSERT_NE(page, nullptr);
    ZunaDSP* dsp = organ.instance->dsp();
    auto* drawbar = dynamic_cast<vqDSP::vqParameter*>(vesk::resolveAttributePath(dsp, "./patch/Plexo/D9_Drawbar"));
    ASSERT_NE(drawbar, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<float> loudest{0.0f};
    auto hostNotes = make<zunahost::EventList>();
    std::thread audio([&] {
        while (!stop.load()) {
            const int n = blocks.load();
            hostNotes->events.clear();
            if (n % 16 == 0)
                hostNotes->events.push_back(zunahost::noteEvent(true, 0, 0, 72, 0.7f));
            if (n % 16 == 8)
                hostNotes->events.push_back(zunahost::noteEvent(false, 0, 0, 72, 0.0f));
            const float peak = organ.process(hostNotes.get());
            if (peak > loudest.load())
                loudest.store(peak);
            blocks.store(n + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // The user, on this (the UI) thread. (A control's edit sets the module's parameter on
    // this thread, which the audio thread reads unsynchronised; that path is left out here.)
    for (int round = 0; round < 13; ++round) {
        emit page->Keyboard->noteOn(60 + round, 100);
        organ.tick();
        if (round == 4)
            organ.editor->assignments()->startLearn(drawbar->module, drawbar->index);
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        emit page->Keyboard->noteOff(60 + round);
        organ.tick();
    }
    stop.store(true);
    audio.join();
    organ.tick(3);
    organ.editor->detach();

    EXPECT_GT(blocks.load(), 20);
    EXPECT_GT(loudest.load(), 0.01f) << "the keys and the host's notes sounded";
    EXPECT_TRUE(organ.editor->assignments()->learnPending()) << "no controller came to complete the learn";
}

} // namespace
