-- Control flow: if chains, while/repeat, numeric and generic for, break, nested loops.
local function classify(n)
  if n < 0 then return "negative"
  elseif n == 0 then return "zero"
  elseif n % 2 == 0 then return "even"
  else return "odd" end
end
for i = -2, 5 do io.write(classify(i), " ") end
print()

local i, total = 0, 0
while true do
  i = i + 1
  if i > 100 then break end
  if i % 3 == 0 then total = total + i end
end
print("while", i, total)

local n = 0
repeat n = n + 7 until n > 50
print("repeat", n)

for k = 10, 1, -3 do io.write(k, ",") end
print()
for k = 1, 0 do print("never") end
for k = 1, 3 do
  for j = 1, 3 do
    if j > k then break end
    io.write(k * j, " ")
  end
end
print()

local t = {"a", "b", "c", nil, "e"}
for idx, v in ipairs(t) do io.write(idx, "=", v, " ") end
print()

-- goto-free state machine
local state, steps = "start", {}
while state ~= "done" do
  steps[#steps + 1] = state
  if state == "start" then state = "middle"
  elseif state == "middle" then state = "end"
  else state = "done" end
end
print(table.concat(steps, ">"))

-- and/or short circuit values
print(nil or "x", false and 1, 1 and 2, nil and nil, false or nil, 0 or 1)
print(not nil, not 0, not "")

-- numeric for with float step that is exact in binary
local acc = {}
for x = 0, 2, 0.5 do acc[#acc + 1] = x end
print(table.concat(acc, " "))

-- integer arithmetic well inside 2^24
print(17 % 5, -17 % 5, 17 % -5, 2 ^ 10, 7 / 2, -7 / 2, math.floor(-7 / 2))
print(1000000 * 16, 4096 * 4096, 123456 + 654321)
