-- Floating-point arithmetic and field access: the n-body simulation.
local sqrt = math.sqrt
local PI = math.pi
local SOLAR_MASS = 4 * PI * PI
local DAYS = 365.24
local bodies = {
  {x = 0, y = 0, z = 0, vx = 0, vy = 0, vz = 0, mass = SOLAR_MASS},
  {x = 4.84, y = -1.16, z = -0.10, vx = 0.00166 * DAYS, vy = 0.00769 * DAYS, vz = -0.0000690 * DAYS, mass = 0.000954 * SOLAR_MASS},
  {x = 8.34, y = 4.12, z = -0.40, vx = -0.00276 * DAYS, vy = 0.00499 * DAYS, vz = 0.0000230 * DAYS, mass = 0.000285 * SOLAR_MASS},
  {x = 12.89, y = -15.11, z = -0.22, vx = 0.00296 * DAYS, vy = 0.00237 * DAYS, vz = -0.0000296 * DAYS, mass = 0.0000436 * SOLAR_MASS},
  {x = 15.37, y = -25.91, z = 0.17, vx = 0.00268 * DAYS, vy = 0.00162 * DAYS, vz = -0.0000951 * DAYS, mass = 0.0000515 * SOLAR_MASS},
}
local function advance(nb, dt)
  for i = 1, nb do
    local bi = bodies[i]
    local bix, biy, biz, bimass = bi.x, bi.y, bi.z, bi.mass
    local bivx, bivy, bivz = bi.vx, bi.vy, bi.vz
    for j = i + 1, nb do
      local bj = bodies[j]
      local dx, dy, dz = bix - bj.x, biy - bj.y, biz - bj.z
      local d2 = dx * dx + dy * dy + dz * dz
      local mag = sqrt(d2)
      mag = dt / (mag * d2)
      local bm = bj.mass * mag
      bivx = bivx - (dx * bm); bivy = bivy - (dy * bm); bivz = bivz - (dz * bm)
      bm = bimass * mag
      bj.vx = bj.vx + (dx * bm); bj.vy = bj.vy + (dy * bm); bj.vz = bj.vz + (dz * bm)
    end
    bi.vx, bi.vy, bi.vz = bivx, bivy, bivz
    bi.x = bix + dt * bivx; bi.y = biy + dt * bivy; bi.z = biz + dt * bivz
  end
end
local function energy(nb)
  local e = 0
  for i = 1, nb do
    local bi = bodies[i]
    e = e + 0.5 * bi.mass * (bi.vx * bi.vx + bi.vy * bi.vy + bi.vz * bi.vz)
    for j = i + 1, nb do
      local bj = bodies[j]
      local dx, dy, dz = bi.x - bj.x, bi.y - bj.y, bi.z - bj.z
      e = e - bi.mass * bj.mass / sqrt(dx * dx + dy * dy + dz * dz)
    end
  end
  return e
end
local n = tonumber(arg and arg[1]) or 300000
for _ = 1, n do advance(#bodies, 0.01) end
print(string.format("%.3f", energy(#bodies)))
