#!/usr/bin/python3
"""Trains the chord detector's learned emission (analysis/ChordEmission.cpp) on the tuning family
of the chord corpus and writes its weights as analysis/ChordEmissionWeights.h.

  train-emission.py features DIR [--split S]   what the decoder reads of every piece of a part
                   [--pieces A:B]              (listener-chord-features), beside its audio or
                                               in --features FOLDER/S (which train and score read);
                                               --pieces: of the pieces numbered A up to B alone
  train-emission.py train DIR [--split S,T]    train on the parts DIR/S, DIR/T ... (default: tune
                   [--header H]                alone; never held) and write the header
  train-emission.py score DIR [--split S]      the corpus's figures of the decoder in numpy
                                               (hand-made, learned, as the detector blends them)

The training is deterministic: a fixed seed, one BLAS thread, the parts in the order given.
Needs python3-numpy."""

import argparse
import concurrent.futures
import math
import os
import subprocess
import sys
import wave

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import emission as em  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
# The network and its training, chosen by leaving one soundfont of `tune` and `extra` out.
HIDDEN = 96
EPOCHS = 40
RATE = 3e-3
L2 = 1e-4
BATCH = 256
JITTER = 0.5  # the spread (natural log) of a random gain per feature row while training
# Each part weighs (share of its chord's kind among the parts)^-BALANCE: the seventh chords, fewer
# than the triads, are not given up for them.
BALANCE = 0.75
SEED = 1


def features(folder, into, tool, jobs, indices=None):
    os.makedirs(into, exist_ok=True)
    with open(os.path.join(folder, "labels.tsv")) as f:
        rows = [line.split("\t") for line in f
                if not line.startswith("#") and (indices is None or em.cc.piece_index(line) in indices)]

    def one(fields):
        name, tempo, meter = fields[0], fields[2], fields[3]
        out = os.path.join(into, name + ".features")
        with wave.open(os.path.join(folder, name + ".wav")) as w:
            channels, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
            raw = w.readframes(w.getnframes())
        if width != 2:
            raise SystemExit("%s: only 16-bit audio" % name)
        samples = (np.frombuffer(raw, dtype="<i2").astype(np.float32) / 32768.0).tobytes()
        done = subprocess.run([tool, str(rate), str(channels), tempo, meter], input=samples,
                              stdout=subprocess.PIPE, check=True)
        with open(out + ".tmp", "wb") as g:
            g.write(done.stdout)
        os.replace(out + ".tmp", out)

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(one, rows))


def dataset(pieces):
    xs, ys = [], []
    for p in pieces:
        _, _, dead = em.masses(p)
        x = em.rotated(em.part_features(p)).astype(np.float32)
        xs.append(x[~dead])
        ys.append(p["part_state"][~dead])
    return np.concatenate(xs), np.concatenate(ys)


def fit(pieces, log=None):
    x, y = dataset(pieces)
    kinds = em.S_KIND[y]
    weights = (np.bincount(kinds, minlength=5)[kinds] / len(kinds)) ** -BALANCE
    weights = (weights / weights.mean()).astype(np.float32)
    net = em.Net(x.shape[2], HIDDEN, SEED)
    return em.train(net, x, y, weights, EPOCHS, RATE, L2, BATCH, SEED + 1, log=log,
                    jitter=JITTER, channels=x.shape[2] // 12)


def array(name, values, per_line=8):
    items = ["%.8gf" % float(v) for v in np.asarray(values, np.float32).ravel()]
    lines = [", ".join(items[i:i + per_line]) for i in range(0, len(items), per_line)]
    return "inline constexpr float %s[] = {\n    %s,\n};\n" % (name, ",\n    ".join(lines))


def header(net, pieces, splits, command):
    if splits == ["tune"]:
        trained = "// tuning part of the chord corpus (%d pieces)" % len(pieces)
    else:
        trained = "// chord corpus's %s (%d pieces)" % (" and ".join("`%s`" % s for s in splits), len(pieces))
    return "".join([
        "#pragma once\n",
        "// The weights of the chord detector's learned emission (ChordEmission.cpp), trained on the\n",
        trained + ". Written by bench/chords/train-emission.py:\n",
        "//   %s\n" % command,
        "// Do not edit.\n\n",
        "namespace listener::ChordEmissionWeights {\n\n",
        "// clang-format off\n",
        "inline constexpr int inputs = %d;\n" % net.w1.shape[0],
        "inline constexpr int hidden = %d;\n" % net.w1.shape[1],
        "inline constexpr int outputs = %d;\n\n" % net.w2.shape[1],
        "// inputs x hidden, row by row\n", array("w1", net.w1), "\n",
        array("b1", net.b1), "\n",
        "// hidden x outputs, row by row\n", array("w2", net.w2), "\n",
        array("b2", net.b2),
        "// clang-format on\n\n",
        "} // namespace listener::ChordEmissionWeights\n",
    ])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["features", "train", "score"])
    parser.add_argument("folder")
    parser.add_argument("--split", default="tune")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--pieces", default="", metavar="A:B",
                        help="features: only the pieces numbered A up to B (not B)")
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--header", default=os.path.join(ROOT, "analysis", "ChordEmissionWeights.h"))
    parser.add_argument("--features", help="where the features of DIR/S go: FOLDER/S (default: beside the audio)")
    args = parser.parse_args()
    splits = args.split.split(",")
    unknown = [s for s in splits if s not in em.cc.SPLITS]
    if unknown or len(set(splits)) != len(splits):
        parser.error("--split: parts are %s, each named once" % ", ".join(em.cc.SPLITS))
    if args.command != "train" and len(splits) != 1:
        parser.error("%s reads one part at a time" % args.command)

    def features_of(split):
        return os.path.join(args.features, split) if args.features else None

    if args.command == "features":
        folder = os.path.join(args.folder, args.split)
        features(folder, features_of(args.split) or folder, os.path.join(args.bin, "listener-chord-features"),
                 args.jobs, em.cc.piece_range(args.pieces, args.split))
    elif args.command == "train":
        if "held" in splits:
            parser.error("the held-out part is never trained on")
        pieces = [p for s in splits for p in em.load(os.path.join(args.folder, s), features=features_of(s))]
        net = fit(pieces, log=lambda text: print(text, file=sys.stderr))
        command = "bench/chords/train-emission.py train CORPUS" + ("" if splits == ["tune"] else " --split " + args.split)
        with open(args.header + ".tmp", "w") as f:
            f.write(header(net, pieces, splits, command))
        os.replace(args.header + ".tmp", args.header)
    else:
        pieces = em.load(os.path.join(args.folder, args.split), features=features_of(args.split))
        net = em.read_header(args.header)
        for name, P in (("hand-made", em.DEFAULT), ("detector", em.DETECTOR)):
            print("%s %s: %s" % (args.split, name, em.summary(em.score(pieces, P, net))))


if __name__ == "__main__":
    main()
