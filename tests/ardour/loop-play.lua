-- Loads the session and, once the test creates the go file, loop-plays its loop range until the
-- test creates the stop file (or the bound runs out), then stops, writes out what each track's
-- taps heard and closes the session without saving it. When the test creates the file named by
-- LISTENER_ARDOUR_REACTIVATE_FILE, the Listener on every track is deactivated for a moment and
-- activated again, as a user switches it off and on, and the file gets the answer "done".
-- Run by ardour7-lua; the test names the session, the Dummy driver and the files.

local function setting(name)
	local value = os.getenv(name)
	assert(value and value ~= "", name .. " is not set")
	return value
end

local folder = setting("LISTENER_ARDOUR_FOLDER")
local name = setting("LISTENER_ARDOUR_SESSION")
local driver = setting("LISTENER_ARDOUR_DRIVER")
local goFile = setting("LISTENER_ARDOUR_GO_FILE")
local stopFile = setting("LISTENER_ARDOUR_STOP_FILE")
local reactivateFile = setting("LISTENER_ARDOUR_REACTIVATE_FILE")
local tapFolder = setting("LISTENER_ARDOUR_TAP_FOLDER")
local bound = tonumber(setting("LISTENER_ARDOUR_SECONDS"))

-- The default loop fade fades out the end of every pass; a musician's loop plays as it is.
ARDOUR.config():set_loop_fade_choice(ARDOUR.LoopFadeChoice.NoLoopFade)

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(backend, "Ardour has no Dummy backend")
assert(backend:set_driver(driver) == 0, "the Dummy backend has no driver " .. driver)
assert(load_session(folder, name), "Ardour could not load the session in " .. folder)
assert(Session:locations():auto_loop_location(), "the session has no loop range")

-- The session's tracks in their order, each with its Listener between its taps.
local tracks = {}
for route in Session:get_routes():iter() do
	if not route:is_master() and not route:is_monitor() then
		local t = {
			route = route,
			input = route:nth_plugin(0),
			listener = route:nth_plugin(1),
			output = route:nth_plugin(2),
		}
		assert(not (t.input:isnil() or t.listener:isnil() or t.output:isnil()), route:name() .. " lost its plug-ins")
		tracks[#tracks + 1] = t
	end
end
table.sort(tracks, function(a, b)
	return a.route:presentation_info_ptr():order() < b.route:presentation_info_ptr():order()
end)

local function contents(path)
	local file = io.open(path, "r")
	if not file then
		return nil
	end
	local text = file:read("a")
	file:close()
	return text
end

local started = os.time()
while not contents(goFile) and os.time() - started < bound do
	ARDOUR.LuaAPI.usleep(10000)
end
Session:request_play_loop(true, true)
print("loop playing")

while not contents(stopFile) and os.time() - started < bound do
	if contents(reactivateFile) == "" then
		-- Ardour's process thread takes each change at its next cycle: a change undone within a
		-- cycle would be none.
		for _, t in ipairs(tracks) do
			t.listener:deactivate()
		end
		ARDOUR.LuaAPI.usleep(100000)
		for _, t in ipairs(tracks) do
			t.listener:activate()
		end
		local answer = io.open(reactivateFile, "w")
		answer:write("done")
		answer:close()
		print("reactivated")
	end
	ARDOUR.LuaAPI.usleep(20000)
end

Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(100000)

-- Each tap's memory (see listener-tap.lua) as tap-N-input.blocks (tap-N-output.blocks), a line
-- "frames channels" and then one "first frame, transport position" line per block, and
-- tap-N-input.f32 (...), the frames as little-endian 32-bit floats, channel after channel.
local function writeTap(tap, stem)
	local shmem = tap:to_insert():plugin(0):to_luaproc():shmem()
	local head = shmem:to_int(0):array()
	local kept, blocks, channels, capacity, maxBlocks = head[1], head[2], head[3], head[4], head[5]
	local list = shmem:to_int(8):array()
	local lines = assert(io.open(stem .. ".blocks", "w"))
	lines:write(kept, " ", channels, "\n")
	for b = 0, blocks - 1 do
		lines:write(list[2 * b + 1], " ", list[2 * b + 2], "\n")
	end
	lines:close()
	local samples = assert(io.open(stem .. ".f32", "wb"))
	for c = 1, channels do
		local frames = shmem:to_float(8 + 2 * maxBlocks + capacity * (c - 1)):array()
		for from = 1, kept, 4096 do
			local packed = {}
			for i = from, math.min(from + 4095, kept) do
				packed[#packed + 1] = string.pack("<f", frames[i])
			end
			samples:write(table.concat(packed))
		end
	end
	samples:close()
	print(stem .. ": " .. kept .. " frames of " .. channels .. " channels in " .. blocks .. " blocks")
end
for n, t in ipairs(tracks) do
	writeTap(t.input, tapFolder .. "/tap-" .. n .. "-input")
	writeTap(t.output, tapFolder .. "/tap-" .. n .. "-output")
end

close_session()
print("session closed")
quit()
