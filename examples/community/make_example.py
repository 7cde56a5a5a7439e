#!/usr/bin/env python3
"""Writes the example tables of this directory (already committed; run it
again only to change them). 120 simulated specimens from a population with
a known mix of dhfr/dhps haplotypes, each infected by a zero-truncated
Poisson number of clones (mean parameter 1.2). Each clone takes a share of
the reads; amplicons fail now and then (missing positions) and a few reads
carry sequencing errors, so the read thresholds matter."""
import math
import random

rng = random.Random(20261212)
DHFR, DHPS = "PF3D7_0417200.1", "PF3D7_0810800.1"
# (gene, position, amplicon, reference, mutant)
POSITIONS = [(DHFR, 51, "dhfr_1", "N", "I"), (DHFR, 59, "dhfr_1", "C", "R"), (DHFR, 108, "dhfr_2", "S", "N"),
             (DHPS, 437, "dhps_1", "A", "G"), (DHPS, 540, "dhps_2", "K", "E")]
# Haplotypes as mutant flags over the five positions, with their frequencies.
HAPLOTYPES = [("00000", 0.12), ("11111", 0.34), ("11110", 0.20), ("01100", 0.10),
              ("10111", 0.08), ("11100", 0.10), ("00110", 0.06)]


def clone_number():
    while True:  # zero-truncated Poisson by rejection
        n, p, u = 0, math.exp(-1.2), rng.random()
        cumulative = p
        while u > cumulative:
            n += 1
            p *= 1.2 / n
            cumulative += p
        if n > 0:
            return n


calls, coi = [], []
for s in range(1, 121):
    specimen = f"QV{s:03d}"
    clones = clone_number()
    coi.append((specimen, clones))
    haplotypes = rng.choices([h for h, _ in HAPLOTYPES], [f for _, f in HAPLOTYPES], k=clones)
    shares = [rng.gammavariate(2.0, 1.0) for _ in range(clones)]
    failed = {amplicon for amplicon in ("dhfr_1", "dhfr_2", "dhps_1", "dhps_2") if rng.random() < 0.06}
    for j, (gene, position, amplicon, reference, mutant) in enumerate(POSITIONS):
        if amplicon in failed:
            continue
        depth = rng.randint(40, 400)
        reads = {}
        for haplotype, share in zip(haplotypes, shares):
            aa = mutant if haplotype[j] == "1" else reference
            # dhfr 108T, a third amino acid, in a few mutant clones
            if position == 108 and aa == "N" and rng.random() < 0.04:
                aa = "T"
            reads[aa] = reads.get(aa, 0) + round(depth * share / sum(shares))
        if rng.random() < 0.05:  # a sequencing error
            wrong = "ACDEFGHIKLMNPQRSTVWY"[rng.randrange(20)]
            reads[wrong] = reads.get(wrong, 0) + rng.randint(1, 2)
        for aa in sorted(reads):
            if reads[aa] > 0:
                calls.append((specimen, amplicon, reads[aa], gene, position, reference, aa))

with open("aa_calls.tsv", "w") as f:
    f.write("specimen_id\ttarget_id\tread_count\tgene_id\taa_position\tref_aa\taa\n")
    for row in calls:
        f.write("\t".join(str(v) for v in row) + "\n")
with open("coi.tsv", "w") as f:
    f.write("specimen_id\tcoi\n")
    for specimen, clones in coi:
        f.write(f"{specimen}\t{clones}\n")
with open("loci_groups.tsv", "w") as f:
    f.write("group_id\tgene_id\taa_position\n")
    for group, genes in (("dhfr", {DHFR}), ("dhps", {DHPS}), ("dhfr+dhps", {DHFR, DHPS})):
        for gene, position, *_ in POSITIONS:
            if gene in genes:
                f.write(f"{group}\t{gene}\t{position}\n")
