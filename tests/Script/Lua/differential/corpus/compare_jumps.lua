-- Comparisons and tests with the jump after them: ==, ~=, <, <=, > and >= with two registers, a
-- register and a constant on either side; used by if, if not, while, repeat and as a value;
-- numbers, NaN, infinities, strings, booleans, nil, tables with and without handlers, userdata;
-- and/or chains; short jumps and jumps beyond 32767 instructions, forward and backward; jumps
-- that land on a chunk's last instruction; errors and line hooks inside comparisons.

local function chunk(src) return assert(loadstring(src, "=cmp")) end

-- Values in the registers.
local eqA = {__eq = function(x, y) return x.v == y.v end}
local eqB = {__eq = eqA.__eq}                                 -- another metatable, the same handler
local eqC = {__eq = function(x, y) return true end}           -- a handler of its own
local order = {__lt = function(x, y) return x.v < y.v end, __le = function(x, y) return x.v <= y.v end}
local ltOnly = {__lt = function(x, y) return x.v < y.v end}   -- a <= b as not (b < a)
local plain = {}
local proxy1, proxy2 = newproxy(true), newproxy(true)
getmetatable(proxy1).__eq = function() return true end
getmetatable(proxy2).__eq = getmetatable(proxy1).__eq
local values = {
  {"1", 1}, {"2", 2}, {"0.5", 0.5}, {"-2", -2}, {"0", 0}, {"-0", -0}, {"nan", 0 / 0}, {"inf", 1 / 0},
  {"-inf", -1 / 0}, {"'a'", "a"}, {"'b'", "b"}, {"'10'", "10"}, {"'9'", "9"}, {"''", ""}, {"'a\\0b'", "a\0b"},
  {"'a\\0c'", "a\0c"}, {"true", true}, {"false", false}, {"nil", nil}, {"plain", plain}, {"plain2", {}},
  {"eqA1", setmetatable({v = 1}, eqA)}, {"eqA1b", setmetatable({v = 1}, eqA)}, {"eqB1", setmetatable({v = 1}, eqB)},
  {"eqC2", setmetatable({v = 2}, eqC)}, {"ord1", setmetatable({v = 1}, order)}, {"ord2", setmetatable({v = 2}, order)},
  {"lt1", setmetatable({v = 1}, ltOnly)}, {"lt2", setmetatable({v = 2}, ltOnly)}, {"proxy1", proxy1},
  {"proxy2", proxy2}, {"print", print},
}
-- A table with an "__eq" handler against a value of another type is left out: the engine's
-- rule there is its own.
local function comparable(x, y, op)
  if op ~= "==" and op ~= "~=" then return true end
  local tx, ty = type(x), type(y)
  if tx == ty then return true end
  return not ((tx == "table" and getmetatable(x)) or (ty == "table" and getmetatable(y)))
end

-- Constants written into the code.
local constants = {"1", "0.5", "-2", "0", "'a'", "'10'", "''", "true", "false", "nil"}

-- Each shape uses the comparison C (written with L and R) in one way and returns a value.
local shapes = {
  {"if", "if C then return 1 else return 0 end"},
  {"if not", "if not (C) then return 1 end return 0"},
  {"value", "return C"},
  {"not value", "return not (C)"},
  {"while", "local n = 0 while C do n = n + 1 if n == 3 then break end end return n"},
  {"repeat", "local n = 0 repeat n = n + 1 until C or n == 3 return n"},
  {"and", "return (C) and 'yes' or 'no'"},
  {"elseif", "local r if type(L) == 'thread' then r = 'x' elseif C then r = 'y' end return r"},
}

local names = {}
for _, v in ipairs(values) do if type(v[2]) == "table" or type(v[2]) == "userdata" then names[v[2]] = v[1] end end
local errors, errorIndex = {}, {}
local function record(ok, r)
  if ok then return names[r] or tostring(r) end
  local e = tostring(r)
  if not errorIndex[e] then errors[#errors + 1] = e; errorIndex[e] = #errors end
  return "E" .. errorIndex[e]
end

local ops = {"==", "~=", "<", "<=", ">", ">="}
for _, shape in ipairs(shapes) do
  for _, op in ipairs(ops) do
    -- Two registers.
    local src = "local L, R = ... " .. shape[2]:gsub("C", "L " .. op .. " R")
    local f = chunk(src)
    local line = {}
    for i, x in ipairs(values) do
      for j, y in ipairs(values) do
        if comparable(x[2], y[2], op) then line[#line + 1] = record(pcall(f, x[2], y[2])) end
      end
    end
    print(shape[1], op, "RR", table.concat(line, " "))
    -- A register and a constant, the constant on the right, then on the left.
    for side = 1, 2 do
      line = {}
      for _, c in ipairs(constants) do
        local expr = side == 1 and ("L " .. op .. " " .. c) or (c .. " " .. op .. " L")
        local g = chunk("local L = ... " .. shape[2]:gsub("C", expr))
        local cv = chunk("return " .. c)()
        for _, x in ipairs(values) do
          if comparable(x[2], cv, op) then line[#line + 1] = record(pcall(g, x[2])) end
        end
      end
      print(shape[1], op, side == 1 and "RK" or "KR", table.concat(line, " "))
    end
  end
end
for i, e in ipairs(errors) do print("error", i, e) end

-- Tests of a value: if, not, and/or chains that keep or replace the value.
local tests = {
  "if L then return 1 end return 0",
  "if not L then return 1 end return 0",
  "local r = L or R return r",
  "local r = L and R return r",
  "local r = L and R or 'z' return r",
  "local r = (L or R) and L return r",
  "return not L, not not L",
  "local r = 0 while L and r < 3 do r = r + 1 L = R end return r",
}
for _, t in ipairs(tests) do
  local f = chunk("local L, R = ... " .. t)
  local line = {}
  for _, x in ipairs({{1}, {0}, {""}, {false}, {nil}, {true}, {plain}}) do
    for _, y in ipairs({{false}, {nil}, {7}, {"s"}}) do
      line[#line + 1] = record(pcall(f, x[1], y[1]))
    end
  end
  print("test", t, table.concat(line, " "))
end

-- Jumps beyond 32767 instructions: each "x = x + 1" is one instruction.
local function body(n) return string.rep("x = x + 1 ", n) end
local far = {
  {"forward", "local a, b = ... local x = 0 if a < b then " .. body(33000) .. " end return x"},
  {"forward else", "local a, b = ... local x = 0 if a == b then x = -1 else " .. body(33000) .. " end return x"},
  {"forward near", "local a, b = ... local x = 0 if a <= b then " .. body(32760) .. " end return x"},
  {"while", "local a, b = ... local x = 0 while x < b do " .. body(33000) .. " end return x"},
  {"backward", "local a, b = ... local x = 0 repeat " .. body(33000) .. " until x >= b or not a return x"},
  {"backward near", "local a, b = ... local x = 0 repeat " .. body(32760) .. " until x > b return x"},
  {"test", "local a, b = ... local x = 0 if a then " .. body(33000) .. " end return x"},
}
for _, case in ipairs(far) do
  local f = chunk(case[2])
  print("far", case[1], f(1, 2), f(2, 1), f(1, 1), pcall(f, false, 70000))
end

-- Jumps that land on the last instruction of a chunk (its final return).
local ends = {
  "local t, a = ... if a then end",
  "local t, a = ... if a < 1 then t.x = 2 end",
  "local t, a = ... while a < 3 do a = a + 1 t.x = a end",
  "local t, a = ... if a == 1 then t.x = 'one' return end",
  "local t, a = ... t.x = a > 0 and a < 10",
  "local t, a = ... repeat a = a + 1 t.x = a until a >= 2",
  "local t, a = ... if not t.x then t.x = a end",
}
for _, src in ipairs(ends) do
  local f = chunk(src)
  local line = {}
  for _, a in ipairs({0, 1, 5, 20}) do
    local t = {}
    local ok = pcall(f, t, a)
    line[#line + 1] = tostring(ok) .. "/" .. tostring(t.x)
  end
  print("end", src, table.concat(line, " "))
end

-- Errors raised inside a comparison name its line, and so do handlers that raise.
local multiline = chunk("local a, b = ...\nlocal x = 0\nif a < b then\n  x = 1\nend\nreturn x")
print("line", pcall(multiline, 1, "2"))
print("line", pcall(multiline, {}, {}))
local failing = {__lt = function() error("handler failed") end}
print("line", pcall(multiline, setmetatable({}, failing), setmetatable({}, failing)))
print("line", pcall(chunk("local a = ...\n\nwhile a <= 'x' do a = a .. 'x' end\nreturn a"), 5))

-- The line hook sees the lines of comparisons and their jumps as before.
local traced = chunk([[
local n, acc = ...
for i = 1, n do
  if i % 2 == 0 then
    acc = acc + i
  elseif i > 3 then
    acc = acc - 1
  end
  if not (acc < 100) then break end
end
return acc
]])
local lines = {}
debug.sethook(function(_, l) lines[#lines + 1] = l end, "l")
local result = traced(6, 0)
debug.sethook()
print("hook", result, table.concat(lines, " "))
local counted = 0
debug.sethook(function() counted = counted + 1 end, "", 1)
traced(6, 0)
debug.sethook()
print("count hook", counted)
