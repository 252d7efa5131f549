-- Varargs: select, #, unpack, passing through, table packing, arg-less functions.
local function count(...) return select("#", ...) end
print(count(), count(nil), count(nil, nil), count(1, nil, 3, nil))

local function pass(...) return ... end
print(pass(1, 2, 3))
print((pass(1, 2, 3)))

local function tail(...) return select(2, ...) end
print(tail("a", "b", "c"))
print(select(-1, "x", "y", "z"))
print(select(-2, "x", "y", "z"))

local function sum(...)
  local s = 0
  for i = 1, select("#", ...) do s = s + (select(i, ...)) end
  return s
end
print(sum(1, 2, 3, 4, 5))

local function pack(...) return {n = select("#", ...), ...} end
local p = pack(10, nil, 30)
print(p.n, p[1], p[2], p[3])

print(unpack({1, 2, 3}))
print(unpack({1, 2, 3}, 2))
print(unpack({1, 2, 3}, 2, 3))
print(unpack({}, 1, 0))

local function first_two(a, b, ...) return a, b, select("#", ...) end
print(first_two(1))
print(first_two(1, 2, 3, 4))

-- varargs in table constructors: only the last expands
local function three() return 1, 2, 3 end
local t1 = {three(), three()}
local t2 = {three(), (three())}
print(#t1, #t2)

print(pcall(select, 0, "a"))
print(string.format("%d %s", select(2, "skip", 7, "seven")))
