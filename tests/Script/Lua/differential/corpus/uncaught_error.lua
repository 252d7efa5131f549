-- A script that ends with an error nobody catches: output up to it, then exit code 1.
print("before", select("#", ...), arg[0] ~= nil)
local function fail() error("stopped here") end
fail()
print("never printed")
