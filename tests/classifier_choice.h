// The column classifier a test runs with, switched back to the best one when
// the scope ends, however it ends: a failed ASSERT returns early, and the
// tests after it must not run on the classifier it left behind.
#pragma once

#include "column_masks.h"

class classifier_choice {
  public:
    explicit classifier_choice(column_classifier kind) { use_column_classifier(kind); }
    ~classifier_choice() { use_best_column_classifier(); }
    classifier_choice(const classifier_choice&) = delete;
    classifier_choice& operator=(const classifier_choice&) = delete;
};
