-- Metatables: arithmetic, comparison, index/newindex, call, tostring, concat, len, rawget.
local V = {}
V.__index = V
local function vec(x, y) return setmetatable({x = x, y = y}, V) end
V.__add = function(a, b) return vec(a.x + b.x, a.y + b.y) end
V.__sub = function(a, b) return vec(a.x - b.x, a.y - b.y) end
V.__mul = function(a, k) return vec(a.x * k, a.y * k) end
V.__unm = function(a) return vec(-a.x, -a.y) end
V.__eq = function(a, b) return a.x == b.x and a.y == b.y end
V.__lt = function(a, b) return a.x < b.x end
V.__le = function(a, b) return a.x <= b.x end
V.__tostring = function(a) return "(" .. a.x .. "," .. a.y .. ")" end
V.__concat = function(a, b) return tostring(a) .. tostring(b) end
V.__call = function(self, k) return self.x * k end
function V:len() return self.x + self.y end

local p, q = vec(1, 2), vec(3, 4)
print(tostring(p + q), tostring(q - p), tostring(p * 3), tostring(-p))
print(p == vec(1, 2), p ~= q, p < q, q <= p, p .. q)
print(p(10), p:len())

local defaults = setmetatable({}, {__index = function(t, k) return k .. "!" end})
print(defaults.hello, rawget(defaults, "hello"))

local log = {}
local guarded = setmetatable({}, {__newindex = function(t, k, v) log[#log + 1] = k; rawset(t, k, v * 2) end})
guarded.a = 1
guarded.a = 5
guarded.b = 2
print(guarded.a, guarded.b, table.concat(log, ","))

local chain = setmetatable({}, {__index = setmetatable({mid = "m"}, {__index = {deep = "d"}})})
print(chain.mid, chain.deep, chain.none)

local protected = setmetatable({}, {__metatable = "locked"})
print(getmetatable(protected))
print(pcall(setmetatable, protected, {}))

print(getmetatable("abc").__index == string)
print(("x"):rep(3), ("%d"):format(5))

-- __index on a missing method gives the usual error text
local ok, err = pcall(function() local o = {} return o:missing() end)
print(ok, err)

-- rawequal ignores __eq
print(rawequal(p, vec(1, 2)), rawequal(p, p))

-- __len is not used for tables in 5.1
local lt = setmetatable({1, 2, 3}, {__len = function() return 99 end})
print(#lt)
