-- Drives a headless session through ardour7-lua for the LV2 host tests:
--
--   ardour7-lua ardour_session.lua make DIR NAME RATE FRAMES CHANNELS
--   ardour7-lua ardour_session.lua render DIR NAME URI FRAMES [SYMBOL=VALUE...]
--
-- make    a new session with one audio track of CHANNELS inputs, whose
--         playlist holds one region of FRAMES samples at 0 (a bounce of
--         silence, its fades off); prints "source PATH" for each channel's file, which the
--         caller then fills with the signals.
-- render  loads that session, puts the LV2 plug-in URI first on the track,
--         sets its controls by symbol, and bounces [0, FRAMES) through the
--         track up to and including the plug-in; prints "output PATH" for
--         each channel of the bounce.
-- Any failure raises an error: ardour7-lua prints it and exits nonzero.

local function fail(message)
  error("ardour_session: " .. message, 0)
end

local mode, dir, name = arg[1], arg[2], arg[3]
if not (mode and dir and name) then fail("usage: make|render DIR NAME ...") end

local function only_track(session)
  local found = {}
  for route in session:get_tracks():iter() do found[#found + 1] = route:to_track() end
  if #found ~= 1 then fail("the session has " .. #found .. " tracks, not 1") end
  return found[1]
end

-- Waits for a few of the engine's process cycles (the deadline guards
-- against an engine that stopped).
local function wait_cycles()
  if not ARDOUR.LuaAPI.wait_for_process_callback(4, 30000) then
    fail("the engine ran no process cycle within 30 s")
  end
end

local function print_sources(region, tag)
  for c = 0, region:n_channels() - 1 do
    print(tag .. " " .. region:source(c):to_filesource():path())
  end
end

if mode == "make" then
  local rate, frames, channels = tonumber(arg[4]), tonumber(arg[5]), tonumber(arg[6])
  if not (rate and frames and channels) then fail("make DIR NAME RATE FRAMES CHANNELS") end
  local session = create_session(dir, name, rate)
  if not session then fail("cannot create the session " .. dir) end
  local tracks = session:new_audio_track(channels, channels, nil, 1, "input",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  if tracks:size() ~= 1 then fail("cannot add the track") end
  local track = tracks:front()
  local region = track:bounce_range(0, frames, ARDOUR.InterThreadInfo(),
    ARDOUR.LuaAPI.nil_proc(), false, "input")
  if region:isnil() then fail("cannot bounce the track's silence") end
  -- A region fades in and out over a few samples of its own; this one
  -- passes its samples on untouched.
  local audio = region:to_audioregion()
  audio:set_fade_in_active(false)
  audio:set_fade_out_active(false)
  audio:set_envelope_active(false)
  track:playlist():add_region(region, Temporal.timepos_t(0), 1, false, 0, 0, false)
  print_sources(audio, "source")
  session:save_state("", false, false, false, false, false)
  close_session()
elseif mode == "render" then
  local uri, frames = arg[4], tonumber(arg[5])
  if not (uri and frames) then fail("render DIR NAME URI FRAMES [SYMBOL=VALUE...]") end
  local session = load_session(dir, name)
  if not session then fail("cannot load the session " .. dir) end
  local track = only_track(session)
  -- The engine runs the track, and so the plug-in, on silence before the
  -- bounce. Silence leaves the resonator at rest, but it reads "k" and
  -- "disp" on every 13th sample counted from its activation: cycles of
  -- 1040 samples (80 x 13) keep that grid on the bounce's first sample, as
  -- on the first sample of modhost's render.
  local cycle = 1040
  if AudioEngine:set_buffer_size(cycle) ~= 0 then fail("cannot set cycles of " .. cycle) end
  wait_cycles()
  if session:get_block_size() ~= cycle then
    fail("the engine runs cycles of " .. session:get_block_size() .. ", not " .. cycle)
  end
  local plugin = ARDOUR.LuaAPI.new_plugin(session, uri, ARDOUR.PluginType.LV2, "")
  if plugin:isnil() then fail("no LV2 plug-in " .. uri .. " (or it was refused)") end
  if not track:add_processor_by_index(plugin, 0, nil, true) then
    fail("cannot add " .. uri .. " to the track")
  end
  -- Controls by symbol: the plug-in's control inputs in port order.
  local insert = plugin:to_insert()
  local lv2 = insert:plugin(0)
  for i = 6, #arg do
    local symbol, value = string.match(arg[i], "^([%w_]+)=(.+)$")
    if not symbol or not tonumber(value) then fail("not SYMBOL=VALUE: " .. arg[i]) end
    -- set_processor_param counts the plug-in's control inputs alone.
    local found = false
    local n = 0
    for p = 0, lv2:parameter_count() - 1 do
      if lv2:parameter_is_control(p) and lv2:parameter_is_input(p) then
        if lv2:parameter_label(p) == symbol then
          ARDOUR.LuaAPI.set_processor_param(plugin, n, tonumber(value))
          found = true
        end
        n = n + 1
      end
    end
    if not found then fail("the plug-in has no control " .. symbol) end
  end
  -- The engine's process thread takes in the new processor and the control
  -- values at its next cycles: a bounce started before them would run the
  -- plug-in unconfigured or at its defaults.
  wait_cycles()
  local region = track:bounce_range(0, frames, ARDOUR.InterThreadInfo(), plugin, true, "output")
  if region:isnil() then fail("the bounce through " .. uri .. " failed") end
  print_sources(region:to_audioregion(), "output")
  session:save_state("", false, false, false, false, false)
  close_session()
else
  fail("no mode " .. mode)
end
