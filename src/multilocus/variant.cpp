/*
 * Parses and writes variant strings and converts them to and from haplotype codes. parse_variant
 * splits the text on ';', checks that each gene appears once, and passes each part to
 * read_gene_part, which splits it on ':' and reads positions, letter groups (read_letters, then
 * read_group) and optional counts (read_counts). It appends one PositionCall per position, and the
 * result is stably sorted by gene. write_variant walks that vector one gene run at a time to
 * rebuild the text. loci_of_wildtype, haplotype_name and haplotype_of translate between a Variant
 * and a HaplotypeCode, where bit j set means locus j is mutant. Inner readers throw short
 * VariantError messages, and their callers add the field and part at fault.
 */
#include "multilocus/variant.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>

#include "model/output.hpp"

namespace qrv {
namespace {

// Pieces of text between separators, empty pieces included.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    // With npos as the length, substr takes the rest of the text, so the last piece is always
    // pushed: "a__b" gives "a", "", "b", and an empty text gives one empty piece.
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// A whole number from 1, digits only.
bool read_whole(std::string_view text, int& value) {
  // The digit check runs before from_chars, so a leading '-' is refused here rather than read as a
  // negative number.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too large for int makes from_chars report an error, so "99999999999" fails. "0" passes
  // the digit check but fails value >= 1.
  return error == std::errc{} && end == text.data() + text.size() && value >= 1;
}

// The letters of one position from field[at]: a letter, or several joined
// by '/'. Leaves at after them; the message of a fault says what is wrong.
std::vector<char> read_group(std::string_view field, std::size_t& at) {
  std::vector<char> group;
  for (;;) {
    if (at >= field.size()) throw VariantError("a letter is missing");
    const char letter = field[at];
    if (!is_amino_acid(letter)) throw VariantError(quoted(std::string(1, letter)) + " is not an amino-acid letter");
    // The repeat check looks only within the group being read, so "C/C" is refused while "C_C"
    // (two positions) is not.
    if (std::find(group.begin(), group.end(), letter) != group.end()) {
      throw VariantError(quoted(std::string(1, letter)) + " is given twice at one position");
    }
    group.push_back(letter);
    ++at;
    // Stops at the end of the field or at any character other than '/', so "N_C" returns {N} with
    // at left on '_'. A trailing '/' as in "C/" loops back and hits the missing-letter fault.
    if (at >= field.size() || field[at] != '/') return group;
    ++at;
  }
}

// The letters of one gene part, one group per position. Underscores between
// the groups may be left out: "N_C/R_N" and "NC/RN" are the same.
std::vector<std::vector<char>> read_letters(std::string_view part, std::string_view field) {
  std::vector<std::vector<char>> groups;
  std::size_t at = 0;
  try {
    while (at < field.size()) {
      // The underscore is skipped only after the first group, so a leading '_' or a doubled "__"
      // reaches read_group and fails as not an amino-acid letter.
      if (!groups.empty() && field[at] == '_') ++at;
      groups.push_back(read_group(field, at));
    }
    // An empty field never enters the loop and is caught here instead.
    if (groups.empty()) throw VariantError("no letter is given");
  } catch (const VariantError& fault) {
    // Wraps the inner message with the field and part, e.g. "a letter is missing in the amino
    // acids "C/" of "g:5:C/"".
    throw VariantError(std::string(fault.what()) + " in the amino acids " + quoted(field) + " of " + quoted(part));
  }
  return groups;
}

// The read counts of one gene part, in the shape of its letters.
std::vector<std::vector<int>> read_counts(std::string_view part, std::string_view field,
                                          const std::vector<std::vector<char>>& letters) {
  const auto pieces = split(field, '_');
  const auto fault = [&](const std::string& what) {
    return VariantError(what + " in the read counts " + quoted(field) + " of " + quoted(part));
  };
  // Unlike the letters, counts must use '_' between positions, so "60/40_100" gives two pieces for
  // two positions.
  if (pieces.size() != letters.size()) {
    throw fault(std::to_string(pieces.size()) + " counts for " + std::to_string(letters.size()) + " positions");
  }
  std::vector<std::vector<int>> counts;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    std::vector<int> group;
    // Each piece is split on '/' to follow its letter group: "60/40" gives {60, 40} for letters
    // {C, S}. An empty piece fails read_whole.
    for (const std::string_view count : split(pieces[p], '/')) {
      int value = 0;
      if (!read_whole(count, value)) throw fault(quoted(count) + " is not a whole number from 1");
      group.push_back(value);
    }
    if (group.size() != letters[p].size()) {
      throw fault(std::to_string(group.size()) + " counts for " + std::to_string(letters[p].size()) +
                  " letters at position " + std::to_string(p + 1));
    }
    counts.push_back(std::move(group));
  }
  return counts;
}

// One gene part, "gene:positions:letters[:counts]", appended to variant.
void read_gene_part(std::string_view part, Variant& variant) {
  const auto fields = split(part, ':');
  // A fourth field holds read counts; any other number of fields is refused.
  if (fields.size() != 3 && fields.size() != 4) {
    throw VariantError(quoted(part) + " is not gene:positions:amino-acids");
  }
  if (!is_gene_name(fields[0])) {
    throw VariantError(quoted(fields[0]) +
                       " is not a gene name (a letter, then letters, digits, '-', '_' or '.')");
  }
  std::vector<int> positions;
  // split always yields at least one piece, so an empty positions field fails read_whole rather
  // than giving zero positions.
  for (const std::string_view text : split(fields[1], '_')) {
    int position = 0;
    if (!read_whole(text, position)) {
      throw VariantError(quoted(text) + " is not a codon position (a whole number from 1) in " + quoted(part));
    }
    // Positions must strictly increase, so both "59_51" and "59_59" are refused.
    if (!positions.empty() && position <= positions.back()) {
      throw VariantError("the positions of " + quoted(part) + " are not in increasing order");
    }
    positions.push_back(position);
  }
  const auto letters = read_letters(part, fields[2]);
  if (letters.size() != positions.size()) {
    throw VariantError(quoted(part) + " has " + std::to_string(positions.size()) + " positions but " +
                       std::to_string(letters.size()) + " amino acids");
  }
  std::vector<std::vector<int>> counts;
  // Without a counts field, counts stays empty and each PositionCall gets empty read_counts.
  if (fields.size() == 4) counts = read_counts(part, fields[3], letters);
  for (std::size_t p = 0; p < positions.size(); ++p) {
    variant.push_back({std::string(fields[0]), positions[p], letters[p], counts.empty() ? std::vector<int>{} : counts[p]});
  }
}

}  // namespace

std::string printable(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x20 and DEL become \xNN, so a tab shows as \x09. Bytes from 0x80 upward pass
    // through unchanged.
    if (byte < 0x20 || byte == 0x7F) {
      shown += fmt("\\x%02X", static_cast<unsigned>(byte));
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string quoted(std::string_view text) {
  std::string in_quotes(1, '"');
  in_quotes += printable(text);
  in_quotes += '"';
  return in_quotes;
}

// Accepts every capital from A to Z, 'X' included, which call_of treats as a missing call.
bool is_amino_acid(char letter) { return letter >= 'A' && letter <= 'Z'; }

bool is_gene_name(std::string_view name) {
  if (name.empty() || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

std::optional<std::vector<char>> parse_call(std::string_view text) {
  std::size_t at = 0;
  try {
    // Reuses read_group from the start and accepts only when the group ends the text. "C/R" gives
    // {C, R}; "C_R" stops at '_' and gives nothing, and any thrown fault also gives nothing.
    auto letters = read_group(text, at);
    if (at == text.size()) return letters;
  } catch (const VariantError&) {
  }
  return std::nullopt;
}

Variant parse_variant(std::string_view text) {
  // The '|' check runs before any splitting, so a phased call gets its own message instead of a
  // letter fault.
  if (text.find('|') != std::string_view::npos) {
    throw VariantError(quoted(text) +
                       " holds a phased call ('|'); phasing is not used here: write the letters seen at each "
                       "position joined by '/'");
  }
  if (text.empty()) throw VariantError("the variant string is empty");
  Variant variant;
  std::vector<std::string_view> genes;
  for (const std::string_view part : split(text, ';')) {
    // The gene is the text up to the first ':', or the whole part when there is none. The
    // duplicate check runs before the part is parsed.
    const std::string_view gene = part.substr(0, part.find(':'));
    if (std::find(genes.begin(), genes.end(), gene) != genes.end()) {
      throw VariantError("the gene " + quoted(gene) + " appears more than once in " + quoted(text));
    }
    genes.push_back(gene);
    read_gene_part(part, variant);
  }
  // Sorting by gene name alone, stably, keeps each gene's positions in the increasing order
  // read_gene_part enforced. "pfdhps:437:A;pfdhfr:59:C" ends with the pfdhfr call first.
  std::stable_sort(variant.begin(), variant.end(),
                   [](const PositionCall& a, const PositionCall& b) { return a.gene < b.gene; });
  return variant;
}

std::string write_variant(const Variant& variant) {
  // Counts are written only when every position has them. An empty variant writes an empty string.
  const bool counts = !variant.empty() && std::all_of(variant.begin(), variant.end(), [](const PositionCall& p) {
    return !p.read_counts.empty();
  });
  std::string text;
  for (std::size_t first = 0; first < variant.size();) {
    std::size_t end = first;
    while (end < variant.size() && variant[end].gene == variant[first].gene) ++end;
    std::string positions, letters, reads;
    for (std::size_t p = first; p < end; ++p) {
      // For positions 51 and 59 with letters N and C/R and counts 90 and 60/40, the part becomes
      // "51_59", "N_C/R" and "90_60/40".
      const std::string joint = p == first ? "" : "_";
      positions += joint;
      positions += std::to_string(variant[p].position);
      letters += joint;
      reads += joint;
      for (std::size_t l = 0; l < variant[p].letters.size(); ++l) {
        if (l > 0) {
          letters += '/';
          reads += '/';
        }
        letters += variant[p].letters[l];
        if (counts) reads += std::to_string(variant[p].read_counts[l]);
      }
    }
    if (!text.empty()) text += ';';
    text += variant[first].gene + ":" + positions + ":" + letters;
    if (counts) text += ":" + reads;
    first = end;
  }
  return text;
}

std::vector<Locus> loci_of_wildtype(const Variant& wildtype) {
  std::vector<Locus> loci;
  for (const PositionCall& p : wildtype) {
    // The locus is built before the checks so its name can appear in the messages. Its mutant
    // letter is set to 'X'.
    Locus locus{p.gene, p.position, p.letters.front(), 'X'};
    if (p.letters.size() != 1) {
      throw VariantError("the wildtype at " + locus_name(locus) + " must be one amino acid, not a mixed call");
    }
    if (locus.wildtype == 'X') {
      throw VariantError("the wildtype at " + locus_name(locus) + " must be a known amino acid, not X");
    }
    loci.push_back(std::move(locus));
  }
  return loci;
}

std::string haplotype_name(const std::vector<Locus>& loci, HaplotypeCode haplotype) {
  Variant variant;
  for (std::size_t j = 0; j < loci.size(); ++j) {
    // Bit j selects locus j. With loci 59 (C to R) and 108 (S to N) of one gene, code 1 gives
    // "gene:59_108:R_S".
    const bool mutant = ((haplotype >> j) & 1U) != 0;
    variant.push_back({loci[j].gene, loci[j].position, {mutant ? loci[j].mutant : loci[j].wildtype}, {}});
  }
  return write_variant(variant);
}

HaplotypeCode haplotype_of(const std::vector<Locus>& loci, const Variant& variant) {
  HaplotypeCode haplotype = 0;
  for (std::size_t j = 0; j < loci.size(); ++j) {
    const auto named = std::find_if(variant.begin(), variant.end(), [&](const PositionCall& p) {
      return p.gene == loci[j].gene && p.position == loci[j].position;
    });
    if (named == variant.end()) throw VariantError("the locus " + locus_name(loci[j]) + " is not named");
    if (named->letters.size() != 1) {
      throw VariantError("a haplotype has one amino acid at each locus, not a mixed call at " + locus_name(loci[j]));
    }
    // Any letter other than the wildtype sets the bit, whether or not it is the locus's mutant
    // letter.
    if (named->letters.front() != loci[j].wildtype) haplotype |= HaplotypeCode{1} << j;
  }
  // Every locus was found above. When the variant still has a different number of calls, this loop
  // reports the first call at a position outside the loci.
  if (variant.size() != loci.size()) {
    for (const PositionCall& p : variant) {
      const bool analysed = std::any_of(loci.begin(), loci.end(), [&](const Locus& locus) {
        return locus.gene == p.gene && locus.position == p.position;
      });
      if (!analysed) {
        throw VariantError(p.gene + ":" + std::to_string(p.position) + " is not one of the loci analysed");
      }
    }
  }
  return haplotype;
}

LocusCall call_of(const std::vector<char>& letters, char wildtype) {
  // An empty group or any 'X' makes the call missing before other letters are examined, so "C/X"
  // is missing rather than mixed.
  if (letters.empty() || std::find(letters.begin(), letters.end(), 'X') != letters.end()) return LocusCall::kMissing;
  const bool wild = std::find(letters.begin(), letters.end(), wildtype) != letters.end();
  // With wildtype C: {C} is wildtype, {R} is mutant, {C, R} is mixed, and {R, N} is mutant.
  const bool other = std::any_of(letters.begin(), letters.end(), [&](char l) { return l != wildtype; });
  if (wild && other) return LocusCall::kMixed;
  return wild ? LocusCall::kWildtype : LocusCall::kMutant;
}

std::string locus_name(const Locus& locus) { return locus.gene + ":" + std::to_string(locus.position); }

}  // namespace qrv
