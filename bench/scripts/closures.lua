-- Many short-lived closures: callbacks made per event, upvalues captured and changed,
-- functions passed to small iterator helpers, generic for over closure iterators.
local rounds = tonumber(arg and arg[1]) or 8000
local size = 200

local function each(t, f)
  for i = 1, #t do f(t[i], i) end
end

local function map(t, f)
  local r = {}
  for i = 1, #t do r[i] = f(t[i]) end
  return r
end

local function filter(t, keep)
  local r, n = {}, 0
  for i = 1, #t do
    local v = t[i]
    if keep(v) then n = n + 1; r[n] = v end
  end
  return r
end

local function fold(t, f, acc)
  for i = 1, #t do acc = f(acc, t[i]) end
  return acc
end

-- An iterator made of a closure over its own position.
local function upto(t, limit)
  local i = 0
  return function()
    i = i + 1
    if i <= limit then return i, t[i] end
  end
end

-- A counter shared by two closures: one changes the captured value, the other reads it.
local function counter(start)
  local c = start
  return function(k) c = c + k; return c end, function() return c end
end

-- Event handlers queued with the values they captured and run later.
local queue, queued = {}, 0
local function on(handler)
  queued = queued + 1
  queue[queued] = handler
end
local function dispatch()
  local ran = 0
  for i = 1, queued do
    ran = ran + queue[i]()
    queue[i] = nil
  end
  queued = 0
  return ran
end

local items = {}
for i = 1, size do items[i] = i % 17 end

local total, events, iterated = 0, 0, 0
for round = 1, rounds do
  local bump, read = counter(round % 5)
  each(items, function(v, i) if v % 3 == 0 then bump(1) end end)
  local scaled = map(items, function(v) return v * 2 + round % 3 end)
  local odd = filter(scaled, function(v) return v % 2 == 1 end)
  local limit = round % 7
  local small = filter(items, function(v) return v < limit end)
  total = total + fold(odd, function(a, v) return (a + v) % 1000 end, 0) + #small + read()

  -- One handler per item, each capturing the loop's own fresh variable and a shared one.
  local fired = 0
  for i = 1, size, 4 do
    local v = items[i]
    on(function() fired = fired + 1; return v + i % 5 end)
  end
  events = events + dispatch() + fired

  -- Closure iterators in a generic for.
  for i, v in upto(items, size) do
    iterated = iterated + v % 4 + i % 2
  end

  -- Nested closures: each level captures the one above and changes it.
  local depth = 0
  local function outer(n)
    local own = n
    local function inner() depth = depth + own; own = own - 1; return own end
    while inner() > 0 do end
    return own
  end
  for k = 1, 8 do total = total + outer(k) end
  total = (total + depth) % 100000
end
print(total, events, iterated)
