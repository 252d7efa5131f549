-- Table inserts and reads: array part, hash part with string keys, table.insert/remove.
local n = tonumber(arg and arg[1]) or 1000000
local t = {}
for i = 1, n do t[i] = i end
local s = 0
for i = 1, n do s = s + t[i] end
local h = {}
for i = 1, n / 10 do h["k" .. (i % 5000)] = i end
local hs = 0
for _ = 1, 20 do
  for i = 0, 4999 do hs = hs + (h["k" .. i] or 0) end
end
local q = {}
for i = 1, n / 10 do table.insert(q, i) end
while #q > 0 do table.remove(q) end
local cnt = 0
for k, v in pairs(t) do cnt = cnt + 1 end
print(s, hs, cnt)
