-- Closures and upvalues: counters, shared upvalues, loops creating closures, recursion.
local function counter()
  local c = 0
  return function() c = c + 1; return c end
end
local a, b = counter(), counter()
print(a(), a(), a(), b(), b())

local function pair()
  local v = 0
  local function get() return v end
  local function set(x) v = x end
  return get, set
end
local get, set = pair()
set(42)
print(get())
set(get() + 1)
print(get())

local fns = {}
for i = 1, 5 do fns[i] = function() return i * i end end
local out = {}
for i = 1, 5 do out[i] = fns[i]() end
print(table.concat(out, ","))

local fns2 = {}
local j = 1
while j <= 3 do
  local k = j
  fns2[j] = function() return k end
  j = j + 1
end
print(fns2[1](), fns2[2](), fns2[3]())

local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
print(fib(20))

local function make_adder(x) return function(y) return x + y end end
local add5 = make_adder(5)
print(add5(10), make_adder(-3)(3))

-- upvalue shared through nested levels
local function outer()
  local x = 1
  local function middle()
    local function inner() x = x * 2; return x end
    return inner
  end
  return middle(), function() return x end
end
local inc, read = outer()
inc(); inc(); inc()
print(read())

-- recursive local function through upvalue
local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end
print(fact(10))

-- closures kept in a table survive the loop's block
local t = {}
do
  local secret = "hidden"
  t.reveal = function() return secret end
end
print(t.reveal())
