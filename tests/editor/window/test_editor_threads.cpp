// The organ's editor played while the audio thread renders, as a host runs them: the UI
// thread drags a drawbar, plays the on-screen keyboard, starts a MIDI learn, moves host
// parameters and fires the timers, while the audio thread processes blocks with notes from
// the host. Run by the ThreadSanitizer build: whatever crosses between the two goes
// through the instance's hand-overs, and the audio thread never waits for the editor.
#include "OrganRig.h"
#include "editor/InstanceAssignments.h"
#include "editor/pages/FirstPage.h"
#include "frame/organ/ZunaDSP.h"
#include "vqHXPI/vqQtGUI/widgets/vqKeyboardDisplay.h"
#include "vqHXPI/vqQtGUI/widgets/vqMeter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace organrig;

void mouse(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, at, w.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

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
    const float drawbarBefore = drawbar->module->getParameter(drawbar->index);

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

    // The user, on this (the UI) thread.
    vqFader& fader = *page->Drawbar9;
    const QPoint top(fader.width() / 2, 4);
    const QPoint bottom(fader.width() / 2, fader.height() - 4);
    for (int round = 0; round < 13; ++round) {
        mouse(fader, QEvent::MouseButtonPress, round % 2 ? bottom : top, Qt::LeftButton);
        mouse(fader, QEvent::MouseMove, round % 2 ? top : bottom, Qt::LeftButton);
        mouse(fader, QEvent::MouseButtonRelease, round % 2 ? top : bottom, Qt::NoButton);
        emit page->Keyboard->noteOn(60 + round, 100);
        organ.tick();
        if (round == 4)
            organ.editor->assignments()->startLearn(drawbar->module, drawbar->index);
        organ.controller->setParamNormalized(0, round % 2 ? 0.25 : 0.75);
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
    int begins = 0;
    for (const auto& call : organ.handler->calls)
        begins += call.kind == zunahost::ComponentHandler::Kind::Begin;
    EXPECT_GE(begins, 12) << "each drag is one gesture";
    EXPECT_NE(drawbar->module->getParameter(drawbar->index), drawbarBefore);
}

} // namespace
