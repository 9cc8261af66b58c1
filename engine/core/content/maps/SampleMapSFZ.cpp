/*
 * Turns the text of an SFZ map into a linked list of zones and finds the zone for a key and
 * velocity. The constructor keeps the map's folder and runs parse, which collects opcodes in
 * working records and hands each finished region to addRegion; that loads the sample and passes
 * the new zone to insertZone, which keeps the list sorted. The records point into the map text, so
 * all regions must be turned into zones before the constructor returns and frees it. Each zone
 * holds a loaded sample until the destructor releases it.
 */
#include "engine/core/content/maps/SampleMapSFZ.h"

#include "engine/core/content/ContentStore.h"
#include "engine/core/content/audio/Sample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace Vesk::Z6 {

namespace {

// Figures beyond this add nothing a map could use and would overflow.
constexpr int64_t kNumberCap = 100000000;

// A map that names another map as its sample would load itself without end.
thread_local int t_parseDepth = 0;

int32_t clampByte(int32_t v) { return std::clamp(v, 0, 127); }

// The text is not zero-terminated at length, so p[1] is read only when a second character belongs
// to it. "C:\kit\a.wav" counts as absolute, "kit\a.wav" does not.
bool isAbsoluteSamplePath(const char* p, int32_t length)
{
    if (length < 1)
        return false;
    const auto c = static_cast<unsigned char>(p[0]);
    return c == '/' || c == '\\' || (length > 1 && c >= 0x41 && c <= 0x7F && p[1] == ':');
}

// The sample text runs to the end of its line, but when a later word on the line carries
// '=', it ends before the spaces that precede that word: paths may hold spaces.
const char* sampleTextEnd(const char* start, const char* end)
{
    const char* stop = start;
    while (stop < end && *stop != '\t' && *stop != '\n' && *stop != '\r')
        ++stop;
    // For "my kick.wav lokey=36" the '=' leads back to the 'l' of lokey and then over the space,
    // which leaves "my kick.wav".
    const char* eq = static_cast<const char*>(std::memchr(start, '=', static_cast<size_t>(stop - start)));
    if (!eq)
        return stop;
    const char* word = eq;
    while (word > start && word[-1] != ' ')
        --word;
    // An '=' within the first word is part of the path itself, so no opcode is split off.
    if (word == start)
        return stop;
    while (word > start && word[-1] == ' ')
        --word;
    return word;
}

} // namespace

int32_t parseSfzKey(const char* p, const char* end)
{
    static const int8_t kSemitone[7] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    bool note = false;
    int32_t semitone = 0;
    if (p < end) {
        // Setting bit 0x20 folds capitals to small letters, so "C4" and "c4" read alike; digits
        // and '-' are unchanged by it.
        const char c = static_cast<char>(*p | 0x20);
        if (c >= 'a' && c <= 'g') {
            note = true;
            semitone = kSemitone[c - 'a'];
            ++p;
            if (p < end && *p == '#') {
                ++semitone;
                ++p;
            } else if (p < end && *p == 'b') {
                --semitone; // c flat is the b below: -1 lands an octave lower
                ++p;
            }
        }
    }
    int64_t value = 0;
    bool negative = false;
    for (; p < end; ++p) {
        // Once the cap is reached further digits are consumed but no longer counted, so value
        // cannot overflow however long the figure is.
        if (*p >= '0' && *p <= '9') {
            if (value < kNumberCap)
                value = value * 10 + (*p - '0');
        } else if (*p == '-') {
            negative = !negative;
        } else {
            break;
        }
    }
    // value stays below ten times the cap, so the note arithmetic cannot overflow in 64 bits.
    const int64_t number = negative ? -value : value;
    // Octave -1 starts at key 0, hence the +1: "c4" gives (4 + 1) * 12 + 0 = 60 and "c-1" gives 0.
    // Without digits the octave is 0, and empty text gives plain 0.
    const int64_t key = note ? (number + 1) * 12 + semitone : number;
    return static_cast<int32_t>(std::clamp<int64_t>(key, INT32_MIN, INT32_MAX));
}

float parseSfzNumber(const char* p, const char* end)
{
    double value = 0;
    double scale = 0; // 0 until a point was read
    bool negative = false;
    for (; p < end; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (scale == 0) {
                if (value < kNumberCap)
                    value = value * 10 + (*p - '0');
            } else {
                // Each decimal weighs a tenth of the one before: "-3.25" runs 3, 3.2, 3.25 and is
                // negated at the end. A second point ends the number.
                scale *= 0.1;
                value += (*p - '0') * scale;
            }
        } else if (*p == '.' && scale == 0) {
            scale = 1;
        } else if (*p == '-') {
            negative = !negative;
        } else {
            break;
        }
    }
    return static_cast<float>(negative ? -value : value);
}

SampleMapSFZ::SampleMapSFZ(const char* path, uint8_t* text, uint32_t length, IContentStore* manager)
    : Z6ContentItem(path, nullptr, 0, manager), m_manager(manager)
{
    // Frees the text when the constructor ends, also when nothing is parsed.
    std::unique_ptr<uint8_t[]> owned(text);
    if (path) {
        const char* slash = nullptr;
        for (const char* p = path; *p; ++p)
            if (*p == '/' || *p == '\\')
                slash = p;
        // The folder keeps its trailing separator so that addRegion can append a file name
        // directly. A path without a separator gives an empty folder.
        const size_t n = slash ? static_cast<size_t>(slash - path + 1) : 0;
        m_folder = new char[n + 1];
        std::memcpy(m_folder, path, n);
        m_folder[n] = 0;
    }
    // A map constructed on this thread while another is being parsed reads nothing and stays
    // without zones, which stops maps that refer to each other.
    if (text && manager && t_parseDepth == 0) {
        ++t_parseDepth;
        const char* begin = reinterpret_cast<const char*>(text);
        parse(begin, begin + length);
        --t_parseDepth;
    }
}

SampleMapSFZ::~SampleMapSFZ()
{
    // The list head moves on before the zone is deleted, because next lives inside the zone. The
    // sample is released first, which gives back what addRegion loaded.
    while (SampleZone* zone = m_zones) {
        m_zones = zone->next;
        Z6ContentItem::release(zone->sample);
        delete zone;
    }
    delete[] m_folder;
}

SampleZone* SampleMapSFZ::findZone(int32_t key, int32_t velocity)
{
    // Both ends of the ranges are inclusive and the first match wins, so where zones overlap the
    // order made by insertZone decides.
    for (SampleZone* z = m_zones; z; z = z->next)
        if (z->lowKey <= key && key <= z->highKey && z->lowVelocity <= velocity && velocity <= z->highVelocity)
            return z;
    return nullptr;
}

int32_t SampleMapSFZ::zoneCount() const
{
    int32_t n = 0;
    for (SampleZone* z = m_zones; z; z = z->next)
        ++n;
    return n;
}

void SampleMapSFZ::parse(const char* p, const char* end)
{
    const SfzRegion defaults;
    SfzRegion group;
    SfzRegion region;
    // Opcodes that come before the first header go to the group record and so reach the regions
    // that follow, until a <group> header resets it.
    SfzRegion* current = &group;
    bool regionPending = false;
    bool separated = true; // a header or opcode counts only at the start or after a blank

    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        // The character is compared unsigned, so bytes from 0x80 up count as parts of words and
        // not as blanks.
        if (c < '!') {
            separated = true;
            ++p;
            continue;
        }
        if (c == '/') {
            // Comments run to the next control character other than tab.
            while (p < end && (static_cast<unsigned char>(*p) >= 0x20 || *p == '\t'))
                ++p;
            continue;
        }
        const char* token = p;
        while (p < end && static_cast<unsigned char>(*p) >= '!' && *p != '>' && *p != '=')
            ++p;
        if (p >= end || static_cast<unsigned char>(*p) < '!') {
            separated = false;
            continue; // a word that is neither header nor opcode
        }
        const char kindChar = *p++;
        const bool recognised = separated;
        separated = false;
        if (!recognised)
            continue;
        // The length includes the closing '>' or '=', which is why the names compared below carry
        // it.
        const auto tokenLength = static_cast<size_t>(p - token);
        if (kindChar == '>') {
            if (tokenLength == 7 && std::memcmp(token, "<group>", 7) == 0) {
                // A region is complete only when the next <group> or <region> header or the end of
                // the text is reached, so the pending one is added before its record is
                // overwritten.
                if (regionPending)
                    addRegion(region);
                regionPending = false;
                group = defaults;
                region = defaults;
                current = &group;
            } else if (tokenLength == 8 && std::memcmp(token, "<region>", 8) == 0) {
                if (regionPending)
                    addRegion(region);
                // The region starts as a copy of the group, so its own opcodes override the
                // group's values without changing them for later regions.
                region = group;
                current = &region;
                regionPending = true;
            }
            continue;
        }
        const std::string name(token, tokenLength);
        const char* value = p;
        if (name == "sample=") {
            // Sample paths may hold spaces, so this value has its own end rule; the other values
            // end at the first blank.
            const char* stop = sampleTextEnd(value, end);
            current->sample = value;
            current->sampleLength = static_cast<int32_t>(stop - value);
            p = stop;
        } else if (name == "key=") {
            // Sets all three keys at once. Opcodes apply in text order, so a later lokey or
            // pitch_keycenter still replaces its part.
            current->lowKey = current->highKey = current->keyCenter = parseSfzKey(value, end);
        } else if (name == "lokey=") {
            current->lowKey = parseSfzKey(value, end);
        } else if (name == "hikey=") {
            current->highKey = parseSfzKey(value, end);
        } else if (name == "pitch_keycenter=") {
            current->keyCenter = parseSfzKey(value, end);
        } else if (name == "lovel=") {
            current->lowVelocity = parseSfzKey(value, end);
        } else if (name == "hivel=") {
            current->highVelocity = parseSfzKey(value, end);
        } else if (name == "transpose=") {
            current->transpose = parseSfzKey(value, end);
        } else if (name == "tune=") {
            current->tune = parseSfzNumber(value, end);
        } else if (name == "volume=") {
            current->volume = parseSfzNumber(value, end);
        } else if (name == "pitch_keytrack=") {
            current->keyTracking = parseSfzNumber(value, end);
        }
        // The rest of the value is not an opcode of its own.
        while (p < end && static_cast<unsigned char>(*p) >= '!')
            ++p;
    }
    // No header follows the last region, so it is added here.
    if (regionPending)
        addRegion(region);
}

void SampleMapSFZ::addRegion(const SfzRegion& region)
{
    if (!region.sample || region.sampleLength <= 0)
        return;
    std::string path;
    if (!isAbsoluteSamplePath(region.sample, region.sampleLength) && m_folder)
        path = m_folder;
    path.append(region.sample, static_cast<size_t>(region.sampleLength));
    // An embedded zero would cut the path short at c_str() and load a different name than the map
    // gives.
    if (path.find('\0') != std::string::npos)
        return;
    // A sample that cannot be loaded costs only its own region; parsing goes on with the next.
    Z6ContentItem* item = m_manager->load(path.c_str(), true, false);
    if (!item)
        return;
    if (item->kind != Z6ContentItem::SampleKind) {
        // Only samples can play; anything else is let go at once.
        Z6ContentItem::release(item);
        return;
    }
    auto* zone = new SampleZone;
    zone->sample = static_cast<Sample*>(item);
    // Only whether keyTracking is zero matters here: zero stores root key 0 in place of the
    // region's centre key.
    zone->rootKey = region.keyTracking != 0 ? clampByte(region.keyCenter) : 0;
    // Cents become semitones: tune 50 with transpose -12 gives 0.5 - 12 = -11.5.
    zone->pitchOffset = region.tune * 0.01f + static_cast<float>(region.transpose);
    // The opcode's own range: -144 dB is silence, and a region plays at most 6 dB up.
    zone->gain = std::pow(10.0f, std::clamp(region.volume, -144.0f, 6.0f) * 0.05f);
    // Clamping comes before the narrowing cast, which would otherwise wrap: 300 would become 44
    // instead of 127.
    zone->lowKey = static_cast<uint8_t>(clampByte(region.lowKey));
    zone->highKey = static_cast<uint8_t>(clampByte(region.highKey));
    zone->lowVelocity = static_cast<uint8_t>(clampByte(region.lowVelocity));
    zone->highVelocity = static_cast<uint8_t>(clampByte(region.highVelocity));
    insertZone(zone);
}

void SampleMapSFZ::insertZone(SampleZone* zone)
{
    // Low velocity stays below 128, so the sum sorts by key first and then by velocity: key 60,
    // velocity 64 gives 7744, still below key 61 at 7808.
    const int32_t order = zone->lowKey * 128 + zone->lowVelocity;
    SampleZone** link = &m_zones;
    // Passing over equal entries keeps zones with the same low key and velocity in the order of
    // the text. Working on the link rather than the zone makes insertion at the head no special
    // case.
    while (*link && (*link)->lowKey * 128 + (*link)->lowVelocity <= order)
        link = &(*link)->next;
    zone->next = *link;
    *link = zone;
}

} // namespace Vesk::Z6
