-- Run by ardour7-lua (Ardour without its GUI, Dummy audio backend) in two
-- steps, chosen by TQ_STEP:
--   create:  a 48 kHz session with one stereo track per format, each holding
--            the plugin; the input is the Dummy backend's sine. Prints each
--            plugin's latency and the track's level with the plugin's output
--            at 0 dB and at -24 dB, then sets Drive to 30 dB and saves.
--   reopen:  loads the saved session, prints each plugin's latency and Drive,
--            and saves it as the snapshot "reopened".
-- Lines starting with "RESULT" are read by ardour_session.sh.
local dir, name, step = os.getenv("TQ_SESSION_DIR"), "tq", os.getenv("TQ_STEP")
local lv2Uri = "https://tqzararo.com/plugins/tarquel-vuvorodiv-dozi"
local product = "Tarquel Vuvorodiv Dozi"
local function result(...) print("RESULT", ...) end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Sine Wave")

-- A plugin parameter as Ardour exposes it: a VST3 parameter by index
-- (normalised 0..1), an LV2 patch parameter as a property control (plain value).
-- Ardour's Lua bindings name no PluginPropertyAutomation; in its list of
-- automation types it comes right after PluginAutomation.
local propertyAutomation = ARDOUR.AutomationType.PluginPropertyAutomation or (ARDOUR.AutomationType.PluginAutomation + 1)

local function control(proc, format, id, index)
  if format == "VST3" then
    return proc:to_automatable():automation_control(
      Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, index), false)
  end
  for urid = 1, 1000 do
    local ac = proc:to_automatable():automation_control(
      Evoral.Parameter(propertyAutomation, 0, urid), false)
    if not ac:isnil() and ac:name() == "property-" .. lv2Uri .. ":" .. id then return ac end
  end
  return nil
end

local params = { drive = { index = 0, vst3 = 30 / 36, lv2 = 30 }, out = { index = 3, low = { vst3 = 0, lv2 = -24 }, zero = { vst3 = 0.5, lv2 = 0 } } }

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
end
if step == "reopen" then
  s = load_session(dir, name)
  assert(s, "the saved session does not load")
end

ARDOUR.LuaAPI.usleep(1500000)

for _, format in ipairs({ "LV2", "VST3" }) do
  local track = s:route_by_name(format):to_track()
  local proc = track:nth_plugin(0)
  assert(not proc:isnil(), "no plugin on the " .. format .. " track")
  local plug = proc:to_insert():plugin(0)
  result(format, "name", plug:name())
  result(format, "latency", proc:signal_latency())
  local drive = control(proc, format, "drive", params.drive.index)
  assert(drive, "no Drive control for " .. format)

  if step == "create" then
    result(format, "level", string.format("%.2f", level(track)))
    local out = control(proc, format, "out", params.out.index)
    assert(out, "no Output control for " .. format)
    out:set_value(params.out.low[format:lower()], PBD.GroupControlDisposition.NoGroup)
    ARDOUR.LuaAPI.usleep(1500000)
    result(format, "quiet", string.format("%.2f", level(track)))
    out:set_value(params.out.zero[format:lower()], PBD.GroupControlDisposition.NoGroup)
    drive:set_value(params.drive[format:lower()], PBD.GroupControlDisposition.NoGroup)
    ARDOUR.LuaAPI.usleep(500000)
  end
  result(format, "drive", string.format("%.4f", drive:get_value()))
end

s:save_state(step == "create" and "" or "reopened")
close_session()
quit()
