// A library a test preloads (LD_PRELOAD) into the programs it starts: every
// host name looked up through getaddrinfo or gethostbyname* is appended, one
// line each, to the file named by CORVELLE_TEST_LOOKUPS (nothing is written
// when it is unset), and the lookup then goes on as it would have. Built
// without sanitizers: it runs in programs that have none (the external
// tools) as well as in the sanitized program, where ASan is told not to
// insist on coming first (verify_asan_link_order=0).
//
// Only the C library is used, so that the library needs nothing of the
// program it is loaded into. A lookup whose record cannot be written is
// still made (the test then misses that name and fails on its own check
// that the run's lookups were seen).
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

void Record(const char* Name) {
  const char* File = ::getenv("CORVELLE_TEST_LOOKUPS");
  if (!File || !*File || !Name) return;
  const int Fd = ::open(File, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (Fd < 0) return;
  // One write per name: lines of processes that look up at once do not mix.
  char Line[1100];
  const size_t N = ::strnlen(Name, sizeof Line - 2);
  ::memcpy(Line, Name, N);
  Line[N] = '\n';
  (void)!::write(Fd, Line, N + 1);
  ::close(Fd);
}

template <typename F>
F Next(const char* Symbol) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, Symbol));
}

}  // namespace

extern "C" {

int getaddrinfo(const char* Node, const char* Service, const struct addrinfo* Hints, struct addrinfo** Res) {
  Record(Node);
  using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  const Fn Real = Next<Fn>("getaddrinfo");
  return Real ? Real(Node, Service, Hints, Res) : EAI_FAIL;
}

struct hostent* gethostbyname(const char* Name) {
  Record(Name);
  using Fn = struct hostent* (*)(const char*);
  const Fn Real = Next<Fn>("gethostbyname");
  return Real ? Real(Name) : nullptr;
}

struct hostent* gethostbyname2(const char* Name, int Family) {
  Record(Name);
  using Fn = struct hostent* (*)(const char*, int);
  const Fn Real = Next<Fn>("gethostbyname2");
  return Real ? Real(Name, Family) : nullptr;
}

int gethostbyname_r(const char* Name, struct hostent* Ret, char* Buf, size_t Len, struct hostent** Result,
                    int* Err) {
  Record(Name);
  using Fn = int (*)(const char*, struct hostent*, char*, size_t, struct hostent**, int*);
  const Fn Real = Next<Fn>("gethostbyname_r");
  return Real ? Real(Name, Ret, Buf, Len, Result, Err) : ENOENT;
}

int gethostbyname2_r(const char* Name, int Family, struct hostent* Ret, char* Buf, size_t Len,
                     struct hostent** Result, int* Err) {
  Record(Name);
  using Fn = int (*)(const char*, int, struct hostent*, char*, size_t, struct hostent**, int*);
  const Fn Real = Next<Fn>("gethostbyname2_r");
  return Real ? Real(Name, Family, Ret, Buf, Len, Result, Err) : ENOENT;
}

}  // extern "C"
