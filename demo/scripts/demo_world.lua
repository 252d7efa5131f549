-- The demo's world: three places and what connects them (a global table the story walks).
DemoWorld = {
    start = "harbour",
    places = {
        harbour = { text = "A foggy harbour. A lighthouse blinks to the north.", north = "lighthouse" },
        lighthouse = { text = "The lighthouse keeper hands you a brass key.", item = "brass key", east = "archive" },
        archive = { text = "A locked archive. The brass key fits.", needs = "brass key" },
    },
}
