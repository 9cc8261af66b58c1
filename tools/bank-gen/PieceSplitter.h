#pragma once
// Cuts the bank container into the pieces the library embeds: "Zuna_000.dat",
// "Zuna_001.dat" ..., each of the piece size except the last.

#include <cstdint>
#include <string>
#include <vector>

namespace pieces {

constexpr size_t kPieceSize = 1048576;

struct Piece {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<Piece> split(const std::vector<uint8_t>& container, size_t pieceSize = kPieceSize);

} // namespace pieces
