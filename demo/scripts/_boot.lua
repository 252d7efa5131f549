-- The demo game's boot script: the engine runs it at the first frame of every start, and again
-- when a save game is restored (then with the global "loaded" true).
-- It loads the demo's other scripts through the engine's loader (their enciphered twins in the
-- game's archive), tells a short story, says what the engine is doing, and once the courtyard is
-- open saves the game and restores it, which runs this script again.

print("== Quorvel engine demo ==")
print("The boot script runs in the engine's own Lua 5.1 (" .. _VERSION .. ", 32-bit float numbers).")
print("0.1 is stored as " .. tostring(0.1) .. " and 2^24 + 1 as " .. tostring(16777217) .. ".")

-- The engine's own cursor wears the demo's texture and is shown; it is drawn while the pointer is
-- inside the window.
CursorSetTexture("demo_cursor.d3dtx")
CursorHide(false)

-- The device starts at a middle effect quality with shadows off; the demo lists the quality
-- levels the device runs, asks for the highest of them and for high-quality shadows.
local qualityLevels = RenderGetQualityLevels()
print("quality levels: " .. table.concat(qualityLevels, ", "))
RenderSetCurQualityLevel(qualityLevels[#qualityLevels] or 9)
RenderSetFXShadowsRenderingQuality(2)

dofile("demo_world.lua")
local story = require("demo_story")

story.Tell(DemoWorld)

-- The game's lines live in one language database per language; "prefs_language.prop" makes the
-- English one current at start.
print("title: " .. LanguageGetTextFromID(LanguageGetDatabase(), 1))

-- Spoken lines show as subtitles: when a line comes into view the engine calls OnSubtitleShown with
-- its subtitle id, and the text agent "subtitle" (at the bottom of the picture) is bound to the
-- line, so it follows the line's clock, and shows the speaker and the text; when the line leaves,
-- OnSubtitleGone empties it.
function OnSubtitleShown(id)
    SubtitleBindDisplayAgent(id, "subtitle")
    local line = SubtitleGetPrefix(id) .. ": " .. SubtitleGetText(id)
    TextSet("subtitle", line)
    print("subtitle: " .. line)
end
function OnSubtitleGone(id)
    TextSet("subtitle", "")
    print("subtitle ended")
end
SubtitleSetCreateCallback("OnSubtitleShown")
SubtitleSetDestroyCallback("OnSubtitleGone")

-- The game's mix: the voice over everything, the effects (the footsteps and the tone of the movie
-- on the courtyard's screen, which plays at the effects' volume) and the ambience well under it,
-- so a spoken line is heard over whatever else plays.
local mix = GetPreferences()
PropertyCreate(mix, "Audio Mix Voice", "float", 1.0)
PropertyCreate(mix, "Audio Mix Sound", "float", 0.1)
PropertyCreate(mix, "Audio Mix Ambient", "float", 0.4)

-- The note categories the game's dialogs sort their notes by (a restore finds them registered).
if not loaded then
    NoteAddCategory("todo", {r = 1, g = 0.8, b = 0.2, a = 1})
    NoteAddCategory("lore", {r = 0.3, g = 0.6, b = 1, a = 1})
end

-- The key L switches between the English and the German database; the courtyard's title and sign
-- follow.
function OnLanguageKey(event)
    if LanguageGetCurLanguage() == "german" then
        LanguageSetDatabase("english.langdb")
    else
        LanguageSetDatabase("german.langdb")
    end
    print("title: " .. DemoTitleLine())
    ShowDemoTitle()
    RefreshCourtyardSign()
end

if loaded then
    print("The boot script runs again: the game was restored from its save (loaded is true).")
end

-- The player's inventory is the runtime property set "demo_inventory.prop", which save games
-- carry: the first start gives the player 3 coins, a restore brings back what was saved. A key
-- callback prints every change of the coins (the engine runs it as a script thread once the
-- frame hands out the set's changes).
function OnCoinsChanged(key, value)
    print("inventory: coins now " .. tostring(value))
end
local inventory = SaveLoadGetRuntimeProperties("demo_inventory.prop")
if not loaded then
    PropertyCreate(inventory, "Coins", "int", 3)
end
PropertyAddKeyCallback(inventory, "Coins", OnCoinsChanged)
print("inventory: " .. tostring(PropertyGet(inventory, "Coins")) .. " coins")

-- F9 loads the newest numbered save of the courtyard ("Courtyard - NN.save" in the player's
-- folder), if there is one.
function OnLoadNewestSave(event)
    local newest, number = nil, 0
    local name = FileFindFirst("Courtyard - *.save", FileGetUserDirectory())
    while name do
        local n = tonumber(string.match(name, " %- (%d+)%.save$")) or 0
        if n > number then
            newest, number = name, n
        end
        name = FileFindNext("Courtyard - *.save")
    end
    if newest then
        print("loading " .. newest)
        LoadGame(newest)
    end
end

-- Every start writes a numbered save of the courtyard; only the newest kKeptSaves of them stay, as
-- a game keeps its last few. Only names of exactly that form ("Courtyard - " and digits, ".save",
-- letter case as written) count, so a save the player named otherwise is never removed, nor is the
-- one just written. A number is compared as a number (100 is newer than 99).
kKeptSaves = 3
function KeepNewestSaves(base, written)
    local pattern = base .. " - *.save"
    local older = {}
    local name = FileFindFirst(pattern, FileGetUserDirectory())
    while name do
        local digits = string.match(name, "^" .. base .. " %- (%d+)%.save$")
        if digits and name ~= written then
            table.insert(older, {name = name, number = tonumber(digits)})
        end
        name = FileFindNext(pattern)
    end
    table.sort(older, function(a, b) return a.number > b.number end)
    for i = kKeptSaves, #older do
        FileDelete(older[i].name)
        print("removed old save: " .. older[i].name)
    end
end

-- The game names itself, seeds its random choices (the same choices on every run) and counts its
-- starts in the player's registry (the section "Demo", the value "Played"; a missing value reads
-- as 0). A restore is no new start: it neither counts nor seeds again, so the choices go on.
GameSetName("QuorvelDemo")
-- The characters' style modules follow their mood keys ("Style Idle", "Style Guide", the user
-- idle slots) whenever they change, not only while a chore animates them: the hero's mood is set
-- by this script and by the keeper's dialog alike. It must be on before the courtyard's agents
-- are made (a module registers what it listens to when it is attached).
StyleIdleUsePersistentBehavior(true)
if not loaded then
    RandomSeed(7)
    local played = RegistryGetValue("Demo", "Played") + 1
    RegistrySetValue("Demo", "Played", played)
    print("times played: " .. played)
    timesPlayed = played
end

-- The first start writes a manifest of what opening the courtyard loaded (in the game's folder);
-- every later start preloads what it names, the cast scene among it, before the courtyard opens.
-- Both calls answer whether they did it: a manifest that could not be written or read is said
-- to be so, never to be done, and a start that found none writes it again for the next.
kPreloadManifest = "demo_preload.manifest"
manifestWanted = false

-- A second script thread (started again after a restore): the parrot says one of three lines,
-- chosen at random, then sleeps two seconds of game time and goes round again.
local parrotLines = {"Pieces of eight!", "Who's a clever bird?", "Mind the crate!"}
parrot = ThreadStart(function()
    while true do
        print("parrot says: " .. parrotLines[RandomInt(1, 3)])
        Sleep(2)
    end
end)

-- Called with each agent's table as the agent is set up: a character's runtime set counts its
-- set-ups in "Demo Setups" (1 at the first start; the save game keeps it, so 2 after the restore).
function OnSetupAgent(agent)
    local props = agent.mProps
    if props ~= nil and props["Demo Setups"] ~= nil then
        props["Demo Setups"] = props["Demo Setups"] + 1
        print("a character is set up, its count now " .. props["Demo Setups"])
    end
end

-- Called by the engine after each frame's update once the scripts switch the post-update call on.
function EnginePostUpdate()
end

-- The title line of the courtyard in the game's language: line 1 of the current database.
function DemoTitleLine()
    return LanguageGetTextFromID(LanguageGetDatabase(), 1)
end

-- The text agent "title" shows the title line once the courtyard is open (before, it has no agent):
-- the courtyard's thread sets titleShown.
titleShown = false
function ShowDemoTitle()
    if titleShown then
        TextSet("title", DemoTitleLine())
    end
end

-- The courtyard's entry function: the engine runs it as a script thread once the scene is open
-- and its agents (its own and those of the scenes it references) exist. The title shows its line.
-- The hero waves from the courtyard's first frame on ("hero_wave", looping, at priority 0) and idles
-- (HeroCalm): switching its "Style Idles On" starts the base idle its style keys name (the
-- breathing chore, looping at the base idle's priority, faded in over half a second) and its mood,
-- "calm", whose idle its style guide names. The banner's cloth scrolls
-- from the first frame on: a chore whose animation moves its texture's U offset, looped alike.
-- At the first start the hero also greets: the thread waits for the two-second greeting to end,
-- then for the hero's step ("hero_step", an animation that only moves the hero forward at 1.2 a
-- second for half a second; the hero's walk animator plays its walk cycle to match and fades it
-- out when the hero stands again), then waits three frames more, saves the game and asks for it
-- to be restored; after the restore the hero waves and idles where it stepped to, the banner
-- scrolls, and the thread saves no more. Either way the thread ends following the hero's walks
-- (a click on the ground sends the hero walking there): while the hero walks it prints the hero's
-- place each frame, and when the walk ends where the hero arrived.
-- While it follows the walks the crate turns 5 degrees about Y at each whole second of the game's
-- time after the restore (read off the banner's looping scroll: its controller's time, folded over
-- the chore's length), set with AgentSetRot on the crate AgentFind found, and says so.
-- The hero's calm mood from its style keys. Its style module learns the guide's name only when
-- "Style Guide" changes (the value its prop file gives is not read before), so the name is set
-- again here; then "calm" is the mood and the idles are switched on.
function HeroCalm()
    AgentSetProperty("hero", "Style Guide", "hero")
    AgentSetProperty("hero", "Style Idle", "calm")
    AgentSetProperty("hero", "Style Idles On", true)
end

local crate = {}
local function TurnCrate()
    if not crate.scroll or not crate.length or crate.length <= 0 then
        return
    end
    local now = ControllerGetTime(crate.scroll)
    local step = now - crate.last
    if step < 0 then
        step = step + crate.length
    end
    crate.last = now
    crate.elapsed = crate.elapsed + step
    while crate.elapsed >= 1 do
        crate.elapsed = crate.elapsed - 1
        crate.seconds = crate.seconds + 1
        AgentSetRot(crate.agent, {x = 0, y = crate.start + 5 * crate.seconds, z = 0})
        print(string.format("crate turned to %.1f", AgentGetRot(crate.agent).y))
    end
end

local function NextFrame()
    coroutine.yield()
    TurnCrate()
end

-- The ghost appears where the pointer passes: each frame while the pointer is over the ghost's
-- box, its alpha buffer rises around the point where the pointer meets it (by a quarter at that
-- point, less further out, nothing from kGhostRadius on: ShaderAdjustAlphaBuffer's
-- (1 - d / radius)^2 rule), up to 1. The ghost stands in the courtyard from the start, unseen
-- (its mesh gives every vertex alpha 0), and the constant alpha of 0.8 the courtyard gives it
-- (ShaderSetAlphaBuffer) keeps it a ghost: at most that much of it shows even where its buffer is
-- full. The constant alpha is in the ghost's runtime properties, so a saved game carries it; the
-- buffer itself is the mesh's and starts afresh.
kGhostRadius = 0.35
kGhostRise = 0.25
kGhostMostAlpha = 0.8

local function HauntGhost()
    while true do
        if AgentIsUnderCursor("ghost") then
            ShaderAdjustAlphaBuffer("ghost", CursorGetPointOnAgent("ghost"), kGhostRadius, kGhostRise)
        end
        coroutine.yield()
    end
end

local function FollowHeroWalks()
    while true do
        while not PathAgentIsPathing("hero") do
            NextFrame()
        end
        while PathAgentIsPathing("hero") do
            local at = AgentGetWorldPos("hero")
            print(string.format("hero at %.4f %.4f %.4f", at.x, at.y, at.z))
            NextFrame()
        end
        local at = AgentGetWorldPos("hero")
        print(string.format("hero arrived at (%.4f, %.4f, %.4f)", at.x, at.y, at.z))
    end
end

-- The sign above the keeper's head shows two pages, one line each (its set shows one line a page).
-- A playback controller paces its pages: the page shown is the one the controller's time has
-- reached, and the sign's playback speed shows a page whole as soon as it is reached. The
-- controller never plays, so the page stays until the key Page Down turns it: TextAdvancePage
-- moves the controller to the next page's start; on the last page the key goes back to the first
-- (a moment into it: at time 0 nothing of the text is reached yet). The key is mapped here, on
-- the sign's own mapper ("demo_sign.imap", empty in the data), emptied first so that the boot
-- script running again after a restore maps it once. The pages are lines 20 and 21 of the current
-- language database; a language switch sets them again in the new language (RefreshCourtyardSign).
-- The page shown is kept in the sign's own key "Sign Page" (demo_sign.prop gives 1), which a save
-- carries: the pacing controller does not outlive a restore, so the restored sign opens on the
-- page its key names, and the console says that page.
kSignPageIDs = {20, 21}
function SignPages()
    local pages = {}
    for i, id in ipairs(kSignPageIDs) do
        pages[i] = LanguageGetTextFromID(LanguageGetDatabase(), id)
    end
    return pages
end
local kSignMapper = "demo_sign"
local kPageDownKey = 34
local kSignFirstPageTime = 0.01
local kSignPacerLength = 10
local sign = {}

local kSignPageKey = "Sign Page"

-- The pacer set a moment into the start of the sign's page (its place in the text as a fraction of
-- the text: the pages' lengths differ between languages), and the page kept in the sign's key.
local function PaceSign(pages)
    local text = table.concat(pages, "\n")
    local start = 0
    for i = 1, sign.page - 1 do
        start = start + #pages[i] + 1
    end
    ControllerSetTime(sign.pacer, kSignFirstPageTime + kSignPacerLength * start / #text)
    AgentSetProperty("sign", kSignPageKey, sign.page)
end

function ShowCourtyardSign()
    local pages = SignPages()
    TextSet("sign", table.concat(pages, "\n"))
    sign.pacer = TextCreatePlaybackController("sign")
    ControllerSetLength(sign.pacer, kSignPacerLength)
    local page = loaded and AgentGetProperty("sign", kSignPageKey) or 1
    if type(page) ~= "number" or page < 1 or page > #pages then
        page = 1
    end
    sign.page = math.floor(page)
    PaceSign(pages)
    print(string.format("sign: page %d of %d: %s", sign.page, #pages, pages[sign.page]))
    InputMapperClear(kSignMapper)
    InputMapperAddEvent(kSignMapper, kPageDownKey, 0)
    InputMapperSetCallback(kSignMapper, 0, "OnSignPage")
    InputMapperActivate(kSignMapper)
end

-- The key Page Down: the sign's next page, or its first after the last. When the sign comes to
-- "Mind the parrot!" the parrot flies down onto the crate.
function OnSignPage(event)
    if sign.pacer == nil then
        return
    end
    local pages = SignPages()
    if sign.page < #pages then
        TextAdvancePage("sign")
        sign.page = sign.page + 1
        AgentSetProperty("sign", kSignPageKey, sign.page)
    else
        sign.page = 1
        PaceSign(pages)
    end
    print(string.format("sign: page %d of %d: %s", sign.page, #pages, pages[sign.page]))
    if sign.page == 2 then
        ParrotFliesOntoCrate()
    end
end

-- After a language switch: the sign's pages in the new language, on the page it showed. The pacer
-- is set from the pages themselves, a moment into the shown page's start as a fraction of the
-- text (the pages' lengths differ between languages), not turned with TextAdvancePage: the new
-- text reaches the sign through its key, which a page turn made here does not see yet.
function RefreshCourtyardSign()
    if sign.pacer == nil then
        return
    end
    local pages = SignPages()
    TextSet("sign", table.concat(pages, "\n"))
    PaceSign(pages)
end

-- The parrot glides in a straight line (no gravity) onto the middle of the crate's top (the crate
-- is a box of side 1 standing on its centre's height 0.5 below the top) in a second and a half,
-- moving its node; OnLanded hears "parrot" when it is there.
function ParrotFliesOntoCrate()
    local top = AgentGetWorldPos("crate")
    top.y = top.y + 0.5
    PhysicsMoveAgentToByTime("parrot", top, 1.5, true, false)
    print(string.format("parrot flies to (%.1f, %.1f, %.1f)", top.x, top.y, top.z))
end

-- A spoken line that begins a sequence of lines (the greeting's track begins one) is announced
-- with its text as its subtitle begins, before the subtitle is shown.
function OnLinesBegin(id)
    print("lines begin: " .. SubtitleGetText(id))
end

function HearLinesBegin()
    SubtitleSetBeginSequenceCallback("OnLinesBegin")
end

-- The choices of the courtyard's conversation, on either dialog system: each offered choice is
-- printed ("choice 1: <first line> [<display text>]") and shown on the screen on a text agent of
-- its own ("choice_1", "choice_2", ... in the demo's font, at the left edge of the picture under
-- the sign, where they cover neither the characters nor the movie screen), whose selection box
-- covers its drawn panel; a click on one selects it. With nothing picked in time a watcher thread
-- picks "Say goodbye" (or, failing that, the last choice), so unattended runs go on. The wait is
-- long enough for a player to read the choices when the game is seen on a display, and short
-- without one (a run headless, as the tests run the demo).
kTalkChoiceWait = hasDisplay and 20 or 5
print("a choice waits " .. kTalkChoiceWait .. " s for the player")
local talk = {offered = {}, agents = {}, serial = 0}

local function HideTalkChoices()
    for _, agent in ipairs(talk.agents) do
        AgentDestroy(agent)
    end
    talk.agents = {}
    talk.offered = {}
end

-- Selects offered choice n of the conversation (a click on its text, or a test); false when no
-- such choice is offered.
function SelectTalkChoice(n)
    local choice = talk.offered[n]
    if choice == nil or talk.take == nil then
        return false
    end
    print(string.format("choice %d picked: %s", n, choice.text))
    talk.picked = true
    local take = talk.take
    talk.take = nil
    HideTalkChoices()
    take(choice)
    return true
end

-- A choice's text is drawn flat on the screen, not in the courtyard, so its agent's selection box
-- is worked out to cover the panel as drawn. The agent is turned to face the way its camera looks:
-- then its local X and Y run along the screen's rows and columns at one depth, so a flat box
-- there is seen as a rectangle, and each screen pixel is a fixed step along them. The panel, in
-- pixels: the laid-out line (its width from the layout, its height the line height), widened by the
-- extrusions, at "Text Scale" on the reference screen (whose height spans the window's). It is
-- centred on the anchor, its text standing on it; kept on the screen, the centred line's anchor
-- stays 0.025 of the screen from the sides, the line counted at 0.001 of the screen per glyph unit.
-- The box is that rectangle carried back through the camera, thin in depth. The text module moves
-- the anchor to the box (its middle across, its bottom), so the text offset moves it back onto the
-- agent's place.
local function TurnToward(rotation, v)
    -- v rotated by the unit quaternion: v + 2w (q x v) + 2 q x (q x v).
    local qx, qy, qz, qw = rotation.x, rotation.y, rotation.z, rotation.w
    local cx, cy, cz = qy * v.z - qz * v.y, qz * v.x - qx * v.z, qx * v.y - qy * v.x
    local dx, dy, dz = qy * cz - qz * cy, qz * cx - qx * cz, qx * cy - qy * cx
    return {x = v.x + 2 * (qw * cx + dx), y = v.y + 2 * (qw * cy + dy), z = v.z + 2 * (qw * cz + dz)}
end

local function FitChoiceBox(name, at)
    local camera = AgentGetCamera(name)
    local screen = RenderGetScreenResolution()
    local reference = AgentGetProperty(name, "Text Reference Screen Size")
    if camera == nil or screen == nil or reference == nil or screen.x <= 0 or screen.y <= 0 or reference.y <= 0 then
        return false
    end
    local facing = AgentGetWorldRotQuat(camera)
    if facing == nil then
        return false
    end
    AgentSetWorldRotFromQuat(name, facing)
    -- How far one unit along the agent's X and Y moves its place on the screen, in pixels.
    local step = 0.1
    local here = CameraGetScreenPosFromWorldPos(camera, at)
    local alongX = TurnToward(facing, {x = step, y = 0, z = 0})
    local alongY = TurnToward(facing, {x = 0, y = step, z = 0})
    local across = CameraGetScreenPosFromWorldPos(camera, {x = at.x + alongX.x, y = at.y + alongX.y, z = at.z + alongX.z})
    local up = CameraGetScreenPosFromWorldPos(camera, {x = at.x + alongY.x, y = at.y + alongY.y, z = at.z + alongY.z})
    if here == nil or across == nil or up == nil or here.z <= 0 then
        return false
    end
    local perX = (across.x - here.x) * screen.x / step
    local perY = (up.y - here.y) * screen.y / step
    if math.abs(perX) < 1e-6 or math.abs(perY) < 1e-6 then
        return false
    end
    -- The panel in pixels, from the anchor (right and down).
    local scale = AgentGetProperty(name, "Text Scale") * screen.y / reference.y
    local width = TextGetWidth(name)
    local halfWidth = (width * 0.5 + AgentGetProperty(name, "Text Extrude X")) * scale
    local extrude = AgentGetProperty(name, "Text Extrude Y") * scale
    local top = -(TextGetLineHeight(name) * scale + extrude)
    local lowest = width * 0.0005 + 0.025
    local kept = math.min(math.max(here.x, lowest), math.max(lowest, 0.975 - width * 0.0005))
    local middle = (kept - here.x) * screen.x
    local x0, x1 = (middle - halfWidth) / perX, (middle + halfWidth) / perX
    local y0, y1 = top / perY, extrude / perY
    local min = {x = math.min(x0, x1), y = math.min(y0, y1), z = -0.002}
    local max = {x = math.max(x0, x1), y = math.max(y0, y1), z = 0.002}
    AgentSetProperty(name, "Extents Min", min)
    AgentSetProperty(name, "Extents Max", max)
    AgentSetProperty(name, "Text Offset", {x = -(min.x + max.x) * 0.5, y = -min.y, z = 0})
    return true
end

-- Offers the choices (each {text = what it says, shown = its printed line}) until one is taken:
-- take(choice) hands the picked one to its dialog; running() tells whether the dialog still waits.
local function OfferTalkChoices(choices, take, running)
    HideTalkChoices()
    talk.serial = talk.serial + 1
    local serial = talk.serial
    talk.take = take
    talk.picked = false
    for n, choice in ipairs(choices) do
        print(string.format("choice %d: %s", n, choice.shown ~= "" and choice.shown or "(no text)"))
        talk.offered[n] = choice
        local name = "choice_" .. n
        local at = kTalkChoicePlaces[n] or {x = kTalkChoicePlaces[1].x, y = kTalkChoicePlaces[1].y - 0.3 * (n - 1),
                                          z = kTalkChoicePlaces[1].z}
        local agent = AgentCreate(name, "demo_choice.prop", at)
        if agent ~= nil then
            TextSet(name, n .. ". " .. choice.text)
            if not FitChoiceBox(name, at) then
                print("choice " .. n .. ": no camera sees it, so it cannot be clicked")
            end
            table.insert(talk.agents, agent)
        end
    end
    local offeredAt = GetTotalTime()
    ThreadStart(function()
        while not talk.picked and talk.serial == serial and running() do
            if GetTotalTime() - offeredAt >= kTalkChoiceWait then
                local pick = #talk.offered
                for n, choice in ipairs(talk.offered) do
                    if string.lower(choice.text) == "say goodbye" then
                        pick = n
                    end
                end
                print("no choice picked: the talk takes choice " .. pick)
                SelectTalkChoice(pick)
                return
            end
            coroutine.yield()
        end
    end)
end

-- Where the choices stand in the courtyard: the first under the sign, the next below it.
kTalkChoicePlaces = {{x = 0.5, y = 2.27, z = 0.6}, {x = 0.5, y = 1.98, z = 0.6}}

-- The keeper's talk, "courtyard_talk.dlog", when the graph dialogs are on. Each node that begins
-- is announced with its kind and id ("dialog node: exchange (dlg_id: ...)"); each offered choice
-- shows the first line it leads to and its display text. After the talk it prints "conversation
-- over" and whether the archive is unlocked ("archive unlocked: true" once the keeper answered
-- the question about it).
kTalkNodeKinds = {"start", "exchange", "choices", "logic", "jump", "conditional", "text", "script",
                  "chore", "wait", "sequence", "parallel", "idle", "notes", "exit"}

for _, kind in ipairs(kTalkNodeKinds) do
    _G["OnTalkNodeBegin_" .. kind] = function(dlg, id, instance, count)
        print("dialog node: " .. kind .. " (" .. tostring(id) .. ")")
    end
end

function OnTalkChoicesAvailable(instance)
    local choices = {}
    for n, choice in ipairs(DlgGetChoices(instance)) do
        local first = choice["First Line"] or ""
        local display = choice["Choice Display Text"] or ""
        local shown = first
        if display ~= "" and display ~= first then
            shown = shown == "" and display or (shown .. " [" .. display .. "]")
        end
        choices[n] = {id = choice["Choice ID"], text = display ~= "" and display or first, shown = shown}
    end
    OfferTalkChoices(choices, function(choice)
        DlgSelectChoice(instance, choice.id)
    end, function()
        return DlgIsRunning(instance)
    end)
end

local function CourtyardTalk()
    for _, kind in ipairs(kTalkNodeKinds) do
        DlgSetCallbackNodeBegin("OnTalkNodeBegin_" .. kind, kind)
    end
    DlgAddCallbackChoicesAvailable("OnTalkChoicesAvailable")
    local instance = DlgRun("courtyard_talk.dlog", "start")
    DlgWait(instance)
    talk.take = nil
    HideTalkChoices()
    print("conversation over")
    -- Asking about the archive ends with the keeper's answer, whose logic node unlocks it.
    print("archive unlocked: " .. tostring(PropertyGet(GameLogicGet(), "Archive Unlocked")))
end

-- The courtyard's conversation on the classic dialog system (when the graph dialogs are off): the
-- keeper greets the hero (the greeting's line shows as a subtitle), the player picks what the
-- hero says: asking about the lamp (its answer shows as timed text, and the choices come again) or
-- saying goodbye, which ends the dialog. The choices show and wait for the player as the graph
-- talk's do; the choice callback prints them ("choices: ...") and, once one is taken, what the
-- hero chooses. While the keeper greets, its exchange chore sets the hero's mood to
-- "calm(alert)" (the alert breath of the hero's style guide); the dialog owns that mood, and its
-- end stops it and clears the hero's mood keys, so the end callback returns the hero to "calm".
function OnClassicDialogBegin(id)
    print("classic dialog begins")
end

function OnClassicDialogEnd(id)
    print("classic dialog ends")
    HeroCalm()
end

function OnClassicChoices(id)
    local names, choices = {}, {}
    for i = 1, DialogGetNumChoices(id) do
        names[i] = DialogGetChoiceName(id, i)
        choices[i] = {index = i, text = names[i], shown = names[i]}
    end
    print("choices: " .. table.concat(names, ", "))
    OfferTalkChoices(choices, function(choice)
        print("hero chooses: " .. string.lower(choice.text))
        DialogSelectChoice(id, choice.index)
    end, function()
        return DialogIsRunning(id)
    end)
end

function ClassicConversation()
    DialogUISetNewChoiceCallback("OnClassicChoices")
    DialogUISetDlgBeginCallback("OnClassicDialogBegin")
    DialogUISetDlgEndCallback("OnClassicDialogEnd")
    DialogRunAndWait("courtyard", "greeting")
    talk.take = nil
    HideTalkChoices()
    print("conversation over")
end

function courtyard()
    print("courtyard agents: " .. table.concat(SceneGetAgentNames("courtyard"), ", "))
    if timesPlayed == 1 or manifestWanted then
        manifestWanted = false
        if ResourceSaveManifest(kPreloadManifest) then
            print("manifest written: " .. kPreloadManifest)
        else
            print("manifest could not be written: " .. kPreloadManifest)
        end
    end
    titleShown = true
    ShowDemoTitle()
    ShowCourtyardSign()
    HearLinesBegin()
    PlayAnimation("hero", "hero_wave", 0, true)
    HeroCalm()
    local scroll = ChorePlay("banner_scroll", 0)
    ControllerSetLooping(scroll, true)
    crate = {agent = AgentFind("crate"), scroll = scroll, length = ChoreGetLength("banner_scroll"),
             last = ControllerGetTime(scroll), elapsed = 0, seconds = 0}
    crate.start = AgentGetRot(crate.agent).y
    -- At the first start the parrot (of the cast) flies up beside the title, out of the cameras'
    -- sight (so no click on the ground can meet its selection box); a restored game finds it
    -- where the save put it (on the crate, once the sign sent it there). The visitor stays where
    -- it stands, holding the lamp in the walk boxes' hole.
    if not loaded then
        AgentSetWorldPos("parrot", {x = -2, y = 10, z = 0})
    end
    local perch = AgentGetWorldPos("parrot")
    print(string.format("parrot at (%.1f, %.1f, %.1f)", perch.x, perch.y, perch.z))
    -- The courtyard's ambience loops in the ambient group at 0.6 (the key I fades it).
    local ambience = AudioPlay("courtyard_ambience", 0.6)
    ControllerSetLooping(ambience, true)
    ControllerSetAmbient(ambience, true)
    courtyardAmbience = ambience
    ambienceFaded = false
    ShaderSetAlphaBuffer("ghost", kGhostMostAlpha)
    ThreadStart(HauntGhost)
    -- The screen's movie turned its "Movie playing" off when it reached its last frame, and a save
    -- keeps that key; a restored screen has no movie open, so it would show only its own texture
    -- (a blank panel). It plays the intro again, which ends on the same last frame.
    if loaded and not AgentGetProperty("screen", "Movie playing") then
        AgentSetProperty("screen", "Movie playing", true)
    end
    if not gateOpen then
        print("keeper: What is the gate's password? (type it, then Return)")
    end
    if loaded then
        FollowHeroWalks()
        return
    end
    -- The greeting's chore plays line 2 of the language database: its subtitle, its lip sync and
    -- its voice, all on the line's own track.
    ChorePlayAndWait("hero_greet")
    print("greeted")
    -- The game switches to German and back: the current language database, and with it the
    -- language whose folder under "Localized" is open. In German the hero waits a second and
    -- greets once more: the same chore plays the German line.
    LanguageSetDatabase("german.langdb")
    print("title: " .. DemoTitleLine())
    ShowDemoTitle()
    RefreshCourtyardSign()
    print("language: " .. LangGetCurLanguage())
    Sleep(1)
    ChorePlayAndWait("hero_greet")
    print("greeted in german")
    LanguageSetDatabase("english.langdb")
    ShowDemoTitle()
    RefreshCourtyardSign()
    print("language: " .. LangGetCurLanguage())
    -- The courtyard's conversation, on whichever dialog system is on (a restored game has had it).
    if DlgIs20SystemEnabled() then
        CourtyardTalk()
    elseif not loaded then
        ClassicConversation()
    end
    PlayAnimationAndWait("hero", "hero_step")
    print("stepped")
    for frame = 1, 3 do
        coroutine.yield()
    end
    -- The greeting earned the player two coins, then the game is saved twice: a numbered save of
    -- the courtyard, and the save the game restores at once.
    PropertySet("demo_inventory.prop", "Coins", PropertyGet("demo_inventory.prop", "Coins") + 2)
    local name = SaveGame("demo")
    print("SaveGame wrote " .. tostring(name))
    local numbered = SaveGameIncremental("Courtyard", false)
    print("numbered save: " .. tostring(numbered))
    if numbered then
        KeepNewestSaves("Courtyard", numbered)
    end
    LoadGame("demo")
    FollowHeroWalks()
end

-- The key I fades the courtyard's ambience out over a second, and at the next press in again
-- to 0.6; each fade starts from where the ambience is now.
function OnAmbienceKey(event)
    if courtyardAmbience == nil then
        return
    end
    ambienceFaded = not ambienceFaded
    ControllerFadeTo(courtyardAmbience, 1, ambienceFaded and 0 or 0.6)
    print(ambienceFaded and "ambience fades out" or "ambience fades in")
end

-- A debug key (F2) prints, on one line, the names of the dialogs of the courtyard's classic
-- dialog resource.
function OnDialogNamesKey(event)
    local names = DialogGetAllNames("courtyard")
    print("courtyard dialogs: " .. (names and table.concat(names, ", ") or "(none)"))
end

-- The keeper asks for the gate's password. The letter keys and the space bar typed gather in
-- typedPassword (each key says what is typed so far); Return hands them over: each typed word is matched against the demo's word
-- dictionary ("demo_words.dic", a plain file beside the game's archive), and a word holding a
-- dictionary word of three letters or more opens the gate.
DictionaryLoad("demo_words.dic")
typedPassword = ""
gateOpen = false

function OnPasswordKey(event)
    typedPassword = typedPassword .. string.lower(string.char(event.code))
    print("typed: " .. typedPassword)
end

function OnPasswordEnter(event)
    local typed = typedPassword
    typedPassword = ""
    for word in string.gmatch(typed, "%S+") do
        local found = DictionaryMatchSubString(word, 3)
        if found then
            gateOpen = true
            print("keeper: " .. found .. " is the word. The gate opens.")
            return
        end
    end
    print("keeper: \"" .. typed .. "\" is not the word.")
end

-- Told the name of the courtyard's camera agent whenever the camera it is seen through changes.
function OnCamera(name)
    print("camera: " .. name)
end

-- The gate trigger around the visitor calls this, by its default name (the agent, "Entered", the
-- trigger), in the first frame after the courtyard opens.
function visitorEnteredgate()
    print("visitor entered gate")
end

-- The demo's input mapper ("demo.imap"): pointing at an agent names it, and so does a click; a
-- click where no agent is under the pointer sends the hero walking to the point of the courtyard's
-- floor (its walk boxes) that the pointer is on.
function OnRollover(event)
    print("rollover: " .. event.agentName)
end

function OnRolloverEnd(event)
    print("rollover ended: " .. event.agentName)
end

-- A click on an agent shows the courtyard through the side camera for a moment: the camera is
-- pushed at once, and a thread pops it when kSideCameraTime seconds of game time have passed since
-- the last such click (a click meanwhile makes the moment last from then on), so the frames in
-- between are drawn through it.
kSideCameraTime = 1
local sideCameraUntil = nil
function ShowSideCamera()
    local shown = sideCameraUntil ~= nil
    sideCameraUntil = GetTotalTime() + kSideCameraTime
    if shown then
        return
    end
    CameraPush("cam_side")
    ThreadStart(function()
        while GetTotalTime() < sideCameraUntil do
            coroutine.yield()
        end
        sideCameraUntil = nil
        CameraPop("cam_side")
    end)
end

-- A click on the crate throws it straight up at 2.94 a second under gravity (9.8 down), moving its
-- node until the 0.6 s of the move are over: it is 0.441 high at 0.3 s and back on the ground at
-- 0.6 s, when the engine tells OnLanded.
-- Every click also counts the courtyard's agents and names the agent under the cursor; a click
-- on an agent shows the courtyard through the side camera for a moment (ShowSideCamera).
function OnClick(event)
    local under = AgentAtCursorPos()
    print("courtyard has " .. #SceneGetAgents("courtyard") .. " agents; under the cursor: " ..
          (under and AgentGetName(under) or "nothing"))
    local choice = tonumber(string.match(event.agentName, "^choice_(%d+)$") or "")
    if choice ~= nil and SelectTalkChoice(choice) then
        return
    end
    if event.agentName ~= "" then
        print("clicked: " .. event.agentName)
        ShowSideCamera()
        if event.agentName == "crate" then
            PhysicsMoveAgent("crate", {x = 0, y = 2.94, z = 0}, {x = 0, y = -9.8, z = 0}, true, "time", 0.6)
        end
        return
    end
    local at = WalkBoxesGetClickPos()
    if at then
        print(string.format("hero walks to (%.4f, %.4f, %.4f)", at.x, at.y, at.z))
        PathAgentTo("hero", at)
    end
end

-- Told the agent's name whenever one of its scripted physics moves ends.
function OnLanded(name)
    print("landed: " .. name)
end
PhysicsSetDoneMovingCallback("OnLanded")

InputMapperActivate("demo")

-- Asks for the courtyard; the engine opens it at the start of the next frame, and its cameras,
-- pushed as they are set up, are reported to OnCamera.
if not loaded and timesPlayed ~= nil and timesPlayed > 1 then
    if ResourceLoadManifest(kPreloadManifest) then
        print("manifest preloaded: " .. kPreloadManifest)
    else
        print("manifest could not be preloaded: " .. kPreloadManifest)
        manifestWanted = true
    end
end
SceneOpen("courtyard")
SceneAddOnCameraChangeCallback("courtyard", "OnCamera")

print("The boot script is done; the engine keeps running frames until the window closes (or Ctrl+C).")
