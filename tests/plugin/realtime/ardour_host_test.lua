-- Loads the built plug-in in Ardour's headless Lua session with the dummy
-- audio backend, once as VST3 and once as LV2: checks the 19 parameters,
-- passes the backend's test sine through it and reads the output parameters.
-- Prints "ORV-FAIL <reason>" for every failed check and "ORV-DONE" at the end.

local failures = 0
local function check(condition, what)
  if not condition then
    failures = failures + 1
    print("ORV-FAIL " .. what)
  end
end

-- name, minimum, maximum, default, is input
local expected = {
  {"Afinacion", 0, 100, 85, true}, {"Limpieza", 0, 100, 65, true},
  {"Conservar expresion", 0, 100, 85, true}, {"Tonica", 0, 11, 0, true},
  {"Escala", 0, 2, 2, true}, {"Sugerir tonalidad", 0, 1, 1, true},
  {"Afinar activo", 0, 1, 1, true}, {"Limpiar activo", 0, 1, 1, true},
  {"Salida", -24, 6, 0, true}, {"Escuchar", 0, 1, 0, true},
  {"Bypass", 0, 1, 0, true}, {"Repetir", 0, 1, 0, true},
  {"Comparar original", 0, 1, 0, true}, {"Progreso", 0, 100, 0, false},
  {"Estado", 0, 9, 0, false}, {"Posicion", 0, 100, 0, false},
  {"Duracion", 0, 360, 0, false}, {"Cambios pendientes", 0, 1, 1, false},
  {"En sincro", 0, 1, 1, true},
}
local kPlay, kStatus, kProgress, kPosition, kDuration, kDirty = 9, 14, 13, 15, 16, 17

ARDOUR.config():set_hide_dummy_backend(false)
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Sine Wave")
backend:set_sample_rate(48000)
backend:set_buffer_size(512)
check(AudioEngine:start(false) == 0, "the dummy audio engine did not start")
local session = create_session(os.getenv("ORV_SESSION_DIR"), "orv", 48000)
check(session ~= nil, "no session")

for _, format in ipairs({{"VST3", ARDOUR.PluginType.VST3}, {"LV2", ARDOUR.PluginType.LV2}}) do
  local name, kind = format[1], format[2]
  local route = session:new_audio_route(2, 2, nil, 1, "orv-" .. name, ARDOUR.PresentationInfo.Flag.AudioBus,
                                        ARDOUR.PresentationInfo.max_order):front()
  local proc = ARDOUR.LuaAPI.new_plugin(session, "Vantrel ORV", kind, "")
  if proc:isnil() then
    check(false, name .. ": Vantrel ORV not found")
  else
    check(route:add_processor_by_index(proc, 0, nil, true) == 0, name .. ": not inserted")
    local plug = proc:to_insert():plugin(0)
    local controls = 0
    for n = 0, #expected - 1 do
      local port = plug:nth_parameter(n, true)
      local e = expected[n + 1]
      local label = plug:parameter_label(port)
      -- LV2 hosts see the bypass switch as the inverted standard "Enabled" port.
      local bypassAsEnabled = name == "LV2" and n == 10 and label == "Enabled"
      if label == e[1] or bypassAsEnabled then controls = controls + 1 end
      check(label == e[1] or bypassAsEnabled, name .. ": parameter " .. n .. " is '" .. tostring(label) .. "'")
      check(plug:parameter_is_input(port) == e[5], name .. ": direction of " .. e[1])
      local _, t = plug:get_parameter_descriptor(port, ARDOUR.ParameterDescriptor())
      if not bypassAsEnabled then
        check(math.abs(t[2].lower - e[2]) < 1e-4 and math.abs(t[2].upper - e[3]) < 1e-4,
              name .. ": range of " .. e[1])
        -- The framework's LV2 description carries no defaults for output ports.
        if e[5] or name == "VST3" then
          check(math.abs(t[2].normal - e[4]) < 1e-4, name .. ": default of " .. e[1])
        end
      end
    end
    print(name .. ": " .. controls .. " of " .. #expected .. " parameters as declared")

    for c = 0, 1 do
      local port = route:input():audio(c)
      port:disconnect_all()
      check(port:connect("system:capture_" .. (c + 1)) == 0, name .. ": input not connected")
    end
    ARDOUR.LuaAPI.usleep(500000)
    local peak = route:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak)
    print(name .. ": output peak " .. peak .. " dBFS")
    check(peak > -30 and peak < 0, name .. ": the test sine did not pass through")

    local value = function(index) return ARDOUR.LuaAPI.get_processor_param(proc, index, true) end
    check(value(kStatus) == 0, name .. ": status is not 0")
    check(value(kProgress) == 0, name .. ": progress is not 0")
    check(value(kPosition) == 0, name .. ": position is not 0")
    check(value(kDuration) == 0, name .. ": duration is not 0")
    check(value(kDirty) == 1, name .. ": dirty is not 1")

    -- Without a result the plug-in switches `play` off at once and tells the
    -- host. Ardour's LV2 host has no control-port change requests, so only
    -- the VST3 build can show it.
    if name == "VST3" then
      ARDOUR.LuaAPI.set_processor_param(proc, kPlay, 1)
      ARDOUR.LuaAPI.usleep(500000)
      check(value(kPlay) == 0, name .. ": play was not switched off")
    end
  end
end

print("ORV-DONE " .. failures)
