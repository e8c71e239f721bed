-- Loaded into the mpv command line by bench/player.sh: prints "playing" when the cut first plays,
-- then pauses, makes exact seeks to the targets given in script-opts (player_cli-targets, ms,
-- "+"-separated, as mpv splits its options at commas) and prints how long each took until playback restarted with the new frame.
local targets = {}
for ms in string.gmatch(mp.get_opt("player_cli-targets") or "", "[^+]+") do
    targets[#targets + 1] = tonumber(ms) / 1000
end

local started = false
local next_target = 0
local seek_start = 0

local function seek_next()
    next_target = next_target + 1
    if next_target > #targets then
        io.stdout:write("done\n")
        io.stdout:flush()
        mp.command("quit")
        return
    end
    seek_start = mp.get_time()
    mp.commandv("seek", tostring(targets[next_target]), "absolute+exact")
end

mp.register_event("playback-restart", function()
    if not started then
        started = true
        io.stdout:write("playing\n")
        io.stdout:flush()
        mp.set_property_bool("pause", true)
        seek_next()
        return
    end
    io.stdout:write(string.format("seek %.3f\n", (mp.get_time() - seek_start) * 1000))
    io.stdout:flush()
    seek_next()
end)
