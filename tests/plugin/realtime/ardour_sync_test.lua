-- In Ardour's headless Lua session with the dummy backend's sine as input:
-- the LV2 build on a bus loads a preset that names a take, places it at
-- 2.0 s on the timeline, analyses it and exports the result. The bus's output
-- and its input are recorded on two tracks while the transport rolls from
-- 1.0 s, then again from 2.5 s (inside the take): outside the take the output
-- is the input sample for sample, inside it the exported take, placed to the
-- sample. (Ardour's headless session cannot hand a VST3 plug-in a state: its
-- restart request during set_state never returns there.)
-- Prints "ORV-FAIL <reason>" for every failed check and "ORV-DONE <failures>" at the end.

io.stdout:setvbuf("no")  -- every line reaches the log, even if Ardour crashes
local failures = 0
local function check(condition, what)
  if not condition then
    failures = failures + 1
    print("ORV-FAIL " .. what)
  end
end

local kRate = 48000
local kTakeStart = 2 * kRate            -- the preset's takeStart, 2 s
local kEdge = 144                       -- the take's 3 ms edge cross-fades
local kStartFade = 384                  -- the 8 ms fade when the preview starts
local kPlay, kStatus = 9, 14
local kExported, kFailed = 5, 6

ARDOUR.config():set_hide_dummy_backend(false)
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Sine Wave")
backend:set_sample_rate(kRate)
backend:set_buffer_size(512)
check(AudioEngine:start(false) == 0, "the dummy audio engine did not start")
local session = create_session(os.getenv("ORV_SESSION_DIR"), "orv", kRate)

-- Routes are kept through the lists that return them: front() refers into the list.
local buses = session:new_audio_route(2, 2, nil, 1, "orv", ARDOUR.PresentationInfo.Flag.AudioBus,
                                      ARDOUR.PresentationInfo.max_order)
local bus = buses:front()
local proc = ARDOUR.LuaAPI.new_plugin(session, "https://vantrel.com/plugins/orv", ARDOUR.PluginType.LV2, "")
check(not proc:isnil(), "Vantrel ORV (LV2) not found")
check(bus:add_processor_by_index(proc, 0, nil, true) == 0, "not inserted")
local plug = proc:to_insert():plugin(0)

-- Two tracks record what the bus hears and what it gives.
local heardTracks = session:new_audio_track(2, 2, nil, 1, "salida", ARDOUR.PresentationInfo.max_order,
                                            ARDOUR.TrackMode.Normal, true)
local givenTracks = session:new_audio_track(2, 2, nil, 1, "entrada", ARDOUR.PresentationInfo.max_order,
                                            ARDOUR.TrackMode.Normal, true)
local heard, given = heardTracks:front(), givenTracks:front()
for c = 0, 1 do
  local capture = "system:capture_" .. (c + 1)
  bus:input():audio(c):disconnect_all()
  check(bus:input():audio(c):connect(capture) == 0, "bus input not connected")
  heard:input():audio(c):disconnect_all()
  check(heard:input():audio(c):connect(bus:output():audio(c):name()) == 0, "output track not connected")
  given:input():audio(c):disconnect_all()
  check(given:input():audio(c):connect(capture) == 0, "input track not connected")
end

local preset = plug:preset_by_label("orv-sync")
check(preset ~= nil and preset.valid, "the preset was not found")
check(plug:load_preset(preset), "the preset did not load")
local status = 0
for _ = 1, 600 do
  ARDOUR.LuaAPI.usleep(100000)
  status = ARDOUR.LuaAPI.get_processor_param(proc, kStatus, true)
  if status == kExported or status == kFailed then break end
end
check(status == kExported, "no export: status " .. tostring(status))
ARDOUR.LuaAPI.set_processor_param(proc, kPlay, 1)
heard:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
given:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)

-- Records while the transport rolls from `from` (samples) for `us` microseconds.
local function recordFrom(from, us)
  session:request_locate(from, false, ARDOUR.LocateTransportDisposition.MustStop,
                         ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(300000)
  session:maybe_enable_record(false)
  session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(us)
  session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(1000000)
end

-- The left channel of the track's region recorded from `from`.
local function recorded(track, from)
  -- Held in locals: the list must outlive the iteration.
  local playlist = track:playlist()
  local regions = playlist:region_list()
  for region in regions:iter() do
    if region:position():samples() == from then
      local audio = region:to_audioregion()
      local readable = audio:to_readable()
      local length = readable:readable_length()
      local memory = ARDOUR.DSP.DspShm(8192)
      local samples = {}
      local done = 0
      while done < length do
        local got = readable:read(memory:to_float(0), done, math.min(8192, length - done), 0)
        if got <= 0 then break end
        local block = memory:to_float(0):array()
        for i = 1, got do samples[done + i] = block[i] end
        done = done + got
      end
      return samples
    end
  end
  return {}
end

-- The left channel of the exported 24-bit WAV, read from its data chunk.
local function exportedTake(path)
  local file = io.open(path, "rb")
  if file == nil then return {} end
  local bytes = file:read("a")
  file:close()
  local at = 13
  while at + 8 <= #bytes do
    local id, length = string.unpack("<c4I4", bytes, at)
    if id == "data" then
      local samples = {}
      for i = 1, length // 6 do
        samples[i] = string.unpack("<i3", bytes, at + 8 + 6 * (i - 1)) / 8388607.0
      end
      return samples
    end
    at = at + 8 + length + length % 2
  end
  return {}
end

local take = exportedTake(os.getenv("ORV_EXPORT"))
check(#take > 0, "the export could not be read")

for _, pass in ipairs({{name = "from 1.0 s", from = kRate, us = 3500000, settled = 0},
                       {name = "from 2.5 s", from = kTakeStart + kRate // 2, us = 1500000, settled = kStartFade}}) do
  recordFrom(pass.from, pass.us)
  local output, input = recorded(heard, pass.from), recorded(given, pass.from)
  check(#output > kRate and #output == #input, pass.name .. ": nothing recorded")
  local inside, outside, wrong, largest = 0, 0, 0, 0
  for k = pass.settled + 1, #output do
    local i = pass.from + k - 1 - kTakeStart
    if i < 0 or i >= #take then
      outside = outside + 1
      if output[k] ~= input[k] then wrong = wrong + 1 end
    elseif i >= kEdge and i < #take - 1 - kEdge then
      inside = inside + 1
      local difference = math.abs(output[k] - take[i + 1])
      if difference > largest then largest = difference end
      if difference > 2e-6 then wrong = wrong + 1 end
    end
  end
  print(string.format("ORV-SYNC %s: %d samples of the take (largest difference %.2g), %d of the input, %d wrong",
                      pass.name, inside, largest, outside, wrong))
  check(inside > kRate // 2, pass.name .. ": the take was not heard")
  check(wrong == 0, pass.name .. ": " .. wrong .. " samples off their place")
end
print("ORV-DONE " .. failures)
