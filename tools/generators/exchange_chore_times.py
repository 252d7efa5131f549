#!/usr/bin/env python3
"""The timeline of generated exchange chores, computed independently in single precision.

An exchange's lines are laid out one after another on the chore's timeline:

  * the pause commands of a line are its "{...}" spans (trimmed) whose first word is "pause";
    a pause lasts its number ("{pause 2}") or the default pause (the preference "Acting-Command
    Pause Default Length", else 1.0). A pause whose "{" stands at offset 0 of the text (its
    position offset / length within 1e-6 of 0) leads the line in; any other is an inner pause;
  * lines of action actors get no record; a line without a language record gets a record but no
    time on the timeline;
  * with a lead-in, the lead-in sum joins the carried pause and the carried pause the cursor;
    otherwise, when the last line carried a pause, the carried pause joins the cursor; in both
    cases the cursor is then at least the previous start + 0.011 (+0 for record 0). Without
    either, every record after the first adds a gap 0.25 + (0.35 - 0.25) * (rand / 32767),
    rand being the Windows C runtime's generator (state * 214013 + 2531011, bits 16..30);
  * the line starts at the cursor, its inner pauses become the carried pause, and the cursor
    advances by the line's length (its voice's whole milliseconds / 1000).

Every value is a 32-bit float and every step rounds to one, as the engine computes them.

    exchange_chore_times.py OUT.inc    writes the cases as C++ aggregate initialisers
"""
import sys

import numpy as np

f32 = np.float32


class CRand:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def rand(self):
        self.state = (self.state * 214013 + 2531011) & 0xFFFFFFFF
        return (self.state >> 16) & 0x7FFF


def pauses(text, default_pause):
    """(is lead-in, length) for every pause command of the text, in text order."""
    out = []
    i = 0
    while True:
        start = text.find("{", i)
        if start < 0:
            break
        end = text.find("}", start + 1)
        if end < 0:
            break
        words = text[start + 1:end].strip().split()
        i = end + 1
        if not words or words[0].lower() != "pause":
            continue
        length = f32(float(words[1])) if len(words) > 1 else default_pause
        position = f32(start) / f32(len(text))
        out.append((abs(float(position)) < 9.999999974752427e-07, length))
    return out


def layout(case):
    """The start of every track, in record order, and the chore's length."""
    rand = CRand(case["seed"])
    default_pause = f32(case["pause_pref"]) if case.get("pause_pref") is not None else f32(1.0)
    records = [l for l in case["lines"] if l["prefix"] not in case["action"]]
    cursor = previous = carried = f32(0.0)
    carry = False
    tracks = []
    for k, line in enumerate(records):
        lead = inner = f32(0.0)
        has_lead = has_inner = False
        if line["ms"] is not None:
            for is_lead, length in pauses(line["text"], default_pause):
                if is_lead:
                    lead = f32(lead + length)
                    has_lead = True
                else:
                    inner = f32(inner + length)
                    has_inner = True
        if line["ms"] is None:
            continue
        floor = f32(previous + (f32(0.011) if k > 0 else f32(0.0)))
        if has_lead:
            carried = f32(carried + lead)
            cursor = f32(cursor + carried)
            cursor = max(cursor, floor)
        elif carry:
            cursor = f32(cursor + carried)
            cursor = max(cursor, floor)
        elif k > 0:
            r = rand.rand()
            gap = f32(f32(0.25) + f32(f32(f32(0.35) - f32(0.25)) * f32(f32(r) / f32(32767.0))))
            cursor = f32(cursor + gap)
        previous = cursor
        carried = f32(0.0)
        carry = False
        length = f32(f32(line["ms"]) / f32(1000.0))
        tracks.append((line["id"], cursor, f32(cursor + length)))
        if has_inner:
            carry = True
            carried = inner
        cursor = f32(cursor + length)
    chore_length = max((t[2] for t in tracks), default=f32(0.0))
    return tracks, chore_length


def line(ident, prefix, text, ms):
    return {"id": ident, "prefix": prefix, "text": text, "ms": ms}


# The lines' ids are their language records' ids; "ms" None means the database lacks the record.
CASES = {
    # Keeper 1.2 s; hero 0.8 s led in by a 2 s pause; keeper 1.0 s with an inner default pause;
    # the narrator (an action actor); keeper 0.5 s with a bracketed remark and a look.
    "FiveLines": {"seed": 1, "pause_pref": None, "action": ["NARRATOR"], "lines": [
        line(21, "KEEPER", "Good evening, traveller.", 1200),
        line(22, "HERO", "{pause 2} I have come a long way.", 800),
        line(23, "KEEPER", "The gate {pause} stays shut tonight.", 1000),
        line(24, "NARRATOR", "The wind rises over the wall.", 700),
        line(25, "KEEPER", "[aside] Stay close to me. {look at HERO}", 500),
    ]},
    # Plain lines: a random gap between each two (the seed's first and second draws); a command
    # between brackets is no pause.
    "TwoPlainLines": {"seed": 7, "pause_pref": None, "action": [], "lines": [
        line(31, "HERO", "Hello there.", 900),
        line(32, "KEEPER", "Hello [pause 3] yourself.", 1100),
        line(33, "HERO", "Nice lamp.", 600),
    ]},
    # A first line led in by a pause starts at the pause's length.
    "LeadInFirst": {"seed": 1, "pause_pref": None, "action": [], "lines": [
        line(41, "HERO", "{pause 2} Well then.", 700),
        line(42, "KEEPER", "{pause 2} Indeed.", 400),
    ]},
    # The preference gives a bare pause its length; a line without a language record takes no
    # time and draws no gap, the next line after it does.
    "PreferenceAndMissingRecord": {"seed": 3, "pause_pref": 0.6, "action": [], "lines": [
        line(51, "HERO", "Wait {pause} for it.", 1000),
        line(52, "KEEPER", "Done.", 300),
        line(53, "HERO", "Lost line.", None),
        line(54, "KEEPER", "Moving on {pause 0.25} now {pause} then.", 800),
        line(55, "HERO", "Right.", 450),
    ]},
    # A zero lead-in after a very short line: the start keeps 0.011 after the previous start.
    "StartFloor": {"seed": 1, "pause_pref": None, "action": [], "lines": [
        line(61, "HERO", "Hm.", 5),
        line(62, "KEEPER", "{pause 0} Yes.", 400),
    ]},
}


def cpp_float(v):
    return repr(float(f32(v))) + "f"


def cpp_text(t):
    return '"' + t.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_inc(path):
    out = ["// Written by tools/generators/exchange_chore_times.py: the generation cases and their",
           "// timelines computed independently in single precision.", ""]
    for name, case in CASES.items():
        tracks, length = layout(case)
        lines = ", ".join("{%d, %s, %s, %d}" % (l["id"], cpp_text(l["prefix"]), cpp_text(l["text"]),
                                                -1 if l["ms"] is None else l["ms"]) for l in case["lines"])
        action = ", ".join(cpp_text(a) for a in case["action"])
        track_text = ", ".join("{%d, %s, %s}" % (t[0], cpp_float(t[1]), cpp_float(t[2])) for t in tracks)
        pref = cpp_float(case["pause_pref"]) if case["pause_pref"] is not None else "-1.0f"
        out.append("const ExchangeCase k%s{%s, %d, %s, {%s}, {%s}, {%s}, %s};" % (
            name, cpp_text(name), case["seed"], pref, lines, action, track_text, cpp_float(length)))
    out.append("const ExchangeCase *const kAllCases[] = {%s};" % ", ".join("&k" + n for n in CASES))
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def main(argv):
    if len(argv) == 2:
        write_inc(argv[1])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
