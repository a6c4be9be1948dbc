// Table-driven tests: each row names a case, gives the input and the expected
// result; a failing row is reported with its name and its input.
#pragma once

#include <gtest/gtest.h>

#include <tuple>
#include <type_traits>
#include <vector>

namespace dorv::testing {

template <typename In, typename Out>
struct Row {
  const char* name;
  In in;
  Out out;
};

template <typename T>
struct IsTuple : std::false_type {};
template <typename... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};

// Calls function with each row's input (a tuple is spread into arguments) and
// expects the row's result.
template <typename Function, typename In, typename Out>
void ExpectRows(Function function, const std::vector<Row<In, Out>>& rows) {
  for (const auto& row : rows) {
    Out result = [&] {
      if constexpr (IsTuple<In>::value) {
        return static_cast<Out>(std::apply(function, row.in));
      } else {
        return static_cast<Out>(function(row.in));
      }
    }();
    EXPECT_EQ(result, row.out) << "row \"" << row.name << "\", input " << ::testing::PrintToString(row.in);
  }
}

}  // namespace dorv::testing
