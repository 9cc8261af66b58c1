#include "engine/core/content/maps/TuningBlock.h"

#include "engine/core/base/EngineLog.h"
#include "platform/CLocaleText.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Vesk::Z6 {

namespace {

// 12 / ln 2: natural-log ratios to semitones.
constexpr float kSemitonesPerLn = 17.31234f;

// Walks the lines of a text in place: a line ends at a line feed, which becomes the line's
// terminator; empty lines are passed over and a last line without a line feed is not read.
class LineReader {
public:
    LineReader(uint8_t* text, uint32_t length) : m_text(text), m_length(length) {}
    char* next()
    {
        while (m_pos < m_length) {
            const uint32_t start = m_pos;
            const void* lf = std::memchr(m_text + start, '\n', m_length - start);
            if (!lf)
                return nullptr;
            const auto end = static_cast<uint32_t>(static_cast<const uint8_t*>(lf) - m_text);
            m_pos = end + 1;
            if (end > start) {
                m_text[end] = 0;
                return reinterpret_cast<char*>(m_text + start);
            }
        }
        return nullptr;
    }

private:
    uint8_t* m_text;
    uint32_t m_length;
    uint32_t m_pos = 0;
};

std::unique_ptr<TuningBlock> zeroedBlock()
{
    auto block = std::make_unique<TuningBlock>();
    std::memset(block.get(), 0, sizeof(TuningBlock));
    return block;
}

void setDescription(TuningBlock& block, const char* text)
{
    std::strncpy(block.description, text, sizeof(block.description) - 1);
    block.description[sizeof(block.description) - 1] = 0;
}

uint8_t* finish(std::unique_ptr<TuningBlock> block, uint32_t& length)
{
    auto* bytes = new uint8_t[sizeof(TuningBlock)];
    std::memcpy(bytes, block.get(), sizeof(TuningBlock));
    length = sizeof(TuningBlock);
    return bytes;
}

// One Scala pitch line in semitones: cents when the number has a point, else a ratio
// ("5/4", or a whole number n meaning n/1). False for a line without a usable number.
bool scalaPitch(const char* line, float& semitones)
{
    float a = 0, b = 0;
    const int n = platform::scanInCLocale(line, "%f/%f", &a, &b);
    if (n < 1 || !std::isfinite(a))
        return false;
    if (n == 1) {
        // The number's own text decides: a point makes it cents.
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        const size_t len = std::strcspn(p, " \t\r!");
        const bool cents = std::memchr(p, '.', len) != nullptr;
        if (cents) {
            semitones = a * 0.01f;
            return true;
        }
        b = 1;
    }
    if (!std::isfinite(b) || b == 0)
        return false;
    const float ratio = a / b;
    if (!(ratio > 0) || !std::isfinite(ratio))
        return false;
    semitones = std::log(ratio) * kSemitonesPerLn;
    return std::isfinite(semitones);
}

} // namespace

uint8_t* readScalaText(uint8_t* text, uint32_t& length)
{
    std::unique_ptr<uint8_t[]> owned(text);
    auto block = zeroedBlock();
    LineReader lines(text, length);
    bool haveDescription = false;
    int32_t index = 0; // values read so far
    while (char* line = lines.next()) {
        if (line[0] == '!')
            continue;
        if (!haveDescription) {
            setDescription(*block, line);
            haveDescription = true;
            continue;
        }
        if (block->count == 0) {
            int count = 0;
            if (std::sscanf(line, "%d", &count) == 1 && count != 0) {
                if (count < 0) {
                    engineLog(LogMask::Content, "Scala file gives a negative note count");
                    return nullptr;
                }
                block->count = count;
            }
            continue;
        }
        ++index;
        float semitones = 0;
        if (scalaPitch(line, semitones))
            block->offsets[index] = semitones - static_cast<float>(index);
        if (index >= block->count || index >= 127)
            break;
    }
    return finish(std::move(block), length);
}

uint8_t* readTuningText(uint8_t* text, uint32_t& length)
{
    std::unique_ptr<uint8_t[]> owned(text);
    auto block = zeroedBlock();
    block->count = 128;
    float shift = 0;
    int32_t highest = 0;
    int state = 0;
    LineReader lines(text, length);
    while (char* line = lines.next()) {
        if (line[0] == ';') {
            if (std::strlen(line) < 4) {
                if (state == 0 || state == 1)
                    state = 2;
            } else if (state == 0 || state == 2) {
                setDescription(*block, line + 1);
                state = state == 0 ? 1 : 3;
            }
            continue;
        }
        if (line[0] == 'b') {
            float frequency = 0;
            if (std::strncmp(line, "basefreq", 8) == 0
                && platform::scanInCLocale(line, "basefreq=%f", &frequency) == 1) {
                // Distance in semitones from 8.1757989 Hz, the frequency of note 0.
                const float d = std::log(frequency * 0.122312196f) * kSemitonesPerLn;
                if (frequency > 0 && std::isfinite(d) && std::fabs(d) < 1000.0f)
                    shift = d;
            }
            continue;
        }
        int key = 0;
        float cents = 0;
        if (platform::scanInCLocale(line, "note %d=%f", &key, &cents) != 2 || key < 0 || key >= 128)
            continue;
        const float e = cents * 0.01f - static_cast<float>(key);
        if (e > -100.0f && e < 100.0f) {
            block->offsets[key] = e + shift;
            if (key > highest)
                highest = key;
        }
    }
    // A shorter table repeats upwards; note 0 of the pattern falls on the highest note given.
    if (highest < 127 && highest > 0)
        for (int32_t k = highest; k < 128; ++k)
            block->offsets[k] = block->offsets[k - highest];
    block->count = highest;
    return finish(std::move(block), length);
}

} // namespace Vesk::Z6
