#!/usr/bin/env python3
"""A mood change frame by frame, computed independently from the acting runtime's rules and the
playback controller's linear fade, for the acting tests to compare with.

Rules modelled (float32 throughout, as the engine computes):
  Controller: a fade sets the contribution to its start value; a controller played during a frame
    spends its first timed pass only clearing its just-started mark; every later pass moves a
    linear fade by  contribution + (step * (to - from)) / duration,  clamped to [0, 1]; a rising
    fade that reaches its target (>=) lands on it exactly, a falling one likewise (<=), and then
    the controller ends at its next pass.
  Frame order: controllers first, then the per-frame objects from the newest to the oldest (the
    newest status first, the monitor that deletes finished statuses last, being made before any
    status).
  Status: the first idle of an agent plays at -600, a replacing one one above its predecessor.
    Fade-in time: with both groups the entered group's own time when it has one (0 or more), else
    the left group's (its own or the preference, 0.5); with one group that group's. A status fading
    in whose controller is within 0.000001 of 1 retires its predecessor over 0.01 s (the
    predecessor's state 4) and plays alone (state 3). A status fading out (state 4) whose
    controller is within 0.000001 of 0 finishes: its successor takes its priority, and it goes to
    state 5; the monitor deletes it in the same frame's pass.

Usage: acting_moods.py OUTPUT.inc
"""

import sys

import numpy as np

F = np.float32
STEP = F(0.05)
EPS = F(0.000001)


class Controller:
    def __init__(self, fade_in):
        self.c = F(0.0)
        self.fade = (F(0.0), F(1.0), F(fade_in))
        self.just_started = True
        self.end_reached = False
        self.ended = False

    def fade_out(self, duration):
        self.fade = (self.c, F(0.0), F(duration))

    def timed_pass(self):
        if self.ended:
            return
        if self.just_started:
            self.just_started = False
            return
        if self.end_reached:
            self.ended = True
            return
        if self.fade is None:
            return
        frm, to, dur = self.fade
        value = F(self.c + F(F(STEP * F(to - frm)) / dur))
        value = min(max(value, F(0.0)), F(1.0))
        self.c = F(value)
        rising = frm < to
        if (rising and self.c >= to) or (not rising and self.c <= to):
            self.c = to
            self.fade = None
            if not rising:
                self.end_reached = True


def transition_time(from_override, to_override, preference=0.5):
    def own(override):
        return F(override) if override >= 0 else F(preference)
    if from_override is not None and to_override is not None:
        return F(to_override) if to_override >= 0 else own(from_override)
    if to_override is not None:
        return own(to_override)
    return own(from_override)


def mood_change(a_override, b_override):
    """Agent plays A (alone), then asks for B. Answers the rows after B's request, one a frame:
    (frame, B's contribution, A's contribution, B's state, A's state, B's priority)."""
    # A alone: its first idle, no predecessor.
    ca = Controller(max(transition_time(None, a_override), F(0.00001)))
    a_state = 2
    for _ in range(200):
        ca.timed_pass()
        if a_state == 2 and abs(F(ca.c - F(1.0))) <= EPS:
            a_state = 3
            break
    assert a_state == 3
    # B replaces A.
    cb = Controller(max(transition_time(a_override, b_override), F(0.00001)))
    b_state, b_priority = 2, -599
    rows = []
    for frame in range(1, 200):
        ca.timed_pass()
        cb.timed_pass()
        # Newest first: B, then A, then the monitor.
        if b_state == 2 and abs(F(cb.c - F(1.0))) <= EPS:
            if a_state in (2, 3):
                ca.fade_out(0.01)
                a_state = 4
            b_state = 3
        if a_state == 4 and abs(ca.c) <= EPS:
            b_priority = -600
            a_state = 5
        rows.append((frame, float(cb.c), float(ca.c), b_state, a_state, b_priority))
        if a_state == 5:
            break
    return rows


CASES = [
    # (name, A's override, B's override, fade time B's controller runs)
    ("from_override", 1.5, -1.0),
    ("to_override", -1.0, 0.25),
]


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    out = ["// Written by tools/generators/acting_moods.py: a mood change frame by frame.",
           "struct MoodRow { int frame; float b, a; int bState, aState, bPriority; };",
           "struct MoodCase { const char *name; float aOverride, bOverride; std::vector<MoodRow> rows; };",
           "inline const std::vector<MoodCase> &MoodCases() {",
           "    static const std::vector<MoodCase> sCases = {"]
    for name, a, b in CASES:
        rows = mood_change(a, b)
        out.append('        {"%s", %sf, %sf, {' % (name, repr(float(a)), repr(float(b))))
        for r in rows:
            out.append("            {%d, %sf, %sf, %d, %d, %d}," % (r[0], np.format_float_scientific(F(r[1]), unique=True),
                                                               np.format_float_scientific(F(r[2]), unique=True),
                                                               r[3], r[4], r[5]))
        out.append("        }},")
    out += ["    };", "    return sCases;", "}"]
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
