-- Pattern matching: find, match and gmatch over a generated text.
local n = tonumber(arg and arg[1]) or 20000
local lines = {}
for i = 1, n do lines[i] = string.format("key%d = value_%d ; # comment %d", i, i * 3, i % 17) end
local text = table.concat(lines, "\n")
local found, words, sum = 0, 0, 0
for _ = 1, 5 do
  for k, v in text:gmatch("(%w+)%s*=%s*([%w_]+)") do found = found + 1 end
  for w in text:gmatch("%a+") do words = words + 1 end
  for line in text:gmatch("[^\n]+") do
    local num = line:match("comment (%d+)$")
    sum = sum + tonumber(num)
    if line:find("value_3", 1, true) then found = found + 1 end
  end
end
print(found, words, sum)
