-- table.sort, concat, insert, remove, maxn, getn and traversal (order-independent output).
local t = {5, 3, 8, 1, 9, 2, 7}
table.sort(t)
print(table.concat(t, ","))
table.sort(t, function(a, b) return a > b end)
print(table.concat(t, ","))
local words = {"pear", "apple", "fig", "banana", "cherry"}
table.sort(words)
print(table.concat(words, " "))
table.sort(words, function(a, b) return #a < #b or (#a == #b and a < b) end)
print(table.concat(words, " "))
local recs = {}
for i = 1, 50 do recs[i] = {key = (i * 37) % 50, id = i} end
table.sort(recs, function(a, b) return a.key < b.key end)
local keys = {}
for i = 1, 10 do keys[i] = recs[i].key end
print(table.concat(keys, " "))
local big = {}
for i = 1, 1000 do big[i] = (i * 7919) % 1009 end
table.sort(big)
local sorted = true
for i = 2, #big do if big[i - 1] > big[i] then sorted = false end end
print("big sorted", sorted, big[1], big[1000])
print(pcall(table.sort, {3, 1, "x"}))

print(table.concat({}), table.concat({1, 2, 3}, ", "), table.concat({"a", "b", "c"}, "-", 2))
print(table.concat({1, 2, 3}, "", 3, 2), table.concat({"x"}, "+", 1, 1))

local q = {}
table.insert(q, "a")
table.insert(q, "b")
table.insert(q, 1, "c")
table.insert(q, 2, "d")
print(table.concat(q, ","), #q)
print(table.remove(q), table.concat(q, ","))
print(table.remove(q, 1), table.concat(q, ","))
print(table.remove({}), #q)
print(pcall(table.insert, q, 1, 2, 3))
print(table.maxn({1, 2, [10] = 3, [4.5] = 1}), table.maxn({}), table.getn({1, 2, 3}))
print(pcall(table.setn, {}, 1))

local counts = {}
table.foreach({a = 1, b = 2, c = 3}, function(k, v) counts[#counts + 1] = k .. v end)
table.sort(counts)
print(table.concat(counts, " "))
table.foreachi({"x", "y"}, function(i, v) io.write(i, v, " ") end)
print()

local h = {}
for i = 1, 20 do h["k" .. i] = i end
local total, n = 0, 0
for k, v in pairs(h) do total = total + v; n = n + 1 end
print("pairs", n, total)
local names = {}
for k in pairs({x = 1, y = 2, z = 3}) do names[#names + 1] = k end
table.sort(names)
print(table.concat(names))
print(#{1, 2, 3, nil}, #{n = 1}, next({}))
local arr = {}
for i = 1, 100 do arr[i] = i end
for i = 1, 100, 2 do arr[i] = nil end
local evens = 0
for _, v in pairs(arr) do evens = evens + 1 end
print("evens", evens)
