#!/usr/bin/env python3
"""Expected trajectories of script-driven physics moves, worked out independently in double
precision (NumPy) from the rules of the moves, frame by frame at 125 ms frames.

The rules followed (positions are node-local; t is the time along the current segment):
  position      p(t) = p0 + v t + (a / 2) t^2
  by-time start d = target - start; v = d / time; with gravity a = (0, -9.8, 0) and
                v.y = d.y / time + 4.9 time, else a = 0
  contacts      only while bouncing, with the ground y = 0: the next contact is the smallest root
                above 1e-6 of p0.y + v.y t + a.y t^2 / 2 = 0 (none: bouncing ends). At a contact
                the segment restarts there with v = v + a tc and v.y = -restitution v.y. A
                predicted interval below 0.1 s sets the restitution to 1.0 for good. Every
                contact that falls inside an update is handled in it.
  an update     step = frame time x time scale; elapsed, segment time and countdown advance; end
                mode 0 ends at the time limit, evaluated at the limit's instant (also after
                bounces); then the contacts, then the position; end mode 1 ends when an update
                with time moves the position by at most 0.01.

Output (one file, "physics_cases.txt"): for each case
  case NAME
  frame K X Y Z DONE R      (K from 1: the position after the K-th update, DONE 0 or 1, R the
                            restitution in force)
  contact T                 (the move's time of every contact, in order)
  end
The generator checks that no decision of a case lies within reach of float rounding (the 0.1 s
bounce threshold, the rest distance, the moment of a contact relative to a frame).
"""
import os
import sys

import numpy as np

FRAME = 0.125
G = 9.8


class Move:
    def __init__(self, start, velocity, acceleration, end_mode, time_limit, bouncing, restitution):
        self.p0 = np.array(start, dtype=np.float64)
        self.p = self.p0.copy()
        self.v = np.array(velocity, dtype=np.float64)
        self.a = np.array(acceleration, dtype=np.float64)
        self.end_mode = end_mode
        self.limit = time_limit
        self.bouncing = bouncing
        self.rest = restitution
        self.elapsed = 0.0
        self.since = 0.0
        self.to_next = -1.0
        self.done = False
        self.segment_start = 0.0  # move time at which the current segment began
        self.contacts = []
        self.margins = []
        self.next_contact(False)

    def position(self, t):
        return self.p0 + self.v * t + 0.5 * self.a * t * t

    def next_contact(self, now):
        if not self.bouncing:
            self.to_next = -1.0
            self.since = 0.0
            return
        over = -self.to_next if now else 0.0
        if now:
            tc = self.since + self.to_next
            self.p0 = self.position(tc)
            self.v = self.v + self.a * tc
            self.v[1] = -self.rest * self.v[1]
            self.segment_start += tc
            self.contacts.append(self.segment_start)
        roots = []
        A = 0.5 * self.a[1]
        if A != 0.0:
            disc = self.v[1] ** 2 - 4.0 * A * self.p0[1]
            if disc >= 0.0:
                s = np.sqrt(disc)
                roots = [r for r in ((s - self.v[1]) / (2 * A), (-self.v[1] - s) / (2 * A)) if r > 1e-6]
        if not roots:
            self.bouncing = False
            self.to_next = -1.0
            self.since = over
            return
        t = min(roots)
        self.margins.append(abs(t - 0.1))
        self.since = over
        self.to_next = t - over
        if t < 0.1:
            self.rest = 1.0

    def update(self, step):
        prev = self.p.copy()
        self.elapsed += step
        self.since += step
        self.to_next -= step
        if self.end_mode == 0 and self.limit <= self.elapsed:
            self.done = True
            past = self.elapsed - self.limit
            self.elapsed = self.limit
            self.since = max(0.0, self.since - past)
            self.to_next += past
        if self.bouncing:
            self.margins.append(abs(self.to_next) * 100.0)
        n = 0
        while self.bouncing and self.to_next <= 0.0:
            self.next_contact(True)
            n += 1
            assert n < 256
        # A contact this close to the update's instant could fall on either side in float.
        if self.bouncing:
            self.margins.append(abs(self.to_next) * 100.0)
        self.p = self.position(self.since)
        moved = float(np.linalg.norm(prev - self.p))
        if self.end_mode == 1 and step > 0.0:
            self.margins.append(abs(moved - 0.01) * 10.0)
            if moved <= 0.01:
                self.done = True
        return self.p


def by_time(start, target, time, gravity, end_mode, bouncing, restitution):
    d = np.array(target, dtype=np.float64) - np.array(start, dtype=np.float64)
    v = d / time
    a = np.zeros(3)
    if gravity:
        v[1] = d[1] / time + 0.5 * G * time
        a[1] = -G
    return Move(start, v, a, end_mode, time, bouncing, restitution)


def run(name, move, frames, out):
    out.append("case %s" % name)
    for k in range(1, frames + 1):
        p = move.update(FRAME)
        out.append("frame %d %.9f %.9f %.9f %d %.3f" % (k, p[0], p[1], p[2], 1 if move.done else 0, move.rest))
        if move.done:
            break
    for t in move.contacts:
        out.append("contact %.9f" % t)
    out.append("end")
    if move.margins and min(move.margins) < 1e-3:
        sys.exit("case %s: a decision lies within float rounding (margin %g)" % (name, min(move.margins)))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: physics_moves.py OUTPUT_DIR")
    out = []
    # To a target by time without gravity: straight, ends on the target after 1 s.
    run("to_no_gravity", by_time((1, 0.5, 2), (4, 0.5, -2), 1.0, False, 0, False, 0.0), 20, out)
    # 10 units along x in 2 s under gravity: v = (5, 9.8, 0), 4.9 high at 1 s, down at 2 s.
    run("to_gravity", by_time((0, 0, 0), (10, 0, 0), 2.0, True, 0, False, 0.0), 40, out)
    # Dropped from 2 units with a sideways push, bouncing with 0.5 for 5 s (never ends by itself).
    run("bounce", Move((0, 2, 0), (1, 0, 0.5), (0, -G, 0), 2, 0.0, True, 0.5), 40, out)
    # A bouncing move whose time limit (1.3 s) falls between frames after two contacts.
    run("bounce_limit", Move((0, 1, 0), (2, 0, 0), (0, -G, 0), 0, 1.3, True, 0.5), 20, out)
    # Dropped through a point on the ground under gravity, bouncing with 0.5, ending at rest.
    run("through_rest", by_time((0, 1.5, 0), (0, 0, 0), 0.55, True, 1, True, 0.5), 80, out)
    # The demo's crate: up at 2.94 under gravity, 0.6 s.
    run("crate_hop", Move((0, 0, 0), (0, 2.94, 0), (0, -G, 0), 0, 0.6, False, 0.5), 10, out)
    os.makedirs(sys.argv[1], exist_ok=True)
    with open(os.path.join(sys.argv[1], "physics_cases.txt"), "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
