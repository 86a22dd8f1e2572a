"""The chord detector's decoder in numpy, for training and judging its emission model: the parts'
features (as analysis/ChordEmission.cpp computes them), the hand-made treble and bass scores
(as analysis/ChordDecoder.cpp), the learned one, the Viterbi pass over chords with their bass
note, and the corpus's scores of its beats. Imported by train-emission.py."""

import importlib.util
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("chord_corpus", os.path.join(HERE, "chord-corpus.py"))
cc = importlib.util.module_from_spec(_spec)
sys.modules["chord_corpus"] = cc
_spec.loader.exec_module(cc)

LOW = 28  # E1, the lowest pitch of the semitone spectrum
PITCHES = 68
# (intervals from the root, triad's quality, seventh), as the decoder's shapes
KINDS = [((0, 4, 7), "major", None), ((0, 3, 7), "minor", None), ((0, 4, 7, 10), "major", "minor"),
         ((0, 4, 7, 11), "major", "major"), ((0, 3, 7, 10), "minor", "minor")]
CORPUS_KIND = {"maj": 0, "min": 1, "7": 2, "maj7": 3, "m7": 4}
# Outputs per root: each kind with each of its tones in the bass.
OUTPUTS = [(k, t) for k, (iv, _, _) in enumerate(KINDS) for t in range(len(iv))]
PER_ROOT = len(OUTPUTS)  # 18
STATES = [(r, k, t, (r + KINDS[k][0][t]) % 12) for r in range(12) for (k, t) in OUTPUTS]
NS = len(STATES)  # 216 chords; state NS is no chord
S_ROOT = np.array([s[0] for s in STATES])
S_KIND = np.array([s[1] for s in STATES])
S_TONE = np.array([s[2] for s in STATES])
S_BASS = np.array([s[3] for s in STATES])
S_TONES = np.array([len(KINDS[k][0]) for k in S_KIND])
S_GROUP = S_ROOT * 5 + S_KIND
GROUP_OF = np.append(S_GROUP, 60)


def state_of(chord):
    kind = CORPUS_KIND[chord.kind]
    return chord.root * PER_ROOT + OUTPUTS.index((kind, chord.inversion))


# --- loading -------------------------------------------------------------------------------------

def load(folder, names=None, features=None):
    """The pieces of a part with what the decoder reads of them (in `features`, or beside the audio)."""
    features = features or folder
    pieces = []
    with open(os.path.join(folder, "labels.tsv")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            p = cc.parse_labels(line)
            if names is not None and p["name"] not in names:
                continue
            beats, parts = [], []
            with open(os.path.join(features, p["name"] + ".features")) as g:
                for row in g:
                    v = row.split()
                    if v[0] == "B":
                        beats.append((float(v[1]), float(v[2]), int(v[3]), int(v[4]), int(v[5])))
                    else:
                        parts.append([float(x) for x in v[1:]])
            parts = np.array(parts)
            p["beats"] = beats
            p["silent"] = parts[:, 0] > 0
            p["spectrum"] = parts[:, 1:1 + PITCHES]
            p["notes"] = parts[:, 1 + PITCHES:1 + 2 * PITCHES]
            # the chord at each part's middle, for training
            edges = []
            for (s, e, _, first, count) in beats:
                for k in range(count):
                    edges.append((s + (e - s) * k / count, s + (e - s) * (k + 1) / count))
            p["part_state"] = np.array([state_of(cc.chord_at(p["chords"], (a + b) / 2)) for a, b in edges])
            pieces.append(p)
    return pieces


# --- the hand-made scores (analysis/ChordNoteModel.cpp and ChordDecoder.cpp) --------------------

def hand_evidence(notes):
    level = np.power(np.maximum(notes, 0.0), 0.65)
    pitch = np.arange(PITCHES) + LOW
    treble = np.zeros((len(notes), 12))
    for q in range(PITCHES):
        if pitch[q] >= 48:
            treble[:, pitch[q] % 12] += level[:, q]
    bass = np.zeros((len(notes), 12))
    low = level[:, pitch <= 59]
    largest = low.max(1)
    for i in range(len(notes)):
        if largest[i] <= 0:
            continue
        below = 0.0
        for q in range(low.shape[1]):
            v = low[i, q] / largest[i]
            if v < 0.125:
                continue
            bass[i, (q + LOW) % 12] += v * math.exp(-below / 2.0)
            below += v
    return treble, bass


def templates():
    t = np.zeros((60, 12))
    for r in range(12):
        for k, (iv, _, _) in enumerate(KINDS):
            for i in iv:
                t[r * 5 + k, (r + i) % 12] = 1
    t -= t.mean(1, keepdims=True)
    return t / np.linalg.norm(t, axis=1, keepdims=True)


TEMPLATES = templates()


def bass_matrix(own_rest, others, outside):
    q = np.zeros((NS, 12))
    for s, (r, k, t, b) in enumerate(STATES):
        tones = [(r + i) % 12 for i in KINDS[k][0]]
        q[s, :] = outside / (12 - len(tones))
        for pc in tones:
            q[s, pc] = others / (len(tones) - 1)
        q[s, b] = 1 - others - outside
    return q


BASS_FIRST = bass_matrix(None, 0.25, 0.25)
BASS_LATER = bass_matrix(None, 0.4, 0.3)


def masses(p):
    if "treble" not in p:
        p["treble"], p["bass"] = hand_evidence(p["notes"])
    treble, bass, silent = p["treble"], p["bass"], p["silent"]
    ts, bs = treble.sum(1), bass.sum(1)
    live = ~silent
    tref = 1.22 * np.median(ts[live]) if live.any() else 0.0
    bref = 1.22 * np.median(bs[live]) if live.any() else 0.0
    # np.median of an even count averages the middle two; the C++ takes the upper one
    if live.any():
        tref = 1.22 * np.sort(ts[live])[live.sum() // 2]
        bref = 1.22 * np.sort(bs[live])[live.sum() // 2]
    wt = np.minimum(1, ts / tref) if tref > 0 else np.zeros_like(ts)
    wb = np.minimum(1, bs / bref) if bref > 0 else np.zeros_like(bs)
    dead = silent | ((ts == 0) & (bs == 0))
    return wt, wb, dead


def hand_parts(p, treble_weight=1.0):
    """Per part: the hand-made scores of every chord on a first and a later beat, and no chord's."""
    wt, wb, dead = masses(p)
    treble, bass = p["treble"], p["bass"]
    tc = treble - treble.mean(1, keepdims=True)
    spread = np.linalg.norm(tc, axis=1, keepdims=True)
    g = np.where(spread > 0, 2.0 * (treble @ TEMPLATES.T) / np.maximum(spread, 1e-300), 0.0)
    bs = bass.sum(1, keepdims=True)
    bn = bass / np.maximum(bs, 1e-300)
    first = np.where(bs > 0, 0.4 * np.log(np.maximum(bn @ BASS_FIRST.T, 1e-12) * 12), 0.0)
    later = np.where(bs > 0, 0.5 * np.log(np.maximum(bn @ BASS_LATER.T, 1e-12) * 12), 0.0)
    tr = wt[:, None] * g[:, S_GROUP]
    f = treble_weight * tr + wb[:, None] * first
    l = treble_weight * tr + wb[:, None] * later
    none = wt * -1.5
    f[dead] = -0.15
    l[dead] = -0.15
    none[dead] = 0.0
    return f, l, none


# --- the learned scores (analysis/ChordEmission.cpp) -------------------------------------------

# Octave bands of the note activations and the spectrum, folded into pitch classes.
BANDS = [(28, 40), (40, 52), (52, 64), (64, 76), (76, 96)]
CHANNELS = 2 * len(BANDS) + 2


def part_features(p):
    """Per part: CHANNELS rows of 12 pitch classes, each row's level relative to the part."""
    if "features" in p:
        return p["features"]
    if "treble" not in p:
        p["treble"], p["bass"] = hand_evidence(p["notes"])
    n = len(p["notes"])
    out = np.zeros((n, CHANNELS, 12))
    pitch = np.arange(PITCHES) + LOW
    for c, source in enumerate((p["notes"], p["spectrum"])):
        level = np.power(np.maximum(source, 0.0), 0.65)
        top = level.max(1, keepdims=True)
        level = np.where(top > 0, level / np.maximum(top, 1e-300), 0.0)
        for b, (lo, hi) in enumerate(BANDS):
            for q in range(lo - LOW, hi - LOW):
                out[:, c * len(BANDS) + b, pitch[q] % 12] += level[:, q]
    for c, chroma in enumerate((p["treble"], p["bass"])):
        top = chroma.max(1, keepdims=True)
        out[:, 2 * len(BANDS) + c] = np.where(top > 0, chroma / np.maximum(top, 1e-300), 0.0)
    p["features"] = out
    return out


ROTATE = np.array([[(r + k) % 12 for k in range(12)] for r in range(12)])  # [root, k] -> pitch class


def rotated(f):
    """(parts, channels, 12) -> (parts, 12 roots, channels * 12), each root's view with the root at 0."""
    x = f[:, :, ROTATE]  # parts, channels, root, k
    return x.transpose(0, 2, 1, 3).reshape(len(f), 12, -1)


class Net:
    def __init__(self, inputs, hidden, seed):
        rng = np.random.default_rng(seed)
        self.w1 = (rng.standard_normal((inputs, hidden)) * math.sqrt(2.0 / inputs)).astype(np.float32)
        self.b1 = np.zeros(hidden, np.float32)
        self.w2 = (rng.standard_normal((hidden, PER_ROOT)) * math.sqrt(1.0 / hidden)).astype(np.float32)
        self.b2 = np.zeros(PER_ROOT, np.float32)

    def params(self):
        return [self.w1, self.b1, self.w2, self.b2]

    def logits(self, x):
        """x: (n, 12, inputs) -> (n, 216) in the states' order (root * 18 + output)."""
        h = np.maximum(x @ self.w1 + self.b1, 0)
        return (h @ self.w2 + self.b2).reshape(len(x), NS), h

    def log_posterior(self, x):
        z, _ = self.logits(x)
        z = z - z.max(1, keepdims=True)
        return z - np.log(np.exp(z).sum(1, keepdims=True))


def train(net, x, y, weights, epochs, rate, l2, batch, seed, log=None, jitter=0.0, channels=None):
    """Softmax cross-entropy over the 216 chords, Adam, weight decay on the weights."""
    rng = np.random.default_rng(seed)
    params = net.params()
    m = [np.zeros_like(q) for q in params]
    v = [np.zeros_like(q) for q in params]
    step = 0
    n = len(x)
    for epoch in range(epochs):
        order = rng.permutation(n)
        total = 0.0
        lr = rate * 0.5 * (1 + math.cos(math.pi * epoch / epochs))
        for at in range(0, n, batch):
            idx = order[at:at + batch]
            xb, yb, wb = x[idx], y[idx], weights[idx]
            if jitter:
                # each row of pitch classes louder or softer, as another instrument's partials
                gain = np.exp(jitter * rng.standard_normal((len(idx), 1, channels, 1))).astype(np.float32)
                xb = (xb.reshape(len(idx), 12, channels, 12) * gain).reshape(xb.shape)
            pre = xb @ net.w1 + net.b1
            h = np.maximum(pre, 0)
            z = (h @ net.w2 + net.b2).reshape(len(idx), NS)
            z = z - z.max(1, keepdims=True)
            e = np.exp(z)
            prob = e / e.sum(1, keepdims=True)
            total += float(-(wb * np.log(prob[np.arange(len(idx)), yb] + 1e-30)).sum())
            g = prob
            g[np.arange(len(idx)), yb] -= 1
            g *= (wb / wb.sum())[:, None]
            g = g.reshape(len(idx), 12, PER_ROOT).astype(np.float32)
            gw2 = np.einsum("nrh,nro->ho", h, g) + l2 * net.w2
            gb2 = g.sum((0, 1))
            gh = (g @ net.w2.T) * (pre > 0)
            gw1 = np.einsum("nri,nrh->ih", xb, gh) + l2 * net.w1
            gb1 = gh.sum((0, 1))
            step += 1
            for q, gq, mq, vq in zip(params, (gw1, gb1, gw2, gb2), m, v):
                mq *= 0.9
                mq += 0.1 * gq
                vq *= 0.999
                vq += 0.001 * gq * gq
                q -= (lr * (mq / (1 - 0.9 ** step)) / (np.sqrt(vq / (1 - 0.999 ** step)) + 1e-8)).astype(np.float32)
        if log:
            log("epoch %d loss %.4f" % (epoch, total / weights.sum()))
    return net


def learned_parts(p, net, prior=None, group=False):
    x = rotated(part_features(p)).astype(np.float32)
    lp = net.log_posterior(x) + math.log(NS)
    if prior is not None:
        lp = lp - prior
    if group:
        # each chord whatever its bass: the log of the sum over its inversions
        g = np.full((len(lp), 60), -np.inf)
        for s in range(NS):
            g[:, S_GROUP[s]] = np.logaddexp(g[:, S_GROUP[s]], lp[:, s])
        lp = g[:, S_GROUP]
    return lp


# --- the decoder ----------------------------------------------------------------------------------

DEFAULT = dict(c_bar=0.0128, c_half=0.6, c_beat=0.94, c_bass=0.032, p_inv=0.0094, p_7=0.128, p_key=0.256,
               p_inv_beat=0.01, p_7_beat=0.0244, learned=0.0, hand=1.0)
# As the detector decodes (analysis/ChordDecoder.cpp): the learned score beside the hand-made
# treble term at 0.56 of its old weight, the hand-made bass term, and the constants set again on
# the tuning part for this blend (each soundfont of it judged by a network trained on the other).
DETECTOR = dict(DEFAULT, learned=0.21, hand_treble=0.56, group=True, c_bar=0.0064, c_half=0.84, c_beat=1.316,
                c_bass=0.0448, p_7=0.0224, p_7_beat=0.00854, p_inv_beat=0.0035)

MAJOR_PROFILE = np.array([6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88])
MINOR_PROFILE = np.array([6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17])


def key_of(total):
    c = total - total.mean()
    cands = []
    for tonic in range(12):
        for mode, prof in ((0, MAJOR_PROFILE), (1, MINOR_PROFILE)):
            q = np.roll(prof, tonic) - prof.mean()
            d = math.sqrt((c * c).sum() * (q * q).sum())
            cands.append(((c * q).sum() / d if d > 0 else 0.0, tonic, mode))
    order = sorted(range(24), key=lambda i: (-cands[i][0], i))
    best, second = cands[order[0]], cands[order[1]]
    conf = min(1.0, max(0.0, 4 * (best[0] - second[0]) / max(abs(best[0]), 1e-9)))
    return best[1], best[2], conf


def priors(p, P):
    treble = p["treble"]
    tot = treble[~p["silent"]].sum(0)
    inkey = np.zeros(12, bool)
    conf = 0.0
    if len(tot) and tot.max() > 0:
        tonic, minor, conf = key_of(tot / tot.max())
        steps = [0, 2, 3, 5, 7, 8, 10, 11] if minor else [0, 2, 4, 5, 7, 9, 11]
        inkey[[(tonic + s) % 12 for s in steps]] = True
    diatonic = np.array([all(inkey[(s[0] + i) % 12] for i in KINDS[s[1]][0]) for s in STATES])
    entry = P["p_inv"] * (S_TONE > 0) + P["p_7"] * (S_TONES == 4) + P["p_key"] * conf * (~diatonic)
    per_beat = P["p_inv_beat"] * (S_TONE > 0) + P["p_7_beat"] * (S_TONES == 4)
    return np.append(entry, 0.0), np.append(per_beat, 0.0)


def emissions(p, P, learned=None):
    """Per beat: every state's score on its first beat and on a later one."""
    f, l, none = hand_parts(p, P.get("hand_treble", 1.0))
    f = P["hand"] * f
    l = P["hand"] * l
    none = P["hand"] * none
    if learned is not None and P["learned"]:
        wt, wb, dead = masses(p)
        w = np.maximum(wt, wb) if P.get("mass", 1) else np.ones_like(wt)
        s = P["learned"] * w[:, None] * learned
        s[dead] = -0.15 if not P["hand"] else 0.0
        f = f + s
        l = l + s
    entry, per_beat = priors(p, P)
    n = len(p["beats"])
    e1 = np.zeros((n, NS + 1))
    e2 = np.zeros((n, NS + 1))
    for i, (_, _, _, first, count) in enumerate(p["beats"]):
        e1[i, :NS] = f[first:first + count].mean(0)
        e2[i, :NS] = l[first:first + count].mean(0)
        e1[i, NS] = e2[i, NS] = none[first:first + count].mean()
    e1 -= per_beat
    e2 -= per_beat
    return e1, e2, entry


def viterbi(e1, e2, entry, beats, P):
    n, S = e1.shape
    cost = {0: P["c_bar"], 1: P["c_half"], 2: P["c_beat"]}
    tone = np.append(S_TONE, 0)
    tones = np.append(S_TONES, 0)
    idx = np.arange(S)
    f = e1[0] - entry
    l = np.full(S, -np.inf)
    back_f = np.zeros((n, S), np.int64)
    back_l = np.zeros((n, S), np.int64)
    for i in range(1, n):
        c = cost[beats[i][2]]
        tot = np.maximum(f, l)
        which = np.where(f >= l, 0, 1)
        gbest = np.full(61, -np.inf)
        garg = np.zeros(61, np.int64)
        order = np.argsort(tot, kind="stable")
        gbest[GROUP_OF[order]] = tot[order]
        garg[GROUP_OF[order]] = order
        top = np.argsort(-gbest, kind="stable")[:2]
        other = np.where(GROUP_OF == top[0], top[1], top[0])
        new_f = gbest[other] - c - entry
        arg = garg[other].copy()
        for t in range(4):
            sib = idx - tone + t
            valid = (tones > t) & (sib != idx) & (idx < NS)
            sib = np.where(valid, sib, 0)
            v = np.where(valid, tot[sib] - c - P["c_bass"] - entry, -np.inf)
            better = v > new_f
            new_f[better] = v[better]
            arg[better] = sib[better]
        back_f[i] = arg * 2 + which[arg]
        back_l[i] = idx * 2 + which
        f = new_f + e1[i]
        l = tot + e2[i]
    path = np.zeros(n, np.int64)
    s = int(np.argmax(np.maximum(f, l)))
    phase = 0 if f[s] >= l[s] else 1
    for i in range(n - 1, -1, -1):
        path[i] = s
        if i > 0:
            code = back_f[i, s] if phase == 0 else back_l[i, s]
            s, phase = code // 2, code % 2
    return path


def decode(p, P, net=None, prior=None):
    learned = learned_parts(p, net, prior, P.get("group", False)) if net is not None and P["learned"] else None
    e1, e2, entry = emissions(p, P, learned)
    return viterbi(e1, e2, entry, p["beats"], P)


# --- scoring, as chord-corpus.py score does -------------------------------------------------------

def score(pieces, P, net=None, prior=None):
    table = {}
    for p in pieces:
        path = decode(p, P, net, prior)
        step = cc.METERS[p["meter"]][1]
        starts = np.array([b[0] for b in p["beats"]])
        ends = np.array([b[1] for b in p["beats"]])
        for k in range(int(round(p["chords"][-1].end / step))):
            mid = (k + 0.5) * step
            ref = cc.chord_at(p["chords"], mid)
            i = np.searchsorted(starts, mid, side="right") - 1
            got = int(path[i]) if 0 <= i < len(path) and mid < ends[i] else NS
            _, quality, seventh = cc.KINDS[ref.kind]
            if got == NS:
                mm = full = bass = False
            else:
                r, k2, _, b = STATES[got]
                mm = r == ref.root and KINDS[k2][1] == quality
                full = mm and KINDS[k2][2] == seventh
                bass = mm and b == ref.bass()
            inv = ref.inversion > 0
            vals = (1, mm, full, mm, bass, inv and mm, inv and bass)
            for c in ["all"] + p["classes"] + cc.beat_classes(ref, p["meter"]):
                row = table.setdefault(c, [0] * 7)
                for j, v in enumerate(vals):
                    row[j] += v
    return table


def summary(table, name="all"):
    b, mm, full, right, bass, inv, invb = table.get(name, [0] * 7)
    return "%.1f / %.1f / %.1f" % (100 * mm / max(b, 1), 100 * full / max(b, 1), 100 * invb / max(inv, 1))


def worst(table, column=1):
    rows = [(100 * r[column] / max(r[0], 1), c) for c, r in table.items()]
    return min(rows)


def read_header(path):
    """The network of a generated weights header."""
    import re
    text = open(path).read()
    values = {}
    for name in ("w1", "b1", "w2", "b2"):
        body = re.search(r"float %s\[\] = \{(.*?)\};" % name, text, re.S).group(1)
        values[name] = np.array([float(v.rstrip("f")) for v in body.replace("\n", " ").split(",") if v.strip()],
                                np.float32)
    inputs = int(re.search(r"int inputs = (\d+);", text).group(1))
    hidden = int(re.search(r"int hidden = (\d+);", text).group(1))
    net = Net(inputs, hidden, 0)
    net.w1 = values["w1"].reshape(inputs, hidden)
    net.b1 = values["b1"]
    net.w2 = values["w2"].reshape(hidden, PER_ROOT)
    net.b2 = values["b2"]
    return net
