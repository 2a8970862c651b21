#!/usr/bin/env python3
"""check_layers.py against a copy of the tree with one include planted at a
time: each upward (or sideways) include is reported by file and by the
module it reaches, and the clean copy passes.

    planted_test.py ROOT SCRATCH_DIR
"""
import pathlib
import shutil
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402

# (file that gets the include, the include, the module it must be reported as reaching)
PLANTS = [
    ("device/trk_port.cpp", "pc/ftdi/ftdi_port.h", "pc_backend ftdi"),
    ("device/trk_port.cpp", "sim/board.h", "board"),
    ("util/error_line.cpp", "trk_port.h", "device"),
    ("platform/include/platform.h", "trk_time.h", "device"),
    ("platform/sim/board.h", "sim/sim_pc.h", "sim"),
    ("platform/pc/ftdi/ftdi_port.cpp", "pc/gpiod/gpiod_port.h", "pc_backend gpiod"),
    ("platform/pc/ports/port_table.cpp", "sim/board.h", "board"),
    ("jedec/trk_conv_read.cpp", "design.h", "tool_libraries"),
    ("tools/tarnik/tarnik.cpp", "pc/ports/port_table.h", "pc"),
]


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    copy = pathlib.Path(sys.argv[2]) / "tree"
    shutil.rmtree(copy, ignore_errors=True)
    for directory in check_layers.SOURCE_DIRS:
        shutil.copytree(root / directory, copy / directory)
    failures = []
    clean = check_layers.arrows_up(copy)
    if clean:
        failures.append("the unplanted copy is not clean:\n  " + "\n  ".join(clean))
    for file, include, reached in PLANTS:
        path = copy / file
        if not path.is_file():
            failures.append(f"{file}: not in the tree (the plant needs a new home)")
            continue
        before = path.read_text()
        path.write_text(before + f'#include "{include}"\n')
        found = check_layers.arrows_up(copy)
        path.write_text(before)
        expected = f'{file}:{before.count(chr(10)) + 1}: #include "{include}" reaches {reached} '
        if not any(line.startswith(expected) for line in found):
            failures.append(f'{file} including "{include}": not reported as reaching {reached}; '
                            f"the check said: {found or 'nothing'}")
        elif len(found) != 1:
            failures.append(f'{file} including "{include}": more than the plant reported: {found}')
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
