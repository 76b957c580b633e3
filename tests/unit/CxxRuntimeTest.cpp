// The room the runtime's failure slots leave for the C++ runtime's own record of a failure,
// against that record as libstdc++ lays it out on this target.
#include "crt/CxxRuntime.h"

#include <gtest/gtest.h>

#include <cxxabi.h>
#include <exception>
#include <typeinfo>

namespace {

TEST(CxxRuntimeTest, FailureSlotsLeaveTheRuntimesRecordItsRoom) {
  // libstdc++'s own allocation, which this test program links: its record ends at the object.
  void *object = __cxxabiv1::__cxa_allocate_exception(sizeof(int));
  const auto *record = __cxxabiv1::__cxa_init_primary_exception(
      object, const_cast<std::type_info *>(&typeid(int)), nullptr);
  const auto room = static_cast<const char *>(object) - reinterpret_cast<const char *>(record);
  __cxxabiv1::__cxa_free_exception(object);
  EXPECT_GT(room, 0);
  EXPECT_LE(static_cast<std::size_t>(room), crt::FailureRecordRoom);
}

} // namespace
