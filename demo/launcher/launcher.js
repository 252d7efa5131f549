// The demo launcher page's script: everything it does goes through the page object
// KRVLauncherObject, which the engine gives the pages of its launcher folder.
//   Play        Launch("krv"): the engine's own name, so the game starts.
//   Get extras  DownloadFile of the address that "extras.js" names (tools/run-demo.sh writes it
//               for its local server); the engine calls back UpdateDownloadSpeed and
//               UpdateDownloadProgress while the bytes come, and UpdateDownloadResult once with
//               how the download ended. Only "done" means the extras are in the game folder:
//               then the page has the engine's Lua print a line.
// After the game (mode 4) the page thanks the player and closes itself after two seconds.

function show(id, text) { document.getElementById(id).textContent = text; }

// What the page says for each way a download can end.
var outcomeTexts = {
  done: "The extras are in your game folder.",
  cut: "The transfer stopped early. Press Get extras to go on where it stopped.",
  range: "The extras server sent the wrong part of the file. Nothing was changed; try again later.",
  status: "The extras server refused the download",
  diskfull: "Your disk is full. Make some room, then press Get extras to go on where it stopped.",
  writefailed: "The extras could not be saved in your game folder.",
  damaged: "The extras arrived damaged and were not installed; your game folder is as it was. " +
           "Press Get extras to fetch them again.",
  costly: "The extras were refused as too costly to check and were not installed; your game folder is as it was.",
  address: "The extras address is not one the launcher can fetch.",
  busy: "The extras are being fetched already."
};

// The engine's call back with a chunk's results (the page also takes the first as the value).
function luaResult() {}

function UpdateDownloadSpeed(file, kbps) { show("speed", kbps.toFixed(1) + " KB/s"); }

function UpdateDownloadProgress(file, fraction) {
  if (fraction < 0) {
    show("message", "Fetching the extras...");
    return;
  }
  document.getElementById("fill").style.width = Math.round(Math.min(fraction, 1) * 100) + "%";
}

function UpdateDownloadResult(file, outcome, status) {
  var text = outcomeTexts[outcome] || "The download ended (" + outcome + ").";
  if (outcome === "status")
    text += " (" + status + ").";
  show("message", text);
  show("speed", "");
  if (outcome === "done") {
    document.getElementById("fill").style.width = "100%";
    KRVLauncherObject.ExecuteLua('print("extras downloaded")', false);
  }
}

function play() { KRVLauncherObject.Launch("krv"); }

function getExtras() {
  if (typeof extrasUrl === "undefined") {
    show("message", "No extras server: start the demo with tools/run-demo.sh.");
    return;
  }
  show("message", "Fetching the extras...");
  KRVLauncherObject.DownloadFile(extrasUrl);
}

window.onload = function () {
  if (typeof KRVLauncherObject === "undefined")
    return;
  KRVLauncherObject.ExecuteLua('print("The launcher page is up.")', false);
  show("lua", KRVLauncherObject.ExecuteLua("return _VERSION", true));
  if (KRVLauncherObject.CheckOnline()) {
    document.getElementById("dot").className = "on";
    show("onlineText", "online");
  }
  if (KRVLauncherObject.mMode == 4) {
    show("message", "Thanks for playing.");
    document.getElementById("play").style.display = "none";
    document.getElementById("extras").style.display = "none";
    setTimeout(function () { KRVLauncherObject.Launch("krv"); }, 2000);
  }
};
