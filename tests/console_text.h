// What the tool prints on standard output, byte for byte: every message
// with its CR LF line ends, as the command-line and fault tests expect it.
#pragma once

#include <cstdint>
#include <string>

namespace console_text {

inline const std::string usage = "\r\nUse: tervalen <source> <targetprefix>\r\n\r\n";
inline const std::string progress = "In Progress...\r\n";
inline const std::string console_is_output =
    progress + "\r\nStandard output or standard error is an output file.\r\n";
inline const std::string input_failed = progress + "\r\nUnable to open input file.\r\n";
inline const std::string would_overwrite =
    progress + "\r\nOutput file would overwrite input file.\r\n";
inline const std::string one_file = progress + "\r\nOutput files would be one file.\r\n";
inline const std::string no_memory = progress + "\r\nNot enough memory.\r\n";
inline const std::string output_failed = progress + "\r\nUnable to open output file(s).\r\n";
inline const std::string read_failed = progress + "\r\nUnable to read input file.\r\n";
inline const std::string write_failed = progress + "\r\nUnable to write output file(s).\r\n";

// Everything a complete run prints.
inline std::string summary(std::int64_t positive, std::int64_t negative) {
    return progress + "\r\nSum: " + std::to_string(positive + negative) +
           "   Pos: " + std::to_string(positive) + "   Neg: " + std::to_string(negative) +
           "\r\n\r\nEnd.\r\n";
}

}  // namespace console_text
