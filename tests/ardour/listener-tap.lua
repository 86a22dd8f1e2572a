ardour {
	["type"]    = "dsp",
	name        = "Listener Test Tap",
	category    = "Utility",
	license     = "GPLv3",
	author      = "The Listener's tests",
	description = [[Passes its input through and keeps what it heard while the transport rolled]]
}

-- The test places one right before and one right after the Listener. It passes its input on as it
-- is (in place, where Ardour lets it). While the transport rolls it keeps every frame
-- it hears, and for each block the frame it starts at and the session's transport position, in
-- its shared memory, which loop-play.lua writes out when the session stops:
--   ints 0..4: frames kept, blocks kept, channels, capacity in frames, capacity in blocks
--   ints 8..:  per block, the index of its first kept frame and the transport position
--   floats after the block list: the kept frames, channel after channel

function dsp_ioconfig ()
	return { [1] = { audio_in = -1, audio_out = -1 } }
end

function dsp_init (rate)
	capacity = math.floor (24 * rate)
	maxBlocks = capacity // 16
end

function dsp_configure (ins, outs)
	channels = ins:n_audio ()
	local shmem = self:shmem ()
	shmem:allocate (8 + 2 * maxBlocks + capacity * channels)
	shmem:clear ()
	local head = shmem:to_int (0):array ()
	head[3] = channels
	head[4] = capacity
	head[5] = maxBlocks
end

function dsp_run (ins, outs, n_samples)
	for c = 1, #ins do
		if ins[c] ~= outs[c] then
			ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples)
		end
	end
	if not Session:transport_rolling () then
		return
	end
	local shmem = self:shmem ()
	local head = shmem:to_int (0):array ()
	local kept, blocks = head[1], head[2]
	if kept + n_samples > capacity or blocks >= maxBlocks then
		return
	end
	local frames = 8 + 2 * maxBlocks
	for c = 1, channels do
		ARDOUR.DSP.copy_vector (shmem:to_float (frames + capacity * (c - 1) + kept), ins[c], n_samples)
	end
	local list = shmem:to_int (8):array ()
	list[2 * blocks + 1] = kept
	list[2 * blocks + 2] = Session:transport_sample ()
	head[1] = kept + n_samples
	head[2] = blocks + 1
end
