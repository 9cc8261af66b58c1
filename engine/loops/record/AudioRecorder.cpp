/*
 * Records the incoming stereo signal into a ring of interleaved floats, passes it through to the
 * outputs and, in Play mode, replays the last bars in its place. process() does the audio work: it
 * applies waiting parameters, extends a take to the next bar line when recording is switched off,
 * and feeds peaks to three overview levels for one, two and four bars. Data requests read the
 * picture and replay position through relaxed atomics. Saving copies whole bars out of the ring
 * into a new WAV file, which can only be made below the record folder. prepare() must have built
 * the ring before process() or save() does anything.
 */
#include "engine/loops/record/AudioRecorder.h"

#include "engine/core/base/EngineLog.h"
#include "engine/core/base/ModuleTempo.h"
#include "engine/core/content/audio/WavWriter.h"
#include "engine/core/content/files/Z6File_stdio.h"
#include "engine/core/modules/ProcessFlags.h"
#include "engine/core/modules/Z6EffectTypes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Vesk::Z6 {

namespace {

// The order of the entries is the list step the laws work with: step s of this list means 1 << s
// bars, and the steps of the mode list are 0 Record, 1 Pause, 2 Play.
const vqParameterTypeString s_bars("1 Bar|2 Bars|4 Bars");
const vqParameterTypeString s_mode("Record|Pause|Play");
const vqParameterTypeString s_scroll("Per Bar|Continuous");

constexpr int32_t kKind = vqParameterInfo::NotAutomatable | vqParameterInfo::Setting;

// Saves under one name: the first, then "-2" up to this many.
constexpr int kMaxNumberedNames = 9999;

int32_t listStep(float value, int32_t n)
{
    return std::min(n - 1, std::max(0, static_cast<int32_t>(static_cast<float>(n - 1) * value + 0.5f)));
}

// A bar length the arithmetic can use: absurd host values give 4/4.
double safeBarLength(veskPlugin::vqStreamInfo* info)
{
    const double b = info ? info->getBarLength() : 4.0;
    // Written as a negated comparison so that NaN fails it too. Callers divide by the bar length
    // and use it in fmod, so zero must not get through.
    if (!(b > 0.0) || !std::isfinite(b))
        return 4.0;
    return std::clamp(b, 0.0625, 64.0);
}

// The song position within its bar, in quarter notes, always within 0 .. bar length.
double positionInBarOf(veskPlugin::vqStreamInfo* info, double barLength)
{
    double p = std::fmod(positionInBar(info), barLength);
    // fmod keeps the sign of its first operand, so a position before the song start comes out
    // negative: -1 in a bar of 4 becomes 3.
    if (p < 0.0)
        p += barLength;
    return std::isfinite(p) ? p : 0.0;
}

// Brings any index, negative ones too, into 0 .. length - 1; length must be above zero. For
// example -2 in a ring of 10 gives 8. The index is 64 bits wide so that callers can subtract
// several bars first without overflow.
int32_t wrapIndex(int64_t index, int32_t length)
{
    int64_t w = index % length;
    if (w < 0)
        w += length;
    return static_cast<int32_t>(w);
}

// Peaks shaped toward the edges so quiet material still shows; kept within 16 bits for any
// input (NaN shows as an empty column).
int16_t shapedMaximum(float m)
{
    if (!(m > 0.0f))
        return 0;
    if (m >= 1.0f)
        return 32767;
    // Each round turns t into 1 - (1 - t)^2, so three rounds give 1 - (1 - t)^8. A peak of 0.1 is
    // drawn at about 0.57 of the full height, while 0 and 1 stay where they are.
    float t = m;
    for (int k = 0; k < 3; ++k)
        t = t * (2.0f - t);
    return static_cast<int16_t>(std::min(1.0f, t) * 32767.0f);
}

// The mirror image of shapedMaximum. Its floor is -32767, not -32768, so equal peaks on both sides
// are drawn equally high.
int16_t shapedMinimum(float m)
{
    if (!(m < 0.0f))
        return 0;
    if (m <= -1.0f)
        return -32767;
    float t = m;
    for (int k = 0; k < 3; ++k)
        t = t * (t + 2.0f);
    return static_cast<int16_t>(std::max(-1.0f, t) * 32767.0f);
}

// Minimum in the low half, maximum in the high half. Both travel in one 32-bit atomic, so a reader
// never sees the minimum of one column with the maximum of another. The casts through uint16_t
// keep a negative minimum from spreading its sign bits into the upper half.
uint32_t packPair(int16_t minimum, int16_t maximum)
{
    return static_cast<uint32_t>(static_cast<uint16_t>(minimum))
           | (static_cast<uint32_t>(static_cast<uint16_t>(maximum)) << 16);
}

int16_t pairMinimum(uint32_t p) { return static_cast<int16_t>(static_cast<uint16_t>(p & 0xFFFFu)); }
int16_t pairMaximum(uint32_t p) { return static_cast<int16_t>(static_cast<uint16_t>(p >> 16)); }

// The column covering two neighbours: the lower minimum and the higher maximum. emitColumn()
// builds the coarser levels with it, so a short peak survives into the four-bar picture.
uint32_t joinPairs(uint32_t a, uint32_t b)
{
    return packPair(std::min(pairMinimum(a), pairMinimum(b)), std::max(pairMaximum(a), pairMaximum(b)));
}

// Resolves links and ".." to the real absolute path; empty if the path does not exist or is not a
// folder.
std::string realFolder(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string out(resolved);
    // realpath allocates the result itself when given a null buffer, so it has to be released
    // here.
    std::free(resolved);
    struct stat st {};
    if (::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return out;
}

// An environment variable that names an absolute path (the base directory rules ignore
// relative ones), without trailing slashes; empty otherwise.
std::string absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return {};
    std::string out(value);
    // Without trailing slashes a caller can append "/" and compare prefixes. The size test keeps
    // the root folder "/" from becoming an empty string.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// The user's data folder: $XDG_DATA_HOME, else $HOME/.local/share. A home that is unset, the
// root folder or missing gives none, and so does a data folder below a missing home: making
// the recordings folder must never make a home.
std::string userDataFolder()
{
    const std::string home = absoluteVariable("HOME");
    struct stat st {};
    const bool homeUsable = !home.empty() && home != "/" && ::stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const std::string data = absoluteVariable("XDG_DATA_HOME");
    if (!data.empty()) {
        // The prefix includes the slash, so with a missing home /home/a the data folder
        // /home/a/data is refused, while /home/ab/data is not taken for a part of it.
        if (!home.empty() && !homeUsable && data.compare(0, home.size() + 1, home + "/") == 0)
            return {};
        return data == "/" ? std::string() : data;
    }
    return homeUsable ? home + "/.local/share" : std::string();
}

// Makes every missing folder of an absolute path, private to the user as the base directory
// rules ask. False when one cannot be made or is not a folder.
bool makeFolders(const std::string& path)
{
    struct stat st {};
    // Cuts the path at each slash and at its end: "/a/b" is handled as "/a", then "/a/b". Starting
    // at 1 skips the leading slash, which would give an empty part.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        // EEXIST is no failure here, since another process may have made the folder after the
        // stat. If a plain file holds the name instead, the next level or the final stat fails.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder handle that closes itself.
class FolderHandle {
public:
    explicit FolderHandle(int fd) : m_fd(fd) {}
    ~FolderHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int fd() const { return m_fd; }
    // Takes ownership of the new descriptor and closes the old one. A failed open may be passed in
    // as it is: -1 leaves the handle empty, and the destructor then closes nothing.
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// "take.wav" -> "take-2.wav"; a name without an extension gets the number at its end.
std::string numberedName(const std::string& name, int n)
{
    const size_t dot = name.find_last_of('.');
    const std::string number = "-" + std::to_string(n);
    // A name whose only dot comes first has no extension to keep: ".wav" becomes ".wav-2".
    if (dot == std::string::npos || dot == 0)
        return name + number;
    return name.substr(0, dot) + number + name.substr(dot);
}

// Creates a new file for writing at the relative path below the folder: every folder on
// the way must exist and be a real folder (a link is never followed), ".." never climbs
// above the folder, and an existing name (a link too) is never opened: the next free
// numbered name is made instead. Null when no file could be made, with why set.
std::FILE* createBelow(const std::string& folder, const std::string& relative, std::string& why)
{
    if (relative.empty() || relative.back() == '/') {
        why = "it names a folder, not a file";
        return nullptr;
    }
    std::vector<std::string> parts;
    // Splits the path and resolves "." and ".." on the text alone, before any folder is opened.
    // "a/../b.wav" becomes just "b.wav", whether or not "a" exists. The loop runs up to and
    // including the size so that the last part is also taken.
    for (size_t at = 0; at <= relative.size();) {
        size_t slash = relative.find('/', at);
        if (slash == std::string::npos)
            slash = relative.size();
        const std::string part = relative.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty()) {
                why = "its \"..\" climbs out of the record folder " + folder;
                return nullptr;
            }
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty()) {
        why = "it names no file";
        return nullptr;
    }
    // From here on each step opens relative to the folder handle before it. Renaming a folder or
    // swapping it for a link meanwhile cannot lead the walk elsewhere, as it could if the whole
    // path were looked up again.
    FolderHandle here(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (here.fd() < 0) {
        why = "the record folder " + folder + " cannot be opened";
        return nullptr;
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // The argument is evaluated first, so openat still uses the parent descriptor before
        // reset() closes it.
        here.reset(::openat(here.fd(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (here.fd() < 0) {
            why = "its folder \"" + parts[i] + "\" is missing in the record folder " + folder + " or is a link";
            return nullptr;
        }
    }
    const std::string& name = parts.back();
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const std::string candidate = n == 1 ? name : numberedName(name, n);
        if (candidate.size() > NAME_MAX) {
            why = "its file name is too long";
            return nullptr;
        }
        // O_EXCL makes the test for an existing name and the creation one step: two saves at once
        // cannot end up in the same file. A taken name reports EEXIST and the loop tries the next
        // number; any other error would hit the next name as well and ends the search.
        const int fd = ::openat(here.fd(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0666);
        if (fd >= 0) {
            std::FILE* stream = ::fdopen(fd, "wb");
            // After fdopen succeeds the stream owns the descriptor; if it fails the descriptor is
            // still ours to close.
            if (!stream)
                ::close(fd);
            return stream;
        }
        if (errno != EEXIST) {
            why = std::string("the file cannot be made: ") + std::strerror(errno);
            return nullptr;
        }
    }
    why = "every numbered name of it is taken";
    return nullptr;
}

} // namespace

// The row with the null text ends the list.
const ModuleDataId AudioRecorder::kDataIds[] = {
    {AudioRecorder::SaveWav, 1, true, "WAV file path: where the recording is written"},
    {0, 0, false, nullptr},
};

const AudioRecorder::Parameters& AudioRecorder::parameters()
{
    static constexpr Parameters kList{
        Param(Bars, "Bars", "Bars", &s_bars, 0.5f)
            .kind(kKind)
            .law([](AudioRecorder& m, float x) {
                // The counter tells the view to fetch the picture again, since another bar count
                // is drawn from another overview level.
                m.m_bars.store(1 << listStep(x, 3), std::memory_order_relaxed);
                m.m_changes.fetch_add(1, std::memory_order_relaxed);
            })
            .applied([](AudioRecorder&, float x) { return static_cast<float>(listStep(x, 3)); }),
        Param(Mode, "Mode", "Mode", &s_mode, 0.0f)
            .kind(kKind)
            .law([](AudioRecorder& m, float x) {
                const int32_t mode = listStep(x, 3);
                // Only a change from Pause or Play to Record starts a new take. Setting Record
                // again while recording must not wipe the sound. process() does the clearing when
                // it next runs.
                if (mode == 0 && m.m_notRecording.load(std::memory_order_relaxed))
                    m.m_newTake = true;
                m.m_notRecording.store(mode != 0, std::memory_order_relaxed);
                m.m_playing.store(mode == 2, std::memory_order_relaxed);
            })
            .applied([](AudioRecorder&, float x) { return static_cast<float>(listStep(x, 3)); }),
        Param(CompensateVolume, "CompensateVolume", "internal use only!", &EffectTypes::level12, 0.5f)
            .kind(kKind)
            .law([](AudioRecorder& m, float x) {
                // Recording multiplies by the inverse gain and replay by the gain, so the two
                // cancel while the parameter rests; at 0.5 both are 1. At 0.05 and below the
                // inverse stays at 100, the value 1 / (4 * 0.05 * 0.05) reaches there, which
                // avoids a division by zero at 0.
                m.m_gain = 4.0f * x * x;
                m.m_inverseGain = x > 0.05f ? 1.0f / m.m_gain : 100.0f;
            })
            .applied([](AudioRecorder&, float x) { return gainInDecibels(4.0f * x * x); }),
        Param(OverviewScrollMode, "OverviewScrollMode", "Scroll Mode", &s_scroll, 0.0f)
            .kind(kKind)
            .law([](AudioRecorder& m, float x) { m.m_scroll.store(x >= 0.5f, std::memory_order_relaxed); })
            .applied([](AudioRecorder&, float x) { return x >= 0.5f ? 1.0f : 0.0f; }),
    };
    return kList;
}

AudioRecorder::AudioRecorder(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
    for (auto& level : m_levels)
        for (auto& p : level.pairs)
            p.store(0, std::memory_order_relaxed);
}

void AudioRecorder::zeroRing()
{
    for (int32_t i = 0; i < m_ringLength; ++i)
        m_ring[i].store(0.0f, std::memory_order_relaxed);
}

// Empties all three levels and puts their write positions back to 0 together. emitColumn() pairs
// columns by odd and even positions, so resetting one level alone would join the wrong neighbours.
void AudioRecorder::clearOverview()
{
    for (int l = 0; l < 3; ++l) {
        for (auto& p : m_levels[l].pairs)
            p.store(0, std::memory_order_relaxed);
        m_levels[l].write = 0;
        m_overviewWrite[l].store(0, std::memory_order_relaxed);
    }
    m_maximum = m_minimum = m_phase = 0.0f;
    m_barPosition.store(0.0, std::memory_order_relaxed);
}

bool AudioRecorder::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    // Room for 16 seconds: 32 floats per sample of the rate, two for each stereo frame. The length
    // is even and the indices move in steps of two, so a frame never straddles the end of the ring
    // and write + 1 is always valid.
    const int32_t length = static_cast<int32_t>(sampleRate) * 32;
    if (length != m_ringLength || !m_ring) {
        m_ring.reset(new std::atomic<float>[static_cast<size_t>(std::max(length, 2))]);
        m_ringLength = std::max(length, 2);
    }
    zeroRing();
    m_write.store(0, std::memory_order_relaxed);
    m_read.store(0, std::memory_order_relaxed);
    m_barStartIndex.store(0, std::memory_order_relaxed);
    clearOverview();
    clearPending();
    // Runs each law once so that the atomics and gains match the parameter values before the first
    // block.
    for (int32_t i = 0; i < kParameterCount; ++i) {
        notifyObserver(1, i, getParameter(i));
        apply(i);
    }
    // The laws just run may have asked for a new take, but the ring and picture are already empty.
    // The "last" states copy the present ones so that the first block sees no switch; otherwise
    // starting in Pause would record up to the next bar line.
    m_newTake = false;
    m_notRecordingLast.store(m_notRecording.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_playingLast = m_playing.load(std::memory_order_relaxed);
    return true;
}

// A level holds 2k columns, k being the view's width, and a copy of them 2k further on, so a run
// of k columns from any start below 2k can be read without wrapping. With k = 100, column 30 is
// stored at 30 and 230, and 130 and 330 are emptied; column 130 goes to 130 and 330, and 30 and
// 230 are emptied. The blank columns ahead are what getData() shows for the part of the bar not
// yet recorded.
void AudioRecorder::writeColumn(Level& level, int32_t j, uint32_t pair)
{
    const int32_t k = m_columns;
    level.pairs[j].store(pair, std::memory_order_relaxed);
    level.pairs[j + 2 * k].store(pair, std::memory_order_relaxed);
    // The column one view ahead starts empty in both copies.
    level.pairs[(j + 3 * k) % (4 * k)].store(0, std::memory_order_relaxed);
    level.pairs[j + k].store(0, std::memory_order_relaxed);
}

// Finishes one column of the one-bar level and passes it upward: every second column completes one
// in the two-bar level, and every second of those one in the four-bar level. Column 3, for
// example, completes two-bar column 1 from columns 2 and 3, which completes four-bar column 0.
// Each level has an even number of positions, so the pairing holds across the wrap and j - 1 is
// never negative.
void AudioRecorder::emitColumn(int32_t frame, double quartersPerSample, double position, double barLength)
{
    const int32_t k = m_columns;
    const int32_t bars = m_bars.load(std::memory_order_relaxed);
    const int32_t before = m_changes.load(std::memory_order_relaxed);
    Level& one = m_levels[0];
    Level& two = m_levels[1];
    Level& four = m_levels[2];
    const int32_t j = one.write;
    writeColumn(one, j, packPair(shapedMinimum(m_minimum), shapedMaximum(m_maximum)));
    m_maximum = m_minimum = 0.0f;
    if (j & 1) {
        const int32_t s = two.write;
        writeColumn(
            two, s,
            joinPairs(one.pairs[j - 1].load(std::memory_order_relaxed), one.pairs[j].load(std::memory_order_relaxed)));
        if (s & 1) {
            writeColumn(four, four.write,
                        joinPairs(two.pairs[s - 1].load(std::memory_order_relaxed),
                                  two.pairs[s].load(std::memory_order_relaxed)));
            m_changes.fetch_add(1, std::memory_order_relaxed);
            four.write = (four.write + 1) % (2 * k);
            m_overviewWrite[2].store(four.write, std::memory_order_relaxed);
        }
        two.write = (two.write + 1) % (2 * k);
        m_overviewWrite[1].store(two.write, std::memory_order_relaxed);
        if (bars == 2)
            m_changes.fetch_add(1, std::memory_order_relaxed);
    }
    one.write = (one.write + 1) % (2 * k);
    m_overviewWrite[0].store(one.write, std::memory_order_relaxed);
    if (bars == 1)
        m_changes.fetch_add(1, std::memory_order_relaxed);
    // The bar position is stored only when the picture in use has gained a column. The view's
    // shift is computed from it and would otherwise slide between columns.
    if (m_changes.load(std::memory_order_relaxed) != before) {
        double p = std::fmod(frame * quartersPerSample + position, barLength);
        if (p < 0.0)
            p += barLength;
        m_barPosition.store(std::isfinite(p) ? p : 0.0, std::memory_order_relaxed);
    }
}

void AudioRecorder::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Comes before everything else so that a mode or bar change counts for this whole block, and
    // so that parameters are taken even when the block is refused below.
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0]
        || !outputs[1] || !m_ring)
        return;
    if (!(*flags & ProcessFlag::InputSilent))
        *flags &= ~ProcessFlag::OutputSilent;

    const int32_t requested = m_requestedColumns.load(std::memory_order_relaxed);
    // The column count decides where the mirrored copies lie, so old columns make no sense under a
    // new count and the picture starts over. setData() only leaves the request; the change is made
    // here, between blocks.
    if (requested != m_columns && requested >= 1 && requested <= kMaxColumns) {
        m_columns = requested;
        clearOverview();
        m_publishedColumns.store(requested, std::memory_order_relaxed);
    }
    if (m_newTake) {
        // A new take: the previous one's picture and sound are gone.
        m_newTake = false;
        clearOverview();
        zeroRing();
    }

    veskPlugin::vqStreamInfo* info = getStreamInfo();
    const double barLength = safeBarLength(info);
    const double spq = samplesPerQuarterNote(info, sampleRate);
    const double qps = quarterNotesPerSample(info, sampleRate);
    const double samplesPerBar = spq * barLength;
    m_samplesPerBar.store(samplesPerBar, std::memory_order_relaxed);
    m_barLength.store(barLength, std::memory_order_relaxed);
    m_tempo.store(moduleTempo(info), std::memory_order_relaxed);
    m_columnStep = static_cast<float>(m_columns / samplesPerBar);
    const double inBar = positionInBarOf(info, barLength);
    const double songPosition = positionInBar(info);

    const int32_t ring = m_ringLength;
    int32_t write = m_write.load(std::memory_order_relaxed);
    const bool notRecording = m_notRecording.load(std::memory_order_relaxed);
    const bool wasNotRecording = m_notRecordingLast.load(std::memory_order_relaxed);
    // While a take runs, notes where the current bar began in the ring: one quarter note into the
    // bar at 22050 samples per quarter, that is 44100 floats behind the write position. save()
    // ends there when the take is still going, so the file holds whole bars.
    if (!wasNotRecording) {
        // The song position reaches the bar line as a sum of per-sample steps: a hair below a
        // whole sample still counts as that sample.
        const int64_t back = 2 * static_cast<int64_t>(inBar * spq + 1e-6);
        m_barStartIndex.store(wrapIndex(write - back, ring), std::memory_order_relaxed);
    }

    // n is how many frames of this block are recorded; the rest may be replayed. It is the whole
    // block while recording, none once settled, and in between the frames left to the bar line.
    int32_t n = 0;
    bool settled = notRecording;
    if (notRecording == wasNotRecording) {
        n = notRecording ? 0 : frames;
    } else if (!notRecording) {
        n = frames;
    } else {
        // Switched away from recording: the take runs on to the bar line.
        const double r = std::floor((barLength - inBar) * spq + 1e-6);
        if (r > frames) {
            n = frames;
            settled = false;
        } else if (r >= 1.0) {
            n = static_cast<int32_t>(r);
        } else {
            write = wrapIndex(static_cast<int64_t>(write) + 2 * static_cast<int64_t>(std::min(0.0, std::floor(r))),
                              ring);
        }
    }

    const bool playing = m_playing.load(std::memory_order_relaxed);
    const int32_t bars = m_bars.load(std::memory_order_relaxed);
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    int32_t read = m_read.load(std::memory_order_relaxed);
    bool replayed = false;
    for (int32_t i = 0; i < frames; ++i) {
        // Both channels are read before either output is written, so input and output may share
        // buffers.
        const float xl = in[0][i], xr = in[1][i];
        out[0][i] = xl;
        out[1][i] = xr;
        if (i < n) {
            const float l = xl * m_inverseGain, r = xr * m_inverseGain;
            m_ring[write].store(l, std::memory_order_relaxed);
            m_ring[write + 1].store(r, std::memory_order_relaxed);
            write += 2;
            if (write >= ring)
                write = 0;
            // Makes the first replayed frame after the take choose a fresh start point.
            m_playingLast = false;
            const float m = (l + r) * 0.5f;
            m_maximum = std::max(m_maximum, m);
            m_minimum = std::min(m_minimum, m);
            m_phase += m_columnStep;
            if (m_phase >= 1.0f) {
                m_phase -= 1.0f;
                // Emits at most one column per sample, and dropping the excess keeps the phase
                // from growing without limit.
                if (m_phase >= 1.0f) // a bar shorter than the view's columns
                    m_phase = 0.0f;
                emitColumn(i, qps, songPosition, barLength);
            }
            continue;
        }
        // Past the end of the take the unfinished column is dropped, so its peaks cannot leak into
        // the next recording.
        m_maximum = m_minimum = m_phase = 0.0f;
        if (playing) {
            // Replay starts, and starts over on reaching the end of the take, the chosen number of
            // bars before the write position. That length is halved until it fits. At 44100 Hz the
            // ring holds 705600 frames: four bars of 211680 frames are too many, so the last two,
            // 423360 frames, are played. A length that fills the ring exactly puts read on write,
            // and the loop then runs once round before they meet again.
            if (!m_playingLast || read == write) {
                int64_t c = static_cast<int64_t>(std::min(samplesPerBar, static_cast<double>(ring))) * bars;
                while (c > 1 && 2 * c > ring)
                    c /= 2;
                read = wrapIndex(static_cast<int64_t>(write) - 2 * c, ring);
            }
            out[0][i] = m_ring[read].load(std::memory_order_relaxed) * m_gain;
            out[1][i] = m_ring[read + 1].load(std::memory_order_relaxed) * m_gain;
            read += 2;
            if (read >= ring)
                read = 0;
            replayed = true;
        }
        m_playingLast = playing;
    }
    m_write.store(write, std::memory_order_relaxed);
    m_read.store(read, std::memory_order_relaxed);
    // Stored last and with release: save() reads it with acquire, so when it sees a settled take
    // it also sees the final write position and samples.
    m_notRecordingLast.store(settled, std::memory_order_release);
    if (replayed)
        *flags &= ~ProcessFlag::OutputSilent;
}

bool AudioRecorder::setData(int32_t id, const void* data, int32_t length)
{
    switch (id) {
    case SaveWav: {
        if (!data || length < 1)
            return false;
        const char* bytes = static_cast<const char*>(data);
        // The path is used as a C string from here on, so its terminating zero has to lie within
        // the given length.
        if (!std::memchr(bytes, 0, static_cast<size_t>(length)))
            return false;
        return save(bytes);
    }
    case ColumnCount: {
        if (!data || length != 4)
            return true;
        int32_t k = 0;
        std::memcpy(&k, data, 4);
        if (k < 1 || k > kMaxColumns)
            return false;
        m_requestedColumns.store(k, std::memory_order_relaxed);
        return true;
    }
    default: return false;
    }
}

// Answers point into members of this object, so a later request for the same id overwrites the
// earlier answer.
const void* AudioRecorder::getData(int32_t id, int32_t* length)
{
    switch (id) {
    case ChangeCounter:
        m_counterAnswer = m_changes.load(std::memory_order_relaxed);
        if (length)
            *length = 4;
        return &m_counterAnswer;
    case Overview: {
        const int32_t k = m_publishedColumns.load(std::memory_order_relaxed);
        const int32_t bars = m_bars.load(std::memory_order_relaxed);
        const int32_t levelIndex = bars >= 4 ? 2 : (bars == 2 ? 1 : 0);
        const Level& level = m_levels[levelIndex];
        // The modulo keeps the position in range if the column count shrinks between the two
        // loads.
        const int32_t w = m_overviewWrite[levelIndex].load(std::memory_order_relaxed) % (2 * k);
        // w is the next column to be written, so the newest k columns start k before it, modulo
        // 2k: with k = 100 and w = 30 at 130, running on into the copy up to 229.
        int32_t start = w < k ? w + k : w - k;
        if (!m_notRecording.load(std::memory_order_relaxed) && !m_scroll.load(std::memory_order_relaxed)) {
            const double bar = m_barLength.load(std::memory_order_relaxed);
            // Per Bar scrolling moves the window ahead by the unrecorded rest of the bar, so the
            // bar stands still and fills from the left. With one bar, k = 100 and w = 30 at
            // quarter 1 of 4, the shift is 75 and the start becomes 205, wrapped to 5: 25 recorded
            // columns, then 75 blank ones.
            const double shift = (bar - m_barPosition.load(std::memory_order_relaxed)) / bar * k / bars;
            start += static_cast<int32_t>(std::clamp(shift, 0.0, static_cast<double>(k)));
        }
        start %= 2 * k; // the mirrored copy keeps the run contiguous
        for (int32_t c = 0; c < k; ++c) {
            const uint32_t p = level.pairs[start + c].load(std::memory_order_relaxed);
            m_view[c] = {pairMinimum(p), pairMaximum(p)};
        }
        if (length)
            *length = 4 * k;
        return m_view;
    }
    case ReplayPosition: {
        // -1 means that nothing is replayed, which includes the time a take still runs on to its
        // bar line.
        m_replayAnswer = -1.0f;
        if (m_notRecordingLast.load(std::memory_order_relaxed) && m_playing.load(std::memory_order_relaxed)) {
            // d is the number of floats still to play. With a span of 176400 and 44100 left, the
            // answer is 0.75. The lower limit of 1 keeps the wrap from dividing by zero before
            // prepare() has set the ring length.
            const int32_t d = wrapIndex(static_cast<int64_t>(m_write.load(std::memory_order_relaxed))
                                            - m_read.load(std::memory_order_relaxed),
                                        std::max(m_ringLength, 1));
            const double span = m_bars.load(std::memory_order_relaxed) * 2.0
                                * m_samplesPerBar.load(std::memory_order_relaxed);
            if (span > 0.0)
                m_replayAnswer = static_cast<float>(1.0 - d / span);
        }
        if (length)
            *length = 4;
        return &m_replayAnswer;
    }
    default:
        if (length)
            *length = 0;
        return nullptr;
    }
}

bool AudioRecorder::setRecordFolder(const char* folder)
{
    if (!folder || !*folder)
        return false;
    // Resolved before the lock is taken, so file system waits do not hold up other users of the
    // folder. If this fails, the folder set earlier stays in force.
    const std::string real = realFolder(folder);
    if (real.empty())
        return false;
    std::lock_guard<std::mutex> lock(m_folderLock);
    m_folder = real;
    return true;
}

std::string AudioRecorder::defaultRecordFolder()
{
    const std::string data = userDataFolder();
    return data.empty() ? std::string() : data + "/Veskara/Zuna/Recordings";
}

std::string AudioRecorder::recordFolder() const
{
    {
        std::lock_guard<std::mutex> lock(m_folderLock);
        if (!m_folder.empty())
            return m_folder;
    }
    return defaultRecordFolder();
}

std::FILE* AudioRecorder::createRecording(const char* path, std::string& why) const
{
    if (!path || !*path || std::strlen(path) > PATH_MAX) {
        why = "the path is empty or too long";
        return nullptr;
    }
    std::string folder, named;
    {
        std::lock_guard<std::mutex> lock(m_folderLock);
        folder = m_folder;
    }
    if (folder.empty()) {
        // The default folder is made when the first recording needs it.
        named = defaultRecordFolder();
        if (named.empty()) {
            why = "there is no record folder (neither $XDG_DATA_HOME nor $HOME names one)";
            return nullptr;
        }
        if (makeFolders(named))
            folder = realFolder(named);
        if (folder.empty()) {
            why = "the record folder " + named + " cannot be made";
            return nullptr;
        }
    }
    std::string relative(path);
    if (relative[0] == '/') {
        // A full path names a place inside the folder (as resolved or as named), or none.
        bool inside = false;
        // The slash in the prefix keeps "/rec2/x.wav" from passing as inside "/rec". The default
        // folder is tried under both names because a link on the way makes them differ. An empty
        // name must be skipped: its prefix would be "/" and match every full path.
        for (const std::string& f : {folder, named}) {
            const std::string prefix = f == "/" ? f : f + "/";
            if (!f.empty() && relative.compare(0, prefix.size(), prefix) == 0) {
                relative.erase(0, prefix.size());
                inside = true;
                break;
            }
        }
        if (!inside) {
            why = "a full path must lie inside the record folder " + folder;
            return nullptr;
        }
    }
    return createBelow(folder, relative, why);
}

// Copies the last bars out of the ring, oldest frame first, and writes them as 24-bit stereo with
// the tempo attached. The samples are saved as they lie in the ring, with the inverse gain applied
// at recording and without the replay gain.
bool AudioRecorder::save(const char* path)
{
    if (!m_ring)
        return false;
    const int32_t ring = m_ringLength;
    const double samplesPerBar = m_samplesPerBar.load(std::memory_order_relaxed);
    int32_t bars = m_bars.load(std::memory_order_relaxed);
    // The same halving as in replay, so that the file covers the bars that replay would play.
    while (bars > 1 && samplesPerBar * bars * 2.0 > ring)
        bars /= 2;
    int64_t frames = static_cast<int64_t>(std::clamp(samplesPerBar * bars, 0.0, static_cast<double>(ring)));
    while (frames > 0 && 2 * frames > ring) // a bar longer than the ring: its last part
        frames /= 2;

    std::string why;
    std::FILE* file = createRecording(path, why);
    if (!file) {
        engineLog(LogMask::Always, "AudioRecorder: nothing saved to \"%s\": %s", path, why.c_str());
        return false;
    }
    WavWriter writer;
    if (!writer.open(Z6File_stdio::adoptForWriting(file), static_cast<int32_t>(sampleRate), 24, 2))
        return false;
    // Both flags are needed: the mode changes at once, but the take is finished only when
    // process() has reached the bar line. Until then the file ends at the start of the current
    // bar, away from the samples being written.
    const bool settled = m_notRecording.load(std::memory_order_relaxed)
                         && m_notRecordingLast.load(std::memory_order_acquire);
    const int32_t end = settled ? m_write.load(std::memory_order_relaxed)
                                : m_barStartIndex.load(std::memory_order_relaxed);
    std::vector<float> run(static_cast<size_t>(2 * frames));
    int32_t from = wrapIndex(static_cast<int64_t>(end) - 2 * frames, ring);
    for (auto& v : run) {
        v = m_ring[from].load(std::memory_order_relaxed);
        if (++from >= ring)
            from = 0;
    }
    bool ok = writer.writeFloatAs24Bit(run.data(), static_cast<int32_t>(run.size()));
    if (ok)
        ok = writer.writeAcid(static_cast<float>(m_tempo.load(std::memory_order_relaxed)));
    // Closes the file after a failed write as well; the return value still reports the failure.
    writer.close();
    return ok;
}

} // namespace Vesk::Z6
