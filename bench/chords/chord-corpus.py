#!/usr/bin/env python3
"""The chord corpus: pieces written as MIDI, rendered with fluidsynth, scored beat by beat.

  chord-corpus.py labels                 print the labels (bench/chords/labels.tsv holds them)
  chord-corpus.py render DIR [--jobs N]  write DIR/<piece>.mid and render DIR/<piece>.wav
  chord-corpus.py score DIR [--bin DIR]  run listener-key --chords on every piece, print the
                                         share of beats whose root and major/minor are right

Every piece is fixed by its index (a seeded generator), so the labels, the MIDI files and the
scores are the same on every machine. Needs fluidsynth and a General MIDI soundfont
(apt-get install fluidsynth fluid-soundfont-gm) and nothing outside Python's standard library.
"""

import argparse
import concurrent.futures
import json
import os
import random
import struct
import subprocess
import sys
import time

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
STYLES = ("block", "arpeggio", "comping")
RATES = (44100, 48000, 96000)
NAMES = ("C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B")
TICKS = 480  # per quarter note
BARS = 12

# Diatonic triads as (interval above the tonic, minor).
MAJOR_KEY = [(0, False), (2, True), (4, True), (5, False), (7, False), (9, True)]
MINOR_KEY = [(0, True), (3, False), (5, True), (7, True), (7, False), (8, False), (10, False)]


def piece(index):
    """The piece with this index: its name, settings, and chords as (start, end, root, minor)."""
    style = STYLES[index % 3]
    key = index // 3  # 0...23: tonic * 2 + minor
    tonic, minor = key // 2, key % 2 == 1
    rng = random.Random(1000 + index)
    tempo = rng.randint(60, 150)
    rate = RATES[(index // 3 + index) % 3]
    change = 2 if (index // 3) % 2 == 0 else 4
    palette = MINOR_KEY if minor else MAJOR_KEY
    chords = []
    beats = BARS * 4
    previous = None
    for start in range(0, beats, change):
        if start == 0:
            interval, m = palette[0]
        else:
            choices = [c for c in palette if c != previous]
            interval, m = rng.choice(choices)
        previous = (interval, m)
        chords.append((start, start + change, (tonic + interval) % 12, m))
    name = "%02d-%s-%s%s-%d-%dk" % (index, style, NAMES[tonic], "m" if minor else "", tempo, rate // 1000)
    return {"index": index, "name": name, "style": style, "tempo": tempo, "rate": rate, "change": change,
            "chords": chords, "seed": 5000 + index}


def pieces():
    return [piece(i) for i in range(72)]


def label_line(p):
    chords = ";".join("%g:%g:%d:%s" % (s, e, r, "minor" if m else "major") for s, e, r, m in p["chords"])
    return "\t".join([p["name"], p["style"], str(p["tempo"]), str(p["rate"]), chords])


# --- MIDI writing -------------------------------------------------------------------------------

def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


class Track:
    def __init__(self):
        self.events = []  # (tick, order, bytes)

    def note(self, channel, pitch, start, length, velocity):
        start, end = int(start), int(start + length)
        self.events.append((start, 1, bytes([0x90 | channel, pitch, velocity])))
        self.events.append((end, 0, bytes([0x80 | channel, pitch, 0])))

    def program(self, channel, program):
        self.events.append((0, -1, bytes([0xC0 | channel, program])))

    def tempo(self, bpm):
        us = int(round(60000000 / bpm))
        self.events.append((0, -2, bytes([0xFF, 0x51, 0x03]) + us.to_bytes(3, "big")))

    def data(self):
        out = bytearray()
        last = 0
        for tick, _, event in sorted(self.events, key=lambda e: (e[0], e[1])):
            out += var_len(tick - last) + event
            last = tick
        out += var_len(0) + bytes([0xFF, 0x2F, 0x00])
        return bytes(out)


def midi_file(track):
    body = track.data()
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS) + b"MTrk" + struct.pack(">I", len(body)) + body)


def triad(root, minor):
    return [root, root + (3 if minor else 4), root + 7]


def voicing(root, minor, low, rng):
    """A close triad voicing in some inversion, its lowest note at or above `low`."""
    notes = triad(root, minor)
    inversion = rng.randrange(3)
    notes = notes[inversion:] + [n + 12 for n in notes[:inversion]]
    while notes[0] < low:
        notes = [n + 12 for n in notes]
    return notes


def scale(tonic, minor):
    steps = [0, 2, 3, 5, 7, 8, 10] if minor else [0, 2, 4, 5, 7, 9, 11]
    return [(tonic + s) % 12 for s in steps]


def write_piece(p):
    rng = random.Random(p["seed"])
    t = Track()
    t.tempo(p["tempo"])
    q = TICKS
    tonic = p["chords"][0][2]
    minor = p["chords"][0][3]
    notes_of_key = scale(tonic, minor)
    style = p["style"]
    if style == "block":
        t.program(0, 0)  # piano
        t.program(1, rng.choice([73, 40, 65]))  # flute, violin, alto sax
        for s, e, r, m in p["chords"]:
            chord = voicing(r, m, 55, rng)
            bass = 36 + (r - 36) % 12
            for beat in range(s, e, 2):
                length = min(2, e - beat) * q - 20
                for n in chord:
                    t.note(0, n, beat * q, length, 70)
                t.note(0, bass, beat * q, length, 75)
            # The melody: chord tones on strong eighths, scale steps between.
            tones = [n % 12 for n in triad(r, m)]
            for eighth in range((e - s) * 2):
                start = s * q + eighth * q // 2
                if rng.random() < 0.2:
                    continue
                pc = rng.choice(tones) if eighth % 2 == 0 else rng.choice(notes_of_key)
                t.note(1, 72 + (pc - 72) % 12, start, q // 2 - 10, 85)
    elif style == "arpeggio":
        t.program(0, rng.choice([24, 46]))  # nylon guitar, harp
        t.program(1, rng.choice([48, 89, 52]))  # strings, warm pad, choir
        for s, e, r, m in p["chords"]:
            pad = voicing(r, m, 52, rng)
            for n in pad:
                t.note(1, n, s * q, (e - s) * q - 10, 55)
            t.note(1, 36 + (r - 36) % 12, s * q, (e - s) * q - 10, 60)
            tones = triad(r, m)
            pattern = [tones[0] + 48, tones[1] + 48, tones[2] + 48, tones[0] + 60, tones[2] + 48, tones[1] + 48]
            pattern = [48 + (n - 48) % 12 + (12 if i == 3 else 0) for i, n in enumerate(pattern)]
            for eighth in range((e - s) * 2):
                n = pattern[eighth % len(pattern)]
                t.note(0, n, s * q + eighth * q // 2, q, 80)
    else:
        t.program(0, rng.choice([4, 5, 0]))  # electric pianos, piano
        t.program(1, rng.choice([32, 33]))  # acoustic, finger bass
        for s, e, r, m in p["chords"]:
            chord = voicing(r, m, 57, rng)
            # Comping: hits on one, the and of two, and sometimes four.
            for beat in range(s, e):
                hits = []
                if (beat - s) % 2 == 0:
                    hits.append((0, q * 3 // 4))
                else:
                    hits.append((q // 2, q // 2))
                for off, length in hits:
                    if rng.random() < 0.85:
                        for n in chord:
                            t.note(0, n, beat * q + off, length, 72)
            # Walking bass: root on the change, chord tones and approach notes after.
            tones = triad(r, m)
            next_root = None
            for c in p["chords"]:
                if c[0] == e:
                    next_root = c[2]
            for beat in range(s, e):
                if beat == s:
                    pc = r
                elif beat == e - 1 and next_root is not None:
                    pc = (next_root + rng.choice([-1, 1, 7])) % 12
                else:
                    pc = rng.choice(tones) % 12
                t.note(1, 38 + (pc - 38) % 12, beat * q, q - 20, 95)
        beats = p["chords"][-1][1]
        for beat in range(beats):
            t.note(9, 36 if beat % 2 == 0 else 38, beat * q, q // 2, 90)
            t.note(9, 42, beat * q, q // 4, 60)
            t.note(9, 42, beat * q + q // 2, q // 4, 50)
    return midi_file(t)


# --- rendering and scoring ----------------------------------------------------------------------

def render_one(p, folder):
    mid = os.path.join(folder, p["name"] + ".mid")
    wav = os.path.join(folder, p["name"] + ".wav")
    with open(mid, "wb") as f:
        f.write(write_piece(p))
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(p["rate"]), "-T", "wav", "-F", wav,
                    SOUNDFONT, mid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return p["name"]


def render(folder, jobs):
    os.makedirs(folder, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for name in pool.map(lambda p: render_one(p, folder), pieces()):
            print("rendered", name, file=sys.stderr)


def chord_at(segments, beat):
    for s in segments:
        if s["startBeat"] <= beat < s["endBeat"]:
            return s
    return None


def score(folder, bin_dir, verbose):
    tool = os.path.join(bin_dir, "listener-key")
    right = {s: 0 for s in STYLES}
    total = {s: 0 for s in STYLES}
    seconds = 0.0
    started = time.time()
    for p in pieces():
        wav = os.path.join(folder, p["name"] + ".wav")
        out = subprocess.run([tool, "--json", "--chords", "--tempo", str(p["tempo"]), wav], check=True,
                             capture_output=True, text=True).stdout
        found = json.loads(out)["chords"] or []
        hits = 0
        wrong = []
        for s, e, r, m in p["chords"]:
            for beat in range(s, e):
                got = chord_at(found, beat + 0.5)
                ok = (got is not None and got.get("root") == r
                      and got["quality"] == ("minor" if m else "major"))
                hits += ok
                if not ok:
                    wrong.append("%d:%s%s>%s" % (beat, NAMES[r], "m" if m else "", symbol(got)))
        beats = p["chords"][-1][1]
        right[p["style"]] += hits
        total[p["style"]] += beats
        seconds += beats * 60.0 / p["tempo"]
        if verbose:
            print("%-28s %5.1f %%  %s" % (p["name"], 100.0 * hits / beats, " ".join(wrong[:12])))
    for s in STYLES:
        print("%-9s %6.1f %% of %d beats" % (s, 100.0 * right[s] / total[s], total[s]))
    print("all       %6.1f %% of %d beats (%.0f s of audio, %.1f s)" % (
        100.0 * sum(right.values()) / sum(total.values()), sum(total.values()), seconds, time.time() - started))


def symbol(segment):
    if segment is None or segment["quality"] == "none":
        return "N.C."
    return NAMES[segment["root"]] + ("m" if segment["quality"] == "minor" else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["labels", "render", "score"])
    parser.add_argument("folder", nargs="?")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    if args.command == "labels":
        print("# piece\tstyle\ttempo\trate\tchords (start:end:root:quality, beats from the first frame)")
        for p in pieces():
            print(label_line(p))
    elif not args.folder:
        parser.error("%s needs a folder" % args.command)
    elif args.command == "render":
        render(args.folder, args.jobs)
    else:
        score(args.folder, args.bin, args.verbose)


if __name__ == "__main__":
    main()
