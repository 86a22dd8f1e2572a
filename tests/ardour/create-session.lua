-- Makes a session with one audio track and the Listener as the track's first plug-in, and saves it.
-- Run by ardour7-lua; the test names the folder, the track and its inputs in the environment.

local function setting(name)
	local value = os.getenv(name)
	assert(value and value ~= "", name .. " is not set")
	return value
end

local folder = setting("LISTENER_ARDOUR_FOLDER")
local name = setting("LISTENER_ARDOUR_SESSION")
local trackName = setting("LISTENER_ARDOUR_TRACK")
local inputs = tonumber(setting("LISTENER_ARDOUR_INPUTS"))
local rate = tonumber(setting("LISTENER_ARDOUR_RATE"))
local strictIo = setting("LISTENER_ARDOUR_STRICT_IO") == "1"

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "Ardour has no Dummy backend")
assert(create_session(folder, name, rate), "Ardour could not create the session in " .. folder)

-- A track as the mixer makes one: `inputs` inputs, two outputs to the stereo master, and strict
-- I/O as the mixer's default has it (Lua's new tracks have it off).
local tracks = Session:new_audio_track(inputs, 2, nil, 1, trackName,
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "Ardour made no track")
local track = tracks:front()
assert(track:name() == trackName, "Ardour named the track " .. track:name())

track:set_strict_io(strictIo)

local plugin = ARDOUR.LuaAPI.new_plugin(Session, "Brindlewax Listener", ARDOUR.PluginType.VST3, "")
assert(not plugin:isnil(), "Ardour does not know the Listener (its VST3 cache has no entry for it)")
assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "Ardour refused the Listener on the track")

assert(Session:save_state("", false, false, false, false, false) == 0, "Ardour could not save the session")
close_session()
print("session made")
quit()
