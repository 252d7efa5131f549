-- More string work: escapes, long strings, comparison, concatenation of numbers, formats of
-- integers and exact fractions, and text processing loops.
local long = [[
first line
second "quoted" line]]
print(long, #long)
print([==[with ]] inside]==])
print("tab\tnew\\n", "\65\066\x", '\'single\'', "a\
b")
print("abc" < "abd", "Z" < "a", "" < "a", "abc" == "abc", "10" < "9")
print(1 .. 2, 1.5 .. "x", -3 .. "", 2^3 .. "")
print(#("x"):rep(1000), ("ab"):rep(3, "ignored"))
print(string.format("%g %g %g %g", 1, 10, 1e5, 123456))
print(string.format("%.3g|%10.4f|%-10.2e|", 2/3 * 3, 1/8, 1024))
print(string.format("%5.2s|%.0s|%s", "abc", "abc", 1/4))
print(("CSV,line,,with,empty"):gsub(",", ";"))
local fields = {}
for f in ("a,b,,d"):gmatch("([^,]*)") do fields[#fields + 1] = "<" .. f .. ">" end
print(table.concat(fields))
local words = {}
for w in ("The rain in Spain stays mainly"):gmatch("%a*ain%a*") do words[#words + 1] = w end
print(table.concat(words, " "))
print(("hello world from lua"):gsub("(%w+)", string.upper))
print(("  padded  "):match("^%s*(.-)%s*$") .. "|")
print(("camelCaseString"):gsub("(%u)", function(c) return "_" .. c:lower() end))
print(("x=1, y=22, z=333"):gsub("(%w+)=(%d+)", "%2=%1"))
print(("%d"):rep(3, " "), ("a"):byte(), ("\255"):byte())
print(tostring(1e15), tostring(2^53 == 2^53), 7 % 3, -7 % 3, 7 % -3)
local parts = {}
for i = 1, 10 do parts[#parts + 1] = string.format("%02d", i) end
print(table.concat(parts, ":"))
print(string.format("%q", "line1\nline2\0end\r"))
print(#string.format("%099d", 1), string.format("%.99s", "short"))
local text = "one two three two one"
local seen, order = {}, {}
for w in text:gmatch("%a+") do if not seen[w] then seen[w] = true; order[#order + 1] = w end end
print(table.concat(order, ","))
print(("abc"):find("b", 1, true), ("a+b"):find("+", 1, true), ("a.b"):find("%."))
print(string.find("abc", "[b-]"), string.find("a-c", "[%a-]+"), string.match("2+2=4", "%d[+%-]%d"))
