// Tables of named cases for GoogleTest's value-parameterised tests. A row derives from NamedCase,
// so that its name comes first, in braces of its own, and the rest follows:
//
//   struct TruncateCase : NamedCase {
//       std::uint32_t new_size;
//       std::uint32_t result;
//   };
//   const TruncateCase truncations[] = {{{"ToZero"}, 0, SRAMAPP_OK}, {{"Longer"}, 5000, 4}};
//   INSTANTIATE_TEST_SUITE_P(Cases, Truncations, ::testing::ValuesIn(truncations), case_name);
//
// GoogleTest then prints a row as its name and names each test after its row.
#ifndef TESTS_SUPPORT_NAMED_CASES_H
#define TESTS_SUPPORT_NAMED_CASES_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace named_cases {

struct NamedCase {
    const char* name;  // a C++ identifier, unique within its table
};

// Found through the row's base class wherever GoogleTest prints a parameter.
inline std::ostream& operator<<(std::ostream& out, const NamedCase& row)
{
    return out << row.name;
}

// The name generator for INSTANTIATE_TEST_SUITE_P: each test is called after its row.
struct CaseName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return info.param.name;
    }
};

}  // namespace named_cases

using named_cases::NamedCase;
inline constexpr named_cases::CaseName case_name{};

#endif
