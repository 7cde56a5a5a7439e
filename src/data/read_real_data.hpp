#pragma once
// The field data file: one person per line, the three codon calls and the
// number of clones.

#include <istream>

#include "model/run.hpp"

namespace qrv {

inline constexpr const char* kDataFile = "QRVdatafile.txt";

// Reads QRVdatafile.txt into obs: observed and total_obs with its commentary;
// throws FatalError when the file cannot be opened, holds no usable record,
// or holds more records than an int can count.
void read_real_data(Run& run, Observations& obs);

// The same on the contents of an already opened file.
void read_real_data_from(std::istream& in, Run& run, Observations& obs);

}  // namespace qrv
