-- How legacy.ardour and plugins/ here were made, with the plugin as built at
-- commit eade681 (its parameters LV2 patch parameters, before they were control
-- ports): ardour7-lua (Dummy backend) with TQ_SESSION_DIR set and the LV2
-- bundle of that build alone on LV2_PATH. It sets Drive 30, Tone -40, Mix 70
-- and Output -6 through the property controls that build had, and saves.
-- Ardour kept no value of its own for them: the plugin state in
-- plugins/191/state1/state.ttl holds them. Not run by the tests.
local dir, name = os.getenv("TQ_SESSION_DIR"), "legacy"
local lv2Uri = "https://tqzararo.com/plugins/tarquel-vuvorodiv-dozi"
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Sine Wave")
local propertyAutomation = ARDOUR.AutomationType.PluginPropertyAutomation or (ARDOUR.AutomationType.PluginAutomation + 1)
local function control(proc, id)
  for urid = 1, 1000 do
    local ac = proc:to_automatable():automation_control(Evoral.Parameter(propertyAutomation, 0, urid), false)
    if not ac:isnil() and ac:name() == "property-" .. lv2Uri .. ":" .. id then return ac end
  end
  return nil
end
local s = create_session(dir, name, 48000)
local tl = s:new_audio_track(2, 2, nil, 1, "LV2", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tl:front()
local proc = ARDOUR.LuaAPI.new_plugin(s, lv2Uri, ARDOUR.PluginType.LV2, "")
assert(not proc:isnil())
assert(track:add_processor_by_index(proc, 0, nil, true) == 0)
ARDOUR.LuaAPI.usleep(1000000)
for id, v in pairs({ drive = 30, tone = -40, mix = 70, out = -6 }) do
  local c = control(proc, id); assert(c, id); c:set_value(v, PBD.GroupControlDisposition.NoGroup)
end
ARDOUR.LuaAPI.usleep(1000000)
for _, id in ipairs({"drive","tone","mix","out"}) do print("RESULT", id, control(proc, id):get_value()) end
s:save_state("")
close_session()
quit()
