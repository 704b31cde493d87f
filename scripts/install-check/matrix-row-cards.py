#!/usr/bin/env python3
"""Rewrites an emulation's cards.ini so that port 2 of the SDI matrix card
(ORB-2188) is an output that feeds input 3, the layout the AncPackets
consumer runs on: output 5 feeds input 1, and input 1 with output 2 make one
row of an SDI matrix. The card's video runs at a quarter of real time.

    matrix-row-cards.py <emulation dir>
"""
import sys


def replace_once(text, old, new, start, end):
    at = text.find(old, start, end)
    if at < 0:
        sys.exit(f"matrix-row-cards: {old!r} not found in the matrix card")
    return text[:at] + new + text[at + len(old):]


def main():
    path = sys.argv[1] + "/cards.ini"
    with open(path) as f:
        text = f.read()
    card = text.find("type-number = 2188")
    if card < 0:
        sys.exit("matrix-row-cards: no ORB-2188 in " + path)
    end = text.find("\ntype-number = ", card + 1)
    end = len(text) if end < 0 else end
    port = text.find("[port 2]", card, end)
    if port < 0:
        sys.exit("matrix-row-cards: the matrix card has no port 2")
    port_end = text.find("\n[", port + 1, end)
    text = replace_once(text, "caps = INPUT MATRIX MATRIX2 SDIRX",
                        "caps = OUTPUT MATRIX MATRIX2 FRACMODE GENLOCKED", port, port_end)
    port_end = text.find("\n[", port + 1)
    text = replace_once(text, "io-config = IODIR INPUT INPUT\n",
                        "io-config = IODIR OUTPUT OUTPUT\nio-config = FRACMODE FALSE\n"
                        "io-config = GENLOCKED FALSE\n", port, port_end)
    end = text.find("\ntype-number = ", card + 1)
    end = len(text) if end < 0 else end
    matrix = text.find("[sdi-matrix]", card, end)
    if matrix < 0:
        sys.exit("matrix-row-cards: the matrix card has no [sdi-matrix] section")
    text = replace_once(text, "loop = 6 2\nloop = 7 3\n", "loop = 2 3\n", matrix, end)
    # A frame period of 160 ms: a loaded machine still reads, deletes and
    # commits a frame of the row well before its output plays it.
    text = replace_once(text, "[sdi-matrix]\n", "[sdi-matrix]\nvideo-clock = 0.25\n", matrix, end)
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
