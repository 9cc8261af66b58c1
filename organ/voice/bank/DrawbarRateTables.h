#pragma once
// Tonewheel tables made for the host's rate: from a drawbar item (VQVortaItem.h), a new one
// in the same layout whose tables play one frame per sample at that rate. The drawbar voice
// then steps whole frames, and its linear reading between a frame and the next reads the
// frame itself: the reading adds nothing to the wheels (a reading that moves between frames
// images every partial about the table's rate).
//
// Every table of the source is a loop in which each slot runs whole cycles: it is resampled
// as the periodic signal it is, band-limited (a Kaiser-windowed sinc kernel reaching round the
// loop, cut off at the lower of the two rates' half), into a whole number of frames. The new
// loop covers as many turns of the source's loop as it takes for its frame count to keep the
// played pitch within kPitchTolerance of the source's; each slot still runs whole cycles.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace VQVortaDrawbar {

// The rates tables are made for.
constexpr double MinimumRate = 8000.0;
constexpr double MaximumRate = 384000.0;
// Relative pitch error a table's whole frame count may leave (0.035 cent).
constexpr double kPitchTolerance = 2e-5;

// The header's pitch offset of tables made for rate: ln(rate / 44100), raised by 2^-17 so that
// the voice's phase increment, rounded down from 65536 times its ratio, comes out at exactly
// one frame per sample despite the float rounding of the pitch sums.
float rateTablesOffset(double rate);

// The tables of a valid item (VQVortaDrawbar::valid) for rate; empty when the item is not valid,
// the rate lies outside MinimumRate..MaximumRate, or the tables would not fit an item.
std::vector<uint8_t> makeRateTables(const uint8_t* item, int32_t size, double rate);
// The same tables made as on processors without AVX (on others the only way they are made),
// so that every form can be held to the same bytes.
std::vector<uint8_t> makeRateTablesWithoutAvx(const uint8_t* item, int32_t size, double rate);
// The same tables made as on processors with AVX but without AVX-512.
std::vector<uint8_t> makeRateTablesWithoutAvx512(const uint8_t* item, int32_t size, double rate);
// makeRateTables's tables, held shared: null when there are none; sizeOut receives their
// length.
std::shared_ptr<const uint8_t> makeSharedRateTables(const uint8_t* item, int32_t size, double rate, int32_t* sizeOut);

// Reads count bytes of an item from its byte at on into out; false when they cannot be had.
using ItemRead = std::function<bool(int64_t at, int32_t count, uint8_t* out)>;
// The same tables of an item of size bytes that is read through read, its header and then one
// table at a time: an item that lies in pieces is made from without a copy of its own.
std::shared_ptr<const uint8_t> makeSharedRateTablesRead(const ItemRead& read, int32_t size, double rate,
                                                        int32_t* sizeOut);

} // namespace VQVortaDrawbar
