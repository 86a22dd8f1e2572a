#!/usr/bin/env python3
"""The chord corpus: pieces written as MIDI, rendered with fluidsynth, scored beat by beat.

  chord-corpus.py labels [--split S]          print the labels (bench/chords/labels-S.tsv holds them)
  chord-corpus.py render DIR [--split S]      write DIR/S/<piece>.mid, render DIR/S/<piece>.wav and
                  [--pieces A:B]              DIR/S/labels.tsv (the labels the audio was made from;
                                              --pieces: render the pieces numbered A up to B alone;
                                              labels.tsv keeps the rows of the others rendered before)
  chord-corpus.py score DIR [--split S]       run listener-key --chords on every piece and print
                                              the table of classes (--markdown: as in results.md)
  chord-corpus.py check [--split S]           check what each piece plays against its labels
                                              (exit status 1 and the faults when there are any)
  chord-corpus.py registers [DIR]             measure the octave each chord program sounds in
                                              (the OCTAVE_DOWN table)

The corpus has two parts that share no General MIDI program, voicing or seed: "tune", on which
the detector's constants were set, and "held", which it was never tuned on (it alone uses the
MuseScore soundfont; its chords are voiced open, in drop 2 and in barre shapes). A third part,
"extra", is more of the tuning part's kind (its programs, voicings and soundfonts, other seeds):
1200 pieces for the learned emission to be trained on besides "tune". Every piece is fixed
by its split and index (seeded generators), so the labels and the MIDI files are the same on
every machine. Each piece has a style (what it is about: inversions, sevenths, one-beat chords,
a melody with passing tones, a walking bass, blues or jazz forms ...) and draws the rest
at random: soundfont, instrument, meter, tempo from 60 to 180 BPM, sample rate (44.1, 48 or
96 kHz), and what makes music hard to hear: a melody with passing tones on top, drums, hiss,
detuning by 30 cents, hits off the grid, strums, swing, changes anticipated by an eighth (the
label keeps them on the bar line), the sustain pedal.

It is played as players play and mixed as an engineer mixes, by rules that hold for both parts:
a key is let go before it is struck again; an organ whose patch sounds an octave or two below
the key is played that much higher (OCTAVE_DOWN); every chord shape and broken chord holds the
chord's third and seventh; a push comes after a chord of two beats or more and is tied over the
bar line; the pedal is changed just after each new chord. Each part is rendered alone, its
loudness measured as a loudness meter does, and the parts are mixed by MIX: bass with the
harmony, melody on top, drums under. The hiss lies 15 to 30 dB under the music, as in a poor
recording.

Each beat is scored at its middle, three ways: the root and major/minor; the same with the
seventh; the bass note, on the beats whose chord is right (and on those of inversions alone).
Needs fluidsynth, the soundfonts fluid-soundfont-gm, timgm6mb-soundfont and
musescore-general-soundfont-small, and python3-numpy (for the mix and the hiss), all Debian
packages.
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
SPLITS = ("tune", "held", "extra")
PIECES = {"tune": 300, "held": 300, "extra": 1200}
# "extra" is more of the tuning part, to train the learned emission on: its programs, voicings and
# soundfonts, other seeds. The split a piece is played as, and the first seed of each split.
FAMILY = {"tune": "tune", "held": "held", "extra": "tune"}
FIRST_SEED = {"tune": 1000, "held": 900000, "extra": 500000}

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
# The semitones that a General MIDI program sounds below the key played, in a soundfont: the
# drawbar and percussive organs carry a sub-octave stop (FluidR3's and MuseScore's drawbar organ
# two octaves down) as strong as the note. `chord-corpus.py registers` measures them: for a held
# E3, C4 and C5, how far below the key the lowest octave within 6 dB of the strongest lies, the
# least of the three. An organist with such a stop plays the chords higher; so does the corpus.
OCTAVE_DOWN = {("fluid", 16): 24, ("musescore", 16): 24, ("timgm", 16): 12, ("fluid", 17): 12,
               ("musescore", 17): 12, ("timgm", 17): 12}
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
    rng = random.Random(FIRST_SEED[split] + index)
    style = STYLES[index % len(STYLES)]
    family = FAMILY[split]
    p = {"split": split, "family": family, "index": index, "style": style, "seed": rng.randrange(1 << 30)}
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
    if family == "tune":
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
    programs = PROGRAMS[family]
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
    p["snr"] = rng.uniform(15, 30) if "noise" in factors else None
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


def piece_index(line):
    """The index of the piece a row of labels.tsv names (its name is split-index-...)."""
    return int(line.split("\t", 1)[0].split("-")[1])


def piece_range(text, split):
    """The indices --pieces A:B names (A up to B, not B; either may be left out), None for all."""
    if not text:
        return None
    first, _, last = text.partition(":")
    return range(int(first or 0), int(last or PIECES[split]))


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

    def data(self, channels=None):
        out = bytearray()
        last = 0
        for tick, _, event in sorted(self.events, key=lambda e: (e[0], e[1])):
            if channels is not None and event[0] < 0xF0 and event[0] & 0x0F not in channels:
                continue
            out += var_len(tick - last) + event
            last = tick
        # Every stem ends where the whole piece does, so that all render to the same length.
        end = max((e[0] for e in self.events), default=0)
        out += var_len(end - last) + bytes([0xFF, 0x2F, 0x00])
        return bytes(out)


def midi_file(track, channels=None):
    """The track as a MIDI file; with channels, only the events of those channels (a stem)."""
    body = track.data(channels)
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
        # A chord shape holds the root, the third and the seventh: one that is missing takes the
        # place of a fifth above the bass, or else of the top note.
        for pc in tones[1:4:2] + tones[:1]:
            if all(n % 12 != pc for n in notes):
                notes.remove(next((n for n in reversed(notes[1:]) if n % 12 == tones[2]), notes[-1]))
                notes = sorted(notes + [place(pc, notes[1] if len(notes) > 1 else low + 3)])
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
        third = 15 if chord.kind in ("min", "m7") else 16
        intervals = [0, {"maj7": 11, "7": 10, "m7": 10}.get(chord.kind, 7), third]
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


def arrange(p):
    """The piece as a Track: chords on channel 0, bass on 1, melody on 2, drums on 9."""
    rng = random.Random(p["seed"] + 1)
    split, style, meter = p["family"], p["style"], p["meter"]
    chords = p["chords"]
    parts = Parts()
    bar = bar_length(meter)
    beat = musical_beat(meter)
    instrument = p["instrument"]
    total = chords[-1].end
    anticipate = "anticipation" in p["factors"]

    # Where each chord's playing starts: an eighth early when anticipated on a bar line, which a
    # player does after a chord of two beats or more (a push from a one-beat chord would leave
    # it an eighth).
    played = []
    for i, c in enumerate(chords):
        start = c.start
        if (anticipate and i > 0 and abs(c.start / bar - round(c.start / bar)) < 1e-9
                and chords[i - 1].end - chords[i - 1].start >= 2 * beat - 1e-9 and rng.random() < 0.7):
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
        # An anticipated chord is tied over the bar line; the playing is back on the grid after it.
        if texture == "sustain":
            t = start
            while t < end - 1e-9:
                nxt = min(end, (math.floor(max(t, c.start) / bar + 1e-9) + 1) * bar)
                parts.add(0, notes, t, nxt - 0.05, velocity, rng)
                t = nxt
        elif texture in ("pulse", "strum"):
            step = beat if texture == "pulse" else 0.5
            hits = [start] + [c.start + k * step for k in range(1, int(round((end - c.start) / step)) + 1)]
            for k, t in enumerate(h for h in hits if h < end - 1e-9):
                if texture == "pulse" or k == 0 or rng.random() < 0.7:
                    up = texture == "strum" and k % 2 == 1
                    length = min(step * (1.6 if texture == "strum" else 0.9), end - t - 0.03)
                    parts.add(0, list(reversed(notes)) if up else notes, t, t + max(length, 0.1),
                              velocity - (10 if up else 0), rng)
        elif texture == "comp":
            # On the chord's start, then on off-beats.
            parts.add(0, notes, start, min(end, start + 0.75) - 0.03, velocity, rng)
            t = math.floor(start) + 1.5
            while t < end - 0.25:
                if rng.random() < 0.6:
                    parts.add(0, notes, t, min(end, t + 0.5) - 0.03, velocity - 5, rng)
                t += 1.0
        elif texture == "offbeat":
            # Oom-pah: the chord on the beats between the bass notes (beats 2 and 4, 2 and 3, or
            # the eighths after each dotted quarter in 6/8).
            parts.add(0, notes, start, start + 0.3, velocity - 15, rng)
            step = 0.5 if meter == "6/8" else 1.0
            t = c.start
            while t < end - 1e-9:
                pos = int(round((t % bar) / step))
                if (pos % 3 != 0) if meter in ("3/4", "6/8") else (pos % 2 == 1):
                    parts.add(0, notes, t, min(end, t + step * 0.8) - 0.02, velocity, rng)
                t += step
        else:  # arpeggio
            # A broken chord: the bass, held from the chord's start when the instrument plays it,
            # under a figure on the top four notes of the voicing (the treble strings of a guitar),
            # which holds every chord tone. A chord too short for the figure to reach every tone
            # has the figure struck together on its first note. A guitar lets its strings ring.
            low, upper = (notes[0], notes[1:]) if bass_kind == "none" else (None, notes)
            tones = sorted(upper)[-4:]
            for pc in c.tones():
                if all(n % 12 != pc for n in tones + ([low] if low is not None else [])):
                    tones = sorted(tones + [place(pc, tones[0])])
            n = len(tones)
            shape = rng.choice(["up", "updown", "alberti"])
            if shape == "up":
                pattern = list(range(n))
            elif shape == "updown":
                pattern = list(range(n)) + list(range(n - 2, 0, -1))
            else:
                pattern = [i for j in range(n - 1) for i in (j, n - 1)]
            step = 0.5 if p["tempo"] > 90 else 0.25
            steps = int(math.ceil((end - start) / step - 1e-9))
            reached = {tones[pattern[k % len(pattern)]] for k in range(steps)}
            ring = lambda t: end - 0.05 if instrument == "guitar" else min(end, t + step * 3)
            if low is not None:
                parts.add(0, [low], start, end - 0.05, velocity, rng)
            for k in range(steps):
                t = start + k * step
                struck = tones if k == 0 and len(reached) < n else [tones[pattern[k % len(pattern)]]]
                parts.add(0, struck, t, ring(t), velocity, rng)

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
            tone = min((n for pc in c.tones() for n in range(place(pc, 64), 87, 12)),
                       key=lambda n: abs(n - current))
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
    written = [n[:5] for n in parts.notes]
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
    # A key is let go before it is struck again: a note that is still held when its key is struck
    # again ends there (else the later note-off would silence the new note). Two notes struck at
    # once on one key are one.
    kept = []
    for n in sorted(parts.notes, key=lambda n: (n[0], n[1], n[2])):
        if kept and kept[-1][:2] == n[:2] and n[2] < kept[-1][3]:
            if n[2] - kept[-1][2] < 0.02:
                kept[-1][3] = max(kept[-1][3], n[3])
                continue
            kept[-1][3] = n[2] - 0.01
        kept.append(n)
    parts.notes = kept

    t = Track()
    t.written = written  # the notes as written, before the timing is made human
    t.tempo(tempo)
    t.program(0, p["program"])
    t.program(1, p["bass_program"])
    t.program(2, p["melody_program"])
    if p["detune"]:
        for ch in (0, 1, 2):
            t.bend(ch, p["detune"])
    # A patch that sounds below the key played is played that much higher (see OCTAVE_DOWN).
    shift = {0: OCTAVE_DOWN.get((p["soundfont"], p["program"]), 0)}
    for ch, pitch, start, end, v, _ in parts.notes:
        t.note(ch, pitch + shift.get(ch, 0), start * TICKS, end * TICKS, v)
    for pitch, start, v in drums:
        at = max(0.0, swung(start) + (ms(rng.gauss(0, jitter)) if jitter else 0.0))
        t.note(9, pitch, at * TICKS, (at + 0.25) * TICKS, v)
    if "pedal" in p["factors"]:
        # Legato pedalling: down just after the first chord; at each change up just after the new
        # chord is struck (30 to 150 ms), so that the old one rings into it, and down again 60 to
        # 150 ms later. Half the time it stays down over a change in mid-bar to a chord that keeps
        # two of the old chord's tones (C to Am, G to G7), as a pianist who pedals by the bar
        # does, unless the piano plays the bass itself and the bass moves (the old bass would
        # ring under the new one).
        t.control(0, (played[0] + ms(60)) * TICKS, 64, 127)
        for i in range(1, len(chords)):
            old, new = chords[i - 1], chords[i]
            if (abs(new.start % bar) > 1e-9 and len(set(old.tones()) & set(new.tones())) >= 2
                    and (bass_kind != "none" or old.bass() == new.bass()) and rng.random() < 0.5):
                continue
            up = played[i] + ms(rng.uniform(30, 150))
            t.control(0, up * TICKS, 64, 0)
            t.control(0, (up + ms(rng.uniform(60, 150))) * TICKS, 64, 127)
        t.control(0, total * TICKS, 64, 0)
    return t


# --- rendering and scoring ----------------------------------------------------------------------

def k_weighting(rate, n):
    """The power gain of the loudness meter's K weighting (a +4 dB shelf above about 1.5 kHz and a
    high-pass at 38 Hz, two biquads) at the frequencies of an n-point real FFT."""
    import numpy as np
    z = np.exp(-2j * np.pi * np.fft.rfftfreq(n))  # e^-jw

    def biquad(b, a):
        return (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)

    w = 2 * np.pi * 1681.97 / rate
    big, alpha = 10 ** (4.0 / 40), math.sin(w) / (2 * 0.7071752)
    c, r = math.cos(w), 2 * math.sqrt(10 ** (4.0 / 40)) * alpha
    shelf = biquad([big * ((big + 1) + (big - 1) * c + r), -2 * big * ((big - 1) + (big + 1) * c),
                    big * ((big + 1) + (big - 1) * c - r)],
                   [(big + 1) - (big - 1) * c + r, 2 * ((big - 1) - (big + 1) * c), (big + 1) - (big - 1) * c - r])
    w = 2 * np.pi * 38.1355 / rate
    alpha, c = math.sin(w) / (2 * 0.5003270), math.cos(w)
    high_pass = biquad([(1 + c) / 2, -(1 + c), (1 + c) / 2], [1 + alpha, -2 * c, 1 - alpha])
    return np.abs(shelf * high_pass) ** 2


def fft_size(n):
    """The least power of two times 1, 3 or 5 that is at least n: a length the FFT is quick on."""
    return min(k << max(0, (n - 1) // k).bit_length() for k in (1, 3, 5))


def loudness(x, rate):
    """The gated loudness of x (frames by channels) in LUFS, as a broadcast loudness meter reads it:
    K-weighted mean square over 400 ms blocks every 100 ms, the blocks under -70 LUFS and those
    10 LU under the mean of the rest left out; -inf for silence."""
    import numpy as np
    n = x.shape[0]
    if n < rate // 2:
        return float("-inf")
    size = fft_size(n + rate)  # a second of zeros after the end for the filters' tails
    spectrum = np.fft.rfft(x, size, axis=0) * np.sqrt(k_weighting(rate, size))[:, None]
    power = (np.fft.irfft(spectrum, size, axis=0)[:n] ** 2).sum(axis=1)
    block, hop = int(0.4 * rate), int(0.1 * rate)
    sums = np.concatenate([[0.0], np.cumsum(power)])
    starts = np.arange(0, n - block + 1, hop)
    z = (sums[starts + block] - sums[starts]) / block
    lufs = lambda v: -0.691 + 10 * np.log10(np.maximum(v, 1e-30))
    z = z[lufs(z) > -70]
    if not z.size:
        return float("-inf")
    z = z[lufs(z) > lufs(z.mean()) - 10]
    return float(lufs(z.mean()))


def synth(track, channels, p, scratch):
    """The channels of the track rendered with the piece's soundfont and rate, as float frames by
    two channels (scratch: a file name stem for the temporary files)."""
    import numpy as np
    mid, raw = scratch + ".mid", scratch + ".raw"
    with open(mid, "wb") as f:
        f.write(midi_file(track, channels))
    command = ["fluidsynth", "-ni", "-q", "-g", "0.4", "-r", str(p["rate"]), "-T", "raw", "-O", "float", "-F", raw]
    if not p["reverb"]:
        command += ["-R", "0"]
    try:
        subprocess.run(command + [SOUNDFONTS[p["soundfont"]], mid], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return np.fromfile(raw, dtype=np.float32).astype(np.float64).reshape(-1, 2)
    finally:
        for name in (mid, raw):
            if os.path.exists(name):
                os.remove(name)


def hiss(shape, rate, seed):
    """Tape hiss: half white noise, half pink (white shaped by 1/sqrt(f)), per channel, nothing
    above 20 kHz (so that it is as loud at 96 kHz as at 44.1)."""
    import numpy as np
    rng = np.random.default_rng(seed)
    size = (fft_size(shape[0]), shape[1])
    f = np.fft.rfftfreq(size[0], 1.0 / rate)
    white = np.fft.rfft(rng.standard_normal(size), axis=0)
    pink = np.fft.rfft(rng.standard_normal(size), axis=0) / np.sqrt(np.maximum(f, f[1]) / f[1])[:, None]
    pink *= math.sqrt(float(np.mean(np.abs(white) ** 2)) / max(1e-30, float(np.mean(np.abs(pink) ** 2))))
    return np.fft.irfft((white + pink) * (f <= 20000.0)[:, None], size[0], axis=0)[:shape[0]]


# The mix, as an engineer sets the faders: each part's loudness (rendered alone) against the
# chord instrument's, in LU, drawn per piece between these bounds. The bass sits with the
# harmony, the melody on top, the drums under.
MIX = {1: (-2.0, 2.0), 2: (2.0, 5.0), 9: (-6.0, -2.0)}
PEAK = 10 ** (-1.0 / 20)  # the mix's peak, -1 dBFS


def render_one(p, folder):
    """Renders each part alone, mixes them by MIX, adds the hiss and writes the WAV file, and the
    MIDI file with the mix as channel volumes."""
    import numpy as np
    base = os.path.join(folder, p["name"])
    track = arrange(p)
    used = sorted({e[2][0] & 0x0F for e in track.events if e[2][0] & 0xF0 == 0x90})
    stems = {ch: synth(track, {ch}, p, "%s.%d" % (base, ch)) for ch in used}
    frames = max(x.shape[0] for x in stems.values())
    stems = {ch: np.pad(x, ((0, frames - x.shape[0]), (0, 0))) for ch, x in stems.items()}
    rng = random.Random(p["seed"] + 2)
    level = {ch: loudness(x, p["rate"]) for ch, x in stems.items()}
    target = {ch: rng.uniform(*MIX[ch]) if ch in MIX else 0.0 for ch in range(16)}
    reference = level.get(0, max(level.values()))
    gain = {ch: target[ch] + reference - level[ch] for ch in used if level[ch] > float("-inf")}
    mix = sum(stems[ch] * 10 ** (g / 20.0) for ch, g in gain.items())
    if p["snr"] is not None:
        noise = hiss(mix.shape, p["rate"], p["seed"])
        mix = mix + noise * 10 ** ((loudness(mix, p["rate"]) - p["snr"] - loudness(noise, p["rate"])) / 20.0)
    mix *= PEAK / max(1e-9, float(np.max(np.abs(mix))))
    # Channel volume v scales a voice by (v / 127) squared; the stems were rendered at 100.
    top = max(gain.values())
    for ch, g in gain.items():
        track.control(ch, 0, 7, max(1, min(127, int(round(127 * 10 ** ((g - top) / 40.0))))))
    for path, data in ((base + ".mid", midi_file(track)), (base + ".wav", None)):
        with open(path + ".part", "wb") as f:
            if data is not None:
                f.write(data)
            else:
                with wave.open(f, "wb") as w:
                    w.setnchannels(2)
                    w.setsampwidth(2)
                    w.setframerate(p["rate"])
                    w.writeframes(np.round(mix * 32767).astype("<i2").tobytes())
        os.replace(path + ".part", path)
    return p["name"]


def check(split):
    """Checks what each piece plays against its labels and prints what a musician would not write
    so: a key struck while it is still held (in the MIDI file), a chord whose third or seventh
    sounds in neither the chord nor the bass part, a chord whose lowest note struck in its first
    beat is not its bass (as written: from its push, if any, to its end). Returns the number of
    such faults."""
    faults = []
    for p in pieces(split):
        track = arrange(p)
        held = set()
        for tick, _, event in sorted(track.events, key=lambda e: (e[0], e[1])):
            key, kind = (event[0] & 0x0F, event[1] if len(event) > 1 else 0), event[0] & 0xF0
            if kind == 0x90 and key[0] != 9:
                if key in held:
                    faults.append("%s %g: key %d struck while held" % (p["name"], tick / TICKS, key[1]))
                held.add(key)
            elif kind == 0x80:
                held.discard(key)
        beat = musical_beat(p["meter"])
        for c in p["chords"]:
            struck = [n for n in track.written if n[0] in (0, 1) and c.start - 0.5 - 1e-9 <= n[2] < c.end - 1e-9
                      and n[3] > c.start + 1e-9]
            names = ["third"] + (["seventh"] if len(c.tones()) == 4 else [])
            for name, pc in zip(names, c.tones()[1:4:2]):
                if all(n[1] % 12 != pc for n in struck):
                    faults.append("%s %s: no %s" % (p["name"], c.label(), name))
            lowest = min((n[1] for n in struck if n[2] < c.start + beat - 1e-9), default=None)
            if lowest is not None and lowest % 12 != c.bass():
                faults.append("%s %s: the lowest note is %s" % (p["name"], c.label(), NAMES[lowest % 12]))
    for line in faults:
        print(split, line)
    print("%s: %d faults" % (split, len(faults)), file=sys.stderr)
    return len(faults)


def registers(folder):
    """Prints, for each soundfont and chord program, the semitones it sounds below the key played
    (OCTAVE_DOWN holds them): for a held note on E3, C4 and C5, the lowest of the octaves at or
    below the key whose energy lies within 6 dB of the strongest octave's (up to two above), and
    the least of the three."""
    import numpy as np
    os.makedirs(folder, exist_ok=True)
    programs = sorted({n for family in PROGRAMS.values() for i, ns in family.items() if i in INSTRUMENTS for n in ns})
    for soundfont in SOUNDFONTS:
        found = {}
        for program in programs:
            down = []
            for key in (52, 60, 72):
                t = Track()
                t.tempo(60)
                t.program(0, program)
                t.note(0, key, 0, 2 * TICKS, 100)
                p = {"rate": 44100, "reverb": False, "soundfont": soundfont}
                x = synth(t, {0}, p, os.path.join(folder, "register")).mean(axis=1)[int(0.3 * 44100):int(1.8 * 44100)]
                power = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
                pitch = 69 + 12 * np.log2(np.maximum(np.fft.rfftfreq(len(x), 1 / 44100.0), 1e-9) / 440.0)
                octave = {o: float(power[np.abs(pitch - key - o) < 0.5].sum()) for o in (-24, -12, 0, 12, 24)}
                strong = [o for o in (-24, -12, 0) if octave[o] >= max(octave.values()) / 10 ** 0.6]
                down.append(-min(strong) if strong else 0)
            if min(down):
                found[(soundfont, program)] = min(down)
        print(" ".join("(%r, %d): %d," % (k[0], k[1], v) for k, v in found.items()))


def render(folder, split, jobs, only, indices=None):
    folder = os.path.join(folder, split)
    os.makedirs(folder, exist_ok=True)
    chosen = [p for p in pieces(split) if (not only or only in p["name"]) and (not indices or p["index"] in indices)]
    # labels.tsv lists every piece rendered into the folder: rendering some of them replaces their
    # rows and keeps those of the others, so that a part can be rendered a range at a time.
    path = os.path.join(folder, "labels.tsv")
    rows = {}
    if (only or indices) and os.path.exists(path):
        with open(path) as f:
            for line in f:
                if not line.startswith("#"):
                    rows[piece_index(line)] = line.rstrip("\n")
    rows.update((p["index"], label_line(p)) for p in chosen)
    with open(path + ".tmp", "w") as f:
        f.write(LABEL_HEADER + "\n")
        for index in sorted(rows):
            f.write(rows[index] + "\n")
    os.replace(path + ".tmp", path)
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
    parser.add_argument("command", choices=["labels", "render", "score", "check", "registers"])
    parser.add_argument("folder", nargs="?")
    parser.add_argument("--split", choices=SPLITS, default="tune")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--only", default="", help="only the pieces whose name holds this text")
    parser.add_argument("--pieces", default="", metavar="A:B", help="only the pieces numbered A up to B (not B)")
    parser.add_argument("--bin", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "bin"))
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--markdown", action="store_true")
    args = parser.parse_args()
    if args.command == "labels":
        print(LABEL_HEADER)
        for p in pieces(args.split):
            print(label_line(p))
    elif args.command == "check":
        sys.exit(1 if check(args.split) else 0)
    elif args.command == "registers":
        registers(args.folder or "/tmp")
    elif not args.folder:
        parser.error("%s needs a folder" % args.command)
    elif args.command == "render":
        render(args.folder, args.split, args.jobs, args.only, piece_range(args.pieces, args.split))
    else:
        score(args.folder, args.split, args.bin, args.jobs, args.verbose, args.markdown, args.only)


if __name__ == "__main__":
    main()
