// Wraps the C++ runtime's __cxa_throw: the return address of the call (the
// throw site) is kept with the thrown object's address in a small per-thread
// ring, then the runtime's own entry (the next definition in lookup order,
// found with dlsym) throws as usual.
#include "platform/ThrowSite.h"

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <typeinfo>

namespace {

struct TThrowNote {
  const void* Object = nullptr;
  uintptr_t Site = 0;
};

// The last throws of this thread; a handler looks its exception up here.
constexpr size_t kNotes = 16;
thread_local std::array<TThrowNote, kNotes> Notes{};
thread_local size_t NextNote = 0;

using TCxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

TCxaThrow RealThrow() {
  static const TCxaThrow Real = reinterpret_cast<TCxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  return Real;
}

uintptr_t LookUp(const void* Object) {
  for (size_t I = 0; I < kNotes; ++I) {
    const TThrowNote& N = Notes[(NextNote + kNotes - 1 - I) % kNotes];
    if (N.Object == Object) return N.Site;
  }
  return 0;
}

}  // namespace

extern "C" [[noreturn]] void __cxa_throw(void* Object, std::type_info* Type, void (*Destroy)(void*)) {
  // The address after the call; one less lies inside the throwing call.
  const auto Site = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  Notes[NextNote] = {Object, Site > 0 ? Site - 1 : 0};
  NextNote = (NextNote + 1) % kNotes;
  const TCxaThrow Real = RealThrow();
  if (Real == nullptr) std::abort();  // no runtime to throw with: nothing sane is left
  Real(Object, Type, Destroy);
  __builtin_unreachable();
}

uintptr_t ThrowSiteAddress(const std::exception& E) noexcept {
  // A caught reference names the thrown object itself; a class that derives
  // from std::exception through a second base is adjusted by dynamic_cast.
  const void* Object = dynamic_cast<const void*>(&E);
  return LookUp(Object);
}

uint64_t ThrowSiteOffset(const std::exception& E) noexcept {
  const uintptr_t Site = ThrowSiteAddress(E);
  if (Site == 0) return 0;
  Dl_info Info{};
  if (::dladdr(reinterpret_cast<void*>(Site), &Info) == 0 || Info.dli_fbase == nullptr) return Site;
  return Site - reinterpret_cast<uintptr_t>(Info.dli_fbase);
}
