// The demo launcher page's script: everything it does goes through the page object
// KRVLauncherObject, which the engine gives the pages of its launcher folder.
//   Play        Launch("krv"): the engine's own name, so the game starts.
//   Get extras  DownloadFile of the address that "extras.js" names (tools/run-demo.sh writes it
//               for its local server); the engine calls back UpdateDownloadSpeed and
//               UpdateDownloadProgress, and at 1.0 the page has the engine's Lua print a line.
// After the game (mode 4) the page thanks the player and closes itself after two seconds.

var extrasReported = false;

function show(id, text) { document.getElementById(id).textContent = text; }

// The engine's call back with a chunk's results (the page also takes the first as the value).
function luaResult() {}

function UpdateDownloadSpeed(file, kbps) { show("speed", kbps.toFixed(1) + " KB/s"); }

function UpdateDownloadProgress(file, fraction) {
  if (fraction < 0) {
    show("message", "Fetching the extras...");
    return;
  }
  document.getElementById("fill").style.width = Math.round(Math.min(fraction, 1) * 100) + "%";
  if (fraction >= 1 && !extrasReported) {
    extrasReported = true;
    show("message", "The extras are in your game folder.");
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
