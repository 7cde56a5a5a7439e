// Variant strings: reading every written form, writing the canonical one,
// the refusals, and haplotype names over a set of loci.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multilocus/variant.hpp"

namespace qrv {
namespace {

// Every way of writing a variant reads back as the canonical string.
TEST(Variant, ReadsEveryFormAndWritesTheCanonicalOne) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  // The inputs show that letters may run together without '_' when each position is one letter or
  // a '/'-joined group, as in NC/RN, and that '_' and run-together letters may be mixed. Writing
  // always puts '_' between positions. Byte order puts the upper-case PF3D7 name before the
  // lower-case gene names.
  const std::vector<Case> cases = {
      {"pfcrt:72:C", "pfcrt:72:C"},
      {"pfdhfr:51_59_108:N_R_N", "pfdhfr:51_59_108:N_R_N"},
      {"pfdhfr:51_59_108:NRN", "pfdhfr:51_59_108:N_R_N"},
      {"pfdhfr:51_59_108:N_C/R_N", "pfdhfr:51_59_108:N_C/R_N"},
      {"pfdhfr:51_59_108:NC/RN", "pfdhfr:51_59_108:N_C/R_N"},
      {"pfdhfr:51_59_108:N_RN", "pfdhfr:51_59_108:N_R_N"},
      {"pfmdr1:86:N/Y/F", "pfmdr1:86:N/Y/F"},
      // Genes are put in alphabetical (byte) order.
      {"pfdhps:437_540:G_E;pfdhfr:51_59_108:I_R_N", "pfdhfr:51_59_108:I_R_N;pfdhps:437_540:G_E"},
      {"pfdhfr:108:N;PF3D7_0417200.1:59:R", "PF3D7_0417200.1:59:R;pfdhfr:108:N"},
      // Read counts follow the letters.
      {"pfcrt:72_73:C/S_V:60/40_100", "pfcrt:72_73:C/S_V:60/40_100"},
      {"pfcrt:72_73:C/SV:60/40_100", "pfcrt:72_73:C/S_V:60/40_100"},
      {"pfcrt:72:C:7;pfmdr1:86:Y:3", "pfcrt:72:C:7;pfmdr1:86:Y:3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case is a round trip: parse, then write, and compare with the canonical text.
    EXPECT_EQ(write_variant(parse_variant(c.text)), c.canonical);
  }
}

// Parsing sorts genes, so pfcrt comes first even though it is written second, and each codon
// position becomes its own entry: two pfcrt positions plus two pfdhps positions give four.
TEST(Variant, HoldsEachPositionWithItsLettersAndCounts) {
  const Variant v = parse_variant("pfdhps:437_540:G_E;pfcrt:72_73:C/S_V:60/40_100");
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].gene, "pfcrt");
  EXPECT_EQ(v[0].position, 72);
  EXPECT_EQ(v[0].letters, (std::vector<char>{'C', 'S'}));
  EXPECT_EQ(v[0].read_counts, (std::vector<int>{60, 40}));
  EXPECT_EQ(v[1].position, 73);
  EXPECT_EQ(v[1].read_counts, std::vector<int>{100});
  EXPECT_EQ(v[2].gene, "pfdhps");
  EXPECT_EQ(v[2].position, 437);
  // A gene written without a read-count field leaves every one of its positions with an empty
  // count list, not zeros.
  EXPECT_TRUE(v[2].read_counts.empty());
  // Letters and counts are per position: at 72 the mixed call C/S keeps the counts 60/40 in the
  // same order.
  EXPECT_EQ(v[3].letters, std::vector<char>{'E'});
}

TEST(Variant, RefusesWhatIsNotAVariantString) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each message quotes the offending piece as read: after a trailing ';' that piece is the empty
  // string, and a non-letter start or a space in the gene name is refused. A position with an
  // explicit '+' or one too large to fit is refused as a codon position rather than clamped.
  const std::vector<Case> cases = {
      {"", "the variant string is empty"},
      {"pfcrt:72", "\"pfcrt:72\" is not gene:positions:amino-acids"},
      {"pfcrt:72:C;", "\"\" is not gene:positions:amino-acids"},
      {"pfcrt:72:C:1:2", "\"pfcrt:72:C:1:2\" is not gene:positions:amino-acids"},
      {"2pfcrt:72:C", "\"2pfcrt\" is not a gene name (a letter, then letters, digits, '-', '_' or '.')"},
      {"pf crt:72:C", "\"pf crt\" is not a gene name (a letter, then letters, digits, '-', '_' or '.')"},
      {"pfcrt:0:C", "\"0\" is not a codon position (a whole number from 1) in \"pfcrt:0:C\""},
      {"pfcrt:72__73:CV", "\"\" is not a codon position (a whole number from 1) in \"pfcrt:72__73:CV\""},
      {"pfcrt:+72:C", "\"+72\" is not a codon position (a whole number from 1) in \"pfcrt:+72:C\""},
      {"pfcrt:99999999999:C",
       "\"99999999999\" is not a codon position (a whole number from 1) in \"pfcrt:99999999999:C\""},
      {"pfcrt:73_72:CV", "the positions of \"pfcrt:73_72:CV\" are not in increasing order"},
      {"pfcrt:72_72:CV", "the positions of \"pfcrt:72_72:CV\" are not in increasing order"},
      {"pfcrt:72_73:C", "\"pfcrt:72_73:C\" has 2 positions but 1 amino acids"},
      {"pfcrt:72:CV", "\"pfcrt:72:CV\" has 1 positions but 2 amino acids"},
      {"pfcrt:72:", "no letter is given in the amino acids \"\" of \"pfcrt:72:\""},
      {"pfcrt:72:c", "\"c\" is not an amino-acid letter in the amino acids \"c\" of \"pfcrt:72:c\""},
      {"pfcrt:72:C/", "a letter is missing in the amino acids \"C/\" of \"pfcrt:72:C/\""},
      {"pfcrt:72_73:C__V", "\"_\" is not an amino-acid letter in the amino acids \"C__V\" of \"pfcrt:72_73:C__V\""},
      {"pfcrt:72:C/C", "\"C\" is given twice at one position in the amino acids \"C/C\" of \"pfcrt:72:C/C\""},
      {"pfcrt:72:C:0", "\"0\" is not a whole number from 1 in the read counts \"0\" of \"pfcrt:72:C:0\""},
      {"pfcrt:72_73:C_V:5", "1 counts for 2 positions in the read counts \"5\" of \"pfcrt:72_73:C_V:5\""},
      {"pfcrt:72:C/S:5", "1 counts for 2 letters at position 1 in the read counts \"5\" of \"pfcrt:72:C/S:5\""},
      {"pfcrt:72:C;pfcrt:76:T", "the gene \"pfcrt\" appears more than once in \"pfcrt:72:C;pfcrt:76:T\""},
      {"pfcrt:76:T;pfmdr1:86:N;pfcrt:72:C",
       "the gene \"pfcrt\" appears more than once in \"pfcrt:76:T;pfmdr1:86:N;pfcrt:72:C\""},
      {"pfdhfr:51_59_108:N_C|R_N",
       "\"pfdhfr:51_59_108:N_C|R_N\" holds a phased call ('|'); phasing is not used here: write the letters seen at "
       "each position joined by '/'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_variant(c.text);
      // Reached only when parse_variant returns normally. An exception of any type other than
      // VariantError escapes the catch and fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const VariantError& error) {
      // The whole message must match byte for byte, so rewording an error in the parser means
      // updating these strings.
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// The loci of the quintuple-mutant analysis, mutant letters filled in.
std::vector<Locus> quintuple_loci() {
  // The wildtype string names pfdhps first, but the loci come back ordered by gene and then
  // position: pfdhfr 51, 59, 108, then pfdhps 437, 540.
  auto loci = loci_of_wildtype(parse_variant("pfdhps:437_540:A_K;pfdhfr:51_59_108:N_C_S"));
  // The five mutant letters follow that locus order, so I, R and N go to pfdhfr and G and E go to
  // pfdhps.
  const char mutants[] = {'I', 'R', 'N', 'G', 'E'};
  for (std::size_t j = 0; j < loci.size(); ++j) loci[j].mutant = mutants[j];
  return loci;
}

TEST(Variant, NamesHaplotypesAndReadsTheirNamesBack) {
  const auto loci = quintuple_loci();
  ASSERT_EQ(loci.size(), 5u);
  EXPECT_EQ(locus_name(loci[0]), "pfdhfr:51");
  EXPECT_EQ(locus_name(loci[4]), "pfdhps:540");
  // Code 0 selects every wildtype letter.
  EXPECT_EQ(haplotype_name(loci, 0), "pfdhfr:51_59_108:N_C_S;pfdhps:437_540:A_K");
  EXPECT_EQ(haplotype_name(loci, 31), "pfdhfr:51_59_108:I_R_N;pfdhps:437_540:G_E");
  // Bit j of the code picks the mutant at loci[j]. 0b10110 sets bits 1, 2 and 4, giving R at
  // pfdhfr:59, N at pfdhfr:108 and E at pfdhps:540, with wildtype letters elsewhere.
  EXPECT_EQ(haplotype_name(loci, 0b10110), "pfdhfr:51_59_108:N_R_N;pfdhps:437_540:A_E");
  // With five loci there are 2^5 = 32 codes, and each must survive naming followed by reading
  // back.
  for (HaplotypeCode h = 0; h < 32; ++h) {
    EXPECT_EQ(haplotype_of(loci, parse_variant(haplotype_name(loci, h))), h);
  }
  // Any letter but the wildtype is the mutant allele.
  EXPECT_EQ(haplotype_of(loci, parse_variant("pfdhps:437_540:A_K;pfdhfr:51_59_108:N_S_T")), 0b00110u);
}

TEST(Variant, RefusesHaplotypesThatDoNotFitTheLoci) {
  const auto loci = quintuple_loci();
  struct Case {
    const char* text;
    const char* message;
  };
  // haplotype_of needs every locus to be named with a single letter. It refuses a gene left out, a
  // mixed call, or a position outside the analysed loci.
  const std::vector<Case> cases = {
      {"pfdhfr:51_59_108:N_C_S", "the locus pfdhps:437 is not named"},
      {"pfdhfr:51_59_108:N_C/R_S;pfdhps:437_540:A_K",
       "a haplotype has one amino acid at each locus, not a mixed call at pfdhfr:59"},
      {"pfdhfr:51_59_108_164:N_C_S_I;pfdhps:437_540:A_K", "pfdhfr:164 is not one of the loci analysed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      haplotype_of(loci, parse_variant(c.text));
      ADD_FAILURE() << "accepted";
    } catch (const VariantError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  // loci_of_wildtype checks its own input separately: each wildtype must be one known letter. X is
  // refused, and so is a '/' call.
  for (const auto& [text, message] : std::vector<std::pair<const char*, const char*>>{
           {"pfdhfr:59:C/R", "the wildtype at pfdhfr:59 must be one amino acid, not a mixed call"},
           {"pfdhfr:59:X", "the wildtype at pfdhfr:59 must be a known amino acid, not X"}}) {
    try {
      loci_of_wildtype(parse_variant(text));
      ADD_FAILURE() << text;
    } catch (const VariantError& error) {
      EXPECT_STREQ(error.what(), message);
    }
  }
}

TEST(Variant, ReadsTheCallOfOneCell) {
  EXPECT_EQ(parse_call("R"), std::vector<char>{'R'});
  EXPECT_EQ(parse_call("C/R"), (std::vector<char>{'C', 'R'}));
  EXPECT_EQ(parse_call("N/Y/F"), (std::vector<char>{'N', 'Y', 'F'}));
  // Unlike parse_variant, a single cell takes letters only when they are joined by '/'.
  // Run-together letters, empty or doubled slashes, repeats, lower case, digits, spaces, '_' and
  // '|' all yield an empty result rather than an exception.
  for (const char* text : {"", "CR", "C/", "/C", "C/C", "c", "C R", "C//R", "1", "C_R", "C|R"}) {
    EXPECT_FALSE(parse_call(text)) << text;
  }
}

TEST(Variant, CallsAreWildtypeMutantOrMixedAgainstTheWildtype) {
  struct Case {
    std::vector<char> letters;
    LocusCall call;
  };
  const std::vector<Case> cases = {
      {{'C'}, LocusCall::kWildtype},   {{'R'}, LocusCall::kMutant},      {{'R', 'S'}, LocusCall::kMutant},
      {{'C', 'R'}, LocusCall::kMixed}, {{'R', 'C'}, LocusCall::kMixed},  {{'X'}, LocusCall::kMissing},
      {{'C', 'X'}, LocusCall::kMissing}, {{}, LocusCall::kMissing},
  };
  for (const Case& c : cases) {
    // Against wildtype C, the outcome depends on which letters appear and not on their order. All
    // letters other than C make a mutant call, even two different ones such as R/S. C together
    // with another letter makes a mixed call. Any X, or no letter at all, makes a missing call.
    EXPECT_EQ(call_of(c.letters, 'C'), c.call) << std::string(c.letters.begin(), c.letters.end());
  }
}

}  // namespace
}  // namespace qrv
