-- Coroutines: generators, passing values both ways, status, wrap, errors inside coroutines.
local gen = coroutine.create(function(a, b)
  print("start", a, b)
  local c = coroutine.yield(a + b)
  print("got", c)
  local d, e = coroutine.yield(c * 2)
  print("got", d, e)
  return "finished", 99
end)
print(coroutine.status(gen))
print(coroutine.resume(gen, 1, 2))
print(coroutine.status(gen))
print(coroutine.resume(gen, 10))
print(coroutine.resume(gen, "x", "y"))
print(coroutine.status(gen))
print(coroutine.resume(gen))

local function range(n)
  return coroutine.wrap(function() for i = 1, n do coroutine.yield(i) end end)
end
local s = 0
for v in range(10) do s = s + v end
print("sum", s)

local co
co = coroutine.create(function()
  print("inside status", coroutine.status(co))
  print("running is co", coroutine.running() == co)
end)
coroutine.resume(co)
print(coroutine.running())

local failing = coroutine.create(function() local x = nil; return x.field end)
local ok, msg = coroutine.resume(failing)
print(ok, msg)
print(coroutine.status(failing))

local outer = coroutine.create(function()
  local inner = coroutine.create(function()
    coroutine.yield("inner yield")
  end)
  print("inner", coroutine.resume(inner))
  print("outer status seen from inner's resume", coroutine.status(inner))
  coroutine.yield("outer yield")
end)
print(coroutine.resume(outer))
print(coroutine.resume(outer))
print(coroutine.resume(outer))

local w = coroutine.wrap(function() error("boom") end)
print(pcall(w))
local w2 = coroutine.wrap(function() error({code = 7}) end)
local ok2, e2 = pcall(w2)
print(ok2, type(e2), e2.code)

-- producer/consumer
local producer = coroutine.create(function()
  for _, word in ipairs({"alpha", "beta", "gamma"}) do coroutine.yield(word) end
end)
local words = {}
while true do
  local alive, word = coroutine.resume(producer)
  if not word then break end
  words[#words + 1] = word:upper()
end
print(table.concat(words, " "))
print(pcall(coroutine.resume, producer))
print(select("#", coroutine.resume(coroutine.create(function() end))))
