// The throw site noted for a caught exception.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <stdexcept>
#include <thread>

#include "platform/ThrowSite.h"

namespace {

[[gnu::noinline]] void ThrowHere(int Value) {
  if (Value > 0) throw std::out_of_range("range " + std::to_string(Value));
}

[[gnu::noinline]] void ThrowThere(int Value) {
  if (Value > 0) throw std::invalid_argument("there " + std::to_string(Value));
}

// The throw site of what Fn(Value) throws (0 when nothing is noted).
template <typename F>
uintptr_t SiteOf(F Fn, int Value) {
  try {
    Fn(Value);
  } catch (const std::exception& E) {
    return ThrowSiteAddress(E);
  }
  return 0;
}

}  // namespace

// What an exception report needs: an address in the image of the throwing
// code, given as an offset from that image's start, the same for every throw
// from one place and different for another place. Where the compiler puts
// the throw (a cold section may lie before the function) is not asked.
TEST(ThrowSite, NamesTheThrowingFunction) {
  try {
    ThrowHere(3);
    FAIL() << "no throw";
  } catch (const std::exception& E) {
    const uintptr_t Site = ThrowSiteAddress(E);
    ASSERT_NE(Site, 0u);
    Dl_info AtSite{}, AtFunction{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(Site), &AtSite), 0);
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&ThrowHere), &AtFunction), 0);
    EXPECT_EQ(AtSite.dli_fbase, AtFunction.dli_fbase);  // the test program's own image
    EXPECT_EQ(ThrowSiteOffset(E), Site - reinterpret_cast<uintptr_t>(AtSite.dli_fbase));
  }
  const uintptr_t Here = SiteOf(ThrowHere, 1);
  EXPECT_EQ(SiteOf(ThrowHere, 7), Here);
  EXPECT_NE(SiteOf(ThrowThere, 1), Here);
  EXPECT_NE(SiteOf(ThrowThere, 1), 0u);
}

TEST(ThrowSite, RethrowKeepsTheSiteAndAForeignThrowIsUnknown) {
  std::exception_ptr Handed;
  std::thread([&] {
    try {
      ThrowHere(1);
    } catch (...) {
      Handed = std::current_exception();
    }
  }).join();
  try {
    std::rethrow_exception(Handed);
  } catch (const std::exception& E) {
    EXPECT_EQ(ThrowSiteAddress(E), 0u);  // thrown on another thread
  }
  try {
    try {
      ThrowHere(2);
    } catch (...) {
      throw;
    }
  } catch (const std::exception& E) {
    EXPECT_NE(ThrowSiteAddress(E), 0u);
  }
}
