// The organ part between an audio thread (blocks, parameter and MIDI writes, effect type
// changes) and the idle path (releases, effect builds, program reads, the store's memory
// pass), as a host drives them. Run under ThreadSanitizer.
#include "organ/voice/PlexoPart.h"

#include "engine/core/modules/NoteEvent.h"
#include "framework/StreamInfo.h"
#include "organ/voice/bank/VQVortaContent.h"
#include "organ/voice/VortaPartIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

namespace DrawbarId = vorta::DrawbarId;
namespace EffectPartId = vorta::EffectPartId;
namespace PartId = vorta::PartId;

// The main thread sets the part up, then only waits: one thread plays 400 blocks as a host's
// callback would, the other calls idle() over and over. The single expectation is that some block
// sounded. Unguarded sharing shows up as a ThreadSanitizer report, not as a failed expectation.
TEST(PlexoThreads, TheAudioThreadAndTheIdlePathShareNothingUnguarded)
{
    veskPlugin::vqStreamInfo stream;
    stream.setSampleRate(44100.0f);
    stream.setMaxBlockSize(256);
    PlexoPart part(nullptr, &stream, std::make_unique<VQVortaContent>());
    ASSERT_TRUE(part.loadBankContainer()) << "the embedded tonewheel sets";
    part.setEngineParameter(1, DrawbarId::ToneBank, 0.0f);
    part.setEngineParameter(1, PartId::PartType, 0.1f);
    part.setEngineParameter(1, PartId::Muted, 0.0f);
    part.setEngineParameter(2, PartId::PartType, 0.0f);
    part.setEngineParameter(2, PartId::Muted, 0.0f);
    part.setActiveParts(2);
    part.prepare(&stream);

    std::atomic<bool> done{false};
    std::atomic<bool> sounded{false};
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        float* outs[2] = {left.data(), right.data()};
        for (int block = 0; block < 400; ++block) {
            // The scanner on and off, programs, drawbars and notes, as automation and MIDI.
            part.setEngineParameter(2, EffectPartId::InsertType, (block / 3) % 2 ? 0.42f : 1.0f);
            // Nine drawbars against eight levels: as 9 and 8 share no factor, 72 blocks pass
            // through every pairing once.
            part.setParameter(vorta::Plexo::Drawbar1 + block % 9, static_cast<float>(block % 8) / 8.0f);
            if (block % 50 == 0)
                part.setParameter(vorta::Plexo::Program, static_cast<float>(block % 7) / 127.0f);
            // The key released below lies 12 steps ahead in the same 24-key ring, so a note
            // started at block b ends at block b + 12. The first 12 blocks release keys that were
            // not yet struck.
            const uint8_t key = static_cast<uint8_t>(48 + block % 24);
            const Vesk::Z6::Z6NoteEvent on = Vesk::Z6::Z6NoteEvent::noteOn(key, 100);
            part.handleMidiEvent(on.bytes(), 0, true);
            const uint8_t off[3] = {0x80, static_cast<uint8_t>(48 + (block + 12) % 24), 0};
            part.handleMidiEvent(off, 0, true);
            if (block % 20 == 0)
                part.setParameter(vorta::Plexo::Tonewheels, static_cast<float>(block % 5) / 4.0f);
            // Set afresh for each block, since process() reports through the same word: a block
            // counts as sounding when it comes back with OutputSilent cleared.
            uint32_t flags = veskPlugin::ProcessFlag::ClearOutputs | veskPlugin::ProcessFlag::OutputSilent;
            part.process(outs, outs, 256, &flags, 0);
            if (!(flags & veskPlugin::ProcessFlag::OutputSilent))
                sounded = true;
        }
        // Ends the idle loop; without this store idle.join() would wait forever.
        done = true;
    });
    std::thread idle([&] {
        while (!done) {
            part.idle();
            std::this_thread::yield();
        }
    });
    audio.join();
    idle.join();
    // One pass with no other thread left, after whatever the last blocks asked for.
    part.idle();
    EXPECT_TRUE(sounded) << "the organ played while both threads ran";
}

} // namespace
