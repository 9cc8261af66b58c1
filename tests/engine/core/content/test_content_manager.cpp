// The shared content manager over real files: sharing by path, counts, the delayed unload
// by idle sweeps, previews, raw content, failures and the audio thread's release queue.
#include "engine/core/content/Content.h"
#include "engine/core/content/ContentListener.h"
#include "engine/core/content/audio/Sample.h"
#include "engine/core/content/files/DefaultZ6PathHandler.h"
#include "engine/core/content/audio/SampleFile.h"
#include "engine/core/content/Z6ContentItem.h"
#include "engine/core/content/files/Z6File_stdio.h"

#include "engine/core/AudioFileFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Vesk::Z6;
using namespace fixtures;

namespace {

struct Notice {
    int kind;
    std::string path;
};

class RecordingListener : public ContentListener {
public:
    // A null path is stored as readable text, because building a std::string from a null pointer
    // is undefined.
    void notify(int kind, const char* path) override { notices.push_back({kind, path ? path : "(null)"}); }
    int count(int kind) const
    {
        int n = 0;
        for (const Notice& x : notices)
            n += x.kind == kind;
        return n;
    }
    std::vector<Notice> notices;
};

// Gives each test a folder of its own, with a manager and a listener connected to it. A file that
// the manager writes has to be added to files by the test: TearDown deletes what is listed there,
// and rmdir removes the folder only when it is empty.
class ContentManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/zuna_content_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        manager.setListener(&listener);
    }
    void TearDown() override
    {
        for (const std::string& f : files)
            std::remove(f.c_str());
        rmdir(folder.c_str());
    }
    // Writes the bytes into the test's folder, notes the file for TearDown and returns its full
    // path. The path is noted even when opening failed; removing it then just fails.
    std::string write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = folder + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            if (!bytes.empty())
                std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        files.push_back(path);
        return path;
    }
    // Mono 16-bit PCM in which each sample is 1000. A frame takes 2 bytes, so the default 100
    // frames give the 200 bytes that totalBytes is checked against.
    static Bytes shortWav(int frames = 100, uint32_t rate = 8000)
    {
        Bytes c = fmtChunk(1, 1, rate, 16);
        append(c, chunk("data", pcm16(std::vector<int16_t>(size_t(frames), 1000))));
        return riff("RIFF", c);
    }
    void sweeps(int n)
    {
        for (int i = 0; i < n; ++i)
            manager.sweep();
    }

    std::string folder;
    std::vector<std::string> files;
    // Members are destroyed in reverse order of declaration. With the manager declared last it
    // goes first, while the listener it notifies from its destructor is still alive.
    RecordingListener listener;
    content manager;
};

} // namespace

TEST_F(ContentManagerTest, SamePathIsSharedWhateverItsSlashes)
{
    const std::string path = write("a.wav", shortWav());
    std::string backslashed = path;
    for (char& c : backslashed)
        if (c == '/')
            c = '\\';
    // The backslashed form is loaded first, so the name check below shows that the item stores
    // forward slashes. On Linux a backslash is an ordinary character in a file name, so without
    // the conversion this open would fail.
    Z6ContentItem* a = manager.load(backslashed.c_str(), true, false);
    ASSERT_NE(a, nullptr);
    Z6ContentItem* b = manager.load(path.c_str(), true, false);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->referenceCount, 2);
    EXPECT_EQ(a->kind, Z6ContentItem::SampleKind);
    EXPECT_STREQ(a->name, path.c_str());
    EXPECT_EQ(manager.listedCount(), 1);
    EXPECT_EQ(manager.totalBytes(), 200);
    EXPECT_EQ(listener.count(ContentListener::Loaded), 1);
    Z6ContentItem::release(a);
    Z6ContentItem::release(b);
}

TEST_F(ContentManagerTest, UnsharedLoadsAreSeparateAndUnlisted)
{
    const std::string path = write("a.wav", shortWav());
    // With false as the second argument each call gets an item of its own, which has no owner, no
    // list entry and no notice.
    Z6ContentItem* a = manager.load(path.c_str(), false, false);
    Z6ContentItem* b = manager.load(path.c_str(), false, false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(manager.listedCount(), 0);
    EXPECT_EQ(a->owner, nullptr);
    Z6ContentItem::release(a); // deleted at once (the sanitizers see any leak or double free)
    Z6ContentItem::release(b);
    EXPECT_TRUE(listener.notices.empty());
}

TEST_F(ContentManagerTest, ReleasedItemWaitsFourSweepsAndGoesOnTheFifth)
{
    const std::string path = write("a.wav", shortWav());
    Z6ContentItem* a = manager.load(path.c_str(), true, false);
    Z6ContentItem::release(a);
    // The item may still be read after its last release, because a listed item with count 0 stays
    // allocated until a sweep unloads it.
    EXPECT_EQ(a->referenceCount, 0);

    // Revived before its time: the same item, count 1, no unload in between.
    sweeps(3);
    EXPECT_EQ(manager.load(path.c_str(), true, false), a);
    EXPECT_EQ(a->referenceCount, 1);
    EXPECT_EQ(listener.count(ContentListener::Unloaded), 0);

    // The wait starts over. Three sweeps ran before the revival and four run now, seven in all,
    // yet the item is still listed: those before the revival no longer count towards the five.
    Z6ContentItem::release(a);
    sweeps(4);
    EXPECT_EQ(manager.listedCount(), 1);
    EXPECT_EQ(listener.count(ContentListener::Unloaded), 0);
    // The fifth sweep deletes the item, so a must not be read from here on. The notice checked
    // below holds its own copy of the path.
    sweeps(1);
    EXPECT_EQ(manager.listedCount(), 0);
    EXPECT_EQ(manager.totalBytes(), 0);
    ASSERT_EQ(listener.count(ContentListener::Unloaded), 1);
    EXPECT_EQ(listener.notices.back().path, path);

    // Loaded again: read from the file anew.
    Z6ContentItem* again = manager.load(path.c_str(), true, false);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->referenceCount, 1);
    EXPECT_EQ(listener.count(ContentListener::Loaded), 2);
    Z6ContentItem::release(again);
}

TEST_F(ContentManagerTest, ItemsInUseAreNeverSweptAway)
{
    const std::string a = write("a.wav", shortWav());
    const std::string b = write("b.wav", shortWav(50));
    Z6ContentItem* held = manager.load(a.c_str(), true, false);
    Z6ContentItem* dropped = manager.load(b.c_str(), true, false);
    Z6ContentItem::release(dropped);
    // Sixty sweeps are far beyond the five that unload an unused item, so the first item is kept
    // by its count of 1 and not by a longer wait.
    sweeps(60);
    EXPECT_EQ(manager.listedCount(), 1);
    EXPECT_EQ(manager.firstItem(), held);
    EXPECT_EQ(held->referenceCount, 1);
    Z6ContentItem::release(held);
}

TEST_F(ContentManagerTest, PreviewOfALongSampleIsNotShared)
{
    const std::string path = write("long.wav", shortWav(25 * 1000, 1000)); // 25 seconds
    Z6ContentItem* preview = manager.load(path.c_str(), true, true);
    ASSERT_NE(preview, nullptr);
    auto* s = static_cast<Sample*>(preview);
    // At 1000 Hz the preview keeps 20 seconds, 20 * 1000 = 20000 frames, and counts the other
    // 25000 - 20000 = 5000 as skipped.
    EXPECT_EQ(s->frames, 20000);
    EXPECT_EQ(s->skippedFrames, 5000);
    // A shortened item must stay off the list although sharing was asked for; otherwise the full
    // load below could be given the 20 seconds instead of the whole sample.
    EXPECT_EQ(manager.listedCount(), 0);

    Z6ContentItem* full = manager.load(path.c_str(), true, false);
    ASSERT_NE(full, preview);
    EXPECT_EQ(static_cast<Sample*>(full)->frames, 25000);
    Z6ContentItem::release(preview);
    Z6ContentItem::release(full);
}

// A short file fits into a preview whole, so the item is complete and can be shared. Its Loaded
// notice is held back in noticePending until the first load that is not a preview, which sends it
// and clears the flag.
TEST_F(ContentManagerTest, PreviewOfAShortSampleOwesItsNotice)
{
    const std::string path = write("a.wav", shortWav());
    Z6ContentItem* preview = manager.load(path.c_str(), true, true);
    EXPECT_EQ(manager.listedCount(), 1);
    EXPECT_EQ(preview->noticePending, 1);
    EXPECT_EQ(listener.count(ContentListener::Loaded), 0);
    Z6ContentItem* second = manager.load(path.c_str(), true, true);
    EXPECT_EQ(listener.count(ContentListener::Loaded), 0);
    Z6ContentItem* full = manager.load(path.c_str(), true, false);
    EXPECT_EQ(full, preview);
    EXPECT_EQ(listener.count(ContentListener::Loaded), 1);
    EXPECT_EQ(full->noticePending, 0);
    for (Z6ContentItem* i : {preview, second, full})
        Z6ContentItem::release(i);
}

TEST_F(ContentManagerTest, OtherFilesComeBackAsTheirBytes)
{
    Bytes midi;
    text(midi, "MThd");
    be32(midi, 6);
    be16(midi, 0);
    be16(midi, 1);
    be16(midi, 480);
    const std::string path = write("song.mid", midi);
    Z6ContentItem* item = manager.load(path.c_str(), true, false);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->kind, Z6ContentItem::Raw);
    ASSERT_EQ(item->size, midi.size());
    EXPECT_EQ(Bytes(item->data, item->data + item->size), midi);
    Z6ContentItem::release(item);

    // A text map is first offered to the audio reader, which does not know it, and is then
    // read as a map: one whose sample is missing has no zones and is refused.
    const std::string map = write("kit.sfz", [] {
        Bytes b;
        text(b, "<region> sample=a.wav\n");
        return b;
    }());
    EXPECT_EQ(manager.load(map.c_str(), false, false), nullptr);
    // The same text under another extension: the name, not the content, decides whether it is read
    // as a map, so here it comes back as 22 raw bytes.
    const std::string other = write("kit.txt", [] {
        Bytes b;
        text(b, "<region> sample=a.wav\n");
        return b;
    }());
    Z6ContentItem* raw = manager.load(other.c_str(), false, false);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->size, 22u);
    Z6ContentItem::release(raw);

    // An empty file has no valid length for any reader.
    const std::string empty = write("empty.txt", {});
    EXPECT_EQ(manager.load(empty.c_str(), false, false), nullptr);
    EXPECT_EQ(listener.notices.back().kind, ContentListener::ReadFailed);

    std::string bytes;
    EXPECT_TRUE(manager.loadFile(path.c_str(), bytes));
    EXPECT_EQ(bytes.size(), midi.size());
}

TEST_F(ContentManagerTest, FailuresLeaveTheManagerUnchanged)
{
    EXPECT_EQ(manager.load(nullptr, true, false), nullptr);
    EXPECT_EQ(manager.load("", true, false), nullptr);
    EXPECT_TRUE(listener.notices.empty());

    const std::string missing = folder + "/missing.wav";
    EXPECT_EQ(manager.load(missing.c_str(), true, true), nullptr);
    EXPECT_TRUE(listener.notices.empty()); // previews do not report what is missing
    EXPECT_EQ(manager.load(missing.c_str(), true, false), nullptr);
    ASSERT_EQ(listener.notices.size(), 1u);
    EXPECT_EQ(listener.notices[0].kind, ContentListener::OpenFailed);
    EXPECT_EQ(listener.notices[0].path, missing);

    // An audio file the reader refuses is not loaded as raw bytes either.
    Bytes c = fmtChunk(2, 1, 8000, 4);
    // Tag 2 with 4 bits a sample is ADPCM, a coding the reader does not take. Falling back to raw
    // bytes would hand the caller an item of the wrong kind.
    append(c, chunk("data", Bytes(8, 0)));
    const std::string refused = write("adpcm.wav", riff("RIFF", c));
    EXPECT_EQ(manager.load(refused.c_str(), true, false), nullptr);
    EXPECT_EQ(listener.notices.back().kind, ContentListener::ReadFailed);

    // A truncated audio file is refused too.
    Bytes whole = shortWav();
    // The chunk header still promises 200 bytes of samples, but only 197 are left in the file.
    whole.resize(whole.size() - 3);
    const std::string cut = write("cut.wav", whole);
    EXPECT_EQ(manager.load(cut.c_str(), true, false), nullptr);
    EXPECT_EQ(listener.notices.back().kind, ContentListener::ReadFailed);

    // A folder is not a file.
    EXPECT_EQ(manager.load(folder.c_str(), true, false), nullptr);

    EXPECT_EQ(manager.listedCount(), 0);
    EXPECT_EQ(manager.totalBytes(), 0);
}

TEST_F(ContentManagerTest, AudioThreadReleasesWaitForTheSweep)
{
    const std::string path = write("a.wav", shortWav());
    Z6ContentItem* a = manager.load(path.c_str(), true, false);
    Z6ContentItem* shared = manager.load(path.c_str(), true, false);
    const std::string other = write("b.wav", shortWav());
    Z6ContentItem* own = manager.load(other.c_str(), false, false);
    ASSERT_EQ(own->owner, nullptr);
    // The audio thread only queues the two items. Counts change when sweep runs on this thread, so
    // a still shows 2 after the join and 1 after one sweep. The unowned item has handed over its
    // only reference and must not be used after that sweep.
    std::thread audio([&] {
        EXPECT_TRUE(manager.releaseFromAudioThread(a));
        EXPECT_TRUE(manager.releaseFromAudioThread(own));
    });
    audio.join();
    EXPECT_EQ(a->referenceCount, 2);
    manager.sweep();
    EXPECT_EQ(a->referenceCount, 1);
    Z6ContentItem::release(shared);
    sweeps(5);
    EXPECT_EQ(manager.listedCount(), 0);
}

TEST_F(ContentManagerTest, FullReleaseRingRefusesInsteadOfBlocking)
{
    const std::string path = write("a.wav", shortWav());
    Z6ContentItem* a = manager.load(path.c_str(), true, false);
    // With the load above this makes kAudioReleaseSlots + 1 references, so that filling the ring
    // once takes away all but one.
    for (int i = 1; i < content::kAudioReleaseSlots + 1; ++i)
        manager.load(path.c_str(), true, false);
    for (int i = 0; i < content::kAudioReleaseSlots; ++i)
        ASSERT_TRUE(manager.releaseFromAudioThread(a));
    // A refused release changes nothing: the caller still holds its reference and has to try again
    // after a sweep.
    EXPECT_FALSE(manager.releaseFromAudioThread(a));
    manager.sweep();
    EXPECT_EQ(a->referenceCount, 1);
    EXPECT_TRUE(manager.releaseFromAudioThread(a));
}

TEST_F(ContentManagerTest, RenamingReachesListenersOnly)
{
    const std::string path = write("a.wav", shortWav());
    Z6ContentItem* a = manager.load(path.c_str(), true, false);
    listener.notices.clear();
    // The item only gets another name; its data stays as loaded. Listeners see the change as an
    // unload followed by a load.
    EXPECT_TRUE(manager.replacePath(path.c_str(), "/elsewhere/b.wav"));
    EXPECT_STREQ(a->name, "/elsewhere/b.wav");
    ASSERT_EQ(listener.notices.size(), 2u);
    EXPECT_EQ(listener.notices[0].kind, ContentListener::Unloaded);
    EXPECT_EQ(listener.notices[1].kind, ContentListener::Loaded);
    EXPECT_FALSE(manager.replacePath(path.c_str(), "/x.wav"));
    manager.setListener(nullptr);
    // The path matches an item this time, so the false comes from the absent listener.
    EXPECT_FALSE(manager.replacePath("/elsewhere/b.wav", "/y.wav"));
    Z6ContentItem::release(a);
}

TEST_F(ContentManagerTest, DestructionUnloadsEverythingAndSaysGoodbye)
{
    const std::string path = write("a.wav", shortWav());
    RecordingListener own;
    {
        content local;
        local.setListener(&own);
        Z6ContentItem* a = local.load(path.c_str(), true, false);
        Z6ContentItem* b = local.load(path.c_str(), true, false);
        Z6ContentItem::release(b);
        // This release is still queued when local is destroyed, as no sweep runs in between; the
        // item must be unloaded all the same.
        ASSERT_TRUE(local.releaseFromAudioThread(a));
    }
    // At least Loaded, Unloaded and ManagerGone must have come. The check is fatal because size()
    // is unsigned and size() - 2 would wrap round on a shorter list.
    ASSERT_GE(own.notices.size(), 3u);
    EXPECT_EQ(own.notices[own.notices.size() - 2].kind, ContentListener::Unloaded);
    EXPECT_EQ(own.notices.back().kind, ContentListener::ManagerGone);
}

// ---------------------------------------------------------------------------------------
// Host regions

namespace {

// Opens files like the default handler and names a session folder.
class SessionHandler : public DefaultZ6PathHandler {
public:
    explicit SessionHandler(std::string folder_) : folder(std::move(folder_)) {}
    // The pointer leads into the folder member, so it holds only while the handler lives and the
    // string is unchanged. Other keys get null, which stands for no such folder.
    const char* getFolder(const char* key) override
    {
        return std::string(key) == "%Session" ? folder.c_str() : nullptr;
    }
    std::string folder;
};

// The index counts values, not frames: in a stereo sample the left value of frame n is at 2 * n
// and the right one at 2 * n + 1. The data is addressed in bytes and need not be aligned for
// floats, hence memcpy.
float floatAt(const Sample& s, size_t i)
{
    float v;
    std::memcpy(&v, s.data + 4 * i, 4);
    return v;
}

} // namespace

class RegionTest : public ContentManagerTest {
protected:
    // Constant samples make each mix easy to predict: 16384 becomes 16384 / 32768 = 0.5 as a
    // float.
    std::string piece(const std::string& name, int16_t value, int frames = 100)
    {
        Bytes c = fmtChunk(1, 1, 44100, 16);
        append(c, chunk("data", pcm16(std::vector<int16_t>(size_t(frames), value))));
        return write(name, riff("RIFF", c));
    }
    // Builds the text that load takes in place of a path: byte 1, the rate and the region's name,
    // then one line for each piece. Such a line gives the position on the timeline, the first and
    // the end frame within the piece, a label, a tab and the file's path.
    std::string description(const std::string& name, const std::vector<std::string>& lines)
    {
        // The literal is split because a hex escape takes in all the hex digits that follow;
        // joined, \x01 and 44100 would be read as one oversized character.
        std::string d = "\x01"
                        "44100 "
                        + name + "\n";
        for (const std::string& l : lines)
            d += l + "\n";
        return d;
    }
    // Reads the file with the reader itself. The manager may list the region under this very path,
    // so loading through it could return the mixed item from memory and prove nothing about the
    // file.
    std::unique_ptr<Sample> readWritten(const std::string& path)
    {
        std::unique_ptr<Sample> s(new Sample(path.c_str(), nullptr, 0, nullptr));
        std::unique_ptr<Z6File> f(Z6File_stdio::open(path.c_str(), false));
        if (!f)
            return nullptr;
        SampleFile reader;
        return reader.read(s.get(), f.get(), f->size(), true, 0) ? std::move(s) : nullptr;
    }
};

TEST_F(RegionTest, StereoPiecesAreMixedAndWrittenToTheSession)
{
    // The test keeps no pointer to the handler and never deletes it: ownership goes to the
    // manager.
    manager.setPathHandler(new SessionHandler(folder));
    const std::string l = piece("take.L.wav", 16384);
    const std::string r = piece("take.R.wav", -8192);
    const std::string later = piece("late.wav", 4096);
    // The earliest position, 1000, becomes frame 0. The third piece starts at 1060 - 1000 = 60 and
    // supplies its frames 10 to 59, 50 in all, so the region ends at 110. L and R in the file
    // names pick the side. At frame 60 the left holds 0.5 + 4096 / 32768 = 0.625; at 105, past the
    // end of the first piece, 0.125 alone.
    const std::string d = description("Verse", {"1000 0 100 a\t" + l, "1000 0 100 b\t" + r, "1060 10 60 c\t" + later});
    Z6ContentItem* item = manager.load(d.c_str(), true, false);
    ASSERT_NE(item, nullptr);
    files.push_back(folder + "/Verse.wav");
    auto* region = static_cast<Sample*>(item);
    EXPECT_EQ(region->channels, 2);
    EXPECT_EQ(region->frames, 110);
    EXPECT_EQ(region->dataCode, 32);
    EXPECT_FLOAT_EQ(floatAt(*region, 0), 0.5f);
    EXPECT_FLOAT_EQ(floatAt(*region, 1), -0.25f);
    // The unnamed piece lands on the left from its position on.
    EXPECT_FLOAT_EQ(floatAt(*region, 2 * 59), 0.5f);
    EXPECT_FLOAT_EQ(floatAt(*region, 2 * 60), 0.625f);
    EXPECT_FLOAT_EQ(floatAt(*region, 2 * 105), 0.125f);
    EXPECT_STREQ(item->name, (folder + "/Verse.wav").c_str());
    EXPECT_EQ(manager.listedCount(), 1);

    // Written as 32-bit float (wide formats allowed): the file holds the same samples.
    auto written = readWritten(folder + "/Verse.wav");
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->frames, 110);
    EXPECT_EQ(written->channels, 2);
    EXPECT_FLOAT_EQ(floatAt(*written, 2 * 60), 0.625f);

    // The next region of that name gets a number; 24 bits when wide formats are off.
    manager.setWideFormats(false);
    Z6ContentItem* second = manager.load(d.c_str(), false, false);
    ASSERT_NE(second, nullptr);
    files.push_back(folder + "/Verse.1.wav");
    EXPECT_STREQ(second->name, (folder + "/Verse.1.wav").c_str());
    std::unique_ptr<Sample> again;
    {
        std::unique_ptr<Sample> s(new Sample("x", nullptr, 0, nullptr));
        std::unique_ptr<Z6File> f(Z6File_stdio::open((folder + "/Verse.1.wav").c_str(), false));
        ASSERT_NE(f, nullptr);
        SampleFile reader;
        ASSERT_TRUE(reader.read(s.get(), f.get(), f->size(), false, 0)) << reader.message();
        EXPECT_EQ(s->dataCode, 24);
    }
    Z6ContentItem::release(second);
    Z6ContentItem::release(item);
}

TEST_F(RegionTest, RegionNamesStayInsideTheSessionFolder)
{
    manager.setPathHandler(new SessionHandler(folder));
    const std::string p = piece("m.wav", 100);
    const std::string d = description("../../escape", {"0 0 100 a\t" + p});
    Z6ContentItem* item = manager.load(d.c_str(), false, false);
    ASSERT_NE(item, nullptr);
    // Slashes become underscores, so the name stays a single path component and its dots no longer
    // lead out of the folder.
    const std::string expected = folder + "/.._.._escape.wav";
    files.push_back(expected);
    EXPECT_STREQ(item->name, expected.c_str());
    EXPECT_EQ(static_cast<Sample*>(item)->channels, 1);
    Z6ContentItem::release(item);
}

TEST_F(RegionTest, NothingIsWrittenWithoutFramesOrSession)
{
    const std::string p = piece("m.wav", 100);
    // No session folder: the default handler knows none.
    EXPECT_EQ(manager.load(description("A", {"0 0 100 a\t" + p}).c_str(), true, false), nullptr);
    manager.setPathHandler(new SessionHandler(folder));
    // A rate below 40 kHz, a piece ending before it starts, a line without a path.
    EXPECT_EQ(manager.load(("\x01"
                            "22050 A\n0 0 100 a\t"
                            + p + "\n")
                               .c_str(),
                           true, false),
              nullptr);
    EXPECT_EQ(manager.load(description("A", {"0 100 50 a\t" + p}).c_str(), true, false), nullptr);
    EXPECT_EQ(manager.load(description("A", {"0 0 100 no tab here"}).c_str(), true, false), nullptr);
    // The refused regions must not leave a file behind either.
    std::unique_ptr<Z6File> f(Z6File_stdio::open((folder + "/A.wav").c_str(), false));
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(manager.listedCount(), 0);

    // A piece shorter than its end adds what it has.
    Z6ContentItem* item = manager.load(description("B", {"0 0 300 a\t" + p}).c_str(), false, false);
    ASSERT_NE(item, nullptr);
    files.push_back(folder + "/B.wav");
    auto* region = static_cast<Sample*>(item);
    // The length follows from the stated end, 300, although the piece has only 100 frames. The
    // last of them, at 99, holds 100 / 32768, and silence begins at 100.
    EXPECT_EQ(region->frames, 300);
    EXPECT_NEAR(floatAt(*region, 99), 100 / 32768.0f, 1e-7);
    EXPECT_EQ(floatAt(*region, 100), 0.0f);
    Z6ContentItem::release(item);
}
