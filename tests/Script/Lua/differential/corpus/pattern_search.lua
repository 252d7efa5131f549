-- Searches (find, match, gmatch, gsub) over many pattern shapes and subjects: where matches may
-- start, what they capture, how many replacements are made, and which errors are raised.
local items = {"%a", "%d", "%s", "%w", "%p", "%l", "%u", "%x", "%A", "%S", "%W", "[abc]", "[^%s]", "[%d_]",
               "[a-c%d]", "x", "k", ".", "%%", "[]]", "[^]]", "%.", "$", "^", "%z"}
local quantifiers = {"", "+", "*", "-", "?"}
local tails = {"", "(%d+)", "=", "%s*=", "()", "(x)", "[%w_]+", "$", "%", "[a", "(%w", "%1", "%b()", "%f[%a]"}
local subjects = {"", "abc", "key1 = value_3 ; x", "  leading spaces", "a1b2c3", "x=1,y=22,z=333",
                  "]]]", "%%%", "tab\there", "$100", "^caret"}
local seed = 11
local function pick(t) seed = (seed * 75 + 74) % 65537 return t[seed % #t + 1] end
local out = {}
local function show(...)
  local parts = {}
  for i = 1, select("#", ...) do parts[#parts + 1] = tostring((select(i, ...))) end
  out[#out + 1] = table.concat(parts, "|")
end
for round = 1, 600 do
  local pattern = ""
  if round % 7 == 0 then pattern = "(" end
  pattern = pattern .. pick(items) .. pick(quantifiers)
  if round % 7 == 0 then pattern = pattern .. ")" end
  pattern = pattern .. pick(tails)
  local subject = pick(subjects)
  show(pattern, pcall(string.find, subject, pattern))
  show(pcall(string.match, subject, pattern, 2))
  local ok, list = pcall(function()
    local found = {}
    for a, b in subject:gmatch(pattern) do found[#found + 1] = tostring(a) .. ":" .. tostring(b) end
    return table.concat(found, ",")
  end)
  show(ok, list)
  show(pcall(string.gsub, subject, pattern, "<%0>"))
  show(pcall(string.gsub, subject, pattern, "#", 2))
end
for _, line in ipairs(out) do print(line) end
