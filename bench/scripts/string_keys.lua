-- Property-like string keys ("agent_12.speed") built each frame by concatenation,
-- string.format and tostring, and looked up in tables: hits, misses and writes.
local frames = tonumber(arg and arg[1]) or 2000
local count = 200
local fields = { "speed", "health", "x", "y", "mood", "target" }

-- The property store: one flat table keyed by "agent_N.field", plus one table per agent.
local store = {}
local byAgent = {}
for i = 1, count do
  local name = "agent_" .. i
  local own = {}
  byAgent[name] = own
  for j = 1, #fields do
    store[name .. "." .. fields[j]] = i + j
    own[fields[j]] = j
  end
end

-- Keys some frames ask for and nobody wrote.
local absent = { "armor", "shield", "Speed", "speed ", "agent" }

local hits, misses, written, lengths = 0, 0, 0, 0
for frame = 1, frames do
  for i = 1, count do
    local name = "agent_" .. i
    -- Concatenated keys: a read and a write.
    local speedKey = name .. ".speed"
    local speed = store[speedKey]
    if speed then hits = hits + 1 else misses = misses + 1 end
    local healthKey = name .. "." .. "health"
    store[healthKey] = (store[healthKey] + speed) % 1000
    written = written + 1

    -- Formatted keys, some of another agent that may not exist.
    local other = string.format("agent_%d.%s", (i * 13 + frame) % (count + 20), fields[1 + frame % 6])
    local v = store[other]
    if v then hits = hits + 1 else misses = misses + 1 end

    -- A key with a number made by tostring.
    local xy = store["agent_" .. tostring(i) .. ".x"] + store["agent_" .. tostring(i) .. ".y"]
    hits = hits + 2
    lengths = lengths + xy % 7

    -- Misses: fields nobody set.
    local missing = store[name .. "." .. absent[1 + (i + frame) % #absent]]
    if missing then hits = hits + 1 else misses = misses + 1 end

    -- Two-level lookup: the agent's own table by name, then a field.
    local own = byAgent[name]
    local field = fields[1 + (i + frame) % #fields]
    own[field] = (own[field] + 1) % 100
    if own["un" .. field] then hits = hits + 1 else misses = misses + 1 end

    -- A key kept as a string built from pieces, its length read.
    lengths = lengths + #(name .. ":" .. frame)
  end
end

local total = 0
for i = 1, count do
  local name = "agent_" .. i
  for j = 1, #fields do
    total = total + store[name .. "." .. fields[j]] + byAgent[name][fields[j]]
  end
end
print(hits, misses, written, lengths, total)
