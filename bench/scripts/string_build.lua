-- String building: concatenation, table.concat, string.rep, sub and byte.
local n = tonumber(arg and arg[1]) or 200000
local parts = {}
for i = 1, n do parts[#parts + 1] = "item" .. i end
local joined = table.concat(parts, ",")
local s = ""
for i = 1, 2000 do s = s .. string.char(65 + i % 26) end
local count = 0
for i = 1, #joined, 7 do count = count + joined:byte(i) end
local subs = 0
for i = 1, n do subs = subs + #joined:sub(i, i + 10) end
print(#joined, #s, count, subs, #string.rep("ab", 100000))
