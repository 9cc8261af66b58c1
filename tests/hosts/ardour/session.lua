-- One step of the real-host test in Ardour, headless: `ardour7-lua session.lua`, driven by
-- tests/hosts/ardour-render.sh through these environment variables:
--   ZH_STEP     create | reload
--   ZH_SESSION  session folder (create: must not exist yet)
--   ZH_PLUGIN   the plug-in's name as Ardour's scanner registered it
--   ZH_FORMAT   VST3 | VST2
--   ZH_KIND     instrument (a MIDI track playing a phrase) | effect (an audio track playing a
--               stereo test signal through the plug-in) | pair (both in one session: the
--               instrument ZH_PLUGIN on track "Zuna", the effect ZH_EFFECT on track "ZunaFX")
--   ZH_EFFECT   pair only: the effect's name as Ardour's scanner registered it
--   ZH_BLOCK    the engine's block size
--   ZH_SECONDS  length of the render (default 4)
--   ZH_PARAMS   create only: "Name=value;Name=value" (VST 3 in the plug-in's units, VST 2
--               normalised 0..1, as Ardour shows them)
--   ZH_TRACKS   instrument and effect: how many tracks, each with its own instance of the
--               plug-in (default 1); they play the same and are bounced one after the other.
--               Track n > 1 is named "Zuna n" and its lines are tagged n ("ZH bounce-n").
-- It prints lines starting with "ZH " for the script: the parameter values, and the files of
-- the bounce (one mono file per channel). Any failure raises an error starting "ZH FAIL".

local function setting (name, fallback)
	local v = os.getenv (name)
	if v == nil or v == "" then return fallback end
	return v
end

local function fail (text) error ("ZH FAIL " .. text, 0) end

local STEP    = setting ("ZH_STEP", "create")
local FOLDER  = setting ("ZH_SESSION") or fail ("ZH_SESSION is not set")
local PLUGIN  = setting ("ZH_PLUGIN") or fail ("ZH_PLUGIN is not set")
local FORMAT  = setting ("ZH_FORMAT", "VST3")
local KIND    = setting ("ZH_KIND", "instrument")
local BLOCK   = tonumber (setting ("ZH_BLOCK", "1024"))
local SECONDS = tonumber (setting ("ZH_SECONDS", "4"))
local PARAMS  = setting ("ZH_PARAMS", "")
local EFFECT  = setting ("ZH_EFFECT", "")
local TRACKS  = tonumber (setting ("ZH_TRACKS", "1"))
local SNAPSHOT = "zuna"
local TRACK    = "Zuna"
local RATE     = 48000
local TICKS    = 1920 -- ticks of a beat in Temporal::Beats

local formats = { VST3 = ARDOUR.PluginType.VST3, VST2 = ARDOUR.PluginType.LXVST }
local ptype = formats[FORMAT] or fail ("ZH_FORMAT must be VST3 or VST2, not " .. FORMAT)

-- The phrase the instrument plays: a held triad, then a rising line with one note held over
-- the end of the render (its release is cut, as a bounce would cut it).
local function phrase ()
	local notes = {}
	for _, key in ipairs ({ 48, 55, 64, 67 }) do
		table.insert (notes, { at = 0, length = 3 * TICKS, key = key, velocity = 96 })
	end
	local line = { 60, 62, 64, 67, 69, 72, 74 }
	for i, key in ipairs (line) do
		table.insert (notes, { at = (2 + i) * TICKS // 2 + TICKS, length = TICKS // 2, key = key, velocity = 40 + 12 * i })
	end
	table.insert (notes, { at = 6 * TICKS, length = 4 * TICKS, key = 79, velocity = 127 })
	return notes
end

local function plugin_of (route)
	local proc = route:nth_plugin (0)
	if proc:isnil () then return nil end
	local insert = proc:to_insert ()
	if insert:isnil () then return nil end
	return proc, insert, insert:plugin (0)
end

-- The parameters Ardour shows for the plug-in, by name.
local function visible_parameters (plugin)
	local byname, order = {}, {}
	for i = 0, plugin:parameter_count () - 1 do
		local id, _ = plugin:nth_parameter (i, true)
		if plugin:parameter_is_input (id) then
			local name = plugin:parameter_label (id)
			if name ~= "hidden" and byname[name] == nil then
				byname[name] = i
				table.insert (order, name)
			end
		end
	end
	return byname, order
end

local function print_parameters (proc, plugin, tag)
	local byname, order = visible_parameters (plugin)
	local key = tag and ("ZH param-" .. tag) or "ZH param"
	for _, name in ipairs (order) do
		local value, _ = ARDOUR.LuaAPI.get_processor_param (proc, byname[name], true)
		print (string.format ("%s %s=%.9g", key, name, value))
	end
	print (string.format ("%ss %d", key, #order))
end

-- The plug-ins take new values in their next process cycles. A loaded machine may take
-- longer than a few cycles' time for them; a bounce started before they ran would begin with
-- a value change that the bounce after the reload does not have. The track's own gain after
-- the plug-in glides to its value too, one pole at about 25 Hz: on a new track, a bounce begun
-- within some 70 ms of engine time (at 64 frames, more cycles than a loaded machine may have
-- run by then) starts up to 0.2 % low and rises over its first 40 ms, while the plug-in gives
-- the same samples as after the reload. The wait spans 0.2 s of cycles, 4 at the least.
local SETTLE_SECONDS = 0.2
local function settle ()
	local cycles = math.max (4, math.ceil (SETTLE_SECONDS * RATE / BLOCK))
	if not ARDOUR.LuaAPI.wait_for_process_callback (cycles, 60000) then
		fail (string.format ("the engine ran no %d process cycles within 60 s", cycles))
	end
end

local function set_parameters (proc, plugin)
	local byname = visible_parameters (plugin)
	for name, text in PARAMS:gmatch ("([^;=]+)=([^;]+)") do
		name = name:match ("^%s*(.-)%s*$")
		local index = byname[name] or fail ("the plug-in shows no parameter named '" .. name .. "'")
		local value = tonumber (text) or fail ("not a number for " .. name .. ": " .. text)
		if not ARDOUR.LuaAPI.set_processor_param (proc, index, value) then
			fail ("Ardour refused " .. name .. "=" .. text)
		end
		local back, _ = ARDOUR.LuaAPI.get_processor_param (proc, index, true)
		if math.abs (back - value) > 1e-4 * math.max (1, math.abs (value)) then
			fail (string.format ("%s set to %.9g reads back %.9g", name, value, back))
		end
	end
end

-- Records what a helper processor of ours plays (a Lua DSP from scripts/) into a region of
-- the track: Ardour's scripting cannot make a MIDI or audio region from nothing. prepare, if
-- given, edits the region before it goes onto the playlist: once there, the butler reads it,
-- and an edit of a MIDI region's notes then races Ardour's own readers of it (the host's
-- MidiSource::invalidate freed a cursor's uninitialised iterator, and the process died).
local function record_region (track, helper, length, prepare)
	local proc = ARDOUR.LuaAPI.new_luaproc (Session, helper)
	if proc:isnil () then fail ("no Lua DSP '" .. helper .. "' (the script copies scripts/ into the configuration)") end
	if track:add_processor_by_index (proc, 0, nil, true) ~= 0 then fail ("cannot add " .. helper) end
	local region = track:bounce_range (0, length, ARDOUR.InterThreadInfo (), proc, true, "zuna-input")
	track:remove_processor (proc, nil, true)
	if region:isnil () then fail ("recording the input region failed") end
	if prepare then prepare (region) end
	local playlist = track:playlist ()
	-- Under this command name Ardour also sets the session range from the region.
	Session:begin_reversible_command ("insert region")
	playlist:to_stateful ():clear_changes ()
	playlist:add_region (region, Temporal.timepos_t (0), 1, false)
	Session:add_stateful_diff_command (playlist:to_statefuldestructible ())
	Session:commit_reversible_command (nil)
	return region
end

local function write_phrase (region)
	local model = region:to_midiregion ():model ()
	local edit = model:new_note_diff_command ("zuna phrase")
	for note in ARDOUR.LuaAPI.note_list (model):iter () do edit:remove (note) end
	local notes = phrase ()
	for _, n in ipairs (notes) do
		edit:add (ARDOUR.LuaAPI.new_noteptr (0, Temporal.Beats (0, n.at), Temporal.Beats (0, n.length), n.key, n.velocity))
	end
	model:apply_command (Session, edit)
	local count = 0
	for _ in ARDOUR.LuaAPI.note_list (model):iter () do count = count + 1 end
	if count ~= #notes then fail (string.format ("the region holds %d notes, not %d", count, #notes)) end
end

-- Prints "ZH bounce <channel> <file>", or with a tag "ZH bounce-<tag> <channel> <file>".
local function bounce (track, length, tag)
	local region = track:bounce_range (0, length, ARDOUR.InterThreadInfo (), track:main_outs (), false, "zuna-render")
	if region:isnil () then fail ("the bounce failed") end
	local channels = region:to_audioregion ():n_channels ()
	local key = tag and ("ZH bounce-" .. tag) or "ZH bounce"
	for c = 0, channels - 1 do
		print (string.format ("%s %d %s", key, c, region:source (c):to_filesource ():path ()))
	end
end

local function print_plugin (insert, plugin)
	print (string.format ("ZH plugin name=%s maker=%s inputs=%d outputs=%d midi=%d", plugin:name (), plugin:maker (),
	                      insert:natural_input_streams ():n_audio (), insert:natural_output_streams ():n_audio (),
	                      insert:natural_input_streams ():n_midi ()))
end

local function new_instrument_track (name, info, length)
	local list = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
	                                     ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), false, info, nil, nil, 1,
	                                     name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	if list:size () ~= 1 then fail ("cannot make the MIDI track") end
	local track = list:front ()
	-- The seed note plays once, in the first cycle that runs it: a live cycle of the engine
	-- before the recording would play it into the plug-in too, whose next render would then
	-- start from that note's traces (its voices' random draws, which keys sounded last) and
	-- no longer match a fresh instance's. The plug-in sits out the recording.
	local instrument = track:nth_plugin (0)
	if instrument:isnil () then fail ("the track " .. name .. " holds no plug-in: it did not load") end
	instrument:deactivate ()
	record_region (track, "Zuna Seed Note", length, write_phrase)
	instrument:activate ()
	return track
end

local function new_effect_track (name, plugin_name, length)
	local list = Session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	if list:size () ~= 1 then fail ("cannot make the audio track") end
	local track = list:front ()
	record_region (track, "Zuna Test Signal", length)
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, plugin_name, ptype, "")
	if plugin:isnil () then fail ("the plug-in " .. plugin_name .. " did not load") end
	if track:add_processor_by_index (plugin, 0, nil, true) ~= 0 then fail ("cannot insert the plug-in") end
	return track
end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
if backend:isnil () then fail ("Ardour has no dummy audio backend") end
backend:set_buffer_size (BLOCK)
local length = math.floor (SECONDS * RATE)

-- Track 1 keeps the plain name and untagged lines: a one-track session reads as it always did.
local function track_name (number)
	if number == 1 then return TRACK end
	return TRACK .. " " .. number
end
local function track_tag (number)
	if number == 1 then return nil end
	return tostring (number)
end

local PAIR = { { track = "Zuna", kind = "instrument" }, { track = "ZunaFX", kind = "effect" } }

if STEP == "create" and KIND == "pair" then
	if EFFECT == "" then fail ("ZH_EFFECT is not set") end
	if not create_session (FOLDER, SNAPSHOT, RATE) then fail ("cannot create a session in " .. FOLDER) end
	local info = ARDOUR.LuaAPI.new_plugin_info (PLUGIN, ptype)
	if info:isnil () then fail ("Ardour does not know the plug-in '" .. PLUGIN .. "' (" .. FORMAT .. ")") end
	local tracks = { new_instrument_track ("Zuna", info, length), new_effect_track ("ZunaFX", EFFECT, length) }
	for i, track in ipairs (tracks) do
		local proc, insert, plugin = plugin_of (track)
		if not proc then fail ("the track " .. PAIR[i].track .. " holds no plug-in: it did not load") end
		print_plugin (insert, plugin)
	end
	settle ()
	if Session:save_state ("", false, false, false, false, false) ~= 0 then fail ("saving the session failed") end
	for i, track in ipairs (tracks) do bounce (track, length, PAIR[i].track) end
elseif STEP == "reload" and KIND == "pair" then
	if not load_session (FOLDER, SNAPSHOT) then fail ("cannot load the session in " .. FOLDER) end
	settle ()
	for _, t in ipairs (PAIR) do
		local route = Session:route_by_name (t.track)
		if route:isnil () then fail ("the track " .. t.track .. " is gone after reloading") end
		local proc, insert, plugin = plugin_of (route)
		if not proc then fail ("the plug-in of " .. t.track .. " is gone after reloading: it did not load") end
		print_plugin (insert, plugin)
		bounce (route:to_track (), length, t.track)
	end
elseif STEP == "create" then
	if not create_session (FOLDER, SNAPSHOT, RATE) then fail ("cannot create a session in " .. FOLDER) end
	local info = ARDOUR.LuaAPI.new_plugin_info (PLUGIN, ptype)
	if info:isnil () then fail ("Ardour does not know the plug-in '" .. PLUGIN .. "' (" .. FORMAT .. ")") end
	local tracks = {}
	for number = 1, TRACKS do
		local track
		if KIND == "instrument" then
			track = new_instrument_track (track_name (number), info, length)
		else
			track = new_effect_track (track_name (number), PLUGIN, length)
		end
		local proc, insert, plugin = plugin_of (track)
		if not proc then fail ("the track " .. track_name (number) .. " holds no plug-in: it did not load") end
		print_plugin (insert, plugin)
		set_parameters (proc, plugin)
		tracks[number] = { track = track, proc = proc, plugin = plugin }
	end
	-- The plug-ins take the new values in their next blocks; the state is saved after them.
	settle ()
	for number, t in ipairs (tracks) do print_parameters (t.proc, t.plugin, track_tag (number)) end
	if Session:save_state ("", false, false, false, false, false) ~= 0 then fail ("saving the session failed") end
	for number, t in ipairs (tracks) do bounce (t.track, length, track_tag (number)) end
elseif STEP == "reload" then
	if not load_session (FOLDER, SNAPSHOT) then fail ("cannot load the session in " .. FOLDER) end
	local tracks = {}
	for number = 1, TRACKS do
		local route = Session:route_by_name (track_name (number))
		if route:isnil () then fail ("the track " .. track_name (number) .. " is gone after reloading") end
		local proc, _, plugin = plugin_of (route)
		if not proc then fail ("the plug-in of " .. track_name (number) .. " is gone after reloading: it did not load") end
		print_parameters (proc, plugin, track_tag (number))
		tracks[number] = route:to_track ()
	end
	settle ()
	for number, track in ipairs (tracks) do bounce (track, length, track_tag (number)) end
else
	fail ("ZH_STEP must be create or reload")
end
print ("ZH done")
