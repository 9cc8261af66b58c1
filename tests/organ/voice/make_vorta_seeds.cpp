// Writes the fuzz seeds of the bank file reader and the container walk (small banks of each
// kind and a container holding several). Not part of the build; run by hand to refresh them:
//   cmake --build build --target make_vorta_seeds && build/tests/organ/voice/make_vorta_seeds tests/organ/voice/seeds
#include "tools/bank-gen/BankFileWriter.h"
#include "tools/bank-gen/StoredZip.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Makes the missing folders first, since an output stream creates the file but not its directory.
// Opening truncates, so a rerun replaces an older seed.
void save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// Lays out one 64-byte record per pair, the first number at byte 0 and the second at byte 8, with
// the rest zero.
std::vector<uint8_t> zones(std::vector<std::pair<uint32_t, int32_t>> list, bool rangeForm)
{
    std::vector<uint8_t> bytes(64 * list.size(), 0);
    for (size_t z = 0; z < list.size(); ++z) {
        bankfile::putInt32(bytes, 64 * z, static_cast<int32_t>(list[z].first));
        bankfile::putInt32(bytes, 64 * z + 8, list[z].second);
    }
    // The tag goes once, into the last four bytes of the first record, so the range form needs a
    // list of at least one pair.
    if (rangeForm)
        std::memcpy(bytes.data() + 60, "ozur", 4);
    return bytes;
}

std::vector<uint8_t> drawbarItem()
{
    // Twelve tables of 16 frames, each followed by a copy of its first frame, and padding.
    const int32_t frames = 16;
    // Sizes are counted in two-byte units: 56 of header, twelve tables of 128 + 8, and 8 of
    // padding make 1696 units, or 3392 bytes.
    std::vector<uint8_t> item(2 * (56 + 12 * (8 * frames + 8) + 8), 0);
    int32_t start = 56;
    for (int32_t p = 0; p < 12; ++p) {
        // Starts fill bytes 16 to 63 and lengths bytes 64 to 111, which ends the 56-unit header
        // exactly. Both are in units; the length leaves out the repeated frame, so the starts run
        // 56, 192, 328 while each length is 128.
        bankfile::putInt32(item, 4 * (4 + p), start);
        bankfile::putInt32(item, 4 * (16 + p), 8 * frames);
        // The remainder wraps at 128, so units 128 to 135 repeat units 0 to 7. Only the low byte
        // of each unit is written, which keeps the values between 0 and 255.
        for (int32_t u = 0; u < 8 * frames + 8; ++u)
            item[2 * static_cast<size_t>(start + u)] = static_cast<uint8_t>((u % (8 * frames)) * 3);
        start += 8 * frames + 8;
    }
    return item;
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path root = argc > 1 ? argv[1] : "seeds";
    bankfile::BankPlan waves;
    waves.kind = 3;
    waves.info = "waves";
    waves.items.push_back({"Saw", "a saw", std::vector<uint8_t>(24, 7), {}, 0});
    waves.items.push_back({"Alt", "", std::vector<uint8_t>(8, 1), std::vector<uint8_t>(8, 2), 0});
    // An item with neither main nor alternative bytes, beside one with both and one with main
    // bytes only.
    waves.items.push_back({"None", "", {}, {}, 0});
    waves.sharedTable = 3;

    bankfile::BankPlan samples;
    samples.kind = 2;
    samples.items.push_back(
        {"Sorted", "", zones({{0x3B7F0000u, 1}, {0x7F7F0000u, 2}}, false), zones({{0x7F7F0000u, 2}}, false), 0});
    samples.items.push_back({"Ranged", "", zones({{0x48643C00u, 1}, {0x7F7F0000u, 0}}, true), {}, 0});
    samples.samples = {std::vector<uint8_t>(16, 9), std::vector<uint8_t>(12, 8)};

    bankfile::BankPlan tuning;
    tuning.kind = 4;
    std::vector<uint8_t> table(12, 0);
    bankfile::putInt32(table, 0, 2);
    tuning.items.push_back({"Two", "", table, {}, 0});

    bankfile::BankPlan drawbars;
    drawbars.kind = 5;
    drawbars.items.push_back({"Tiny", "", drawbarItem(), {}, 0});

    bankfile::BankPlan patches;
    patches.kind = 1;
    patches.codeWord = "Vorta";
    patches.items.push_back({"Patch", "", std::vector<uint8_t>(32, 5), {}, 0});

    save(root / "bank" / "waves", bankfile::write(waves));
    save(root / "bank" / "samples", bankfile::write(samples));
    save(root / "bank" / "tuning", bankfile::write(tuning));
    save(root / "bank" / "drawbars", bankfile::write(drawbars));
    // The same plan is written again under another kind. This must follow the save of the kind 2
    // seed, and the container below also takes its samples as kind 7.
    samples.kind = 7;
    save(root / "bank" / "user_samples", bankfile::write(samples));

    // The entries also cover a folder without bytes, a backslash as separator, and two banks
    // numbered 003.
    save(root / "container" / "five_kinds", storedzip::write({{"Banks/", {}},
                                                              {"Banks/000 Waves", bankfile::write(waves)},
                                                              {"Banks/001 Samples", bankfile::write(samples)},
                                                              {"Banks\\002 Tuning", bankfile::write(tuning)},
                                                              {"Banks/003 Drawbars", bankfile::write(drawbars)},
                                                              {"Banks/004 Patches", bankfile::write(patches)},
                                                              {"Banks/003 Duplicate", bankfile::write(drawbars)}}));
    // A container whose single entry is a folder, so the walk meets no bank file.
    save(root / "container" / "folder_only", storedzip::write({{"Drawbars/", {}}}));
    return 0;
}
