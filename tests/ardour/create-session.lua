-- Makes a session with audio tracks, each with the Listener between two of the test's taps (what it
-- is given, what it passes on), and saves it. Run by ardour7-lua; the test names the folder and the tracks (name,
-- inputs, strict I/O) in the environment.

local function setting(name)
	local value = os.getenv(name)
	assert(value and value ~= "", name .. " is not set")
	return value
end

local folder = setting("LISTENER_ARDOUR_FOLDER")
local name = setting("LISTENER_ARDOUR_SESSION")
local rate = tonumber(setting("LISTENER_ARDOUR_RATE"))
local trackCount = tonumber(setting("LISTENER_ARDOUR_TRACKS"))

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "Ardour has no Dummy backend")
assert(create_session(folder, name, rate), "Ardour could not create the session in " .. folder)

for t = 1, trackCount do
	local trackName = setting("LISTENER_ARDOUR_TRACK_" .. t .. "_NAME")
	local inputs = tonumber(setting("LISTENER_ARDOUR_TRACK_" .. t .. "_INPUTS"))
	local strictIo = setting("LISTENER_ARDOUR_TRACK_" .. t .. "_STRICT_IO") == "1"

	-- A track as the mixer makes one: `inputs` inputs, two outputs to the stereo master, and strict
	-- I/O as the mixer's default has it (Lua's new tracks have it off).
	local tracks = Session:new_audio_track(inputs, 2, nil, 1, trackName,
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	assert(tracks:size() == 1, "Ardour made no track " .. trackName)
	local track = tracks:front()
	assert(track:name() == trackName, "Ardour named the track " .. track:name())
	track:set_strict_io(strictIo)

	local plugin = ARDOUR.LuaAPI.new_plugin(Session, "Brindlewax Listener", ARDOUR.PluginType.VST3, "")
	assert(not plugin:isnil(), "Ardour does not know the Listener (its VST3 cache has no entry for it)")
	assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "Ardour refused the Listener on " .. trackName)
	-- Taps pass their input on as it is: the Listener's neighbours change nothing of what it hears.
	for index = 0, 2, 2 do
		local tap = ARDOUR.LuaAPI.new_luaproc(Session, "Listener Test Tap")
		assert(not tap:isnil(), "Ardour does not know the test's tap (listener-tap.lua)")
		assert(track:add_processor_by_index(tap, index, nil, true) == 0, "Ardour refused a tap on " .. trackName)
	end
end

assert(Session:save_state("", false, false, false, false, false) == 0, "Ardour could not save the session")
close_session()
print("session made")
quit()
