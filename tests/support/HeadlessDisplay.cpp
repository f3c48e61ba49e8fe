// The unit and headless tests run on the headless display. A program that
// chooses no display stops at its first form, so each test program chooses
// it here: before every test that finds none set (the first, and any after
// a test that reset the application), as a fixture of its own may too.
#include <gtest/gtest.h>

#include "vcl/Forms.h"
#include "vcl/display/Headless.h"

namespace {

class ChooseHeadless : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        if (!vcl::Application->HasDisplay()) vcl::headless::Use();
    }
};

[[maybe_unused]] const bool kChosen = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ChooseHeadless);
    return true;
}();

}  // namespace
