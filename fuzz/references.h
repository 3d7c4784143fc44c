// The slow references the fuzz targets compare against, compiled apart from
// the targets without the fuzzer's coverage instrumentation: their branches
// say nothing about the code under test and would only mislead the fuzzer
// and slow every run.  They keep the sanitizers.
#pragma once

#include <string>

#include "literal_model.h"

// exact_decimal::number_text of tests/exact_decimal.h.
std::string reference_number_text(double x, int decimals);

// model_split of tests/literal_model.h.
model_output reference_split(const std::string& source);
