-- gsub with string, table and function replacements.
local n = tonumber(arg and arg[1]) or 400000
local base = string.rep("The quick brown fox jumps over the lazy dog. ", 20)
local map = {quick = "slow", brown = "red", lazy = "busy"}
local total = 0
for i = 1, n / 100 do
  local a, c1 = base:gsub("o", "0")
  local b, c2 = base:gsub("(%w+)", map)
  local c, c3 = base:gsub("%w+", function(w) return #w > 4 and w:upper() or nil end)
  local d, c4 = base:gsub("(%w+) (%w+)", "%2 %1")
  total = total + c1 + c2 + c3 + c4 + #a + #b + #c + #d
end
print(total)
