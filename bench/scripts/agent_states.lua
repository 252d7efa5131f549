-- Game-like agent logic: a few hundred agents (tables with string-keyed fields) driven by a
-- state machine whose states are tables of functions (enter, update, leave), with transitions
-- decided per frame over many frames. Every value stays a small integer.
local frames = tonumber(arg and arg[1]) or 9000
local count = 300

-- A small deterministic generator whose products stay well inside exact integers.
local seed = 4242
local function rand(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local agents = {}
local States = {}

local function change(a, name)
  local old = a.state
  if old.leave then old.leave(a) end
  a.state = States[name]
  a.stateName = name
  a.timer = 0
  a.transitions = a.transitions + 1
  local enter = a.state.enter
  if enter then enter(a) end
end

States.idle = {
  enter = function(a) a.speed = 0; a.patience = 5 + rand(20) end,
  update = function(a)
    a.timer = a.timer + 1
    a.energy = a.energy + 1
    if a.timer >= a.patience then
      if a.energy > 60 then change(a, "walk") else change(a, "rest") end
    end
  end,
}

States.walk = {
  enter = function(a)
    a.speed = 1 + a.id % 3
    a.dx = rand(3) - 1
    a.dy = rand(3) - 1
  end,
  update = function(a)
    a.timer = a.timer + 1
    local x = a.x + a.dx * a.speed
    local y = a.y + a.dy * a.speed
    if x < 0 or x > 999 then a.dx = -a.dx else a.x = x end
    if y < 0 or y > 999 then a.dy = -a.dy else a.y = y end
    a.energy = a.energy - a.speed
    a.walked = a.walked + a.speed
    local other = agents[1 + (a.id * 7 + a.timer) % count]
    if other ~= a and other.stateName == "idle" and rand(8) == 0 then
      a.partner = other
      change(a, "talk")
    elseif a.energy <= 0 then
      change(a, "rest")
    elseif a.timer > 40 then
      change(a, "idle")
    end
  end,
  leave = function(a) a.trips = a.trips + 1 end,
}

States.rest = {
  enter = function(a) a.speed = 0 end,
  update = function(a)
    a.timer = a.timer + 1
    a.energy = a.energy + 3
    if a.energy >= 100 then
      a.energy = 100
      change(a, "idle")
    end
  end,
}

States.talk = {
  enter = function(a)
    local p = a.partner
    p.heard = p.heard + 1
    a.mood = (a.mood + p.mood + 1) % 10
  end,
  update = function(a)
    a.timer = a.timer + 1
    a.said = a.said + 1
    if a.timer >= 3 + a.mood then change(a, "idle") end
  end,
  leave = function(a) a.partner = nil end,
}

for i = 1, count do
  local a = {
    id = i, x = rand(1000), y = rand(1000), dx = 0, dy = 0, speed = 0,
    energy = 20 + rand(80), timer = 0, patience = 10, mood = rand(10),
    walked = 0, trips = 0, said = 0, heard = 0, transitions = 0,
    state = States.idle, stateName = "idle",
  }
  agents[i] = a
end

local inState = { idle = 0, walk = 0, rest = 0, talk = 0 }
for frame = 1, frames do
  for i = 1, count do
    local a = agents[i]
    a.state.update(a)
  end
  if frame % 100 == 0 then
    for i = 1, count do
      local name = agents[i].stateName
      inState[name] = inState[name] + 1
    end
  end
end

local walked, trips, said, heard, transitions, pos = 0, 0, 0, 0, 0, 0
for i = 1, count do
  local a = agents[i]
  walked = walked + a.walked
  trips = trips + a.trips
  said = said + a.said
  heard = heard + a.heard
  transitions = transitions + a.transitions
  pos = pos + a.x + a.y
end
print(walked, trips, said, heard, transitions, pos)
print(inState.idle, inState.walk, inState.rest, inState.talk)
