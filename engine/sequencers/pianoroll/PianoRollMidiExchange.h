#pragma once
// Standard MIDI Files to and from monophonic piano-roll patterns: the import quantises the
// notes to a 1/8 or 1/6 beat step (or the step a stored record list gives), fits the
// pattern into whole bars of at most 16 beats and resolves overlaps so that later notes cut
// earlier ones; the export writes a pattern's sounding notes inside its loop.

#include "engine/sequencers/common/PhraseNoteRecord.h"
#include "engine/sequencers/pianoroll/PianoRollPattern.h"

#include <vector>

namespace Vesk::Z6 {

class MidiFileReader;
class MidiFileWriter;

namespace PianoRoll {

// Fills out from the merged track 0 of reader. barLength: the host's bar in beats;
// editGrid: the length of a note that has no note-off; records: the stored record list, used
// when it holds exactly one record per note-on.
void importMidi(const MidiFileReader& reader, double barLength, float editGrid,
                const std::vector<PhraseNoteRecord>& records, PianoRollPattern& out);

// Writes the pattern's unmuted notes inside its loop as a two-track file at the tempo;
// answers the image (owned by the writer) and its length.
const uint8_t* exportMidi(MidiFileWriter& writer, const PianoRollPattern& p, double beatsPerMinute, int32_t& length);

// One record per unmuted note inside the loop, in pattern order.
std::vector<PhraseNoteRecord> noteRecords(const PianoRollPattern& p, float editGrid);

} // namespace PianoRoll
} // namespace Vesk::Z6
