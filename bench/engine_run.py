#!/usr/bin/env python3
"""Measures the engine executable on the demo game, as a separate process, several runs each:

- start: process start to the first frame (headless), in milliseconds;
- frame: processor time per frame of the running loop (headless; most frames are shorter than
  the millisecond clock, so they run only the clock, cache and controller steps);
- idle: processor time per second while the game window is inactive (under Xvfb, where no
  window manager gives the window the focus);
- memory: resident memory after 10000 frames against after 100 frames.

Usage: engine_run.py ENGINE DEMO_GAME_FOLDER [RUNS]. Prints minimum and median of each figure.
"""
import ctypes
import ctypes.util
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ENGINE, GAME = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 5
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Engine:
    """One engine process with its output read line by line on a thread."""

    def __init__(self, env):
        self.lines = []
        self.marks = {}
        self.start = time.perf_counter()
        self.proc = subprocess.Popen([ENGINE], cwd=GAME, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            now = time.perf_counter()
            line = line.rstrip("\n")
            self.lines.append(line)
            if line == "step: PerfCounter(GameEngine::Loop)" and "first" not in self.marks:
                self.marks["first"] = now
            if line.startswith("frames: "):
                self.marks[line] = rss_kb(self.proc.pid)

    def wait_for(self, key, timeout=60):
        until = time.time() + timeout
        while key not in self.marks and time.time() < until and self.proc.poll() is None:
            time.sleep(0.001)
        return self.marks.get(key)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=60)
        self.reader.join(timeout=10)
        for line in self.lines:
            if line.startswith("Frames run: "):
                return int(line.split()[2])
        return 0


def environment(home, display=None):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_RUNTIME_DIR=f"{home}/run", KRV_TRACE="1", SDL_AUDIODRIVER="dummy",
               KRV_NO_LAUNCHER="1")
    os.makedirs(f"{home}/run", mode=0o700, exist_ok=True)
    if display:
        env["DISPLAY"] = display
        env["SDL_VIDEODRIVER"] = "x11"
    else:
        env["SDL_VIDEODRIVER"] = "offscreen"
    return env


def report(name, unit, values):
    values = [v for v in values if v is not None]
    if not values:
        print(f"{name:<44} (no result)")
        return
    print(f"{name:<44} min {min(values):10.3f}  median {statistics.median(values):10.3f}  {unit}  ({len(values)} runs)")


def headless_runs(home):
    starts, per_frame, growth, rss100, rss10k = [], [], [], [], []
    for _ in range(RUNS):
        engine = Engine(environment(home))
        first = engine.wait_for("first")
        starts.append((first - engine.start) * 1000.0 if first else None)
        engine.wait_for("frames: 10000")
        before = cpu_seconds(engine.proc.pid)
        time.sleep(2.0)
        used = cpu_seconds(engine.proc.pid) - before
        frames_before = engine.marks.get("frames: 10000") and 10000
        frames = engine.stop()
        a, b = engine.marks.get("frames: 100"), engine.marks.get("frames: 10000")
        if a and b:
            rss100.append(a / 1024.0)
            rss10k.append(b / 1024.0)
            growth.append((b - a) / 1024.0)
        if frames and frames_before and frames > frames_before:
            # Processor time over the last two seconds divided by the frames they ran is close
            # enough: the frames before are a small part of a two-second run.
            per_frame.append(used / max(frames - frames_before, 1) * 1e6)
    report("start to first frame (headless)", "ms", starts)
    report("processor time per frame (headless)", "us", per_frame)
    report("resident memory after 100 frames", "MiB", rss100)
    report("resident memory after 10000 frames", "MiB", rss10k)
    report("growth from 100 to 10000 frames", "MiB", growth)


def take_focus_away(display):
    """Gives the X keyboard focus to no window, as when the player switches to another program."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        return False
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XSetInputFocus(connection, 0, 0, 0)  # None, RevertToNone, CurrentTime
    x11.XFlush(connection)
    x11.XCloseDisplay(connection)
    return True


def idle_runs(home):
    xvfb = shutil.which("Xvfb")
    if not xvfb:
        print("Xvfb is not installed; the inactive-window figure is skipped.")
        return
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen([xvfb, "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = os.read(read_fd, 16).decode().strip()
    os.close(read_fd)
    idle = []
    try:
        for _ in range(RUNS):
            engine = Engine(environment(home, f":{number}"))
            engine.wait_for("first")
            time.sleep(1.0)
            take_focus_away(f":{number}")
            time.sleep(0.5)
            before = cpu_seconds(engine.proc.pid)
            time.sleep(2.0)
            idle.append((cpu_seconds(engine.proc.pid) - before) / 2.0 * 100.0)
            engine.stop()
    finally:
        server.terminate()
        server.wait()
    report("processor use, window inactive (Xvfb)", "%", idle)


with tempfile.TemporaryDirectory() as home:
    headless_runs(home)
    idle_runs(home)
