-- Allocation and the collector: build and walk complete binary trees.
local function bottom_up(depth)
  if depth == 0 then return {} end
  depth = depth - 1
  return {bottom_up(depth), bottom_up(depth)}
end
local function check(tree)
  if tree[1] then return 1 + check(tree[1]) + check(tree[2]) end
  return 1
end
local maxdepth = tonumber(arg and arg[1]) or 14
local long_lived = bottom_up(maxdepth)
local total = 0
for depth = 4, maxdepth, 2 do
  local iterations = 2 ^ (maxdepth - depth + 4)
  for _ = 1, iterations do total = total + check(bottom_up(depth)) end
end
print(total, check(long_lived))
