#!/usr/bin/env python3
"""The chord corpus: pieces written as MIDI, rendered with fluidsynth, scored beat by beat.

  chord-corpus.py labels [--split S]          print the labels (bench/chords/labels-S.tsv holds them)
  chord-corpus.py render DIR [--split S]      write DIR/S/<piece>.mid, render DIR/S/<piece>.wav and
                                              DIR/S/labels.tsv (the labels the audio was made from)
  chord-corpus.py score DIR [--split S]       run listener-key --chords on every piece and print
                                              the table of classes (--markdown: as in results.md)

The corpus has two parts that share no General MIDI program, voicing or seed: "tune", on which
the detector's constants were set, and "held", which it was never tuned on (it alone uses the
MuseScore soundfont; its chords are voiced open, in drop 2 and in barre shapes). Every piece is fixed by its split and index (seeded generators), so the
labels and the MIDI files are the same on every machine. Each piece has a style (what it is
about: inversions, sevenths, one-beat chords, a melody with passing tones, a walking bass, blues
or jazz forms ...) and draws the rest at random: soundfont, instrument, meter, tempo from 60 to
180 BPM, sample rate (44.1, 48 or 96 kHz), and what makes music hard to hear: a loud melody with
passing tones, drums, noise, detuning by 30 cents, hits off the grid, strums, swing, changes
anticipated by an eighth (the label keeps them on the bar line), a sustain pedal held over the
change.

Each beat is scored at its middle, three ways: the root and major/minor; the same with the
seventh; the bass note, on the beats whose chord is right (and on those of inversions alone).
Needs fluidsynth, the soundfonts fluid-soundfont-gm, timgm6mb-soundfont and
musescore-general-soundfont-small, and python3-numpy (for the noise), all Debian packages.
"""

import argparse
import concurrent.futures
import json
import math
import os
import random
import signal
import struct
import subprocess
import sys
import wave

NAMES = ("C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B")
TICKS = 480  # per quarter note
SOUNDFONTS = {
    "fluid": "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "timgm": "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "musescore": "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3",
}
RATES = (44100, 48000, 96000)
SPLITS = ("tune", "held")
PIECES = {"tune": 300, "held": 300}

# Chord kinds: the intervals of their tones, the triad's quality and the seventh.
KINDS = {
    "maj": ((0, 4, 7), "major", None),
    "min": ((0, 3, 7), "minor", None),
    "7": ((0, 4, 7, 10), "major", "minor"),
    "maj7": ((0, 4, 7, 11), "major", "major"),
    "m7": ((0, 3, 7, 10), "minor", "minor"),
}
SUFFIX = {"maj": "", "min": "m", "7": "7", "maj7": "maj7", "m7": "m7"}

# The instruments of each split: General MIDI programs, none shared between the splits.
PROGRAMS = {
    "tune": {"piano": [0], "epiano": [4], "guitar": [24, 25], "strings": [48], "organ": [16, 19],
             "bass": [32, 33], "melody": [73, 40, 65]},
    "held": {"piano": [1, 2], "epiano": [5], "guitar": [26, 27], "strings": [49, 50], "organ": [17, 18, 20],
             "bass": [34, 35], "melody": [71, 56, 68]},
}
INSTRUMENTS = ("piano", "epiano", "guitar", "strings", "organ")
STYLES = ("plain", "melody", "inversions", "short", "sevenths", "blues", "jazz", "walking", "alternating",
          "arpeggio", "band")
FACTORS = ("melody", "drums", "noise", "detune", "jitter", "strum", "swing", "anticipation", "pedal")

# Scale steps and the chords of a key: (interval above the tonic, triad kind, seventh kind).
MAJOR_SCALE = (0, 2, 4, 5, 7, 9, 11)
MINOR_SCALE = (0, 2, 3, 5, 7, 8, 10)
MAJOR_CHORDS = [(0, "maj", "maj7"), (2, "min", "m7"), (4, "min", "m7"), (5, "maj", "maj7"), (7, "maj", "7"),
                (9, "min", "m7")]
MINOR_CHORDS = [(0, "min", "m7"), (3, "maj", "maj7"), (5, "min", "m7"), (7, "min", "m7"), (7, "maj", "7"),
                (8, "maj", "maj7"), (10, "maj", "7")]
# Colour from outside the key: secondary dominants and a borrowed chord.
MAJOR_COLOUR = [(2, "maj", "7"), (4, "maj", "7"), (9, "maj", "7"), (10, "maj", "maj"), (5, "min", "m7")]
MINOR_COLOUR = [(0, "maj", "7"), (2, "maj", "7")]
# Progressions as degrees (index into the key's chords), looped or cut to the piece.
MAJOR_TEMPLATES = [[0, 4, 5, 3], [0, 5, 3, 4], [5, 3, 0, 4], [0, 3, 4, 0], [1, 4, 0, 0], [0, 2, 3, 4],
                   [0, 3, 1, 4], [3, 4, 2, 5]]
MINOR_TEMPLATES = [[0, 5, 1, 6], [0, 2, 4, 0], [0, 6, 5, 4], [0, 3, 2, 4], [0, 5, 2, 6]]


class Chord:
    """A chord of the labels: start and end in quarter notes, root, kind, and which chord tone is
    in the bass (0: the root, 1: the third, 2: the fifth, 3: the seventh)."""

    def __init__(self, start, end, root, kind, inversion=0):
        self.start, self.end, self.root, self.kind, self.inversion = start, end, root % 12, kind, inversion

    def tones(self):
        return [(self.root + i) % 12 for i in KINDS[self.kind][0]]

    def bass(self):
        return self.tones()[self.inversion]

    def symbol(self):
        text = NAMES[self.root] + SUFFIX[self.kind]
        return text + ("/" + NAMES[self.bass()] if self.inversion else "")

    def label(self):
        return "%g:%g:%s" % (self.start, self.end, self.symbol())


def parse_symbol(text):
    """(root, kind, bass pitch class) of a symbol such as "Am7/G"."""
    name, _, bass = text.partition("/")
    root = max((n for n in NAMES if name.startswith(n)), key=len)
    kind = {v: k for k, v in SUFFIX.items()}[name[len(root):]]
    return NAMES.index(root), kind, (NAMES.index(bass) if bass else None)


def parse_labels(line):
    fields = line.rstrip("\n").split("\t")
    piece = {"name": fields[0], "classes": fields[1].split(","), "tempo": float(fields[2]),
             "meter": fields[3], "rate": int(fields[4]), "chords": []}
    for item in fields[5].split(";"):
        start, end, symbol = item.split(":")
        root, kind, bass = parse_symbol(symbol)
        chord = Chord(float(start), float(end), root, kind)
        chord.inversion = chord.tones().index(bass) if bass is not None else 0
        piece["chords"].append(chord)
    return piece


# --- the pieces ---------------------------------------------------------------------------------

METERS = {"4/4": (4, 1.0), "3/4": (3, 1.0), "6/8": (6, 0.5)}  # beats per bar, beat in quarter notes


def bar_length(meter):
    beats, beat = METERS[meter]
    return beats * beat


def musical_beat(meter):
    """The beat a musician counts: the quarter note, or the dotted quarter in 6/8."""
    return 1.5 if meter == "6/8" else 1.0


def harmonic_rhythm(meter, style, rng):
    """The chord lengths of one bar, in quarter notes."""
    bar = bar_length(meter)
    if style == "short":
        if meter == "4/4":
            return rng.choice([[2, 1, 1], [1, 1, 2], [3, 1], [1, 3], [2, 2], [4], [1, 2, 1]])
        if meter == "3/4":
            return rng.choice([[2, 1], [1, 2], [1, 1, 1], [3]])
        return rng.choice([[1.5, 1.5], [3], [1.5, 1.5]])
    if style == "blues":
        return [bar]
    half = [bar / 2, bar / 2] if meter != "3/4" else rng.choice([[2, 1], [3]])
    return rng.choice([[bar], [bar], half])


def chord_palette(tonic, minor, sevenths, colour):
    chords = MINOR_CHORDS if minor else MAJOR_CHORDS
    extra = MINOR_COLOUR if minor else MAJOR_COLOUR
    out = [(tonic + i, s if sevenths else t) for i, t, s in chords]
    if colour:
        out += [(tonic + i, s if sevenths else t) for i, t, s in extra]
    return out


def progression(p, rng):
    """The chords of a piece as a list of Chord."""
    tonic, minor, meter, style = p["tonic"], p["minor"], p["meter"], p["style"]
    bar = bar_length(meter)
    bars = p["bars"]
    chords = []
    if style == "blues":
        # Twelve bars of dominant sevenths, with the quick change and the turnaround.
        degrees = [0, 5, 0, 0, 5, 5, 0, 0, 7, 5, 0, 7] if rng.random() < 0.5 else [0, 0, 0, 0, 5, 5, 0, 0, 7, 5, 0, 0]
        for b in range(bars):
            d = degrees[b % 12]
            kind = "7" if not minor else ("m7" if d != 7 else "7")
            chords.append(Chord(b * bar, (b + 1) * bar, tonic + d, kind))
        return chords
    if style == "jazz":
        # ii-V-I in the key and in passing keys, turnarounds, each chord a bar or half a bar.
        t = 0.0
        total = bars * bar
        while t < total - 1e-9:
            form = rng.random()
            target = tonic if rng.random() < 0.5 else (tonic + rng.choice([5, 7, 9, 2])) % 12
            if minor and target == tonic:
                seq = [(target + 2, "m7"), (target + 7, "7"), (target, "m7")]
            elif form < 0.6:
                seq = [(target + 2, "m7"), (target + 7, "7"), (target, "maj7")]
            else:
                seq = [(target, "maj7"), (target + 9, "m7"), (target + 2, "m7"), (target + 7, "7")]
            lengths = [bar] * len(seq) if rng.random() < 0.5 or meter == "3/4" else [bar / 2] * len(seq)
            if len(seq) == 3 and lengths[0] == bar / 2:
                lengths[-1] = bar
            for (root, kind), length in zip(seq, lengths):
                if t >= total - 1e-9:
                    break
                end = min(t + length, total)
                chords.append(Chord(t, end, root, kind))
                t = end
        return merge_repeats(chords)

    sevenths = style == "sevenths" or (style in ("walking", "band", "arpeggio") and rng.random() < 0.3)
    palette = chord_palette(tonic, minor, sevenths, colour=rng.random() < 0.4)
    if sevenths:
        # A seventh chord on most changes, a triad now and then.
        palette += [(r, KINDS_TRIAD[k]) for r, k in palette[:2]]
    templates = MINOR_TEMPLATES if minor else MAJOR_TEMPLATES
    template = rng.choice(templates) if rng.random() < 0.5 else None
    previous = None
    t = 0.0
    n = 0
    for b in range(bars):
        for length in harmonic_rhythm(meter, style, rng):
            if template is not None and n < 64:
                base = chord_palette(tonic, minor, sevenths, False)
                root, kind = base[template[n % len(template)] % len(base)]
                if (root, kind) == previous:
                    root, kind = rng.choice([c for c in palette if c != previous])
            elif n == 0:
                root, kind = palette[0]
            else:
                root, kind = rng.choice([c for c in palette if c != previous])
            previous = (root, kind)
            chords.append(Chord(t, t + length, root, kind))
            t += length
            n += 1
    if style == "inversions":
        for c in chords:
            r = rng.random()
            if r < 0.35:
                c.inversion = 1
            elif r < 0.6:
                c.inversion = 2
            elif r < 0.75 and len(KINDS[c.kind][0]) == 4:
                c.inversion = 3
    elif style in ("plain", "short", "sevenths", "arpeggio"):
        for c in chords:
            if rng.random() < 0.15:
                c.inversion = rng.choice([1, 2])
    return merge_repeats(chords)


KINDS_TRIAD = {"maj7": "maj", "7": "maj", "m7": "min", "maj": "maj", "min": "min"}


def merge_repeats(chords):
    out = []
    for c in chords:
        if out and out[-1].symbol() == c.symbol():
            out[-1].end = c.end
        else:
            out.append(c)
    return out


def piece(split, index):
    """The piece with this index: its settings and chords."""
    rng = random.Random((1000 if split == "tune" else 900000) + index)
    style = STYLES[index % len(STYLES)]
    p = {"split": split, "index": index, "style": style, "seed": rng.randrange(1 << 30)}
    p["tonic"] = rng.randrange(12)
    p["minor"] = rng.random() < 0.4
    if style == "blues" or style == "band":
        meter = "4/4"
    elif style == "jazz":
        meter = rng.choice(["4/4", "4/4", "3/4"])
    else:
        meter = rng.choice(["4/4", "4/4", "3/4", "6/8"])
    p["meter"] = meter
    p["tempo"] = rng.randint(60, 150) if meter == "6/8" else rng.randint(60, 180)
    p["rate"] = rng.choice(RATES)
    if split == "tune":
        p["soundfont"] = rng.choice(["fluid", "timgm"])
    else:
        p["soundfont"] = rng.choice(["musescore", "musescore", "fluid", "timgm"])
    if style == "band" or (style == "arpeggio" and rng.random() < 0.5):
        instrument = "guitar"
    elif style == "jazz" or style == "blues":
        instrument = rng.choice(["piano", "epiano", "guitar", "organ"])
    else:
        instrument = rng.choice(INSTRUMENTS)
    p["instrument"] = instrument
    programs = PROGRAMS[split]
    p["program"] = rng.choice(programs[instrument])
    p["bass_program"] = rng.choice(programs["bass"])
    p["melody_program"] = rng.choice(programs["melody"])
    # About 20 to 30 seconds of music.
    seconds = rng.uniform(20, 30)
    bars = max(4, int(round(seconds * p["tempo"] / 60.0 / bar_length(meter))))
    p["bars"] = 12 if style == "blues" else bars

    factors = set()
    chance = {"melody": 0.3, "drums": 0.3, "noise": 0.2, "detune": 0.2, "jitter": 0.35, "strum": 0.25, "swing": 0.2,
              "anticipation": 0.25, "pedal": 0.3}
    for f in FACTORS:
        if rng.random() < chance[f]:
            factors.add(f)
    if style == "melody":
        factors.add("melody")
    # What goes with the style: swing and drums in blues and jazz, strums and drums in a band;
    # a pedal only on keyboards, swing never in 6/8, strums never in broken chords.
    more = []
    if style in ("blues", "jazz"):
        more += [("swing", 0.7), ("drums", 0.6)]
    if style == "band":
        factors |= {"drums", "strum"}
        more.append(("anticipation", 0.6))
    if instrument == "guitar" and style != "arpeggio":
        more.append(("strum", 0.6))
    for f, chance_of_f in more:
        if rng.random() < chance_of_f:
            factors.add(f)
    if instrument not in ("piano", "epiano"):
        factors.discard("pedal")
    if meter == "6/8":
        factors.discard("swing")
    if style == "arpeggio":
        factors.discard("strum")
    p["factors"] = sorted(factors)
    p["detune"] = rng.choice([-30, 30]) if "detune" in factors else 0
    p["snr"] = rng.uniform(8, 20) if "noise" in factors else None
    p["reverb"] = rng.random() < 0.7
    p["chords"] = progression(p, random.Random(p["seed"]))
    p["name"] = "%s-%03d-%s-%s%s-%s-%s-%d-%dk" % (split, index, style, NAMES[p["tonic"]], "m" if p["minor"] else "",
                                                 meter.replace("/", ""), instrument, p["tempo"], p["rate"] // 1000)
    return p


def pieces(split):
    return [piece(split, i) for i in range(PIECES[split])]


def piece_classes(p):
    tempo = p["tempo"]
    band = "60-99" if tempo < 100 else "100-139" if tempo < 140 else "140-180"
    out = ["style:" + p["style"], "soundfont:" + p["soundfont"], "instrument:" + p["instrument"],
           "meter:" + p["meter"], "tempo:" + band, "rate:%gk" % (p["rate"] / 1000.0)]
    out += [f if f != "detune" else "detune:%+d" % p["detune"] for f in p["factors"]]
    if not p["factors"]:
        out.append("clean")
    return out


def label_line(p):
    return "\t".join([p["name"], ",".join(piece_classes(p)), str(p["tempo"]), p["meter"], str(p["rate"]),
                      ";".join(c.label() for c in p["chords"])])


LABEL_HEADER = "# piece\tclasses\ttempo (quarter notes per minute)\tmeter\trate\tchords (start:end:symbol, quarter notes from the first frame)"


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

    def note(self, channel, pitch, start, end, velocity):
        start, end = max(0, int(round(start))), int(round(end))
        end = max(end, start + 1)
        self.events.append((start, 2, bytes([0x90 | channel, pitch, velocity])))
        self.events.append((end, 0, bytes([0x80 | channel, pitch, 0])))

    def control(self, channel, tick, number, value):
        self.events.append((max(0, int(round(tick))), 1, bytes([0xB0 | channel, number, value])))

    def program(self, channel, program):
        self.events.append((0, -1, bytes([0xC0 | channel, program])))

    def bend(self, channel, cents):
        value = max(0, min(16383, 8192 + int(round(cents / 200.0 * 8192))))
        self.events.append((0, -1, bytes([0xE0 | channel, value & 0x7F, value >> 7])))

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
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS) + b"MTrk" + struct.pack(">I", len(body)) + body


# --- voicings and parts -------------------------------------------------------------------------

def place(pc, low):
    """The lowest pitch of pitch class pc at or above low."""
    return low + (pc - low) % 12


def voicing(chord, split, instrument, rng):
    """The notes a chord instrument plays above the bass, as MIDI pitches."""
    tones = chord.tones()
    seventh = len(tones) == 4
    if instrument == "guitar":
        if split == "held":
            # Barre shapes: the E shape (root on the low string) or the A shape (on the next
            # one); an inversion puts its bass under the A shape's upper strings.
            third = 3 if chord.kind in ("min", "m7") else 4
            seventh_interval = {"7": 10, "m7": 10, "maj7": 11}.get(chord.kind)
            if rng.random() < 0.5:
                shape = [0, 7, 12, third + 12, 19, 24]
                if seventh_interval:
                    shape[2] = seventh_interval
                root = place(chord.root, 40)
            else:
                shape = [0, 7, 12, third + 12, 19]
                if seventh_interval:
                    shape[2] = seventh_interval
                root = place(chord.root, 45)
            notes = [root + i for i in shape]
            if chord.inversion:
                low = place(chord.bass(), 40)
                notes = [low] + [n for n in notes if n > low + 2]
                if all(n % 12 != chord.root for n in notes):
                    notes = sorted(notes + [place(chord.root, low + 3)])
            return notes
        # Six strings at most: the bass on a low string, then chord tones a fourth or so apart.
        low = place(chord.bass(), 40)
        order = [1, 2, 0] if not seventh else [3, 1, 2, 0]
        notes = [low]
        k = rng.randrange(len(order))
        while len(notes) < 6 and notes[-1] < 76:
            pc = tones[order[k % len(order)]]
            k += 1
            n = place(pc, notes[-1] + 3)
            if n > 79:
                break
            notes.append(n)
        return notes
    if split == "tune":
        # Close position, in any inversion, from about the G below middle C.
        inversion = rng.randrange(len(tones))
        ordered = tones[inversion:] + tones[:inversion]
        low = rng.choice([52, 55, 57])
        notes = []
        for pc in ordered:
            notes.append(place(pc, notes[-1] + 1 if notes else low))
        if rng.random() < 0.3:
            notes.append(notes[0] + 12)
        return notes
    # Open voicings: the root and fifth spread, the third and seventh above (drop 2 for sevenths),
    # or close position high up.
    style = rng.randrange(3)
    if style == 0:
        intervals = [0, 7, 16] if not seventh else [0, 10, 16]
        if chord.kind in ("min", "m7"):
            intervals = [0, 7, 15] if not seventh else [0, 10, 15]
        base = place(chord.root, 48)
        notes = [base + i for i in intervals]
        if seventh:
            notes.append(base + 19)
        else:
            notes.append(base + 24)
        return notes
    if style == 1 and seventh:
        top = sorted(place(pc, 60) for pc in tones)
        second = top[-2]
        return sorted([second - 12] + [n for n in top if n != second])
    low = rng.choice([60, 62, 64])
    notes = sorted(place(pc, low) for pc in tones)
    return notes


def bass_note(pc, split):
    return place(pc, 36 if split == "tune" else 33)


class Parts:
    """Notes of the piece in beats (quarter notes), turned into MIDI at the end."""

    def __init__(self):
        self.notes = []  # [channel, pitch, start, end, velocity, hit id]
        self.hit = 0

    def add(self, channel, pitches, start, end, velocity, rng, spread=6):
        self.hit += 1
        for n in pitches:
            if 0 <= n < 128:
                v = max(1, min(127, velocity + rng.randint(-spread, spread)))
                self.notes.append([channel, n, start, end, v, self.hit])


def scale_of(p):
    return [(p["tonic"] + s) % 12 for s in (MINOR_SCALE if p["minor"] else MAJOR_SCALE)]


def chord_at(chords, beat):
    for c in chords:
        if c.start <= beat + 1e-9 < c.end:
            return c
    return chords[-1]


def write_parts(p):
    rng = random.Random(p["seed"] + 1)
    split, style, meter = p["split"], p["style"], p["meter"]
    chords = p["chords"]
    parts = Parts()
    bar = bar_length(meter)
    beat = musical_beat(meter)
    instrument = p["instrument"]
    total = chords[-1].end
    anticipate = "anticipation" in p["factors"]

    # Where each chord's playing starts: an eighth early when anticipated on a bar line.
    played = []
    for i, c in enumerate(chords):
        start = c.start
        if anticipate and i > 0 and abs(c.start / bar - round(c.start / bar)) < 1e-9 and rng.random() < 0.7:
            start -= 0.5
        played.append(start)

    own_bass = style in ("plain", "short", "inversions", "sevenths") and rng.random() < 0.5
    bass_kind = {"walking": "walking", "jazz": "walking", "alternating": "alternating",
                 "blues": rng.choice(["walking", "boogie"]), "band": "pulse"}.get(style, "held")
    if style == "arpeggio":
        bass_kind = rng.choice(["held", "none"])
    if own_bass:
        bass_kind = "none"

    # The chord instrument.
    velocity = rng.randint(62, 80)
    texture = {"arpeggio": "arpeggio", "alternating": "offbeat", "jazz": "comp", "blues": "comp",
               "band": "strum"}.get(style, rng.choice(["sustain", "sustain", "pulse", "comp"]))
    if instrument in ("strings", "organ") and texture == "comp":
        texture = "sustain"
    if instrument == "guitar" and texture in ("pulse", "comp") and "strum" in p["factors"]:
        texture = "strum"
    for i, c in enumerate(chords):
        start, end = played[i], (played[i + 1] if i + 1 < len(chords) else c.end)
        notes = voicing(c, split, instrument, rng)
        if bass_kind == "none" and instrument != "guitar":
            # The instrument plays the bass itself, below the rest of the chord.
            low = bass_note(c.bass(), split) + (12 if split == "tune" else 0)
            notes = [low] + [n + 12 * ((low - n) // 12 + 1) if n <= low else n for n in notes]
        if texture == "sustain":
            t = start
            while t < end - 1e-9:
                nxt = min(end, (math.floor(t / bar + 1e-9) + 1) * bar)
                parts.add(0, notes, t, nxt - 0.05, velocity, rng)
                t = nxt
        elif texture in ("pulse", "strum"):
            step = beat if texture == "pulse" else 0.5
            t = start
            k = 0
            while t < end - 1e-9:
                if texture == "pulse" or k == 0 or rng.random() < 0.7:
                    up = texture == "strum" and k % 2 == 1
                    length = min(step * (1.6 if texture == "strum" else 0.9), end - t - 0.03)
                    parts.add(0, list(reversed(notes)) if up else notes, t, t + max(length, 0.1),
                              velocity - (10 if up else 0), rng)
                t += step
                k += 1
        elif texture == "comp":
            # On the chord's start, then on off-beats.
            parts.add(0, notes, start, min(end, start + 0.75) - 0.03, velocity, rng)
            t = math.floor(start) + 1.5
            while t < end - 0.25:
                if rng.random() < 0.6:
                    parts.add(0, notes, t, min(end, t + 0.5) - 0.03, velocity - 5, rng)
                t += 1.0
        elif texture == "offbeat":
            # Oom-pah: the chord on the beats between the bass notes.
            parts.add(0, notes, start, start + 0.3, velocity - 15, rng)
            t = start
            while t < end - 1e-9:
                pos = (t % bar) / beat
                if int(round(pos)) % 2 == 1 or (meter == "3/4" and int(round(pos)) != 0):
                    parts.add(0, notes, t, min(end, t + beat * 0.8) - 0.02, velocity, rng)
                t += beat
        else:  # arpeggio
            # Broken chords over every tone above the bass, which is held (when the instrument
            # plays it) from the chord's start.
            if bass_kind == "none" and instrument != "guitar":
                low, tones = notes[0], sorted(notes[1:])
            else:
                low, tones = None, sorted(notes)
            n = len(tones)
            shape = rng.choice(["up", "updown", "alberti"])
            if shape == "up":
                pattern = list(range(n))
            elif shape == "updown":
                pattern = list(range(n)) + list(range(n - 2, 0, -1))
            else:
                pattern = [i for j in range(n - 1) for i in (j, n - 1)]
            step = 0.5 if p["tempo"] > 90 else 0.25
            t = start
            k = 0
            if low is not None:
                parts.add(0, [low], t, end - 0.05, velocity, rng)
            while t < end - 1e-9:
                parts.add(0, [tones[pattern[k % len(pattern)]]], t, min(end, t + step * 3), velocity, rng)
                t += step
                k += 1

    # The bass.
    if bass_kind != "none":
        bv = rng.randint(80, 100)
        for i, c in enumerate(chords):
            start, end = played[i], (played[i + 1] if i + 1 < len(chords) else c.end)
            if "anticipation" in p["factors"] and rng.random() < 0.5:
                start = c.start if i > 0 else start
            root = bass_note(c.bass(), split)
            if bass_kind == "held":
                parts.add(1, [root], start, end - 0.05, bv, rng)
            elif bass_kind == "pulse":
                t = start
                while t < end - 1e-9:
                    parts.add(1, [root], t, min(end, t + 0.45), bv, rng)
                    t += 0.5
            elif bass_kind == "alternating":
                fifth = place((c.root + 7) % 12, root - 12 if root >= 40 else root)
                if fifth < 28:
                    fifth += 12
                t = c.start
                k = 0
                step = bar / 2 if meter != "3/4" else bar
                while t < end - 1e-9:
                    parts.add(1, [root if k % 2 == 0 else fifth], max(t, start), min(end, t + step * 0.8), bv, rng)
                    t += step
                    k += 1
            else:  # walking or boogie: one note a beat
                nxt = chords[i + 1].root if i + 1 < len(chords) else c.root
                t = c.start
                k = 0
                beats = int(round((c.end - c.start) / beat))
                while k < max(1, beats):
                    if k == 0:
                        pitch = root
                    elif bass_kind == "boogie":
                        pitch = root + [0, 4, 7, 9, 10, 9, 7, 4][k % 8] - (1 if c.kind in ("min", "m7") and k % 8 in (1, 7) else 0)
                    elif k == beats - 1:
                        pitch = place((nxt + rng.choice([-1, 1, 2, -2])) % 12, root - 5)
                    else:
                        pitch = place(rng.choice(c.tones()[:3] + [scale_of(p)[rng.randrange(7)]]), root - 3)
                    parts.add(1, [pitch], max(t, start) if k == 0 else t, t + beat * 0.9, bv, rng)
                    t += beat
                    k += 1

    # The melody: chord tones on the beats, passing and neighbour tones between them.
    if "melody" in p["factors"]:
        mv = rng.randint(88, 108)
        scale = scale_of(p)
        current = place(chords[0].tones()[0], 67)
        t = 0.0
        while t < total - 1e-9:
            c = chord_at(chords, t)
            if rng.random() < 0.1:
                t += beat
                continue
            # The nearest chord tone on the beat.
            tone = min((place(pc, current - 6) for pc in c.tones()), key=lambda n: abs(n - current))
            tone = max(64, min(86, tone))
            parts.add(2, [tone], t, t + beat / 2 - 0.03, mv, rng, spread=4)
            # Between beats: a step towards the next chord tone, or a neighbour.
            nc = chord_at(chords, t + beat)
            target = min((place(pc, tone - 6) for pc in nc.tones()), key=lambda n: abs(n - tone + 2))
            steps = sorted(set(place(pc, tone - 7) + o for pc in scale for o in (0, 12)))
            if target > tone:
                between = [n for n in steps if tone < n < target]
            elif target < tone:
                between = [n for n in steps if target < n < tone]
            else:
                between = []
            if between:
                passing = between[len(between) // 2]
            else:
                up = [n for n in steps if n > tone]
                down = [n for n in steps if n < tone]
                passing = (up[0] if up else tone + 2) if rng.random() < 0.5 or not down else down[-1]
            if t + beat / 2 < total - 1e-9 and rng.random() < 0.85:
                parts.add(2, [passing], t + beat / 2, t + beat - 0.03, mv, rng, spread=4)
            current = tone
            t += beat

    # Drums.
    drums = []
    if "drums" in p["factors"]:
        t = 0.0
        swing_feel = "swing" in p["factors"]
        while t < total - 1e-9:
            pos = t % bar
            if meter == "6/8":
                drums.append((36 if abs(pos) < 1e-9 else 38 if abs(pos - 1.5) < 1e-9 else 42, t, 90))
                t += 0.5
                continue
            kick = abs(pos) < 1e-9 or (meter == "4/4" and abs(pos - 2) < 1e-9)
            snare = (meter == "4/4" and (abs(pos - 1) < 1e-9 or abs(pos - 3) < 1e-9)) or (meter == "3/4" and pos > 0.5)
            if kick:
                drums.append((36, t, 95))
            if snare:
                drums.append((38 if not swing_feel else 44, t, 85))
            drums.append((42 if not swing_feel else 51, t, 70))
            if rng.random() < 0.8:
                drums.append((42 if not swing_feel else 51, t + 0.5, 55))
            t += 1.0

    # Human timing and the transformation of beats into ticks.
    tempo = p["tempo"]
    ms = lambda x: x / 1000.0 * tempo / 60.0  # milliseconds in quarter notes
    swing = rng.uniform(0.08, 0.17) if "swing" in p["factors"] else 0.0
    jitter = rng.uniform(10, 30) if "jitter" in p["factors"] else 0.0
    strum = rng.uniform(8, 25) if "strum" in p["factors"] else 0.0

    def swung(x):
        if swing and abs((x % 1.0) - 0.5) < 1e-6:
            return x + swing
        return x

    hit_offset = {}
    order_in_hit = {}
    for n in parts.notes:
        h = n[5]
        if h not in hit_offset:
            hit_offset[h] = ms(rng.gauss(0, jitter)) if jitter else 0.0
            order_in_hit[h] = 0
        k = order_in_hit[h]
        order_in_hit[h] += 1
        offset = hit_offset[h] + (ms(strum) * k if n[0] == 0 else 0.0)
        if jitter:
            offset += ms(rng.gauss(0, 3))
        start = swung(n[2]) + offset
        end = swung(n[3]) + hit_offset[h]
        n[2], n[3] = max(0.0, start), max(end, start + 0.05)

    t = Track()
    t.tempo(tempo)
    t.program(0, p["program"])
    t.program(1, p["bass_program"])
    t.program(2, p["melody_program"])
    if p["detune"]:
        for ch in (0, 1, 2):
            t.bend(ch, p["detune"])
    for ch, pitch, start, end, v, _ in parts.notes:
        t.note(ch, pitch, start * TICKS, end * TICKS, v)
    for pitch, start, v in drums:
        at = max(0.0, swung(start) + (ms(rng.gauss(0, jitter)) if jitter else 0.0))
        t.note(9, pitch, at * TICKS, (at + 0.25) * TICKS, v)
    if "pedal" in p["factors"]:
        # The pedal goes down after each chord is played and comes up late, a quarter to half a
        # beat into the next chord; now and then it stays down over a change in mid-bar.
        for i, c in enumerate(chords):
            down = played[i] + ms(60)
            nxt = played[i + 1] if i + 1 < len(chords) else c.end
            if i + 1 < len(chords) and abs(chords[i + 1].start % bar) > 1e-9 and rng.random() < 0.5:
                continue  # held over the change
            up = nxt + rng.uniform(0.25, 0.5) * beat
            t.control(0, down * TICKS, 64, 127)
            t.control(0, min(up, total) * TICKS, 64, 0)
    return midi_file(t)


# --- rendering and scoring ----------------------------------------------------------------------

def add_noise(path, snr, seed):
    import numpy as np
    with wave.open(path, "rb") as w:
        params = w.getparams()
        data = np.frombuffer(w.readframes(params.nframes), dtype=np.int16).astype(np.float64)
    data = data.reshape(-1, params.nchannels)
    rms = math.sqrt(float(np.mean(data ** 2))) if data.size else 0.0
    rng = np.random.default_rng(seed)
    # Hiss: half white noise, half pink (white noise shaped by 1/sqrt(f)), per channel.
    white = rng.standard_normal(data.shape)
    spectrum = np.fft.rfft(rng.standard_normal(data.shape), axis=0)
    spectrum /= np.sqrt(np.maximum(np.arange(spectrum.shape[0]), 1.0))[:, None]
    pink = np.fft.irfft(spectrum, data.shape[0], axis=0)
    pink *= math.sqrt(float(np.mean(white ** 2)) / max(1e-30, float(np.mean(pink ** 2))))
    noise = white + pink
    noise *= rms / max(1e-9, math.sqrt(float(np.mean(noise ** 2)))) * 10 ** (-snr / 20.0)
    mixed = np.clip(data + noise, -32768, 32767).astype(np.int16)
    with wave.open(path, "wb") as w:
        w.setparams(params)
        w.writeframes(mixed.tobytes())


def render_one(p, folder):
    mid = os.path.join(folder, p["name"] + ".mid")
    wav = os.path.join(folder, p["name"] + ".wav")
    with open(mid, "wb") as f:
        f.write(write_parts(p))
    command = ["fluidsynth", "-ni", "-q", "-g", "0.4", "-r", str(p["rate"]), "-T", "wav", "-O", "s16", "-F", wav]
    if not p["reverb"]:
        command += ["-R", "0"]
    subprocess.run(command + [SOUNDFONTS[p["soundfont"]], mid], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    if p["snr"] is not None:
        add_noise(wav, p["snr"], p["seed"])
    return p["name"]


def render(folder, split, jobs, only):
    folder = os.path.join(folder, split)
    os.makedirs(folder, exist_ok=True)
    chosen = [p for p in pieces(split) if not only or only in p["name"]]
    with open(os.path.join(folder, "labels.tsv"), "w") as f:
        f.write(LABEL_HEADER + "\n")
        for p in chosen:
            f.write(label_line(p) + "\n")
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for name in pool.map(lambda p: render_one(p, folder), chosen):
            print("rendered", name, file=sys.stderr)


def found_at(segments, beat):
    for s in segments:
        if s["startBeat"] <= beat < s["endBeat"]:
            return s
    return None


def found_symbol(s):
    if s is None or s["quality"] == "none":
        return "N.C."
    text = NAMES[s["root"]] + ("m" if s["quality"] == "minor" else "")
    if s.get("seventh") == "minor":
        text += "7"
    elif s.get("seventh") == "major":
        text += "maj7" if s["quality"] == "major" else "(maj7)"
    if "bass" in s and s["bass"] % 12 != s["root"]:
        text += "/" + NAMES[s["bass"] % 12]
    return text


def analyse(p, folder, tool):
    wav = os.path.join(folder, p["name"] + ".wav")
    out = subprocess.run([tool, "--json", "--chords", "--tempo", "%g" % p["tempo"], "--meter", p["meter"], wav],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)["chords"] or []


def beat_classes(chord, meter):
    out = ["kind:" + ("triad" if chord.kind in ("maj", "min") else chord.kind)]
    if chord.inversion:
        out.append("inversion")
    if chord.end - chord.start <= musical_beat(meter) + 1e-9:
        out.append("one-beat chord")
    if abs(chord.start / bar_length(meter) - round(chord.start / bar_length(meter))) > 1e-9:
        out.append("mid-bar change")
    return out


def score(folder, split, bin_dir, jobs, verbose, markdown, only):
    folder = os.path.join(folder, split)
    tool = os.path.join(bin_dir, "listener-key")
    with open(os.path.join(folder, "labels.tsv")) as f:
        chosen = [parse_labels(line) for line in f if not line.startswith("#")]
    chosen = [p for p in chosen if not only or only in p["name"]]
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(lambda p: analyse(p, folder, tool), chosen))
    if not any("seventh" in s or "bass" in s for found in results for s in found):
        print("warning: listener-key wrote no seventh or bass field: every chord counts as a triad in root "
              "position", file=sys.stderr)
    table = {}  # class -> [beats, root+majmin, with seventh, right chords, bass right, inversions, inversion bass]

    def count(name, values):
        row = table.setdefault(name, [0] * 7)
        for k, v in enumerate(values):
            row[k] += v

    for p, found in zip(chosen, results):
        step = METERS[p["meter"]][1]
        wrong = []
        hits = 0
        beats = int(round(p["chords"][-1].end / step))
        for k in range(beats):
            middle = (k + 0.5) * step
            ref = chord_at(p["chords"], middle)
            got = found_at(found, middle)
            _, quality, seventh = KINDS[ref.kind]
            majmin = got is not None and got.get("root") == ref.root and got["quality"] == quality
            full = majmin and got.get("seventh") == seventh
            bass = majmin and got.get("bass", got.get("root")) % 12 == ref.bass()
            values = [1, majmin, full, majmin, bass, ref.inversion > 0 and majmin, ref.inversion > 0 and bass]
            for name in ["all"] + p["classes"] + beat_classes(ref, p["meter"]):
                count(name, values)
            hits += majmin
            if not (full and bass):
                wrong.append("%g:%s>%s" % (middle - 0.5 * step, ref.symbol(), found_symbol(got)))
        if verbose:
            print("%-52s %5.1f %%  %s" % (p["name"], 100.0 * hits / beats, " ".join(wrong[:14])))
    print_table(table, split, markdown)


ROW_ORDER = ["all", "clean", "style:", "kind:", "inversion", "one-beat chord", "mid-bar change", "soundfont:",
             "instrument:", "meter:", "tempo:", "rate:", "melody", "drums", "noise", "detune:", "jitter", "strum", "swing",
             "anticipation", "pedal"]


def print_table(table, split, markdown):
    def order(name):
        for i, prefix in enumerate(ROW_ORDER):
            if name == prefix or (prefix.endswith(":") and name.startswith(prefix)):
                return (i, name)
        return (len(ROW_ORDER), name)

    def pct(a, b):
        return "%5.1f" % (100.0 * a / b) if b else "    -"

    if markdown:
        print("| %s class | beats | root and maj/min %% | with the seventh %% | bass %% | inversion bass %% |" % split)
        print("|---|---:|---:|---:|---:|---:|")
    else:
        print("%-24s %6s %7s %7s %7s %7s" % (split, "beats", "majmin", "7ths", "bass", "inv"))
    for name in sorted(table, key=order):
        beats, majmin, full, right, bass, inv, invbass = table[name]
        cells = [str(beats), pct(majmin, beats), pct(full, beats), pct(bass, right), pct(invbass, inv)]
        if markdown:
            print("| %s | %s |" % (name, " | ".join(c.strip() for c in cells)))
        else:
            print("%-24s %6s %7s %7s %7s %7s" % tuple([name] + cells))


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["labels", "render", "score"])
    parser.add_argument("folder", nargs="?")
    parser.add_argument("--split", choices=SPLITS, default="tune")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--only", default="", help="only the pieces whose name holds this text")
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "bin"))
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--markdown", action="store_true")
    args = parser.parse_args()
    if args.command == "labels":
        print(LABEL_HEADER)
        for p in pieces(args.split):
            print(label_line(p))
    elif not args.folder:
        parser.error("%s needs a folder" % args.command)
    elif args.command == "render":
        render(args.folder, args.split, args.jobs, args.only)
    else:
        score(args.folder, args.split, args.bin, args.jobs, args.verbose, args.markdown, args.only)


if __name__ == "__main__":
    main()
