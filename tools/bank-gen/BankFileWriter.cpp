/*
 * Builds a bank file in memory from a plan: a fixed header, a directory with item records, name
 * pool and sample records, then the raw data blocks. The directory is sized and zero-filled first,
 * so its records can be filled in place while blocks are appended behind it. Two kinds of offset
 * result: those of the directory's own parts count from the end of the header, those of data
 * blocks from the start of the file. Numbers of four bytes are stored lowest byte first.
 */
#include "tools/bank-gen/BankFileWriter.h"

#include <cstring>

namespace bankfile {

namespace {

constexpr size_t kHeaderSize = 88;
constexpr size_t kItemRecord = 48;
constexpr size_t kSampleRecord = 32;

// Appends a name-pool entry (length byte, characters, zero) and answers its offset.
int32_t addName(std::vector<uint8_t>& pool, const std::string& text)
{
    const auto offset = static_cast<int32_t>(pool.size());
    // The length must fit one byte, so longer text is cut: 300 characters are stored as 255 and
    // take 257 bytes with length and end mark.
    const size_t n = text.size() > 255 ? 255 : text.size();
    pool.push_back(static_cast<uint8_t>(n));
    pool.insert(pool.end(), text.begin(), text.begin() + static_cast<long>(n));
    pool.push_back(0);
    return offset;
}

} // namespace

void putInt32(std::vector<uint8_t>& bytes, size_t at, int32_t value)
{
    // Shifting an unsigned copy keeps negative values well defined. The caller must have sized the
    // buffer to hold four bytes from the given position, as nothing is grown or checked here.
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t getInt32(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(bytes[at + static_cast<size_t>(i)]) << (8 * i);
    return static_cast<int32_t>(v);
}

std::vector<uint8_t> write(const BankPlan& plan, Layout* layout)
{
    // Name pool: the empty entry, the bank's info text, then each item's name and info.
    std::vector<uint8_t> pool;
    // This entry must come first: it gets offset 0, which items without info text store below.
    addName(pool, "");
    addName(pool, plan.info);
    std::vector<int32_t> names;
    std::vector<int32_t> infos;
    for (const ItemSpec& item : plan.items) {
        names.push_back(addName(pool, item.name));
        infos.push_back(item.info.empty() ? 0 : addName(pool, item.info));
    }

    const size_t itemCount = plan.items.size();
    // One record more than there are samples, because record 0 stays all zero.
    const size_t sampleCount = plan.samples.size() + 1;
    // Two items put the pool at 16 + 96 = 112; a pool of 30 bytes puts the sample records at 142,
    // and one sample ends them at 206.
    const size_t poolOffset = 16 + kItemRecord * itemCount;
    const size_t sampleOffset = poolOffset + pool.size();
    const size_t sharedOffset = sampleOffset + kSampleRecord * sampleCount;
    const size_t directorySize = sharedOffset + (plan.sharedTable >= 0 ? 1 : 0);

    std::vector<uint8_t> bank(kHeaderSize + directorySize, 0);
    std::string id = plan.codeWord + " Bank file " + plan.format;
    // Padding or cutting to 41 characters fixes where the maker begins; the copy below stops at 46
    // bytes, so at most five of its characters are kept.
    id.resize(41, ' ');
    id += plan.maker;
    std::memcpy(bank.data(), id.data(), id.size() < 46 ? id.size() : 46);
    bank[47] = 0x1A;
    bank[48] = static_cast<uint8_t>(plan.kind);
    bank[50] = static_cast<uint8_t>(plan.version);
    putInt32(bank, 80, plan.sharedTable >= 0 ? static_cast<int32_t>(sharedOffset) : 0);
    putInt32(bank, 84, static_cast<int32_t>(directorySize));

    const size_t d = kHeaderSize;
    putInt32(bank, d + 0, static_cast<int32_t>(itemCount));
    putInt32(bank, d + 4, static_cast<int32_t>(poolOffset));
    putInt32(bank, d + 8, static_cast<int32_t>(sampleOffset));
    putInt32(bank, d + 12, static_cast<int32_t>(sampleCount));
    std::memcpy(bank.data() + d + poolOffset, pool.data(), pool.size());
    if (plan.sharedTable >= 0)
        bank[d + sharedOffset] = static_cast<uint8_t>(plan.sharedTable);

    Layout facts;
    facts.directorySize = static_cast<int32_t>(directorySize);
    facts.poolOffset = static_cast<int32_t>(poolOffset);
    facts.sampleTableOffset = static_cast<int32_t>(sampleOffset);
    facts.sharedTableOffset = plan.sharedTable >= 0 ? static_cast<int32_t>(sharedOffset) : 0;

    // Answers the block's offset from the start of the file. Appending may move the buffer, so
    // records are addressed by index and never by a kept pointer.
    auto append = [&bank](const std::vector<uint8_t>& data) {
        const auto offset = static_cast<int32_t>(bank.size());
        bank.insert(bank.end(), data.begin(), data.end());
        return offset;
    };
    for (size_t i = 0; i < itemCount; ++i) {
        const ItemSpec& item = plan.items[i];
        const size_t record = d + 16 + kItemRecord * i;
        putInt32(bank, record + 0, names[i]);
        putInt32(bank, record + 4, infos[i]);
        int32_t dataOffset = 0;
        // A positive marker takes the place of the size, the offset stays 0 and the item's own
        // data is not written.
        if (item.externalMarker > 0) {
            putInt32(bank, record + 20, item.externalMarker);
        } else if (!item.data.empty()) {
            dataOffset = append(item.data);
            putInt32(bank, record + 16, dataOffset);
            putInt32(bank, record + 20, static_cast<int32_t>(item.data.size()));
        }
        // Pushed for items without data too, as 0, so the list keeps the same indices as the
        // plan's items.
        facts.dataOffsets.push_back(dataOffset);
        if (!item.alternative.empty()) {
            putInt32(bank, record + 32, append(item.alternative));
            putInt32(bank, record + 36, static_cast<int32_t>(item.alternative.size()));
        }
    }
    for (size_t s = 0; s < plan.samples.size(); ++s) {
        // Skips the zero record, so the plan's sample 0 is described by record 1.
        const size_t record = d + sampleOffset + kSampleRecord * (s + 1);
        putInt32(bank, record + 8, append(plan.samples[s]));
        putInt32(bank, record + 12, static_cast<int32_t>(plan.samples[s].size()));
    }
    if (layout)
        *layout = facts;
    return bank;
}

} // namespace bankfile
