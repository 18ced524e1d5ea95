-- Run by ardour7-lua (Ardour without its GUI, Dummy audio backend) in steps,
-- chosen by TQ_STEP:
--   create:   a 48 kHz session with one stereo track per format, each holding
--             the plugin; the input is the Dummy backend's sine. Prints each
--             plugin's latency and the track's level with the plugin's output
--             at 0 dB and at -24 dB, then sets Drive to 30 dB and saves.
--   reopen:   loads the saved session, prints each plugin's latency and Drive,
--             and saves it as the snapshot "reopened". Then automation on the
--             LV2 plugin's Drive (6 dB for the first 2 s, rising to 33 dB
--             at 3 s), played: the session is saved while rolling at about
--             0.5 s ("early") and 4 s ("late"), so that each snapshot holds
--             the plugin's state at that moment.
--   legacy:   loads the session in TQ_SESSION_DIR named "legacy" (one saved by
--             an older build), prints the LV2 plugin's Drive control and
--             saves it as "resaved".
-- Lines starting with "RESULT" are read by ardour_session.sh.
local dir, name, step = os.getenv("TQ_SESSION_DIR"), "tq", os.getenv("TQ_STEP")
local lv2Uri = "https://tqzararo.com/plugins/tarquel-vuvorodiv-dozi"
local product = "Tarquel Vuvorodiv Dozi"
local function result(...) print("RESULT", ...) end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Sine Wave")

-- A plugin parameter as Ardour exposes it: a VST3 parameter by its index
-- (normalised 0..1), an LV2 control port by its port number (plain value).
local params = {
  drive = { index = 0, port = 9, value = { VST3 = 30 / 36, LV2 = 30 } },
  out = { index = 3, port = 12, low = { VST3 = 0, LV2 = -24 }, zero = { VST3 = 0.5, LV2 = 0 } },
}

local function control(proc, format, id)
  local which = format == "VST3" and params[id].index or params[id].port
  local ac = proc:to_automatable():automation_control(
    Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, which), false)
  if ac:isnil() then return nil end
  return ac
end

local function level(track)
  return track:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak)
end

local s
if step == "create" then
  s = create_session(dir, name, 48000)
  assert(s, "no session")
  for _, format in ipairs({ "LV2", "VST3" }) do
    local tl = s:new_audio_track(2, 2, nil, 1, format, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
    local track = tl:front()
    local proc = ARDOUR.LuaAPI.new_plugin(s, format == "LV2" and lv2Uri or product,
                                          format == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3, "")
    assert(not proc:isnil(), "Ardour cannot make the " .. format .. " plugin")
    assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "the " .. format .. " plugin did not go on the track")
    track:monitoring_control():set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  end
elseif step == "reopen" then
  s = load_session(dir, name)
  assert(s, "the saved session does not load")
elseif step == "legacy" then
  s = load_session(dir, "legacy")
  assert(s, "the older session does not load")
end

ARDOUR.LuaAPI.usleep(1500000)

local formats = step == "legacy" and { "LV2" } or { "LV2", "VST3" }
for _, format in ipairs(formats) do
  local track = s:route_by_name(format):to_track()
  local proc = track:nth_plugin(0)
  assert(not proc:isnil(), "no plugin on the " .. format .. " track")
  local plug = proc:to_insert():plugin(0)
  result(format, "name", plug:name())
  result(format, "latency", proc:signal_latency())
  local drive = control(proc, format, "drive")
  assert(drive, "no Drive control for " .. format)

  if step == "create" then
    result(format, "level", string.format("%.2f", level(track)))
    local out = control(proc, format, "out")
    assert(out, "no Output control for " .. format)
    out:set_value(params.out.low[format], PBD.GroupControlDisposition.NoGroup)
    ARDOUR.LuaAPI.usleep(1500000)
    result(format, "quiet", string.format("%.2f", level(track)))
    out:set_value(params.out.zero[format], PBD.GroupControlDisposition.NoGroup)
    drive:set_value(params.drive.value[format], PBD.GroupControlDisposition.NoGroup)
    ARDOUR.LuaAPI.usleep(500000)
  end
  result(format, "drive", string.format("%.4f", drive:get_value()))
end

if step == "create" then
  s:save_state("")
elseif step == "legacy" then
  s:save_state("resaved")
else
  s:save_state("reopened")

  -- Drive automation on the LV2 plugin, played from the start.
  local drive = control(s:route_by_name("LV2"):to_track():nth_plugin(0), "LV2", "drive")
  local list = drive:alist()
  local rate = s:nominal_sample_rate()
  list:clear_list()
  for _, point in ipairs({ { 0, 6 }, { 2, 6 }, { 3, 33 }, { 60, 33 } }) do
    list:add(Temporal.timepos_t(math.floor(point[1] * rate)), point[2], false, false)
  end
  assert(list:size() == 4, "the automation has " .. list:size() .. " points, not 4")
  drive:set_automation_state(ARDOUR.AutoState.Play)

  s:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(500000)
  s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  local function at(seconds, snapshot)
    -- wait for the transport to pass the time, then save
    for _ = 1, 500 do
      if s:transport_sample() >= seconds * rate then break end
      ARDOUR.LuaAPI.usleep(20000)
    end
    result("LV2", snapshot .. "-position", string.format("%.2f", s:transport_sample() / rate))
    result("LV2", snapshot .. "-control", string.format("%.4f", drive:get_value()))
    s:save_state(snapshot)
  end
  at(0.5, "early")
  at(4.0, "late")
  result("LV2", "rolled-to", string.format("%.2f", s:transport_sample() / rate))
  s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(300000)
end
close_session()
quit()
