ardour {
	["type"]    = "dsp",
	name        = "Zuna Seed Note",
	category    = "Utility",
	license     = "MIT",
	author      = "Zuna tests",
	description = [[Plays one short note once. The real-host test records it into a MIDI region and then writes its phrase into that region.]]
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

local played = false

function dsp_run (_, _, n_samples)
	if played or n_samples < 16 then return end
	midiout[1] = { time = 1, data = { 0x90, 64, 1 } }
	midiout[2] = { time = 8, data = { 0x80, 64, 0 } }
	played = true
end
