#!/usr/bin/env python3
"""An independent model of the classic item runtime's shuffle playback modes.

It follows the written rules, not the engine's code: the runtime's generator (state = state *
214013 + 2531011, rand = bits 16..30 of the state, seeded with the state itself), the pick
r = rand / 32767 in single precision, k = int(m * r) in single precision, entry min(k, m - 1),
the reset of the play order when an item first gets its runtime state, and the advance rules of
modes 3 (repeat all), 4 (repeat final) and 5 (die off). Every exchange is visible.

Prints, for each (mode, seed), the current exchange index of plays 1..10 and whether the item
is still visible after each advance, in the form the C++ test's table takes.
"""
import struct


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


class Rng:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def rand(self):
        self.state = (self.state * 214013 + 2531011) & 0xFFFFFFFF
        return (self.state >> 16) & 0x7FFF


class Item:
    def __init__(self, mode, n, rng):
        self.mode, self.n, self.rng = mode, n, rng
        self.current = 0
        self.used = [False] * n
        self.visible = True
        self.reset_play_order(-1)

    def pick(self, candidates):
        m = len(candidates)
        r = f32(f32(float(self.rng.rand())) / f32(32767.0))
        k = int(f32(float(m) * r))
        return candidates[min(k, m - 1)]

    def reset_play_order(self, exclude):
        n = self.n
        if n == 0 or self.mode not in (3, 4, 5):
            return
        avail = n
        self.used = [False] * n
        if self.mode == 4:
            cands = list(range(n - 1))
            pick = self.pick(cands) if cands and n > 1 else n - 1
        else:
            cands = [i for i in range(n) if avail <= 1 or i != exclude]
            pick = self.pick(cands)
        self.current = pick
        self.used[pick] = True

    def unused(self, first, last):
        return [i for i in range(first, last + 1) if not self.used[i]]

    def advance(self):
        n, cur = self.n, self.current
        if self.mode == 3:
            while True:
                u = self.unused(0, n - 1)
                if u:
                    p = self.pick(u)
                    self.current = p
                    self.used[p] = True
                else:
                    self.reset_play_order(cur)
                return True
        if self.mode == 4:
            last = n - 1
            if cur == last or n == 1:
                self.current = last
                self.used[last] = True
                return True
            u = self.unused(0, n - 2)
            if not u:
                self.current = last
                self.used[last] = True
                return True
            p = self.pick(u)
            self.current = p
            self.used[p] = True
            return True
        if self.mode == 5:
            u = self.unused(0, n - 1)
            if u:
                p = self.pick(u)
                self.current = p
                self.used[p] = True
                return True
            self.visible = False
            return False
        raise ValueError(self.mode)


def main():
    for mode in (3, 4, 5):
        for seed in (1, 7, 12345):
            item = Item(mode, 4, Rng(seed))
            plays, vis = [], []
            for _ in range(10):
                plays.append(item.current)
                item.advance()
                vis.append(1 if item.visible else 0)
            print('    {%d, %du, {%s}, {%s}},' % (mode, seed, ', '.join(map(str, plays)), ', '.join(map(str, vis))))


if __name__ == '__main__':
    main()
