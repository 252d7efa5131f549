-- string.format and tostring of numbers and strings.
local n = tonumber(arg and arg[1]) or 200000
local acc = 0
for i = 1, n do
  local s = string.format("%d: %s [%5.2f] %x %-8s|", i, "name", i / 7, i, "pad")
  acc = acc + #s + #tostring(i * 3)
end
print(acc)
