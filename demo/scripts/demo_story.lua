-- The demo's story: a coroutine walks the world one step at a time, the way the engine's script
-- threads advance one frame at a time.
local story = {}

local function Walk(world)
    local here = world.start
    local carried = {}
    while here do
        local place = world.places[here]
        if place.needs and not carried[place.needs] then
            coroutine.yield(here, "The way is shut.")
            return
        end
        if place.item then
            carried[place.item] = true
        end
        coroutine.yield(here, place.text)
        here = place.north or place.east
    end
end

function story.Tell(world)
    local walker = coroutine.create(Walk)
    local step = 0
    while true do
        local ok, where, text = coroutine.resume(walker, world)
        if not ok or where == nil then
            break
        end
        step = step + 1
        print(string.format("  step %d, %s: %s", step, where, text))
    end
    print(string.format("The story took %d steps.", step))
end

return story
