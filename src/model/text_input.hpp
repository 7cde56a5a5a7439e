#pragma once
// Reading the two hand-edited input files safely.

#include <fstream>
#include <istream>
#include <string>
#include <string_view>

namespace qrv {

// Opens a file for reading; false when it cannot be opened or is a directory.
bool open_input(const char* name, std::ifstream& file);

// The directory in which the file at `path` is looked for, as an absolute
// path, for messages about a file that cannot be opened.
std::string directory_of(const std::string& path);

// Skips a UTF-8 byte-order mark at the start of in, which some editors
// write at the head of a text file; anything else is left unread.
void skip_byte_order_mark(std::istream& in);

// Reads the next piece of a line as a fixed line buffer would: at most
// max_chars characters, up to and including the newline. A carriage return
// just before a newline is dropped, so CR LF files read as LF files.
// False at end of input when nothing was read.
bool read_piece(std::istream& in, std::size_t max_chars, std::string& piece);

// Decimal integer at text[pos] (leading white space, optional sign, digits),
// as scanf's %d reads it but clamped to the int range instead of overflowing.
// Advances pos past it; false (pos unchanged) when no digits follow.
bool scan_int(std::string_view text, std::size_t& pos, int& value);

}  // namespace qrv
