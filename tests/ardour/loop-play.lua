-- Loads the session and loop-plays its loop range until the test creates the stop file (or the
-- bound runs out), then stops and closes the session without saving it.
-- Run by ardour7-lua; the test names the session, the Dummy driver and the stop file.

local function setting(name)
	local value = os.getenv(name)
	assert(value and value ~= "", name .. " is not set")
	return value
end

local folder = setting("LISTENER_ARDOUR_FOLDER")
local name = setting("LISTENER_ARDOUR_SESSION")
local driver = setting("LISTENER_ARDOUR_DRIVER")
local stopFile = setting("LISTENER_ARDOUR_STOP_FILE")
local bound = tonumber(setting("LISTENER_ARDOUR_SECONDS"))

-- The default loop fade fades out the end of every pass; a musician's loop plays as it is.
ARDOUR.config():set_loop_fade_choice(ARDOUR.LoopFadeChoice.NoLoopFade)

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "Ardour has no Dummy backend")
assert(backend:set_driver(driver) == 0, "the Dummy backend has no driver " .. driver)
assert(load_session(folder, name), "Ardour could not load the session in " .. folder)
assert(Session:locations():auto_loop_location(), "the session has no loop range")

Session:request_play_loop(true, true)
print("loop playing")

local function exists(path)
	local file = io.open(path, "r")
	if file then
		file:close()
	end
	return file ~= nil
end

local started = os.time()
while not exists(stopFile) and os.time() - started < bound do
	ARDOUR.LuaAPI.usleep(50000)
end

Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
close_session()
print("session closed")
quit()
