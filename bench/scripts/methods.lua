-- Method calls through metatables and closures.
local Point = {}
Point.__index = Point
function Point.new(x, y) return setmetatable({x = x, y = y}, Point) end
function Point:add(o) return Point.new(self.x + o.x, self.y + o.y) end
function Point:len2() return self.x * self.x + self.y * self.y end
local n = tonumber(arg and arg[1]) or 1000000
local p = Point.new(0, 0)
local step = Point.new(1, 2)
local acc = 0
for i = 1, n do
  p = p:add(step)
  if i % 1000 == 0 then acc = acc + p:len2() % 7; p = Point.new(0, 0) end
end
local function counter()
  local c = 0
  return function(k) c = c + k; return c end
end
local f = counter()
local last
for i = 1, n do last = f(1) end
print(acc, last)
