-- Object patterns: classes with inheritance through __index chains, method calls, closures as
-- private state, weak tables, userdata proxies and environments.
local Animal = {}
Animal.__index = Animal
function Animal.new(name, sound) return setmetatable({name = name, sound = sound}, Animal) end
function Animal:speak() return self.name .. " says " .. self.sound end
function Animal:kind() return "animal" end
local Dog = setmetatable({}, {__index = Animal})
Dog.__index = Dog
function Dog.new(name) local d = Animal.new(name, "woof"); return setmetatable(d, Dog) end
function Dog:kind() return "dog" end
function Dog:fetch(n) local out = {} for i = 1, n do out[i] = "ball" .. i end return table.concat(out, "+") end
local a, d = Animal.new("cat", "meow"), Dog.new("rex")
print(a:speak(), a:kind(), d:speak(), d:kind(), d:fetch(3))
print(getmetatable(d) == Dog, rawget(d, "speak"), Dog.speak == Animal.speak)

local function Account(balance)
  local self = {}
  function self.deposit(v) balance = balance + v end
  function self.withdraw(v)
    if v > balance then error("insufficient funds", 2) end
    balance = balance - v
  end
  function self.balance() return balance end
  return self
end
local acc = Account(100)
acc.deposit(50)
acc.withdraw(30)
print(acc.balance(), pcall(acc.withdraw, 1000))

local weak = setmetatable({}, {__mode = "k"})
do
  local key = {}
  weak[key] = "value"
end
collectgarbage()
local left = 0
for _ in pairs(weak) do left = left + 1 end
print("weak entries", left)
local strong = setmetatable({}, {__mode = "v"})
strong[1] = "kept string"
collectgarbage()
print(strong[1])

local proxy = newproxy(true)
getmetatable(proxy).__index = function(_, k) return k .. "?" end
getmetatable(proxy).__len = function() return 7 end
print(type(proxy), proxy.anything, #proxy)

local sandbox = setmetatable({}, {__index = _G})
local chunk = loadstring("z = 10; return z + (w or 0)")
setfenv(chunk, sandbox)
print(chunk(), rawget(sandbox, "z"), z)

local counter = setmetatable({}, {__call = function(self, step) self.n = (self.n or 0) + step; return self.n end})
counter(2); counter(3)
print(counter.n, counter(5))

local Stack = {}
Stack.__index = Stack
function Stack.new() return setmetatable({items = {}, size = 0}, Stack) end
function Stack:push(...) for i = 1, select("#", ...) do self.size = self.size + 1; self.items[self.size] = (select(i, ...)) end return self end
function Stack:pop() local v = self.items[self.size]; self.items[self.size] = nil; self.size = self.size - 1; return v end
local s = Stack.new():push(1, 2, 3):push("x")
print(s:pop(), s:pop(), s.size)
