ardour {
	["type"]    = "dsp",
	name        = "Zuna Test Signal",
	category    = "Utility",
	license     = "MIT",
	author      = "Zuna tests",
	description = [[A stereo test signal for the effect edition: a 220 Hz tone on the left, 330 Hz on the right, each with a slow swell, so that level-dependent stages see a range of levels.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

local rate = 48000
local frame = 0

function dsp_init (sample_rate)
	rate = sample_rate
end

function dsp_run (ins, outs, n_samples)
	local left, right = outs[1]:array (), outs[2]:array ()
	for i = 1, n_samples do
		local t = (frame + i - 1) / rate
		local swell = 0.3 + 0.2 * math.sin (2 * math.pi * 0.5 * t)
		left[i] = swell * math.sin (2 * math.pi * 220 * t)
		right[i] = swell * math.sin (2 * math.pi * 330 * t)
	end
	frame = frame + n_samples
end
