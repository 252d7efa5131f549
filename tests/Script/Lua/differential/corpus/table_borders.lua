-- Lengths of tables with and without holes after every kind of change, and the traversal order
-- of tables whose parts grew, shrank and moved keys (the order shows the sizes of both parts).

-- Appends and removals.
local t = {}
local seen = {}
for i = 1, 100 do
  t[#t + 1] = i
  if i % 7 == 0 then seen[#seen + 1] = #t end
end
print("appends", table.concat(seen, " "))
seen = {}
while #t > 0 do
  table.remove(t)
  if #t % 9 == 0 then seen[#seen + 1] = #t end
end
print("removals", table.concat(seen, " "))

-- Holes at every position of arrays of several sizes (one hole, then two).
for _, n in ipairs({1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 31, 33, 64}) do
  local one, two = {}, {}
  for hole = 1, n do
    local a = {}
    for i = 1, n do a[i] = i end
    a[hole] = nil
    one[#one + 1] = #a
    for second = hole + 1, n, 3 do
      local b = {}
      for i = 1, n do b[i] = i end
      b[hole] = nil
      b[second] = nil
      two[#two + 1] = #b
    end
  end
  print("holes", n, table.concat(one, " "), table.concat(two, " "))
end

-- Constructors with nils, filling backwards, a gap then filling it.
print("ctor", #{1, 2, nil}, #{nil, 2}, #{1, nil, 3}, #{nil, nil, nil, 4}, #{n = 1, 1, 2})
local back = {}
seen = {}
for i = 20, 1, -1 do back[i] = i seen[#seen + 1] = #back end
print("backwards", table.concat(seen, " "))
local gap = {}
for i = 1, 10 do gap[i] = i end
for i = 12, 20 do gap[i] = i end
print("gap", #gap)
gap[11] = 11
print("gap filled", #gap)

-- The library moving cells.
local q = {}
for i = 1, 12 do table.insert(q, 1, i) end
table.insert(q, 5, "x")
print("insert", #q, table.concat(q, ","))
print("remove", table.remove(q, 1), table.remove(q, 6), #q, table.concat(q, ","))
table.insert(q, #q + 3, "far")
print("far", #q, q[#q])

-- Weak values cleared by the collector.
local keep = {}
local weak = setmetatable({}, {__mode = "v"})
for i = 1, 30 do
  local v = {}
  if i % 4 ~= 0 then keep[#keep + 1] = v end
  weak[i] = v
end
collectgarbage()
print("weak", #weak)

-- Traversal order: string keys with array parts grown, emptied and shrunk by rehashes.
local function keys(t)
  local out = {}
  for k in pairs(t) do
    if type(k) == "string" then out[#out + 1] = k end
  end
  return table.concat(out, " ")
end
local mixed = {}
for i = 1, 40 do
  mixed[i] = i
  if i % 5 == 0 then mixed["s" .. i] = i end
end
print("mixed", keys(mixed))
for i = 3, 40 do mixed[i] = nil end
for i = 1, 25 do mixed["k" .. i] = i end
print("shrunk", keys(mixed), #mixed)
local late = {a = 1, b = 2, c = 3, d = 4}
for i = 1, 9 do late[i] = i end
for _, w in ipairs({"e", "f", "g", "h", "i", "j", "k", "l", "m"}) do late[w] = w end
print("late", keys(late), #late)
local order = {}
for k, v in pairs({10, 20, 30, x = 1, y = 2, z = 3}) do order[#order + 1] = tostring(k) end
print("ctor order", table.concat(order, " "))
local big = {}
for i = 1, 300 do big["w" .. (i * 7 % 300)] = i end
for i = 1, 300, 2 do big["w" .. i] = nil end
for i = 1, 50 do big["n" .. i] = i end
print("big", keys(big))

-- Objects made with a few fields: traversal order as they are made, grow past the fields they
-- were made with, lose them and grow again.
local function fields(t)
  local out = {}
  for k, v in pairs(t) do out[#out + 1] = tostring(k) .. "=" .. tostring(v) end
  return table.concat(out, " ")
end
local shapes = {
  function() return {x = 1} end,
  function() return {x = 1, y = 2} end,
  function() return {x = 1, y = 2, z = 3} end,
  function() return {x = 1, y = 2, z = 3, w = 4} end,
  function() return {1, 2, name = "n", kind = "k"} end,
}
for i, make in ipairs(shapes) do
  local o = make()
  local line = {fields(o)}
  for j = 1, 6 do o["f" .. j] = j end
  line[#line + 1] = fields(o)
  for j = 1, 6 do o["f" .. j] = nil end
  o.x = nil
  o.again = true
  o.more = false
  line[#line + 1] = fields(o)
  print("shape", i, table.concat(line, " | "))
end
local Point = {}
Point.__index = Point
local sum = 0
for i = 1, 200 do
  local p = setmetatable({x = i, y = -i}, Point)
  if i % 3 == 0 then p.z = i end
  sum = sum + p.x + p.y + (p.z or 0)
end
print("points", sum, fields(setmetatable({x = 1, y = 2}, Point)))
-- A rehash to the same small size, and a hash part shrinking back to the size it was made with.
local same = {x = 1, y = 2, z = 3, w = 4}
same.x = nil
same.v = 5
same.y = nil
same.u = 6
print("same size", fields(same))
local back = {a = 1, b = 2, c = 3, d = 4}
for j = 1, 12 do back["f" .. j] = j end
for j = 1, 12 do back["f" .. j] = nil end
back.b, back.c, back.d = nil, nil, nil
for j = 1, 8 do
  back["n" .. j] = j
  if j < 8 then back["n" .. j] = nil end
end
back.e = 5
back.g = 7
print("shrunk object", fields(back))
