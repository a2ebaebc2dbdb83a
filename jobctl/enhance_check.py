#!/usr/bin/env python3
"""Independent checks of the job controller's image enhancement, in numpy.

    enhance_check.py correction DIR   photo.rgb, out.rgb, values.json: the sampling,
                                      the analysis, the tone tables, the row
                                      correction and the whole correction
    enhance_check.py bilinear DIR     src.rgb, outK.rgb, bilinear.json: the linear
                                      enlargement against bilinear interpolation
    enhance_check.py strips DIR       strips.json and its images: stacked strip
                                      images against the whole picture and, for
                                      stretched strips, the enlargement of the
                                      corrected photograph (no seam)

Pictures are raw bytes, rows top down, red, green, blue. Exit status 0 when every
check holds; each failure is printed.
"""
import json
import math
import sys

import numpy as np

FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)


def load_rgb(path, w, h):
    return np.fromfile(path, dtype=np.uint8).reshape(h, w, 3).astype(np.int64)


# ----------------------------------------------------------------------------
# Statistics: every step-th row and column, luminance 38 r + 76 g + 14 b.

def sample(px, step, mode):
    h, w, _ = px.shape
    rows, cols = max(h // step, 1), max(w // step, 1)
    s = px[0:rows * step:step, 0:cols * step:step]
    r, g, b = s[..., 0], s[..., 1], s[..., 2]
    L = 38 * r + 76 * g + 14 * b
    Y = L >> 7
    t = np.empty_like(Y)
    t[:, 0] = 5
    t[:, 1:] = np.abs(np.diff(Y, axis=1))
    valid = (L >= 128) & (Y != 255)
    tot = r + g + b
    safe = np.where(tot == 0, 1, tot)
    rp, bp = r * 1000 // safe, b * 1000 // safe
    bright = valid & (L > 16511) & (mode != 0)
    skin = bright & bool(mode & 4) & (rp >= 336) & (rp < 500) & (np.abs(bp * 10000 + rp * 6844 - 5536000) < 100000)
    sky = bright & bool(mode & 2) & (rp > 180) & (rp < 290) & (np.abs(rp * 11149 + bp * 10000 - 7038000) < 200000)
    edge = valid & (t > 2)
    strong = valid & (t > 4)
    q = (tot - 3 * np.minimum(np.minimum(r, g), b)) * 256 // safe
    sat = valid & (q > 16) & (L > 4223)
    chans = [Y, r, g, b]

    def hists(mask):
        return [np.bincount(c[mask], minlength=256) for c in chans]

    return {
        "all": hists(valid), "edge": hists(edge), "skin": hists(skin), "sky": hists(sky),
        "steps": np.bincount(t[strong], minlength=256), "sat": np.bincount(q[sat], minlength=512),
        "counts": [int(valid.sum()), int(edge.sum()), int(skin.sum()), int(sky.sum()), int(strong.sum()),
                   int(sat.sum())],
    }


def isqrt(n):
    return math.isqrt(int(n))


DERIVED = {0: [0, 255, 500, 500, 100, 106, 5, 5, 3, 5, 5],
           1: [0, 255, 500, 500, 133, 128, 0, 0, 3, 5, 5],
           2: [0, 255, 500, 500, 120, 128, 3, 0, 0, 5, 5]}


def flatten(h, threshold):
    """Bins above the threshold become their neighbours' mean, in order."""
    h = [int(x) for x in h]
    n = len(h)
    for i in range(n):
        if h[i] > threshold:
            h[i] = h[1] if i == 0 else h[n - 2] if i == n - 1 else (h[i - 1] + h[i + 1]) >> 1
    return h


def mean_bin(h, count):
    return sum(i * v for i, v in enumerate(h)) // count if count else 0


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def analyse(st, kind, mode):
    d = list(DERIVED[kind])
    steps = 7
    if kind == 2:
        steps &= ~4
        mode = 0
    count, edges, skins, skies, strong, sats = st["counts"]
    if edges < count // 20:
        return None
    all_h = [flatten(h, count // 20) for h in st["all"]]
    edge_h = [flatten(h, edges // 20) for h in st["edge"]]
    total = [sum(h) for h in all_h]
    edge_total = [sum(h) for h in edge_h]
    sat_h = flatten(st["sat"], sats // 20)
    sats = sum(sat_h)
    if count == 0 or any(edge_total[c] < total[c] // 20 for c in range(4)):
        return None
    if sum(1 for i in range(255) if all_h[0][i]) < 64:
        return None
    if sats == 0:
        steps &= ~4
    lo, hi, mean = [0] * 4, [255] * 4, [0] * 4
    for c in range(4):
        cum = np.cumsum(all_h[c])
        above = np.nonzero(cum > total[c] // d[2])[0]
        lo[c] = int(above[0]) if len(above) else 0
        cum_down = np.cumsum(all_h[c][::-1])
        above = np.nonzero(cum_down > total[c] // d[3])[0]
        hi[c] = 255 - int(above[0]) if len(above) else 255
        if edge_total[c] == 0:
            return None
        mean[c] = mean_bin(edge_h[c], edge_total[c])
    lo[0], hi[0] = min(lo[0], 25), max(hi[0], 220)
    V = [0] * 31
    spread = sum(edge_h[0][i] * ((i - mean[0]) ** 2 // 10) for i in range(256))
    V[8] = isqrt(spread // edge_total[0] * 10)
    if mode & 4:
        if skins * 100 // count <= 10:
            mode &= ~4
        else:
            V[24:28] = [mean_bin(h, skins) for h in st["skin"]]
    if mode & 2:
        if skies * 100 // count <= 10:
            mode &= ~2
        else:
            V[20:24] = [mean_bin(h, skies) for h in st["sky"]]
    V[28] = mean_bin(sat_h, sats)
    V[30] = strong * 100 // count
    if strong == 0:
        return None
    V[29] = mean_bin(st["steps"], strong)
    bands = [(0, 13), (14, 38), (39, 64), (65, 89), (90, 115), (116, 140), (141, 166), (167, 191), (192, 217),
             (218, 242), (243, 255)]
    prof = [[(sum(all_h[c][a:b + 1]) * 1000 // total[c] + 5) // 10 for a, b in bands] for c in range(4)]
    length = [isqrt(sum(x * x for x in prof[c])) for c in range(4)]
    if min(length[1:]) == 0:
        return None
    agree = min(sum(prof[x][k] * prof[y][k] for k in range(11)) * 100 // (length[x] * length[y]) *
                (hi[0] - lo[0]) // (d[1] - d[0]) for x, y in ((1, 2), (2, 3), (1, 3)))
    gain = []
    for c in range(4):
        if hi[c] - lo[c] <= 0:
            return None
        gain.append((d[1] - d[0]) * 256 // (hi[c] - lo[c]))
    e = d[8]
    for c in (1, 2, 3):
        gain[c] = (gain[c] * e + (10 - e) * gain[0]) // 10
    top = max(gain[1:])
    if top > 307:
        for c in (1, 2, 3):
            gain[c] = max(gain[c] * 307 // top, 255)
    off = [lo[c] * gain[c] >> 8 for c in range(4)]
    for c in (1, 2, 3):
        off[c] = tdiv(off[c] * e + (10 - e) * off[0], 10)
    for c in range(4):
        V[c], V[4 + c] = gain[c], off[c]
        V[12 + c] = d[0] + (mean[c] * gain[c] >> 8) - off[c]
    V[8] = gain[0] * V[8] >> 8
    if agree < 40 or kind == 2:
        for c in (1, 2, 3):
            V[c], V[4 + c], V[12 + c] = V[0], V[4], V[12]
    trace = {"lo": lo, "hi": hi, "mean": mean, "total": total, "edgeTotal": edge_total, "agreement": agree}
    return {"V": V, "trace": trace, "mode": mode, "steps": steps, "d": d}


# ----------------------------------------------------------------------------
# Tone tables, with a floating-point natural spline and gamma.

def curve(xs, ys, x):
    """A table entry through the spline: a byte, the value truncated as the tables keep it."""
    return float(int(spline(xs, ys, x) + 1e-6))


def spline(xs, ys, x):
    n = len(xs)
    h = [xs[k + 1] - xs[k] for k in range(n - 1)]
    m = np.zeros(n)
    if n > 2:
        a = np.zeros((n - 2, n - 2))
        rhs = np.zeros(n - 2)
        for k in range(1, n - 1):
            a[k - 1, k - 1] = 2 * (h[k - 1] + h[k])
            if k > 1:
                a[k - 1, k - 2] = h[k - 1]
            if k < n - 2:
                a[k - 1, k] = h[k]
            rhs[k - 1] = 6 * ((ys[k + 1] - ys[k]) / h[k] - (ys[k] - ys[k - 1]) / h[k - 1])
        m[1:-1] = np.linalg.solve(a, rhs)
    k = max(i for i in range(n - 1) if xs[i] <= x) if x < xs[-1] else n - 2
    t, u, hk = x - xs[k], xs[k + 1] - x, h[k]
    v = (m[k] * u ** 3 + m[k + 1] * t ** 3) / (6 * hk) + (ys[k] / hk - m[k] * hk / 6) * u + \
        (ys[k + 1] / hk - m[k + 1] * hk / 6) * t
    return min(max(v, 0.0), 255.0)


def gamma_float(g, i):
    return 255.0 * (i / 255.0) ** g


def tones(an, width, height, kind):
    V, d = an["V"], list(an["d"])
    mode, steps = an["mode"], an["steps"]
    v30, v29 = V[0] * V[30] >> 8, V[0] * V[29] >> 8
    if v30 == 0 or v29 <= 0:
        return None
    f2 = 400 // v30
    f1 = max(150 // v29, 5) * min(width, height) // 960
    f2, f1 = d[9] * f2 // 5, f1 * d[10] // 5
    f1, f2 = min(max(f1, 5), 30) * 256 // 10, min(max(f2, 5), 20)
    if v30 > 50:
        mode = 0
    if mode & 4:
        d[6], d[7] = tdiv(d[6], 2), tdiv(d[7], 2)
        steps &= ~4
    if mode & 2:
        d[6], d[7] = tdiv(d[6], 2), d[7] + 1
    v28 = V[0] * V[28] // 256
    f0 = 1000 // v28 if v28 > 0 else 0
    f0 = min(max(tdiv(d[7] * f0, 5), 0), 30) * 256 // 100
    if f0 == 0:
        steps &= ~4
    main = [[0.0] + [float(min(max(d[0] + (i * V[c] >> 8) - V[4 + c], 1), 254)) for i in range(1, 255)] + [255.0]
            for c in range(4)]
    if (steps & 2) or kind == 2:
        mY, target, e = V[12], d[5], d[8]
        for c in range(4):
            mc = V[12 + c]
            x = 64 if mc < target or kind == 2 else 192
            y = x
            if steps & 2:
                sh = tdiv((target - mY) * (10 - e) + (target - mc) * e, 20) if mY < target else \
                    tdiv((target - mY) * (10 - e) + 2 * (target - mc) * e, 40)
                y += min(max(sh, -32), 64)
            if kind == 2:
                y += 25 if c == 1 else -25 if c == 3 else 0
            main[c] = [main[c][0]] + [curve([0, x, 255], [0, y, 255], main[c][i]) for i in range(1, 255)] + [255.0]
            if V[8] < 64:
                b = isqrt(64 - V[8]) * d[6] // 5
                if b > 0 and kind != 1:
                    main[c] = [main[c][0]] + [curve([0, 64, 192, 255], [0, 64 - b, 192 + b, 255], main[c][i])
                                              for i in range(1, 255)] + [255.0]

    def classes(at, base):
        k = [min(max((V[at + c] * V[c] >> 8) + d[0] - V[4 + c] + ((2 * d[5] - V[12 + c] - V[12]) >> 2), 1), 254)
             for c in range(4)]
        sh = [base[0] - k[0]] + [min(max((base[c] - k[0] - k[c]) >> 3, -16), 16) for c in (1, 2, 3)]
        largest = max(abs(s) for s in sh[1:])
        tabs = [[0.0] + [curve([0, 192, 255], [0, 192 + sh[c], 255], main[c][i]) for i in range(1, 255)] + [255.0]
                for c in range(4)]
        return largest, tabs

    f5 = f6 = 0
    skin = sky = None
    if mode & 4:
        f6, skin = classes(24, [202, 426, 396, 388])
        if f6 == 0:
            mode &= ~4
    if mode & 2:
        f5, sky = classes(20, [99, 161, 197, 295])
        if f5 == 0:
            mode &= ~2
    if d[4] != 100:
        g = d[4] / 100.0
        for tabs in [main] + ([skin] if mode & 4 else []) + ([sky] if mode & 2 else []):
            for c in range(4):
                tabs[c] = [tabs[c][0]] + [gamma_float(g, tabs[c][i]) for i in range(1, 255)] + [tabs[c][255]]
    rnd = lambda tabs: None if tabs is None else np.array([[int(round(v)) for v in t] for t in tabs])
    return {"f": [f0, f1, f2, f5, f6], "mode": mode, "steps": steps, "main": rnd(main), "skin": rnd(skin),
            "sky": rnd(sky)}


def correct(px, tab, kind):
    """The row correction with given tables: tone tables, class blends, saturation."""
    f0, _, _, f5, f6 = tab["f"]
    mode, steps = tab["mode"], tab["steps"]
    r, g, b = px[..., 0].copy(), px[..., 1].copy(), px[..., 2].copy()
    main = np.asarray(tab["main"])
    if steps & 1:
        Y = (38 * r + 76 * g + 14 * b) >> 7
        ir, ig, ib = (Y, Y, Y) if kind == 2 else (r, g, b)
        nr, ng, nb = main[1][ir], main[2][ig], main[3][ib]
        if mode:
            s = r + g + b
            safe = np.where(s == 0, 1, s)
            rp = np.where(s == 0, 0, r * 1000 // safe)
            bp = np.where(s == 0, 0, b * 1000 // safe)
            on = Y > 64

            def dist(dx, dy):
                return np.array([math.isqrt(int(v)) for v in (dx * dx + dy * dy).ravel()]).reshape(dx.shape)

            def blend(cls, reach, w):
                if reach == 0:
                    return
                cls = np.asarray(cls)
                m = on & (w < reach)
                k = reach - w
                for ch, (val, idx) in enumerate(((nr, r), (ng, g), (nb, b))):
                    delta = k * (cls[ch + 1][idx] - main[ch + 1][idx])
                    q = np.abs(delta) // reach * np.sign(delta)
                    val += np.where(m, q, 0)

            if mode & 4:
                w = np.where(rp <= 335, dist(rp - 335, bp - 324),
                             np.where(rp >= 500, dist(rp - 500, bp - 211),
                                      np.abs(bp * 10000 + rp * 6844 - 5536000) // 10000))
                blend(tab["skin"], f6 * 8, w)
            if mode & 2:
                w = np.where(rp <= 180, dist(rp - 180, bp - 503),
                             np.where(rp >= 290, dist(rp - 290, bp - 380),
                                      np.abs(rp * 11149 + bp * 10000 - 7038000) // 10000))
                blend(tab["sky"], f5 * 8, w)
        r, g, b = np.clip(nr, 0, 255), np.clip(ng, 0, 255), np.clip(nb, 0, 255)
    if steps & 4:
        Y = (38 * r + 76 * g + 14 * b) >> 7
        r = np.clip(r + (f0 * (r - Y) >> 9), 0, 255)
        g = np.clip(g + (f0 * (g - Y) >> 8), 0, 255)
        b = np.clip(b + (f0 * (b - Y) >> 8), 0, 255)
    return np.stack([r, g, b], axis=-1)


def check_correction(folder):
    v = json.load(open(folder + "/values.json"))
    w, h, step, kind, flags = v["width"], v["height"], v["step"], v["kind"], v["flags"]
    mode = 7 if flags & 4 else 3
    px = load_rgb(folder + "/photo.rgb", w, h)
    out = load_rgb(folder + "/out.rgb", w, h)
    st = sample(px, step, mode)
    raw = v["raw"]
    for key in ("all", "edge", "skin", "sky"):
        for c in range(4):
            check(np.array_equal(st[key][c], np.array(raw[key][c])), "histogram %s of channel %d" % (key, c))
    for key in ("steps", "sat"):
        check(np.array_equal(st[key], np.array(raw[key])), "histogram " + key)
    check(st["counts"] == raw["counts"], "counts %s != %s" % (st["counts"], raw["counts"]))
    an = analyse(st, kind, mode)
    check(an is not None, "numpy finds nothing to correct")
    if an is None:
        return
    for key, val in an["trace"].items():
        check(val == v["trace"][key], "%s: numpy %s, engine %s" % (key, val, v["trace"][key]))
    check(an["V"] == v["V"], "correction values: numpy %s, engine %s" % (an["V"], v["V"]))
    check(an["mode"] == v["work"]["mode"] and an["steps"] == v["work"]["steps"], "mode and steps after the analysis")
    tab = tones(an, w, h, kind)
    et = v["tones"]
    check(tab["f"] == et["f"], "filter settings: numpy %s, engine %s" % (tab["f"], et["f"]))
    check(tab["mode"] == et["mode"] and tab["steps"] == et["steps"], "mode and steps of the tables")
    worst = 0
    for name in ("main", "skin", "sky"):
        if tab[name] is None:
            continue
        diff = int(np.max(np.abs(tab[name] - np.array(et[name]))))
        worst = max(worst, diff)
        check(diff <= 1, "%s tables differ by up to %d" % (name, diff))
    # The row correction, exactly, with the engine's own tables.
    mine = correct(px, {**et, "f": et["f"]}, kind)
    check(np.array_equal(mine, out), "row correction with the engine's tables differs at %d values" %
          int(np.sum(mine != out)))
    # The whole correction with numpy's own tables.
    whole = correct(px, tab, kind)
    dev = np.abs(whole - out)
    check(int(dev.max()) <= 2 and float(dev.mean()) < 0.35,
          "whole correction: max %d, mean %.3f" % (int(dev.max()), float(dev.mean())))
    check(float(np.abs(out - px).mean()) > 2.0, "the correction changed little")
    for g, table in v["gamma"].items():
        want = np.array([gamma_float(int(g) / 100.0, i) for i in range(256)])
        diff = float(np.max(np.abs(np.array(table) - want)))
        check(diff <= 1.0, "gamma %s differs by %.2f" % (g, diff))
    print("correction: class modes %d, steps %d, agreement %d; tables within %d; whole correction max %d, mean %.3f"
          % (tab["mode"], tab["steps"], an["trace"]["agreement"], worst, int(dev.max()), float(dev.mean())))


# ----------------------------------------------------------------------------
# Enlargement

def bilinear(px, k, ow, oh):
    ys, xs = np.arange(oh) / k, np.arange(ow) / k
    y0, x0 = np.floor(ys).astype(int), np.floor(xs).astype(int)
    y1, x1 = np.minimum(y0 + 1, px.shape[0] - 1), np.minimum(x0 + 1, px.shape[1] - 1)
    fy, fx = (ys - y0)[:, None, None], (xs - x0)[None, :, None]
    p = px.astype(float)
    top = p[y0][:, x0] * (1 - fx) + p[y0][:, x1] * fx
    bottom = p[y1][:, x0] * (1 - fx) + p[y1][:, x1] * fx
    return top * (1 - fy) + bottom * fy


def check_bilinear(folder):
    meta = json.load(open(folder + "/bilinear.json"))
    px = load_rgb(folder + "/src.rgb", meta["width"], meta["height"])
    for o in meta["outputs"]:
        out = load_rgb(folder + "/out%d.rgb" % o["k"], o["width"], o["height"])
        dev = np.abs(out - bilinear(px, o["k"], o["width"], o["height"]))
        check(float(dev.max()) <= 1.0, "factor %d: %.2f from bilinear" % (o["k"], float(dev.max())))
        print("bilinear: factor %d within %.2f" % (o["k"], float(dev.max())))


# ----------------------------------------------------------------------------
# Strips of one picture in the port file

def check_strips(folder):
    meta = json.load(open(folder + "/strips.json"))
    whole = load_rgb(folder + "/whole.rgb", meta["width"], meta["height"])
    source = load_rgb(folder + "/source.rgb", meta["sourceWidth"], meta["sourceHeight"])
    rows = []
    for s in meta["strips"]:
        img = load_rgb(folder + "/" + s["file"], s["width"], s["height"])
        check(s["width"] == meta["width"], "strip width %d" % s["width"])
        top = s["top"]
        part = whole[top:top + s["height"]]
        check(np.array_equal(img, part), "strip at %d differs from the whole picture's rows at %d values" %
              (top, int(np.sum(img != part))))
        rows.append((top, img))
    stacked = np.zeros_like(whole)
    for top, img in rows:
        stacked[top:top + img.shape[0]] = img
    check(np.array_equal(stacked, whole), "the stacked strips are not the whole picture")
    if meta["width"] == meta["sourceWidth"]:
        check(not np.array_equal(stacked, source), "the strips were not corrected")
    # No seam: stretched strips are the bilinear enlargement of the photograph
    # corrected at its own size (the linear kernel), at the joins as everywhere.
    if "corrected" in meta:
        k = meta["factor"]
        corrected = load_rgb(folder + "/" + meta["corrected"], meta["sourceWidth"], meta["sourceHeight"])
        dev = np.abs(stacked - bilinear(corrected, k, meta["width"], meta["height"]))
        joins = [top for top, _ in rows[1:]]
        at_joins = max(float(dev[max(j - 1, 0):j + 1].max()) for j in joins)
        check(float(dev.max()) <= 1.0, "strips: %.2f from the bilinear enlargement" % float(dev.max()))
        print("strips: %d parts stacked into %dx%d, within %.2f of the enlargement of the corrected photograph "
              "(%.2f at the joins)" % (len(rows), meta["width"], meta["height"], float(dev.max()), at_joins))
    else:
        print("strips: %d parts stacked into %dx%d, the whole photograph corrected" % (len(rows), meta["width"],
                                                                                    meta["height"]))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("correction", "bilinear", "strips"):
        print(__doc__, file=sys.stderr)
        return 2
    {"correction": check_correction, "bilinear": check_bilinear, "strips": check_strips}[sys.argv[1]](sys.argv[2])
    for f in FAILURES:
        print("FAIL: " + f)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
