/*
 * Passes each call straight to the exact-decimal formatter or the model splitter, unchanged.
 */
#include "references.h"

#include "exact_decimal.h"

std::string reference_number_text(double x, int decimals) {
    return exact_decimal::number_text(x, decimals);
}

model_output reference_split(const std::string& source) {
    return model_split(source);
}
