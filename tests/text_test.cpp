#include "text.hpp"

#include <gtest/gtest.h>

TEST(Placeholder, Builds) { SUCCEED(); }
