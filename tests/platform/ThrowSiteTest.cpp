// The throw site noted for a caught exception.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/ThrowSite.h"

namespace {

[[gnu::noinline]] void ThrowHere(int Value) {
  if (Value > 0) throw std::out_of_range("range " + std::to_string(Value));
}

}  // namespace

TEST(ThrowSite, NamesTheThrowingFunction) {
  const auto Start = reinterpret_cast<uintptr_t>(&ThrowHere);
  try {
    ThrowHere(3);
    FAIL() << "no throw";
  } catch (const std::exception& E) {
    const uintptr_t Site = ThrowSiteAddress(E);
    EXPECT_GE(Site, Start);
    EXPECT_LT(Site, Start + 4096);
    const uint64_t Offset = ThrowSiteOffset(E);
    EXPECT_GT(Offset, 0u);
    EXPECT_LE(Offset, Site);
  }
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
