#!/usr/bin/env python3
"""The wiring pictures as a reader sees them: each one is the generator's
output for its table (so the picture and scripts/wiring-pictures agree),
well-formed, rendered by rsvg-convert with every wire in its colour where
the picture draws it, and each pin's label on the row of the line it
carries, with the pull-downs and the level shifter where they belong; and
the README shows every one of them.

    check_wiring.py <source dir> <scratch dir>
"""
import importlib.machinery
import importlib.util
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
import zlib

SVG = "{http://www.w3.org/2000/svg}"


def load_generator(source):
    path = os.path.join(source, "scripts", "wiring-pictures")
    loader = importlib.machinery.SourceFileLoader("wiring_pictures", path)
    module_spec = importlib.util.spec_from_loader("wiring_pictures", loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module


def read_png(path):
    """RGBA rows of an 8-bit RGBA or RGB PNG, as rsvg-convert writes it."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), f"PNG kind {depth}/{colour}"
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for i in range(stride):
            a = cur[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                cur[i] = (cur[i] + a) & 255
            elif kind == 2:
                cur[i] = (cur[i] + b) & 255
            elif kind == 3:
                cur[i] = (cur[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                cur[i] = (cur[i] + pred) & 255
        rows.append(cur)
        prev = cur
    return width, height, channels, rows


def main():
    source, scratch = sys.argv[1], sys.argv[2]
    os.makedirs(scratch, exist_ok=True)
    gen = load_generator(source)
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    for name, (title, adapter, pins, notes, shifter) in gen.WIRINGS.items():
        path = os.path.join(source, "docs", "wiring", name + ".svg")
        check(f"](docs/wiring/{name}.svg)" in readme, f"the README does not show {name}.svg")
        text = open(path, encoding="utf-8").read()
        check(text == gen.picture(title, adapter, pins, notes, shifter),
              f"{name}.svg is not what scripts/wiring-pictures draws: run it again")
        subprocess.run(["xmllint", "--noout", path], check=True)
        root = ET.fromstring(text)

        def texts(cls, signal):
            return [t for t in root.iter(SVG + "text")
                    if t.get("class") == cls and t.get("data-signal") == signal]

        png = os.path.join(scratch, name + ".png")
        subprocess.run(["rsvg-convert", path, "-o", png], check=True)
        width, height, channels, rows = read_png(png)
        check(width == int(root.get("width")) and height == int(root.get("height")),
              f"{name}: rendered at {width}x{height}")
        for signal in gen.SIGNALS:
            wires = [w for w in root.iter(SVG + "line")
                     if w.get("class") == "wire" and w.get("data-signal") == signal]
            check(wires, f"{name}: no wire for {signal}")
            if not wires:
                continue
            y = float(wires[0].get("y1"))
            xs = sorted((float(w.get("x1")), float(w.get("x2"))) for w in wires)
            check(xs[0][0] == gen.PIN_RIGHT and xs[-1][1] == gen.PIN_LEFT,
                  f"{name}: the {signal} wire doesn't run from the adapter's pin to the board's")
            pin, line = texts("pin", signal), texts("line", signal)
            check(len(pin) == 1 and pin[0].text == pins[signal],
                  f"{name}: {signal} is not labelled {pins[signal]!r} on the adapter")
            check(len(line) == 1 and line[0].text == signal,
                  f"{name}: the board's {signal} label is missing")
            for label in pin + line:
                # Text sits on its row: its baseline a few pixels under the wire.
                check(abs(float(label.get("y")) - 5 - y) < 1,
                      f"{name}: {label.text!r} is not on the {signal} row")
            check(bool(pin) and float(pin[0].get("x")) < gen.PIN_RIGHT,
                  f"{name}: {signal}'s pin label is not inside the adapter")
            check(bool(line) and float(line[0].get("x")) > gen.PIN_LEFT,
                  f"{name}: the {signal} label is not on the board")
            colour = gen.WIRE_COLOURS[signal]
            want = tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))
            for x0, x1 in xs:
                x = int((x0 + x1) / 2)
                # Beside the pull-downs' stubs and the shifter's text.
                x = x + 15 if abs(x - (gen.PIN_LEFT - 60)) < 10 else x
                got = tuple(rows[int(y)][x * channels:x * channels + 3])
                check(all(abs(g - w) <= 8 for g, w in zip(got, want)),
                      f"{name}: the {signal} wire renders {got} at ({x}, {int(y)}), not {want}")
        for signal in gen.SIGNALS:
            has = any(r.get("class") == "pull-down" and r.get("data-signal") == signal
                      for r in root.iter(SVG + "rect"))
            check(has == (signal in gen.PULL_DOWNS),
                  f"{name}: pull-down on {signal}: {has}")
        shifters = [r for r in root.iter(SVG + "rect") if r.get("class") == "level-shifter"]
        check(bool(shifters) == shifter, f"{name}: level shifter drawn: {bool(shifters)}")
        if shifters:
            sdo_y = float([w for w in root.iter(SVG + "line")
                           if w.get("data-signal") == "SDO"][0].get("y1"))
            box = shifters[0]
            check(float(box.get("y")) < sdo_y < float(box.get("y")) + float(box.get("height")),
                  f"{name}: the level shifter is not on SDO")

    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    if not failures:
        print(f"wiring pictures checked: {', '.join(gen.WIRINGS)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
