-- Debug library: tracebacks (with the long-stack cut), getinfo fields, locals, upvalues, hooks.
local function down(n) if n == 0 then return debug.traceback("deep") end return (down(n - 1)) end
-- A long stack: the levels before the gap are counted (12 here, 11 in stock Lua 5.1), the
-- last 10 levels after it are compared line by line.
local function levels(s) local n = 0 for _ in s:gmatch("\n\t") do n = n + 1 end return n end
local function cut(tb)
  local head, tail = tb:match("^(.-)\n\t%.%.%.\n(.*)$")
  return levels(head), levels("\n" .. tail), tail
end
local before, after, tail = cut(down(30))
print("levels before the gap: " .. before, "after: " .. after)
print(tail)
local function sink(n) if n == 0 then coroutine.yield() end return (sink(n - 1)) end
local deep = coroutine.create(sink)
coroutine.resume(deep, 30)
print("another thread's levels before the gap: " .. (cut(debug.traceback(deep))))
print(down(3))
print(debug.traceback("msg", 1))
print(debug.traceback(42))
local co = coroutine.create(function(a) local inner = a * 2; coroutine.yield(inner) end)
coroutine.resume(co, 21)
print(debug.traceback(co))
print(debug.traceback(co, "with message"))
print(debug.getlocal(co, 1, 1), debug.getlocal(co, 1, 2))
local info = debug.getinfo(1, "Sl")
print(info.what, info.currentline, info.short_src == arg[0], info.linedefined)
local function named() return debug.getinfo(1, "n") end
local n = named()
print(n.name, n.namewhat)
local t = {method = function(self) return debug.getinfo(1, "n") end}
local m = t:method()
print(m.name, m.namewhat)
print(debug.getinfo(print).what, debug.getinfo(print, "S").source, debug.getinfo(100))
local x, y = 10, 20
print(debug.getlocal(1, 1) ~= nil, (debug.getlocal(1, 5)))
local up1, up2 = "u1", "u2"
local function uses() return up1 .. up2 end
print(debug.getupvalue(uses, 1), debug.getupvalue(uses, 2), debug.getupvalue(uses, 3))
print(debug.setupvalue(uses, 2, "changed"), uses())
print(debug.gethook())
local events = {}
debug.sethook(function(e) events[#events + 1] = e end, "cr")
local function hooked() return 1 end
hooked()
debug.sethook()
print(table.concat(events, ","))
local lines = {}
debug.sethook(function(e, l) lines[#lines + 1] = l end, "l")
local a = 1
local b = 2
debug.sethook()
print(table.concat(lines, ","))
print(pcall(debug.getlocal, 100, 1))
print(pcall(debug.getinfo, "x"))
print(pcall(debug.setmetatable, 1, 2))
print(xpcall(function() error("traced") end, debug.traceback))
-- Hooks set and cleared while functions run: the events of the frames already running.
local seen = {}
local function record(e) seen[#seen + 1] = e end
local function inner() debug.sethook(record, "cr") return 1 end
local function middle() local x = inner() return x + 1 end
local function outer() local y = middle() return y * 2 end
print(outer())
debug.sethook()
print(table.concat(seen, ","))
seen = {}
local function tailing(n) if n == 0 then return debug.sethook() end return tailing(n - 1) end
debug.sethook(record, "cr")
tailing(3)
print(table.concat(seen, ","))
local counted = 0
local function countloop()
  for i = 1, 50 do
    if i == 10 then debug.sethook(function() counted = counted + 1 end, "", 7) end
    if i == 40 then debug.sethook() end
  end
end
countloop()
print(counted)
