/*
 * Copies consecutive slices of a byte vector into numbered pieces, so joining them in order gives
 * the container back.
 */
#include "tools/bank-gen/PieceSplitter.h"

#include <cstdio>

namespace pieces {

std::vector<Piece> split(const std::vector<uint8_t>& container, size_t pieceSize)
{
    std::vector<Piece> out;
    if (pieceSize == 0)
        return out;
    for (size_t start = 0; start < container.size(); start += pieceSize) {
        char name[32];
        std::snprintf(name, sizeof name, "Zuna_%03zu.dat", out.size());
        // The last piece stops at the container's end: 2500 bytes in pieces of 1000 give 1000,
        // 1000 and 500.
        const size_t end = start + pieceSize < container.size() ? start + pieceSize : container.size();
        out.push_back({name, std::vector<uint8_t>(container.begin() + static_cast<long>(start),
                                                  container.begin() + static_cast<long>(end))});
    }
    return out;
}

} // namespace pieces
