#!/usr/bin/env python3
"""Writes demo.jed: a small design for the TARNIK, a 4-bit counter with
enable and synchronous clear, as a 5892-fuse JEDEC map.

The array is 44 product terms (rows) by 132 columns. Columns 2i and 2i+1
are the true and complemented forms of input i; a product term connects
an input by leaving that column's fuse at 0 and leaves it out with 1.
Unused product terms keep every fuse at 1.
"""

ROWS, COLUMNS = 44, 132
ARRAY_FUSES, ARCH_FUSES, UES_FUSES = ROWS * COLUMNS, 20, 64
FUSES = ARRAY_FUSES + ARCH_FUSES + UES_FUSES  # 5892

# Inputs: 0 EN, 1 CLR, 2..5 Q0..Q3 fed back.
EN, CLR, Q = 0, 1, [2, 3, 4, 5]

# Each product term: {input: True for the true form, False for the complement}.
TERMS = [
    # Q0 toggles when enabled
    {EN: True, CLR: False, Q[0]: False},
    {EN: False, CLR: False, Q[0]: True},
    # Q1
    {EN: True, CLR: False, Q[0]: True, Q[1]: False},
    {EN: True, CLR: False, Q[0]: False, Q[1]: True},
    {EN: False, CLR: False, Q[1]: True},
    # Q2
    {EN: True, CLR: False, Q[0]: True, Q[1]: True, Q[2]: False},
    {EN: True, CLR: False, Q[1]: False, Q[2]: True},
    {EN: True, CLR: False, Q[0]: False, Q[2]: True},
    {EN: False, CLR: False, Q[2]: True},
    # Q3
    {EN: True, CLR: False, Q[0]: True, Q[1]: True, Q[2]: True, Q[3]: False},
    {EN: True, CLR: False, Q[2]: False, Q[3]: True},
    {EN: True, CLR: False, Q[1]: False, Q[3]: True},
    {EN: True, CLR: False, Q[0]: False, Q[3]: True},
    {EN: False, CLR: False, Q[3]: True},
    # carry out
    {EN: True, Q[0]: True, Q[1]: True, Q[2]: True, Q[3]: True},
]

# Four registered outputs, one combinatorial, polarity and clock choices.
ARCH = "10101010110011110000"
UES = "DEMO0001"


def fuse_map():
    fuses = ["1"] * ARRAY_FUSES
    for row in range(ROWS):
        if row >= len(TERMS):
            continue
        for signal, true_form in TERMS[row].items():
            column = 2 * signal + (0 if true_form else 1)
            fuses[column * ROWS + row] = "0"  # JEDEC counts down a column
    fuses += list(ARCH)
    for character in UES:
        fuses += list(format(ord(character), "08b"))
    assert len(fuses) == FUSES
    return fuses


def checksum(fuses):
    total = 0
    for word in range(0, FUSES, 8):
        value = 0
        for bit, fuse in enumerate(fuses[word:word + 8]):
            if fuse == "1":
                value |= 1 << bit
        total = (total + value) & 0xFFFF
    return total


def main():
    fuses = fuse_map()
    lines = [
        "\x02",
        "JEDEC file for tarnik, made by demofit 0.3",
        "Design: cnt4 (4-bit counter with enable and clear)",
        "*N DESIGN cnt4",
        "*N INPUTS EN CLR; OUTPUTS Q0 Q1 Q2 Q3 CO",
        "*N 15 of 44 product terms used",
        "*F0 *G0 ",
        "*QP28 *QF5892",
        "",
    ]
    for link in range(0, ARRAY_FUSES, ROWS):
        lines.append("*L%05d %s" % (link, "".join(fuses[link:link + ROWS])))
    lines.append("*N Architechure Shift Register")
    lines.append("*L%05d %s" % (ARRAY_FUSES, "".join(fuses[ARRAY_FUSES:ARRAY_FUSES + ARCH_FUSES])))
    lines.append("*N UES")
    lines.append("*L%05d %s" % (ARRAY_FUSES + ARCH_FUSES, "".join(fuses[ARRAY_FUSES + ARCH_FUSES:])))
    lines.append("*C%04X" % checksum(fuses))
    lines.append("*\x030000")
    with open("demo.jed", "w", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
