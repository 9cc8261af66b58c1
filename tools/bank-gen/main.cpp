// Writes the organ's embedded bank container: the drawbar bank with its synthesised
// tonewheel sets, zipped and cut into 1 MiB pieces, with the resource file that embeds the
// pieces under ":/SplittedDat/".
//
// usage: zuna-bank-gen <output folder>
//   <folder>/Zuna.zip               the whole container (tests compare reads against it)
//   <folder>/SplittedDat/Zuna_NNN.dat  the pieces
//   <folder>/ZunaBank.qrc           the resource file listing the pieces

#include "tools/bank-gen/CoreDrawbarBank.h"
#include "tools/bank-gen/PieceSplitter.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

bool writeFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    const fs::path piecesFolder = folder / "SplittedDat";
    std::error_code error;
    fs::remove_all(piecesFolder, error); // no stale pieces from a larger container
    fs::create_directories(piecesFolder, error);
    if (error) {
        std::fprintf(stderr, "cannot create %s\n", piecesFolder.c_str());
        return 1;
    }

    const std::vector<uint8_t> zip = corebank::container();
    if (!writeFile(folder / "Zuna.zip", zip))
        return 1;
    std::string qrc = "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/SplittedDat\">\n";
    const std::vector<pieces::Piece> parts = pieces::split(zip);
    for (const pieces::Piece& piece : parts) {
        const fs::path path = piecesFolder / piece.name;
        if (!writeFile(path, piece.bytes))
            return 1;
        qrc += "    <file alias=\"" + piece.name + "\">" + fs::absolute(path).string() + "</file>\n";
    }
    qrc += "  </qresource>\n</RCC>\n";
    if (!writeFile(folder / "ZunaBank.qrc", std::vector<uint8_t>(qrc.begin(), qrc.end())))
        return 1;
    std::printf("bank container: %zu bytes in %zu pieces\n", zip.size(), parts.size());
    return 0;
}
