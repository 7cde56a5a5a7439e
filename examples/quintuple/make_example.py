#!/usr/bin/env python3
"""Writes samples.tsv, the shipped example of a sample-table analysis.

240 simulated blood samples genotyped at dhfr codons 51, 59 and 108 and dhps
codons 437 and 540, the markers of sulfadoxine-pyrimethamine failure. The
numbers of clones follow a conditional (zero-truncated) Poisson with
parameter 1.5; each clone carries one of eight haplotypes with the
frequencies below; each call fails (NA) with probability 0.04. The
frequencies were chosen for this example, in the range surveys in East
Africa report. Run: python3 make_example.py > samples.tsv
"""
import math
import random

LOCI = ["pfdhfr:51", "pfdhfr:59", "pfdhfr:108", "pfdhps:437", "pfdhps:540"]
WILDTYPE = "NCSAK"
MUTANT = "IRNGE"
HAPLOTYPES = [  # letters at the five codons, frequency among clones
    ("NCSAK", 0.10),
    ("IRNGE", 0.45),  # the quintuple mutant
    ("IRNAK", 0.15),
    ("IRNGK", 0.08),
    ("NRNGE", 0.07),
    ("ICNAK", 0.05),
    ("IRNAE", 0.06),
    ("NCNAK", 0.04),
]
LAMBDA = 1.5
MISSING = 0.04
SAMPLES = 240


def draw(rng, items):
    u = rng.random()
    for value, weight in items:
        if u < weight:
            return value
        u -= weight
    return items[-1][0]


def clones(rng):
    # Conditional Poisson by inversion, at least one clone.
    weights = [(m, LAMBDA ** m / math.factorial(m) / (math.exp(LAMBDA) - 1)) for m in range(1, 21)]
    return draw(rng, weights)


def main():
    rng = random.Random(20)
    print("\t".join(["sample"] + LOCI))
    for s in range(1, SAMPLES + 1):
        drawn = [draw(rng, HAPLOTYPES) for _ in range(clones(rng))]
        cells = []
        for j in range(len(LOCI)):
            seen = sorted({h[j] for h in drawn}, key=lambda letter: letter != WILDTYPE[j])
            cell = "/".join(seen)
            if rng.random() < MISSING:
                cell = "NA"
            cells.append(cell)
        print("\t".join(["QV%03d" % s] + cells))


if __name__ == "__main__":
    main()
