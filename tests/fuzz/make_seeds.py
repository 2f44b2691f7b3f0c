#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus from the program's worked examples.

Each seed is a sequence of parts (a two-byte little-endian length and the
bytes) and a rest, as tests/fuzz/fuzz_input.h reads them. Run it from any
directory; it rewrites tests/fuzz/corpus/.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def part(b):
    if isinstance(b, str):
        b = b.encode("latin-1")
    return struct.pack("<H", len(b)) + b


def rec(text, size, fill=b" "):
    t = text.encode("latin-1")[: size - 1]
    return bytes([len(text) if size != 99 else min(len(text), 99)]) + t + fill * (size - 1 - len(t))


def recs(texts, size):
    return b"".join(rec(t, size) for t in texts)


TALK = recs(["Hello and welcome to Quorvin", "Oh, sorry ...",
             "Please don't shout on me", "Yapi!", "I feel great!"], 255)
BRAIN = recs(["Bob is my friend", "I saw Bob"], 255)
RULES = [("my name is #1", 128), ("hello", 131), ("bye", 133),
         ("good boy", 131), ("hello there", 131), ("hello thera", 129)]
TRANS = recs([t for t, _ in RULES], 99)
TRANH = bytes(k for _, k in RULES)


def chain_word(j):
    return "c%04d" % j


def chain_line(j):
    head = chain_word(j) + "?"
    return head + "x" * (99 - len(head))


# A recall chain: the line of word j fits every pattern rule, which
# captures the word; its latest record is record j, whose first 99
# characters are the line of word j + 1.
CHAIN_LINKS = 6
CHAIN_BRAIN = recs([chain_line(j + 1) + " " + ("Jim" if j % 2 else "") +
                    chain_word(j) + " tail" for j in range(CHAIN_LINKS)] +
                   ["x " + chain_word(3) + ". " + chain_word(2) + "?"], 255)
CHAIN_TRANS = recs(["#1?" + "x" * 93] * CHAIN_LINKS + [chain_line(CHAIN_LINKS)], 99)
CHAIN_TRANH = bytes([128] * CHAIN_LINKS + [131])

SEEDS = {
    "line_matcher": {
        "equal": part("good boy") + part("good boy"),
        "prefix": part("good") + part("good boy"),
        "blank_pairs": part("a  b   c") + part("a  b   c"),
        "one_off": part("hellx") + part("hello"),
        "long": part("x" * 99) + part("x" * 98 + "y"),
    },
    "word_search": {
        "recall": part("Bob") + part(b"\0") + part(BRAIN + rec("Bobby is here", 255)),
        "full_stop": part("Bob") + part(b"\0") + part(rec("I saw Bob.", 255)),
        "tail": part("Bob") + part(b"\0") + part(rec("JimBob is here", 255)),
        "from_one": part("Bob") + part(b"\1") + part(recs(["Bob", "nothing"], 255)),
        "long_length": part("x") + part(b"\0") + part(b"\xff" + b"x" * 254),
        # Fourteen words ending as every run of the memory does, and one
        # that the memory holds.
        "near_miss": part("Awater") + part(b"\0") +
                     part(recs([("water " * 43)[:254]] * 20 +
                               ["water Kwater water"] + [("water " * 43)[:254]] * 5, 255)) +
                     part(b"".join(b"%cwater\n" % c for c in b"BCDEFGHIJKLMN")),
        # Words of 7 and 10 bytes, one differing from a record at its 9th
        # byte; the latest record holds two of the words.
        "seven_ten": part("Gabriel") + part(b"\0") +
                     part(recs(["Maximilian x", "Anthony Maximilien",
                                "we met Gabriel and Anthony"], 255)) +
                     part(b"Anthony\nMaximilian\nMaximilien\nFredericka\n"),
        # Ten words sharing their last eight bytes with every run, told
        # apart by the ninth; the latest record holding one holds two.
        "shared_tail": part("Aseawater") + part(b"\0") +
                       part(recs([("Xseawater " * 26)[:254]] * 8 +
                                 ["Xseawater Jseawater Aseawater"] +
                                 [("Xseawater " * 26)[:254]] * 3, 255)) +
                       part(b"".join(b"%cseawater\n" % c for c in b"BCDEFGHIJ")),
        # Near misses where every run is as long as the words.
        "long_runs": part("Awater") + part(b"\0") +
                     part(recs([("Xwater " * 37)[:254]] * 6 + ["Xwater Nwater"] +
                               [("Xwater " * 37)[:254]] * 2, 255)) +
                     part(b"".join(b"%cwater\n" % c for c in b"BCDEFGHIJKLMN")),
        # Words of 8, 9, 16 and 17 bytes ending alike, some at a record's
        # start where their first bytes lie up to 16 places back.
        "lengths_8_to_17": part("seawater") + part(b"\0") +
                           part(recs(["12345678seawater x2345678seawater",
                                      "012345678seawater Aseawater",
                                      "0123456789abcdef y0123456789abcdef"], 255)) +
                           part(b"Aseawater\n12345678seawater\n"
                                b"012345678seawater\nB0123456789abcdef\n"
                                b"0123456789abcdef\n"),
        "several_words": part("Bob") + part(b"\0") +
                         part(BRAIN + recs(["Alice and Grace", "JimBob \xff\x80 a",
                                            "nice ce"], 255)) +
                         part(b"Alice\nGrace\nce\na\n\xff\x80\nJudy\n" +
                              b"ob\nnice\nx"),
    },
    "macro": {
        "alone": b"#VER",
        "middle": b"Version #VER here",
        "first_only": b"#VER and #VER",
        "other_hash": b"a # b #VER",
        "full": b"x" * 251 + b"#VER",
    },
    "pattern": {
        "name": part('my name is "Bob"') + part("") + part("my name is ") +
                part("Bob") + part("") + b"my name is Bob?",
        "front": part('"Bob" is my name') + part("") + part("") +
                 part("Alice") + part("is my name") + b"Alice is my name",
        "three_quotes": part('a "b" c" d') + part("keep ") + part("i am") +
                        part("Alex") + part("") + b"i xx Alex",
        "no_quote": part("plain") + part("") + part("i like") +
                    part("cats") + part("very much") + b"i like cats very much",
    },
    "record": {
        "talk": part(TALK) + part(TRANS) + part(TRANH) + part("previous") + b"Yapi!",
        "partial": part(rec("first", 255) + b"x" * 45) + part(TRANS[:150]) +
                   part(TRANH[:1]) + part("old text") + b"second",
        "length_255": part(b"\xff" * 255) + part(b"\xff" * 99) + part(b"\xff") +
                      part("z" * 99) + b"w" * 255,
    },
    "recall_chain": {
        "recall": part(BRAIN + rec("Bobby is here", 255) + rec("JimBob is here", 255)) +
                  part(b"Bob\nbob\nJimBob\nBob.\nhere"),
        "shared_tails": part(recs(["nice Alice ice", "dice rice", "slice e",
                                   "a  b   c ", "", "I saw Bob."], 255)) +
                        part(b"ice\nAlice\nlice\nce\ne\nBob\nBob."),
        "long_runs": part(recs(["q" * 150 + " end", "z" * 254,
                                "abcdefg " + "y" * 246], 255)) +
                     part(b"q" * 99 + b"\n" + b"y" * 99 + b"\nabcdefg"),
        "chain": part(CHAIN_BRAIN) + part(b"c0001\nc0002\nc0003"),
    },
    "rule_scan": {
        "chain": part(TALK) + part(CHAIN_BRAIN) + part(CHAIN_TRANS) +
                 part(CHAIN_TRANH) + chain_line(0).encode(),
        "recall": part(TALK) + part(BRAIN) + part(TRANS) + part(TRANH) + b"my name is Bob",
        "class": part(TALK) + part(BRAIN) + part(TRANS) + part(TRANH) + b"hello there",
        "teach": part(TALK) + part(BRAIN) + part(TRANS) + part(TRANH) + b'#Emy name is "Bob"',
        "edit": part(TALK) + part(BRAIN) + part(TRANS) + part(TRANH) + b"#3",
        "kinds_short": part(TALK) + part(BRAIN) + part(TRANS) + part(TRANH[:2]) + b"bye",
        "long_text": part(TALK) + part(BRAIN) + part(rec("x" * 99, 99)) + part(b"\x83") + b"x" * 99,
        # The picks: word 0 to 13, each with near-miss memories (0x20) and
        # one-byte-changed patterns (0x10); the line's words all end alike.
        "near_miss": part(TALK) + part(recs([("water " * 43)[:254]] * 4, 255)) +
                     part("") + part("") + part(bytes([0x30 + k for k in range(14)])) +
                     b" ".join(b"%cwater" % c for c in b"ABCDEFGHIJKLMN"),
        "many_patterns": part(TALK) + part(BRAIN) + part("") + part("") +
                         part(bytes([0x10, 0x51, 0x12, 0x93, 0x14, 0x55])) +
                         b"hello Bob my friend",
    },
    "conversation": {
        "worked": part(TALK) + part("") + part("") + part("") +
                  b'#Cgood boy\rgood\r#Emy name is "Bob"\rI saw Bob\r'
                  b"my name is Bob\r#1Hi, this is #VER\r#Athat is bad\r"
                  b"#Bawful\r#Dsuper\rsuper\r#Fbye\r",
        "learnt": part(TALK) + part(BRAIN) + part(TRANS) + part(TRANH) +
                  b"my name is Bob\rhello\r\x1b[A\x7f\x7fhi\rbye\r",
        "damaged": part(TALK[:300]) + part(BRAIN + b"torn") + part(TRANS + b"t") +
                   part(TRANH + b"\x85\x85") + b"hello\r#Cgood\rgood\r",
    },
    # Which files are missing (bit 0 brain to bit 3 talk), the four files,
    # the rewrites (two bytes each: what, argument), then where the world
    # stops: change number (two bytes), torn, bytes landed of a torn write,
    # cut, the kept changes' mask (four bytes), bytes landed of each kept
    # write, where the recovery stops, its cut.
    "rewrite": {
        "forget_rule_killed": part(b"\0") + part(BRAIN) + part(TRANS[:5 * 99]) +
                              part(TRANH[:5]) + part(TALK) + part(b"\1\1") +
                              part(bytes([6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0])),
        "import_power_cut": part(b"\0") + part(BRAIN) + part(TRANS[:5 * 99]) +
                            part(TRANH[:5]) + part(TALK) + part(b"\2\1\3\2") +
                            part(bytes([9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1])),
        "first_run_reset": part(b"\x0f") + part("") + part("") + part("") +
                           part("") + part(b"\7\0\2\0") +
                           part(bytes([7, 0, 0, 0, 2, 0x55, 0x55, 0, 0, 0, 2, 2])),
        "repair_torn": part(b"\0") + part(BRAIN + b"torn") + part(TRANS[:2 * 99] + b"t") +
                       part(TRANH[:4]) + part(TALK) + part(b"\4\x1f") +
                       part(bytes([2, 0, 1, 20, 3, 0xff, 0xff, 0xff, 0xff, 8, 1, 3])),
        "mixed": part(b"\x08") + part(BRAIN) + part(TRANS[:3 * 99]) + part(TRANH[:3]) +
                 part("") + part(b"\0\3\1\0\5\x09\7\0\3\1") +
                 part(bytes([30, 0, 0, 0, 2, 0xaa, 0x0f, 0xf0, 0x33, 0, 4, 0])),
    },
}

END = b'{"type":"end"}\n'

# Exports as the tool writes them, each ending in its end line, and the ways
# one can be cut or trailed.
SEEDS["import"] = {
    "memory": b'{"type":"memory","n":0,"text":"hello"}\n' + END,
    "rule_and_reply": b'{"type":"rule","n":0,"kind":"happy","text":"good boy"}\n'
                      b'{"type":"reply","n":1,"text":"Oh #VER"}\n' + END,
    "pattern_and_twice": b'{"type":"rule","n":0,"kind":"pattern","text":"my name is #1"}\n'
                         b'{"type":"memory","n":3,"text":"I saw Bob"}\n'
                         b'{"type":"memory","n":3,"text":"I saw Bob"}\n' + END,
    "duplicate_key": b'{"type":"memory","n":0,"text":"x","text":"y"}\n' + END,
    "cut_short": b'{"type":"reply","n":0,"text":"Hi"}\n'
                 b'{"type":"memory","n":0,"text":"Bob"}\n',
    "after_the_end": b'{"type":"memory","n":0,"text":"Bob"}\n' + END +
                     b'{"type":"memory","n":1,"text":"more"}\n',
    "blank_lines": b"\n\n" + b'{"type":"memory","n":0,"text":"Bob"}\n\n' + END + b"\n",
}

for target, seeds in SEEDS.items():
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    for f in os.listdir(d):
        os.remove(os.path.join(d, f))
    for name, data in seeds.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
